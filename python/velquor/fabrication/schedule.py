"""The panel schedule: one row per panel with every measure, as CSV or JSON.

Fields, per panel: its label, its kind (face, beam, offset) and its face (for a beam: its edge), the number of corners, the area, the edge lengths and
interior angles (degrees) corner by corner, the two diagonals of a quad, the planarity before it
was laid flat and whether it is drawn as a projection, the outline in its own frame and the frame
itself (origin, x axis, y axis in 3-D), and, when given, its family and its deviation from the
family's reference, and its sheet and the shift that places its outline there.

CSV has one column per value, numbered per corner (``edge_1`` ... ``edge_K`` for the largest
panel; cells of smaller panels are left empty). JSON has one object per panel with lists.
Floats are written with enough digits to read back the same doubles.
"""

from __future__ import annotations

import csv
import io
import json
from typing import Any, Dict, List, Optional

from .families import PanelFamilies
from .panels import PanelSet
from .sheets import SheetLayout


def schedule_records(panel_set: PanelSet, families: Optional[PanelFamilies] = None,
                     layout: Optional[SheetLayout] = None) -> List[Dict[str, Any]]:
    """One dictionary per panel with every field of the schedule (lists for per-corner values;
    a quad's diagonals, else None)."""
    bounds = panel_set.offsets.tolist()
    outlines = panel_set.outlines.tolist()
    edges, angles = panel_set.edge_lengths.tolist(), panel_set.angles.tolist()
    diagonals = panel_set.diagonals.tolist()
    columns = zip(panel_set.labels, panel_set.kinds, panel_set.faces.tolist(), panel_set.sizes.tolist(),
                  panel_set.areas.tolist(), panel_set.planarity.tolist(),
                  panel_set.projected.tolist(), panel_set.origins.tolist(),
                  panel_set.x_axes.tolist(), panel_set.y_axes.tolist())
    records = []
    for i, (label, kind, face, size, area, planarity, projected, origin, x_axis,
            y_axis) in enumerate(columns):
        corners = slice(bounds[i], bounds[i + 1])
        records.append({
            "label": label, "kind": kind, "face": face, "corners": size, "area": area,
            "edges": edges[corners], "angles": angles[corners],
            "diagonals": diagonals[i] if size == 4 else None,
            "planarity": planarity, "projected": projected, "outline": outlines[corners],
            "origin": origin, "x_axis": x_axis, "y_axis": y_axis,
        })
    if families is not None:
        for record, family, gap in zip(records, families.family.tolist(),
                                       families.deviation.tolist()):
            record["family"] = family
            record["family_deviation"] = gap
    if layout is not None:
        for record, sheet, shift in zip(records, layout.sheet.tolist(), layout.shift.tolist()):
            record["sheet"] = sheet + 1
            record["sheet_shift"] = shift
    return records


def schedule_json(panel_set: PanelSet, families: Optional[PanelFamilies] = None,
                  layout: Optional[SheetLayout] = None) -> bytes:
    """The schedule as a JSON document: a summary and the list of panels."""
    document: Dict[str, Any] = {"panels": len(panel_set), "planarity_tol": panel_set.tol,
                                "projected": int(panel_set.projected.sum())}
    if families is not None:
        document["families"] = {"count": families.count, "tol": families.tol,
                                "mirror": families.mirror,
                                "max_deviation": families.max_deviation,
                                "references": families.reference.tolist()}
    if layout is not None:
        document["sheets"] = {"count": layout.count, "width": layout.width,
                              "height": layout.height, "gap": layout.gap,
                              "layout": "rows sorted by height; not a nesting"}
    # One panel per line: readable, and several times faster to write than an indented tree.
    head = json.dumps(document, allow_nan=False)[:-1]
    rows = ",\n".join(json.dumps(record, allow_nan=False)
                      for record in schedule_records(panel_set, families, layout))
    return f'{head}, "schedule": [\n{rows}\n]}}\n'.encode()


def schedule_csv(panel_set: PanelSet, families: Optional[PanelFamilies] = None,
                 layout: Optional[SheetLayout] = None) -> bytes:
    """The schedule as CSV: a header row, then one row per panel."""
    width = int(panel_set.sizes.max(initial=0))
    numbered = lambda name: [f"{name}_{j + 1}" for j in range(width)]  # noqa: E731
    header = (["label", "kind", "face", "corners", "area"] + numbered("edge") + numbered("angle")
              + ["diagonal_1", "diagonal_2", "planarity", "projected"]
              + [f"{axis}_{j + 1}" for j in range(width) for axis in "xy"]
              + [f"{name}_{c}" for name in ("origin", "x_axis", "y_axis") for c in "xyz"])
    if families is not None:
        header += ["family", "family_deviation"]
    if layout is not None:
        header += ["sheet", "sheet_shift_x", "sheet_shift_y"]
    text = io.StringIO()
    writer = csv.writer(text, lineterminator="\n")
    writer.writerow(header)
    for record in schedule_records(panel_set, families, layout):
        padding = [""] * (width - record["corners"])
        row = [record["label"], record["kind"], record["face"], record["corners"], record["area"]]
        row += record["edges"] + padding + record["angles"] + padding
        row += record["diagonals"] or ["", ""]
        row += [record["planarity"], int(record["projected"])]
        row += [value for corner in record["outline"] for value in corner] + padding * 2
        row += record["origin"] + record["x_axis"] + record["y_axis"]
        if families is not None:
            row += [record["family"], record["family_deviation"]]
        if layout is not None:
            row += [record["sheet"]] + record["sheet_shift"]
        writer.writerow(row)
    return text.getvalue().encode("utf-8")
