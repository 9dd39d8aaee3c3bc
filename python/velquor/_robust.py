"""The robust method: planar faces without collapsed edges or large moves, on real meshes too.

It runs in the compiled module `velquor._native` on NumPy arrays. Its objective measures
planarity as the distance between the diagonals of each quad relative to the input diagonals,
closeness relative to the mean input edge length, and keeps every edge above 0.8 of its input
length with a barrier; see the README for the method and its one known weakness.
"""

from __future__ import annotations

import math
import numbers
import sys
from itertools import chain
from typing import Any, Callable, Dict, List, Optional, Tuple

import numpy as np

from . import _native

#: Options of the robust method: default and meaning (shown by `velquor planarize --help`).
ROBUST_OPTIONS: Dict[str, Tuple[Any, str]] = {
    "rounds": (10, "rounds of the closeness-weight schedule (0 runs none)"),
    "first_weight": (1.0, "closeness weight of the first round"),
    "last_weight": (1e-9, "closeness weight of the last round; the weight decays geometrically"),
    "max_iterations": (50, "Newton iterations per round at most"),
    "relative_tolerance": (1e-5, "a round ends when the Newton decrement or the energy change "
                                 "falls below this times the energy"),
    "budget": (None, "stop once the RMS displacement over the bounding-box diagonal exceeds "
                     "this and return the last round within it (None: no budget)"),
    "progress": (None, "callable progress(round, weight, energy, max_planarity), called at the "
                       "end of every round"),
    "verbose": (False, "print one line per round to stdout (when no progress callable is given)"),
}


#: Largest `rounds` and `max_iterations`: far beyond any useful run, and small enough that the
#: report (a few numbers per round) and the run itself stay bounded for a small mesh.
MAX_ROUNDS: int = _native.max_rounds
MAX_ITERATIONS: int = _native.max_iterations


def robust_defaults() -> Dict[str, Any]:
    """Every option of the robust method with its default."""
    return {name: default for name, (default, _) in ROBUST_OPTIONS.items()}


def _integer(name: str, value: Any, low: int, high: int) -> int:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"option '{name}' must be an integer, got {value!r}")
    if not low <= int(value) <= high:
        raise ValueError(f"option '{name}' must be between {low} and {high}, got {value!r}")
    return int(value)


def _positive(name: str, value: Any, allow_zero: bool = False) -> float:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"option '{name}' must be a number, got {value!r}")
    number = float(value)
    if not math.isfinite(number) or number < 0 or (number == 0 and not allow_zero):
        bound = ">= 0" if allow_zero else "> 0"
        raise ValueError(f"option '{name}' must be a finite number {bound}, got {value!r}")
    return number


def check_robust(options: Dict[str, Any]) -> Dict[str, Any]:
    """Convert and check a complete option dict of the robust method."""
    checked = dict(options)
    checked["rounds"] = _integer("rounds", options["rounds"], 0, MAX_ROUNDS)
    checked["max_iterations"] = _integer("max_iterations", options["max_iterations"], 0,
                                         MAX_ITERATIONS)
    checked["first_weight"] = _positive("first_weight", options["first_weight"])
    checked["last_weight"] = _positive("last_weight", options["last_weight"])
    checked["relative_tolerance"] = _positive("relative_tolerance", options["relative_tolerance"],
                                              allow_zero=True)
    if options["budget"] is not None:
        checked["budget"] = _positive("budget", options["budget"])
    if options["progress"] is not None and not callable(options["progress"]):
        raise TypeError(f"option 'progress' must be callable or None, got {options['progress']!r}")
    if not isinstance(options["verbose"], (bool, np.bool_)):
        raise TypeError(f"option 'verbose' must be True or False, got {options['verbose']!r}")
    checked["verbose"] = bool(options["verbose"])
    return checked


def _print_round(round_index: int, weight: float, energy: float, max_planarity: float) -> None:
    print(f"round {round_index}: closeness weight {weight:.3g}, energy {energy:.6g}, "
          f"max planarity {max_planarity:.3g}", flush=True)


def run_robust(
    vertices: np.ndarray, faces: List[List[int]], fixed: np.ndarray, options: Dict[str, Any]
) -> Tuple[np.ndarray, Dict[str, Any]]:
    """Planarize validated input; returns the positions and the method's report entries."""
    flat = np.fromiter(chain.from_iterable(faces), dtype=np.int64)
    offsets = np.zeros(len(faces) + 1, dtype=np.int64)
    np.cumsum([len(face) for face in faces], out=offsets[1:])
    progress: Optional[Callable[..., Any]] = options["progress"]
    if progress is None and options["verbose"]:
        progress = _print_round
    sys.stdout.flush()
    positions, native = _native.planarize(
        vertices, flat, offsets, np.asarray(fixed, dtype=np.int64),
        rounds=options["rounds"], first_weight=options["first_weight"],
        last_weight=options["last_weight"], max_iterations=options["max_iterations"],
        relative_tolerance=options["relative_tolerance"],
        displacement_budget=options["budget"], progress=progress)
    entries = {
        "iterations": native["iterations"],
        "energies": native["energies"],
        "weights": native["weights"],
        "max_planarity_per_round": native["max_planarity_per_round"],
        "rms_displacement_per_round": native["rms_displacement_per_round"],
        "rounds_kept": native["rounds_kept"],
        "budget_exceeded": native["budget_exceeded"],
        "shortest_edge_ratio": native["shortest_edge_ratio"],
    }
    return positions, entries
