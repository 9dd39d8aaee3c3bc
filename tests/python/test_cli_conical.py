"""Conical runs on the command line: the summary, the offset mesh and the beams it writes,
`check --conical`, and the report and page entries."""

import json

import numpy as np
import pytest

import velquor
from velquor.grids import obj_text, quad_grid, revolution_surface, with_noise

from test_cli import run, write_saddle


def _noisy_ring(path):
    vertices, faces = revolution_surface(16, 6)
    path.write_text(obj_text(with_noise(vertices, faces, 0.02, along="any"), faces))
    return path


def test_a_conical_run_writes_an_offset_at_distance_and_planar_beams(tmp_path):
    source = _noisy_ring(tmp_path / "ring.obj")
    out, offset, beams, report = (tmp_path / name for name in ("out.obj", "off.obj", "beams.obj", "r.json"))
    result = run("planarize", source, "-o", out, "--conical", "--quiet", "--last-weight", "1e-12",
                 "--offset", "0.05", "-O", offset, "--beams", "0.1", "--beams-out", beams, "--report", report)
    assert result.returncode == 0, result.stderr
    assert "conical defect: max" in result.stdout and "not conical" not in result.stdout
    mesh, moved, beam = (velquor.read_mesh(str(p)) for p in (out, offset, beams))
    nodes = velquor.node_axes(mesh.vertices, mesh.faces)
    assert moved.faces == mesh.faces and len(beam.faces) == len(nodes.edges)
    # Every offset corner lies in its face's plane moved by 0.05 along the diagonal normal.
    corners = mesh.vertices[np.array(mesh.faces)]
    normals = np.cross(corners[:, 2] - corners[:, 0], corners[:, 3] - corners[:, 1])
    normals /= np.linalg.norm(normals, axis=1, keepdims=True)
    heights = np.einsum("fkj,fj->fk", moved.vertices[np.array(mesh.faces)] - corners[:, :1], normals)
    np.testing.assert_allclose(heights, 0.05, rtol=1e-8)
    interior = np.array(beam.faces)[nodes.interior_edges]
    assert velquor.planarity(beam.vertices, interior).max() < 1e-8
    entry = json.loads(report.read_text())["conical"]
    assert entry["defect_after"]["max"] < 1e-8 < entry["defect_before"]["max"]
    assert entry["offset_distance"] == 0.05 and entry["offset_consistency"] < 1e-8
    assert entry["not_conical"] == []


def test_a_mesh_that_cannot_be_made_conical_says_so_and_names_the_vertices(tmp_path):
    source = tmp_path / "xy.obj"
    source.write_text(obj_text(*quad_grid(8, lambda x, y: x * y)))
    result = run("planarize", source, "-o", tmp_path / "out.obj", "--conical", "--quiet", "--fix-boundary")
    assert result.returncode == 0, result.stderr
    line = next(line for line in result.stdout.splitlines() if line.startswith("not conical"))
    assert "could not be made conical close to the input" in line and ": 10, " in line


def test_check_conical_reports_defects_torsion_and_offset(tmp_path):
    source = tmp_path / "ring.obj"
    source.write_text(obj_text(*revolution_surface(16, 6)))
    result = run("check", source, "--conical")
    assert result.returncode == 0, result.stderr
    assert "over 80 interior vertices (80 in four faces)" in result.stdout
    assert "not conical" not in result.stdout
    noisy = run("check", _noisy_ring(tmp_path / "noisy.obj"), "--conical", "--tol", "1")
    assert "not conical: 80 interior vertices are not conical" in noisy.stdout
    assert "beam torsion" not in run("check", source).stdout


@pytest.mark.parametrize("flags, message", [
    (["--offset", "0.1"], "--offset and -O/--offset-out go together; -O/--offset-out is missing"),
    (["--beams-out", "b.obj"], "--beams and --beams-out go together; --beams is missing"),
])
def test_node_flags_come_in_pairs(tmp_path, flags, message):
    result = run("planarize", write_saddle(tmp_path / "s.obj"), "-o", tmp_path / "o.obj", *flags)
    assert result.returncode == 2 and message in result.stderr


def test_the_page_shows_the_conical_figures(tmp_path):
    pytest.importorskip("plotly")
    source = _noisy_ring(tmp_path / "ring.obj")
    page = tmp_path / "page.html"
    result = run("planarize", source, "-o", tmp_path / "o.obj", "--conical", "--quiet", "--html", page)
    assert result.returncode == 0, result.stderr
    text = page.read_text()
    assert "Conical (nodes and offsets)" in text and "beam torsion max" in text
