"""A batch treats every file exactly as a single run does: the same output, byte for byte."""

import subprocess
import sys

import numpy as np
import pytest

from velquor.grids import obj_text, quad_grid


def run(*arguments, cwd):
    return subprocess.run([sys.executable, "-m", "velquor", *map(str, arguments)],
                          capture_output=True, text=True, cwd=cwd, timeout=300)


def write_grids(directory):
    """Two 13 x 13 grids (169 vertices, the boundary 0-12, 13, 25, ...) and a reference surface."""
    names = []
    for name, lift in (("a.obj", 0.0), ("b.obj", 0.02)):
        vertices, faces = quad_grid(12, lambda x, y, lift=lift: x * y + lift * x)
        (directory / name).write_text(obj_text(vertices, faces))
        names.append(name)
    vertices, faces = quad_grid(24, lambda x, y: 0.95 * x * y)
    (directory / "ref.obj").write_text(obj_text(vertices, faces))
    return names


def write_layered_3dm(path):
    """A .3dm with a mesh on layer 'Panels' and two on layer 'Context', one named 'keep'."""
    r = pytest.importorskip("rhino3dm")
    model = r.File3dm()
    layers = {}
    for name in ("Panels", "Context"):
        layer = r.Layer()
        layer.Name = name
        layers[name] = model.Layers.Add(layer)
    for number, (layer, name) in enumerate([("Panels", "roof"), ("Context", "keep"),
                                            ("Context", "wall")]):
        vertices, faces = quad_grid(4, lambda x, y, n=number: (0.3 + 0.1 * n) * x * y)
        mesh = r.Mesh()
        for x, y, z in vertices.tolist():
            mesh.Vertices.Add(x + 3 * number, y, z)
        for face in faces.tolist():
            mesh.Faces.AddFace(*face)
        attributes = r.ObjectAttributes()
        attributes.Name = name
        attributes.LayerIndex = layers[layer]
        model.Objects.AddMesh(mesh, attributes)
    assert model.Write(str(path), 8)


@pytest.mark.parametrize("flags", [
    ["--fix", "0-40", "--fix-boundary"],
    ["--fix-boundary"],
    ["--reference", "ref.obj"],
    ["--reference", "ref.obj", "--slide-boundary", "--fix", "20-30"],
    ["--method", "classic", "--fix", "3,5-9", "--optimization-rounds", "2"],
], ids=["fix and boundary", "boundary", "reference", "reference, sliding", "classic"])
def test_each_file_of_a_batch_is_the_single_run_of_that_file(tmp_path, flags):
    names = write_grids(tmp_path)
    batch = run("planarize", *names, "--out-dir", "out", "-j", "2", "--quiet", *flags,
                cwd=tmp_path)
    assert batch.returncode == 0, batch.stdout + batch.stderr
    for name in names:
        single = run("planarize", name, "-o", f"single-{name}", "--quiet", *flags, cwd=tmp_path)
        assert single.returncode == 0, single.stderr
        assert (tmp_path / "out" / name).read_bytes() == (tmp_path / f"single-{name}").read_bytes()


def test_fixed_ranges_and_the_boundary_together_hold_every_vertex_they_name(tmp_path):
    import velquor

    names = write_grids(tmp_path)
    batch = run("planarize", *names, "--out-dir", "out", "--quiet", "--fix", "0-40",
                "--fix-boundary", cwd=tmp_path)
    assert batch.returncode == 0, batch.stderr
    before = velquor.read_mesh(tmp_path / "a.obj").vertices
    after = velquor.read_mesh(tmp_path / "out" / "a.obj").vertices
    held = np.union1d(np.arange(41), velquor.boundary_vertices(
        velquor.read_mesh(tmp_path / "a.obj").faces, len(before)))
    np.testing.assert_array_equal(after[held], before[held])
    assert not np.array_equal(after, before)


@pytest.mark.parametrize("flags", [
    ["--layer", "Panels"],
    ["--layer", "Context", "--object", "wall"],
    ["--layer", "Context"],
    [],
], ids=["one layer", "layer and name", "two objects of a layer", "every object"])
def test_a_batch_treats_each_3dm_as_a_single_run_does(tmp_path, flags):
    write_layered_3dm(tmp_path / "site.3dm")
    (tmp_path / "other").mkdir()
    write_layered_3dm(tmp_path / "other" / "more.3dm")
    batch = run("planarize", "site.3dm", "other/more.3dm", "--out-dir", "out", "--quiet",
                *flags, cwd=tmp_path)
    assert batch.returncode == 0, batch.stdout + batch.stderr
    single = run("planarize", "site.3dm", "-o", "single.3dm", "--quiet", *flags, cwd=tmp_path)
    assert single.returncode == 0, single.stderr
    # rhino3dm gives the default dimension style of every file it writes a fresh id, so the files
    # are compared by what they hold: every object's vertices, exactly.
    import velquor

    from_batch = velquor.read_mesh(tmp_path / "out" / "site.3dm")
    from_single = velquor.read_mesh(tmp_path / "single.3dm")
    assert from_batch.faces == from_single.faces
    np.testing.assert_array_equal(from_batch.vertices, from_single.vertices)
    assert not np.array_equal(from_batch.vertices, velquor.read_mesh(tmp_path / "site.3dm").vertices)
