"""OFF (Object File Format, ASCII): vertex positions and polygon faces.

The header keyword may carry the usual prefixes (``COFF``, ``NOFF``, ``STOFF`` ...); extra
columns after the three coordinates of a vertex (normals, colours, texture coordinates) and
after the indices of a face (a colour) are skipped. ``#`` starts a comment.
"""

from __future__ import annotations

from typing import Iterator, List, Tuple

import numpy as np

from .mesh import Mesh, MeshFormatError, format_float, repeated_corner


def read_off(path: str) -> Mesh:
    """Read an OFF file into a `Mesh`."""
    with open(path, "rb") as stream:
        data = stream.read()
    return parse_off(data, path)


def parse_off(data: bytes, name: str = "<off>") -> Mesh:
    """Parse OFF text given as bytes; `name` is used in error messages."""
    lines = _content_lines(data)
    number, words = _next(lines, name, "the OFF header")
    keyword = words[0]
    if not keyword.endswith(b"OFF") or keyword.startswith(b"4") or keyword.startswith(b"n"):
        raise MeshFormatError(f"{name}:{number}: not an OFF file (first word {keyword.decode(errors='replace')!r})")
    if b"BINARY" in words[1:2]:
        raise MeshFormatError(f"{name}:{number}: binary OFF files are not supported")
    counts = words[1:]
    if not counts:
        number, counts = _next(lines, name, "the vertex and face counts")
    try:
        n_vertices, n_faces = int(counts[0]), int(counts[1])
    except (IndexError, ValueError):
        raise MeshFormatError(f"{name}:{number}: expected the vertex and face counts") from None
    vertices = np.empty((n_vertices, 3), dtype=np.float64)
    for row in range(n_vertices):
        number, words = _next(lines, name, f"vertex {row}")
        try:
            vertices[row] = [float(w) for w in words[:3]]
        except ValueError:
            raise MeshFormatError(f"{name}:{number}: a vertex needs three numbers") from None
    faces: List[List[int]] = []
    for row in range(n_faces):
        number, words = _next(lines, name, f"face {row}")
        try:
            count = int(words[0])
            face = [int(w) for w in words[1:1 + count]]
        except ValueError:
            raise MeshFormatError(f"{name}:{number}: bad face line") from None
        if len(face) != count:
            raise MeshFormatError(f"{name}:{number}: the face announces {count} corners but lists {len(face)}")
        if count < 3:
            raise MeshFormatError(f"{name}:{number}: face has {count} corner(s); a face needs at least 3")
        for index in face:
            if not 0 <= index < n_vertices:
                raise MeshFormatError(
                    f"{name}:{number}: face refers to vertex {index}, but the file has "
                    f"{n_vertices} vertices (indices 0..{n_vertices - 1})")
        twice = repeated_corner(face)
        if twice is not None:
            raise MeshFormatError(
                f"{name}:{number}: face lists vertex {twice} twice; the corners of a face must "
                "be different vertices")
        faces.append(face)
    return Mesh(vertices, faces, None)


def _content_lines(data: bytes) -> Iterator[Tuple[int, List[bytes]]]:
    for number, line in enumerate(data.splitlines(), start=1):
        words = line.split(b"#", 1)[0].split()
        if words:
            yield number, words


def _next(lines: Iterator[Tuple[int, List[bytes]]], name: str, what: str) -> Tuple[int, List[bytes]]:
    try:
        return next(lines)
    except StopIteration:
        raise MeshFormatError(f"{name}: the file ends before {what}") from None


def off_bytes(mesh: Mesh) -> bytes:
    """The OFF text of `mesh`."""
    out = [f"OFF\n# written by velquor\n{len(mesh.vertices)} {len(mesh.faces)} 0\n"]
    out.extend(" ".join(format_float(c) for c in p) + "\n" for p in mesh.vertices.tolist())
    out.extend(" ".join(map(str, [len(f), *f])) + "\n" for f in mesh.faces)
    return "".join(out).encode("ascii")
