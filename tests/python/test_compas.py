"""COMPAS meshes, built with COMPAS's own constructors."""

from pathlib import Path

import numpy as np
import pytest

import velquor

pytest.importorskip("compas")

from compas.datastructures import Mesh  # noqa: E402
from compas.geometry import quadmesh_planarize  # noqa: E402
from compas.plugins import plugin_manager  # noqa: E402

from velquor.compas import planarize_mesh  # noqa: E402

COSTA = Path(__file__).resolve().parents[3] / "shared" / "meshes" / "costa2k_quads.obj"


def skew_grid():
    """A 5 x 5 grid lifted onto a saddle, without its first vertex (so keys have a gap), with
    attributes on vertices, faces, edges and the mesh."""
    mesh = Mesh.from_meshgrid(dx=4.0, nx=4)
    for key in mesh.vertices():
        x, y, _ = mesh.vertex_coordinates(key)
        mesh.vertex_attribute(key, "z", 0.15 * (x - 2) * (y - 2) + 0.05 * np.sin(3 * x + y))
        mesh.vertex_attribute(key, "panel_id", f"P{key}")
    mesh.delete_vertex(0)
    for face in mesh.faces():
        mesh.face_attribute(face, "material", "glass" if face % 2 else "steel")
    edge = next(iter(mesh.edges()))
    mesh.edge_attribute(edge, "weld", True)
    mesh.attributes["project"] = "pavilion"
    mesh.name = "roof"
    return mesh


def arrays(mesh):
    keys = list(mesh.vertices())
    points = np.array([mesh.vertex_coordinates(key) for key in keys])
    faces = [[keys.index(k) for k in mesh.face_vertices(face)] for face in mesh.faces()]
    return keys, points, faces


def test_planarize_mesh_keeps_keys_order_and_attributes():
    mesh = skew_grid()
    data_before = mesh.__data__
    flat, report = planarize_mesh(mesh, report=True)
    assert mesh.__data__ == data_before  # the argument is not changed
    assert list(flat.vertices()) == list(mesh.vertices())
    assert list(flat.faces()) == list(mesh.faces())
    assert all(flat.face_vertices(f) == mesh.face_vertices(f) for f in mesh.faces())
    for key in mesh.vertices():
        assert flat.vertex_attribute(key, "panel_id") == f"P{key}"
    assert [flat.face_attribute(f, "material") for f in flat.faces()] == \
        [mesh.face_attribute(f, "material") for f in mesh.faces()]
    assert flat.edge_attribute(next(iter(mesh.edges())), "weld") is True
    assert flat.attributes["project"] == "pavilion" and flat.name == "roof"

    keys, before, faces = arrays(mesh)
    _, after, _ = arrays(flat)
    np.testing.assert_array_equal(after, velquor.planarize(before, faces))
    assert velquor.planarity(after, faces).max() < 1e-5 < velquor.planarity(before, faces).max()
    assert report["planarity_after"]["max"] < 1e-5


@pytest.mark.parametrize("mark, call", [
    ("is_fixed", lambda mesh, keys: planarize_mesh(mesh)),
    ("anchor", lambda mesh, keys: planarize_mesh(mesh, fixed_attribute="anchor")),
    (None, lambda mesh, keys: planarize_mesh(mesh, fixed=keys)),
])
def test_fixed_vertices_by_attribute_or_keys(mark, call):
    mesh = skew_grid()
    held = list(mesh.vertices_on_boundary())
    if mark:
        mesh.vertices_attribute(mark, True, keys=held)
    flat = call(mesh, held)
    for key in held:
        assert flat.vertex_coordinates(key) == mesh.vertex_coordinates(key)
    moved = [key for key in mesh.vertices() if key not in held]
    assert any(flat.vertex_coordinates(k) != mesh.vertex_coordinates(k) for k in moved)


def test_n_gons_and_triangles_keep_their_corners():
    mesh = Mesh.from_polyhedron(12)  # dodecahedron: pentagons
    mesh.vertex_attribute(next(iter(mesh.vertices())), "z", 0.3)
    flat = planarize_mesh(mesh, method="classic", optimization_rounds=3, verbose=False)
    _, points, faces = arrays(flat)
    assert {len(face) for face in faces} == {5}
    assert velquor.planarity(points, faces).max() < velquor.planarity(arrays(mesh)[1], faces).max()


@pytest.mark.parametrize("arguments, error, message", [
    (dict(fixed=[0]), ValueError, "fixed vertex 0 is not a vertex of the mesh"),
    (dict(rounds="many"), (TypeError, ValueError), "rounds"),
    (dict(colour=1), TypeError, "unknown option 'colour'"),
])
def test_bad_arguments_are_clear_errors(arguments, error, message):
    with pytest.raises(error, match=message):
        planarize_mesh(skew_grid(), **arguments)
    with pytest.raises(TypeError, match="expected a compas.datastructures.Mesh, got list"):
        planarize_mesh([[0, 0, 0]])


def test_compas_finds_velquor_through_its_plugin_system():
    implementations = [impl.id for url, found in plugin_manager.registry.items()
                       if url.endswith("/quadmesh/quadmesh_planarize") for impl in found]
    assert "velquor.compas.quadmesh_planarize" in implementations
    mesh = skew_grid()
    vertices, faces = mesh.to_vertices_and_faces()
    result = quadmesh_planarize((vertices, faces), kmax=30)
    assert isinstance(result, list) and len(result) == len(vertices)
    expected = velquor.planarize(vertices, faces, max_iterations=30)
    np.testing.assert_array_equal(np.array(result), expected)


@pytest.mark.skipif(not COSTA.exists(), reason="the shared meshes are not here")
def test_a_real_mesh_keeps_its_keys_faces_and_attributes():
    mesh = Mesh.from_obj(str(COSTA))
    for key in mesh.vertices():
        mesh.vertex_attribute(key, "label", f"v{key}")
    keys, before, faces = arrays(mesh)
    flat = planarize_mesh(mesh, rounds=3, max_iterations=4)
    assert list(flat.vertices()) == keys and list(flat.faces()) == list(mesh.faces())
    assert all(flat.face_vertices(f) == mesh.face_vertices(f) for f in mesh.faces())
    assert all(flat.vertex_attribute(key, "label") == f"v{key}" for key in keys)
    _, after, _ = arrays(flat)
    assert velquor.planarity(after, faces).max() < velquor.planarity(before, faces).max() / 2
