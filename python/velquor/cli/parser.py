"""The parser of the `velquor` command line: its subcommands, flags and help texts."""

from __future__ import annotations

import argparse
from typing import Any, NoReturn, Optional, Sequence

from ..api import DEFAULT_METHOD, METHODS
from ..layout import FABRICATION_CORNERS
from ..planarity import DEFAULT_TOLERANCE
from ..fabrication.dxf import GROUPINGS
from .check_command import check_command
from .errors import UsageError
from .node_outputs import add_node_flags
from .option_flags import add_option_flags
from .panels_command import DEFAULT_SHEET, panels_command
from .planarize_command import planarize_command


class _Version(argparse.Action):
    """--version: the package's version, read only when asked for (see velquor.__version__)."""

    def __init__(self, option_strings: Sequence[str], dest: str = argparse.SUPPRESS,
                 default: Any = argparse.SUPPRESS,
                 help: str = "show program's version number and exit") -> None:
        super().__init__(option_strings=option_strings, dest=dest, default=default, nargs=0, help=help)

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace, values: Any,
                 option_string: Optional[str] = None) -> NoReturn:
        from .. import __version__

        print(f"velquor {__version__}")
        parser.exit()


class _Parser(argparse.ArgumentParser):
    """An argument parser whose errors are one line, like every other error of the tool."""

    def error(self, message: str) -> NoReturn:
        raise UsageError(f"{message} (see '{self.prog} --help')")


def build_parser() -> argparse.ArgumentParser:
    """The parser of the `velquor` command and its subcommands."""
    parser = _Parser(prog="velquor", description=(
        "Make the faces of polygon meshes planar while moving the vertices as little as "
        "possible. Mesh files: OBJ, PLY, OFF, Rhino 3DM (chosen by extension)."))
    parser.add_argument("--version", action=_Version)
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
    run.set_defaults(handler=planarize_command)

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
    check.set_defaults(handler=check_command)
    _add_panels(commands)
    return parser


def _add_panels(commands: argparse._SubParsersAction) -> None:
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
    run.add_argument("--beams", type=float, metavar="H",
                     help="also the beam of height H along the node axes of every edge "
                          "(labels B<i>-<j>); planar where the mesh is conical")
    run.add_argument("--offset", type=float, metavar="D",
                     help="also the faces of the mesh offset by D along its node axes (labels "
                          "O<face>); planar where the mesh is conical")
    _add_selection(run)
    run.set_defaults(handler=panels_command)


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
