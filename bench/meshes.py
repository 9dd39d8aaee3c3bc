"""The benchmark meshes: regular quad grids over [-1, 1]^2 lifted onto a surface, plus noise.

Every mesh is generated from a fixed seed, so every run of the bench and every machine sees
exactly the same vertices.

- ``twisted``: the grid on the saddle z = x*y. Seen along the grid lines this is the saddle
  (x^2 - y^2)/2 turned by 45 degrees, so every quad is genuinely skew; the skew of a quad shrinks
  like 1/N as the grid is refined.
- ``noisy``: the grid on z = (x^2 - y^2)/2, whose quads are planar (a translational surface);
  only the noise has to be removed.

Both get independent uniform noise of +-1% of the grid's edge length on every coordinate.
"""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Dict, List, Optional

import numpy as np
from velquor._faces import FaceTable
from velquor.grids import quad_grid
from velquor.topology import table_edges

#: Noise amplitude as a fraction of the grid's edge length 2/N.
NOISE_FRACTION = 0.01

#: Surfaces by mesh kind.
SURFACES: Dict[str, Callable[[np.ndarray, np.ndarray], np.ndarray]] = {
    "twisted": lambda x, y: x * y,
    "noisy": lambda x, y: 0.5 * (x * x - y * y),
}

#: A free-form quad mesh held at its boundary: the translational saddle z = (x^2 - y^2)/2, whose
#: grid quads are planar, bent by a small non-translational wave, so that every quad is slightly
#: skew (up to about 1e-3) and the held boundary has to be met by the whole mesh. No noise.
FREEFORM = lambda x, y: 0.5 * (x * x - y * y) + 0.02 * np.sin(2 * x + 0.3) * np.sin(2.3 * y + 0.5)  # noqa: E731

#: One fixed seed per kind; the size is mixed in so that every (kind, N) has its own noise.
SEEDS = {"twisted": 7001, "noisy": 7002}


@dataclass
class BenchMesh:
    name: str  # e.g. "twisted-128" or "costa2k"
    kind: str  # "twisted", "noisy" or "costa2k"
    n: Optional[int]  # quads per side for the grids, None for a mesh read from a file
    vertices: np.ndarray  # (n_vertices, 3) float64
    faces: np.ndarray  # (n_faces, 4) int64, counter-clockwise seen from +z for the grids

    @property
    def quads(self) -> int:
        return int(len(self.faces))


def grid_mesh(kind: str, n: int) -> BenchMesh:
    """An n x n quad grid over [-1, 1]^2 on the surface of `kind`, with the seeded noise."""
    if kind not in SURFACES:
        raise ValueError(f"unknown mesh kind {kind!r}; known: {', '.join(SURFACES)}")
    vertices, faces = quad_grid(n, SURFACES[kind], order="xy")
    rng = np.random.default_rng([SEEDS[kind], n])
    amplitude = NOISE_FRACTION * (2.0 / n)
    vertices = vertices + rng.uniform(-amplitude, amplitude, size=vertices.shape)
    return BenchMesh(f"{kind}-{n}", kind, n, vertices, faces)


def freeform_mesh(n: int = 40) -> BenchMesh:
    """The n x n quad grid on FREEFORM (1600 quads by default), without noise."""
    vertices, faces = quad_grid(n, FREEFORM, order="xy")
    return BenchMesh(f"freeform-{n}", "freeform", n, vertices, faces)


def read_quad_obj(path: Path, name: str) -> BenchMesh:
    """Vertices and faces of an OBJ file whose faces are all quads (texture/normal refs dropped)."""
    vertices: List[List[float]] = []
    faces: List[List[int]] = []
    with open(path, encoding="utf-8") as stream:
        for line in stream:
            fields = line.split()
            if not fields:
                continue
            if fields[0] == "v":
                vertices.append([float(c) for c in fields[1:4]])
            elif fields[0] == "f":
                faces.append([int(c.split("/")[0]) - 1 for c in fields[1:]])
    if any(len(f) != 4 for f in faces):
        raise ValueError(f"{path}: the bench expects a pure quad mesh")
    return BenchMesh(name, name, None, np.array(vertices, dtype=np.float64), np.array(faces, dtype=np.int64))


def write_obj(mesh: BenchMesh, path: Path) -> None:
    """Writes the mesh as OBJ with full double precision (the C++ profilers read these files)."""
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "w", encoding="utf-8") as stream:
        for v in mesh.vertices:
            stream.write("v {!r} {!r} {!r}\n".format(*(float(c) for c in v)))
        for f in mesh.faces:
            stream.write("f " + " ".join(str(int(i) + 1) for i in f) + "\n")


def edges(faces: np.ndarray) -> np.ndarray:
    """The undirected edges of a polygon mesh with faces of one size, each once, shape (m, 2)."""
    return table_edges(FaceTable.from_any(faces, int(faces.max()) + 1))[0]
