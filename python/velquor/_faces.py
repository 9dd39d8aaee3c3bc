"""A compact, validated table of polygon faces.

Faces arrive as a list of index lists or as an (m, k) integer array. Everything downstream wants
either the plain lists (the compiled module) or the faces grouped by size (vectorised geometry),
so both views are built once here from one flat index array.
"""

from __future__ import annotations

from itertools import chain
from typing import Iterator, List, Sequence, Tuple, Union

import numpy as np

FacesLike = Union[Sequence[Sequence[int]], np.ndarray]


class FaceTable:
    """Faces stored as one flat index array with per-face sizes.

    Parameters
    ----------
    flat : numpy.ndarray
        All corner indices of all faces, face after face (int64).
    sizes : numpy.ndarray
        Number of corners of each face (int64), in face order.
    """

    def __init__(self, flat: np.ndarray, sizes: np.ndarray) -> None:
        self.flat = flat
        self.sizes = sizes
        self.offsets = np.concatenate(([0], np.cumsum(sizes))).astype(np.int64)

    @classmethod
    def from_any(cls, faces: FacesLike, n_vertices: int) -> "FaceTable":
        """Validate `faces` against `n_vertices` and build the table.

        Raises
        ------
        TypeError
            If `faces` is not a list of index lists / 2-D integer array, or holds non-integers.
        ValueError
            If a face has fewer than three corners or refers to a vertex that does not exist.
        """
        if isinstance(faces, np.ndarray):
            if faces.ndim != 2:
                raise ValueError(
                    f"a faces array must have shape (m, k), got shape {faces.shape}; "
                    "use a list of index lists for faces of different sizes"
                )
            _require_integer_dtype(faces.dtype, "faces")
            flat = faces.ravel()
            sizes = np.full(faces.shape[0], faces.shape[1], dtype=np.int64)
        else:
            if isinstance(faces, (str, bytes)):
                raise TypeError("faces must be a list of index lists or an (m, k) integer array")
            try:
                face_list = list(faces)
                sizes = np.fromiter((len(f) for f in face_list), dtype=np.int64, count=len(face_list))
            except TypeError:
                raise TypeError(
                    "faces must be a list of index lists or an (m, k) integer array"
                ) from None
            flat_values = list(chain.from_iterable(face_list))
            flat = np.asarray(flat_values) if flat_values else np.zeros(0, dtype=np.int64)
            if flat.ndim != 1:
                raise TypeError("each face must be a flat list of vertex indices")
            _require_integer_dtype(flat.dtype, "faces")
        table = cls(flat, sizes)
        # Checked in the given integer type, so that no index wraps around before it is shown.
        table._check(n_vertices)
        table.flat = flat.astype(np.int64, copy=False)
        return table

    def _check(self, n_vertices: int) -> None:
        short = np.flatnonzero(self.sizes < 3)
        if short.size:
            f = int(short[0])
            raise ValueError(
                f"face {f} has {int(self.sizes[f])} corner(s); a face needs at least 3"
            )
        bad = np.flatnonzero((self.flat < 0) | (self.flat >= n_vertices))
        if bad.size:
            corner = int(bad[0])
            f = int(np.searchsorted(self.offsets, corner, side="right") - 1)
            raise ValueError(
                f"face {f} refers to vertex {int(self.flat[corner])}, but the valid vertex "
                f"indices are 0..{n_vertices - 1}"
            )

    def __len__(self) -> int:
        return int(self.sizes.size)

    def as_lists(self) -> List[List[int]]:
        """The faces as a list of lists of Python ints, in face order."""
        values = self.flat.tolist()
        bounds = self.offsets.tolist()
        return [values[a:b] for a, b in zip(bounds[:-1], bounds[1:])]

    def groups(self) -> Iterator[Tuple[int, np.ndarray, np.ndarray]]:
        """Yield (size, face numbers, corner indices of shape (count, size)) per face size."""
        for size in np.unique(self.sizes).tolist():
            which = np.flatnonzero(self.sizes == size)
            starts = self.offsets[which]
            corners = self.flat[starts[:, None] + np.arange(size)]
            yield int(size), which, corners

    def newell_vectors(self, points: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
        """Per face, Newell's vector (twice the area vector, along the normal the corner order
        gives; zero for a face of no area) and the centroid of its corners, both shape (m, 3).
        The corners are taken relative to their centroid, which keeps the cross products small
        for meshes far from the origin."""
        vectors = np.zeros((len(self), 3))
        centres = np.zeros((len(self), 3))
        for _, which, corners in self.groups():
            centre = points[corners].mean(axis=1)
            local = points[corners] - centre[:, None, :]
            vectors[which] = np.cross(local, np.roll(local, -1, axis=1)).sum(axis=1)
            centres[which] = centre
        return vectors, centres

    def size_counts(self) -> dict:
        """How many faces there are of each size, e.g. {3: 10, 4: 120}."""
        sizes, counts = np.unique(self.sizes, return_counts=True)
        return {int(s): int(c) for s, c in zip(sizes, counts)}


def _require_integer_dtype(dtype: np.dtype, what: str) -> None:
    if dtype.kind not in "iu":
        raise TypeError(f"{what} must hold integer vertex indices, got values of type {dtype}")
