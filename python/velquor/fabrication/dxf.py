"""The sheet layout as an R2013 DXF drawing, written with ezdxf.

Every panel is a closed LWPOLYLINE with a TEXT label at its centroid; every sheet a closed
rectangle with its number below it. By default outlines, labels and sheets have a layer each
(PANELS, LABELS, SHEETS), the way a cutter wants to pick what to cut and what to engrave. Two
options keep each panel apart instead: a layer of its own (named after its label) or a block of
its own (named after its label, inserted where the panel lies). The drawing has no units
($INSUNITS 0): its numbers are the mesh's.
"""

from __future__ import annotations

import io
import re
from typing import Any, Dict

import numpy as np

from ..io.mesh import write_atomically
from .panels import PanelSet
from .sheets import SheetLayout

INSTALL_HINT = "pip install 'velquor[dxf]'"

#: How the panels are kept apart in the drawing.
GROUPINGS = ("none", "layer", "block")

# Characters that layer and block names may not hold.
_NOT_IN_NAMES = re.compile(r'[<>/\\":;?*|=`\x00-\x1f]')


def require_ezdxf() -> Any:
    """The `ezdxf` module, or an ImportError that says how to install it."""
    try:
        import ezdxf
    except ImportError:
        raise ImportError(f"DXF drawings need the ezdxf package: {INSTALL_HINT}") from None
    return ezdxf


def write_dxf(path: str, panel_set: PanelSet, layout: SheetLayout, *,
              grouping: str = "none") -> None:
    """Write `dxf_bytes` to `path`, replacing an existing file only once the drawing is complete."""
    write_atomically(path, dxf_bytes(panel_set, layout, grouping=grouping))


def dxf_bytes(panel_set: PanelSet, layout: SheetLayout, *, grouping: str = "none") -> bytes:
    """The panels on their sheets as an R2013 DXF file.

    Parameters
    ----------
    panel_set : PanelSet
    layout : SheetLayout
        From `velquor.fabrication.sheets.lay_out`.
    grouping : {"none", "layer", "block"}
        "layer": each panel's outline and label on a layer named after the panel; "block": each
        panel a block named after it, inserted at its place; "none": layers PANELS and LABELS.

    Raises
    ------
    ImportError
        Without ezdxf, naming the extra that installs it.
    """
    if grouping not in GROUPINGS:
        raise ValueError(f"grouping must be one of {', '.join(GROUPINGS)}, got {grouping!r}")
    ezdxf = require_ezdxf()
    from ezdxf.enums import TextEntityAlignment

    document = ezdxf.new("R2013", units=0)
    space = document.modelspace()
    for name, colour in (("SHEETS", 8), ("PANELS", 7), ("LABELS", 1)):
        document.layers.add(name, color=colour)
    for sheet in range(layout.count):
        x = layout.sheet_origin(sheet)
        space.add_lwpolyline([(x, 0), (x + layout.width, 0), (x + layout.width, layout.height),
                              (x, layout.height)], close=True, dxfattribs={"layer": "SHEETS"})
        space.add_text(f"sheet {sheet + 1}", height=0.03 * layout.height,
                       dxfattribs={"layer": "SHEETS"}).set_placement(
            (x, -0.05 * layout.height), align=TextEntityAlignment.BOTTOM_LEFT)
    corners = layout.drawing_outlines(panel_set).tolist()
    places, heights = layout.label_places(panel_set)
    bounds = panel_set.offsets.tolist()
    names = _names(panel_set.labels) if grouping != "none" else {}
    for i, (label, place, height) in enumerate(zip(panel_set.labels, places.tolist(),
                                                   heights.tolist())):
        outline = corners[bounds[i]:bounds[i + 1]]
        target, layers = space, ("PANELS", "LABELS")
        if grouping == "layer":
            document.layers.add(names[label])
            layers = (names[label], names[label])
        elif grouping == "block":
            # The block holds the panel around its first corner; the insert puts it in place.
            base = outline[0]
            target = document.blocks.new(name=names[label], base_point=(0, 0))
            outline = (np.asarray(outline) - base).tolist()
            place = [place[0] - base[0], place[1] - base[1]]
            space.add_blockref(names[label], base, dxfattribs={"layer": "PANELS"})
        target.add_lwpolyline(outline, close=True, dxfattribs={"layer": layers[0]})
        target.add_text(label, height=height, dxfattribs={"layer": layers[1]}).set_placement(
            place, align=TextEntityAlignment.MIDDLE_CENTER)
    text = io.StringIO()
    document.write(text)
    return text.getvalue().encode("utf-8")


def _names(labels: tuple) -> Dict[str, str]:
    """A distinct layer or block name for each label: the label, its forbidden characters
    replaced by "_", and a number appended where two labels would meet."""
    names: Dict[str, str] = {}
    taken = set()
    for label in labels:
        name = "P" + _NOT_IN_NAMES.sub("_", label)
        candidate, n = name, 1
        while candidate.upper() in taken:  # DXF names ignore case
            n += 1
            candidate = f"{name}~{n}"
        taken.add(candidate.upper())
        names[label] = candidate
    return names
