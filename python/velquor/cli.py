"""The `velquor` command: planarize a mesh file, or check how planar its faces are.

Exit status: 0 on success, 1 when `check` finds faces above the tolerance (or corners outside
the --min-corner-angle / --max-corner-angle guard), 2 on any error
(the error is one line on stderr, never a traceback).
"""

from __future__ import annotations

import argparse
import contextlib
import sys
from typing import Any, Dict, List, NoReturn, Optional, Sequence

import numpy as np

from . import __version__
from ._faces import FaceTable
from ._cli_options import add_option_flags, options_from_flags
from ._conical_cli import add_node_flags, check_lines, node_outputs, write_node_outputs
from ._console import plain_stdout
from ._fix_ranges import expand_ranges, parse_ranges
from ._parts import object_summaries, planarize_parts, read_input
from ._progress import RoundProgress
from ._diagnosis import diagnosis_lines
from ._mesh_file import measurable_faces
from ._outputs import check_outputs, json_bytes, write_picture
from ._streams import native_stdout_silenced, tolerant_standard_streams
from ._stops import stop_lines
from ._targets import describe_target
from .api import DEFAULT_METHOD, METHODS
from .conical import conical_figures, conical_lines
from .io import Mesh, read_mesh, write_mesh
from .io.mesh import write_atomically
from .layout import FABRICATION_CORNERS, table_corner_angles, layout_line
from .planarity import DEFAULT_TOLERANCE, face_errors, summarize
from .topology import table_boundary_vertices

EXIT_OK = 0
EXIT_ABOVE_TOLERANCE = 1
EXIT_ERROR = 2

_FACE_NAMES = {3: "triangle", 4: "quad", 5: "pentagon", 6: "hexagon"}


class _UsageError(Exception):
    """A mistake in the command line, reported like any other error."""


class _Parser(argparse.ArgumentParser):
    """An argument parser whose errors are one line, like every other error of the tool."""

    def error(self, message: str) -> NoReturn:
        raise _UsageError(f"{message} (see '{self.prog} --help')")


def build_parser() -> argparse.ArgumentParser:
    """The parser of the `velquor` command and its subcommands."""
    parser = _Parser(prog="velquor", description=(
        "Make the faces of polygon meshes planar while moving the vertices as little as "
        "possible. Mesh files: OBJ, PLY, OFF, Rhino 3DM (chosen by extension)."))
    parser.add_argument("--version", action="version", version=f"velquor {__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    commands.required = True

    run = commands.add_parser(
        "planarize", help="planarize the faces of a mesh file",
        description="Planarize the faces of IN and write the result to OUT. The progress of "
                    "the optimiser (robust: a bar on stderr; classic: lines on stdout) is shown "
                    "unless --quiet is given.")
    run.add_argument("input", metavar="IN", help="input mesh (.obj, .ply, .off or .3dm)")
    run.add_argument("more_inputs", nargs="*", metavar="IN",
                     help="more input meshes: a batch, planarized in parallel into --out-dir")
    run.add_argument("-o", "--output", metavar="OUT",
                     help="output mesh (.obj, .ply, .off or .3dm); an OBJ written from an OBJ "
                          "keeps every line but the vertex positions, a 3DM from a 3DM every "
                          "object and attribute")
    run.add_argument("--out-dir", metavar="DIR",
                     help="batch: write each result to DIR under its input's name, print one "
                          "table; exit status 2 if any file failed")
    run.add_argument("-j", "--jobs", type=int, metavar="N",
                     help="batch: files planarized at once, in separate processes [all cores]")
    run.add_argument("--method", choices=sorted(METHODS), default=DEFAULT_METHOD,
                     help=f"planarization method (default: {DEFAULT_METHOD})")
    run.add_argument("--fix", action="append", default=[], metavar="INDICES",
                     help="0-based vertex indices that must not move, comma-separated, ranges "
                          "allowed (e.g. 0,5,10-20); may be repeated")
    run.add_argument("--fix-boundary", action="store_true",
                     help="keep the vertices on boundary edges (edges of one face) in place")
    run.add_argument("--quiet", action="store_true",
                     help="no progress lines from the optimiser (the summary is still printed)")
    run.add_argument("--report", metavar="FILE.json",
                     help="write planarity before and after, displacement, settings and "
                          "timings as JSON")
    add_node_flags(run)
    _add_common(run)
    _add_selection(run)
    add_option_flags(run, METHODS, DEFAULT_METHOD)
    run.set_defaults(handler=_planarize_command)

    check = commands.add_parser(
        "check", help="print the planarity of the faces of a mesh file",
        description="Print a planarity summary of IN. Exit status 1 when faces exceed --tol "
                    "or have a corner outside the corner-angle guard.")
    check.add_argument("input", metavar="IN", help="mesh file (.obj, .ply, .off or .3dm)")
    check.add_argument("--min-corner-angle", type=float, metavar="DEG",
                       help="fabrication guard: count the faces with a corner below DEG degrees "
                            f"(a sliver); {FABRICATION_CORNERS[0]:g} is a common limit")
    check.add_argument("--max-corner-angle", type=float, metavar="DEG",
                       help="fabrication guard: count the faces with a corner above DEG degrees "
                            f"(a triangle with a vertex on its side); {FABRICATION_CORNERS[1]:g} is "
                            "a common limit")
    check.add_argument("--conical", action="store_true",
                       help="also print the conical defect of the interior vertices, the beam "
                            "torsion of the interior edges and how well the face offset keeps its "
                            "distance (see velquor.node_axes)")
    _add_common(check)
    _add_selection(check)
    check.set_defaults(handler=_check_command)
    return parser


def _add_common(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--tol", type=float, metavar="T",
                        help=f"planarity tolerance for counting faces [{DEFAULT_TOLERANCE:g}; "
                             "planarize: the --target-planarity when one is given]")
    parser.add_argument("--plot", metavar="FILE.png",
                        help="draw the mesh with faces coloured by planarity error, as PNG, SVG "
                             "or PDF by the extension (needs matplotlib: pip install "
                             "'velquor[plot]')")
    parser.add_argument("--html", metavar="FILE.html",
                        help="write an interactive page: the mesh in 3-D coloured by planarity, "
                             "hover for each face (needs plotly: pip install 'velquor[html]')")


def _add_selection(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--layer", action="append", default=[], metavar="NAME",
                        help=".3dm: only the meshes on this layer (name or full path "
                             "Parent::Child); may be repeated")
    parser.add_argument("--object", action="append", default=[], metavar="NAME",
                        help=".3dm: only the mesh objects of this name; may be repeated")


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Run the command line; returns the exit status."""
    with tolerant_standard_streams():
        try:
            arguments = build_parser().parse_args(argv)
            return arguments.handler(arguments)
        except KeyboardInterrupt:
            _error("interrupted")
            return 130
        except SystemExit as leaving:  # --help and --version print, then leave
            return leaving.code if isinstance(leaving.code, int) else EXIT_OK
        except Exception as error:  # every failure becomes one line, never a traceback
            _error(_describe(error))
            return EXIT_ERROR


def _planarize_command(args: argparse.Namespace) -> int:
    options = options_from_flags(args, METHODS, DEFAULT_METHOD, args.method)
    if args.quiet:
        options["verbose"] = False
    _check_tol(args.tol)
    try:
        nodes = node_outputs(args)
    except ValueError as error:
        raise _UsageError(str(error)) from None
    if args.out_dir is not None or args.more_inputs:
        from ._batch_cli import batch_command

        if nodes:
            raise _UsageError(f"{nodes[0][0]} writes the nodes of one result, not of a batch")

        if args.tol is None:
            args.tol = options.get("target_planarity") or DEFAULT_TOLERANCE

        return batch_command(args, options, parse_ranges(args.fix))
    if args.output is None:
        raise _UsageError("the following arguments are required: -o/--output (or --out-dir "
                          "DIR for a batch; see 'velquor planarize --help')")
    check_outputs([args.input], args.output,
                  [("--report", args.report), ("--plot", args.plot), ("--html", args.html), *nodes])
    _require_html(args)
    if args.plot:
        from ._plot import picture_format, require_matplotlib

        picture_format(args.plot)
        require_matplotlib()

    mesh = read_input(args.input, args.layer, args.object)
    table = measurable_faces(args.input, mesh)
    fixed = _parse_indices(args.fix, len(mesh.vertices))
    if args.fix_boundary:
        fixed = np.union1d(fixed, table_boundary_vertices(table))
    progress = None
    if args.method == "robust" and not args.quiet:
        rounds = options.get("rounds", METHODS["robust"].defaults()["rounds"])
        progress = options["progress"] = RoundProgress(rounds)

    reference_file = options.get("reference")
    if reference_file not in (None, "positions", "surface"):
        options["reference"] = read_mesh(reference_file)
    print(_describe_mesh(args.input, mesh, table), flush=True)

    def announce(number: int, count: int, record: Any) -> None:
        if progress is not None:
            progress.close()
        print(f"[{number}/{count}] {record.label()}", flush=True)

    # The classic module writes warnings to the process's stdout whatever its verbose setting.
    quiet_native = args.quiet and args.method == "classic"
    try:
        with plain_stdout(), native_stdout_silenced() if quiet_native else contextlib.nullcontext():
            vertices, report = planarize_parts(mesh, fixed, args.method, report_tol=args.tol,
                                               announce=announce, **options)
    finally:
        if progress is not None:
            progress.close()
    report["settings"].pop("progress", None)  # a callable, not part of the JSON report
    if reference_file not in (None, "positions", "surface"):
        report["settings"]["reference"] = reference_file  # the file, not its mesh
    write_mesh(args.output, mesh.with_vertices(vertices))
    if "conical" in report and args.offset is not None:  # the figures at the distance asked for
        report["conical"] = conical_figures(mesh.vertices, vertices, table, args.offset)

    print(_summary_line("planarity before", report["planarity_before"]))
    print(_summary_line("planarity after ", report["planarity_after"]))
    for line in _robust_lines(report):
        print(line)
    moved = report["displacement"]
    print(f"displacement: max {moved['max']:.4g} ({100 * moved['max_relative']:.3g}% of the "
          f"bounding-box diagonal), mean {moved['mean']:.4g}; "
          f"{counted(report['mesh']['fixed_vertices'], 'vertex', 'vertices')} fixed")
    print(layout_line(report["layout"]))
    for line in stop_lines(report):
        print(line)
    print(f"wrote {args.output}")
    for line in write_node_outputs(args, vertices, table):
        print(line)
    if args.report:
        document = {"input": args.input, "output": args.output, **report}
        write_atomically(args.report, json_bytes(document))
        print(f"wrote {args.report}")
    if args.plot:
        _plot(args.plot, report["planarity_after"]["tol"], mesh, [
            ("before", mesh.vertices, report["planarity_before"], table),
            ("after", vertices, report["planarity_after"], table),
        ], change=vertices)
        print(f"wrote {args.plot}")
    if args.html:
        from .html_report import write_html_report

        write_html_report(args.html, args.input, table,
                          [("before", mesh.vertices), ("after", vertices)],
                          report["planarity_after"]["tol"],
                          fixed_vertices=report["mesh"]["fixed_vertices"],
                          conical=report.get("conical"))
        print(f"wrote {args.html}")
    return EXIT_OK


def _check_command(args: argparse.Namespace) -> int:
    check_outputs([args.input], None, [("--plot", args.plot), ("--html", args.html)])
    if args.plot:
        from ._plot import picture_format, require_matplotlib

        picture_format(args.plot)
        require_matplotlib()
    _require_html(args)
    _check_tol(args.tol)
    tol = DEFAULT_TOLERANCE if args.tol is None else args.tol
    mesh = read_input(args.input, args.layer, args.object)
    table = measurable_faces(args.input, mesh)
    guard = _corner_guard(args.min_corner_angle, args.max_corner_angle)
    summary = summarize(face_errors(mesh.vertices, table), tol)
    print(_describe_mesh(args.input, mesh, table))
    print(_summary_line("planarity", summary))
    outside = _guard_lines(guard, mesh.vertices, table)
    if args.conical:
        for line in check_lines(mesh.vertices, table):
            print(line)
    for record, vertices, own in object_summaries(mesh, tol):
        print(f"  {record.label()}: {counted(vertices, 'vertex', 'vertices')}, "
              f"{counted(own['faces'], 'face')}, planarity max {own['max']:.4g}, "
              f"{own['above_tol']} above {tol:g}")
    if args.plot:
        _plot(args.plot, tol, mesh, [("", mesh.vertices, summary, table)])
        print(f"wrote {args.plot}")
    if args.html:
        from .html_report import write_html_report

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


def _require_html(args: argparse.Namespace) -> None:
    if args.html:
        from .html_report import require_plotly

        require_plotly()


def _check_tol(tol: Optional[float]) -> None:
    if tol is not None and (tol < 0 or not np.isfinite(tol)):
        raise ValueError(f"--tol must be a finite number >= 0, got {tol}")


def _robust_lines(report: Dict[str, Any]) -> List[str]:
    """The target's outcome and the diagnosis of held faces, for the robust method's summary."""
    lines = []
    settings = report["settings"]
    if "target" in report:
        target = report["target"]
        what = describe_target(settings)
        if report["target_reached"]:
            stop = report["target_round"]
            lines.append(f"target {what}: reached after round {stop} ({stop + 1} of "
                         f"{settings['rounds']} rounds run)")
        else:
            lines.append(f"target {what}: not reached; {target['faces_above']} of "
                         f"{report['mesh']['faces']} faces miss it")
    reference = settings.get("reference", "positions")
    if reference != "positions":
        distance = report["reference_distance"]
        lines.append(f"distance from the reference surface: RMS "
                     f"{100 * distance['rms_relative']:.3g}%, max "
                     f"{100 * distance['max_relative']:.3g}% of the bounding-box diagonal")
    if settings.get("slide_boundary"):
        along = "input" if reference in ("positions", "surface") else "reference"
        lines.append(f"sliding boundary: {report['sliding_vertices']} vertices slid along the "
                     f"{along} boundary, {report['corner_vertices']} corners held")
    if "conical" in report:
        lines.extend(conical_lines(report["conical"]))
    if "diagnosis" in report:
        lines.extend(diagnosis_lines(report["diagnosis"], settings["min_edge_ratio"]))
    return lines


def _plot(path: str, tol: float, mesh: Mesh, views: List[tuple],
          change: Optional[np.ndarray] = None) -> None:
    from ._plot import Change, Panel, plot_planarity

    panels = []
    for label, vertices, summary, table in views:
        title = (f"{label}: " if label else "") + (
            f"max {summary['max']:.3g}, {summary['above_tol']} of {summary['faces']} "
            f"faces above {tol:g}")
        panels.append(Panel(title, vertices, mesh.faces, face_errors(vertices, table)))
    moves = None
    if change is not None:
        moves = Change("", mesh.vertices, change, mesh.faces)
    write_picture(path, lambda temporary: plot_planarity(temporary, panels, tol, moves))


def _parse_indices(specs: Sequence[str], n_vertices: int) -> np.ndarray:
    """Indices from '--fix' values such as '0,5,10-20' (ranges include both ends).

    Ranges are checked against the vertex count before they are expanded, so a typo such as
    0-2000000000 costs nothing.
    """
    return expand_ranges(parse_ranges(specs), n_vertices)


def _describe_mesh(path: str, mesh: Mesh, table: FaceTable) -> str:
    sizes = ", ".join(counted(count, _FACE_NAMES.get(size, f"{size}-gon"))
                      for size, count in sorted(table.size_counts().items()))
    return (f"{path}: {counted(len(mesh.vertices), 'vertex', 'vertices')}, "
            f"{counted(len(table), 'face')}" + (f" ({sizes})" if sizes else ""))


def counted(count: int, singular: str, plural: str = "") -> str:
    """'1 face', '2 faces', '1 vertex', '0 vertices'."""
    return f"{count} {singular if count == 1 else plural or singular + 's'}"


def _summary_line(label: str, summary: Dict[str, Any]) -> str:
    return (f"{label}: max {summary['max']:.4g}  mean {summary['mean']:.4g}  "
            f"p95 {summary['p95']:.4g}  faces above {summary['tol']:g}: "
            f"{summary['above_tol']} of {summary['faces']}")


def _describe(error: BaseException) -> str:
    if isinstance(error, OSError) and error.filename is not None and error.strerror:
        return f"{error.filename}: {error.strerror}"
    if isinstance(error, RuntimeError):
        return f"planarization failed: {error}"
    if isinstance(error, (ValueError, TypeError, ImportError, _UsageError)):
        return str(error)
    return f"unexpected {type(error).__name__}: {error}"


def _error(message: str) -> None:
    sys.stdout.flush()
    line = " ".join(message.split())
    print(f"velquor: error: {line}", file=sys.stderr, flush=True)


if __name__ == "__main__":  # pragma: no cover
    sys.exit(main())
