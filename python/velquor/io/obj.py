"""Wavefront OBJ: polygon faces as they are, and rewriting that only touches vertex positions.

The file is handled as bytes, so names in any encoding and any line endings survive; a UTF-8
byte-order mark is skipped and written back. A data statement may continue over several lines
with a trailing backslash; a ``#`` comment ends at its line end, backslash or not. Face corners may be
written ``v``, ``v/vt``, ``v//vn`` or ``v/vt/vn``; negative indices count back from the last
vertex defined so far. Everything that is not a ``v`` or ``f`` statement (texture coordinates,
normals, groups, objects, materials, smoothing groups, lines, comments) is kept as raw bytes.
"""

from __future__ import annotations

import re
from dataclasses import dataclass
from typing import List, Tuple

import numpy as np

from .mesh import Mesh, MeshFormatError, format_float, repeated_corner

# The code part of a single-line vertex statement: keyword, three coordinates, then whatever
# follows (an optional w or vertex colour), all kept as they are.
_VERTEX_LINE = re.compile(rb"^(\s*v\s+)(\S+)(\s+)(\S+)(\s+)(\S+)(.*)$", re.DOTALL)
_BOM = b"\xef\xbb\xbf"


@dataclass(frozen=True)
class ObjSource:
    """The raw lines of an OBJ file and where its vertex statements are.

    Attributes
    ----------
    lines : list of bytes
        Physical lines including their line endings (without a byte-order mark).
    vertex_statements : list of (int, int)
        For each vertex, in order, the range [first, last) of physical lines of its statement.
    prefix : bytes
        The byte-order mark the file started with, if any.
    """

    lines: List[bytes]
    vertex_statements: List[Tuple[int, int]]
    prefix: bytes = b""


def read_obj(path: str) -> Mesh:
    """Read an OBJ file into a `Mesh` whose source allows a faithful rewrite."""
    with open(path, "rb") as stream:
        data = stream.read()
    return parse_obj(data, path)


def parse_obj(data: bytes, name: str = "<obj>") -> Mesh:
    """Parse OBJ text given as bytes; `name` is used in error messages."""
    prefix = _BOM if data.startswith(_BOM) else b""
    lines = data[len(prefix):].splitlines(keepends=True)
    coordinates: List[Tuple[float, float, float]] = []
    statements: List[Tuple[int, int]] = []
    faces: List[List[int]] = []
    face_lines: List[int] = []
    for first, last, text in _statements(lines):
        tokens = text.split(b"#", 1)[0].split()
        if not tokens:
            continue
        keyword = tokens[0]
        if keyword == b"v":
            coordinates.append(_vertex(tokens, name, first))
            statements.append((first, last))
        elif keyword in (b"f", b"fo"):
            faces.append(_face(tokens[1:], len(coordinates), name, first))
            face_lines.append(first)
    n = len(coordinates)
    for face, line in zip(faces, face_lines):
        for index in face:
            if index >= n:
                raise MeshFormatError(
                    f"{name}:{line + 1}: face refers to vertex {index + 1}, but the file "
                    f"defines only {n} vertices"
                )
    vertices = np.array(coordinates, dtype=np.float64).reshape(n, 3)
    return Mesh(vertices, faces, ObjSource(lines, statements, prefix))


def _statements(lines: List[bytes]):
    """Yield (first line, end line, joined text) of each statement, following continuations."""
    index = 0
    while index < len(lines):
        first = index
        parts = []
        while True:
            content = lines[index].rstrip(b"\r\n")
            index += 1
            if content.endswith(b"\\") and b"#" not in content and index < len(lines):
                parts.append(content[:-1] + b" ")
                continue
            parts.append(content)
            break
        yield first, index, b"".join(parts)


def _vertex(tokens: List[bytes], name: str, line: int) -> Tuple[float, float, float]:
    if len(tokens) < 4:
        raise MeshFormatError(f"{name}:{line + 1}: a vertex needs three coordinates")
    try:
        x, y, z = (float(t) for t in tokens[1:4])
    except ValueError:
        raise MeshFormatError(
            f"{name}:{line + 1}: bad vertex coordinate in {b' '.join(tokens).decode(errors='replace')!r}"
        ) from None
    return x, y, z


def _face(corners: List[bytes], defined: int, name: str, line: int) -> List[int]:
    if len(corners) < 3:
        raise MeshFormatError(
            f"{name}:{line + 1}: face has {len(corners)} corner(s); a face needs at least 3"
        )
    face = []
    for corner in corners:
        token = corner.split(b"/", 1)[0]
        try:
            number = int(token)
        except ValueError:
            raise MeshFormatError(
                f"{name}:{line + 1}: bad vertex index {corner.decode(errors='replace')!r}"
            ) from None
        if number > 0:
            index = number - 1
        elif number < 0:
            index = defined + number
            if index < 0:
                raise MeshFormatError(
                    f"{name}:{line + 1}: relative vertex index {number} reaches before the "
                    f"first vertex ({defined} defined so far)"
                )
        else:
            raise MeshFormatError(f"{name}:{line + 1}: vertex index 0 is not valid (OBJ counts from 1)")
        face.append(index)
    twice = repeated_corner(face)
    if twice is not None:
        raise MeshFormatError(
            f"{name}:{line + 1}: face lists vertex {twice + 1} twice; the corners of a face "
            "must be different vertices")
    return face


def obj_bytes(mesh: Mesh) -> bytes:
    """The OBJ text of `mesh`: its source file with new positions, or a plain new file."""
    source = mesh.source
    if isinstance(source, ObjSource) and len(source.vertex_statements) == len(mesh.vertices):
        return _rewrite(source, mesh.vertices)
    return _fresh(mesh)


def _rewrite(source: ObjSource, vertices: np.ndarray) -> bytes:
    lines = list(source.lines)
    for (first, last), point in zip(source.vertex_statements, vertices.tolist()):
        numbers = [format_float(c).encode("ascii") for c in point]
        if last - first == 1:
            code, rest = _split_comment(lines[first])
            match = _VERTEX_LINE.match(code)
            if match:
                lines[first] = b"".join(
                    (match.group(1), numbers[0], match.group(3), numbers[1], match.group(5),
                     numbers[2], match.group(7), rest)
                )
                continue
        # A statement continued over several lines becomes one line with the same extras and
        # the comment of its last line (only the last line can have one).
        joined = b" ".join(line.rstrip(b"\r\n").rstrip(b"\\") for line in lines[first:last])
        tokens = joined.split(b"#", 1)[0].split()
        _, rest = _split_comment(lines[last - 1])
        comment = rest.rstrip(b"\r\n")
        ending = rest[len(comment):]
        lines[first] = b" ".join([b"v", *numbers, *tokens[4:], *([comment] if comment else [])]) + ending
        for index in range(first + 1, last):
            lines[index] = b""
    return source.prefix + b"".join(lines)


def _split_comment(line: bytes) -> Tuple[bytes, bytes]:
    """(code, rest) of a physical line: rest is the comment from '#' on plus the line ending."""
    content = line.rstrip(b"\r\n")
    hash_at = content.find(b"#")
    cut = len(content) if hash_at < 0 else hash_at
    return line[:cut], line[cut:]


def _fresh(mesh: Mesh) -> bytes:
    out = ["# written by velquor\n"]
    out.extend(f"v {' '.join(format_float(c) for c in p)}\n" for p in mesh.vertices.tolist())
    out.extend(f"f {' '.join(str(i + 1) for i in face)}\n" for face in mesh.faces)
    return "".join(out).encode("ascii")
