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
