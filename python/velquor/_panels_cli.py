"""`velquor panels MESH`: the faces of a planar mesh laid flat, as drawings and a schedule.

Everything is checked and computed before the first file is written: a bad sheet size, a panel
that does not fit on a sheet, a face that is not planar or a missing library costs no file.
"""

from __future__ import annotations

import argparse
from typing import Any, Callable, List, Optional, Tuple

from ._mesh_file import measurable_faces
from ._outputs import check_outputs
from ._parts import read_input
from .fabrication.dxf import GROUPINGS, dxf_bytes, require_ezdxf
from .fabrication.families import PanelFamilies, panel_families
from .fabrication.panels import PanelSet, face_labels, panels
from .fabrication.schedule import schedule_csv, schedule_json
from .fabrication.sheets import SheetLayout, lay_out, parse_sheet
from .fabrication.svg import svg_text
from .io.mesh import write_atomically
from .planarity import DEFAULT_TOLERANCE

DEFAULT_SHEET = "3000x1500"


def add_panels_command(commands: Any,
                       add_selection: Callable[[argparse.ArgumentParser], None]) -> None:
    """Add the `panels` subcommand to the subparsers `commands`."""
    run = commands.add_parser(
        "panels", help="lay the faces of a planar mesh flat: cut drawings and a panel schedule",
        description="Lay every face of MESH flat in its own plane (first edge along x) and "
                    "write the outlines on sheets and the panel schedule. The sheets are filled "
                    "in simple rows sorted by panel height: a layout for labelled cutting, not "
                    "a nesting. Faces above --tol are refused unless --allow-nonplanar.")
    run.add_argument("input", metavar="MESH", help="planar mesh (.obj, .ply, .off or .3dm)")
    run.add_argument("--dxf", metavar="FILE.dxf",
                     help="the sheets as an R2013 DXF: closed polylines with label text "
                          "(needs ezdxf: pip install 'velquor[dxf]')")
    run.add_argument("--dxf-group", choices=GROUPINGS, default="none",
                     help="DXF: each panel on a layer of its own or in a block of its own; "
                          "none: layers PANELS, LABELS and SHEETS [none]")
    run.add_argument("--svg", metavar="FILE.svg", help="the sheets as an SVG picture")
    run.add_argument("--3dm", dest="rhino", metavar="FILE.3dm",
                     help="the sheets as named curves on the layer 'Panels' (needs rhino3dm: "
                          "pip install 'velquor[rhino]')")
    run.add_argument("--csv", metavar="FILE.csv", help="the panel schedule as CSV")
    run.add_argument("--json", metavar="FILE.json", help="the panel schedule as JSON")
    run.add_argument("--html", metavar="FILE.html",
                     help="an interactive page of the mesh, coloured by planarity and, with "
                          "--family-tol, by family (needs plotly: pip install 'velquor[html]')")
    run.add_argument("--sheet", metavar="WxH",
                     help=f"sheet size in mesh units [{DEFAULT_SHEET}]; the schedule gives each "
                          "panel's sheet when drawings are written or --sheet is given")
    run.add_argument("--gap", type=float, metavar="G",
                     help="space between panels and along sheet edges [1%% of the shorter side]")
    run.add_argument("--tol", type=float, default=DEFAULT_TOLERANCE, metavar="T",
                     help=f"planarity tolerance (velquor check's measure) [{DEFAULT_TOLERANCE:g}]")
    run.add_argument("--allow-nonplanar", action="store_true",
                     help="draw faces above --tol as their projection, marked in the schedule")
    run.add_argument("--family-tol", type=float, metavar="D",
                     help="group panels congruent within D (mesh length units: the largest "
                          "corner deviation after the best fit); the schedule gives each "
                          "panel's family")
    run.add_argument("--mirror", action="store_true",
                     help="with --family-tol: a mirror image counts as the same panel")
    add_selection(run)
    run.set_defaults(handler=panels_command)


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
        from .io.rhino import require_rhino3dm

        require_rhino3dm()
    if args.html:
        from .html_report import require_plotly

        require_plotly()

    mesh = read_input(args.input, args.layer, args.object)
    table = measurable_faces(args.input, mesh)
    panel_set = panels(mesh.vertices, table.as_lists(), labels=face_labels(mesh), tol=args.tol,
                       allow_nonplanar=args.allow_nonplanar)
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
        from .fabrication.rhino_curves import curves_3dm_bytes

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
        from .html_report import write_html_report

        write_html_report(args.html, args.input, table, [("", mesh.vertices)], args.tol,
                          families=None if families is None else families.family)
        print(f"wrote {args.html}")
    return 0


def summary_lines(path: str, panel_set: PanelSet, families: Optional[PanelFamilies],
                  layout: Optional[SheetLayout]) -> List[str]:
    """What the command prints: the panels, their families and their sheets."""
    count = len(panel_set)
    lines = [f"{path}: {count} panel{'' if count == 1 else 's'}, area "
             f"{panel_set.areas.min():.4g} to {panel_set.areas.max():.4g} "
             f"(total {panel_set.areas.sum():.6g}), longest edge "
             f"{panel_set.edge_lengths.max():.4g}"]
    projected = int(panel_set.projected.sum())
    if projected:
        lines.append(f"{projected} non-planar face(s) above {panel_set.tol:g} drawn as their "
                     "projection (marked 'projected' in the schedule)")
    if families is not None:
        lines.append(f"families: {families.count} distinct panel(s) within {families.tol:g}"
                     f"{' (mirror images alike)' if families.mirror else ''}, largest deviation "
                     f"from a family's reference {families.max_deviation:.3g}, largest family "
                     f"{int(families.sizes().max())} panels")
    if layout is not None:
        lines.append(f"sheets: {layout.count} of {layout.width:g} x {layout.height:g}, "
                     f"gap {layout.gap:g} (rows sorted by height; not a nesting)")
    return lines
