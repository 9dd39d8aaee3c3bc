"""Why faces stay above the tolerance after a robust run.

Four things are recognised as holding a face: all of its corners are fixed, so nothing can
change it; it lies in a row along a straight fixed side whose faces must share one plane
through that side while the fixed corners of the row ask for different planes (as on a twisted
grid z = x y with its boundary fixed, whose straight sides meet at its corners); one of its
edges sits at the edge floor (the barrier keeps every edge above ``min_edge_ratio`` of its
input length), so flattening it further would shorten that edge; or an edge elsewhere in its
free region (the faces joined to it through shared free corners) sits at the floor. Planarity
couples the faces of such a region: with the boundary held, a trimmed grid whose boundary
triangles must be squashed keeps faces far inside above 1e-4 until the floor is lowered,
though none of their own edges is near it, and a run whose edges reach the floor early in the
schedule can stall where a lower floor or a slower schedule would not. The corner guard holds
faces the same way: a face with a corner at the edge of its band (``corner_band``) could only
become planar by folding that corner, and a corner at the guard elsewhere in its free region
holds the region (as on z = x y with its straight boundary held, whose boundary quads fold to
become planar). Everything else is reported as "none found".
"""

from __future__ import annotations

from typing import Any, Dict, List, Optional, Tuple

import numpy as np

from ._faces import FaceTable
from .layout import table_corner_angles

ALL_FIXED = "all corners fixed"
STRAIGHT_SIDE = "fixed straight side"
AT_FLOOR = "edge at the floor"
FLOOR_ELSEWHERE = "floor elsewhere"
AT_GUARD = "corner at the guard"
GUARD_ELSEWHERE = "guard elsewhere"
NONE_FOUND = "none found"
CAUSES = (ALL_FIXED, STRAIGHT_SIDE, AT_GUARD, AT_FLOOR, GUARD_ELSEWHERE, FLOOR_ELSEWHERE, NONE_FOUND)

#: An edge counts as held by the floor when it is within this share above it.
FLOOR_MARGIN = 0.01
#: A corner counts as held by the guard within this many degrees of its band's limit (the
#: barrier starts one degree inside the band).
GUARD_MARGIN = 1.5
#: Angles (radians) below which two fixed edges count as collinear, and two planes as one.
COLLINEAR_ANGLE = 1e-5
PLANE_ANGLE = 1e-4


def diagnose(before: np.ndarray, after: np.ndarray, table: FaceTable, fixed: np.ndarray,
             errors: np.ndarray, above: np.ndarray, limit: str,
             min_edge_ratio: float, corner_angle: Optional[float] = None,
             corner_band: float = 0.0) -> Dict[str, Any]:
    """The report's ``diagnosis`` entry: each face above the tolerance (mask `above`; `limit`
    says what it is, e.g. '0.001') with its planarity and cause, the count per cause, and the
    largest planarity over the faces that can change (those with at least one free corner).
    `corner_angle`: given when the boundary slides, the option's value; `corner_band`: the
    corner guard's band in degrees (0: no guard)."""
    is_fixed = np.zeros(len(before), dtype=bool)
    is_fixed[fixed] = True
    corners_fixed = np.zeros(len(table), dtype=bool)
    at_floor = np.zeros(len(table), dtype=bool)
    floor_edges = set()
    for _, which, corners in table.groups():
        corners_fixed[which] = is_fixed[corners].all(axis=1)
        following = np.roll(corners, -1, axis=1)
        rest = np.linalg.norm(before[following] - before[corners], axis=2)
        now = np.linalg.norm(after[following] - after[corners], axis=2)
        ratio = np.divide(now, rest, out=np.ones_like(now), where=rest > 0)
        held = ratio <= min_edge_ratio * (1.0 + FLOOR_MARGIN)
        at_floor[which] = held.any(axis=1)
        floor_edges.update(zip(np.minimum(corners, following)[held].tolist(),
                               np.maximum(corners, following)[held].tolist()))

    at_guard = _faces_at_the_guard(before, after, table, corner_band)
    region = _free_regions(table, is_fixed)
    floor_regions = set(region[at_floor].tolist())
    guard_regions = set(region[at_guard].tolist())
    on_straight_side = _rows_on_conflicting_straight_sides(before, table, is_fixed, corner_angle)
    faces: List[Dict[str, Any]] = []
    counts = {cause: 0 for cause in CAUSES}
    for f in np.flatnonzero(above):
        cause = (ALL_FIXED if corners_fixed[f] else STRAIGHT_SIDE if on_straight_side[f]
                 else AT_GUARD if at_guard[f] else AT_FLOOR if at_floor[f]
                 else GUARD_ELSEWHERE if region[f] in guard_regions
                 else FLOOR_ELSEWHERE if region[f] in floor_regions else NONE_FOUND)
        counts[cause] += 1
        faces.append({"face": int(f), "planarity": float(errors[f]), "cause": cause})
    changeable = errors[~corners_fixed]
    return {
        "limit": limit,
        "faces": faces,
        "causes": counts,
        "edges_at_floor": len(floor_edges),
        "faces_at_guard": int(at_guard.sum()),
        "corner_band": corner_band,
        "max_planarity_changeable": float(changeable.max()) if changeable.size else 0.0,
    }


def diagnosis_lines(diagnosis: Dict[str, Any], min_edge_ratio: float) -> List[str]:
    """One line per cause that holds faces, saying what to relax; none when no face is above."""
    if not diagnosis["faces"]:
        return []
    limit = diagnosis["limit"]
    band = diagnosis.get("corner_band", 0.0)
    advice = {
        ALL_FIXED: "nothing can change them; fix fewer vertices",
        STRAIGHT_SIDE: "the row along this straight fixed side must lie in one plane, which "
                       "its fixed corners contradict; free that side or fix fewer vertices",
        AT_FLOOR: f"an edge is at the floor of {min_edge_ratio:g} of its input length; "
                  "lower --min-edge-ratio (e.g. 0.5)",
        AT_GUARD: f"a corner is at the corner guard (kept within {band:g}° to {180 - band:g}°, "
                  "or its input angle), and only a folded corner would make the face planar; "
                  "free the boundary (--slide-boundary) or fix fewer vertices, or lower "
                  "--corner-band (0 allows folded corners)",
        GUARD_ELSEWHERE: f"{diagnosis.get('faces_at_guard', 0)} faces elsewhere in their free "
                         "region have a corner at the corner guard, which holds the whole region; "
                         "free the boundary (--slide-boundary) or lower --corner-band",
        FLOOR_ELSEWHERE: f"{diagnosis['edges_at_floor']} edges elsewhere in their free region "
                         f"are at the floor of {min_edge_ratio:g}, which holds the whole region "
                         "while the boundary is held; lower --min-edge-ratio (e.g. 0.5, down to "
                         "0.2) or run a longer schedule (--rounds 20)",
        NONE_FOUND: "no local cause found; fix fewer vertices, let the boundary slide "
                    "(--slide-boundary) or allow a longer schedule",
    }
    lines = [f"held faces: max planarity {diagnosis['max_planarity_changeable']:.4g} over the "
             "faces with a free corner"]
    for cause in CAUSES:
        count = diagnosis["causes"][cause]
        if count:
            noun = "face" if count == 1 else "faces"
            lines.append(f"  {count} {noun} above {limit}, {cause}: {advice[cause]}")
    return lines


def _faces_at_the_guard(before: np.ndarray, after: np.ndarray, table: FaceTable,
                        band: float) -> np.ndarray:
    """Mask of the faces with a corner within GUARD_MARGIN of its band, [min(band, input),
    max(180 - band, input)] degrees; none without a guard."""
    if not band > 0:
        return np.zeros(len(table), dtype=bool)
    start, end = table_corner_angles(before, table, in_plane=True), table_corner_angles(after, table)
    # As the guard: the input angles in the face's plane, and the upper end of an n-gon's band
    # at least 180 - 180 / n.
    widest = 180.0 - 180.0 / np.repeat(table.sizes, table.sizes)
    # A corner beyond the band may go on halfway to 0 or 180 degrees.
    low = np.where(start < band, 0.5 * start, band)
    high = np.fmax(np.fmax(180.0 - band, widest), np.where(start > 180.0 - band, 0.5 * (start + 180.0), 0.0))
    held = (end <= low + GUARD_MARGIN) | (end >= high - GUARD_MARGIN)
    held |= np.isnan(end) & ~np.isnan(start)  # a side collapsed
    at_guard = np.zeros(len(table), dtype=bool)
    at_guard[np.repeat(np.arange(len(table)), table.sizes)[held]] = True
    return at_guard


def _free_regions(table: FaceTable, is_fixed: np.ndarray) -> np.ndarray:
    """A region label per face: faces that share a free corner, directly or through other
    faces, have the same label; a face with every corner fixed is a region of its own."""
    parent = list(range(len(table)))

    def root(f: int) -> int:
        while parent[f] != f:
            parent[f] = parent[parent[f]]
            f = parent[f]
        return f

    first_face: Dict[int, int] = {}
    for f, face in enumerate(table.as_lists()):
        for v in face:
            if is_fixed[v]:
                continue
            other = first_face.setdefault(v, f)
            if other != f:
                parent[root(f)] = root(other)
    return np.array([root(f) for f in range(len(table))], dtype=np.int64)


def _angle(a: np.ndarray, b: np.ndarray) -> float:
    """Angle between two directions, insensitive to their sign."""
    na, nb = np.linalg.norm(a), np.linalg.norm(b)
    if na == 0 or nb == 0:
        return 0.0
    return float(np.arcsin(min(1.0, np.linalg.norm(np.cross(a, b)) / (na * nb))))


def _sliding_boundary(points: np.ndarray, edge_faces: Dict[tuple, List[int]], is_fixed: np.ndarray,
                      corner_angle: float) -> Tuple[np.ndarray, Dict[int, np.ndarray]]:
    """When the boundary slides: the vertices that do not move (the fixed ones, the corners of
    the boundary, where it turns by `corner_angle` degrees or more, and the vertices where it
    is not one polyline), and the vertices that slide on a straight line, each with the line's
    direction (those in line with both of their boundary neighbours)."""
    neighbours: Dict[int, List[int]] = {}
    for (a, b), fs in edge_faces.items():
        if len(fs) == 1:
            neighbours.setdefault(a, []).append(b)
            neighbours.setdefault(b, []).append(a)
    held = is_fixed.copy()
    lines = {}
    for v, around in neighbours.items():
        if is_fixed[v]:
            continue
        if len(around) != 2:
            held[v] = True
            continue
        into, out = points[v] - points[around[0]], points[around[1]] - points[v]
        lengths = np.linalg.norm(into) * np.linalg.norm(out)
        turn = np.degrees(np.arccos(np.clip(into @ out / lengths, -1, 1))) if lengths > 0 else 180.0
        if turn >= corner_angle:
            held[v] = True
        elif _angle(into, out) < COLLINEAR_ANGLE:
            lines[v] = into
    return held, lines


def _rows_on_conflicting_straight_sides(points: np.ndarray, table: FaceTable,
                                        is_fixed: np.ndarray,
                                        corner_angle: Optional[float] = None) -> np.ndarray:
    """Mask of the faces in rows along straight chains of held boundary edges that cannot be
    planar: consecutive faces of such a row share an edge, so every face contains the side's
    line and all lie in one plane through it, and the row's held corners off the line ask for
    planes that differ. Held are the fixed vertices and, when the boundary slides (a
    `corner_angle` given), its corners and the vertices that slide on a straight line: a row's
    side stays on its line, and a corner off it that slides on a line meeting the side's asks
    for the plane of the two lines."""
    faces = table.as_lists()
    edge_faces: Dict[tuple, List[int]] = {}
    for f, face in enumerate(faces):
        for k in range(len(face)):
            edge_faces.setdefault(tuple(sorted((face[k], face[(k + 1) % len(face)]))), []).append(f)
    still, on_line = is_fixed, {}
    if corner_angle is not None:
        still, on_line = _sliding_boundary(points, edge_faces, is_fixed, corner_angle)
    held_vertex = still.copy()
    held_vertex[list(on_line)] = True
    fixed_boundary = {e: fs[0] for e, fs in edge_faces.items()
                      if len(fs) == 1 and held_vertex[e[0]] and held_vertex[e[1]]}
    around: Dict[int, List[tuple]] = {}
    for e in fixed_boundary:
        for v in e:
            around.setdefault(v, []).append(e)

    # Join the faces of consecutive collinear fixed boundary edges whose faces share an edge.
    parent = {e: e for e in fixed_boundary}

    def root(e):
        while parent[e] != e:
            parent[e] = parent[parent[e]]
            e = parent[e]
        return e

    for v, edges in around.items():
        for i in range(len(edges)):
            for j in range(i + 1, len(edges)):
                a, b = edges[i], edges[j]
                da = points[a[1]] - points[a[0]]
                db = points[b[1]] - points[b[0]]
                fa, fb = fixed_boundary[a], fixed_boundary[b]
                shared = len(set(faces[fa]) & set(faces[fb])) >= 2 or fa == fb
                if _angle(da, db) < COLLINEAR_ANGLE and shared:
                    parent[root(a)] = root(b)
    rows: Dict[tuple, List[tuple]] = {}
    for e in fixed_boundary:
        rows.setdefault(root(e), []).append(e)

    held = np.zeros(len(faces), dtype=bool)
    for edges in rows.values():
        a, b = edges[0]
        origin, direction = points[a], points[b] - points[a]
        row = sorted({fixed_boundary[e] for e in edges})
        normals = []
        for f in row:
            for v in faces[f]:
                offset = points[v] - origin
                if _angle(offset, direction) <= COLLINEAR_ANGLE:
                    continue
                if still[v]:
                    normals.append(np.cross(direction, offset))
                elif v in on_line:
                    # The plane through the side and a line meeting it is the same wherever v
                    # slides; a line that misses the side asks for no one plane.
                    normal = np.cross(direction, on_line[v])
                    size = np.linalg.norm(normal) * np.linalg.norm(offset)
                    if size > 0 and abs(offset @ normal) < np.sin(PLANE_ANGLE) * size:
                        normals.append(normal)
        if any(_angle(normals[0], n) > PLANE_ANGLE for n in normals[1:]):
            held[row] = True
    return held
