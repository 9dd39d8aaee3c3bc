"""Standard streams that may be closed or broken, handled the way well-behaved Unix tools do.

`velquor check mesh.obj | head -c 0` closes the pipe before anything is written, and a shell can
start the command with stdout or stderr closed (`>&-`). Neither is a failure of the work: the
messages that cannot be shown are dropped quietly and every file the user named is still written.

A closed descriptor 0, 1 or 2 is also a hazard: the next file opened would receive that number,
and everything printed to "stdout" (by Python or by the compiled module) would land in it. Closed
descriptors are therefore reopened on the null device first.
"""

from __future__ import annotations

import contextlib
import errno
import os
import sys
from typing import Iterator, TextIO

from .._native_stdout import flush_native_stdout


def _reopen_closed_descriptors() -> None:
    for descriptor in (0, 1, 2):
        try:
            os.fstat(descriptor)
        except OSError:
            null = os.open(os.devnull, os.O_RDWR)
            if null != descriptor:
                os.dup2(null, descriptor)
                os.close(null)


def _silence_descriptor(stream: TextIO) -> None:
    """Point the descriptor under `stream` at the null device, so that the interpreter's final
    flush and the compiled module's output go nowhere instead of failing again."""
    try:
        descriptor = stream.fileno()
    except (AttributeError, OSError, ValueError):
        return
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(null, descriptor)
    finally:
        os.close(null)


_GONE = (BrokenPipeError, ConnectionResetError)


def _is_gone(error: BaseException) -> bool:
    if isinstance(error, _GONE):
        return True
    if isinstance(error, OSError):
        return error.errno in (errno.EPIPE, errno.EBADF)
    return isinstance(error, ValueError)  # writing to a closed file object


class QuietStream:
    """A text stream that drops its output for good once the reader has gone away."""

    def __init__(self, stream: TextIO, name: str) -> None:
        self._stream = stream
        self._name = name
        self.gone = False

    def write(self, text: str) -> int:
        if not self.gone:
            try:
                return self._stream.write(text)
            except Exception as error:
                self._give_up(error)
        return len(text)

    def flush(self) -> None:
        if not self.gone:
            try:
                self._stream.flush()
            except Exception as error:
                self._give_up(error)

    def _give_up(self, error: Exception) -> None:
        if not _is_gone(error):
            if isinstance(error, OSError) and error.filename is None:  # e.g. a full disk
                raise OSError(error.errno, error.strerror, self._name) from None
            raise error
        self.gone = True
        _silence_descriptor(self._stream)

    def fileno(self) -> int:
        return self._stream.fileno()

    def isatty(self) -> bool:
        try:
            return not self.gone and self._stream.isatty()
        except (AttributeError, ValueError):
            return False

    def __getattr__(self, name: str):
        return getattr(self._stream, name)


@contextlib.contextmanager
def tolerant_standard_streams() -> Iterator[None]:
    """Within the block, stdout and stderr that are closed or broken swallow what is written."""
    _reopen_closed_descriptors()
    saved = sys.stdout, sys.stderr
    null = None
    if sys.stdout is None or sys.stderr is None:
        null = open(os.devnull, "w")
    sys.stdout = QuietStream(sys.stdout if sys.stdout is not None else null, "<stdout>")
    sys.stderr = QuietStream(sys.stderr if sys.stderr is not None else null, "<stderr>")
    try:
        yield
    finally:
        try:
            sys.stdout.flush()
        except OSError:  # already reported, as the error of the command
            pass
        sys.stdout, sys.stderr = saved
        if null is not None:
            null.close()


@contextlib.contextmanager
def native_stdout_silenced() -> Iterator[None]:
    """Within the block, what the compiled module writes to descriptor 1 goes to the null device."""
    sys.stdout.flush()
    flush_native_stdout()
    saved = os.dup(1)
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(null, 1)
        yield
    finally:
        flush_native_stdout()
        os.dup2(saved, 1)
        os.close(saved)
        os.close(null)
