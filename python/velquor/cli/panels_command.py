"""`velquor panels MESH`: the faces of a planar mesh laid flat, as drawings and a schedule.

Everything is checked and computed before the first file is written: a bad sheet size, a panel
that does not fit on a sheet, a face that is not planar or a missing library costs no file.
"""

from __future__ import annotations

import argparse
from typing import List, Optional, Tuple

from ..fabrication.dxf import dxf_bytes, require_ezdxf
from ..fabrication.families import PanelFamilies, panel_families
from ..fabrication.panels import PanelSet, face_labels, panels
from ..fabrication.schedule import schedule_csv, schedule_json
from ..fabrication.sheets import SheetLayout, lay_out, parse_sheet
from ..fabrication.structure import beam_panels, offset_panels
from ..fabrication.svg import svg_text
from ..io.mesh import write_atomically
from .errors import EXIT_OK
from .mesh_file import read_input
from .outputs import check_outputs
from .summary import counted

#: The sheet size when --sheet is not given, in mesh units.
DEFAULT_SHEET = "3000x1500"


def panels_command(args: argparse.Namespace) -> int:
    """Run `velquor panels`; returns the exit status (errors are raised for the caller to show)."""
    drawings = [("--dxf", args.dxf), ("--svg", args.svg), ("--3dm", args.rhino)]
    files = drawings + [("--csv", args.csv), ("--json", args.json), ("--html", args.html)]
    check_outputs([args.input], None, files)
    size = parse_sheet(args.sheet if args.sheet is not None else DEFAULT_SHEET)
    if args.mirror and args.family_tol is None:
        raise ValueError("--mirror needs --family-tol")
    if args.dxf:
        require_ezdxf()
    if args.rhino:
        from ..io.rhino import require_rhino3dm

        require_rhino3dm()
    if args.html:
        from ..html_report import require_plotly

        require_plotly()

    mesh, table = read_input(args.input, args.layer, args.object)
    faces, labels = table.as_lists(), face_labels(mesh)
    flat = dict(tol=args.tol, allow_nonplanar=args.allow_nonplanar)
    panel_set = panels(mesh.vertices, faces, labels=labels, **flat)
    if args.beams is not None:
        panel_set = panel_set + beam_panels(mesh.vertices, faces, args.beams, **flat)
    if args.offset is not None:
        panel_set = panel_set + offset_panels(mesh.vertices, faces, args.offset, labels=labels,
                                              **flat)
    families = None
    if args.family_tol is not None:
        families = panel_families(panel_set, args.family_tol, mirror=args.mirror)
    layout = None
    if any(path for _, path in drawings) or args.sheet is not None:
        layout = lay_out(panel_set, *size, gap=args.gap)

    contents: List[Tuple[str, bytes]] = []
    if args.dxf:
        contents.append((args.dxf, dxf_bytes(panel_set, layout, grouping=args.dxf_group)))
    if args.svg:
        contents.append((args.svg, svg_text(panel_set, layout).encode("utf-8")))
    if args.rhino:
        from ..fabrication.rhino_curves import curves_3dm_bytes

        contents.append((args.rhino, curves_3dm_bytes(panel_set, layout)))
    if args.csv:
        contents.append((args.csv, schedule_csv(panel_set, families, layout)))
    if args.json:
        contents.append((args.json, schedule_json(panel_set, families, layout)))
    for line in summary_lines(args.input, panel_set, families, layout):
        print(line)
    for path, data in contents:
        write_atomically(path, data)
        print(f"wrote {path}")
    if args.html:
        from ..html_report import write_html_report

        # The page shows the mesh: the families of its faces, which come first.
        write_html_report(args.html, args.input, table, [("", mesh.vertices)], args.tol,
                          families=None if families is None else families.family[:len(table)])
        print(f"wrote {args.html}")
    return EXIT_OK


def summary_lines(path: str, panel_set: PanelSet, families: Optional[PanelFamilies],
                  layout: Optional[SheetLayout]) -> List[str]:
    """What the command prints: the panels, their families and their sheets."""
    kinds = ", ".join(counted(panel_set.kinds.count(kind), kind)
                      for kind in dict.fromkeys(panel_set.kinds))
    lines = [f"{path}: {counted(len(panel_set), 'panel')}"
             + (f" ({kinds})" if len(set(panel_set.kinds)) > 1 else "") + ", area "
             f"{panel_set.areas.min():.4g} to {panel_set.areas.max():.4g} "
             f"(total {panel_set.areas.sum():.6g}), longest edge "
             f"{panel_set.edge_lengths.max():.4g}"]
    projected = int(panel_set.projected.sum())
    if projected:
        lines.append(f"{counted(projected, 'non-planar face')} above {panel_set.tol:g} drawn as "
                     "projections (marked 'projected' in the schedule)")
    if families is not None:
        lines.append(f"families: {counted(families.count, 'distinct panel')} within {families.tol:g}"
                     f"{' (mirror images alike)' if families.mirror else ''}, largest deviation "
                     f"from a family's reference {families.max_deviation:.3g}, largest family "
                     f"{counted(int(families.sizes().max()), 'panel')}")
    if layout is not None:
        lines.append(f"sheets: {layout.count} of {layout.width:g} x {layout.height:g}, "
                     f"gap {layout.gap:g} (rows sorted by height; not a nesting)")
    return lines
