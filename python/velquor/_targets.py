"""Fabrication targets: how far each face's corners lie from its plane, and which faces meet a
target given as a planarity (the face measure of `velquor.planarity`) or as a distance in the
mesh's own units."""

from __future__ import annotations

from typing import Any, Dict, Optional

import numpy as np

from . import _native
from ._faces import FaceTable


def face_plane_distances(points: np.ndarray, table: FaceTable) -> np.ndarray:
    """Largest distance of a corner from the least-squares plane of its face (0 for triangles),
    in the units of `points`, one per face in face order (the compiled core's measure)."""
    return _native.face_measures(points, table.flat, table.offsets)[1]


def faces_above_target(errors: np.ndarray, distances: Optional[np.ndarray],
                       options: Dict[str, Any]) -> np.ndarray:
    """Boolean mask of the faces that miss the target of the robust `options` (every bound
    given must hold); all False when no target is given."""
    above = np.zeros(errors.shape, dtype=bool)
    if options.get("target_planarity") is not None:
        above |= errors > options["target_planarity"]
    if options.get("target_distance") is not None and distances is not None:
        above |= distances > options["target_distance"]
    return above


def has_target(options: Dict[str, Any]) -> bool:
    """Whether the robust `options` name a planarity or a distance target."""
    return options.get("target_planarity") is not None or options.get("target_distance") is not None


def describe_target(options: Dict[str, Any]) -> str:
    """The target in words, e.g. 'planarity 0.001 and corner distance 0.002'."""
    parts = []
    if options.get("target_planarity") is not None:
        parts.append(f"planarity {options['target_planarity']:g}")
    if options.get("target_distance") is not None:
        parts.append(f"corner distance {options['target_distance']:g}")
    return " and ".join(parts)


def target_entry(points: np.ndarray, table: FaceTable, fixed: np.ndarray, errors: np.ndarray,
                 distances: np.ndarray, options: Dict[str, Any]) -> Dict[str, Any]:
    """The report's ``target`` entry of a robust run: the target, how many faces miss it by the
    rule of the stop test (faces with a free corner; ``fixed_faces_above``: those without one,
    which nothing could change) and the largest corner distance from a face's plane."""
    missing = _native.faces_missing_target(points, table.flat, table.offsets,
                                           np.asarray(fixed, dtype=np.int64),
                                           planarity=options.get("target_planarity"),
                                           distance=options.get("target_distance"))
    above = faces_above_target(errors, distances, options)
    return {
        "planarity": options.get("target_planarity"),
        "distance": options.get("target_distance"),
        "faces_above": int(np.count_nonzero(missing)),
        "fixed_faces_above": int(np.count_nonzero(above & ~missing)),
        "max_distance": float(distances.max()) if distances.size else 0.0,
    }
