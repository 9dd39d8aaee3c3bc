"""Reading and writing polygon meshes: OBJ, PLY, OFF and Rhino .3dm, faces never triangulated.

The format is chosen by the file extension (case-insensitive). Writing an OBJ mesh that was
read from an OBJ file keeps every line of that file except the vertex positions byte for byte,
so texture coordinates, normals, groups and materials survive; a .3dm written from a .3dm keeps
every object, layer and attribute and moves only the vertices of the meshes read (`rhino`).
"""

from __future__ import annotations

import os
from typing import Callable, Dict, Tuple

import numpy as np

from .mesh import Mesh, MeshFormatError, write_atomically
from .obj import obj_bytes, read_obj
from .off import off_bytes, read_off
from .ply import ply_bytes, read_ply
from .rhino import check_rhino_mesh, read_3dm, rhino_bytes, stored_positions

_FORMATS: Dict[str, Tuple[Callable[[str], Mesh], Callable[[Mesh], bytes]]] = {
    ".obj": (read_obj, obj_bytes),
    ".off": (read_off, off_bytes),
    ".ply": (read_ply, ply_bytes),
    ".3dm": (read_3dm, rhino_bytes),
}

#: File extensions that `read_mesh` and `write_mesh` understand.
MESH_EXTENSIONS = tuple(_FORMATS)


def mesh_format(path: str) -> str:
    """The extension of `path` that selects its format, e.g. ``".obj"``.

    Raises
    ------
    MeshFormatError
        If the extension is not one of `MESH_EXTENSIONS`.
    """
    extension = os.path.splitext(str(path))[1].lower()
    if extension not in _FORMATS:
        shown = extension or "no extension"
        raise MeshFormatError(
            f"{path}: unknown mesh format ({shown}); use one of {', '.join(MESH_EXTENSIONS)}"
        )
    return extension


def read_mesh(path: str) -> Mesh:
    """Read an OBJ, PLY or OFF file.

    Parameters
    ----------
    path : str or os.PathLike
        The file; its extension selects the format.

    Returns
    -------
    Mesh
        Vertices as an (n, 3) float64 array and faces as 0-based index lists in file order.

    Raises
    ------
    OSError
        If the file cannot be opened.
    MeshFormatError
        (a ValueError) if the contents are malformed: the message names the file and line.
    """
    path = os.fspath(path)
    reader, _ = _FORMATS[mesh_format(path)]
    return reader(path)


def write_mesh(path: str, mesh: Mesh) -> None:
    """Write `mesh` as OBJ, PLY or OFF, chosen by the extension of `path`.

    An existing file is replaced only once the new contents are complete. Positions are
    written with enough digits to read back the same doubles.

    Raises
    ------
    OSError
        If the file cannot be written.
    MeshFormatError
        If the extension is not one of `MESH_EXTENSIONS`.
    """
    path = os.fspath(path)
    _, encode = _FORMATS[mesh_format(path)]
    write_atomically(path, encode(mesh))


def write_mesh_read_back(path: str, mesh: Mesh) -> np.ndarray:
    """`write_mesh`, returning the vertex positions as the written file gives them back.

    OBJ, PLY and OFF store every double exactly; a .3dm file is decoded again, since rhino3dm
    decides how it stores the vertices.
    """
    path = os.fspath(path)
    extension = mesh_format(path)
    _, encode = _FORMATS[extension]
    data = encode(mesh)
    write_atomically(path, data)
    return stored_positions(data, mesh) if extension == ".3dm" else mesh.vertices


def check_writable(path: str, mesh: Mesh) -> None:
    """Raise what `write_mesh(path, mesh)` would raise for the format or the mesh, before
    anything is computed (the mesh's positions do not matter, only its faces and source).

    Raises
    ------
    MeshFormatError
        If the extension is unknown or the format cannot store the mesh's faces.
    ImportError
        If the format needs a package that is not installed.
    """
    if mesh_format(os.fspath(path)) == ".3dm":
        check_rhino_mesh(mesh)


__all__ = ["Mesh", "MeshFormatError", "MESH_EXTENSIONS", "mesh_format", "read_mesh", "write_mesh"]
