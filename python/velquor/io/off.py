"""OFF (Object File Format, ASCII): vertex positions and polygon faces.

The header keyword may carry the usual prefixes (``COFF``, ``NOFF``, ``STOFF`` ...); extra
columns after the three coordinates of a vertex (normals, colours, texture coordinates) and
after the indices of a face (a colour) are skipped. ``#`` starts a comment. A face's corner
count and indices are whitespace-separated tokens that may run over several lines; what follows
the last index on its line is the face's optional colour.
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
    _check_counts(n_vertices, n_faces, len(data), f"{name}:{number}")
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
        first = number
        try:
            count = int(words[0])
        except ValueError:
            raise MeshFormatError(f"{name}:{number}: bad face line") from None
        if count < 3:
            raise MeshFormatError(f"{name}:{number}: face has {count} corner(s); a face needs at least 3")
        tokens = words[1:]
        while len(tokens) < count:
            following = next(lines, None)
            if following is None:
                raise MeshFormatError(f"{name}:{first}: the face announces {count} corners but "
                                      f"lists {len(tokens)} before the file ends")
            number, words = following
            tokens.extend(words)
        try:
            face = [int(w) for w in tokens[:count]]
        except ValueError:
            raise MeshFormatError(f"{name}:{number}: bad vertex index in face {row}") from None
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


def _check_counts(n_vertices: int, n_faces: int, size: int, where: str) -> None:
    """Refuse counts below 0, and a vertex count that a file of `size` bytes cannot hold (a
    vertex takes at least 6 bytes, "0 0 0" and a separator) before its array is allocated."""
    if n_vertices < 0 or n_faces < 0:
        raise MeshFormatError(f"{where}: the vertex and face counts must be 0 or more, "
                              f"got {n_vertices} and {n_faces}")
    if 6 * n_vertices > size + 1:
        raise MeshFormatError(f"{where}: the header announces {n_vertices} vertices, more than "
                              f"the file's {size} bytes can hold")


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
