"""Regular quad grids over [-1, 1]^2 lifted onto a surface: the meshes of the tests, the
benchmarks and the examples.

A grid of `cells` x `cells` quads has (cells + 1)^2 vertices on the ticks
``numpy.linspace(-1, 1, cells + 1)``. Two vertex orders are in use:

- ``"xy"``: row after row, vertex ``r * (cells + 1) + c`` at (tick c, tick r); the quads
  ``[a, a + 1, a + w + 1, a + w]`` with w = cells + 1, row after row.
- ``"ij"``: column after column, vertex ``i * (cells + 1) + j`` at (tick i, tick j); the quads
  ``[a, a + w, a + w + 1, a + 1]``, column after column.

Either way every quad runs counter-clockwise seen from +z. Noise, where a caller wants it, is
added to the returned vertices by the caller, from its own seeded generator.

>>> from velquor.grids import quad_grid
>>> vertices, faces = quad_grid(2, lambda x, y: x * y)
>>> vertices.shape, faces.tolist()[0]
((9, 3), [0, 1, 4, 3])
"""

from __future__ import annotations

from typing import Callable, Optional, Tuple

import numpy as np

#: A height field z = height(x, y), evaluated on whole arrays of coordinates.
Height = Callable[[np.ndarray, np.ndarray], np.ndarray]

ORDERS = ("xy", "ij")


def quad_grid(cells: int, height: Optional[Height] = None,
              order: str = "xy") -> Tuple[np.ndarray, np.ndarray]:
    """Vertices (float64, shape ((cells + 1)^2, 3)) and quads (int64, shape (cells^2, 4)) of the
    grid on z = height(x, y) (z = 0 without a height), in the vertex `order` "xy" or "ij"."""
    if order not in ORDERS:
        raise ValueError(f"order must be one of {', '.join(ORDERS)}, got {order!r}")
    ticks = np.linspace(-1.0, 1.0, cells + 1)
    x, y = np.meshgrid(ticks, ticks, indexing=order)
    z = np.zeros_like(x) if height is None else height(x, y)
    vertices = np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1)
    return vertices, grid_quads(cells, order)


def grid_quads(cells: int, order: str = "xy") -> np.ndarray:
    """The quads of a `cells` x `cells` grid in the vertex `order` "xy" or "ij"."""
    if order not in ORDERS:
        raise ValueError(f"order must be one of {', '.join(ORDERS)}, got {order!r}")
    w = cells + 1
    outer, inner = np.meshgrid(np.arange(cells), np.arange(cells), indexing="ij")
    a = (outer * w + inner).ravel()
    step = 1 if order == "xy" else w  # to the next vertex along the grid line of the face order
    return np.stack([a, a + step, a + w + 1, a + w + 1 - step], axis=1).astype(np.int64)


def obj_text(vertices: np.ndarray, faces: np.ndarray) -> str:
    """The grid as OBJ text, coordinates with full double precision."""
    lines = [f"v {x!r} {y!r} {z!r}" for x, y, z in np.asarray(vertices, dtype=np.float64).tolist()]
    lines += ["f " + " ".join(str(i + 1) for i in face) for face in np.asarray(faces).tolist()]
    return "\n".join(lines) + "\n"


#: An outline in the plane as a level set: negative inside, positive outside, evaluated on
#: whole arrays of coordinates.
Outline = Callable[[np.ndarray, np.ndarray], np.ndarray]


def trimmed_grid(cells: Tuple[int, int], extent: Tuple[float, float], outline: Outline,
                 height: Optional[Height] = None, gap: float = 0.2) -> Tuple[np.ndarray, list]:
    """A quad grid over [-ex, ex] x [-ey, ey] trimmed by a smooth closed `outline`, lifted onto
    z = height(x, y): the cells inside stay quads, the cells the outline cuts keep their inside
    part, a triangle, quad or pentagon (a hexagon where it cuts two opposite corners off), whose
    new corners lie on the outline. Returns the vertices and the faces (lists of indices,
    counter-clockwise seen from +z).

    Grid vertices closer to the outline than `gap` times the cell size are pushed away from it
    first, so that no face gets a sliver edge.
    """
    nx, ny = cells
    ex, ey = extent
    hx, hy = 2.0 * ex / nx, 2.0 * ey / ny
    x, y = np.meshgrid(np.linspace(-ex, ex, nx + 1), np.linspace(-ey, ey, ny + 1), indexing="xy")
    x, y = _away_from_outline(x, y, outline, gap * min(hx, hy))
    level = outline(x, y)
    points: list = []
    index: dict = {}

    def grid_vertex(r: int, c: int) -> int:
        key = ("v", r, c)
        if key not in index:
            index[key] = len(points)
            points.append((x[r, c], y[r, c]))
        return index[key]

    def crossing(a: Tuple[int, int], b: Tuple[int, int]) -> int:
        key = ("e",) + tuple(sorted((a, b)))
        if key not in index:
            index[key] = len(points)
            points.append(_crossing_point((x[a], y[a]), (x[b], y[b]), outline))
        return index[key]

    faces = []
    for r in range(ny):
        for c in range(nx):
            square = [(r, c), (r, c + 1), (r + 1, c + 1), (r + 1, c)]  # counter-clockwise
            inside = [level[v] < 0.0 for v in square]
            if not any(inside):
                continue
            face = []
            for k, v in enumerate(square):
                following = square[(k + 1) % 4]
                if inside[k]:
                    face.append(grid_vertex(*v))
                if inside[k] != inside[(k + 1) % 4]:
                    face.append(crossing(v, following))
            faces.append(face)
    xy = np.array(points, dtype=np.float64)
    z = np.zeros(len(xy)) if height is None else height(xy[:, 0], xy[:, 1])
    return np.column_stack([xy, z]), faces


def _gradient(outline: Outline, x: np.ndarray, y: np.ndarray, step: float) -> Tuple[np.ndarray, np.ndarray]:
    gx = (outline(x + step, y) - outline(x - step, y)) / (2 * step)
    gy = (outline(x, y + step) - outline(x, y - step)) / (2 * step)
    return gx, gy


def _away_from_outline(x: np.ndarray, y: np.ndarray, outline: Outline,
                       gap: float) -> Tuple[np.ndarray, np.ndarray]:
    """Moves the points nearer the outline than `gap` (to first order) along its normal until they
    are `gap` away, on the side they were on."""
    level = outline(x, y)
    gx, gy = _gradient(outline, x, y, 1e-6)
    norm = np.maximum(np.hypot(gx, gy), 1e-300)
    distance = level / norm
    near = np.abs(distance) < gap
    side = np.where(distance < 0.0, -1.0, 1.0)
    shift = np.where(near, side * gap - distance, 0.0)
    return x + shift * gx / norm, y + shift * gy / norm


def _crossing_point(a: Tuple[float, float], b: Tuple[float, float], outline: Outline) -> Tuple[float, float]:
    """The point of the segment a-b on the outline, by bisection (the ends are on either side)."""
    ax, ay = a
    bx, by = b
    inside_a = outline(np.array(ax), np.array(ay)) < 0.0
    lo, hi = 0.0, 1.0
    for _ in range(60):
        mid = 0.5 * (lo + hi)
        inside = outline(np.array(ax + mid * (bx - ax)), np.array(ay + mid * (by - ay))) < 0.0
        if inside == inside_a:
            lo = mid
        else:
            hi = mid
    t = 0.5 * (lo + hi)
    return (ax + t * (bx - ax), ay + t * (by - ay))


def roof_outline(x: np.ndarray, y: np.ndarray) -> np.ndarray:
    """An elongated smooth outline, about 3 x 1.8, its middle line waving: negative inside."""
    return (x / 1.5) ** 2 + ((y - 0.12 * np.sin(1.8 * x)) / (0.85 + 0.1 * np.cos(1.3 * x))) ** 2 - 1.0


def roof_height(x: np.ndarray, y: np.ndarray) -> np.ndarray:
    """A doubly curved roof on which the axis grid's quads are planar: z = f(x) + g(y)."""
    return 0.3 - 0.1 * x ** 2 + 0.04 * np.sin(2.0 * x) - 0.18 * y ** 2


def roof(cells: Tuple[int, int] = (60, 40), gap: float = 0.2) -> Tuple[np.ndarray, list]:
    """A free-form roof panelled by a planar quad grid trimmed by a curved outline, as roofs are
    drawn: planar quads inside, and along the outline the cut cells, triangles, quads and
    pentagons whose outline corners are not in their cell's plane. The default has 1558 faces
    (54 pentagons, 58 triangles) and 184 boundary vertices."""
    return trimmed_grid(cells, (1.6, 1.1), roof_outline, roof_height, gap=gap)


# Meshes with a known answer: planar quads whose layout is fair, so that a planarizer given them
# with noise added should find its way back to them.

def translational_height(x: np.ndarray, y: np.ndarray) -> np.ndarray:
    """z = f(x) + g(y), a translational surface: a quad of the axis grid on it is planar (its
    opposite sides are translates of one another) and its grid lines are smooth curves."""
    return 0.25 * np.sin(1.5 * x) + 0.2 * x ** 2 - 0.3 * np.cos(1.2 * y)


def translational_surface(cells: int = 16) -> Tuple[np.ndarray, np.ndarray]:
    """A `cells` x `cells` planar quad grid on the translational surface `translational_height`."""
    return quad_grid(cells, translational_height)


def revolution_surface(meridians: int = 24, parallels: int = 10,
                       uneven: float = 0.0) -> Tuple[np.ndarray, np.ndarray]:
    """A closed ring of `meridians` x `parallels` planar quads on a surface of revolution about
    the z axis (a waisted tower, radius 1 to 0.6 over a height of 2): vertex ``p * meridians + m``
    lies on parallel p (0 .. parallels) and meridian m. Every quad is an isosceles trapezoid,
    hence planar and circular, and the meridians and parallels are its fair polylines.

    With the uniform angular step (`uneven` 0) the two faces on either side of a meridian are
    mirror images, so the mesh is also conical (up to rounding). With `uneven` u the angular
    steps alternate between (1 + u) and (1 - u) times the uniform one: the faces stay planar and
    circular but the mesh is no longer conical; `meridians` must be even then."""
    if not 0.0 <= uneven < 1.0:
        raise ValueError(f"uneven must be at least 0 and below 1, got {uneven}")
    if uneven and meridians % 2:
        raise ValueError(f"alternating angular steps need an even number of meridians, got {meridians}")
    t = np.linspace(0.0, 1.0, parallels + 1)
    radius = 1.0 - 0.4 * np.sin(np.pi * t) + 0.1 * t
    height = 2.0 * t
    step = 2.0 * np.pi / meridians
    angle = step * (np.arange(meridians) + uneven * (np.arange(meridians) % 2))
    r, phi = np.meshgrid(radius, angle, indexing="ij")
    z = np.repeat(height[:, None], meridians, axis=1)
    vertices = np.stack([(r * np.cos(phi)).ravel(), (r * np.sin(phi)).ravel(), z.ravel()], axis=1)
    p, m = np.meshgrid(np.arange(parallels), np.arange(meridians), indexing="ij")
    a = (p * meridians + m).ravel()
    b = (p * meridians + (m + 1) % meridians).ravel()
    faces = np.stack([a, b, b + meridians, a + meridians], axis=1).astype(np.int64)
    return vertices, faces


def with_noise(vertices: np.ndarray, faces: np.ndarray, amplitude: float = 0.02, seed: int = 0,
               along: str = "normal") -> np.ndarray:
    """The vertices moved by normally distributed noise of `amplitude` times the mean edge length,
    from a generator seeded with `seed`: along each vertex's normal (``along="normal"``: off the
    surface, as a drawn mesh is off its planar version) or in every coordinate (``"any"``: also
    along the surface, which changes the layout itself)."""
    if along not in ("normal", "any"):
        raise ValueError(f"along must be 'normal' or 'any', got {along!r}")
    points = np.asarray(vertices, dtype=np.float64)
    quads = np.asarray(faces)
    corners = points[quads]
    mean_edge = float(np.linalg.norm(np.roll(corners, -1, axis=1) - corners, axis=2).mean())
    rng = np.random.default_rng(seed)
    if along == "any":
        return points + amplitude * mean_edge * rng.standard_normal(points.shape)
    # Vertex normals: the sum of the normals of the faces around (diagonal cross products).
    face_normals = np.cross(corners[:, 2] - corners[:, 0], corners[:, 3] - corners[:, 1])
    normals = np.zeros_like(points)
    np.add.at(normals, quads.ravel(), np.repeat(face_normals, quads.shape[1], axis=0))
    normals /= np.linalg.norm(normals, axis=1, keepdims=True)
    return points + (amplitude * mean_edge * rng.standard_normal(len(points)))[:, None] * normals


def saddle_translational(cells: int = 44) -> Tuple[np.ndarray, np.ndarray]:
    """The translational surface z = (x^2 - y^2) / 2 on the `cells` x `cells` grid over
    [-1, 1]^2: every quad is planar (opposite sides are translates), but its layout is far from
    the principal directions, so the mesh is far from conical."""
    return quad_grid(cells, lambda x, y: 0.5 * (x * x - y * y))
