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
    edges = [np.zeros((0, 2), dtype=np.int64)]
    for _, _, corners in table.groups():
        following = np.roll(corners, -1, axis=1)
        edges.append(np.stack([corners.ravel(), following.ravel()], axis=1))
    all_edges = np.sort(np.concatenate(edges), axis=1)
    if all_edges.size == 0:
        return np.zeros(0, dtype=np.int64)
    unique, counts = np.unique(all_edges, axis=0, return_counts=True)
    return np.unique(unique[counts == 1])
