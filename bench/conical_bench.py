"""Conical runs against plain planarization of the same meshes, side by side in one run.

Generated meshes of about 2000 quads (`velquor.grids`): a surface of revolution with the uniform
angular step (conical), the same with noise of 0.02 edge lengths in every coordinate, the same
with alternating angular steps (planar and circular, not conical), the translational saddle
z = (x^2 - y^2) / 2 (planar, far from conical) and z = x y with its boundary held (which cannot be
made conical close to its input); then costa2k and the airport roof of the shared meshes when
they are there.

Per mesh and run (plain, conical with the default schedule, whose last closeness weight is 1e-12,
and conical with last_weight 1e-9, the last weight of plain runs) it
prints the median time of --repeat runs and: planarity, conical defect max and RMS over the
interior vertices (radians), beam torsion max over the interior edges, offset consistency at
one mean edge length (max |plane distance - d| / d), RMS and max move over the bounding-box
diagonal, and the layout figures of `velquor.layout` (corner change p99, largest corner, kink
p95 of the interior polylines, before -> after). Pin it to two cores: threads is 2.

Usage:  taskset -c 3,4 python bench/conical_bench.py [--repeat 3] [--only NAME]
"""

from __future__ import annotations

import argparse
import statistics
import time
from pathlib import Path

import numpy as np

import velquor
from velquor.grids import quad_grid, revolution_surface, saddle_translational, with_noise

SHARED = Path(__file__).resolve().parents[1].parent / "shared" / "meshes"


def generated():
    vertices, faces = revolution_surface(48, 41)
    yield "revolution", vertices, faces, []
    yield "revolution + noise", with_noise(vertices, faces, 0.02, along="any"), faces, []
    yield "revolution, uneven", *revolution_surface(48, 41, uneven=0.7), []
    yield "translational saddle", *saddle_translational(44), []
    vertices, faces = quad_grid(44, lambda x, y: x * y)
    yield "z = xy, boundary held", vertices, faces, velquor.boundary_vertices(faces, len(vertices))


def shared():
    for name in ("costa2k_quads.obj", "airport3k_poly.obj"):
        path = SHARED / name
        if path.exists():
            mesh = velquor.read_mesh(str(path))
            yield name, mesh.vertices, mesh.faces, []


RUNS = {
    "plain": dict(),
    "conical": dict(conical=True),
    "conical, last 1e-9": dict(conical=True, last_weight=1e-9),
}


def figures(vertices, faces, out):
    nodes = velquor.node_axes(out, faces).summary()
    edges = velquor.node_axes(out, faces).edges
    mean_edge = float(np.linalg.norm(out[edges[:, 1]] - out[edges[:, 0]], axis=1).mean())
    try:
        offset = velquor.offset_consistency(out, faces, mean_edge)
    except ValueError:
        offset = float("nan")
    diagonal = float(np.linalg.norm(vertices.max(axis=0) - vertices.min(axis=0)))
    moves = np.linalg.norm(out - vertices, axis=1) / diagonal
    layout = velquor.layout(vertices, out, faces)
    corners, kinks = layout["corners"], layout["kinks"]["interior"]
    return {
        "planarity": float(velquor.planarity(out, faces).max()),
        "defect max": nodes["defect_max"], "defect rms": nodes["defect_rms"],
        "torsion": nodes["torsion_max"], "offset": offset,
        "move rms": float(np.sqrt(np.mean(moves ** 2))), "move max": float(moves.max()),
        "corner p99": corners["change"]["p99"],
        "largest corner": f"{corners['before']['max']:.1f}->{corners['after']['max']:.1f}",
        "kink p95": (f"{kinks['before']['p95']:.1f}->{kinks['after']['p95']:.1f}"
                     if kinks["count"] else "-"),
    }


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--only", help="run only the meshes whose name contains this")
    args = parser.parse_args()
    print(f"velquor {velquor.__version__}, threads 2, median of {args.repeat}")
    header = ("mesh", "run", "time s", "planarity", "defect max", "defect rms", "torsion", "offset",
              "move rms", "move max", "corner p99", "largest corner", "kink p95")
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for name, vertices, faces, fixed in [*generated(), *shared()]:
        if args.only and args.only not in name:
            continue
        before = velquor.node_axes(vertices, faces).summary()
        print(f"| {name} | input | | {velquor.planarity(vertices, faces).max():.1e} | "
              f"{before['defect_max']:.2e} | {before['defect_rms']:.2e} | {before['torsion_max']:.1e} | | | | | | |")
        for run, options in RUNS.items():
            times = []
            for _ in range(args.repeat):
                start = time.perf_counter()
                out = velquor.planarize(vertices, faces, fixed, verbose=False, threads=2, **options)
                times.append(time.perf_counter() - start)
            f = figures(vertices, faces, out)
            print(f"| {name} | {run} | {statistics.median(times):.2f} | {f['planarity']:.1e} | "
                  f"{f['defect max']:.1e} | {f['defect rms']:.1e} | {f['torsion']:.1e} | {f['offset']:.1e} | "
                  f"{100 * f['move rms']:.3g}% | {100 * f['move max']:.3g}% | {f['corner p99']:.2f} | "
                  f"{f['largest corner']} | {f['kink p95']} |", flush=True)


if __name__ == "__main__":
    main()
