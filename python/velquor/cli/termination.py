"""SIGTERM (`kill PID`, `subprocess.terminate()`) ends a run as Ctrl-C does: nothing half-written.

The signal becomes an exception, so every file being written is removed or completed on the way
out. A batch's workers end with the main process: they are terminated when it leaves early, and
the system sends them SIGTERM if it dies without a word (SIGKILL), instead of leaving them to run
the rest of their files for nobody.
"""

from __future__ import annotations

import contextlib
import signal
import threading
from typing import Any, Iterator


class Terminated(SystemExit):
    """SIGTERM arrived; like KeyboardInterrupt, not an error of the work. A SystemExit, so that a
    worker waiting for its next file leaves quietly, with the status of a terminated process."""


def _raise_terminated(number: int, frame: Any) -> None:
    raise Terminated(128 + signal.SIGTERM)


@contextlib.contextmanager
def sigterm_raises() -> Iterator[None]:
    """Within the block, SIGTERM raises `Terminated` in the main thread (elsewhere: no change)."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    previous = signal.signal(signal.SIGTERM, _raise_terminated)
    try:
        yield
    finally:
        signal.signal(signal.SIGTERM, previous)


def start_worker() -> None:
    """Initializer of a batch worker: SIGTERM raises `Terminated`, and comes when the parent dies."""
    signal.signal(signal.SIGTERM, _raise_terminated)
    _terminate_with_parent()


def _terminate_with_parent() -> None:
    try:
        import ctypes

        set_parent_death_signal = 1  # PR_SET_PDEATHSIG of prctl(2), Linux only
        ctypes.CDLL(None, use_errno=True).prctl(set_parent_death_signal, int(signal.SIGTERM))
    except (OSError, AttributeError, TypeError):  # pragma: no cover - not Linux
        pass
