"""Rhino .3dm files through rhino3dm: the mesh objects of a file, and a rewrite that keeps the rest.

Reading gathers the mesh objects of the file (or those picked by layer or object name) into one
`Mesh`, object after object; its source keeps the file's bytes and where each object's vertices
and faces went. Writing such a mesh to a .3dm decodes the original file again, moves the vertices
of those objects only, recomputes their normals and writes the whole model back: every other
object, layer, name, colour, material and user string stays as it was.

Rhino stores a vertex once per face group (a seam, the edge between two meshed surfaces), so the
vertices of one object that sit at exactly the same position become one vertex of the `Mesh`
and move together; all copies are written back. Faces are the file's triangles and quads (a
triangle is a quad whose last two corners repeat). rhino3dm does not expose n-gons, so an n-gon
arrives as the triangles and quads it is made of.
"""

from __future__ import annotations

import os
import tempfile
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Sequence, Tuple

import numpy as np

from .mesh import Mesh, MeshFormatError, repeated_corner

INSTALL_HINT = "pip install 'velquor[rhino]'"


@dataclass(frozen=True)
class RhinoObject:
    """One mesh object of a .3dm file and its place in the combined `Mesh`.

    Attributes
    ----------
    table_index : int
        Position of the object in the file's object table.
    id : str
        The object's id (a UUID), unchanged by a rewrite.
    name : str
        The object's name ("" when it has none).
    layer : str
        Full path of the object's layer, e.g. ``"Facade::Panels"``.
    vertices : slice
        The object's vertices within the combined mesh.
    faces : slice
        The object's faces within the combined mesh.
    file_vertices : numpy.ndarray
        For every vertex of the object as stored in the file, its vertex in the combined mesh.
    """

    table_index: int
    id: str
    name: str
    layer: str
    vertices: slice
    faces: slice
    file_vertices: np.ndarray

    def label(self) -> str:
        """How messages name the object, e.g. ``mesh 'roof' on layer 'Panels'``."""
        named = f"mesh {self.name!r}" if self.name else f"unnamed mesh {self.id}"
        return f"{named} on layer {self.layer!r}"


@dataclass(frozen=True)
class RhinoSource:
    """The bytes of the .3dm file a mesh was read from and the objects it was gathered from."""

    data: bytes
    objects: Tuple[RhinoObject, ...]
    archive_version: int = 0


#: The oldest archive version a rewrite keeps: Rhino 4 and older store vertices in single
#: precision, whose rounding at site coordinates (2e5 m: steps of 1.6 cm) undoes the planarity,
#: and each rewrite of a Rhino 4 file appends a suffix to the names of its sub-layers. Rhino 5
#: stores double-precision vertices and keeps layer names.
OLDEST_WRITTEN_VERSION = 5


def rewrite_note(mesh: Mesh) -> Optional[str]:
    """A line for the user when writing `mesh` to a .3dm file changes the file's Rhino version."""
    source = mesh.source
    if not isinstance(source, RhinoSource) or not _fits(source, mesh):
        return None
    version = _version_of_rhino(source.archive_version)
    if version >= OLDEST_WRITTEN_VERSION:
        return None
    return (f"the input is a Rhino {version} file, which stores vertices in single precision; it "
            f"is written as a Rhino {OLDEST_WRITTEN_VERSION} file, which keeps them exact (Rhino "
            f"{version} cannot open it)")


def require_rhino3dm() -> Any:
    """The `rhino3dm` module, or an ImportError that says how to install it."""
    try:
        import rhino3dm
    except ImportError:
        raise ImportError(f".3dm files need the rhino3dm package: {INSTALL_HINT}") from None
    return rhino3dm


def read_3dm(path: str, layers: Sequence[str] = (), objects: Sequence[str] = ()) -> Mesh:
    """Read the mesh objects of a Rhino .3dm file into one `Mesh`.

    Parameters
    ----------
    path : str or os.PathLike
        The file.
    layers : sequence of str, optional
        Only meshes on one of these layers, given by name or full path (``"Facade::Panels"``).
    objects : sequence of str, optional
        Only meshes with one of these object names. With both, a mesh must match both.

    Raises
    ------
    OSError
        If the file cannot be opened.
    ImportError
        If rhino3dm is not installed.
    MeshFormatError
        If the file is not a .3dm file, holds no mesh, or no mesh matches the selection.
    """
    path = os.fspath(path)
    with open(path, "rb") as stream:
        data = stream.read()
    return parse_3dm(data, path, layers, objects)


def parse_3dm(data: bytes, name: str = "<3dm>", layers: Sequence[str] = (),
              objects: Sequence[str] = ()) -> Mesh:
    """Parse the bytes of a .3dm file; `name` is used in error messages."""
    model = _decode(data, name)
    found = _mesh_objects(model)
    if not found:
        raise MeshFormatError(_no_mesh_message(model, name))
    chosen = [entry for entry in found if _selected(entry, layers, objects)]
    if not chosen:
        raise MeshFormatError(_nothing_selected_message(found, name, layers, objects))

    points: List[np.ndarray] = []
    faces: List[List[int]] = []
    records: List[RhinoObject] = []
    vertex_start = 0
    for table_index, item, layer in chosen:
        welded, file_vertices, object_faces = _weld(item.Geometry)
        _refuse_repeated_corners(object_faces, file_vertices, name, item, layer)
        file_vertices = file_vertices + vertex_start
        face_start = len(faces)
        faces.extend([[vertex_start + i for i in face] for face in object_faces])
        attributes = item.Attributes
        records.append(RhinoObject(
            table_index=table_index, id=str(attributes.Id), name=attributes.Name or "",
            layer=layer, vertices=slice(vertex_start, vertex_start + len(welded)),
            faces=slice(face_start, len(faces)), file_vertices=file_vertices))
        points.append(welded)
        vertex_start += len(welded)
    vertices = np.concatenate(points) if points else np.empty((0, 3))
    return Mesh(vertices, faces, RhinoSource(data, tuple(records), int(model.ArchiveVersion)))


def rhino_bytes(mesh: Mesh) -> bytes:
    """The .3dm file of `mesh`: its source file with the mesh objects moved, or a new file."""
    rhino3dm = require_rhino3dm()
    source = mesh.source
    if isinstance(source, RhinoSource) and _fits(source, mesh):
        model = _decode(source.data, "the source file")
        for record in source.objects:
            _move(model.Objects[record.table_index].Geometry, mesh.vertices[record.file_vertices],
                  rhino3dm)
        version = _write_version(model.ArchiveVersion)
    else:
        model = rhino3dm.File3dm()
        model.Objects.AddMesh(_new_mesh(mesh, rhino3dm), None)
        version = 0
    return model_bytes(model, version)


def stored_positions(data: bytes, mesh: Mesh) -> np.ndarray:
    """The positions of `mesh` as the .3dm file `data` (written from it) gives them back."""
    model = _decode(data, "the written file")
    source = mesh.source
    if isinstance(source, RhinoSource) and _fits(source, mesh):
        positions = mesh.vertices.copy()
        for record in source.objects:
            stored = _points(model.Objects[record.table_index].Geometry)
            positions[record.file_vertices] = stored
        return positions
    return _points(model.Objects[0].Geometry)


def _points(geometry: Any) -> np.ndarray:
    return np.array([(p.X, p.Y, p.Z) for p in geometry.Vertices.ToPoint3dArray()],
                    dtype=np.float64).reshape(-1, 3)


def _decode(data: bytes, name: str) -> Any:
    rhino3dm = require_rhino3dm()
    model = rhino3dm.File3dm.FromByteArray(data) if data else None
    if model is None:
        raise MeshFormatError(f"{name}: not a readable Rhino .3dm file")
    return model


def model_bytes(model: Any, version: int) -> bytes:
    """The bytes of a rhino3dm model written as a .3dm file of archive `version` (0: current)."""
    # rhino3dm writes to a path only; a private directory keeps the half-written file away from
    # the destination, which the caller replaces in one step.
    with tempfile.TemporaryDirectory(prefix="velquor-3dm-") as directory:
        path = os.path.join(directory, "model.3dm")
        if not model.Write(path, version):
            raise MeshFormatError("rhino3dm could not write the .3dm file")
        with open(path, "rb") as stream:
            return stream.read()


def _version_of_rhino(archive_version: int) -> int:
    # Archive 70 was written by Rhino 7; versions 2 to 4 are stored as they are.
    return archive_version // 10 if archive_version >= 50 else max(int(archive_version), 0)


def _write_version(archive_version: int) -> int:
    # Keep the file readable by the Rhino that wrote it, from Rhino 5 on (see OLDEST_WRITTEN_VERSION).
    return max(_version_of_rhino(archive_version), OLDEST_WRITTEN_VERSION)


def _mesh_objects(model: Any) -> List[Tuple[int, Any, str]]:
    rhino3dm = require_rhino3dm()
    layer_paths: Dict[int, str] = {}
    found = []
    for table_index, item in enumerate(model.Objects):
        if not isinstance(item.Geometry, rhino3dm.Mesh):
            continue
        index = item.Attributes.LayerIndex
        if index not in layer_paths:
            try:
                layer = model.Layers.FindIndex(index)
            except IndexError:  # an object of a file without layers
                layer = None
            layer_paths[index] = (layer.FullPath or layer.Name) if layer is not None else ""
        found.append((table_index, item, layer_paths[index]))
    return found


def _selected(entry: Tuple[int, Any, str], layers: Sequence[str], objects: Sequence[str]) -> bool:
    _, item, layer_path = entry
    if layers and layer_path not in layers and layer_path.split("::")[-1] not in layers:
        return False
    return not objects or (item.Attributes.Name or "") in objects


def _no_mesh_message(model: Any, name: str) -> str:
    kinds: Dict[str, int] = {}
    for item in model.Objects:
        kind = type(item.Geometry).__name__ if item.Geometry is not None else "unknown object"
        kinds[kind] = kinds.get(kind, 0) + 1
    held = ", ".join(f"{count} {kind}" for kind, count in sorted(kinds.items()))
    return (f"{name}: the file holds no mesh" + (f" (only {held})" if held else " (it is empty)")
            + "; mesh the surfaces first (in Rhino: Mesh or QuadRemesh) and save the meshes")


def _nothing_selected_message(found: List[Tuple[int, Any, str]], name: str,
                              layers: Sequence[str], objects: Sequence[str]) -> str:
    asked = " and ".join(part for part in (
        f"layer {', '.join(map(repr, layers))}" if layers else "",
        f"name {', '.join(map(repr, objects))}" if objects else "") if part)
    there = "; ".join(sorted({f"{item.Attributes.Name or '(unnamed)'!r} on {layer!r}"
                              for _, item, layer in found}))
    return f"{name}: no mesh with {asked}; the meshes of the file are: {there}"


def _weld(geometry: Any) -> Tuple[np.ndarray, np.ndarray, List[List[int]]]:
    """Unique positions (in first-seen order), each file vertex's unique index, and the faces."""
    stored = _points(geometry)
    if len(stored) == 0:
        return stored, np.empty(0, dtype=np.int64), []
    _, first, inverse = np.unique(stored, axis=0, return_index=True, return_inverse=True)
    order = np.argsort(first)
    rank = np.empty_like(order)
    rank[order] = np.arange(len(order))
    file_vertices = rank[inverse.reshape(-1)].astype(np.int64)
    welded = stored[first[order]]
    faces: List[List[int]] = []
    table = geometry.Faces
    for index in range(table.Count):
        corners = table[index]
        if corners[2] == corners[3]:
            corners = corners[:3]
        faces.append([int(file_vertices[c]) for c in corners])
    return welded, file_vertices, faces


def _refuse_repeated_corners(faces: List[List[int]], file_vertices: np.ndarray, name: str,
                             item: Any, layer: str) -> None:
    """A face must not list a vertex twice, in a .3dm file as in any other format; here that is
    a face with two corners at one position (stored copies weld into one vertex)."""
    for number, face in enumerate(faces):
        twice = repeated_corner(face)
        if twice is not None:
            copies = np.flatnonzero(file_vertices == twice).tolist()
            named = f"mesh {item.Attributes.Name!r}" if item.Attributes.Name else "an unnamed mesh"
            raise MeshFormatError(
                f"{name}: {named} on layer {layer!r}: face {number} has two corners at one "
                f"position (file vertices {', '.join(map(str, copies))}); the corners of a face "
                "must be different vertices")


def _fits(source: RhinoSource, mesh: Mesh) -> bool:
    return bool(source.objects) and source.objects[-1].vertices.stop == len(mesh.vertices)


def _move(geometry: Any, positions: np.ndarray, rhino3dm: Any) -> None:
    vertices = geometry.Vertices
    # Without double-precision storage the mesh would keep float positions, whose rounding
    # alone leaves faces non-planar by about 1e-7 of their size.
    vertices.UseDoublePrecisionVertices = True
    for index, (x, y, z) in enumerate(positions.tolist()):
        vertices.SetPoint3dAt(index, rhino3dm.Point3d(x, y, z))
    if len(geometry.Normals) > 0:
        geometry.Normals.ComputeNormals()


def check_rhino_mesh(mesh: Mesh) -> None:
    """Raise what `rhino_bytes` would raise for `mesh`, without writing anything.

    A mesh read from a .3dm file goes back into it; any other mesh becomes a new file, whose
    mesh stores triangles and quads only.
    """
    require_rhino3dm()
    source = mesh.source
    if isinstance(source, RhinoSource) and _fits(source, mesh):
        return
    for number, face in enumerate(mesh.faces):
        if len(face) not in (3, 4):
            raise MeshFormatError(
                f"face {number} has {len(face)} corners, but a .3dm mesh stores triangles and "
                f"quads only; write an OBJ, PLY or OFF file instead")


def _new_mesh(mesh: Mesh, rhino3dm: Any) -> Any:
    check_rhino_mesh(mesh)
    result = rhino3dm.Mesh()
    for x, y, z in mesh.vertices.tolist():
        result.Vertices.Add(x, y, z)
    _move(result, mesh.vertices, rhino3dm)
    for face in mesh.faces:
        result.Faces.AddFace(*face)
    result.Normals.ComputeNormals()
    return result


def objects_of(mesh: Mesh) -> Optional[Tuple[RhinoObject, ...]]:
    """The .3dm objects `mesh` was gathered from, or None if it was not read from a .3dm file."""
    return mesh.source.objects if isinstance(mesh.source, RhinoSource) else None
