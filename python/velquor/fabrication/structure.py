"""The layers built on a mesh as panels for the same drawings and schedule: the beams along its
edges and the panels of its face offset (`velquor.beams`, `velquor.offset_mesh`).

Beams and offset faces are planar when the mesh is conical (and its faces planar); on any other
mesh they are refused like any non-planar face, or drawn as projections when allowed.
"""

from __future__ import annotations

from typing import Optional, Sequence

from .._faces import FacesLike
from .._validate import ArrayLike3
from ..conical import beams, offset_mesh
from ..planarity import DEFAULT_TOLERANCE
from .panels import PanelSet, panels


def beam_panels(vertices: ArrayLike3, faces: FacesLike, height: float, *,
                tol: float = DEFAULT_TOLERANCE, allow_nonplanar: bool = False) -> PanelSet:
    """One panel per edge: the beam of `height` along the node axes (`velquor.beams`), labelled
    ``"B<i>-<j>"`` after the edge's vertices, kind ``"beam"``; its face is the edge's number."""
    beam_vertices, quads = beams(vertices, faces, height)
    labels = [f"B{i}-{j}" for i, j in quads[:, :2].tolist()]
    return panels(beam_vertices, quads, labels=labels, tol=tol, allow_nonplanar=allow_nonplanar,
                  kind="beam")


def offset_panels(vertices: ArrayLike3, faces: FacesLike, distance: float, *,
                  labels: Optional[Sequence[str]] = None, tol: float = DEFAULT_TOLERANCE,
                  allow_nonplanar: bool = False) -> PanelSet:
    """The faces of the mesh offset by `distance` (`velquor.offset_mesh`), labelled ``"O"`` and
    the face's label (default: its index), kind ``"offset"``."""
    moved = offset_mesh(vertices, faces, distance)
    count = len(faces)
    names = [f"O{label}" for label in (labels if labels is not None else range(count))]
    return panels(moved, faces, labels=names, tol=tol, allow_nonplanar=allow_nonplanar,
                  kind="offset")
