"""The robust method: planar faces without collapsed edges or large moves, on real meshes too.

It runs in the compiled module `velquor._native` on NumPy arrays. Its objective measures
planarity as the distance between the diagonals of each quad relative to the input diagonals,
closeness relative to the mean input edge length, and keeps every edge above a share of its input
length (``min_edge_ratio``) with a barrier; docs/robust-method.md describes the method and its
one known weakness.
"""

from __future__ import annotations

import sys
from typing import Any, Callable, Dict, List, Optional, Tuple

import numpy as np

from . import _native
from ._faces import FaceTable
from ._validate import as_vertices
from ._options import Option, OptionTable, native_options
from ._stops import budget_stop, stop_lines
from .planarity import face_errors


def _callable_or_none(value: Any) -> Any:
    if value is not None and not callable(value):
        raise TypeError(f"option 'progress' must be callable or None, got {value!r}")
    return value


#: What the closeness holds the vertices to: their input positions, or the input mesh as a
#: surface (the compiled option reference_surface).
REFERENCES = ("positions", "surface")


def _reference(value: Any) -> Any:
    if isinstance(value, str) and value in REFERENCES:
        return value
    if isinstance(value, tuple) and len(value) == 2:
        vertices, faces = value
    elif hasattr(value, "vertices") and hasattr(value, "faces"):
        vertices, faces = value.vertices, value.faces
    else:
        raise ValueError(f"option 'reference' must be one of {', '.join(map(repr, REFERENCES))} "
                         f"or a mesh (vertices, faces), got {value!r}")
    points = as_vertices(vertices)
    return points, FaceTable.from_any(faces, len(points))


#: Options of the robust method: those of the compiled options record (reference_surface under
#: its name here, reference), then the two that only concern how the run reports its rounds.
_NATIVE_OPTIONS = tuple(o for o in native_options(_native.options()) if o.name != "reference_surface")
ROBUST_OPTIONS = OptionTable(_NATIVE_OPTIONS + (
    Option("reference", str, "positions",
           "What the closeness holds the vertices to: 'positions' (their input positions), "
           "'surface' (the input mesh, triangulated: vertices may slide along it) or a mesh "
           "(vertices, faces) such as a fine tessellation of the design surface (CLI: a file).",
           validate=_reference),
    Option("progress", object, None,
           "`progress(round, weight, energy, max_planarity)`, called after every round; the CLI "
           "draws a bar from it on stderr (`--quiet` hides it).",
           flag=False, validate=_callable_or_none),
    Option("verbose", bool, False, "Print one line per round to stdout when no `progress` is given.",
           flag=False),
))


def robust_defaults() -> Dict[str, Any]:
    """Every option of the robust method with its default."""
    return ROBUST_OPTIONS.defaults()


def check_robust(options: Dict[str, Any]) -> Dict[str, Any]:
    """Convert and check a complete option dict of the robust method."""
    return ROBUST_OPTIONS.check(options)


def _print_round(round_index: int, weight: float, energy: float, max_planarity: float) -> None:
    print(f"round {round_index}: closeness weight {weight:.3g}, energy {energy:.6g}, "
          f"max planarity {max_planarity:.3g}", flush=True)


class _RoundObserver:
    """Receives every round from the compiled driver; measures its planarity as `planarity` does.

    The driver's own figure is the worst four-corner window; the report and the progress
    callback show the face measure of `velquor.planarity` instead, the same as
    ``planarity_after``, so that the last round and the result agree.
    """

    def __init__(self, table: FaceTable, progress: Optional[Callable[..., Any]]) -> None:
        self.table = table
        self.progress = progress
        self.planarity: List[float] = []

    def __call__(self, info: Dict[str, Any], positions: np.ndarray) -> None:
        errors = face_errors(positions, self.table)
        worst = float(errors.max()) if errors.size else 0.0
        self.planarity.append(worst)
        if self.progress is not None:
            self.progress(info["round"], info["weight"], info["energy"], worst)


def run_robust(
    vertices: np.ndarray, faces: FaceTable, fixed: np.ndarray, options: Dict[str, Any]
) -> Tuple[np.ndarray, Dict[str, Any]]:
    """Planarize validated input; returns the positions and the method's report entries."""
    observer = _RoundObserver(faces, options["progress"])
    if observer.progress is None and options["verbose"]:
        observer.progress = _print_round
    native_keywords = {o.name: options[o.name] for o in _NATIVE_OPTIONS}
    reference = options["reference"]
    native_keywords["reference_surface"] = reference != "positions"
    if not isinstance(reference, str):
        points, table = reference
        native_keywords["reference_mesh"] = (points, table.flat, table.offsets)
    sys.stdout.flush()
    positions, native = _native.planarize(
        vertices, observer.table.flat, observer.table.offsets, np.asarray(fixed, dtype=np.int64),
        progress=observer, **native_keywords)
    # The compiled report already has the report's names (src/robust/report/RobustReportTable.hpp);
    # only the planarity of the rounds is measured here, as velquor.planarity measures it.
    entries = dict(native, max_planarity_per_round=observer.planarity)
    entries["budget_stop"] = budget_stop(options["budget"], entries["budget_exceeded"],
                                         entries["rms_displacement_per_round"])
    if options["verbose"] and options["progress"] is None:
        for line in stop_lines(entries):
            print(line, flush=True)
    return positions, entries
