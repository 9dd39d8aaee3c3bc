"""Planarize Faces (Velquor): make the faces of the active mesh planar, moving its vertices as
little as possible, from Blender's Object or Edit mode.

The add-on only drives the `velquor` package, which must be importable from Blender's own Python
(see the project's README). Each face's planarity after the run is stored in the face attribute
``velquor_planarity`` and drawn, green (planar) to red (at or above the tolerance), into the
colour attribute ``velquor_planarity_colour``, which the viewport shows in Solid mode with
Viewport Shading > Color > Attribute.
"""

bl_info = {
    "name": "Velquor: Planarize Faces",
    "author": "Velquor developers",
    "version": (0, 1, 0),
    "blender": (4, 2, 0),
    "location": "View3D > Object / Mesh > Clean Up > Planarize Faces (Velquor)",
    "description": "Make the faces of a polygon mesh planar while moving the vertices as little "
                   "as possible",
    "category": "Mesh",
}

import bmesh
import bpy
from bpy.props import BoolProperty, EnumProperty, FloatProperty, IntProperty

from .planarize import PLANARITY_ATTRIBUTE, PLANARITY_COLOUR, PlanarizeError, planarize_bmesh

__all__ = ["PLANARITY_ATTRIBUTE", "PLANARITY_COLOUR", "VELQUOR_OT_planarize_faces", "register",
           "unregister"]


class VELQUOR_OT_planarize_faces(bpy.types.Operator):
    """Make the faces of the active mesh planar while moving its vertices as little as possible"""

    bl_idname = "mesh.velquor_planarize_faces"
    bl_label = "Planarize Faces (Velquor)"
    bl_options = {"REGISTER", "UNDO"}

    method: EnumProperty(
        name="Method",
        items=[("robust", "Robust", "Planarity relative to the input diagonals, an edge barrier "
                                    "and an adaptive Newton shift (the default)"),
               ("classic", "Classic", "The classic rounds of projected Newton steps")],
        default="robust")
    fix_selected: BoolProperty(
        name="Fix Selected", default=False,
        description="Keep the selected vertices in place")
    fix_boundary: BoolProperty(
        name="Fix Boundary", default=False,
        description="Keep the vertices on boundary edges (edges of one face) in place")
    rounds: IntProperty(
        name="Rounds", default=10, min=0, max=100,
        description="Rounds of the closeness schedule; 0 leaves the mesh as it is")
    max_iterations: IntProperty(
        name="Iterations per Round", default=50, min=1, max=1000,
        description="Newton iterations per round at most")
    budget: FloatProperty(
        name="Budget", default=0.0, min=0.0, max=1.0, precision=4, step=0.1,
        description="Robust method: stop once the RMS vertex move over the bounding-box diagonal "
                    "exceeds this, keeping the last round within it (0: no budget)")
    tolerance: FloatProperty(
        name="Tolerance", default=0.001, min=0.0, precision=5, step=0.01,
        description="Planarity shown as fully red in the colour attribute")

    @classmethod
    def poll(cls, context):
        obj = context.active_object
        if obj is None or obj.type != "MESH":
            cls.poll_message_set("The active object must be a mesh")
            return False
        if context.mode not in ("OBJECT", "EDIT_MESH"):
            cls.poll_message_set("Works in Object and Edit mode")
            return False
        return True

    def execute(self, context):
        obj = context.active_object
        mesh = obj.data
        editing = obj.mode == "EDIT"
        if editing:
            bm = bmesh.from_edit_mesh(mesh)
        else:
            bm = bmesh.new()
            bm.from_mesh(mesh)
        try:
            summary = planarize_bmesh(bm, self.velquor_options(), fix_selected=self.fix_selected,
                                      fix_boundary=self.fix_boundary, tolerance=self.tolerance)
        except PlanarizeError as error:
            if not editing:
                bm.free()
            self.report({"ERROR"}, str(error))
            return {"CANCELLED"}
        if editing:
            bmesh.update_edit_mesh(mesh)
        else:
            bm.to_mesh(mesh)
            bm.free()
            mesh.update()
        colours = mesh.color_attributes.get(PLANARITY_COLOUR) if not editing else None
        if colours is not None:
            mesh.color_attributes.active_color = colours
        self.report({"INFO"}, summary)
        return {"FINISHED"}

    def velquor_options(self):
        if self.method == "classic":
            return {"method": "classic", "optimization_rounds": self.rounds,
                    "max_iterations": self.max_iterations, "verbose": False}
        options = {"method": "robust", "rounds": self.rounds,
                   "max_iterations": self.max_iterations}
        if self.budget > 0:
            options["budget"] = self.budget
        return options

    def draw(self, context):
        layout = self.layout
        layout.prop(self, "method")
        layout.prop(self, "rounds")
        layout.prop(self, "max_iterations")
        row = layout.row()
        row.enabled = self.method == "robust"
        row.prop(self, "budget")
        layout.prop(self, "fix_selected")
        layout.prop(self, "fix_boundary")
        layout.prop(self, "tolerance")


def _menu_entry(self, context):
    self.layout.operator(VELQUOR_OT_planarize_faces.bl_idname)


_MENUS = ("VIEW3D_MT_object", "VIEW3D_MT_edit_mesh_clean")


def register():
    bpy.utils.register_class(VELQUOR_OT_planarize_faces)
    for name in _MENUS:
        getattr(bpy.types, name).append(_menu_entry)


def unregister():
    for name in _MENUS:
        getattr(bpy.types, name).remove(_menu_entry)
    bpy.utils.unregister_class(VELQUOR_OT_planarize_faces)
