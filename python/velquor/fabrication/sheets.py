"""Panels placed on rectangular sheets: simple rows sorted by size, not nesting.

The panels are sorted by the height of their bounding boxes (tallest first) and placed left to
right in rows; a row that is full starts the next one above it, a sheet that is full starts the
next sheet. Panels keep the orientation of their own frame (first edge along x), so a drawn
outline is its schedule outline moved, never turned. This wastes material next to a true nesting
of the shapes, which is out of scope: the drawings are for labelled cutting and checking.

In a drawing the sheets stand side by side along x, a tenth of a sheet width apart.
"""

from __future__ import annotations

import math
import re
from dataclasses import dataclass
from typing import Optional, Tuple

import numpy as np

from .panels import PanelSet

_SHEET = re.compile(r"^\s*([^xX*]+?)\s*[xX*]\s*([^xX*]+?)\s*$")


def parse_sheet(text: str) -> Tuple[float, float]:
    """Width and height from a sheet size such as ``"3000x1500"``.

    Raises
    ------
    ValueError
        Unless the text is two finite positive numbers joined by ``x``.
    """
    match = _SHEET.match(str(text))
    try:
        if match is None:
            raise ValueError
        width, height = float(match.group(1)), float(match.group(2))
    except ValueError:
        raise ValueError(f"a sheet size is WIDTHxHEIGHT, e.g. 3000x1500; got {text!r}") from None
    if not (math.isfinite(width) and math.isfinite(height) and width > 0 and height > 0):
        raise ValueError(f"a sheet's width and height must be finite and > 0; got {text!r}")
    return width, height


@dataclass(frozen=True)
class SheetLayout:
    """Where each panel lies on which sheet.

    Attributes
    ----------
    width, height : float
        The sheet size, in mesh units.
    gap : float
        The space kept between panels and along the sheet's edges.
    sheet : numpy.ndarray, shape (m,)
        The sheet of each panel, 0, 1, ...
    shift : numpy.ndarray, shape (m, 2)
        What is added to a panel's outline to place it on its sheet (sheet coordinates: the
        sheet's lower-left corner at the origin).
    count : int
        The number of sheets.
    """

    width: float
    height: float
    gap: float
    sheet: np.ndarray
    shift: np.ndarray
    count: int

    def sheet_origin(self, sheet: int) -> float:
        """The x of sheet `sheet`'s lower-left corner in a drawing of all sheets."""
        return sheet * 1.1 * self.width

    def drawing_outlines(self, panel_set: PanelSet) -> np.ndarray:
        """Every outline corner in drawing coordinates (all sheets side by side), (N, 2)."""
        owner = panel_set.corner_panels()
        placed = panel_set.outlines + self.shift[owner]
        placed[:, 0] += self.sheet_origin(1) * self.sheet[owner]
        return placed

    def label_places(self, panel_set: PanelSet) -> Tuple[np.ndarray, np.ndarray]:
        """Drawing coordinates (m, 2) and text heights (m,) of the panels' labels: at each
        outline's centroid, sized by the outline's inradius-like width 2 area / perimeter."""
        centre = _centroids(panel_set) + self.shift
        centre[:, 0] += self.sheet_origin(1) * self.sheet
        perimeter = np.add.reduceat(panel_set.edge_lengths, panel_set.offsets[:-1])
        width = 2 * panel_set.areas / perimeter
        characters = np.fromiter((len(label) for label in panel_set.labels), dtype=np.float64,
                                 count=len(panel_set))
        # A character is about 0.6 text heights wide in the CAD fonts.
        return centre, np.minimum(0.6 * width, 1.1 * width / (0.6 * characters))


def lay_out(panel_set: PanelSet, width: float, height: float,
            gap: Optional[float] = None) -> SheetLayout:
    """Place the panels on sheets of `width` x `height` in rows sorted by size.

    Parameters
    ----------
    panel_set : PanelSet
    width, height : float
        The sheet size, in mesh units.
    gap : float, optional
        Space between panels and along the sheet edges [1% of the shorter sheet side].

    Raises
    ------
    ValueError
        For a sheet size or gap that is not a finite positive number, and, naming the panel,
        for a panel that does not fit on a sheet.
    """
    width, height = _positive(width, "sheet width"), _positive(height, "sheet height")
    gap = 0.01 * min(width, height) if gap is None else _number(gap, "gap")
    if not (gap >= 0 and 2 * gap < min(width, height)):
        raise ValueError(f"the gap must be >= 0 and leave room on the {width:g} x {height:g} "
                         f"sheet, got {gap!r}")
    low, size = panel_set.extents()
    room_x, room_y = width - 2 * gap, height - 2 * gap
    too_big = (size[:, 0] > room_x) | (size[:, 1] > room_y)
    if too_big.any():
        i = int(np.flatnonzero(too_big)[0])
        raise ValueError(
            f"panel {panel_set.labels[i]} is {size[i, 0]:.6g} x {size[i, 1]:.6g}, larger than "
            f"the {width:g} x {height:g} sheet less its {gap:g} margins"
            + (f" ({int(too_big.sum())} such panels)" if too_big.sum() > 1 else ""))
    order = np.lexsort((np.arange(len(panel_set)), -size[:, 0], -size[:, 1]))
    sheet = np.zeros(len(panel_set), dtype=np.int64)
    corner = np.zeros((len(panel_set), 2))
    number, x, y, row = 0, gap, gap, 0.0
    sizes = size.tolist()
    for i in order.tolist():
        w, h = sizes[i]
        if x + w > width - gap:  # the row is full
            x, y, row = gap, y + row + gap, 0.0
        if y + h > height - gap:  # the sheet is full
            number, x, y, row = number + 1, gap, gap, 0.0
        sheet[i], corner[i] = number, (x, y)
        x, row = x + w + gap, max(row, h)
    return SheetLayout(float(width), float(height), float(gap), sheet, corner - low,
                       number + 1 if len(panel_set) else 0)


def _number(value: object, name: str) -> float:
    try:
        number = float(value)  # type: ignore[arg-type]
    except (TypeError, ValueError):
        raise TypeError(f"the {name} must be a number, got {value!r}") from None
    if not math.isfinite(number):
        raise ValueError(f"the {name} must be finite, got {value!r}")
    return number


def _positive(value: object, name: str) -> float:
    number = _number(value, name)
    if not number > 0:
        raise ValueError(f"the {name} must be > 0, got {value!r}")
    return number


def _centroids(panel_set: PanelSet) -> np.ndarray:
    """The area centroid of each outline in its own frame, (m, 2)."""
    points = panel_set.outlines
    owner = panel_set.corner_panels()
    following = np.arange(len(points)) + 1
    following[panel_set.offsets[1:] - 1] = panel_set.offsets[:-1]  # each outline closes
    nxt = points[following]
    cross = points[:, 0] * nxt[:, 1] - points[:, 1] * nxt[:, 0]
    area = np.bincount(owner, cross, minlength=len(panel_set)) / 2
    moments = np.stack([np.bincount(owner, (points[:, j] + nxt[:, j]) * cross,
                                    minlength=len(panel_set)) for j in (0, 1)], axis=1)
    return moments / (6 * area[:, None])
