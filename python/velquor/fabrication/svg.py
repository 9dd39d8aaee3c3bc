"""The sheet layout as one SVG picture: the sheets side by side, each panel a polygon with its
label, coordinates in mesh units (y pointing up as in the mesh, so the picture is flipped by a
transform rather than by changing the numbers)."""

from __future__ import annotations

from typing import List

from ..io.mesh import write_atomically
from .panels import PanelSet
from .sheets import SheetLayout


def svg_text(panel_set: PanelSet, layout: SheetLayout) -> str:
    """The SVG document of the panels on their sheets."""
    # Imported here: xml.sax brings in urllib and the e-mail package, a tenth of the command
    # line's start, which only a drawing needs.
    from xml.sax.saxutils import escape

    last = layout.sheet_origin(max(layout.count - 1, 0)) + layout.width
    margin = 0.05 * layout.height
    view = (-margin, -layout.height - margin, last + 2 * margin, layout.height + 3 * margin)
    line = 0.001 * layout.width
    parts: List[str] = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="{" ".join(f"{v:.6g}" for v in view)}" '
        f'width="{view[2] / view[3] * 600:.0f}" height="600">',
        f'<g transform="scale(1,-1)" fill="none" stroke-width="{line:.6g}">',
    ]
    for sheet in range(layout.count):
        x = layout.sheet_origin(sheet)
        parts.append(f'<rect x="{x!r}" y="0" width="{layout.width!r}" '
                     f'height="{layout.height!r}" stroke="#888" fill="#f4f1ea"/>')
        parts.append(f'<text transform="translate({x!r},{-0.04 * layout.height!r}) scale(1,-1)" '
                     f'font-size="{0.03 * layout.height!r}" fill="#444" stroke="none" '
                     f'font-family="sans-serif">sheet {sheet + 1}</text>')
    corners = layout.drawing_outlines(panel_set).tolist()
    bounds = panel_set.offsets.tolist()
    places, heights = layout.label_places(panel_set)
    for i, (label, (px, py), height) in enumerate(zip(panel_set.labels, places.tolist(),
                                                      heights.tolist())):
        points = " ".join(f"{x!r},{y!r}" for x, y in corners[bounds[i]:bounds[i + 1]])
        colour = "#c0392b" if panel_set.projected[i] else "#1f3b57"
        name = escape(label)
        parts.append(f'<polygon points="{points}" stroke="{colour}" fill="#ffffff">'
                     f'<title>{name}</title></polygon>')
        parts.append(f'<text transform="translate({px!r},{py!r}) scale(1,-1)" '
                     f'font-size="{height!r}" text-anchor="middle" dominant-baseline="central" '
                     f'fill="{colour}" stroke="none" font-family="sans-serif">{name}</text>')
    parts += ["</g>", "</svg>", ""]
    return "\n".join(parts)


def write_svg(path: str, panel_set: PanelSet, layout: SheetLayout) -> None:
    """Write `svg_text` to `path`, replacing an existing file only once the text is complete."""
    write_atomically(path, svg_text(panel_set, layout).encode("utf-8"))
