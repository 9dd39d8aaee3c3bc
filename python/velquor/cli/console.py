"""Plain text on a redirected stdout: the compiled modules' colour codes, removed on the way.

The classic module colours its lines with ANSI escape codes, which belong on a terminal; in a
pipe or a log file they are noise. The compiled code writes to file descriptor 1 itself, so the
descriptor is pointed at a spool file for the duration of a call, and a thread forwards what
arrives there, line by line and without escape codes, to the real stdout. Nothing waits on the
thread: the spool takes everything even while the interpreter lock is held, and whatever the
thread has not forwarded yet is forwarded when the call ends.
"""

from __future__ import annotations

import os
import re
import sys
import tempfile
import threading
from contextlib import contextmanager
from typing import Iterator

from .._native_stdout import flush_native_stdout

#: Control sequences: colours (CSI ... m) and any other CSI sequence, e.g. erase-line.
ANSI_SEQUENCE = re.compile(rb"\x1b\[[0-9;?]*[ -/]*[@-~]")

_POLL_SECONDS = 0.05


def strip_ansi(data: bytes) -> bytes:
    """`data` without ANSI control sequences."""
    return ANSI_SEQUENCE.sub(b"", data)


@contextmanager
def plain_stdout() -> Iterator[None]:
    """Within the block, strip escape codes from everything written to stdout (native code too).

    Does nothing when stdout is a terminal or has no file descriptor.
    """
    try:
        descriptor = sys.stdout.fileno()
        terminal = os.isatty(descriptor)
    except (AttributeError, OSError, ValueError):
        terminal, descriptor = True, -1
    if terminal:
        yield
        return
    sys.stdout.flush()
    flush_native_stdout()
    target = os.dup(descriptor)
    with tempfile.TemporaryFile() as spool:
        os.dup2(spool.fileno(), descriptor)
        done = threading.Event()
        forwarder = threading.Thread(target=_forward, args=(spool.fileno(), target, done),
                                     daemon=True)
        forwarder.start()
        try:
            yield
        finally:
            sys.stdout.flush()
            flush_native_stdout()
            os.dup2(target, descriptor)
            done.set()
            forwarder.join()
            os.close(target)


def _forward(spool: int, target: int, done: threading.Event) -> None:
    """Copy complete lines from the spool to `target`, stripped; the rest once `done` is set."""
    offset, pending, broken = 0, b"", False
    while True:
        finished = done.wait(_POLL_SECONDS)
        while True:
            chunk = os.pread(spool, 1 << 16, offset)
            if not chunk:
                break
            offset += len(chunk)
            pending += chunk
        cut = len(pending) if finished else pending.rfind(b"\n") + 1
        if cut and not broken:
            try:
                _write_all(target, strip_ansi(pending[:cut]))
            except OSError:  # e.g. the reader of a pipe went away; the caller finds out itself
                broken = True
        pending = pending[cut:]
        if finished:
            return


def _write_all(target: int, data: bytes) -> None:
    view = memoryview(data)
    while view:
        view = view[os.write(target, view):]
