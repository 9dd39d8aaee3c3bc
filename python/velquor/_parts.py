"""Meshes gathered from several objects (the mesh objects of a .3dm file).

Each object is planarized on its own, one after another, so that one object's size or shape never
changes how another one is treated, and gets its own entry in the report. A mesh of one object,
or read from any other format, is planarized as a whole exactly as `planarize` does it.
"""

from __future__ import annotations

import time
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

import numpy as np

from ._validate import FixedLike, as_fixed, bounding_box_diagonal, row_norms
from .api import displacement_figures, planarize
from .io import Mesh
from .io.rhino import RhinoObject, objects_of
from .layout import layout
from .planarity import planarity_summary

#: ``announce(number, count, record)`` is called before each object is planarized.
Announce = Callable[[int, int, RhinoObject], None]


def object_summaries(mesh: Mesh, tol: float) -> List[Tuple[RhinoObject, int, Dict[str, Any]]]:
    """(object, vertex count, planarity summary) of each object of a mesh gathered from several
    objects; empty for any other mesh."""
    records = objects_of(mesh) or ()
    if len(records) < 2:
        return []
    return [(record, record.vertices.stop - record.vertices.start,
             planarity_summary(mesh.vertices[record.vertices], _own_faces(mesh, record), tol=tol))
            for record in records]


def planarize_parts(mesh: Mesh, fixed: FixedLike, method: str, *,
                    report_tol: Optional[float] = None,
                    announce: Optional[Announce] = None,
                    **options: Any) -> Tuple[np.ndarray, Dict[str, Any]]:
    """Planarize `mesh` object by object; returns the new positions and the report.

    The report is that of `planarize` for the whole mesh: the planarity and displacement figures
    cover all objects together. A mesh read from a .3dm file also gets ``objects``: one entry per
    object with its ``id``, ``name``, ``layer``, counts and its own planarity, displacement and
    method figures. `fixed` holds indices into the whole mesh.
    """
    records = objects_of(mesh)
    if not records or len(records) == 1:
        vertices, report = planarize(mesh.vertices, mesh.faces, fixed, method, report=True,
                                     report_tol=report_tol, **options)
        if records:
            report["objects"] = [_object_entry(records[0], report)]
        return vertices, report

    started = time.perf_counter()
    fixed = as_fixed(fixed, len(mesh.vertices))
    vertices = mesh.vertices.copy()
    entries = []
    report: Dict[str, Any] = {}
    for number, record in enumerate(records, start=1):
        if announce is not None:
            announce(number, len(records), record)
        first, stop = record.vertices.start, record.vertices.stop
        faces = _own_faces(mesh, record)
        own_fixed = fixed[(fixed >= first) & (fixed < stop)] - first
        try:
            vertices[first:stop], report = planarize(
                mesh.vertices[first:stop], faces, own_fixed, method, report=True,
                report_tol=report_tol, **options)
        except (ValueError, RuntimeError) as error:
            raise type(error)(f"{record.label()}: {error}") from error
        entries.append(_object_entry(record, report))

    tol = report["planarity_after"]["tol"]  # the tolerance the method settled on
    before = planarity_summary(mesh.vertices, mesh.faces, tol=tol)
    after = planarity_summary(vertices, mesh.faces, tol=tol)
    sizes: Dict[str, int] = {}
    for face in mesh.faces:
        sizes[str(len(face))] = sizes.get(str(len(face)), 0) + 1
    combined = {
        "method": method,
        "settings": report["settings"],
        "mesh": {"vertices": int(len(vertices)), "faces": len(mesh.faces),
                 "face_sizes": dict(sorted(sizes.items(), key=lambda item: int(item[0]))),
                 "fixed_vertices": int(sum(entry["mesh"]["fixed_vertices"] for entry in entries))},
        "planarity_before": before,
        "planarity_after": after,
        "displacement": displacement_figures(row_norms(vertices - mesh.vertices),
                                             bounding_box_diagonal(mesh.vertices)),
        "layout": layout(mesh.vertices, vertices, mesh.faces),
        "timings": {"total_s": time.perf_counter() - started},
        "objects": entries,
    }
    return vertices, combined


def _own_faces(mesh: Mesh, record: RhinoObject) -> List[List[int]]:
    first = record.vertices.start
    return [[corner - first for corner in face] for face in mesh.faces[record.faces]]


def _object_entry(record: RhinoObject, report: Dict[str, Any]) -> Dict[str, Any]:
    entry = {"id": record.id, "name": record.name, "layer": record.layer}
    entry.update((key, value) for key, value in report.items()
                 if key not in ("method", "settings", "objects"))
    return entry


