"""`velquor check IN`: the planarity of the faces of a mesh file, without changing it."""

from __future__ import annotations

import argparse
from typing import Optional

import numpy as np

from .._faces import FaceTable
from .._parts import object_summaries
from ..layout import table_corner_angles
from ..planarity import DEFAULT_TOLERANCE, face_errors, summarize
from .errors import EXIT_ABOVE_TOLERANCE, EXIT_OK
from .mesh_file import read_input
from .node_outputs import check_lines
from .option_flags import check_tol
from .outputs import check_outputs, require_drawers
from .summary import counted, describe_mesh, plot, summary_line


def check_command(args: argparse.Namespace) -> int:
    check_outputs([args.input], None, [("--plot", args.plot), ("--html", args.html)])
    require_drawers(args.plot, args.html)
    check_tol(args.tol)
    tol = DEFAULT_TOLERANCE if args.tol is None else args.tol
    mesh, table = read_input(args.input, args.layer, args.object)
    guard = _corner_guard(args.min_corner_angle, args.max_corner_angle)
    summary = summarize(face_errors(mesh.vertices, table), tol)
    print(describe_mesh(args.input, mesh, table))
    print(summary_line("planarity", summary))
    outside = _guard_lines(guard, mesh.vertices, table)
    if args.conical:
        for line in check_lines(mesh.vertices, table):
            print(line)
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
    return EXIT_ABOVE_TOLERANCE if summary["above_tol"] or outside else EXIT_OK


def _corner_guard(low: Optional[float], high: Optional[float]) -> Optional[tuple]:
    """The corner band of `check`, (low, high) in degrees with None for an open end; None: no guard."""
    for flag, value in (("--min-corner-angle", low), ("--max-corner-angle", high)):
        if value is not None and not 0.0 <= value <= 180.0:
            raise ValueError(f"{flag} must be between 0 and 180 degrees, got {value:g}")
    if low is not None and high is not None and low >= high:
        raise ValueError(f"--min-corner-angle ({low:g}) must be below --max-corner-angle ({high:g})")
    return None if low is None and high is None else (low, high)


def _guard_lines(guard: Optional[tuple], vertices: np.ndarray, table: FaceTable) -> int:
    """Prints the faces with a corner outside the guard; returns how many there are."""
    if guard is None:
        return 0
    angles = table_corner_angles(vertices, table)
    face_of = np.repeat(np.arange(len(table)), table.sizes)
    low, high = guard
    outside = np.zeros(len(table), dtype=bool)
    for limit, beyond, words in ((low, np.less, "below"), (high, np.greater, "above")):
        if limit is None:
            continue
        # A corner with a side of no length has no angle: it is as degenerate as a corner can be.
        bad = beyond(angles, limit) | np.isnan(angles)
        faces = np.unique(face_of[bad])
        outside[faces] = True
        shown = ", ".join(str(f) for f in faces[:10]) + (" ..." if faces.size > 10 else "")
        print(f"corners {words} {limit:g}°: {counted(int(faces.size), 'face')}"
              + (f" ({shown})" if faces.size else ""))
    print(f"corner angles: {np.nanmin(angles):.1f}° to {np.nanmax(angles):.1f}°"
          if np.isfinite(angles).any() else "corner angles: none measurable")
    return int(outside.sum())
