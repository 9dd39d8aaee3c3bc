"""Every face of a mesh laid flat in its own plane: the outline a cutter needs and its measures.

Each panel gets a frame: the origin at the face's first corner, the x axis along its first edge,
the z axis the face's normal (the Newell normal, which follows the corner order) and the y axis
completing a right-handed frame, so that the face lies on the positive side of its first edge.
The outline is the corners' coordinates in that frame, in mesh units; placing them back by the
frame gives the face again. A face that is not planar is refused, or, when the caller allows it,
drawn as its projection on the frame's plane and marked.

All work is vectorised over the faces of one size; the per-panel record is a view into arrays.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Iterator, Optional, Sequence, Tuple

import numpy as np

from .._faces import FaceTable, FacesLike
from .._validate import ArrayLike3, as_vertices, optional_float
from ..planarity import DEFAULT_TOLERANCE, face_errors


class NonPlanarPanelError(ValueError):
    """A face is too far from planar to be drawn flat without a word."""


@dataclass(frozen=True)
class Panel:
    """One flat panel: a view of one entry of a `PanelSet`.

    Attributes
    ----------
    label : str
        How drawings and schedules name the panel, e.g. ``"12"`` or ``"roof:12"``.
    kind : str
        What the panel is: ``"face"``, or e.g. ``"beam"`` or ``"offset"`` for the layers built
        on a mesh (`velquor.fabrication.structure`).
    face : int
        The index of the panel's face in the mesh it was laid flat from (for a beam: its edge).
    outline : numpy.ndarray, shape (k, 2)
        Corner coordinates in the panel's own frame, in mesh units, in the face's corner order.
    area : float
    edge_lengths : numpy.ndarray, shape (k,)
        Edge i runs from corner i to corner i + 1 (the last one back to corner 0).
    angles : numpy.ndarray, shape (k,)
        Interior angle at each corner, in degrees (above 180 at a reflex corner).
    diagonals : numpy.ndarray, shape (2,)
        Lengths of the diagonals 0-2 and 1-3 of a quad; NaN for other faces.
    planarity : float
        The face's planarity error (`velquor.planarity`) before it was laid flat.
    projected : bool
        True when the face was above the tolerance and the outline is its projection.
    origin, x_axis, y_axis : numpy.ndarray, shape (3,)
        The frame: a point (u, v) of the outline lies at ``origin + u x_axis + v y_axis``.
    """

    label: str
    kind: str
    face: int
    outline: np.ndarray
    area: float
    edge_lengths: np.ndarray
    angles: np.ndarray
    diagonals: np.ndarray
    planarity: float
    projected: bool
    origin: np.ndarray
    x_axis: np.ndarray
    y_axis: np.ndarray

    def to_3d(self, points: Optional[np.ndarray] = None) -> np.ndarray:
        """`points` (default: the outline), shape (j, 2), placed in 3-D by the panel's frame."""
        uv = self.outline if points is None else np.asarray(points, dtype=np.float64)
        return self.origin + uv[:, :1] * self.x_axis + uv[:, 1:2] * self.y_axis


@dataclass(frozen=True)
class PanelSet:
    """The panels of a mesh as arrays; iterate, index or take ``len`` for per-panel records.

    Per-corner arrays are flat, panel after panel: the corners of panel i are the rows
    ``offsets[i]:offsets[i + 1]``.

    Attributes
    ----------
    labels : tuple of str
    kinds : tuple of str
        What each panel is (see `Panel`).
    faces : numpy.ndarray, shape (m,)
        Face index of each panel in the mesh it was laid flat from.
    sizes : numpy.ndarray, shape (m,)
        Number of corners of each panel.
    offsets : numpy.ndarray, shape (m + 1,)
    outlines : numpy.ndarray, shape (N, 2)
        Corner coordinates of every panel in its own frame.
    edge_lengths, angles : numpy.ndarray, shape (N,)
        Per corner: the length of the edge that starts there, the interior angle in degrees.
    areas : numpy.ndarray, shape (m,)
    diagonals : numpy.ndarray, shape (m, 2)
        The two diagonals of quads; NaN for other panels.
    planarity : numpy.ndarray, shape (m,)
        The planarity error of each face before it was laid flat.
    projected : numpy.ndarray of bool, shape (m,)
        Faces above the tolerance, drawn as their projection (only with ``allow_nonplanar``).
    origins, x_axes, y_axes : numpy.ndarray, shape (m, 3)
        The frame of each panel.
    tol : float
        The planarity tolerance the panels were checked against.
    """

    labels: Tuple[str, ...]
    kinds: Tuple[str, ...]
    faces: np.ndarray
    sizes: np.ndarray
    offsets: np.ndarray
    outlines: np.ndarray
    edge_lengths: np.ndarray
    angles: np.ndarray
    areas: np.ndarray
    diagonals: np.ndarray
    planarity: np.ndarray
    projected: np.ndarray
    origins: np.ndarray
    x_axes: np.ndarray
    y_axes: np.ndarray
    tol: float

    def __len__(self) -> int:
        return int(self.sizes.size)

    def __getitem__(self, index: int) -> Panel:
        i = range(len(self))[index]  # negative indices and the IndexError, as for a list
        corners = slice(int(self.offsets[i]), int(self.offsets[i + 1]))
        return Panel(self.labels[i], self.kinds[i], int(self.faces[i]), self.outlines[corners],
                     float(self.areas[i]), self.edge_lengths[corners], self.angles[corners],
                     self.diagonals[i], float(self.planarity[i]), bool(self.projected[i]),
                     self.origins[i], self.x_axes[i], self.y_axes[i])

    def __iter__(self) -> Iterator[Panel]:
        return (self[i] for i in range(len(self)))

    def corner_panels(self) -> np.ndarray:
        """The panel of every row of the per-corner arrays, shape (N,)."""
        return np.repeat(np.arange(len(self)), self.sizes)

    def corner_rows(self) -> FaceTable:
        """The panels as a face table over the rows of the per-corner arrays, e.g. to take the
        panels of one size at a time with ``groups()``."""
        return FaceTable(np.arange(int(self.offsets[-1]), dtype=np.int64), self.sizes)

    def placed(self) -> np.ndarray:
        """Every outline corner placed back in 3-D by its panel's frame, shape (N, 3)."""
        owner = self.corner_panels()
        return (self.origins[owner] + self.outlines[:, :1] * self.x_axes[owner]
                + self.outlines[:, 1:2] * self.y_axes[owner])

    def extents(self) -> Tuple[np.ndarray, np.ndarray]:
        """Lower-left corners and sizes of the outlines' bounding boxes, each of shape (m, 2)."""
        low = np.minimum.reduceat(self.outlines, self.offsets[:-1], axis=0)
        high = np.maximum.reduceat(self.outlines, self.offsets[:-1], axis=0)
        return low, high - low

    def __add__(self, other: "PanelSet") -> "PanelSet":
        """The panels of both sets, these first (e.g. a mesh's faces and its beams)."""
        if not isinstance(other, PanelSet):
            return NotImplemented
        clash = set(self.labels) & set(other.labels)
        if clash:
            raise ValueError(f"both panel sets have a panel labelled {sorted(clash)[0]!r}")
        arrays = {name: np.concatenate((getattr(self, name), getattr(other, name)))
                  for name in ("faces", "sizes", "outlines", "edge_lengths", "angles", "areas",
                               "diagonals", "planarity", "projected", "origins", "x_axes",
                               "y_axes")}
        return PanelSet(labels=self.labels + other.labels, kinds=self.kinds + other.kinds,
                        offsets=_offsets(arrays["sizes"]),
                        tol=max(self.tol, other.tol), **arrays)


def panels(vertices: ArrayLike3, faces: FacesLike, *, labels: Optional[Sequence[str]] = None,
           tol: float = DEFAULT_TOLERANCE, allow_nonplanar: bool = False,
           kind: str = "face") -> PanelSet:
    """Lay every face flat in its own plane, with its measures and a label.

    Parameters
    ----------
    vertices : array_like, shape (n, 3)
        Vertex positions.
    faces : list of list of int, or ndarray of shape (m, k)
        Vertex indices of each face in cyclic order.
    labels : sequence of str, optional
        One label per face (default: the face index). `face_labels` gives the labels of a
        mesh read from a .3dm file: the object's name and the face's index within the object.
    tol : float, optional
        Faces whose planarity error (`velquor.planarity`) is above `tol` are not planar.
    allow_nonplanar : bool, optional
        Draw faces above `tol` as their projection on their plane and mark them ``projected``,
        instead of refusing them.
    kind : str, optional
        What the faces are, for the schedule and for messages (e.g. ``"beam"``).

    Returns
    -------
    PanelSet
        One panel per face, in face order. The frame of each panel: the origin at its first
        corner, x along its first edge, the face on the positive-y side.

    Raises
    ------
    NonPlanarPanelError
        (a ValueError) naming the first face above `tol`, unless `allow_nonplanar`.
    ValueError
        For malformed input, a wrong number of labels, or a degenerate face (a zero first edge
        or all corners on one line), which has no plane to be drawn in.

    Examples
    --------
    >>> import velquor
    >>> square = [[0, 0, 5], [2, 0, 5], [2, 0, 7], [0, 0, 7]]
    >>> panel = velquor.panels(square, [[0, 1, 2, 3]])[0]
    >>> panel.outline.tolist(), panel.area
    ([[0.0, 0.0], [2.0, 0.0], [2.0, 2.0], [0.0, 2.0]], 4.0)
    """
    points = as_vertices(vertices)
    table = FaceTable.from_any(faces, len(points))
    tol = optional_float(tol, "tol")
    names = _labels(labels, len(table))
    kind = str(kind)
    errors = face_errors(points, table)
    above = errors > tol
    if above.any() and not allow_nonplanar:
        f = int(np.flatnonzero(above)[0])
        raise NonPlanarPanelError(
            f"{_named(names, f, kind)} is not planar: planarity {errors[f]:.3g} is above the "
            f"tolerance {tol:g} ({int(above.sum())} such faces); planarize the mesh first, raise "
            "the tolerance, or allow non-planar faces (allow_nonplanar=True, --allow-nonplanar) "
            "to draw their projections")
    return _lay_flat(points, table, names, kind, errors, above, tol)


def face_labels(mesh: object) -> Tuple[str, ...]:
    """Labels of the faces of a `velquor.Mesh`: ``"name:i"`` for face i of a named .3dm object
    (i counted within the object), else the face index."""
    labels = [str(f) for f in range(len(mesh.faces))]  # type: ignore[attr-defined]
    for record in getattr(getattr(mesh, "source", None), "objects", ()) or ():
        if record.name:
            first = record.faces.start
            for f in range(first, record.faces.stop):
                labels[f] = f"{record.name}:{f - first}"
    return tuple(labels)


def _labels(labels: Optional[Sequence[str]], count: int) -> Tuple[str, ...]:
    if labels is None:
        return tuple(str(f) for f in range(count))
    if isinstance(labels, str):
        raise TypeError("labels must be a sequence of strings, one per face, not one string")
    names = tuple(str(label) for label in labels)
    if len(names) != count:
        raise ValueError(f"labels has {len(names)} entries for {count} faces")
    if len(set(names)) != count:
        seen = set()
        twice = next(name for name in names if name in seen or seen.add(name))  # type: ignore[func-returns-value]
        raise ValueError(f"labels must be distinct; {twice!r} is given twice")
    return names


def _named(labels: Tuple[str, ...], face: int, kind: str = "face") -> str:
    """How a message names a face: "face 12", or "panel roof:3 (face 12)"."""
    if labels[face] == str(face):
        return f"{kind} {face}"
    return f"panel {labels[face]} ({kind} {face})"


def _lay_flat(points: np.ndarray, table: FaceTable, labels: Tuple[str, ...], kind: str,
              errors: np.ndarray, projected: np.ndarray, tol: float) -> PanelSet:
    m, total = len(table), int(table.flat.size)
    outlines = np.empty((total, 2))
    edge_lengths = np.empty(total)
    angles = np.empty(total)
    areas = np.empty(m)
    diagonals = np.full((m, 2), np.nan)
    origins, x_axes, y_axes = np.empty((m, 3)), np.empty((m, 3)), np.empty((m, 3))
    for size, which, corners in table.groups():
        rows = table.offsets[which][:, None] + np.arange(size)
        origin, x_axis, y_axis = _frames(points[corners], which, labels, kind)
        relative = points[corners] - origin[:, None]
        uv = np.stack((relative @ x_axis[:, :, None], relative @ y_axis[:, :, None]), axis=2)[..., 0]
        uv[:, 1, 1] = 0.0  # the first edge lies on the x axis by construction; exactly so
        outlines[rows] = uv
        edges = np.roll(uv, -1, axis=1) - uv
        edge_lengths[rows] = np.hypot(edges[..., 0], edges[..., 1])
        angles[rows] = _interior_angles(edges)
        areas[which] = 0.5 * _cross(uv, np.roll(uv, -1, axis=1)).sum(axis=1)
        if size == 4:
            diagonals[which] = np.stack((np.hypot(*(uv[:, 2] - uv[:, 0]).T),
                                         np.hypot(*(uv[:, 3] - uv[:, 1]).T)), axis=1)
        origins[which], x_axes[which], y_axes[which] = origin, x_axis, y_axis
    return PanelSet(labels=labels, kinds=(kind,) * m, faces=np.arange(m), sizes=table.sizes.copy(),
                    offsets=table.offsets.copy(), outlines=outlines, edge_lengths=edge_lengths,
                    angles=angles, areas=areas, diagonals=diagonals, planarity=errors,
                    projected=projected, origins=origins, x_axes=x_axes, y_axes=y_axes, tol=tol)


def _frames(corners: np.ndarray, which: np.ndarray, labels: Tuple[str, ...],
            kind: str) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Origin, x axis and y axis of each face of `corners` (c, k, 3)."""
    origin = corners[:, 0]
    relative = corners - origin[:, None]
    # The Newell normal: twice the area vector, pointing so that the corners run
    # counter-clockwise around it; it is exact for planar faces of any shape.
    normal = np.cross(relative, np.roll(relative, -1, axis=1)).sum(axis=1)
    normal_length = np.linalg.norm(normal, axis=1)
    first = relative[:, 1]
    first_length = np.linalg.norm(first, axis=1)
    with np.errstate(invalid="ignore", divide="ignore"):
        z_axis = normal / normal_length[:, None]
        # Of a non-planar face the first edge may leave the plane; its projection is the x axis.
        x_axis = first - np.einsum("ij,ij->i", first, z_axis)[:, None] * z_axis
        x_length = np.linalg.norm(x_axis, axis=1)
    flat = ~(normal_length > 1e-14 * first_length**2) | ~(x_length > 1e-7 * first_length)
    if flat.any():
        f = int(which[np.flatnonzero(flat)[0]])
        raise ValueError(f"{_named(labels, f, kind)} is degenerate: its first edge has zero "
                         "length or its corners lie on one line, so it has no plane to be "
                         "drawn in")
    x_axis /= x_length[:, None]
    y_axis = np.cross(z_axis, x_axis)
    return origin, x_axis, y_axis


def _interior_angles(edges: np.ndarray) -> np.ndarray:
    """Interior angle in degrees at every corner of counter-clockwise outlines, from the edge
    vectors (c, k, 2) where edge i leaves corner i."""
    incoming = np.roll(edges, 1, axis=1)
    turn = np.arctan2(_cross(incoming, edges), np.einsum("ckj,ckj->ck", incoming, edges))
    return 180.0 - np.degrees(turn)


def _cross(a: np.ndarray, b: np.ndarray) -> np.ndarray:
    return a[..., 0] * b[..., 1] - a[..., 1] * b[..., 0]


def _offsets(sizes: np.ndarray) -> np.ndarray:
    return np.concatenate(([0], np.cumsum(sizes))).astype(np.int64)
