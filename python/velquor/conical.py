"""Node axes of a polygon mesh, its face-offset mesh and its beams.

A load-bearing layer under a planar-panel skin needs an axis at every node: the beams along the
edges lie in the planes spanned by an edge and the axes at its ends, and a second panel layer
lies at a constant distance from the first. Both work without twisted beams or wedge-shaped gaps
exactly when the mesh is *conical*: the face planes around every interior vertex touch one cone
of revolution, i.e. the unit face normals n_f around a vertex lie on one circle of the unit
sphere, a_v . n_f = c_v for one unit axis a_v and one number c_v.

The axis of a vertex is the least-squares fit of that condition: the normal of the plane that
best fits the points n_f (the eigenvector of the smallest eigenvalue of their covariance), turned
towards the mean normal. It is exact for a conical mesh. Where the normals do not fix a plane
(fewer than three distinct normals, or all of them on a line) the axis is the mean normal
projected onto the directions they leave open, so a flat vertex gets the common normal and a
boundary vertex with two faces their bisector, which is then turned about the faces' common line
(keeping both faces at one distance) so that the beams along the boundary do not twist either.

Face normals are Newell normals of the corners in cyclic order, so they follow the faces'
orientation; for a planar face they are the normal of its plane.

Everything is vectorised over faces and vertices; there is no Python loop over them.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Tuple

import numpy as np

from ._faces import FaceTable, FacesLike
from ._validate import ArrayLike3, as_vertices, require_extent, signed_length
from .topology import table_edges

#: Conical defect (radians) above which a vertex of a conical run counts as not made conical.
CONICAL_TOLERANCE = 1e-6

#: Eigenvalues of the normals' covariance below this share of the largest one, or below the
#: absolute floor (normals that differ by 1e-15 radians), count as zero: the normals leave that
#: direction open.
_OPEN_DIRECTION = 1e-12
_OPEN_FLOOR = 1e-30


@dataclass
class NodeAxes:
    """What `node_axes` returns.

    Attributes
    ----------
    axes : numpy.ndarray, shape (n, 3)
        Unit axis of every vertex (zero for a vertex in no face).
    offsets : numpy.ndarray, shape (n,)
        c_v: the mean of a_v . n_f over the faces around the vertex (the cosine of the cone's
        half angle; 0 for a vertex in no face).
    defects : numpy.ndarray, shape (n,)
        Conical defect of every vertex in radians: the largest minus the smallest angle
        between the axis and the normals of its faces (their spread about the cone), and at a
        vertex in four faces at least the angle criterion |w1 - w2 + w3 - w4| of the face angles
        at the vertex in cyclic order, which does not shrink as the mesh gets finer (on planar
        faces it is zero for a conical vertex; a folded fan can meet it off any cone, which the
        spread then shows). Zero at a vertex in three faces or fewer (three normals always lie
        on a circle).
    faces_around : numpy.ndarray, shape (n,), int64
        How many faces the vertex is in.
    interior : numpy.ndarray, shape (n,), bool
        Whether the vertex is interior (on no boundary edge); the conical condition is one of
        interior vertices.
    edges : numpy.ndarray, shape (e, 2)
        The mesh edges (sorted vertex pairs, each once).
    interior_edges : numpy.ndarray, shape (e,), bool
        Whether the edge is shared by two faces or more. An interior edge of a conical mesh with
        planar faces carries a torsion-free beam for any axes that meet the conical condition; a
        boundary edge depends on the axes chosen at its ends (torsion-free along each boundary
        chain but, on a closed chain of two-face vertices, its last edge).
    torsion : numpy.ndarray, shape (e,)
        Beam torsion of every edge (i, j): det(m_j - m_i, a_i, a_j) / (|m_j - m_i| |a_i| |a_j|),
        the sine-like measure of how far the beam quad is from planar (0 for an edge of zero
        length).
    """

    axes: np.ndarray
    offsets: np.ndarray
    defects: np.ndarray
    faces_around: np.ndarray
    interior: np.ndarray
    edges: np.ndarray
    interior_edges: np.ndarray
    torsion: np.ndarray

    def summary(self) -> Dict[str, float]:
        """``defect_max`` and ``defect_rms`` over the interior vertices (radians), ``torsion_max``
        over the interior edges; 0 where there are none."""
        defects = self.defects[self.interior]
        torsion = np.abs(self.torsion[self.interior_edges])
        return {
            "defect_max": float(defects.max()) if defects.size else 0.0,
            "defect_rms": float(np.sqrt(np.mean(defects ** 2))) if defects.size else 0.0,
            "torsion_max": float(torsion.max()) if torsion.size else 0.0,
        }


def node_axes(vertices: ArrayLike3, faces: FacesLike) -> NodeAxes:
    """Axis, conical defect and beam torsion at every node of a mesh.

    Parameters
    ----------
    vertices : array_like, shape (n, 3)
        Vertex positions.
    faces : list of list of int, or ndarray of shape (m, k)
        Vertex indices of each face in cyclic order, consistently oriented.

    Returns
    -------
    NodeAxes
        Per vertex the unit axis, the cone offset c_v, the conical defect (radians) and whether
        it is interior; per edge the beam torsion. See `NodeAxes`.

    Raises
    ------
    ValueError, TypeError
        For malformed vertices or faces, or a face whose corners span no area (its normal is
        undefined).

    Examples
    --------
    >>> import velquor
    >>> from velquor.grids import revolution_surface
    >>> v, f = revolution_surface(24, 12)
    >>> bool(velquor.node_axes(v, f).summary()["defect_max"] < 1e-12)
    True
    """
    points = as_vertices(vertices)
    table = FaceTable.from_any(faces, len(points))
    return _node_axes(points, table)


def offset_mesh(vertices: ArrayLike3, faces: FacesLike, distance: float) -> np.ndarray:
    """The face-offset mesh: vertex v moves to m_v + distance * a_v / c_v along its node axis.

    On a conical mesh with planar faces every face of the result lies in the plane of the input
    face moved by `distance` along its normal (the side the faces' orientation points to; a
    negative distance goes the other way). The faces of the result are those of the input.

    Parameters
    ----------
    vertices : array_like, shape (n, 3)
    faces : list of list of int, or ndarray of shape (m, k)
        Consistently oriented.
    distance : float
        Offset in the units of the vertices, nonzero.

    Returns
    -------
    numpy.ndarray, shape (n, 3)
        The offset vertex positions, in input order. A vertex in no face stays where it is.

    Raises
    ------
    ValueError
        For malformed input, a distance that is not finite and nonzero, or a vertex whose faces turn so
        far that its axis makes a right angle or more with their mean normal (c_v <= 0).
    """
    d = signed_length(distance, "distance")
    points = as_vertices(vertices)
    table = FaceTable.from_any(faces, len(points))
    return _offset_points(points, _node_axes(points, table), d)


def _offset_points(points: np.ndarray, nodes: NodeAxes, d: float) -> np.ndarray:
    used = np.any(nodes.axes != 0.0, axis=1)
    bad = np.flatnonzero(used & ~(nodes.offsets > 0.0))
    if bad.size:
        raise ValueError(
            f"vertex {int(bad[0])}: its faces turn by a right angle or more around it, so no offset "
            f"along its axis keeps them at a distance" + (f" ({bad.size} such vertices)" if bad.size > 1 else "")
        )
    out = points.copy()
    out[used] += d * nodes.axes[used] / nodes.offsets[used, None]
    return out


def beams(vertices: ArrayLike3, faces: FacesLike, height: float) -> Tuple[np.ndarray, np.ndarray]:
    """One quad per edge: the beam from edge (i, j) along the node axes, m_i, m_j, m_j + h a_j,
    m_i + h a_i.

    The beams of a conical mesh with planar faces are planar (torsion-free) at its interior
    edges; `node_axes` gives the torsion of every edge.

    Parameters
    ----------
    vertices : array_like, shape (n, 3)
    faces : list of list of int, or ndarray of shape (m, k)
        Consistently oriented.
    height : float
        Beam height along the axes, in the units of the vertices (negative: to the other side).

    Returns
    -------
    (numpy.ndarray, numpy.ndarray)
        The beam vertices, shape (2n, 3): the input vertices, then each vertex moved by
        height * a_v (the top of every beam through it); and the beam quads, shape (e, 4), int64,
        [i, j, n + j, n + i] for the edges in the order of ``node_axes(...).edges``.

    Raises
    ------
    ValueError
        For malformed input or a height that is not finite and nonzero.
    """
    h = signed_length(height, "height")
    points = as_vertices(vertices)
    table = FaceTable.from_any(faces, len(points))
    nodes = _node_axes(points, table)
    n = len(points)
    i, j = nodes.edges[:, 0], nodes.edges[:, 1]
    quads = np.stack([i, j, n + j, n + i], axis=1).astype(np.int64)
    return np.concatenate([points, points + h * nodes.axes]), quads


def offset_consistency(vertices: ArrayLike3, faces: FacesLike, distance: float) -> float:
    """How well the offset mesh keeps its faces at `distance`: the largest
    |distance of an offset corner from its input face's plane - distance| / |distance| over all
    corners of all faces. 0 for a conical mesh with planar faces."""
    d = signed_length(distance, "distance")
    points = as_vertices(vertices)
    table = FaceTable.from_any(faces, len(points))
    return _offset_consistency(points, table, _node_axes(points, table), d)


def _offset_consistency(points: np.ndarray, table: FaceTable, nodes: NodeAxes, d: float) -> float:
    moved = _offset_points(points, nodes, d)
    normals, centres = _face_planes(points, table)
    worst = 0.0
    for _, which, corners in table.groups():
        heights = np.einsum("fkj,fj->fk", moved[corners] - centres[which, None, :], normals[which])
        worst = max(worst, float(np.abs(heights - d).max(initial=0.0)))
    return worst / abs(d)


def conical_figures(before: np.ndarray, after: np.ndarray, table: FaceTable,
                    distance: Optional[float] = None) -> Dict[str, Any]:
    """The report entry of a conical run (validated positions and faces).

    ``defect_before`` and ``defect_after`` (``max``, ``rms`` over the interior vertices,
    radians), ``torsion_max`` (interior edges, after), ``offset_distance`` (`distance`, by
    default the mean edge length of `after`) and ``offset_consistency`` (max
    |plane distance - d| / d of the offset at that distance; None where the faces around a
    vertex turn too far for an offset), ``tolerance`` and ``not_conical``: the interior
    vertices whose defect after is above it, in index order.
    """
    start = _node_axes(before, table).summary()
    nodes = _node_axes(after, table)
    end = nodes.summary()
    if distance is None:
        i, j = nodes.edges[:, 0], nodes.edges[:, 1]
        lengths = np.linalg.norm(after[j] - after[i], axis=1)
        distance = float(lengths.mean()) if lengths.size else 1.0
    try:
        consistency: Optional[float] = _offset_consistency(after, table, nodes, distance)
    except ValueError:
        consistency = None
    missed = np.flatnonzero(nodes.interior & (nodes.defects > CONICAL_TOLERANCE))
    return {
        "defect_before": {"max": start["defect_max"], "rms": start["defect_rms"]},
        "defect_after": {"max": end["defect_max"], "rms": end["defect_rms"]},
        "torsion_max": end["torsion_max"],
        "offset_distance": float(distance),
        "offset_consistency": consistency,
        "tolerance": CONICAL_TOLERANCE,
        "not_conical": missed.tolist(),
    }


def conical_lines(entry: Dict[str, Any]) -> List[str]:
    """The console lines of a `conical_figures` entry of a run: the defect, the offset and the
    torsion, and the vertices that could not be made conical close to the input, by name."""
    before, after = entry["defect_before"], entry["defect_after"]
    return [f"conical defect: max {before['max']:.3g} -> {after['max']:.3g} rad, RMS "
            f"{before['rms']:.3g} -> {after['rms']:.3g} rad; beam torsion max {entry['torsion_max']:.3g}; "
            + offset_text(entry),
            *not_conical_lines(entry, "could not be made conical close to the input")]


def offset_text(entry: Dict[str, Any]) -> str:
    """How far the offset of a `conical_figures` entry keeps its faces at the distance."""
    consistency = entry["offset_consistency"]
    return (f"offset at {entry['offset_distance']:.4g}: "
            + ("none (the faces turn too far around a vertex)" if consistency is None
               else f"plane distance off by at most {consistency:.3g} of it"))


def not_conical_lines(entry: Dict[str, Any], verb: str, shown: int = 10) -> List[str]:
    """The vertices of a `conical_figures` entry above the tolerance, the first `shown` by name."""
    missed = entry["not_conical"]
    if not missed:
        return []
    listed = ", ".join(str(v) for v in missed[:shown]) + (", ..." if len(missed) > shown else "")
    return [f"not conical: {len(missed)} interior vertices {verb} (defect above "
            f"{entry['tolerance']:g} rad, up to {entry['defect_after']['max']:.3g}): {listed}"]


def _node_axes(points: np.ndarray, table: FaceTable) -> NodeAxes:
    require_extent(points)
    n = len(points)
    normals, _ = _face_planes(points, table)
    vertex_of, face_of = _incidence(table)
    incident = normals[face_of]

    count = np.bincount(vertex_of, minlength=n).astype(np.float64)
    total = np.zeros((n, 3))
    np.add.at(total, vertex_of, incident)
    used = count > 0
    safe = np.maximum(count, 1.0)
    mean = total / safe[:, None]
    # Centred before the products, so that equal normals give a covariance of rounding size
    # squared, not of rounding size.
    centred = incident - mean[vertex_of]
    covariance = np.zeros((n, 3, 3))
    np.add.at(covariance, vertex_of, centred[:, :, None] * centred[:, None, :])
    covariance /= safe[:, None, None]
    axes = _axes_from(covariance, mean)
    axes[~used] = 0.0
    edges, counts = table_edges(table)
    _turn_hinges(points, axes, normals, vertex_of, face_of, count, edges[counts == 1])

    cosines = np.einsum("ij,ij->i", incident, axes[vertex_of])
    offsets = np.zeros(n)
    np.add.at(offsets, vertex_of, cosines)
    offsets /= safe
    sines = np.linalg.norm(np.cross(incident, axes[vertex_of]), axis=1)
    angles = np.arctan2(sines, cosines)
    high = np.full(n, -np.inf)
    low = np.full(n, np.inf)
    np.maximum.at(high, vertex_of, angles)
    np.minimum.at(low, vertex_of, angles)
    defects = np.where(count > 3, high - low, 0.0)
    # At four faces the angle criterion, which does not shrink with the mesh's resolution; the
    # normals' spread as well, since a folded fan can meet the angle criterion off any cone.
    at_four, sums = _angle_criterion(points, table, count)
    defects[at_four] = np.maximum(defects[at_four], sums)

    interior = np.ones(n, dtype=bool)
    interior[edges[counts == 1].ravel()] = False
    interior &= used
    return NodeAxes(axes, offsets, defects, count.astype(np.int64), interior, edges, counts >= 2, _torsion(points, axes, edges))


def _turn_hinges(points: np.ndarray, axes: np.ndarray, normals: np.ndarray, vertex_of: np.ndarray,
                 face_of: np.ndarray, count: np.ndarray, boundary_edges: np.ndarray) -> None:
    """Turns the axes of the boundary vertices in two faces (hinges) so that the beams along
    the boundary do not twist, in place.

    A hinge's faces leave its axis one degree of freedom: a = cos(t) b + sin(t) h, b the bisector
    of the two normals and h the hinge line n_f x n_g, keep n_f . a = n_g . a, so the offset and
    the beam of the edge between the two faces stay as they were. Along each boundary chain, from
    a vertex that is not a hinge where there is one, every hinge takes the angle that makes the
    beam of the edge it is reached by planar, det(m_j - m_i, a_i, a_j) = 0, within 60 degrees
    of the bisector. The last edge of a closed chain of hinges keeps what torsion is left."""
    hinges = np.flatnonzero(count == 2)
    if hinges.size == 0 or boundary_edges.size == 0:
        return
    faces_of = {}
    for v, f in zip(vertex_of.tolist(), face_of.tolist()):
        faces_of.setdefault(v, []).append(f)
    neighbours: Dict[int, List[int]] = {}
    for a, b in boundary_edges.tolist():
        neighbours.setdefault(a, []).append(b)
        neighbours.setdefault(b, []).append(a)
    is_hinge = np.zeros(len(points), dtype=bool)
    is_hinge[hinges] = True
    done = set()
    # Starts that are not hinges first, so that a chain between two of them is walked from one.
    starts = sorted(neighbours, key=lambda v: (bool(is_hinge[v]), v))
    for start in starts:
        if start in done:
            continue
        done.add(start)
        queue = [start]
        while queue:
            i = queue.pop(0)
            for j in sorted(neighbours[i]):
                if j in done:
                    continue
                done.add(j)
                queue.append(j)
                if is_hinge[j]:
                    f, g = faces_of[j]
                    _turn_hinge(points[j] - points[i], axes[i], axes, j, normals[f], normals[g])


def _turn_hinge(edge: np.ndarray, reached_from: np.ndarray, axes: np.ndarray, j: int,
                nf: np.ndarray, ng: np.ndarray) -> None:
    line = np.cross(nf, ng)
    length = np.linalg.norm(line)
    if not length > 1e-12:
        return  # the two faces are parallel: every axis keeps them at one distance
    line /= length
    bisector = axes[j]
    along = np.linalg.det(np.stack([edge, reached_from, bisector]))
    across = np.linalg.det(np.stack([edge, reached_from, line]))
    if not abs(across) > 1e-300:
        return
    turn = float(np.clip(np.arctan(-along / across), -np.pi / 3, np.pi / 3))
    axes[j] = np.cos(turn) * bisector + np.sin(turn) * line


def _angle_criterion(points: np.ndarray, table: FaceTable, count: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    """The vertices in four faces with four distinct neighbours, and their |w1 - w2 + w3 - w4|:
    the face angles of the two faces opposite each other (no neighbour in common) add up, the
    other two subtract."""
    vertex, prev, following, angle = [], [], [], []
    for _, _, corners in table.groups():
        before = np.roll(corners, 1, axis=1)
        after = np.roll(corners, -1, axis=1)
        e1 = points[before] - points[corners]
        e2 = points[after] - points[corners]
        sine = np.linalg.norm(np.cross(e1, e2), axis=2)
        cosine = np.einsum("fkj,fkj->fk", e1, e2)
        vertex.append(corners.ravel())
        prev.append(before.ravel())
        following.append(after.ravel())
        angle.append(np.arctan2(sine, cosine).ravel())
    vertex, prev, following, angle = (np.concatenate(a) for a in (vertex, prev, following, angle))
    order = np.argsort(vertex, kind="stable")
    vertex, prev, following, angle = vertex[order], prev[order], following[order], angle[order]
    in_four = count[vertex] == 4
    vertex, prev, following, angle = (a[in_four].reshape(-1, 4) for a in (vertex, prev, following, angle))
    if vertex.size == 0:
        return np.zeros(0, dtype=np.int64), np.zeros(0)
    ends = np.stack([prev, following], axis=2)  # (vertices, 4 faces, 2 neighbours)
    shared = (ends[:, :, None, :, None] == ends[:, None, :, None, :]).any(axis=(3, 4))
    opposite = ~shared  # a face is never opposite itself, it shares its own neighbours
    sign = np.where(opposite[:, 0, :], 1.0, -1.0)
    sign[:, 0] = 1.0
    neighbours = np.sort(ends.reshape(-1, 8), axis=1)
    distinct = (np.diff(neighbours, axis=1) != 0).sum(axis=1) == 3  # each neighbour in two faces
    well_formed = distinct & (opposite[:, 0, 1:].sum(axis=1) == 1)
    sums = np.abs(np.einsum("vk,vk->v", sign, angle))
    return vertex[well_formed, 0], sums[well_formed]


def _face_planes(points: np.ndarray, table: FaceTable) -> Tuple[np.ndarray, np.ndarray]:
    """Unit Newell normal and corner centroid of every face."""
    normals, centres = table.newell_vectors(points)
    lengths = np.linalg.norm(normals, axis=1)
    flat = np.flatnonzero(~(lengths > 0.0))
    if flat.size:
        raise ValueError(
            f"face {int(flat[0])} spans no area, so it has no normal"
            + (f" ({flat.size} such faces)" if flat.size > 1 else "")
        )
    return normals / lengths[:, None], centres


def _incidence(table: FaceTable) -> Tuple[np.ndarray, np.ndarray]:
    """(vertex, face) pairs, one per face corner; a vertex a face lists twice counts once."""
    face_of = np.repeat(np.arange(len(table), dtype=np.int64), table.sizes)
    pairs = np.unique(np.stack([table.flat, face_of], axis=1), axis=0)
    return pairs[:, 0], pairs[:, 1]


def _axes_from(covariance: np.ndarray, mean: np.ndarray) -> np.ndarray:
    """The least-squares axes: the mean normal projected onto the eigenvectors whose eigenvalues
    are (relatively) zero; where only the smallest one is, that eigenvector, towards the mean."""
    values, vectors = np.linalg.eigh(covariance)
    largest = values[:, 2:3]
    open_direction = values <= np.maximum(_OPEN_DIRECTION * largest, _OPEN_FLOOR)
    open_direction[:, 0] = True  # the smallest eigenvalue's direction is the fit in any case
    along = np.einsum("nij,ni->nj", vectors, mean) * open_direction
    axes = np.einsum("nij,nj->ni", vectors, along)
    lengths = np.linalg.norm(axes, axis=1)
    # The mean normal is perpendicular to the fitted direction only where the normals spread over
    # a half sphere; take the eigenvector itself there.
    perpendicular = ~(lengths > 1e-300)
    axes[perpendicular] = vectors[perpendicular, :, 0]
    lengths[perpendicular] = 1.0
    return axes / lengths[:, None]


def _torsion(points: np.ndarray, axes: np.ndarray, edges: np.ndarray) -> np.ndarray:
    i, j = edges[:, 0], edges[:, 1]
    edge = points[j] - points[i]
    volume = np.einsum("ij,ij->i", edge, np.cross(axes[i], axes[j]))
    scale = np.linalg.norm(edge, axis=1) * np.linalg.norm(axes[i], axis=1) * np.linalg.norm(axes[j], axis=1)
    out = np.zeros(len(edges))
    np.divide(volume, scale, out=out, where=scale > 0.0)
    return out
