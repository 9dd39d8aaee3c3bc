"""The `velquor` command, run as a separate process like a user runs it."""

import json
import os
import shutil
import struct
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import velquor
from velquor.grids import quad_grid

FAST = ["--method", "classic", "--optimization-rounds", "2", "--max-iterations", "10"]


def run(*arguments, cwd=None):
    return subprocess.run([sys.executable, "-m", "velquor", *map(str, arguments)],
                          capture_output=True, text=True, cwd=cwd, timeout=120)


def write_saddle(path, cells=4):
    """A small skew quad grid with texture coordinates and a group, as an OBJ file."""
    points, faces = quad_grid(cells, lambda x, y: x * y + 0.01 * np.sin(7 * x + 3 * y))
    lines = ["# small saddle", "g panels"]
    lines += [f"v {x!r} {y!r} {z!r}" for x, y, z in points.tolist()]
    lines += ["vt 0 0", "usemtl steel"]
    lines += ["f " + " ".join(f"{i + 1}/1" for i in face) for face in faces.tolist()]
    path.write_text("\n".join(lines) + "\n")
    return path


@pytest.fixture
def saddle(tmp_path):
    return write_saddle(tmp_path / "saddle.obj")


def test_planarize_writes_mesh_report_and_summary(tmp_path, saddle):
    original = saddle.read_bytes()
    out, report = tmp_path / "flat.obj", tmp_path / "run.json"
    result = run("planarize", saddle, "-o", out, "--report", report, "--method", "classic",
                 "--optimization-rounds", "10", "--max-iterations", "50")
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    assert "after round 0" in result.stdout  # the optimiser's own progress lines
    assert "planarity before: max" in result.stdout and "planarity after : max" in result.stdout
    assert saddle.read_bytes() == original  # the input is never touched

    def without_vertices(data):
        return [line for line in data.splitlines() if not line.startswith(b"v ")]

    assert without_vertices(out.read_bytes()) == without_vertices(original)
    document = json.loads(report.read_text())
    assert document["input"] == str(saddle) and document["output"] == str(out)
    assert document["settings"]["optimization_rounds"] == 10
    assert document["settings"]["max_iterations"] == 50
    before, after = document["planarity_before"], document["planarity_after"]
    assert after["max"] < before["max"] / 10
    flat = velquor.read_mesh(out)
    assert after == pytest.approx(velquor.planarity_summary(flat.vertices, flat.faces))
    assert 0 < document["displacement"]["max_relative"] < 0.1
    assert set(document["timings"]) >= {"optimization_s", "total_s"}


def test_quiet_fix_and_fix_boundary_keep_vertices_in_place(tmp_path, saddle):
    out = tmp_path / "flat.ply"
    result = run("planarize", saddle, "-o", out, "--quiet", "--fix-boundary", "--fix", "12",
                 "--fix", "6-7", *FAST)
    assert result.returncode == 0, result.stderr
    assert "round" not in result.stdout and "Final energy" not in result.stdout
    assert "19 vertices fixed" in result.stdout  # 16 on the boundary of the 5 x 5 grid, 3 inside
    before, after = velquor.read_mesh(saddle), velquor.read_mesh(out)
    fixed = list(velquor.boundary_vertices(before.faces, 25)) + [6, 7, 12]
    np.testing.assert_allclose(after.vertices[fixed], before.vertices[fixed], atol=1e-12)
    assert after.faces == before.faces


@pytest.mark.parametrize(
    "mesh, tol, status",
    [("planar", "0.001", 0), ("saddle", "0.001", 1), ("saddle", "1", 0)],
)
def test_check_exit_status_follows_the_tolerance(tmp_path, saddle, mesh, tol, status):
    path = saddle
    if mesh == "planar":
        path = tmp_path / "planar.off"
        path.write_text("OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n")
    result = run("check", path, "--tol", tol)
    assert result.returncode == status, result.stderr
    assert f"faces above {float(tol):g}:" in result.stdout
    assert "planarity: max" in result.stdout


BAD_MESHES = {
    "garbage.obj": b"v 0 0 nonsense\n",
    "badindex.obj": b"v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 9\n",
    "twocorners.off": b"OFF\n3 1 0\n0 0 0\n1 0 0\n1 1 0\n2 0 1\n",
    "notply.ply": b"hello\n",
}


@pytest.mark.parametrize(
    "arguments, message",
    [
        (["planarize", "{tmp}/missing.obj", "-o", "{tmp}/out.obj"], "No such file or directory"),
        (["check", "{tmp}/missing.obj"], "No such file or directory"),
        (["planarize", "{tmp}/garbage.obj", "-o", "{tmp}/out.obj"], "bad vertex coordinate"),
        (["check", "{tmp}/badindex.obj"], "face refers to vertex 9"),
        (["planarize", "{tmp}/twocorners.off", "-o", "{tmp}/out.obj"], "at least 3"),
        (["check", "{tmp}/notply.ply"], "not a PLY file"),
        (["planarize", "{saddle}", "-o", "{tmp}/out.obj", "--fix", "25"],
         "fixed vertex index 25 is out of range"),
        (["planarize", "{saddle}", "-o", "{tmp}/out.obj", "--fix", "3-x"], "--fix: '3-x'"),
        (["planarize", "{saddle}", "-o", "{tmp}/out.stl"], "unknown mesh format (.stl)"),
        (["planarize", "{saddle}", "-o", "{tmp}/no/such/dir/out.obj"], "does not exist"),
        (["planarize", "{saddle}", "-o", "{tmp}/out.obj", "--max-iterations", "2.5"],
         "invalid int value"),
        (["planarize", "{saddle}", "-o", "{tmp}/out.obj", "--method", "classic",
          "--closeness-weight", "0"],
         "'closeness_weight' must be > 0"),
        (["planarize", "{saddle}"], "the following arguments are required: -o/--output"),
        (["planarize", "{saddle}", "-o", "{tmp}/out.obj", "--frobnicate"], "unrecognized"),
        (["check", "{saddle}", "--tol", "-1"], "--tol must be a finite number >= 0"),
        (["transmogrify"], "invalid choice"),
    ],
)
def test_errors_are_one_line_on_stderr_without_traceback(tmp_path, saddle, arguments, message):
    for name, data in BAD_MESHES.items():
        (tmp_path / name).write_bytes(data)
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()}
    result = run(*[a.format(tmp=tmp_path, saddle=saddle) for a in arguments])
    assert result.returncode == 2
    lines = result.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("velquor: error: "), result.stderr
    assert message in lines[0]
    assert "Traceback" not in result.stdout
    after = {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()}
    assert after == before  # nothing written, nothing overwritten


def test_output_may_replace_the_input_when_asked(tmp_path, saddle):
    result = run("planarize", saddle, "-o", saddle, "--quiet")
    assert result.returncode == 0, result.stderr
    mesh = velquor.read_mesh(saddle)
    assert velquor.planarity_summary(mesh.vertices, mesh.faces)["max"] < 0.01


def png_size(path):
    data = Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


@pytest.mark.parametrize("command", ["planarize", "check"])
def test_plot_writes_a_png_of_sensible_size(tmp_path, saddle, command):
    pytest.importorskip("matplotlib")
    picture = tmp_path / "view.png"
    extra = ["-o", tmp_path / "flat.obj", "--quiet", *FAST] if command == "planarize" else []
    result = run(command, saddle, "--plot", picture, *extra)
    assert result.returncode in (0, 1), result.stderr
    width, height = png_size(picture)
    assert 300 <= width <= 4000 and 200 <= height <= 3000
    assert picture.stat().st_size > 10_000


def test_installed_console_script_runs():
    script = shutil.which("velquor", path=os.path.dirname(sys.executable)) or shutil.which("velquor")
    assert script, "the velquor command is not installed"
    result = subprocess.run([script, "--version"], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0 and result.stdout.strip() == f"velquor {velquor.__version__}"
    assert run("--help").returncode == 0
