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

Everything is vectorised over the faces of one size; there is no Python loop over faces.
"""

from __future__ import annotations

from typing import Dict, Union

import numpy as np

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
    errors = np.zeros(len(table), dtype=np.float64)
    for size, which, corners in table.groups():
        if size == 4:
            errors[which] = _quad_errors(_normalised(points[corners]))
        elif size > 4:
            errors[which] = _polygon_errors(_normalised(points[corners]))
    return errors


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


def _normalised(faces: np.ndarray) -> np.ndarray:
    """Corners of shape (m, k, 3), shifted to the face's lowest corner and scaled by a power of
    two so that every face spans between 1/2 and 1; scaling by powers of two is exact.

    The first scaling brings the coordinates below 1 before anything is subtracted, so faces
    near the largest double do not overflow; the second brings tiny faces up to size 1.
    """
    _, exponent = np.frexp(np.abs(faces).max(axis=(1, 2)))
    unit = np.ldexp(faces, -exponent[:, None, None])
    shifted = unit - unit.min(axis=1, keepdims=True)
    _, exponent = np.frexp(shifted.max(axis=(1, 2)))
    return np.ldexp(shifted, -exponent[:, None, None])


def _quad_errors(quads: np.ndarray) -> np.ndarray:
    """Diagonal distance over mean diagonal length for quads of shape (m, 4, 3)."""
    p0, p1, p2, p3 = (quads[:, i] for i in range(4))
    d02 = p2 - p0
    d13 = p3 - p1
    length02 = np.linalg.norm(d02, axis=1)
    length13 = np.linalg.norm(d13, axis=1)
    normal = np.cross(d02, d13)
    normal_length = np.linalg.norm(normal, axis=1)
    offset = np.abs(np.einsum("ij,ij->i", p1 - p0, normal))
    # Parallel diagonals lie in a common plane, so such a (degenerate) quad is planar. Below a
    # relative angle of 1e-12 the cross product is rounding noise, so treat it as parallel.
    parallel = normal_length <= 1e-12 * length02 * length13
    distance = _safe_divide(offset, np.where(parallel, 0.0, normal_length))
    mean_diagonal = 0.5 * (length02 + length13)
    return _safe_divide(distance, mean_diagonal)


def _polygon_errors(polygons: np.ndarray) -> np.ndarray:
    """Largest distance from the least-squares plane over RMS diagonal, shape (m, k, 3)."""
    k = polygons.shape[1]
    centred = polygons - polygons.mean(axis=1, keepdims=True)
    # The right singular vector of the smallest singular value is the least-squares normal.
    _, _, vt = np.linalg.svd(centred, full_matrices=False)
    normals = vt[:, -1, :]
    distance = np.abs(np.einsum("ikj,ij->ik", centred, normals)).max(axis=1)
    # Over all pairs, sum |ci - cj|^2 = k sum |ci|^2 - |sum ci|^2; the diagonals are all pairs
    # but the k sides.
    squares = np.einsum("ikj,ikj->i", centred, centred)
    total = centred.sum(axis=1)
    all_pairs = k * squares - np.einsum("ij,ij->i", total, total)
    sides = np.diff(centred, axis=1, append=centred[:, :1])
    diagonal_sum = all_pairs - np.einsum("ikj,ikj->i", sides, sides)
    rms_diagonal = np.sqrt(np.maximum(diagonal_sum, 0.0) / (k * (k - 3) / 2))
    return _safe_divide(distance, rms_diagonal)


def _safe_divide(numerator: np.ndarray, denominator: np.ndarray) -> np.ndarray:
    out = np.zeros_like(numerator)
    np.divide(numerator, denominator, out=out, where=denominator > 0)
    return out
