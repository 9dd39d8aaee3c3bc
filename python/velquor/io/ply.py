"""PLY (ASCII and binary, either byte order): vertex positions and polygon faces.

Every element of the file is read so that binary data after it is found, but only the
``x``, ``y``, ``z`` properties of ``vertex`` and the ``vertex_indices`` (or ``vertex_index``)
list of ``face`` are kept. Written files hold positions as doubles and the faces as they are.
"""

from __future__ import annotations

import struct
from dataclasses import dataclass
from typing import Dict, List, Optional, Tuple

import numpy as np

from .mesh import Mesh, MeshFormatError, format_float, repeated_corner

_TYPES: Dict[bytes, str] = {
    b"char": "i1", b"int8": "i1", b"uchar": "u1", b"uint8": "u1",
    b"short": "i2", b"int16": "i2", b"ushort": "u2", b"uint16": "u2",
    b"int": "i4", b"int32": "i4", b"uint": "u4", b"uint32": "u4",
    b"float": "f4", b"float32": "f4", b"double": "f8", b"float64": "f8",
}
_FORMATS = {b"ascii": None, b"binary_little_endian": "<", b"binary_big_endian": ">"}
_FACE_LISTS = ("vertex_indices", "vertex_index")


@dataclass(frozen=True)
class PlySource:
    """How the file was stored, so a PLY written back uses the same encoding."""

    encoding: str  # "ascii", "binary_little_endian" or "binary_big_endian"


@dataclass
class _Property:
    name: str
    dtype: str
    count_dtype: Optional[str] = None  # set for list properties


@dataclass
class _Element:
    name: str
    count: int
    properties: List[_Property]


def read_ply(path: str) -> Mesh:
    """Read a PLY file into a `Mesh`."""
    with open(path, "rb") as stream:
        data = stream.read()
    return parse_ply(data, path)


def parse_ply(data: bytes, name: str = "<ply>") -> Mesh:
    """Parse PLY data given as bytes; `name` is used in error messages."""
    encoding, elements, body_start = _header(data, name)
    order = _FORMATS[encoding.encode()]
    reader = _AsciiBody(data[body_start:], name) if order is None else _BinaryBody(
        data, body_start, order, name)
    vertices: Optional[np.ndarray] = None
    faces: List[List[int]] = []
    for element in elements:
        columns = reader.element(element)
        if element.name == "vertex":
            missing = [axis for axis in "xyz" if axis not in columns]
            if missing:
                raise MeshFormatError(f"{name}: the vertex element has no {', '.join(missing)} property")
            vertices = np.stack([np.asarray(columns[a], dtype=np.float64) for a in "xyz"], axis=1)
        elif element.name == "face":
            key = next((k for k in _FACE_LISTS if k in columns), None)
            if key is None:
                raise MeshFormatError(f"{name}: the face element has no vertex_indices list")
            faces = [_indices(face, number, name) for number, face in enumerate(columns[key])]
    if vertices is None:
        raise MeshFormatError(f"{name}: the file has no vertex element")
    _check_faces(faces, len(vertices), name)
    return Mesh(vertices, faces, PlySource(encoding))


def _header(data: bytes, name: str) -> Tuple[str, List[_Element], int]:
    if not data.startswith(b"ply"):
        raise MeshFormatError(f"{name}: not a PLY file (no 'ply' ... 'end_header' header)")
    # The header ends at the first line that is exactly "end_header", not at those words in a
    # comment.
    header: List[bytes] = []
    position = 0
    while True:
        newline = data.find(b"\n", position)
        line = data[position:] if newline < 0 else data[position:newline]
        if line.strip() == b"end_header":
            body_start = len(data) if newline < 0 else newline + 1
            break
        if newline < 0:
            raise MeshFormatError(f"{name}: not a PLY file (no 'ply' ... 'end_header' header)")
        header.append(line)
        position = newline + 1
    encoding = None
    elements: List[_Element] = []
    for number, line in enumerate(header[1:], start=2):
        words = line.split()
        if not words or words[0] in (b"comment", b"obj_info"):
            continue
        try:
            if words[0] == b"format":
                if words[1] not in _FORMATS:
                    raise ValueError(f"unknown format {words[1].decode(errors='replace')!r}")
                encoding = words[1].decode()
            elif words[0] == b"element":
                count = int(words[2])
                if count < 0:
                    raise ValueError(f"the element count must be 0 or more, got {count}")
                elements.append(_Element(words[1].decode(errors="replace"), count, []))
            elif words[0] == b"property":
                if not elements:
                    raise ValueError("property before any element")
                if words[1] == b"list":
                    prop = _Property(words[4].decode(errors="replace"), _TYPES[words[3]], _TYPES[words[2]])
                else:
                    prop = _Property(words[2].decode(errors="replace"), _TYPES[words[1]])
                elements[-1].properties.append(prop)
            else:
                raise ValueError(f"unexpected header line {line.decode(errors='replace')!r}")
        except (IndexError, KeyError, ValueError) as error:
            detail = str(error) if isinstance(error, ValueError) else "malformed header line"
            raise MeshFormatError(f"{name}:{number}: {detail}") from None
    if encoding is None:
        raise MeshFormatError(f"{name}: the PLY header has no format line")
    return encoding, elements, body_start


class _AsciiBody:
    """The body of an ASCII file as a stream of whitespace-separated numbers."""

    def __init__(self, body: bytes, name: str) -> None:
        self.tokens = body.split()
        self.position = 0
        self.name = name

    def element(self, element: _Element) -> Dict[str, list]:
        columns: Dict[str, list] = {p.name: [] for p in element.properties}
        tokens, position = self.tokens, self.position
        try:
            if all(p.count_dtype is None for p in element.properties):
                width = len(element.properties)
                block = np.array(tokens[position:position + width * element.count], dtype=np.float64)
                if block.size != width * element.count:
                    raise IndexError
                block = block.reshape(element.count, width)
                for column, prop in enumerate(element.properties):
                    columns[prop.name] = block[:, column]
                self.position = position + width * element.count
                return columns
            for _ in range(element.count):
                for prop in element.properties:
                    if prop.count_dtype is None:
                        columns[prop.name].append(float(tokens[position]))
                        position += 1
                    else:
                        count = int(tokens[position])
                        if count < 0:
                            raise ValueError(f"negative list length {count}")
                        values = tokens[position + 1:position + 1 + count]
                        if len(values) != count:
                            raise IndexError
                        columns[prop.name].append([_number(v, prop.dtype) for v in values])
                        position += 1 + count
        except IndexError:
            raise MeshFormatError(f"{self.name}: the file ends inside the {element.name} element") from None
        except ValueError:
            raise MeshFormatError(f"{self.name}: bad number in the {element.name} element") from None
        self.position = position
        return columns


class _BinaryBody:
    """The body of a binary file, read element by element."""

    def __init__(self, data: bytes, start: int, order: str, name: str) -> None:
        self.data = data
        self.position = start
        self.order = order
        self.name = name

    def element(self, element: _Element) -> Dict[str, list]:
        try:
            if all(p.count_dtype is None for p in element.properties):
                return self._fixed(element)
            return self._with_lists(element)
        except (struct.error, ValueError):
            raise MeshFormatError(f"{self.name}: the file ends inside the {element.name} element") from None

    def _fixed(self, element: _Element) -> Dict[str, list]:
        dtype = np.dtype([(p.name, self.order + p.dtype) for p in element.properties])
        array = np.frombuffer(self.data, dtype=dtype, count=element.count, offset=self.position)
        self.position += dtype.itemsize * element.count
        return {p.name: array[p.name] for p in element.properties}

    def _with_lists(self, element: _Element) -> Dict[str, list]:
        columns: Dict[str, list] = {p.name: [] for p in element.properties}
        data, position = self.data, self.position
        for _ in range(element.count):
            for prop in element.properties:
                if prop.count_dtype is None:
                    item = np.dtype(self.order + prop.dtype)
                    columns[prop.name].append(np.frombuffer(data, item, 1, position)[0])
                    position += item.itemsize
                else:
                    count_type = np.dtype(self.order + prop.count_dtype)
                    count = int(np.frombuffer(data, count_type, 1, position)[0])
                    if count < 0:
                        raise ValueError(f"negative list length {count}")
                    position += count_type.itemsize
                    item = np.dtype(self.order + prop.dtype)
                    columns[prop.name].append(np.frombuffer(data, item, count, position).tolist())
                    position += item.itemsize * count
        self.position = position
        return columns


def _indices(face: list, number: int, name: str) -> List[int]:
    """The corners of a face as ints; a float index must be a whole number, never truncated."""
    indices = []
    for value in face:
        if isinstance(value, float) and not value.is_integer():
            raise MeshFormatError(
                f"{name}: face {number} has the vertex index {value!r}, which is not an integer")
        indices.append(int(value))
    return indices


def _number(token: bytes, dtype: str):
    return float(token) if dtype.startswith("f") else int(token)


def _check_faces(faces: List[List[int]], n: int, name: str) -> None:
    for number, face in enumerate(faces):
        if len(face) < 3:
            raise MeshFormatError(
                f"{name}: face {number} has {len(face)} corner(s); a face needs at least 3")
        for index in face:
            if not 0 <= index < n:
                raise MeshFormatError(
                    f"{name}: face {number} refers to vertex {index}, but the file has "
                    f"{n} vertices (indices 0..{n - 1})")
        twice = repeated_corner(face)
        if twice is not None:
            raise MeshFormatError(
                f"{name}: face {number} lists vertex {twice} twice; the corners of a face must "
                "be different vertices")


def ply_bytes(mesh: Mesh) -> bytes:
    """The PLY data of `mesh`, in the source's encoding if it came from a PLY file."""
    encoding = mesh.source.encoding if isinstance(mesh.source, PlySource) else "binary_little_endian"
    largest = max((len(f) for f in mesh.faces), default=0)
    count_type = "uchar" if largest <= 255 else "int"
    header = (
        "ply\n"
        f"format {encoding} 1.0\n"
        "comment written by velquor\n"
        f"element vertex {len(mesh.vertices)}\n"
        "property double x\nproperty double y\nproperty double z\n"
        f"element face {len(mesh.faces)}\n"
        f"property list {count_type} int vertex_indices\n"
        "end_header\n"
    ).encode("ascii")
    if encoding == "ascii":
        lines = [" ".join(format_float(c) for c in p) for p in mesh.vertices.tolist()]
        lines += [" ".join(map(str, [len(f), *f])) for f in mesh.faces]
        return header + "".join(line + "\n" for line in lines).encode("ascii")
    order = _FORMATS[encoding.encode()]
    body = [mesh.vertices.astype(order + "f8").tobytes()]
    count_format = order + ("B" if count_type == "uchar" else "i")
    for face in mesh.faces:
        body.append(struct.pack(count_format, len(face)))
        body.append(np.asarray(face, dtype=order + "i4").tobytes())
    return header + b"".join(body)
