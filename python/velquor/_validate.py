"""Checks of user input with messages that say what is wrong and where.

The compiled module checks its input too, but its messages speak of assertions inside the
optimiser; catching the common mistakes here gives a clear ValueError or TypeError instead.
"""

from __future__ import annotations

import numbers
from typing import Iterable, Optional, Sequence, Union

import numpy as np

ArrayLike3 = Union[np.ndarray, Sequence[Sequence[float]]]
FixedLike = Union[None, np.ndarray, Iterable[int], Sequence[bool]]


def as_vertices(vertices: ArrayLike3) -> np.ndarray:
    """Return `vertices` as a new C-contiguous (n, 3) float64 array of finite numbers.

    Raises
    ------
    TypeError
        If the values are not real numbers (strings, complex numbers, booleans, None ...).
    ValueError
        If the shape is not (n, 3), the array is empty or a coordinate is NaN or infinite.
    """
    try:
        given = np.asarray(vertices)
        _require_real(given)
        array = np.array(given, dtype=np.float64, copy=True, order="C")
    except (TypeError, ValueError, OverflowError) as error:
        kind = TypeError if isinstance(error, TypeError) else ValueError
        raise kind(f"vertices must be an (n, 3) array of numbers ({error})") from None
    if array.ndim != 2 or array.shape[1] != 3:
        raise ValueError(f"vertices must have shape (n, 3), got shape {array.shape}")
    if array.shape[0] == 0:
        raise ValueError("the mesh has no vertices")
    require_finite(array)
    return array


def _require_real(array: np.ndarray) -> None:
    """Refuse values that NumPy would turn into floats but are not real numbers: text would be
    parsed, complex numbers lose their imaginary part and booleans are almost surely a mask."""
    kind = array.dtype.kind
    if kind == "O":
        for value in array.flat:
            if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
                raise TypeError(f"got the value {value!r} of type {type(value).__name__}")
    elif kind not in "iuf":
        raise TypeError(f"got values of type {array.dtype}")


def require_finite(points: np.ndarray) -> None:
    """Raise ValueError naming the first vertex of `points` (n, 3) with a NaN or infinite coordinate."""
    bad = np.flatnonzero(~np.isfinite(points).all(axis=1))
    if bad.size:
        raise ValueError(
            f"vertex {int(bad[0])} has a coordinate that is not finite: {points[bad[0]].tolist()}"
            + (f" ({bad.size} such vertices)" if bad.size > 1 else "")
        )


def bounding_box_diagonal(vertices: np.ndarray) -> float:
    """Length of the diagonal of the axis-aligned bounding box of `vertices` (n, 3)."""
    if len(vertices) == 0:
        return 0.0
    high, low = vertices.max(axis=0), vertices.min(axis=0)
    with np.errstate(over="ignore"):
        extent = high - low
    if np.isfinite(extent).all():
        return float(row_norms(extent[None])[0])
    return 2.0 * float(row_norms((high / 2 - low / 2)[None])[0])  # a box wider than a double


def row_norms(vectors: np.ndarray) -> np.ndarray:
    """Euclidean lengths of the rows of `vectors` (m, 3), without overflow or underflow on the way:
    each row is scaled by a power of two (exactly) before it is squared."""
    _, exponent = np.frexp(np.abs(vectors).max(axis=1, initial=0.0))
    scaled = np.ldexp(vectors, -exponent[:, None])
    with np.errstate(over="ignore"):
        return np.ldexp(np.linalg.norm(scaled, axis=1), exponent)


def require_extent(vertices: np.ndarray) -> float:
    """Return the bounding-box diagonal, refusing meshes whose vertices all coincide.

    The optimiser normalises the mesh by this diagonal, so a zero diagonal cannot be planarized.
    """
    diagonal = bounding_box_diagonal(vertices)
    if not diagonal > 0.0:
        raise ValueError("all vertices are at the same point; the mesh has no extent to planarize")
    return diagonal


def as_fixed(fixed: FixedLike, n_vertices: int) -> np.ndarray:
    """Turn vertex indices or a boolean mask into sorted, unique int64 vertex indices.

    Indices may come in any iterable (a list, a set, a range, an array); a mask is a boolean
    array or list with one entry per vertex. Duplicates are merged, since fixing a vertex twice
    means the same as fixing it once. An integer sequence of one 0 or 1 per vertex (more than
    two vertices) is refused: it is a mask written with integers, which would otherwise fix
    vertices 0 and 1.

    Raises
    ------
    TypeError
        If the values are neither integers nor booleans, or `fixed` is not iterable.
    ValueError
        If a mask has the wrong length, an index is outside 0..n_vertices-1, or the values read
        as a 0/1 mask.
    """
    if fixed is None:
        return np.zeros(0, dtype=np.int64)
    if isinstance(fixed, (str, bytes)):
        raise TypeError(f"fixed must be vertex indices or a boolean mask, got {fixed!r}")
    if not isinstance(fixed, np.ndarray):
        try:
            fixed = list(fixed)
        except TypeError:
            raise TypeError(
                f"fixed must be an iterable of vertex indices or a boolean mask, got "
                f"{type(fixed).__name__}") from None
    array = np.asarray(fixed)
    if array.size == 0:
        return np.zeros(0, dtype=np.int64)
    if array.ndim != 1:
        raise ValueError(f"fixed must be a 1-D list of indices or mask, got shape {array.shape}")
    if array.dtype == np.bool_:
        if array.shape[0] != n_vertices:
            raise ValueError(
                f"a boolean fixed mask needs one entry per vertex: got {array.shape[0]} "
                f"entries for {n_vertices} vertices"
            )
        return np.flatnonzero(array).astype(np.int64)
    if array.dtype.kind not in "iu":
        raise TypeError(
            f"fixed must hold integer vertex indices or booleans, got values of type {array.dtype}"
        )
    indices = array.astype(np.int64)
    if n_vertices > 2 and indices.shape[0] == n_vertices and np.all((indices == 0) | (indices == 1)):
        raise ValueError(
            f"fixed holds one 0 or 1 for each of the {n_vertices} vertices, which reads as a mask "
            "but would fix vertices 0 and 1: pass a boolean mask (e.g. "
            "numpy.asarray(fixed, dtype=bool)) or the indices of the fixed vertices (e.g. "
            "numpy.flatnonzero(fixed))"
        )
    bad = np.flatnonzero((array < 0) | (array >= n_vertices))
    if bad.size:
        raise ValueError(
            f"fixed vertex index {int(array[bad[0]])} is out of range; the valid vertex "
            f"indices are 0..{n_vertices - 1}"
        )
    return np.unique(array.astype(np.int64))


def optional_float(value: Optional[float], name: str) -> float:
    """Check that a tolerance-like argument is a finite, non-negative number."""
    try:
        number = float(value)  # type: ignore[arg-type]
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a number, got {value!r}") from None
    if not np.isfinite(number) or number < 0:
        raise ValueError(f"{name} must be a finite number >= 0, got {value!r}")
    return number


def signed_length(value: float, name: str) -> float:
    """Check that a length that may point either way (an offset, a height) is a finite, nonzero
    number."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be a number, got {value!r}")
    try:
        number = float(value)  # type: ignore[arg-type]
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a number, got {value!r}") from None
    if not (np.isfinite(number) and number != 0.0):
        raise ValueError(f"{name} must be finite and nonzero, got {value!r}")
    return number
