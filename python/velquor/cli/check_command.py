"""`velquor check IN`: the planarity of the faces of a mesh file, without changing it."""

from __future__ import annotations

import argparse

from .._parts import object_summaries
from ..planarity import DEFAULT_TOLERANCE, face_errors, summarize
from .errors import EXIT_ABOVE_TOLERANCE, EXIT_OK
from .mesh_file import read_input
from .option_flags import check_tol
from .outputs import check_outputs, require_drawers
from .summary import counted, describe_mesh, plot, summary_line


def check_command(args: argparse.Namespace) -> int:
    check_outputs([args.input], None, [("--plot", args.plot), ("--html", args.html)])
    require_drawers(args.plot, args.html)
    check_tol(args.tol)
    tol = DEFAULT_TOLERANCE if args.tol is None else args.tol
    mesh, table = read_input(args.input, args.layer, args.object)
    summary = summarize(face_errors(mesh.vertices, table), tol)
    print(describe_mesh(args.input, mesh, table))
    print(summary_line("planarity", summary))
    for record, vertices, own in object_summaries(mesh, tol):
        print(f"  {record.label()}: {counted(vertices, 'vertex', 'vertices')}, "
              f"{counted(own['faces'], 'face')}, planarity max {own['max']:.4g}, "
              f"{own['above_tol']} above {tol:g}")
    if args.plot:
        plot(args.plot, tol, mesh, [("", mesh.vertices, summary, table)])
        print(f"wrote {args.plot}")
    if args.html:
        from ..html_report import write_html_report

        write_html_report(args.html, args.input, table, [("", mesh.vertices)], tol)
        print(f"wrote {args.html}")
    return EXIT_ABOVE_TOLERANCE if summary["above_tol"] else EXIT_OK
