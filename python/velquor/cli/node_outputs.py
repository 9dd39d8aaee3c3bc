"""The command line's node outputs: the face-offset mesh (--offset D -O FILE), the beams along the
edges (--beams H --beams-out FILE), and the conical figures of `check --conical`."""

from __future__ import annotations

import argparse
from typing import List

import numpy as np

from .._faces import FaceTable
from ..conical import (_node_axes, beams, conical_figures, not_conical_lines, offset_consistency, offset_mesh,
                      offset_text)
from ..io import Mesh, write_mesh

#: The flag pairs: a value without its file (or the other way round) is a usage error.
_PAIRS = (("offset", "--offset", "offset_out", "-O/--offset-out"),
          ("beams", "--beams", "beams_out", "--beams-out"))


def add_node_flags(parser: argparse.ArgumentParser) -> None:
    """--offset, -O/--offset-out, --beams and --beams-out of `velquor planarize`."""
    parser.add_argument("--offset", type=float, metavar="D",
                        help="write the face-offset mesh of the result to -O: every vertex moved "
                             "by D / c_v along its node axis, so that on a conical mesh every "
                             "face lies at distance D from its own (see --conical)")
    parser.add_argument("-O", "--offset-out", metavar="FILE",
                        help="the offset mesh's file (.obj, .ply, .off or .3dm)")
    parser.add_argument("--beams", type=float, metavar="H",
                        help="write one quad per edge of the result to --beams-out: the beam of "
                             "height H along the node axes, planar on a conical mesh")
    parser.add_argument("--beams-out", metavar="FILE",
                        help="the beams' file (.obj, .ply, .off or .3dm)")


def node_outputs(args: argparse.Namespace) -> List[tuple]:
    """The (flag, path) pairs of the node files asked for, after checking that each value came
    with its file; raises ValueError otherwise."""
    outputs = []
    for value, value_flag, path, path_flag in _PAIRS:
        given, where = getattr(args, value), getattr(args, path)
        if (given is None) != (where is None):
            missing = path_flag if where is None else value_flag
            raise ValueError(f"{value_flag} and {path_flag} go together; {missing} is missing")
        if where is not None:
            outputs.append((path_flag, where))
    return outputs


def write_node_outputs(args: argparse.Namespace, result: np.ndarray, table: FaceTable) -> List[str]:
    """Writes the offset mesh and the beams of `result` as asked; returns the lines to print."""
    lines = []
    faces = table.as_lists()
    if args.offset is not None:
        moved = offset_mesh(result, faces, args.offset)
        write_mesh(args.offset_out, Mesh(moved, faces))
        worst = offset_consistency(result, faces, args.offset)
        lines.append(f"wrote {args.offset_out} (offset {args.offset:g}: plane distance off by at "
                     f"most {worst:.3g} of it)")
    if args.beams is not None:
        points, quads = beams(result, faces, args.beams)
        write_mesh(args.beams_out, Mesh(points, quads.tolist()))
        torsion = _node_axes(result, table).summary()["torsion_max"]
        lines.append(f"wrote {args.beams_out} ({len(quads)} beams of height {args.beams:g}; "
                     f"torsion at the interior edges at most {torsion:.3g})")
    return lines


def check_lines(vertices: np.ndarray, table: FaceTable) -> List[str]:
    """`check --conical`: the conical defect, the beam torsion and the offset consistency."""
    entry = conical_figures(vertices, vertices, table)
    nodes = _node_axes(vertices, table)
    in_four = int(np.count_nonzero(nodes.interior & (nodes.faces_around == 4)))
    defect = entry["defect_after"]
    return [f"conical defect: max {defect['max']:.3g} rad, RMS {defect['rms']:.3g} rad over "
            f"{int(np.count_nonzero(nodes.interior))} interior vertices ({in_four} in four faces)",
            f"beam torsion: max {entry['torsion_max']:.3g} over "
            f"{int(np.count_nonzero(nodes.interior_edges))} interior edges; " + offset_text(entry),
            *not_conical_lines(entry, "are not conical")]
