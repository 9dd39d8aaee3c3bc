"""How far each face of a mesh is from being planar.

Quads use the measure common in architectural geometry: the distance between the two diagonal
lines divided by the mean length of the two diagonals. A quad is planar exactly when its
diagonals lie in one plane, i.e. when the lines meet or are parallel, so the measure is zero
exactly for planar quads, and it does not change under translation, rotation or scaling.

Faces with five or more corners use the largest distance of a corner from the least-squares
plane of the corners, divided by the root-mean-square length of the face's diagonals (all
segments between non-adjacent corners), which sums over the corners give in O(k) time and
memory. Triangles are always planar and get 0.

Each face is measured on its corners divided by a power of two near its own extent, so the
measure is the same at every scale, nothing overflows or underflows on the way, and finite
corners always give a finite error.

The measure is computed by the compiled core, by the very function the robust method's stop test
uses, so a target, the report and `velquor check` always agree face by face.
"""

from __future__ import annotations

from typing import Dict, Union

import numpy as np

from . import _native
from ._faces import FaceTable, FacesLike
from ._validate import ArrayLike3, as_vertices, optional_float, require_finite

#: Default tolerance of `planarity_summary`: a panel whose diagonals miss each other by 1/1000
#: of their length (1 mm on a 1 m panel) counts as not planar.
DEFAULT_TOLERANCE = 1e-3


def planarity(vertices: ArrayLike3, faces: FacesLike) -> np.ndarray:
    """Planarity error of every face.

    Parameters
    ----------
    vertices : array_like, shape (n, 3)
        Vertex positions.
    faces : list of list of int, or ndarray of shape (m, k)
        Vertex indices of each face in cyclic order.

    Returns
    -------
    numpy.ndarray, shape (m,)
        One non-negative error per face, in face order: for quads the distance between the
        diagonals over their mean length; for faces with five or more corners the largest
        corner distance from the least-squares plane over the root-mean-square diagonal length; 0 for
        triangles. Degenerate faces whose diagonals have zero length get 0. The error is
        finite and does not depend on the scale of the mesh.

    Raises
    ------
    ValueError, TypeError
        For malformed vertices or faces (see `velquor.planarize`).

    Examples
    --------
    >>> import velquor
    >>> square = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]]
    >>> float(velquor.planarity(square, [[0, 1, 2, 3]])[0])
    0.0
    """
    points = as_vertices(vertices)
    table = FaceTable.from_any(faces, len(points))
    return face_errors(points, table)


def face_errors(points: np.ndarray, table: FaceTable) -> np.ndarray:
    """`planarity` for validated faces; refuses coordinates that are not finite."""
    require_finite(points)
    return _native.face_planarity(points, table.flat, table.offsets)


def planarity_summary(
    vertices: ArrayLike3, faces: FacesLike, *, tol: float = DEFAULT_TOLERANCE
) -> Dict[str, Union[int, float]]:
    """Summary statistics of the per-face planarity errors.

    Parameters
    ----------
    vertices : array_like, shape (n, 3)
        Vertex positions.
    faces : list of list of int, or ndarray of shape (m, k)
        Vertex indices of each face in cyclic order.
    tol : float, optional
        Faces whose error is greater than `tol` are counted in ``above_tol``.

    Returns
    -------
    dict
        ``faces`` (number of faces), ``max``, ``mean``, ``p95`` (95th percentile, linear
        interpolation), ``tol`` and ``above_tol`` (number of faces with error > tol). The
        statistics are 0 for a mesh without faces.
    """
    tol = optional_float(tol, "tol")
    return summarize(planarity(vertices, faces), tol)


def summarize(errors: np.ndarray, tol: float) -> Dict[str, Union[int, float]]:
    """`planarity_summary` of precomputed per-face errors."""
    if errors.size == 0:
        return {"faces": 0, "max": 0.0, "mean": 0.0, "p95": 0.0, "tol": tol, "above_tol": 0}
    return {
        "faces": int(errors.size),
        "max": float(errors.max()),
        "mean": float(errors.mean()),
        "p95": float(np.percentile(errors, 95)),
        "tol": float(tol),
        "above_tol": int(np.count_nonzero(errors > tol)),
    }
