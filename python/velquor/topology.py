"""Connectivity questions about polygon meshes."""

from __future__ import annotations

import numpy as np

from ._faces import FaceTable, FacesLike


def boundary_vertices(faces: FacesLike, n_vertices: int) -> np.ndarray:
    """Vertices that lie on a boundary edge, i.e. an edge used by exactly one face.

    Parameters
    ----------
    faces : list of list of int, or ndarray of shape (m, k)
        Vertex indices of each face in cyclic order.
    n_vertices : int
        Number of vertices of the mesh (faces are checked against it).

    Returns
    -------
    numpy.ndarray
        Sorted unique vertex indices (int64); empty for a closed mesh.
    """
    table = FaceTable.from_any(faces, n_vertices)
    return table_boundary_vertices(table)


def table_boundary_vertices(table: FaceTable) -> np.ndarray:
    """`boundary_vertices` for an already validated face table."""
    edges, counts = table_edges(table)
    return np.unique(edges[counts == 1])


# Vertex indices below this keep lower * span + higher within int64.
_LARGEST_KEYED = 3_000_000_000


def table_edges(table: FaceTable) -> "tuple[np.ndarray, np.ndarray]":
    """The undirected edges of the faces, each once, and how many face sides use each.

    Returns an (e, 2) int64 array of sorted pairs in lexicographic order and an (e,) count array.
    """
    sides = [np.zeros((0, 2), dtype=np.int64)]
    for _, _, corners in table.groups():
        following = np.roll(corners, -1, axis=1)
        sides.append(np.stack([corners.ravel(), following.ravel()], axis=1))
    all_sides = np.sort(np.concatenate(sides), axis=1)
    if all_sides.size == 0:
        return np.zeros((0, 2), dtype=np.int64), np.zeros(0, dtype=np.int64)
    span = int(all_sides.max()) + 1
    if span > _LARGEST_KEYED:
        return np.unique(all_sides, axis=0, return_counts=True)
    # One integer per pair, in the pairs' lexicographic order: its unique values sort several
    # times faster than the rows themselves.
    keys, counts = np.unique(all_sides[:, 0] * span + all_sides[:, 1], return_counts=True)
    return np.stack([keys // span, keys % span], axis=1), counts
