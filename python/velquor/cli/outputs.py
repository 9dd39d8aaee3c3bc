"""The files a command writes: checked before any work starts, written whole or not at all.

A mistake in an output path should cost a second, not a finished optimisation, and must never
cost the input: a report or picture that names the input or another output would overwrite it.
Paths are compared after resolving symbolic links and relative parts.
"""

from __future__ import annotations

import json
import math
import os
import tempfile
from typing import Any, Callable, Optional, Sequence, Tuple

from ..io import mesh_format
from ..io.mesh import check_replaceable, replace_atomically


def check_outputs(inputs: Sequence[str], mesh_output: Optional[str],
                  extras: Sequence[Tuple[str, Optional[str]]]) -> None:
    """Refuse output paths that cannot be written or that would overwrite another file of the run.

    `mesh_output` may name an input (planarizing a file in place); `extras` are (flag, path)
    pairs such as ("--report", "run.json"), each of which must differ from the inputs, from the
    mesh output and from one another. Paths that are None are not given.

    Raises
    ------
    ValueError
        Naming the path and what is wrong with it.
    """
    if mesh_output is not None:
        mesh_format(mesh_output)
        _check_writable(mesh_output)
    taken = [(os.path.realpath(path), "the input" if len(inputs) == 1 else f"the input {path}")
             for path in inputs]
    if mesh_output is not None:
        taken.append((os.path.realpath(mesh_output), "the output mesh"))
    for flag, path in extras:
        if path is None:
            continue
        resolved = os.path.realpath(path)
        for other, role in taken:
            if resolved == other:
                raise ValueError(f"{flag} {path} names {role}; it would be overwritten")
        _check_writable(path)
        taken.append((resolved, f"the file of {flag}"))


def _check_writable(path: str) -> None:
    try:
        check_replaceable(path)
    except PermissionError:
        raise ValueError(f"cannot write {path}: the file is read-only") from None
    if os.path.exists(path) and not os.path.isfile(path) and not os.path.isdir(path):
        # A named pipe, a device or /dev/stdout: written into directly, never replaced.
        if not os.access(path, os.W_OK):
            raise ValueError(f"cannot write {path}: permission denied")
        return
    directory = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(directory):
        raise ValueError(f"cannot write {path}: the directory {directory} does not exist")
    if os.path.isdir(path):
        raise ValueError(f"cannot write {path}: it is a directory")
    try:
        handle, probe = tempfile.mkstemp(prefix=".velquor-", dir=directory)
    except OSError as error:
        raise ValueError(f"cannot write {path}: {error.strerror or error}") from None
    os.close(handle)
    os.remove(probe)


def write_picture(path: str, draw: Callable[[str], None]) -> None:
    """Draw a picture into `path` through a temporary file (see `replace_atomically`).

    The temporary file has the extension of `path`, which names the picture's format.
    """
    replace_atomically(path, draw, suffix=os.path.splitext(path)[1])


def json_bytes(document: Any) -> bytes:
    """`document` as indented JSON text; a number that is not finite becomes null, since JSON
    has no NaN or infinity and a reader must never meet them."""
    return (json.dumps(_finite(document), indent=2, allow_nan=False) + "\n").encode("utf-8")


def _finite(value: Any) -> Any:
    if isinstance(value, float):
        return value if math.isfinite(value) else None
    if isinstance(value, dict):
        return {key: _finite(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [_finite(item) for item in value]
    return value


def require_drawers(plot: Optional[str], html: Optional[str]) -> None:
    """Refuse a --plot picture format or a missing drawing library before any work starts."""
    if plot:
        from .._plot import picture_format, require_matplotlib

        picture_format(plot)
        require_matplotlib()
    if html:
        from ..html_report import require_plotly

        require_plotly()
