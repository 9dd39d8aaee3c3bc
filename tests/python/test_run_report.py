"""What a run of the robust method tells the user: early stops, giving up, one planarity measure."""

import json
import subprocess
import sys
from pathlib import Path

import pytest

import velquor
from velquor.grids import quad_grid

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def skew_grid(cells=4, offset=0.0):
    points, faces = quad_grid(cells, lambda x, y: x * y)
    return points + offset, faces.tolist()


def write_obj(path, points, faces):
    path.write_text("".join(f"v {x!r} {y!r} {z!r}\n" for x, y, z in points.tolist())
                    + "".join("f " + " ".join(str(i + 1) for i in f) + "\n" for f in faces))
    return path


def run_cli(*arguments):
    return subprocess.run([sys.executable, "-m", "velquor", "planarize", *map(str, arguments)],
                          capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("budget", [0.01, 0.03])
def test_budget_stop_is_in_the_report_and_in_one_line_of_the_summary(tmp_path, budget):
    points, faces = skew_grid()
    source, report_path = write_obj(tmp_path / "skew.obj", points, faces), tmp_path / "run.json"
    result = run_cli(source, "-o", tmp_path / "out.obj", "--quiet", "--budget", budget,
                     "--report", report_path)
    assert result.returncode == 0, result.stderr
    report = json.loads(report_path.read_text())
    stop = report["budget_stop"]
    assert report["budget_exceeded"] and stop["round"] == len(report["iterations"]) - 1
    assert stop["rms_displacement_relative"] > budget == stop["budget"]
    kept = report["rounds_kept"]
    assert stop["result_of_round"] == (kept - 1 if kept else None)
    lines = [line for line in result.stdout.splitlines() if line.startswith("budget:")]
    assert len(lines) == 1
    assert f"stopped after round {stop['round']}," in lines[0]
    assert lines[0].endswith(f"kept the result of round {kept - 1}" if kept else "kept the input")


def test_a_run_without_early_stop_says_nothing_about_it(tmp_path):
    points, faces = skew_grid(cells=3)
    source = write_obj(tmp_path / "skew.obj", points, faces)
    result = run_cli(source, "-o", tmp_path / "out.obj", "--quiet", "--rounds", "2")
    assert result.returncode == 0, result.stderr
    assert "budget:" not in result.stdout and "gave up" not in result.stdout
    _, report = velquor.planarize(points, faces, report=True, rounds=2)
    assert report["budget_stop"] is None and not report["gave_up"]
    assert report["gave_up_rounds"] == []


def test_giving_up_reaches_the_report_and_the_summary(tmp_path):
    # Far from the origin the energy is rounding noise near its minimum, and with no relative
    # tolerance no step is acceptable however large the Newton shift grows.
    points, faces = skew_grid(offset=1e11)
    _, report = velquor.planarize(points, faces, report=True, rounds=3, relative_tolerance=0.0)
    assert report["gave_up"] and report["gave_up_rounds"]
    assert set(report["gave_up_rounds"]) <= {0, 1, 2}
    source = write_obj(tmp_path / "far.obj", points, faces)
    result = run_cli(source, "-o", tmp_path / "out.obj", "--quiet", "--rounds", "3",
                     "--relative-tolerance", "0")
    assert result.returncode == 0, result.stderr
    lines = [line for line in result.stdout.splitlines() if line.startswith("gave up:")]
    assert len(lines) == 1 and "no step was acceptable" in lines[0]


def test_per_round_planarity_is_the_face_measure_of_planarity():
    # The mesh holds pentagons and triangles, where four-corner windows and the face measure
    # differ; the last round's figure is the figure of the result.
    source = velquor.read_mesh(EXAMPLES / "mixed.obj")
    seen = []
    flat, report = velquor.planarize(source.vertices, source.faces, report=True, rounds=3,
                                     progress=lambda *round_info: seen.append(round_info[3]))
    assert seen == report["max_planarity_per_round"]
    assert seen[-1] == pytest.approx(report["planarity_after"]["max"], rel=1e-6, abs=1e-15)
    assert seen[-1] == pytest.approx(float(velquor.planarity(flat, source.faces).max()),
                                     rel=1e-6, abs=1e-15)
