"""Rewriting .3dm files: what the file holds is what the report says, and names survive."""

import subprocess
import sys

import numpy as np
import pytest

import velquor
from velquor.grids import quad_grid

r = pytest.importorskip("rhino3dm")


def run(*arguments, cwd):
    return subprocess.run([sys.executable, "-m", "velquor", *map(str, arguments)],
                          capture_output=True, text=True, cwd=cwd, timeout=120)


def site_model(path, version, faces=None, points=None):
    """A noisy 6 x 6 quad grid of 3 m panels at site coordinates (2e5 m), on Facade::Panels."""
    model = r.File3dm()
    parent = r.Layer()
    parent.Name = "Facade"
    parent_index = model.Layers.Add(parent)
    child = r.Layer()
    child.Name = "Panels"
    child.ParentLayerId = model.Layers.FindIndex(parent_index).Id
    child_index = model.Layers.Add(child)
    if points is None:
        points, grid = quad_grid(6, lambda x, y: 0.3 * x * y)
        points = points * 3 + [2e5 + 0.37, 2e5 + 0.61, 31.3]
        points += np.random.default_rng(1).normal(scale=0.05, size=points.shape)
        faces = grid.tolist()
    mesh = r.Mesh()
    for x, y, z in points.tolist():
        mesh.Vertices.Add(x, y, z)
    for face in faces:
        mesh.Faces.AddFace(*face)
    attributes = r.ObjectAttributes()
    attributes.LayerIndex = child_index
    attributes.Name = "roof"
    model.Objects.AddMesh(mesh, attributes)
    assert model.Write(str(path), version)
    return path


def layer_paths(path):
    return [layer.FullPath for layer in r.File3dm.Read(str(path)).Layers]


def measured(path):
    mesh = velquor.read_mesh(path)
    return velquor.planarity_summary(mesh.vertices, mesh.faces)


@pytest.mark.parametrize("version", [4, 8])
def test_a_rewrite_keeps_double_precision_and_the_report_describes_the_file(tmp_path, version):
    source = site_model(tmp_path / "site.3dm", version)
    result = run("planarize", source, "-o", "flat.3dm", "--report", "run.json", "--quiet",
                 cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    import json

    report = json.loads((tmp_path / "run.json").read_text())
    in_file = measured(tmp_path / "flat.3dm")
    assert report["planarity_after"]["max"] == pytest.approx(in_file["max"], rel=1e-6, abs=1e-12)
    assert in_file["above_tol"] == 0 and in_file["max"] < 1e-6
    assert r.File3dm.Read(str(tmp_path / "flat.3dm")).ArchiveVersion >= 50
    assert ("written as a Rhino 5 file" in result.stdout) == (version == 4)


@pytest.mark.parametrize("version", [4, 8])
def test_layer_names_and_paths_survive_any_number_of_rewrites(tmp_path, version):
    current = site_model(tmp_path / "site0.3dm", version)
    paths = layer_paths(current)
    for number in range(1, 4):
        written = tmp_path / f"site{number}.3dm"
        result = run("planarize", current, "-o", written, "--quiet", "--layer", paths[-1],
                     "--rounds", "1", cwd=tmp_path)
        assert result.returncode == 0, result.stderr
        assert layer_paths(written) == paths
        current = written


def test_a_report_describes_the_stored_positions_when_the_file_rounds_them(tmp_path, monkeypatch):
    from velquor.cli.pipeline import FileRun, planarize_file
    from velquor.io import rhino

    source = site_model(tmp_path / "site.3dm", 4)
    monkeypatch.setattr(rhino, "OLDEST_WRITTEN_VERSION", 4)  # as if floats were all we had
    done = planarize_file(str(source), str(tmp_path / "flat.3dm"), FileRun("robust"))
    in_file = measured(tmp_path / "flat.3dm")
    assert in_file["max"] > 1e-4  # the file's single precision undid the planarity ...
    assert done.report["planarity_after"]["max"] == in_file["max"]  # ... and the report says so
    assert done.report["planarity_after"]["above_tol"] == in_file["above_tol"]
    assert done.report["stored_rounding"] > 0


def test_a_face_with_two_corners_at_one_position_is_refused_as_in_obj(tmp_path):
    points, grid = quad_grid(4, lambda x, y: 0.3 * x * y)
    faces = grid.tolist()
    faces[5] = [faces[5][0], faces[5][1], faces[5][0], faces[5][2]]
    source = site_model(tmp_path / "pinched.3dm", 8, faces=faces, points=points)
    obj = tmp_path / "pinched.obj"
    obj.write_text(velquor.grids.obj_text(points, faces))
    for path, message in ((source, "face 5 has two corners at one position"),
                          (obj, "face lists vertex")):
        for command in (["check", path], ["planarize", path, "-o", tmp_path / "out.obj"]):
            result = run(*command, cwd=tmp_path)
            assert result.returncode == 2 and message in result.stderr, result.stderr
            assert str(path) in result.stderr and not (tmp_path / "out.obj").exists()
