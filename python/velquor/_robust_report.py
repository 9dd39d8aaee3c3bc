"""Report entries of a robust run that need the result and the whole input: the fabrication
target and the diagnosis of the faces left above the tolerance."""

from __future__ import annotations

from typing import Any, Dict, Optional

import numpy as np

from .conical import conical_figures
from ._diagnosis import diagnose
from ._faces import FaceTable
from ._targets import (describe_target, face_plane_distances, faces_above_target, has_target,
                       target_entry)


def report_tolerance(options: Dict[str, Any], report_tol: Optional[float]) -> Optional[float]:
    """The tolerance the summaries count faces above: the one given, else a planarity target."""
    if report_tol is None and options.get("target_planarity") is not None:
        return options["target_planarity"]
    return report_tol


def robust_report_entries(before: np.ndarray, after: np.ndarray, table: FaceTable,
                          fixed: np.ndarray, options: Dict[str, Any], errors: np.ndarray,
                          tol: float) -> Dict[str, Any]:
    """``target`` (only when one is given), ``conical`` (only for a conical run, see
    `velquor.conical.conical_figures`) and ``diagnosis``; with a target, the faces that miss it
    are diagnosed, otherwise those above `tol`."""
    entries: Dict[str, Any] = {}
    if has_target(options):
        distances = face_plane_distances(after, table)
        entries["target"] = target_entry(after, table, fixed, errors, distances, options)
        above = faces_above_target(errors, distances, options)
        limit = describe_target(options)
    else:
        above = errors > tol
        limit = f"{tol:g}"
    if options.get("conical"):
        entries["conical"] = conical_figures(before, after, table)
    entries["diagnosis"] = diagnose(before, after, table, fixed, errors, above, limit,
                                    options["min_edge_ratio"],
                                    options["corner_angle"] if options["slide_boundary"] else None,
                                    options["corner_band"])
    return entries
