"""The Blender add-on, run headless in the `bpy` module (`make test-blender`).

The add-on is installed the way a user installs it: zipped, through the add-ons preferences,
into a user folder of the test's own.
"""

import os
import shutil
import subprocess
import sys
import textwrap
import tempfile
from pathlib import Path

import numpy as np
import pytest

_USER_FOLDER = tempfile.mkdtemp(prefix="velquor-blender-user-")
os.environ["BLENDER_USER_RESOURCES"] = _USER_FOLDER  # read when bpy starts
bpy = pytest.importorskip("bpy")
import bmesh  # noqa: E402

import velquor  # noqa: E402

ADDON = Path(__file__).resolve().parents[2] / "integrations" / "blender" / "velquor_blender"
COSTA = Path(__file__).resolve().parents[3] / "shared" / "meshes" / "costa2k_quads.obj"
CELLS = 4
TICKS = np.linspace(-1.0, 1.0, CELLS + 1)
GRID = [(x, y, 0.4 * x * y + 0.03 * np.sin(5 * x + 2 * y)) for y in TICKS for x in TICKS]
QUADS = [[r * (CELLS + 1) + c, r * (CELLS + 1) + c + 1, (r + 1) * (CELLS + 1) + c + 1,
          (r + 1) * (CELLS + 1) + c] for r in range(CELLS) for c in range(CELLS)]
CENTRE = 12


@pytest.fixture(scope="module", autouse=True)
def addon():
    archive = shutil.make_archive(os.path.join(_USER_FOLDER, "velquor_blender"), "zip",
                                  ADDON.parent, ADDON.name)
    assert bpy.ops.preferences.addon_install(filepath=archive) == {"FINISHED"}
    assert bpy.ops.preferences.addon_enable(module="velquor_blender") == {"FINISHED"}
    module = sys.modules["velquor_blender"]
    assert Path(module.__file__).is_relative_to(_USER_FOLDER)
    yield module
    bpy.ops.preferences.addon_disable(module="velquor_blender")
    shutil.rmtree(_USER_FOLDER, ignore_errors=True)


@pytest.fixture(autouse=True)
def empty_scene():
    if bpy.context.object is not None and bpy.context.object.mode != "OBJECT":
        bpy.ops.object.mode_set(mode="OBJECT")
    for obj in list(bpy.data.objects):
        bpy.data.objects.remove(obj)
    for mesh in list(bpy.data.meshes):
        bpy.data.meshes.remove(mesh)
    bpy.ops.ed.undo_push(message="empty scene")  # undo starts off in background mode


def add_object(vertices=GRID, faces=QUADS, name="panels"):
    mesh = bpy.data.meshes.new(name)
    mesh.from_pydata([tuple(v) for v in vertices], [], faces)
    mesh.update()
    obj = bpy.data.objects.new(name, mesh)
    bpy.context.scene.collection.objects.link(obj)
    bpy.context.view_layer.objects.active = obj
    obj.select_set(True)
    bpy.ops.ed.undo_push(message="add object")
    return obj


def positions(obj):
    return np.array([v.co[:] for v in obj.data.vertices])


DEFAULTS = dict(method="robust", rounds=10, max_iterations=50, budget=0.0, fix_selected=False,
                fix_boundary=False)


def planarize(**properties):
    """Run the operator as a user does, with an undo step of its own; Blender remembers the last
    values of its properties, so every call names them all."""
    return bpy.ops.mesh.velquor_planarize_faces("EXEC_DEFAULT", True,
                                                **{**DEFAULTS, **properties})


def test_object_mode_planarizes_stores_planarity_and_undoes(addon):
    obj = add_object()
    before = positions(obj)
    assert planarize() == {"FINISHED"}
    after = positions(bpy.data.objects["panels"])
    # Blender keeps single-precision coordinates
    assert velquor.planarity(after, QUADS).max() < 1e-6 < velquor.planarity(before, QUADS).max()
    mesh = bpy.data.objects["panels"].data
    stored = mesh.attributes[addon.PLANARITY_ATTRIBUTE]
    assert stored.domain == "FACE" and stored.data_type == "FLOAT"
    np.testing.assert_allclose([d.value for d in stored.data],
                               velquor.planarity(after, QUADS), atol=1e-6)
    colours = mesh.color_attributes[addon.PLANARITY_COLOUR]
    assert colours.domain == "CORNER"
    assert mesh.color_attributes.active_color.name == addon.PLANARITY_COLOUR
    assert all(c.color[1] > 0.99 for c in colours.data)  # planar faces are green

    bpy.ops.ed.undo()
    undone = bpy.data.objects["panels"].data
    np.testing.assert_array_equal(positions(bpy.data.objects["panels"]), before)
    assert addon.PLANARITY_ATTRIBUTE not in undone.attributes
    bpy.ops.ed.redo()
    np.testing.assert_array_equal(positions(bpy.data.objects["panels"]), after)


def test_edit_mode_keeps_the_selected_vertices_when_asked(addon):
    obj = add_object()
    before = positions(obj)
    held = [0, 4, CENTRE, 20, 24]
    bpy.ops.object.mode_set(mode="EDIT")
    bm = bmesh.from_edit_mesh(obj.data)
    bm.verts.ensure_lookup_table()
    for vertex in bm.verts:
        vertex.select_set(vertex.index in held)
    bmesh.update_edit_mesh(obj.data)
    assert planarize(fix_selected=True) == {"FINISHED"}
    bpy.ops.object.mode_set(mode="OBJECT")
    after = positions(obj)
    np.testing.assert_array_equal(after[held], before[held])
    assert np.abs(after - before).max() > 1e-3
    assert velquor.planarity(after, QUADS).max() < 1e-3
    assert len(obj.data.attributes[addon.PLANARITY_ATTRIBUTE].data) == len(QUADS)

    # in Edit mode the run is an undo step of the edit-mesh undo
    bpy.ops.object.mode_set(mode="EDIT")
    bm = bmesh.from_edit_mesh(obj.data)
    bm.verts.ensure_lookup_table()
    bm.verts[CENTRE].co.z += 0.2
    bmesh.update_edit_mesh(obj.data)
    bpy.ops.ed.undo_push(message="lift the centre")
    lifted = np.array([v.co[:] for v in bmesh.from_edit_mesh(obj.data).verts])
    assert planarize() == {"FINISHED"}
    moved = np.array([v.co[:] for v in bmesh.from_edit_mesh(obj.data).verts])
    assert np.abs(moved - lifted).max() > 1e-3
    bpy.ops.ed.undo()
    undone = np.array([v.co[:] for v in bmesh.from_edit_mesh(obj.data).verts])
    np.testing.assert_array_equal(undone, lifted)
    bpy.ops.object.mode_set(mode="OBJECT")


@pytest.mark.parametrize("properties, expected", [
    (dict(method="classic", rounds=3, max_iterations=20), "classic"),
    (dict(method="robust", rounds=0), "unchanged"),
    (dict(method="robust", budget=1e-4), "within budget"),
    (dict(fix_boundary=True), "boundary held"),
])
def test_redo_panel_options_reach_the_method(properties, expected):
    obj = add_object()
    before = positions(obj)
    assert planarize(**properties) == {"FINISHED"}
    after = positions(obj)
    if expected == "unchanged":
        np.testing.assert_array_equal(after, before)
    elif expected == "within budget":
        rms = np.sqrt(np.mean(np.sum((after - before) ** 2, axis=1)))
        assert rms / np.linalg.norm(np.ptp(before, axis=0)) <= 1e-4 + 1e-7
    elif expected == "boundary held":
        boundary = velquor.boundary_vertices(QUADS, len(GRID))
        np.testing.assert_array_equal(after[boundary], before[boundary])
        assert not np.array_equal(after[CENTRE], before[CENTRE])
    else:
        flat = velquor.planarize(before, QUADS, method="classic", optimization_rounds=3,
                                 max_iterations=20, verbose=False)
        np.testing.assert_allclose(after, flat, atol=1e-6)


def test_bad_input_is_a_clear_message_and_changes_nothing(addon):
    add_object(faces=[], name="cloud")
    with pytest.raises(RuntimeError, match="The mesh has no faces to planarize"):
        planarize()

    obj = add_object(vertices=[(0, 0, 0), (1, 0, 0), (1, 1, float("nan")), (0, 1, 0)],
                     faces=[[0, 1, 2, 3]], name="broken")
    with pytest.raises(RuntimeError, match="Cannot planarize this mesh: .*finite"):
        planarize()
    assert addon.PLANARITY_ATTRIBUTE not in obj.data.attributes

    obj = add_object(name="all held")
    before = positions(obj)
    bpy.ops.object.mode_set(mode="EDIT")
    bpy.ops.mesh.select_all(action="SELECT")
    with pytest.raises(RuntimeError, match="Every vertex is fixed"):
        planarize(fix_selected=True)
    bpy.ops.object.mode_set(mode="OBJECT")
    np.testing.assert_array_equal(positions(obj), before)

    bpy.ops.object.empty_add()
    with pytest.raises(RuntimeError, match="The active object must be a mesh"):
        planarize()


@pytest.mark.skipif(not COSTA.exists(), reason="the shared meshes are not here")
def test_a_real_mesh_keeps_its_faces_and_gets_one_value_per_face(addon):
    costa = velquor.read_mesh(COSTA)
    obj = add_object(vertices=costa.vertices.tolist(), faces=costa.faces, name="costa")
    before = positions(obj)
    assert planarize(rounds=2, max_iterations=4) == {"FINISHED"}
    mesh = obj.data
    assert [list(p.vertices) for p in mesh.polygons] == costa.faces
    after = positions(obj)
    assert velquor.planarity(after, costa.faces).max() < \
        velquor.planarity(before, costa.faces).max() / 2
    assert len(mesh.attributes[addon.PLANARITY_ATTRIBUTE].data) == len(costa.faces)


def test_without_velquor_the_operator_says_how_to_get_it():
    # A Blender whose Python cannot import velquor: a fresh process that refuses the import.
    script = textwrap.dedent(f"""
        import sys
        class Refuse:
            def find_spec(self, name, path=None, target=None):
                if name == "velquor" or name.startswith("velquor."):
                    raise ImportError("No module named 'velquor'")
        sys.meta_path.insert(0, Refuse())
        import bpy
        sys.path.insert(0, {str(ADDON.parent)!r})
        import velquor_blender
        velquor_blender.register()
        mesh = bpy.data.meshes.new("quad")
        mesh.from_pydata([(0, 0, 0), (1, 0, 0), (1, 1, 0.2), (0, 1, 0)], [], [(0, 1, 2, 3)])
        obj = bpy.data.objects.new("quad", mesh)
        bpy.context.scene.collection.objects.link(obj)
        bpy.context.view_layer.objects.active = obj
        try:
            bpy.ops.mesh.velquor_planarize_faces()
        except RuntimeError as error:
            print("MESSAGE", error)
        print("Z", mesh.vertices[2].co.z)
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            timeout=120, env={**os.environ, "BLENDER_USER_RESOURCES": _USER_FOLDER})
    assert "MESSAGE Error: velquor is not importable from Blender's Python" in result.stdout, \
        result.stdout + result.stderr
    assert "see the velquor README, section Blender" in result.stdout
    assert "Z 0.2" in result.stdout
