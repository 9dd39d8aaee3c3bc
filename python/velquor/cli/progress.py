"""A one-line progress bar on stderr for the rounds of the robust method."""

from __future__ import annotations

import sys
from typing import Optional, TextIO


class RoundProgress:
    """Callable ``progress(round, weight, energy, max_planarity)`` that draws a bar.

    On a terminal the bar is redrawn in place; otherwise (a pipe, a log file) every round gets
    its own line. Call `close` once the run is over to end the line.
    """

    def __init__(self, rounds: int, stream: Optional[TextIO] = None, width: int = 20) -> None:
        self.rounds = max(int(rounds), 1)
        self.stream = sys.stderr if stream is None else stream
        self.width = width
        self.in_place = bool(getattr(self.stream, "isatty", lambda: False)())
        self.drawn = False

    def __call__(self, round_index: int, weight: float, energy: float, max_planarity: float) -> None:
        # Rounds are numbered from 0, as in every other line the user sees; the count in
        # brackets says how many of the planned rounds are done.
        done = min(round_index + 1, self.rounds)
        filled = round(self.width * done / self.rounds)
        line = (f"[{'#' * filled}{'.' * (self.width - filled)}] round {round_index} "
                f"({done} of {self.rounds} done)  "
                f"weight {weight:.1e}  energy {energy:.3e}  max planarity {max_planarity:.2e}")
        if self.in_place:
            self.stream.write("\r" + line + "\033[K")
        else:
            self.stream.write(line + "\n")
        self.stream.flush()
        self.drawn = True

    def close(self) -> None:
        if self.in_place and self.drawn:
            self.stream.write("\n")
            self.stream.flush()
        self.drawn = False
