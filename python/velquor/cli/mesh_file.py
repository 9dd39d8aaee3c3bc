"""A mesh file the command line can measure and planarize, or a clear error naming the file.

A reader returns whatever the file holds, so that a library caller can inspect even odd files.
`velquor check` guards fabrication, though: it must never pass a mesh it did not measure. A file
without faces (empty, not a mesh at all, a point cloud) or with a coordinate that is not a
finite number (NaN, inf, 1e400) is therefore an error here, never a clean bill of health.
"""

from __future__ import annotations

from typing import Sequence, Tuple

import numpy as np

from .._faces import FaceTable
from ..io import Mesh, MeshFormatError, mesh_format, read_mesh
from ..io.obj import ObjSource
from ..io.rhino import read_3dm


def read_input(path: str, layers: Sequence[str] = (),
               objects: Sequence[str] = ()) -> Tuple[Mesh, FaceTable]:
    """The mesh of `path` (only the .3dm mesh objects on `layers` or named `objects`, when given)
    and its face table, checked by `measurable_faces`."""
    if not layers and not objects:
        mesh = read_mesh(path)
    elif mesh_format(path) != ".3dm":
        raise ValueError(f"{path}: --layer and --object pick mesh objects of .3dm files only")
    else:
        mesh = read_3dm(path, layers, objects)
    return mesh, measurable_faces(path, mesh)


def read_reference(path: str) -> Mesh:
    """The reference surface of `path`, a mesh with faces; every error names the file."""
    try:
        mesh, _ = read_input(path)
    except MeshFormatError as error:
        raise MeshFormatError(f"--reference {error}") from None
    return mesh


def measurable_faces(path: str, mesh: Mesh) -> FaceTable:
    """The face table of `mesh`, read from `path`, once every face is known to be measurable.

    Raises
    ------
    MeshFormatError
        If the mesh has no faces, a face that refers to a missing vertex or a coordinate that is
        not finite; the message names the file and, where known, the line and the vertex or face.
    """
    if not mesh.faces:
        raise MeshFormatError(
            f"{path}: the file has no faces ({len(mesh.vertices)} "
            f"{'vertex' if len(mesh.vertices) == 1 else 'vertices'}); there is nothing to measure")
    bad = np.flatnonzero(~np.isfinite(mesh.vertices).all(axis=1))
    if bad.size:
        vertex = int(bad[0])
        raise MeshFormatError(
            f"{_where(path, mesh, vertex)}: vertex {vertex} has a coordinate that is not a "
            f"finite number: {mesh.vertices[vertex].tolist()}"
            + (f" ({bad.size} such vertices)" if bad.size > 1 else ""))
    try:
        return FaceTable.from_any(mesh.faces, len(mesh.vertices))
    except (TypeError, ValueError) as error:
        raise MeshFormatError(f"{path}: {error}") from None


def _where(path: str, mesh: Mesh, vertex: int) -> str:
    """`path`, with the line of the vertex's statement when the file was an OBJ."""
    if isinstance(mesh.source, ObjSource) and vertex < len(mesh.source.vertex_statements):
        return f"{path}:{mesh.source.vertex_statements[vertex][0] + 1}"
    return path
