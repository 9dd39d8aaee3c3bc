"""Exit statuses and the one line on stderr that every failure of the command becomes."""

from __future__ import annotations

import sys

EXIT_OK = 0
EXIT_ABOVE_TOLERANCE = 1
EXIT_ERROR = 2
EXIT_INTERRUPTED = 130
EXIT_TERMINATED = 143


class UsageError(Exception):
    """A mistake in the command line, reported like any other error."""


def describe(error: BaseException) -> str:
    """The text of the error line for `error`, without the tool's name."""
    if isinstance(error, OSError) and error.filename is not None and error.strerror:
        return f"{error.filename}: {error.strerror}"
    if isinstance(error, RuntimeError):
        return f"planarization failed: {error}"
    if isinstance(error, (ValueError, TypeError, ImportError, UsageError)):
        return str(error)
    return f"unexpected {type(error).__name__}: {error}"


def one_line(message: str) -> str:
    """`message` with its line breaks and runs of spaces made single spaces."""
    return " ".join(message.split())


def print_error(message: str) -> None:
    """``velquor: error: <message>`` on stderr, after whatever stdout still holds."""
    sys.stdout.flush()
    print(f"velquor: error: {one_line(message)}", file=sys.stderr, flush=True)
