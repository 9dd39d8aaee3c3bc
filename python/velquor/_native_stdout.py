"""The C library's stdout buffer, where the compiled modules' output may wait."""

from __future__ import annotations


def flush_native_stdout() -> None:
    """Flush the C library's stdout buffer, where the compiled module's output may wait.

    When stdout is a pipe or a file, text written by native code can sit in the C buffer
    while Python writes later text straight through; flushing keeps the output in order.
    """
    try:
        import ctypes

        ctypes.CDLL(None).fflush(None)
    except (OSError, AttributeError, TypeError):  # pragma: no cover - no C library to reach
        pass
