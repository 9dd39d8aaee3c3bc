"""The sheet layout as a Rhino .3dm file: each panel a closed polyline curve named after its
label on the layer "Panels", each sheet a rectangle on the layer "Sheets", all at z = 0 in the
same drawing coordinates as the DXF and SVG drawings."""

from __future__ import annotations

from typing import Any

from ..io.mesh import write_atomically
from ..io.rhino import model_bytes, require_rhino3dm
from .panels import PanelSet
from .sheets import SheetLayout


def write_3dm(path: str, panel_set: PanelSet, layout: SheetLayout) -> None:
    """Write `curves_3dm_bytes` to `path`, replacing an existing file only once it is complete."""
    write_atomically(path, curves_3dm_bytes(panel_set, layout))


def curves_3dm_bytes(panel_set: PanelSet, layout: SheetLayout) -> bytes:
    """The panels on their sheets as named curves in a .3dm file.

    Raises
    ------
    ImportError
        Without rhino3dm, naming the extra that installs it.
    """
    rhino3dm = require_rhino3dm()
    model = rhino3dm.File3dm()
    panels_layer = _layer(model, rhino3dm, "Panels", (31, 59, 87, 255))
    sheets_layer = _layer(model, rhino3dm, "Sheets", (136, 136, 136, 255))
    for sheet in range(layout.count):
        x = layout.sheet_origin(sheet)
        _add_polyline(model, rhino3dm, [(x, 0), (x + layout.width, 0),
                                        (x + layout.width, layout.height), (x, layout.height)],
                      f"sheet {sheet + 1}", sheets_layer)
    corners = layout.drawing_outlines(panel_set).tolist()
    bounds = panel_set.offsets.tolist()
    for i, label in enumerate(panel_set.labels):
        _add_polyline(model, rhino3dm, corners[bounds[i]:bounds[i + 1]], label, panels_layer)
    return model_bytes(model, 0)


def _layer(model: Any, rhino3dm: Any, name: str, colour: tuple) -> int:
    layer = rhino3dm.Layer()
    layer.Name = name
    layer.Color = colour
    return model.Layers.Add(layer)


def _add_polyline(model: Any, rhino3dm: Any, corners: list, name: str, layer: int) -> None:
    points = rhino3dm.Point3dList(len(corners) + 1)
    for x, y in corners + corners[:1]:
        points.Add(x, y, 0.0)
    attributes = rhino3dm.ObjectAttributes()
    attributes.Name = name
    attributes.LayerIndex = layer
    model.Objects.AddCurve(rhino3dm.PolylineCurve(points), attributes)
