"""Panel families: panels congruent within a length tolerance, cut from one template.

Two panels with the same number of corners deviate by d when, over every matching of their
corners that keeps the cyclic order (and, if mirror images count as the same panel, the
reversed order of the mirrored panel), the least-squares rigid fit of one outline onto the other
leaves every corner within d of its partner at best. A family is a reference panel and the panels
that deviate from it by at most the tolerance: its template serves every member within the
tolerance. Families are formed greedily: a panel joins the first family whose reference it
matches, else it starts a family of its own, so no two references are within the tolerance.

Finding the candidate references does not compare all pairs. Each panel has a signature: its
sorted edge lengths and its sorted distances between corners two apart (for a quad, its
diagonals), which fix its angles. A deviation d changes each entry by at most 2 d, since each
end of a segment moves by at most d. The panels are hashed by part of the signature (the longest
edges and the sum of the distances two apart), rounded to cells several times wider than what a
deviation within the tolerance can change it by. A reference is entered in every cell that its
box of possible matches touches, and a panel looks only in its own cell, so two panels within
the tolerance always meet, also when they round to neighbouring cells. In the cell the whole
signature is compared before the exact fit.
"""

from __future__ import annotations

from dataclasses import dataclass
from itertools import product
from typing import Dict, List, Tuple

import numpy as np

from .._validate import optional_float
from .panels import PanelSet

# Half-width of the box of signatures a match can have, in tolerances per term: 2 plus room for
# rounding.
_BOX = 2.5
# Cell side in tolerances per term: wider than the box, so that a box touches at most two cells
# per sum.
_CELL = 16.0


@dataclass(frozen=True)
class PanelFamilies:
    """Panels grouped into families of congruent panels.

    Attributes
    ----------
    family : numpy.ndarray, shape (m,)
        Family number of each panel, 0, 1, ... in the order of each family's first panel.
    reference : numpy.ndarray, shape (count,)
        The panel whose outline is each family's template.
    deviation : numpy.ndarray, shape (m,)
        Each panel's deviation from its family's reference (0 for the reference itself).
    tol : float
        The tolerance, in mesh length units.
    mirror : bool
        Whether mirror images were counted as the same panel.
    """

    family: np.ndarray
    reference: np.ndarray
    deviation: np.ndarray
    tol: float
    mirror: bool

    @property
    def count(self) -> int:
        """The number of distinct panels."""
        return int(self.reference.size)

    @property
    def max_deviation(self) -> float:
        """The largest deviation of a panel from its family's reference."""
        return float(self.deviation.max(initial=0.0))

    def sizes(self) -> np.ndarray:
        """Number of panels in each family."""
        return np.bincount(self.family, minlength=self.count)


def panel_families(panel_set: PanelSet, tol: float, *, mirror: bool = False) -> PanelFamilies:
    """Group the panels that are congruent within `tol`.

    Parameters
    ----------
    panel_set : PanelSet
        The panels, from `velquor.panels`.
    tol : float
        Largest corner deviation, in mesh length units, of a panel from its family's reference
        after the best rigid fit (rotation and translation in the plane). Must be > 0.
    mirror : bool, optional
        Also fit mirror images, for panels that may be turned over.

    Returns
    -------
    PanelFamilies

    Examples
    --------
    >>> import velquor
    >>> quads = [[0, 1, 4, 3], [1, 2, 5, 4]]
    >>> grid = [[0, 0, 0], [1, 0, 0], [2, 0, 0], [0, 1, 0], [1, 1, 0], [2, 1, 0]]
    >>> velquor.panel_families(velquor.panels(grid, quads), 1e-6).count
    1
    """
    tol = optional_float(tol, "tol")
    if not tol > 0:
        raise ValueError("the family tolerance must be > 0 (in mesh length units)")
    m = len(panel_set)
    family = np.full(m, -1, dtype=np.int64)
    deviation = np.zeros(m)
    references: List[int] = []
    for size, members, rows in panel_set.corner_rows().groups():
        _group(_centred(panel_set.outlines[rows]), members, tol, mirror, family, deviation,
               references)
    return _numbered(family, np.asarray(references, dtype=np.int64), deviation, tol, mirror)


def _group(outlines: np.ndarray, members: np.ndarray, tol: float, mirror: bool,
           family: np.ndarray, deviation: np.ndarray, references: List[int]) -> None:
    """Give the panels `members` (their centred outlines (c, k, 2)) a family each: fill in
    `family` and `deviation`, and append the new families' references to `references`."""
    shapes = _signatures(outlines)
    hashed, terms = _hashed(shapes, outlines.shape[1])
    cell, reach = _CELL * terms * tol, _BOX * terms * tol
    cells = np.floor(hashed / cell)
    low, high = np.floor((hashed - reach) / cell), np.floor((hashed + reach) / cell)
    entered: Dict[Tuple[float, ...], List[int]] = {}  # cell -> references (member positions)
    # Panels in the order of their cells, so that each cell's panels are fitted together.
    order = np.lexsort(cells.T[::-1])
    keys = [tuple(row) for row in cells[order].tolist()]
    start = 0
    while start < len(order):
        stop = start + 1
        while stop < len(order) and keys[stop] == keys[start]:
            stop += 1
        waiting = order[start:stop]
        known = entered.get(keys[start])
        if known:
            # Only the references whose signature is near a waiting panel's are fitted.
            gaps = np.abs(shapes[waiting][:, None] - shapes[known][None]).max(axis=2)
            for j in np.flatnonzero((gaps <= _BOX * tol).any(axis=0)).tolist():
                waiting = _join(known[j], waiting, outlines, shapes, tol, mirror, members,
                                family, deviation)
        while waiting.size:
            ref = int(waiting[0])
            family[members[ref]] = len(references)
            references.append(int(members[ref]))
            for key in product(*({a, b} for a, b in zip(low[ref].tolist(), high[ref].tolist()))):
                entered.setdefault(key, []).append(ref)
            waiting = _join(ref, waiting[1:], outlines, shapes, tol, mirror, members, family,
                            deviation)
        start = stop


def deviation(outline_a: np.ndarray, outline_b: np.ndarray, *, mirror: bool = False) -> float:
    """The deviation of two outlines (k, 2): the largest corner distance after the least-squares
    rigid fit, at the best matching of their corners (see the module's description)."""
    a, b = (np.asarray(o, dtype=np.float64) for o in (outline_a, outline_b))
    if a.shape != b.shape:
        return float("inf")
    return float(_fit_errors(_centred(a[None])[0], _centred(b[None]), mirror)[0])


def _join(ref: int, waiting: np.ndarray, outlines: np.ndarray, shapes: np.ndarray, tol: float,
          mirror: bool, members: np.ndarray, family: np.ndarray,
          deviation_out: np.ndarray) -> np.ndarray:
    """Put the waiting panels within `tol` of reference `ref` into its family; return the rest."""
    if waiting.size == 0:
        return waiting
    near = np.abs(shapes[waiting] - shapes[ref]).max(axis=1) <= _BOX * tol
    candidates = waiting[near]
    if candidates.size == 0:
        return waiting
    errors = _fit_errors(outlines[ref], outlines[candidates], mirror)
    fits = errors <= tol
    joined = members[candidates[fits]]
    family[joined] = family[members[ref]]
    deviation_out[joined] = errors[fits]
    return np.setdiff1d(waiting, candidates[fits], assume_unique=True)


def _fit_errors(reference: np.ndarray, outlines: np.ndarray, mirror: bool) -> np.ndarray:
    """Deviation of each centred outline of `outlines` (c, k, 2) from the centred `reference`
    (k, 2), minimised over the cyclic matchings (and the mirrored ones)."""
    k = reference.shape[0]
    shifts = np.arange(k)[:, None] + np.arange(k)  # matching s pairs corner i with i + s
    matchings = [outlines[:, shifts % k]]  # (c, s, k, 2)
    if mirror:
        turned = outlines[:, ::-1] * np.array([1.0, -1.0])
        matchings.append(turned[:, shifts % k])
    best = np.full(len(outlines), np.inf)
    for moved in matchings:
        # The rotation that fits the reference onto each matching best (2-D Kabsch).
        cos = np.einsum("kj,cskj->cs", reference, moved)
        sin = np.einsum("k,csk->cs", reference[:, 0], moved[..., 1]) - np.einsum(
            "k,csk->cs", reference[:, 1], moved[..., 0])
        norm = np.hypot(cos, sin)
        cos = np.where(norm > 0, cos / np.where(norm > 0, norm, 1), 1.0)
        sin = np.where(norm > 0, sin / np.where(norm > 0, norm, 1), 0.0)
        rotated_x = cos[..., None] * reference[:, 0] - sin[..., None] * reference[:, 1]
        rotated_y = sin[..., None] * reference[:, 0] + cos[..., None] * reference[:, 1]
        gaps = np.hypot(rotated_x - moved[..., 0], rotated_y - moved[..., 1]).max(axis=2)
        best = np.minimum(best, gaps.min(axis=1))
    return best


def _signatures(outlines: np.ndarray) -> np.ndarray:
    """Sorted edge lengths, then sorted distances between corners two apart, of outlines
    (c, k, 2): shape (c, 2 k). Both are the same for every matching of the corners."""
    edges = np.linalg.norm(np.roll(outlines, -1, axis=1) - outlines, axis=2)
    skips = np.linalg.norm(np.roll(outlines, -2, axis=1) - outlines, axis=2)
    return np.concatenate((np.sort(edges, axis=1), np.sort(skips, axis=1)), axis=1)


def _hashed(shapes: np.ndarray, size: int) -> Tuple[np.ndarray, np.ndarray]:
    """The part of the signatures (c, 2 k) that is hashed, and how many signature entries each
    of its columns sums: the longest edges (at most four, so that a reference is entered in at
    most 2^5 cells) and the sum of the distances two apart."""
    longest = shapes[:, max(size - 4, 0):size]
    hashed = np.concatenate((longest, shapes[:, size:].sum(axis=1, keepdims=True)), axis=1)
    terms = np.concatenate((np.ones(longest.shape[1]), [size]))
    return hashed, terms


def _centred(outlines: np.ndarray) -> np.ndarray:
    """Outlines (c, k, 2) moved so that the mean of their corners is the origin."""
    return outlines - outlines.mean(axis=1, keepdims=True)


def _numbered(family: np.ndarray, references: np.ndarray, deviation: np.ndarray, tol: float,
              mirror: bool) -> PanelFamilies:
    """Renumber the families in the order of their first panels."""
    first = np.full(references.size, np.iinfo(np.int64).max)
    np.minimum.at(first, family, np.arange(family.size))
    order = np.argsort(first, kind="stable")
    number = np.empty_like(order)
    number[order] = np.arange(order.size)
    return PanelFamilies(number[family] if family.size else family, references[order],
                         deviation, tol, mirror)
