"""One table of options per method: keywords, checks, command-line flags and the README agree."""

import json
import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from velquormodule import VelquorSettings

import velquor
from velquor import _native
from velquor.grids import obj_text, quad_grid

README = Path(__file__).resolve().parents[2] / "README.md"
SQUARE = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0.2], [0, 1, 0]], dtype=float)


def run(*arguments):
    return subprocess.run([sys.executable, "-m", "velquor", *map(str, arguments)],
                          capture_output=True, text=True, timeout=120)


def skew_grid_obj(path, cells=3):
    path.write_text(obj_text(*quad_grid(cells, lambda x, y: x * y)))
    return path


def test_robust_defaults_are_the_compiled_ones():
    # The package takes the defaults from the compiled record: passing them all explicitly
    # gives bit for bit what no keyword gives.
    table = velquor.METHODS["robust"].options
    compiled = {entry["name"]: entry["default"] for entry in _native.options()}
    # reference_surface is presented as the keyword reference ("positions" or "surface").
    assert table["reference"].default == "positions" and compiled["reference_surface"] is False
    presented = {name: value for name, value in compiled.items() if name != "reference_surface"}
    assert {name: table[name].default for name in presented} == presented
    faces = np.array([0, 1, 2, 3]), np.array([0, 4])
    plain, _ = _native.planarize(SQUARE, *faces, [])
    explicit, _ = _native.planarize(SQUARE, *faces, [], **compiled)
    np.testing.assert_array_equal(plain, explicit)
    with pytest.raises(TypeError, match="unknown option 'closeness_weight'; valid options: rounds"):
        _native.planarize(SQUARE, *faces, [], closeness_weight=1.0)


def test_classic_defaults_are_the_records_own():
    table = velquor.METHODS["classic"].options
    record = VelquorSettings()
    assert table.defaults() == {name: getattr(record, name) for name in table.names}


@pytest.mark.parametrize("method, column", [("classic", "Setting"), ("robust", "Option")])
def test_readme_tables_are_the_option_tables(method, column):
    # scripts/option_tables.py prints these tables for pasting into the README.
    assert velquor.METHODS[method].options.markdown(column) in README.read_text()


@pytest.mark.parametrize(
    "option, value, error, message",
    [
        ("rounds", -1, ValueError, "option 'rounds' must be between 0 and 1000"),
        ("rounds", True, TypeError, "option 'rounds' must be a number, got the boolean"),
        ("first_weight", 0.0, ValueError, "option 'first_weight' must be a finite number > 0"),
        ("relative_tolerance", float("nan"), ValueError, "must be a finite number >= 0"),
        ("budget", "0.1", TypeError, "option 'budget' must be a number"),
        ("verbose", 1, TypeError, "option 'verbose' must be True or False"),
    ],
)
def test_keywords_are_checked_from_the_table(option, value, error, message):
    with pytest.raises(error, match=message.replace("(", r"\(")):
        velquor.planarize(SQUARE, [[0, 1, 2, 3]], **{option: value})


def test_help_lists_every_flag_with_its_default_robust_first():
    shown = run("planarize", "--help")
    assert shown.returncode == 0
    text = " ".join(shown.stdout.split())
    for name, method in velquor.METHODS.items():
        for option in method.options:
            if option.flag:
                assert option.flag_name in text, (name, option.name)
    assert text.index("--rounds") < text.index("--optimization-rounds")
    assert "[robust: 50; classic: 200]" in text  # a flag both methods share
    assert "--budget X Stop once the RMS vertex move" in text


@pytest.mark.parametrize(
    "method, flags, expected",
    [
        ("robust", ["--rounds", "2", "--max-iterations", "3", "--last-weight", "1e-3",
                    "--relative-tolerance", "0", "--budget", "0.5"],
         {"rounds": 2, "max_iterations": 3, "last_weight": 1e-3, "relative_tolerance": 0.0,
          "budget": 0.5}),
        ("classic", ["--optimization-rounds", "2", "--max-iterations", "3",
                     "--min-closeness-weight", "0.5"],
         {"optimization_rounds": 2, "max_iterations": 3, "min_closeness_weight": 0.5}),
    ],
)
def test_every_method_is_tuned_from_the_command_line(tmp_path, method, flags, expected):
    source, report = skew_grid_obj(tmp_path / "grid.obj"), tmp_path / "run.json"
    result = run("planarize", source, "-o", tmp_path / "out.obj", "--quiet", "--method", method,
                 "--report", report, *flags)
    assert result.returncode == 0, result.stderr
    settings = json.loads(report.read_text())["settings"]
    assert {name: settings[name] for name in expected} == expected
    if method == "robust":
        assert len(json.loads(report.read_text())["iterations"]) <= 2


@pytest.mark.parametrize(
    "flags, message",
    [
        (["--closeness-weight", "0.5"],
         "--closeness-weight applies to the classic method only; it is not an option of "
         "--method robust"),
        (["--method", "classic", "--rounds", "2"],
         "--rounds applies to the robust method only; it is not an option of --method classic"),
        (["--rounds", "two"], "argument --rounds: invalid int value: 'two'"),
    ],
)
def test_a_flag_of_the_other_method_is_a_one_line_error(tmp_path, flags, message):
    source = skew_grid_obj(tmp_path / "grid.obj")
    result = run("planarize", source, "-o", tmp_path / "out.obj", *flags)
    assert result.returncode == 2
    assert result.stderr.count("\n") == 1 and message in result.stderr, result.stderr
    assert not (tmp_path / "out.obj").exists()


@pytest.mark.parametrize("method", sorted(velquor.METHODS))
def test_the_docstring_of_planarize_lists_every_option_of_the_method_in_table_order(method):
    # The paragraph "For ``"<method>"``: ..." of **options names each option as ``name``.
    doc = velquor.planarize.__doc__
    rest = doc[doc.index(f'For ``"{method}"``'):]
    paragraph = re.split(r"\n\s*\n|\n\s*For ``", rest, maxsplit=1)[0]
    assert re.findall(r"``([a-z_]+)``", paragraph) == list(velquor.METHODS[method].options.names)
