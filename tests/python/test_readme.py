"""The README's demo output and Python example are what the shipped code prints and does."""

import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text()
NUMBER = re.compile(r"\d+(?:\.\d+)?(?:e[-+]?\d+)?")


def _block(start):
    begin = README.index(start)
    return README[begin:README.index("```", begin + 3)]


def _numbers(line):
    return [float(n) for n in NUMBER.findall(line)]


def test_the_demo_output_in_the_readme_is_what_make_demo_prints(tmp_path):
    quoted = _block("examples/roof.obj: ").strip().splitlines()
    result = subprocess.run(
        [sys.executable, "-m", "velquor", "planarize", "examples/roof.obj",
         "-o", tmp_path / "roof_planar.obj", "--quiet"],
        capture_output=True, text=True, cwd=ROOT, timeout=120)
    assert result.returncode == 0, result.stderr
    printed = result.stdout.splitlines()[:len(quoted)]
    assert printed[:2] == quoted[:2]  # the mesh and the input's planarity: exact
    for said, shown in zip(quoted[2:], printed[2:]):
        # Figures of the optimised mesh; planarity at rounding level may differ in its digits.
        assert NUMBER.sub("#", said) == NUMBER.sub("#", shown)
        for a, b in zip(_numbers(said), _numbers(shown)):
            assert (a < 1e-8 and b < 1e-8) or b == pytest.approx(a, rel=0.01), (said, shown)


def test_the_python_example_runs_and_writes_into_out(tmp_path):
    code = _block("```python\nimport os\nimport velquor")[len("```python\n"):]
    shutil.copytree(ROOT / "examples", tmp_path / "examples")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            cwd=tmp_path, timeout=120)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "out" / "saddle_planar.obj").is_file()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["examples", "out"]


DOCUMENTS = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md")),
             *sorted((ROOT / "bench" / "results").glob("*.md"))]
LINK = re.compile(r"\]\(([^)#\s]+)(?:#[^)]*)?\)")


@pytest.mark.parametrize("document", DOCUMENTS, ids=lambda p: str(p.relative_to(ROOT)))
def test_every_relative_link_and_picture_of_the_documents_exists(document):
    # Text and pictures move between the README, docs/ and bench/results/; a link left behind
    # would point nowhere.
    targets = [t for t in LINK.findall(document.read_text()) if "://" not in t]
    missing = [t for t in targets if not (document.parent / t).exists()]
    assert not missing
