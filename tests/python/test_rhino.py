"""Rhino .3dm files, written and read back with rhino3dm itself (no Rhino needed)."""

import json
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import velquor
from velquor.io import MeshFormatError
from velquor._parts import planarize_parts
from velquor.io.rhino import read_3dm

r = pytest.importorskip("rhino3dm")

COSTA = Path(__file__).resolve().parents[3] / "shared" / "meshes" / "costa2k_quads.obj"


def run(*arguments):
    return subprocess.run([sys.executable, "-m", "velquor", *map(str, arguments)],
                          capture_output=True, text=True, timeout=120)


def grid_mesh(cells, height, offset=(0.0, 0.0), seam=None):
    """A skew quad grid on z = height * x * y; with `seam`, the vertices of that column are
    stored twice, once for the faces on either side, as Rhino does along the edge between two
    meshed surfaces."""
    mesh = r.Mesh()
    ticks = np.linspace(-1.0, 1.0, cells + 1)
    index = {}
    for row, y in enumerate(ticks):
        for column, x in enumerate(ticks):
            copies = 2 if column == seam else 1
            for copy in range(copies):
                index[row, column, copy] = len(mesh.Vertices)
                mesh.Vertices.Add(x + offset[0], y + offset[1],
                                  height * x * y + 0.02 * np.sin(5 * x + 3 * y))
    for row in range(cells):
        for column in range(cells):
            def corner(r_, c_):  # faces left of the seam take the first copy, right the second
                return index[r_, c_, 1 if c_ == seam and column >= seam else 0]
            mesh.Faces.AddFace(corner(row, column), corner(row, column + 1),
                               corner(row + 1, column + 1), corner(row + 1, column))
    mesh.Normals.ComputeNormals()
    return mesh


def add_layer(model, name, colour, parent=None):
    layer = r.Layer()
    layer.Name = name
    layer.Color = colour
    if parent is not None:
        layer.ParentLayerId = model.Layers.FindIndex(parent).Id
    layer.SetUserString("layer-note", name.lower())
    return model.Layers.Add(layer)


def attributes(name, layer, colour):
    result = r.ObjectAttributes()
    result.Name = name
    result.LayerIndex = layer
    result.ObjectColor = colour
    result.ColorSource = r.ObjectColorSource.ColorFromObject
    result.MaterialIndex = 0
    result.MaterialSource = r.ObjectMaterialSource.MaterialFromObject
    result.SetUserString("panel-type", name.upper())
    return result


def write_model(path, version=8):
    """A file with two skew meshes on two layers, a triangle fan, a sphere and a line."""
    model = r.File3dm()
    model.Strings["project"] = "pavilion"
    glass = r.Material()
    glass.Name = "glass"
    glass.DiffuseColor = (10, 200, 30, 255)
    glass.SetUserString("supplier", "float works")
    model.Materials.Add(glass)
    facade = add_layer(model, "Facade", (200, 200, 200, 255))
    panels = add_layer(model, "Panels", (255, 0, 0, 255), parent=facade)
    context = add_layer(model, "Context", (0, 0, 255, 255))
    roof = grid_mesh(4, 0.4, seam=2)
    roof.SetUserString("geometry-note", "seam at column 2")
    model.Objects.AddMesh(roof, attributes("roof", panels, (10, 20, 30, 255)))
    model.Objects.AddMesh(grid_mesh(3, -0.3, offset=(5.0, 0.0)),
                          attributes("canopy", panels, (40, 50, 60, 255)))
    fan = r.Mesh()
    for point in [(0, 0, 2), (1, 0, 2), (1, 1, 2.2), (0, 1, 2)]:
        fan.Vertices.Add(*point)
    fan.Faces.AddFace(0, 1, 2)
    fan.Faces.AddFace(0, 2, 3)
    model.Objects.AddMesh(fan, attributes("fan", context, (70, 80, 90, 255)))
    model.Objects.AddSphere(r.Sphere(r.Point3d(0, 0, 5), 1.0), attributes("dome", context,
                                                                           (1, 2, 3, 255)))
    model.Objects.AddLine(r.Point3d(0, 0, 0), r.Point3d(3, 0, 0),
                          attributes("axis", context, (4, 5, 6, 255)))
    assert model.Write(str(path), version)
    return path


@pytest.fixture
def model_path(tmp_path):
    return write_model(tmp_path / "pavilion.3dm")


def mesh_points(geometry):
    return np.array([(p.X, p.Y, p.Z) for p in geometry.Vertices.ToPoint3dArray()])


def described(item):
    """Everything of an object that a rewrite must keep, apart from a mesh's positions."""
    a = item.Attributes
    geometry = item.Geometry
    entry = [str(a.Id), a.Name, a.LayerIndex, tuple(a.ObjectColor), str(a.ColorSource),
             a.MaterialIndex, str(a.MaterialSource), a.GetUserStrings(), type(geometry).__name__,
             geometry.GetUserStrings()]
    if isinstance(geometry, r.Mesh):
        entry += [len(geometry.Vertices), [geometry.Faces[i] for i in range(geometry.Faces.Count)]]
    else:
        entry.append(geometry.Encode()["data"])
    return entry


def layers_of(model):
    return [(l.Name, l.FullPath, tuple(l.Color), str(l.Id), str(l.ParentLayerId),
             l.GetUserStrings()) for l in model.Layers]


def test_reading_gathers_every_mesh_object_and_welds_stored_copies(model_path):
    mesh = velquor.read_mesh(model_path)
    objects = mesh.source.objects
    assert [(o.name, o.layer) for o in objects] == [
        ("roof", "Facade::Panels"), ("canopy", "Facade::Panels"), ("fan", "Context")]
    # roof: 5 x 5 grid with its seam column stored twice (30 in the file), welded to 25
    assert [o.vertices.stop - o.vertices.start for o in objects] == [25, 16, 4]
    assert len(objects[0].file_vertices) == 30
    assert [o.faces.stop - o.faces.start for o in objects] == [16, 9, 2]
    assert [len(face) for face in mesh.faces] == [4] * 25 + [3, 3]
    roof = r.File3dm.Read(str(model_path)).Objects[0].Geometry
    np.testing.assert_array_equal(mesh.vertices[objects[0].file_vertices], mesh_points(roof))
    # the seam is no boundary once welded: only the 16 outer vertices of the grid are
    boundary = velquor.boundary_vertices(mesh.faces[:16], 25)
    assert len(boundary) == 16


@pytest.mark.parametrize("layers, objects, names", [
    (["Panels"], [], ["roof", "canopy"]),
    (["Facade::Panels"], ["canopy"], ["canopy"]),
    ([], ["fan", "roof"], ["roof", "fan"]),
    (["Context", "Panels"], ["fan"], ["fan"]),
])
def test_layer_and_object_selection(model_path, layers, objects, names):
    mesh = read_3dm(model_path, layers, objects)
    assert [o.name for o in mesh.source.objects] == names
    assert mesh.vertices.shape == (mesh.source.objects[-1].vertices.stop, 3)


def test_planarize_rewrites_the_file_moving_only_the_chosen_meshes(tmp_path, model_path):
    out, report = tmp_path / "flat.3dm", tmp_path / "run.json"
    result = run("planarize", model_path, "-o", out, "--layer", "Panels", "--quiet",
                 "--report", report)
    assert result.returncode == 0, result.stderr
    assert "[1/2] mesh 'roof' on layer 'Facade::Panels'" in result.stdout
    assert "[2/2] mesh 'canopy'" in result.stdout

    before, after = r.File3dm.Read(str(model_path)), r.File3dm.Read(str(out))
    assert [described(o) for o in after.Objects] == [described(o) for o in before.Objects]
    assert layers_of(after) == layers_of(before)
    assert [(m.Name, tuple(m.DiffuseColor), m.GetUserStrings()) for m in after.Materials] == \
        [("glass", (10, 200, 30, 255), (("supplier", "float works"),))]
    assert after.Strings["project"] == "pavilion"
    # the fan was not selected: its positions stay bit for bit
    np.testing.assert_array_equal(mesh_points(after.Objects[2].Geometry),
                                  mesh_points(before.Objects[2].Geometry))

    flat = velquor.read_mesh(out)
    for record in flat.source.objects[:2]:
        faces = [[c - record.vertices.start for c in f] for f in flat.faces[record.faces]]
        assert velquor.planarity(flat.vertices[record.vertices], faces).max() < 1e-5
    # both copies of every seam vertex moved together
    roof = mesh_points(after.Objects[0].Geometry)
    assert len(np.unique(roof, axis=0)) == 25
    # normals were recomputed: a corner vertex lies in one face, its normal is that face's
    geometry = after.Objects[0].Geometry
    corners = [roof[i] for i in geometry.Faces[0]]
    face_normal = np.cross(corners[2] - corners[0], corners[3] - corners[1])
    face_normal /= np.linalg.norm(face_normal)
    normal = geometry.Normals[geometry.Faces[0][0]]
    assert abs(np.dot(face_normal, [normal.X, normal.Y, normal.Z])) > 1 - 1e-5

    document = json.loads(report.read_text())
    entries = document["objects"]
    assert [(e["name"], e["layer"], e["id"]) for e in entries] == [
        ("roof", "Facade::Panels", str(before.Objects[0].Attributes.Id)),
        ("canopy", "Facade::Panels", str(before.Objects[1].Attributes.Id))]
    assert [e["mesh"]["vertices"] for e in entries] == [25, 16]
    assert all(e["planarity_after"]["max"] < 1e-5 < e["planarity_before"]["max"]
               for e in entries)
    assert document["mesh"]["vertices"] == 41
    assert document["planarity_after"]["max"] == pytest.approx(
        max(e["planarity_after"]["max"] for e in entries))


def test_each_object_is_planarized_on_its_own(model_path):
    mesh = read_3dm(model_path, objects=["roof", "canopy"])
    together, report = planarize_parts(mesh, np.array([], dtype=np.int64), "robust",
                                       report_tol=1e-3)
    canopy = mesh.source.objects[1]
    alone = read_3dm(model_path, objects=["canopy"])
    expected = velquor.planarize(alone.vertices, alone.faces)
    np.testing.assert_array_equal(together[canopy.vertices], expected)
    assert report["objects"][1]["planarity_after"] == velquor.planarity_summary(
        expected, alone.faces)


def test_fix_and_fix_boundary_count_in_the_welded_mesh(tmp_path, model_path):
    out = tmp_path / "flat.3dm"
    result = run("planarize", model_path, "-o", out, "--object", "roof", "--quiet",
                 "--fix-boundary", "--fix", "12")
    assert result.returncode == 0, result.stderr
    assert "17 vertices fixed" in result.stdout
    before, after = read_3dm(model_path, objects=["roof"]), read_3dm(out, objects=["roof"])
    held = list(velquor.boundary_vertices(before.faces, 25)) + [12]
    np.testing.assert_array_equal(after.vertices[held], before.vertices[held])


def test_fixed_indices_beyond_the_objects_are_an_error(tmp_path, model_path):
    result = run("planarize", model_path, "-o", tmp_path / "flat.3dm", "--fix", "45")
    assert result.returncode == 2
    assert "fixed vertex index 45 is out of range" in result.stderr
    assert not (tmp_path / "flat.3dm").exists()


def test_the_file_keeps_the_version_of_rhino_that_wrote_it(tmp_path):
    source = write_model(tmp_path / "rhino7.3dm", version=7)
    out = tmp_path / "flat.3dm"
    mesh = velquor.read_mesh(source)
    velquor.write_mesh(out, mesh.with_vertices(mesh.vertices + 1.0))
    assert r.File3dm.ReadArchiveVersion(str(out)) == 70
    np.testing.assert_array_equal(velquor.read_mesh(out).vertices, mesh.vertices + 1.0)


@pytest.mark.parametrize("suffix", [".obj", ".ply"])
def test_round_trip_through_other_formats_keeps_faces_and_positions(tmp_path, model_path, suffix):
    mesh = read_3dm(model_path, objects=["roof", "fan"])
    velquor.write_mesh(tmp_path / f"mesh{suffix}", mesh)
    other = velquor.read_mesh(tmp_path / f"mesh{suffix}")
    velquor.write_mesh(tmp_path / "again.3dm", other)
    again = velquor.read_mesh(tmp_path / "again.3dm")
    assert again.faces == mesh.faces
    np.testing.assert_array_equal(again.vertices, mesh.vertices)
    assert len(r.File3dm.Read(str(tmp_path / "again.3dm")).Objects) == 1


def test_check_reports_each_object(model_path):
    result = run("check", model_path, "--tol", "0.001")
    assert result.returncode == 1, result.stderr
    lines = result.stdout.splitlines()
    assert "45 vertices, 27 faces (2 triangles, 25 quads)" in lines[0]
    assert sum("on layer" in line for line in lines) == 3
    assert "mesh 'fan' on layer 'Context': 4 vertices, 2 faces, planarity max 0, 0 above" in \
        result.stdout


def write_without_meshes(path):
    model = r.File3dm()
    model.Objects.AddSphere(r.Sphere(r.Point3d(0, 0, 0), 1.0), None)
    model.Objects.AddBrep(r.Brep.CreateFromBoundingBox(r.BoundingBox(0, 0, 0, 1, 1, 1)), None)
    model.Write(str(path), 8)


def write_empty(path):
    r.File3dm().Write(str(path), 8)


@pytest.mark.parametrize("prepare, arguments, message", [
    (write_without_meshes, [], "holds no mesh (only 1 Brep, 1 NurbsSurface); mesh the surfaces "
                               "first"),
    (write_empty, [], "holds no mesh (it is empty)"),
    (lambda p: p.write_bytes(b"not a model" * 20), [], "not a readable Rhino .3dm file"),
    (write_model, ["--layer", "Roofs"], "no mesh with layer 'Roofs'; the meshes of the file are: "
                                        "'canopy' on 'Facade::Panels'"),
    (write_model, ["--layer", "Context", "--object", "roof"],
     "no mesh with layer 'Context' and name 'roof'"),
])
def test_files_without_the_meshes_asked_for_are_clear_errors(tmp_path, prepare, arguments,
                                                              message):
    path = tmp_path / "model.3dm"
    prepare(path)
    for command in (["check", path], ["planarize", path, "-o", tmp_path / "out.3dm"]):
        result = run(*command, *arguments)
        assert result.returncode == 2
        assert result.stderr.startswith("velquor: error: ") and message in result.stderr, \
            result.stderr
    assert not (tmp_path / "out.3dm").exists()


def test_selection_needs_a_3dm_file_and_3dm_output_needs_triangles_or_quads(tmp_path):
    path = tmp_path / "pentagon.off"
    path.write_text("OFF\n5 1 0\n0 0 0\n1 0 0\n1.5 1 0\n0.5 1.5 0\n-0.5 1 0\n5 0 1 2 3 4\n")
    result = run("check", path, "--layer", "Panels")
    assert result.returncode == 2 and "--layer and --object pick mesh objects of .3dm" in \
        result.stderr
    with pytest.raises(MeshFormatError, match="face 0 has 5 corners.*triangles and quads"):
        velquor.write_mesh(tmp_path / "out.3dm", velquor.read_mesh(path))
    assert not (tmp_path / "out.3dm").exists()


@pytest.mark.skipif(not COSTA.exists(), reason="the shared meshes are not here")
def test_a_real_mesh_round_trips_through_a_rhino_file(tmp_path):
    costa = velquor.read_mesh(COSTA)
    model = r.File3dm()
    layer = add_layer(model, "Costa", (0, 128, 255, 255))
    velquor.write_mesh(tmp_path / "plain.3dm", costa)  # a new file: one mesh, no layers
    geometry = r.File3dm.Read(str(tmp_path / "plain.3dm")).Objects[0].Geometry
    model.Objects.AddMesh(geometry, attributes("costa", layer, (1, 1, 1, 255)))
    source, out = tmp_path / "costa.3dm", tmp_path / "flat.3dm"
    model.Write(str(source), 8)
    read = velquor.read_mesh(source)
    assert read.faces == costa.faces
    np.testing.assert_array_equal(read.vertices, costa.vertices)

    result = run("planarize", source, "-o", out, "--quiet", "--rounds", "3",
                 "--max-iterations", "4")
    assert result.returncode == 0, result.stderr
    before, after = r.File3dm.Read(str(source)), r.File3dm.Read(str(out))
    assert [described(o) for o in after.Objects] == [described(o) for o in before.Objects]
    flat = velquor.read_mesh(out)
    assert flat.faces == costa.faces
    assert velquor.planarity(flat.vertices, flat.faces).max() < \
        velquor.planarity(costa.vertices, costa.faces).max() / 2
