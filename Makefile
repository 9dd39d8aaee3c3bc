# Two entry points: `make demo` planarizes a shipped mesh, `make test` runs every test.
# Both install what they need and are safe to run twice.

PYTHON ?= python3
VENV := .venv
PY := $(VENV)/bin/python
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CPP_BUILD := build/cpp

.PHONY: demo test test-cpp test-python test-blender install system-deps clean bench

system-deps:
	@bash scripts/system-deps.sh

$(VENV)/bin/python:
	$(PYTHON) -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip

# Installs the package the way a user does, into the project's virtual environment.
install: system-deps $(VENV)/bin/python
	$(PY) -m pip install -q ".[test,plot,html,rhino,compas,dxf]"

# Planarizes the roof example; the mesh, a JSON report and a picture go to out/.
demo: install
	@mkdir -p out
	$(VENV)/bin/velquor planarize examples/roof.obj -o out/roof_planar.obj \
	    --report out/roof_report.json --plot out/roof_planarity.png

test-cpp: system-deps
	cmake -S . -B $(CPP_BUILD) -G Ninja -DVELQUOR_BUILD_PYTHON=OFF -DVELQUOR_BUILD_TESTS=ON >/dev/null
	cmake --build $(CPP_BUILD) -j $(JOBS)
	ctest --test-dir $(CPP_BUILD) --output-on-failure

# The tests import the installed package (python/ is not on sys.path). The HTML page is tested in
# Debian's headless Chromium (about 25 s to install, a few seconds to run).
test-python: install
	@bash scripts/system-deps.sh chromium chromium-driver
	$(PY) -m pytest

test: test-cpp test-python

# The C++ and Python tests built with AddressSanitizer and UndefinedBehaviorSanitizer, in build
# directories and a virtual environment of their own; not part of `make test` (see
# docs/development.md). The interpreter itself is not instrumented, so the sanitizer runtime is
# preloaded into it, together with libstdc++ (whose exception throwing the runtime must find when it starts),
# and leak detection is left to the C++ tests (Python keeps its own allocations until exit). The
# Python tests capture the process's output, so the sanitizers write their reports to files, which
# are printed when the tests fail.
.PHONY: test-sanitize memcheck

ASAN_BUILD := build/asan
ASAN_VENV := build/asan-venv
ASAN_PY := $(ASAN_VENV)/bin/python
UBSAN_OPTIONS := halt_on_error=1:print_stacktrace=1
ASAN_REPORT := $(CURDIR)/$(ASAN_BUILD)/python-report

$(ASAN_PY):
	$(PYTHON) -m venv $(ASAN_VENV)
	$(ASAN_PY) -m pip install -q --upgrade pip

test-sanitize: system-deps $(ASAN_PY)
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DVELQUOR_BUILD_PYTHON=OFF -DVELQUOR_BUILD_TESTS=ON \
	    -DVELQUOR_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	UBSAN_OPTIONS=$(UBSAN_OPTIONS) ASAN_OPTIONS=detect_leaks=1 ctest --test-dir $(ASAN_BUILD) --output-on-failure
	$(ASAN_PY) -m pip install -q ".[test,plot]" --config-settings=build-dir=build/asan-wheel \
	    --config-settings=cmake.define.VELQUOR_SANITIZE=ON
	rm -f $(ASAN_BUILD)/python-report.*
	LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libstdc++.so)" \
	    PYTHONMALLOC=malloc ASAN_OPTIONS=detect_leaks=0:log_path=$(ASAN_REPORT) \
	    UBSAN_OPTIONS=$(UBSAN_OPTIONS):log_path=$(ASAN_REPORT) $(ASAN_PY) -m pytest -p no:cacheprovider \
	    || { cat $(ASAN_BUILD)/python-report.* 2>/dev/null; exit 1; }

# valgrind's memcheck on one planarization from C++ (tests/cpp/tools/planarize_driver.cpp): any
# leak, invalid read or write, or use of an uninitialised value fails the target.
MEMCHECK_BUILD := build/memcheck

memcheck:
	@bash scripts/system-deps.sh valgrind
	cmake -S . -B $(MEMCHECK_BUILD) -G Ninja -DVELQUOR_BUILD_PYTHON=OFF -DVELQUOR_BUILD_TESTS=ON \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(MEMCHECK_BUILD) -j $(JOBS) --target planarize_driver
	valgrind --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all --error-exitcode=1 \
	    $(MEMCHECK_BUILD)/tests/cpp/planarize_driver 8 2 10

# The Blender add-on (integrations/blender) tested headless with the bpy module from PyPI, which
# is about 1 GB installed: in a virtual environment of its own, not part of `make test` (see
# README, Blender). BPY_VERSION is a bpy release whose Python matches ours (Blender 4.2 to 5.0
# run Python 3.11).
BLENDER_VENV := build/blender-venv
BLENDER_PY := $(BLENDER_VENV)/bin/python
BPY_VERSION ?= 5.0.1

$(BLENDER_PY):
	$(PYTHON) -m venv $(BLENDER_VENV)
	$(BLENDER_PY) -m pip install -q --upgrade pip

test-blender: system-deps $(BLENDER_PY)
	$(BLENDER_PY) -m pip install -q "bpy==$(BPY_VERSION)" ".[test]" \
	    --config-settings=build-dir=build/blender-wheel
	$(BLENDER_PY) -m pytest -p no:cacheprovider tests/blender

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
