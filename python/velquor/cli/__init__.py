"""The `velquor` command: planarize mesh files, check how planar their faces are, or lay their
faces flat as cut drawings and a panel schedule.

Exit status: 0 on success, 1 when `check` finds faces above the tolerance (or corners outside
the --min-corner-angle / --max-corner-angle guard), 2 on any error
(the error is one line on stderr, never a traceback).
"""

from __future__ import annotations

from typing import Optional, Sequence

from .errors import (EXIT_ERROR, EXIT_INTERRUPTED, EXIT_OK, EXIT_TERMINATED, describe,
                     print_error)
from .parser import build_parser
from .streams import tolerant_standard_streams
from .termination import Terminated, sigterm_raises


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Run the command line; returns the exit status."""
    with tolerant_standard_streams(), sigterm_raises():
        try:
            arguments = build_parser().parse_args(argv)
            return arguments.handler(arguments)
        except KeyboardInterrupt:
            print_error("interrupted")
            return EXIT_INTERRUPTED
        except Terminated:
            print_error("terminated")
            return EXIT_TERMINATED
        except SystemExit as leaving:  # --help and --version print, then leave
            return leaving.code if isinstance(leaving.code, int) else EXIT_OK
        except Exception as error:  # every failure becomes one line, never a traceback
            print_error(describe(error))
            return EXIT_ERROR


__all__ = ["main", "build_parser"]
