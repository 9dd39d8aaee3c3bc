"""The layout on the command line: the summary line of `planarize`, the corner guard of `check`."""

import pytest

from test_cli import run, write_saddle

# Two quads side by side; the second has a corner of about 178.9 degrees at vertex 4.
PANELS = ("OFF\n7 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n2 0 0\n2 1 0\n1.5 1.01 0\n"
          "4 0 1 2 3\n4 1 4 5 2\n")


@pytest.mark.parametrize("flags, status, lines", [
    ([], 0, []),
    (["--max-corner-angle", "165"], 0, ["corners above 165°: 0 faces", "corner angles: 90.0° to 90.0°"]),
    (["--min-corner-angle", "15", "--max-corner-angle", "165"], 0, ["corners below 15°: 0 faces"]),
])
def test_check_passes_panels_within_the_corner_guard(tmp_path, flags, status, lines):
    path = tmp_path / "square.off"
    path.write_text(PANELS.replace("1.5 1.01 0", "9 9 0"))
    result = run("check", path, *flags)
    assert result.returncode == status, result.stderr
    for line in lines:
        assert line in result.stdout
    assert ("corner angles" in result.stdout) == bool(flags)


def test_check_flags_the_faces_with_a_corner_outside_the_guard(tmp_path):
    path = tmp_path / "panels.off"
    path.write_text(PANELS.replace("4 1 4 5 2", "5 1 4 5 6 2"))
    result = run("check", path, "--tol", "1", "--max-corner-angle", "165")
    assert result.returncode == 1, result.stderr
    assert "corners above 165°: 1 face (1)" in result.stdout


@pytest.mark.parametrize("flags, message", [
    (["--max-corner-angle", "200"], "--max-corner-angle must be between 0 and 180"),
    (["--min-corner-angle", "90", "--max-corner-angle", "60"], "must be below --max-corner-angle"),
])
def test_a_guard_that_cannot_work_is_refused(tmp_path, flags, message):
    path = tmp_path / "square.off"
    path.write_text(PANELS)
    result = run("check", path, *flags)
    assert result.returncode == 2 and message in result.stderr


def test_planarize_prints_one_layout_line(tmp_path):
    result = run("planarize", write_saddle(tmp_path / "saddle.obj"), "-o", tmp_path / "out.obj",
                 "--quiet")
    assert result.returncode == 0, result.stderr
    lines = [line for line in result.stdout.splitlines() if line.startswith("layout: ")]
    assert len(lines) == 1 and "corner change p99" in lines[0] and "kink p95" in lines[0]
