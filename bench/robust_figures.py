"""Figures of the robust planarization: planarity, shortest edge, displacement and time.

Runs `velquor.planarize(..., method="robust")` on noisy saddle grids, skew grids (axis-aligned
quads on z = x y, which are twisted) and, when it is there, the Costa surface quad mesh of the
shared meshes, and prints one table row per mesh:

    planarity max  before / after: distance between the diagonals over their mean length
    shortest edge: shortest edge after over its own input length
    displacement:  RMS vertex move over the bounding-box diagonal
    time:          wall time of the planarize call, one thread

Usage:  python bench/robust_figures.py [--mesh PATH] [--only NAME]
The grids are generated here with fixed seeds; the mesh file is read, never copied.
"""

from __future__ import annotations

import argparse
import os
import sys
import time
from pathlib import Path

# One core: keep any threaded library (NumPy's BLAS) from spreading out.
for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(variable, "1")

import numpy as np  # noqa: E402

import velquor  # noqa: E402
from velquor.grids import quad_grid  # noqa: E402

DEFAULT_MESH = next((p / "shared" / "meshes" / "costa2k_quads.obj" for p in Path(__file__).resolve().parents[2:4]
                     if (p / "shared" / "meshes" / "costa2k_quads.obj").exists()),
                    Path(__file__).resolve().parents[2] / "shared" / "meshes" / "costa2k_quads.obj")


def grid(cells: int, shape: str, noise: float, seed: int):
    """(cells + 1)^2 vertices on [-1, 1]^2; Gaussian noise with sigma = noise * edge length."""
    points, faces = quad_grid(cells, (lambda x, y: x * y) if shape == "skew" else (lambda x, y: x**2 - y**2),
                              order="ij")
    edge = 2.0 / cells
    points += np.random.default_rng(seed).normal(scale=noise * edge, size=points.shape)
    return points, faces.tolist()


def shortest_edge_ratio(before: np.ndarray, after: np.ndarray, faces) -> float:
    edges = {tuple(sorted((f[k], f[(k + 1) % len(f)]))) for f in faces for k in range(len(f))}
    a, b = np.array(sorted(edges)).T
    length = np.linalg.norm(before[a] - before[b], axis=1)
    keep = length > 0
    return float((np.linalg.norm(after[a] - after[b], axis=1)[keep] / length[keep]).min())


def cases(mesh_path: Path):
    yield "saddle 16x16, noise 5%", *grid(16, "saddle", 0.05, 1)
    yield "saddle 32x32, noise 5%", *grid(32, "saddle", 0.05, 2)
    yield "skew 32x32", *grid(32, "skew", 0.0, 0)
    yield "skew 16x16, noise 2%", *grid(16, "skew", 0.02, 3)
    yield "skew 32x32, noise 2%", *grid(32, "skew", 0.02, 4)
    yield "skew 16x16 (known weakness)", *grid(16, "skew", 0.0, 0)
    if mesh_path.exists():
        mesh = velquor.read_mesh(str(mesh_path))
        yield mesh_path.name, np.asarray(mesh.vertices, dtype=np.float64), mesh.faces
    else:
        print(f"({mesh_path} not found: skipped)", file=sys.stderr)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mesh", type=Path, default=DEFAULT_MESH, help="real mesh to include")
    parser.add_argument("--only", help="run only the cases whose name contains this text")
    args = parser.parse_args()

    header = (f"{'mesh':<28} {'vertices':>8} {'planarity before':>16} {'after':>9} "
              f"{'shortest edge':>13} {'displ. RMS':>10} {'time s':>7} {'iterations':>10}")
    print(header)
    print("-" * len(header))
    for name, points, faces in cases(args.mesh):
        if args.only and args.only not in name:
            continue
        started = time.perf_counter()
        result, report = velquor.planarize(points, faces, method="robust", report=True)
        elapsed = time.perf_counter() - started
        before = velquor.planarity(points, faces).max()
        after = velquor.planarity(result, faces).max()
        print(f"{name:<28} {len(points):>8} {before:>16.2e} {after:>9.2e} "
              f"{shortest_edge_ratio(points, result, faces):>13.3f} "
              f"{100 * report['displacement']['rms_relative']:>9.3f}% {elapsed:>7.2f} "
              f"{sum(report['iterations']):>10}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
