"""The in-memory mesh that the file readers return and the writers take."""

from __future__ import annotations

import errno
import os
import shutil
import stat
import tempfile
from dataclasses import dataclass, field
from typing import Any, Callable, List, Optional, Sequence

import numpy as np


class MeshFormatError(ValueError):
    """A mesh file could not be understood; the message names the file and, where known, the line."""


@dataclass
class Mesh:
    """Vertex positions and polygon faces, plus what is needed to rewrite the source file.

    Attributes
    ----------
    vertices : numpy.ndarray, shape (n, 3)
        Vertex positions (float64).
    faces : list of list of int
        0-based vertex indices of each face in cyclic order, exactly as in the file (never
        triangulated).
    source : object, optional
        Format-specific record of the file the mesh was read from; an OBJ writer uses it to
        keep every line except the vertex positions byte for byte.
    """

    vertices: np.ndarray
    faces: List[List[int]]
    source: Optional[Any] = field(default=None, repr=False)

    def with_vertices(self, vertices: np.ndarray) -> "Mesh":
        """A copy with new vertex positions and the same faces and source."""
        points = np.asarray(vertices, dtype=np.float64)
        if points.shape != self.vertices.shape:
            raise ValueError(
                f"new vertices have shape {points.shape}, the mesh has {self.vertices.shape}"
            )
        return Mesh(points.copy(), self.faces, self.source)


def format_float(value: float) -> str:
    """The shortest text that reads back as exactly the same double."""
    return repr(float(value))


def repeated_corner(face: Sequence[int]) -> Optional[int]:
    """The first vertex that `face` lists twice, or None when its corners are all different."""
    seen = set()
    for index in face:
        if index in seen:
            return index
        seen.add(index)
    return None


def write_atomically(path: str, data: bytes) -> None:
    """Write `data` to `path` through a temporary file, so a failed write leaves no half file.

    A symbolic link is written through: its target gets the data and the link stays.
    """

    def fill(temporary: str) -> None:
        with open(temporary, "wb") as stream:
            stream.write(data)

    replace_atomically(path, fill)


def replace_atomically(path: str, fill: Callable[[str], None], suffix: str = "") -> None:
    """Let `fill` write a temporary file next to `path`, then rename it to `path`.

    Either `path` ends up with the complete new contents (and the permissions of the file it
    replaces), or it is left as it was and no temporary file remains. A symbolic link is written
    through. A file whose mode forbids writing is refused, as `cp` refuses it. A path that is no
    regular file (a named pipe, a device, /dev/stdout) cannot be replaced by renaming: the
    contents are written into it once they are complete. An OSError names `path`, not the
    temporary file. `suffix` is the temporary file's extension, for writers that choose the
    format by it.
    """
    if not _writable_in_place(path):
        _fill_then_copy(path, fill, suffix)
        return
    given = path
    if os.path.islink(path):
        path = os.path.realpath(path)
    directory = os.path.dirname(os.path.abspath(path))
    try:
        handle, temporary = tempfile.mkstemp(prefix=".velquor-", suffix=suffix, dir=directory)
    except OSError as error:
        raise OSError(error.errno, error.strerror, given) from None
    try:
        os.close(handle)
        fill(temporary)
        with open(temporary, "rb") as stream:
            os.fsync(stream.fileno())
        if os.path.exists(path):
            os.chmod(temporary, os.stat(path).st_mode & 0o7777)
        else:
            umask = os.umask(0)
            os.umask(umask)
            os.chmod(temporary, 0o666 & ~umask)
        os.replace(temporary, path)
    except BaseException as error:
        if os.path.exists(temporary):
            os.remove(temporary)
        if isinstance(error, OSError) and error.filename != given:
            raise OSError(error.errno, error.strerror or str(error), given) from None
        raise


def check_replaceable(path: str) -> None:
    """Raise PermissionError (naming `path`) if `path` is a file whose mode forbids writing.

    The mode is read, not only the right to write: a file marked read-only is kept even for
    a user (root) whom the system would let write it, as `cp` does.
    """
    try:
        status = os.stat(path)
    except OSError:  # nothing there yet (or not reachable): the write itself will tell
        return
    if stat.S_ISREG(status.st_mode) and (not status.st_mode & 0o222
                                          or not os.access(path, os.W_OK)):
        raise PermissionError(errno.EACCES, "Permission denied: the file is read-only", path)


def _writable_in_place(path: str) -> bool:
    """True when `path` is a regular file or nothing yet, so a renamed file can replace it."""
    check_replaceable(path)
    try:
        return stat.S_ISREG(os.stat(path).st_mode)
    except OSError:
        return True


def _fill_then_copy(path: str, fill: Callable[[str], None], suffix: str) -> None:
    """Write the complete contents into a private file first, then into the special file
    `path` in one go, so a reader of a pipe never sees a failed half."""
    with tempfile.TemporaryDirectory(prefix="velquor-") as directory:
        temporary = os.path.join(directory, "contents" + suffix)
        fill(temporary)
        try:
            with open(temporary, "rb") as source, open(path, "wb") as target:
                shutil.copyfileobj(source, target)
        except OSError as error:
            raise OSError(error.errno, error.strerror or str(error), path) from None
