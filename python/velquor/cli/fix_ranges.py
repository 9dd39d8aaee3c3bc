"""The vertex indices of `--fix` values such as '0,5,10-20' (ranges include both ends).

The values are read once for their form; each mesh then expands them against its own vertex
count, so a range reaching past the mesh is refused before a single index of it is made.
"""

from __future__ import annotations

from typing import List, Sequence, Tuple

import numpy as np


def parse_ranges(specs: Sequence[str]) -> List[Tuple[int, int]]:
    """The '--fix' values as (first, last) pairs, checked for form only, nothing expanded."""
    ranges: List[Tuple[int, int]] = []
    for spec in specs:
        for part in spec.replace(" ", "").split(","):
            if not part:
                continue
            try:
                if "-" in part[1:]:
                    first, last = part.split("-", 1)
                    low, high = int(first), int(last)
                    if high < low:
                        raise ValueError
                else:
                    low = high = int(part)
            except ValueError:
                raise ValueError(
                    f"--fix: {part!r} is not a vertex index or a range like 10-20") from None
            ranges.append((low, high))
    return ranges


def expand_ranges(ranges: Sequence[Tuple[int, int]], n_vertices: int) -> np.ndarray:
    """The indices of `ranges`; a range (not a single index) reaching outside 0..n-1 is refused
    here, single indices are left to the planarizer, which names the offending index."""
    pieces = []
    for low, high in ranges:
        if high > low and (low < 0 or high >= n_vertices):
            raise ValueError(f"--fix: the range {low}-{high} reaches outside the vertex indices "
                             f"0..{n_vertices - 1}")
        pieces.append(np.arange(low, high + 1, dtype=np.int64))
    return np.concatenate(pieces) if pieces else np.zeros(0, dtype=np.int64)
