"""The lines the command prints about a mesh and a run, and its pictures."""

from __future__ import annotations

from typing import Any, Dict, List, Optional

import numpy as np

from .._diagnosis import diagnosis_lines
from .._faces import FaceTable
from .._targets import describe_target
from ..conical import conical_lines
from ..io import Mesh
from ..planarity import face_errors
from .outputs import write_picture

_FACE_NAMES = {3: "triangle", 4: "quad", 5: "pentagon", 6: "hexagon"}


def counted(count: int, singular: str, plural: str = "") -> str:
    """'1 face', '2 faces', '1 vertex', '0 vertices'."""
    return f"{count} {singular if count == 1 else plural or singular + 's'}"


def describe_mesh(path: str, mesh: Mesh, table: FaceTable) -> str:
    """'PATH: n vertices, m faces (a triangles, b quads, ...)'."""
    sizes = ", ".join(counted(count, _FACE_NAMES.get(size, f"{size}-gon"))
                      for size, count in sorted(table.size_counts().items()))
    return (f"{path}: {counted(len(mesh.vertices), 'vertex', 'vertices')}, "
            f"{counted(len(table), 'face')}" + (f" ({sizes})" if sizes else ""))


def summary_line(label: str, summary: Dict[str, Any]) -> str:
    """One planarity summary (see `velquor.planarity_summary`) as a line."""
    return (f"{label}: max {summary['max']:.4g}  mean {summary['mean']:.4g}  "
            f"p95 {summary['p95']:.4g}  faces above {summary['tol']:g}: "
            f"{summary['above_tol']} of {summary['faces']}")


def robust_lines(report: Dict[str, Any]) -> List[str]:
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


def plot(path: str, tol: float, mesh: Mesh, views: List[tuple],
         change: Optional[np.ndarray] = None) -> None:
    """Draw `views`, (label, vertices, summary, table) each, into the picture `path`."""
    from .._plot import Change, Panel, plot_planarity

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
