"""How well a result keeps the panel layout of its input: corner angles, polyline kinks, edge lengths.

Planarity cannot see a scrambled layout: a quad whose corner opens to 179° is a triangle with a
vertex on its edge, and it is perfectly planar. These figures can.

- Corner angles: the interior angle (3-D, degrees) at every corner of every face.
- Kinks: the turning angle at a vertex of a mesh polyline. A polyline continues through an
  interior vertex with four edges (in a closed fan of four faces) to the opposite edge, and along
  the boundary through a boundary vertex with three edges; it is found by the connectivity alone,
  never by the angle, so that a polyline that kinks badly still counts. Interior and boundary
  polylines get figures of their own.
- Edge ratios: every edge's length over its input length, as percentiles beside the extremes (a
  nearly zero input edge makes the extremes say little).
"""

from __future__ import annotations

from typing import Any, Dict

import numpy as np

from ._faces import FaceTable, FacesLike
from ._validate import ArrayLike3, as_vertices
from .topology import table_edges

#: The corner angles (degrees) a fabricator rejects by default: a corner below the first or above
#: the second makes a sliver or a triangle with a vertex on its edge.
FABRICATION_CORNERS = (15.0, 165.0)

_EDGE_SHARES = {"min": 0, "p1": 1, "p5": 5, "p50": 50, "p95": 95, "p99": 99, "max": 100}


def corner_angles(vertices: ArrayLike3, faces: FacesLike) -> np.ndarray:
    """The interior angle (degrees, 0..180) at every corner, face after face as in the faces.

    A corner with a zero-length side has no angle and gets NaN.
    """
    points = as_vertices(vertices)
    return table_corner_angles(points, FaceTable.from_any(faces, len(points)))


def table_corner_angles(points: np.ndarray, table: FaceTable, in_plane: bool = False) -> np.ndarray:
    """`corner_angles` for validated positions and an already validated face table; with
    `in_plane`, of the sides projected into the face's plane (Newell's normal), the angles the
    corners have once the face is flattened, as the corner guard of the robust method takes them."""
    following, preceding = _neighbours_in_face(table)
    to_next = points[following] - points[table.flat]
    to_previous = points[preceding] - points[table.flat]
    if in_plane:
        normals, _ = table.newell_vectors(points)
        face_of = np.repeat(np.arange(len(table)), table.sizes)
        lengths = np.linalg.norm(normals, axis=1, keepdims=True)
        normals = np.divide(normals, lengths, out=np.zeros_like(normals), where=lengths > 0)[face_of]
        to_next = to_next - np.einsum("ij,ij->i", to_next, normals)[:, None] * normals
        to_previous = to_previous - np.einsum("ij,ij->i", to_previous, normals)[:, None] * normals
    return _angle_between(to_next, to_previous)


def face_corner_change(before: np.ndarray, after: np.ndarray, table: FaceTable) -> np.ndarray:
    """Per face, the largest change of one of its corner angles (degrees); a corner that lost
    its angle (a side of no length) counts as 180."""
    turned = np.abs(table_corner_angles(after, table) - table_corner_angles(before, table))
    per_face = np.zeros(len(table))
    np.fmax.at(per_face, np.repeat(np.arange(len(table)), table.sizes), np.nan_to_num(turned, nan=180.0))
    return per_face


def _angle_between(a: np.ndarray, b: np.ndarray) -> np.ndarray:
    # atan2 of |a x b| and a . b: accurate near 0 and 180 degrees, where arccos is not.
    with np.errstate(invalid="ignore"):
        angle = np.degrees(np.arctan2(np.linalg.norm(np.cross(a, b), axis=1), np.einsum("ij,ij->i", a, b)))
    degenerate = (np.linalg.norm(a, axis=1) == 0) | (np.linalg.norm(b, axis=1) == 0)
    angle[degenerate] = np.nan
    return angle


def _neighbours_in_face(table: FaceTable) -> "tuple[np.ndarray, np.ndarray]":
    """Per corner (in flat order), the vertex after it and the vertex before it in its face."""
    index = np.arange(table.flat.size)
    face_of = np.repeat(np.arange(len(table)), table.sizes)
    start = table.offsets[face_of]
    size = table.sizes[face_of]
    following = table.flat[start + (index - start + 1) % size]
    preceding = table.flat[start + (index - start - 1) % size]
    return following, preceding


def polylines(faces: FacesLike, n_vertices: int) -> Dict[str, np.ndarray]:
    """The vertex triples (a, v, c) where a mesh polyline passes through v, by connectivity.

    Returns ``{"interior": (k, 3) int64, "boundary": (j, 3) int64}``: every interior vertex with
    four edges in a closed fan of four faces gives its two polylines (each opposite pair of
    edges); every boundary vertex with three edges gives the boundary polyline through it.
    """
    return _polylines(FaceTable.from_any(faces, n_vertices), n_vertices)


def _polylines(table: FaceTable, n_vertices: int) -> Dict[str, np.ndarray]:
    following, preceding = _neighbours_in_face(table)
    centre = table.flat
    corners_at = np.bincount(centre, minlength=n_vertices)
    # The corner at v whose next vertex is b, found by sorting the keys (v, next).
    key = centre * n_vertices + following
    order = np.argsort(key, kind="stable")
    sorted_key = key[order]

    def corner_with_next(v: np.ndarray, b: np.ndarray) -> np.ndarray:
        wanted = v * n_vertices + b
        at = np.minimum(np.searchsorted(sorted_key, wanted), sorted_key.size - 1)
        return np.where(sorted_key[at] == wanted, order[at], -1) if sorted_key.size else at

    # Interior: one step around v goes from the corner with next a to the corner with next
    # previous(a's corner); two steps give the opposite neighbour. A closed fan of four faces
    # returns to a after four steps and never after two.
    four = corners_at[centre] == 4
    first = np.flatnonzero(four)
    chain = [first]
    for _ in range(4):
        last = chain[-1]
        valid = last >= 0
        step = np.full(last.shape, -1)
        step[valid] = corner_with_next(centre[first[valid]], preceding[last[valid]])
        chain.append(step)
    closed = (chain[4] == first) & (chain[2] >= 0) & (chain[2] != first)
    for link in chain[1:4]:
        closed &= link >= 0
    # Each polyline is seen from both of its ends' corners: keep the one with a < c.
    start = first[closed]
    opposite = chain[2][closed]
    a, c = following[start], following[opposite]
    keep = a < c
    interior = np.stack([a[keep], centre[start][keep], c[keep]], axis=1)

    # Boundary: a side used by one face only; a boundary vertex with two faces has three edges
    # (two on the boundary), and the boundary polyline continues through it.
    edges, counts = table_edges(table)
    boundary_edges = edges[counts == 1]
    ends = boundary_edges.ravel()
    on_boundary = np.bincount(ends, minlength=n_vertices)
    through = np.flatnonzero((on_boundary == 2) & (corners_at == 2))
    # Both occurrences of each such vertex among the edge ends; the other end of an occurrence at
    # flat index i of the (e, 2) array is at i ^ 1.
    by_vertex = np.argsort(ends, kind="stable")
    first_end = np.searchsorted(ends[by_vertex], through)
    neighbour_a = ends[by_vertex[first_end] ^ 1]
    neighbour_c = ends[by_vertex[first_end + 1] ^ 1]
    boundary = np.stack([neighbour_a, through, neighbour_c], axis=1).astype(np.int64)
    return {"interior": interior.astype(np.int64), "boundary": boundary}


def kink_angles(points: np.ndarray, triples: np.ndarray) -> np.ndarray:
    """The turning angle (degrees) at v of each polyline (a, v, c); NaN where a side has no length."""
    if triples.size == 0:
        return np.zeros(0)
    a, v, c = points[triples[:, 0]], points[triples[:, 1]], points[triples[:, 2]]
    return _angle_between(v - a, c - v)


def _figure(values: np.ndarray, *shares: str) -> Dict[str, Any]:
    """Named percentiles ('p95', 'max', 'min') of the finite values; None where there are none."""
    finite = values[np.isfinite(values)]
    out: Dict[str, Any] = {}
    for share in shares:
        if finite.size == 0:
            out[share] = None
        elif share == "min":
            out[share] = float(finite.min())
        elif share == "max":
            out[share] = float(finite.max())
        else:
            out[share] = float(np.percentile(finite, float(share[1:])))
    return out


def layout(before: ArrayLike3, after: ArrayLike3, faces: FacesLike) -> Dict[str, Any]:
    """How well `after` keeps the panel layout of `before` (same faces); angles in degrees.

    Parameters
    ----------
    before, after : array_like, shape (n, 3)
        Vertex positions of the input and of the result.
    faces : list of list of int, or ndarray of shape (m, k)
        Vertex indices of each face in cyclic order.

    Returns
    -------
    dict
        ``corners``: ``before`` and ``after`` (``min``, ``max`` of the corner angles), ``change``
        (``p99``, ``max`` of the change of each corner), ``opened_above`` and ``closed_below``
        (corners that were within 15..165 degrees in the input and now lie above 165 or below
        15), ``count``.
        ``kinks``: ``interior`` and ``boundary``, each with ``before`` and ``after`` (``p95``,
        ``max`` of the turning angles) and ``count`` (polyline vertices measured; see
        `polylines`).
        ``edge_ratios``: ``min``, ``p1``, ``p5``, ``p50``, ``p95``, ``p99``, ``max`` of each
        edge's length over its input length, and ``count``; edges of zero input length are left
        out. A figure with nothing to measure is None.

    Examples
    --------
    >>> import numpy as np, velquor
    >>> V = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]], float)
    >>> velquor.layout(V, V, [[0, 1, 2, 3]])["corners"]["after"]
    {'min': 90.0, 'max': 90.0}
    """
    old = as_vertices(before)
    new = as_vertices(after)
    if new.shape != old.shape:
        raise ValueError(f"before and after must have the same shape, got {old.shape} and {new.shape}")
    table = FaceTable.from_any(faces, len(old))
    return table_layout(old, new, table)


def table_layout(old: np.ndarray, new: np.ndarray, table: FaceTable) -> Dict[str, Any]:
    """`layout` for validated positions and an already validated face table."""
    angles_before = table_corner_angles(old, table)
    angles_after = table_corner_angles(new, table)
    low, high = FABRICATION_CORNERS
    was_inside = (angles_before >= low) & (angles_before <= high)
    corners = {
        "before": _figure(angles_before, "min", "max"),
        "after": _figure(angles_after, "min", "max"),
        "change": _figure(np.abs(angles_after - angles_before), "p99", "max"),
        "opened_above": int(np.sum(was_inside & (angles_after > high))),
        "closed_below": int(np.sum(was_inside & (angles_after < low))),
        "count": int(angles_before.size),
    }
    kinks = {}
    for kind, triples in _polylines(table, len(old)).items():
        kinks[kind] = {
            "before": _figure(kink_angles(old, triples), "p95", "max"),
            "after": _figure(kink_angles(new, triples), "p95", "max"),
            "count": int(len(triples)),
        }
    edges, _ = table_edges(table)
    length_before = np.linalg.norm(old[edges[:, 1]] - old[edges[:, 0]], axis=1)
    length_after = np.linalg.norm(new[edges[:, 1]] - new[edges[:, 0]], axis=1)
    measurable = length_before > 0
    ratios = length_after[measurable] / length_before[measurable]
    edge_ratios: Dict[str, Any] = {}
    for name, share in _EDGE_SHARES.items():
        edge_ratios[name] = float(np.percentile(ratios, share)) if ratios.size else None
    edge_ratios["count"] = int(ratios.size)
    return {"corners": corners, "kinks": kinks, "edge_ratios": edge_ratios}


def layout_line(figures: Dict[str, Any]) -> str:
    """One line for a console: the corner change, the largest corner and the interior kinks."""
    corners, kinks = figures["corners"], figures["kinks"]["interior"]

    def degrees(value: Any) -> str:
        return "-" if value is None else f"{value:.1f}°"

    text = (f"layout: corner change p99 {degrees(corners['change']['p99'])}, "
            f"largest corner {degrees(corners['before']['max'])} -> {degrees(corners['after']['max'])}")
    if corners["opened_above"] or corners["closed_below"]:
        low, high = FABRICATION_CORNERS
        text += (f" ({corners['opened_above']} newly above {high:g}°, "
                 f"{corners['closed_below']} newly below {low:g}°)")
    if kinks["count"]:
        text += f", kink p95 {degrees(kinks['before']['p95'])} -> {degrees(kinks['after']['p95'])}"
    return text


__all__ = ["layout", "corner_angles", "polylines", "kink_angles", "layout_line", "FABRICATION_CORNERS"]
