"""The `velquor` command: planarize a mesh file, or check how planar its faces are.

Exit status: 0 on success, 1 when `check` finds faces above the tolerance, 2 on any error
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
from ._mesh_file import read_measurable_mesh
from ._outputs import check_outputs, json_bytes, write_picture
from ._streams import native_stdout_silenced, tolerant_standard_streams
from ._settings import SETTING_FIELDS, default_settings
from ._progress import RoundProgress
from ._robust import ROBUST_OPTIONS
from .api import DEFAULT_METHOD, METHODS, planarize
from .io import Mesh, write_mesh
from .io.mesh import write_atomically
from .planarity import DEFAULT_TOLERANCE, face_errors, summarize
from .topology import table_boundary_vertices

EXIT_OK = 0
EXIT_ABOVE_TOLERANCE = 1
EXIT_ERROR = 2

_FACE_NAMES = {3: "triangles", 4: "quads", 5: "pentagons", 6: "hexagons"}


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
        "possible. Mesh files: OBJ, PLY, OFF (chosen by extension)."))
    parser.add_argument("--version", action="version", version=f"velquor {__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    commands.required = True

    run = commands.add_parser(
        "planarize", help="planarize the faces of a mesh file",
        description="Planarize the faces of IN and write the result to OUT. The progress of "
                    "the optimiser (robust: a bar on stderr; classic: lines on stdout) is shown "
                    "unless --quiet is given.")
    run.add_argument("input", metavar="IN", help="input mesh (.obj, .ply or .off)")
    run.add_argument("-o", "--output", metavar="OUT", required=True,
                     help="output mesh (.obj, .ply or .off); an OBJ written from an OBJ keeps "
                          "every line but the vertex positions")
    run.add_argument("--method", choices=sorted(METHODS), default=DEFAULT_METHOD,
                     help=f"planarization method (default: {DEFAULT_METHOD})")
    defaults = default_settings()
    settings = run.add_argument_group(
        "settings", "settings of the classic method (defaults in brackets); --max-iterations "
                    "also limits the robust method's iterations per round [50]")
    for field in SETTING_FIELDS:
        if field.kind is bool:
            continue
        settings.add_argument(
            "--" + field.name.replace("_", "-"), dest=field.name, type=field.kind,
            metavar="N" if field.kind is int else "X",
            help=f"{field.meaning} [{defaults[field.name]:g}]")
    run.add_argument("--budget", type=float, metavar="X",
                     help="robust method: stop once the RMS displacement over the bounding-box "
                          "diagonal exceeds X (e.g. 0.01) and keep the last round within it")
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
    _add_common(run)
    run.set_defaults(handler=_planarize_command)

    check = commands.add_parser(
        "check", help="print the planarity of the faces of a mesh file",
        description="Print a planarity summary of IN. Exit status 1 when faces exceed --tol.")
    check.add_argument("input", metavar="IN", help="mesh file (.obj, .ply or .off)")
    _add_common(check)
    check.set_defaults(handler=_check_command)
    return parser


def _add_common(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--tol", type=float, default=DEFAULT_TOLERANCE, metavar="T",
                        help=f"planarity tolerance for counting faces [{DEFAULT_TOLERANCE:g}]")
    parser.add_argument("--plot", metavar="FILE.png",
                        help="draw the mesh with faces coloured by planarity error "
                             "(needs matplotlib: pip install 'velquor[plot]')")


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
    check_outputs(args.input, args.output, [("--report", args.report), ("--plot", args.plot)])
    if args.plot:
        from ._plot import require_matplotlib

        require_matplotlib()
    if args.tol < 0 or not np.isfinite(args.tol):
        raise ValueError(f"--tol must be a finite number >= 0, got {args.tol}")

    mesh, table = read_measurable_mesh(args.input)
    fixed = _parse_indices(args.fix, len(mesh.vertices))
    if args.fix_boundary:
        fixed = np.union1d(fixed, table_boundary_vertices(table))
    options: Dict[str, Any] = {
        field.name: getattr(args, field.name)
        for field in SETTING_FIELDS
        if field.kind is not bool and getattr(args, field.name) is not None
    }
    if args.quiet:
        options["verbose"] = False
    progress = None
    if args.budget is not None:
        if args.method != "robust":
            raise ValueError("--budget applies to the robust method only")
        options["budget"] = args.budget
    if args.method == "robust" and not args.quiet:
        rounds = options.get("rounds", ROBUST_OPTIONS["rounds"][0])
        progress = options["progress"] = RoundProgress(rounds)

    print(_describe_mesh(args.input, mesh, table), flush=True)
    # The classic module writes warnings to the process's stdout whatever its verbose setting.
    silenced = native_stdout_silenced() if args.quiet and args.method == "classic" else None
    try:
        with silenced or contextlib.nullcontext():
            vertices, report = planarize(mesh.vertices, mesh.faces, fixed, args.method,
                                         report=True, report_tol=args.tol, **options)
    finally:
        if progress is not None:
            progress.close()
    report["settings"].pop("progress", None)  # a callable, not part of the JSON report
    write_mesh(args.output, mesh.with_vertices(vertices))

    print(_summary_line("planarity before", report["planarity_before"]))
    print(_summary_line("planarity after ", report["planarity_after"]))
    moved = report["displacement"]
    print(f"displacement: max {moved['max']:.4g} ({100 * moved['max_relative']:.3g}% of the "
          f"bounding-box diagonal), mean {moved['mean']:.4g}; "
          f"{report['mesh']['fixed_vertices']} vertices fixed")
    print(f"wrote {args.output}")
    if args.report:
        document = {"input": args.input, "output": args.output, **report}
        write_atomically(args.report, json_bytes(document))
        print(f"wrote {args.report}")
    if args.plot:
        _plot(args.plot, args.tol, mesh, [
            ("before", mesh.vertices, report["planarity_before"], table),
            ("after", vertices, report["planarity_after"], table),
        ])
        print(f"wrote {args.plot}")
    return EXIT_OK


def _check_command(args: argparse.Namespace) -> int:
    check_outputs(args.input, None, [("--plot", args.plot)])
    if args.plot:
        from ._plot import require_matplotlib

        require_matplotlib()
    if args.tol < 0 or not np.isfinite(args.tol):
        raise ValueError(f"--tol must be a finite number >= 0, got {args.tol}")
    mesh, table = read_measurable_mesh(args.input)
    summary = summarize(face_errors(mesh.vertices, table), args.tol)
    print(_describe_mesh(args.input, mesh, table))
    print(_summary_line("planarity", summary))
    if args.plot:
        _plot(args.plot, args.tol, mesh, [("", mesh.vertices, summary, table)])
        print(f"wrote {args.plot}")
    return EXIT_ABOVE_TOLERANCE if summary["above_tol"] else EXIT_OK


def _plot(path: str, tol: float, mesh: Mesh, views: List[tuple]) -> None:
    from ._plot import Panel, plot_planarity

    panels = []
    for label, vertices, summary, table in views:
        title = (f"{label}: " if label else "") + (
            f"max {summary['max']:.3g}, {summary['above_tol']} of {summary['faces']} "
            f"faces above {tol:g}")
        panels.append(Panel(title, vertices, mesh.faces, face_errors(vertices, table)))
    write_picture(path, lambda temporary: plot_planarity(temporary, panels, tol))


def _parse_indices(specs: Sequence[str], n_vertices: int) -> np.ndarray:
    """Indices from '--fix' values such as '0,5,10-20' (ranges include both ends).

    A range is checked against the vertex count before it is expanded, so a typo such as
    0-2000000000 costs nothing.
    """
    indices: List[int] = []
    for spec in specs:
        for part in spec.replace(" ", "").split(","):
            if not part:
                continue
            try:
                if "-" in part[1:]:
                    first, last = part.split("-", 1)
                    low, high = int(first), int(last)
                    if high < low:
                        raise ValueError
                    if low < 0 or high >= n_vertices:
                        raise IndexError(part)
                    indices.extend(range(low, high + 1))
                else:
                    indices.append(int(part))
            except ValueError:
                raise ValueError(
                    f"--fix: {part!r} is not a vertex index or a range like 10-20") from None
            except IndexError:
                raise ValueError(
                    f"--fix: the range {part} reaches outside the vertex indices "
                    f"0..{n_vertices - 1}") from None
    return np.asarray(indices, dtype=np.int64)


def _describe_mesh(path: str, mesh: Mesh, table: FaceTable) -> str:
    sizes = ", ".join(f"{count} {_FACE_NAMES.get(size, f'{size}-gons')}"
                      for size, count in sorted(table.size_counts().items()))
    return f"{path}: {len(mesh.vertices)} vertices, {len(table)} faces" + (
        f" ({sizes})" if sizes else "")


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
