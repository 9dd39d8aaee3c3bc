"""The work of the operator on a BMesh: gather positions and faces, planarize, write back."""

import numpy as np

PLANARITY_ATTRIBUTE = "velquor_planarity"
PLANARITY_COLOUR = "velquor_planarity_colour"

_INSTALL_HINT = ("velquor is not importable from Blender's Python ({reason}); install it there, "
                 "see the velquor README, section Blender")


class PlanarizeError(Exception):
    """Input the operator cannot work on; the message is shown in the status bar."""


def _velquor():
    try:
        import velquor
    except ImportError as error:
        raise PlanarizeError(_INSTALL_HINT.format(reason=error)) from None
    return velquor


def planarize_bmesh(bm, options, *, fix_selected, fix_boundary, tolerance):
    """Planarize the faces of `bm` in place; returns a one-line summary for the status bar.

    `options` holds ``method`` and the method's options for `velquor.planarize`.
    """
    velquor = _velquor()
    bm.verts.ensure_lookup_table()
    if len(bm.faces) == 0:
        raise PlanarizeError("The mesh has no faces to planarize")
    points = np.array([vertex.co[:] for vertex in bm.verts], dtype=np.float64).reshape(-1, 3)
    faces = [[vertex.index for vertex in face.verts] for face in bm.faces]
    held = [vertex.index for vertex in bm.verts if vertex.select] if fix_selected else []
    if len(held) == len(points):
        raise PlanarizeError("Every vertex is fixed, so nothing can move: select fewer vertices "
                             "or turn off Fix Selected")
    options = dict(options)
    method = options.pop("method")
    try:
        flat, report = velquor.planarize(points, faces, held, method, report=True,
                                         report_tol=tolerance, fix_boundary=fix_boundary,
                                         **options)
    except (ValueError, TypeError, RuntimeError) as error:
        raise PlanarizeError(f"Cannot planarize this mesh: {error}") from None

    for vertex, point in zip(bm.verts, flat.tolist()):
        vertex.co = point
    bm.normal_update()
    errors = velquor.planarity(flat, faces)
    _store_planarity(bm, errors, tolerance)
    before, after = report["planarity_before"], report["planarity_after"]
    return (f"Planarized {len(faces)} faces: max planarity {before['max']:.3g} -> "
            f"{after['max']:.3g}, {after['above_tol']} above {tolerance:g}; largest move "
            f"{100 * report['displacement']['max_relative']:.3g}% of the diagonal")


def _store_planarity(bm, errors, tolerance):
    layer = bm.faces.layers.float.get(PLANARITY_ATTRIBUTE)
    if layer is None:
        layer = bm.faces.layers.float.new(PLANARITY_ATTRIBUTE)
    colours = bm.loops.layers.color.get(PLANARITY_COLOUR)
    if colours is None:
        colours = bm.loops.layers.color.new(PLANARITY_COLOUR)
    scale = tolerance if tolerance > 0 else 1.0
    for face, error in zip(bm.faces, errors.tolist()):
        face[layer] = error
        warp = min(error / scale, 1.0)
        colour = (warp, 1.0 - warp, 0.0, 1.0)
        for loop in face.loops:
            loop[colours] = colour
