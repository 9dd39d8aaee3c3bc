"""`velquor planarize IN -o OUT`: one file planarized, with a summary, a report and pictures."""

from __future__ import annotations

import argparse
import contextlib
from dataclasses import replace
from typing import Any, Dict

from .._faces import FaceTable
from ..api import DEFAULT_METHOD, METHODS
from ..conical import conical_figures
from ..io import Mesh
from ..io.mesh import write_atomically
from ..layout import layout_line
from .._stops import stop_lines
from .console import plain_stdout
from .errors import EXIT_OK, UsageError
from .fix_ranges import parse_ranges
from .node_outputs import node_outputs, write_node_outputs
from .option_flags import check_tol, options_from_flags
from .outputs import check_outputs, json_bytes, require_drawers
from .pipeline import FileRun, planarize_file
from .progress import RoundProgress
from .streams import native_stdout_silenced
from .summary import counted, describe_mesh, plot, robust_lines, summary_line


def file_run(args: argparse.Namespace) -> FileRun:
    """What the parsed command line asks of each file."""
    options = options_from_flags(args, METHODS, DEFAULT_METHOD, args.method)
    if args.quiet:
        options["verbose"] = False
    check_tol(args.tol)
    return FileRun(method=args.method, options=options, fix=parse_ranges(args.fix),
                   fix_boundary=args.fix_boundary, layers=tuple(args.layer),
                   objects=tuple(args.object), tol=args.tol)


def planarize_command(args: argparse.Namespace) -> int:
    run = file_run(args)
    try:
        nodes = node_outputs(args)
    except ValueError as error:
        raise UsageError(str(error)) from None
    if args.out_dir is not None or args.more_inputs:
        from .batch_command import batch_command

        if nodes:
            raise UsageError(f"{nodes[0][0]} writes the nodes of one result, not of a batch")

        return batch_command(args, run)
    if args.output is None:
        raise UsageError("the following arguments are required: -o/--output (or --out-dir "
                         "DIR for a batch; see 'velquor planarize --help')")
    check_outputs([args.input], args.output,
                  [("--report", args.report), ("--plot", args.plot), ("--html", args.html), *nodes])
    require_drawers(args.plot, args.html)

    progress = None
    options = dict(run.options)
    if args.method == "robust" and not args.quiet:
        rounds = options.get("rounds", METHODS["robust"].defaults()["rounds"])
        progress = options["progress"] = RoundProgress(rounds)

    def on_read(mesh: Mesh, table: FaceTable) -> None:
        print(describe_mesh(args.input, mesh, table), flush=True)

    def announce(number: int, count: int, record: Any) -> None:
        if progress is not None:
            progress.close()
        print(f"[{number}/{count}] {record.label()}", flush=True)

    # The classic module writes warnings to the process's stdout whatever its verbose setting.
    quiet_native = args.quiet and args.method == "classic"
    try:
        with plain_stdout(), native_stdout_silenced() if quiet_native else contextlib.nullcontext():
            done = planarize_file(args.input, args.output, replace(run, options=options),
                                  on_read=on_read, announce=announce)
    finally:
        if progress is not None:
            progress.close()
    report = done.report
    if "conical" in report and args.offset is not None:  # the figures at the distance asked for
        report["conical"] = conical_figures(done.mesh.vertices, done.vertices, done.table, args.offset)
    _print_summary(report)
    print(f"wrote {args.output}")
    for note in report.get("notes", ()):
        print(f"note: {note}")
    if "stored_rounding" in report:
        print(f"note: {args.output} rounds the positions by up to {report['stored_rounding']:.3g}; "
              "the figures above are those of the file")
    for line in write_node_outputs(args, done.vertices, done.table):
        print(line)
    if args.report:
        document = {"input": args.input, "output": args.output, **report}
        write_atomically(args.report, json_bytes(document))
        print(f"wrote {args.report}")
    if args.plot:
        plot(args.plot, report["planarity_after"]["tol"], done.mesh, [
            ("before", done.mesh.vertices, report["planarity_before"], done.table),
            ("after", done.vertices, report["planarity_after"], done.table),
        ], change=done.vertices)
        print(f"wrote {args.plot}")
    if args.html:
        from ..html_report import write_html_report

        write_html_report(args.html, args.input, done.table,
                          [("before", done.mesh.vertices), ("after", done.vertices)],
                          report["planarity_after"]["tol"],
                          fixed_vertices=report["mesh"]["fixed_vertices"],
                          conical=report.get("conical"))
        print(f"wrote {args.html}")
    return EXIT_OK


def _print_summary(report: Dict[str, Any]) -> None:
    print(summary_line("planarity before", report["planarity_before"]))
    print(summary_line("planarity after ", report["planarity_after"]))
    for line in robust_lines(report):
        print(line)
    moved = report["displacement"]
    print(f"displacement: max {moved['max']:.4g} ({100 * moved['max_relative']:.3g}% of the "
          f"bounding-box diagonal), mean {moved['mean']:.4g}; "
          f"{counted(report['mesh']['fixed_vertices'], 'vertex', 'vertices')} fixed")
    print(layout_line(report["layout"]))
    for line in stop_lines(report):
        print(line)
