# Two entry points: `make demo` planarizes a shipped mesh, `make test` runs every test.
# Both install what they need and are safe to run twice.

PYTHON ?= python3
VENV := .venv
PY := $(VENV)/bin/python
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CPP_BUILD := build/cpp

.PHONY: demo test test-cpp test-python install system-deps clean bench

system-deps:
	@bash scripts/system-deps.sh

$(VENV)/bin/python:
	$(PYTHON) -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip

# Installs the package the way a user does, into the project's virtual environment.
install: system-deps $(VENV)/bin/python
	$(PY) -m pip install -q ".[test,plot]"

# Planarizes the saddle example; the mesh, a JSON report and a picture go to out/.
demo: install
	@mkdir -p out
	$(VENV)/bin/velquor planarize examples/saddle.obj -o out/saddle_planar.obj \
	    --report out/saddle_report.json --plot out/saddle_planarity.png

test-cpp: system-deps
	cmake -S . -B $(CPP_BUILD) -G Ninja -DVELQUOR_BUILD_PYTHON=OFF -DVELQUOR_BUILD_TESTS=ON >/dev/null
	cmake --build $(CPP_BUILD) -j $(JOBS)
	ctest --test-dir $(CPP_BUILD) --output-on-failure

# The tests import the installed package (python/ is not on sys.path).
test-python: install
	$(PY) -m pytest

test: test-cpp test-python

# Benchmarks against the peers; not part of `make test` (see README, Benchmarks). Everything goes
# into a virtual environment of its own under build/, the peers from PyPI; a peer that does not
# install is recorded and left out. BENCH_ARGS are passed on, e.g. BENCH_ARGS=--quick.
BENCH_VENV ?= build/bench-venv
BENCH_PY := $(BENCH_VENV)/bin/python
BENCH_PEERS := libigl compas compas_shapeop

$(BENCH_PY):
	$(PYTHON) -m venv $(BENCH_VENV)
	$(BENCH_PY) -m pip install -q --upgrade pip

bench: system-deps $(BENCH_PY)
	$(BENCH_PY) -m pip install -q ".[plot]" --config-settings=build-dir=build/bench-wheel
	@mkdir -p build/bench-work && : > build/bench-work/peer-install-errors.txt
	@for p in $(BENCH_PEERS); do \
	    $(BENCH_PY) -m pip install -q $$p 2> build/bench-work/pip-$$p.log || \
	    echo "$$p: $$(grep -v '^WARNING' build/bench-work/pip-$$p.log | tail -n 1)" >> build/bench-work/peer-install-errors.txt; \
	done
	$(BENCH_PY) bench/run.py $(BENCH_ARGS)

clean:
	rm -rf build $(VENV)
