"""A mesh file the command line can measure and planarize, or a clear error naming the file.

A reader returns whatever the file holds, so that a library caller can inspect even odd files.
`velquor check` guards fabrication, though: it must never pass a mesh it did not measure. A file
without faces (empty, not a mesh at all, a point cloud) or with a coordinate that is not a
finite number (NaN, inf, 1e400) is therefore an error here, never a clean bill of health.
"""

from __future__ import annotations

from typing import Tuple

import numpy as np

from ._faces import FaceTable
from .io import Mesh, MeshFormatError, read_mesh
from .io.obj import ObjSource


def read_measurable_mesh(path: str) -> Tuple[Mesh, FaceTable]:
    """Read `path` and check that every face can be measured.

    Raises
    ------
    MeshFormatError
        If the file cannot be read as a mesh, has no faces, has a face that refers to a missing
        vertex or has a coordinate that is not finite; the message names the file and, where
        known, the line and the vertex or face.
    """
    mesh = read_mesh(path)
    if not mesh.faces:
        raise MeshFormatError(
            f"{path}: the file has no faces ({len(mesh.vertices)} vertices); there is nothing "
            "to measure")
    bad = np.flatnonzero(~np.isfinite(mesh.vertices).all(axis=1))
    if bad.size:
        vertex = int(bad[0])
        raise MeshFormatError(
            f"{_where(path, mesh, vertex)}: vertex {vertex} has a coordinate that is not a "
            f"finite number: {mesh.vertices[vertex].tolist()}"
            + (f" ({bad.size} such vertices)" if bad.size > 1 else ""))
    try:
        table = FaceTable.from_any(mesh.faces, len(mesh.vertices))
    except (TypeError, ValueError) as error:
        raise MeshFormatError(f"{path}: {error}") from None
    return mesh, table


def _where(path: str, mesh: Mesh, vertex: int) -> str:
    """`path`, with the line of the vertex's statement when the file was an OBJ."""
    if isinstance(mesh.source, ObjSource) and vertex < len(mesh.source.vertex_statements):
        return f"{path}:{mesh.source.vertex_statements[vertex][0] + 1}"
    return path
