"""How even the robust method keeps the panel layout, with and without fairness.

For the shipped saddle (`examples/saddle.obj`) and, when it is there, the Costa surface quad mesh
of the shared meshes, runs `velquor.planarize` with `fairness` 0 (off) and the values given
(the default is 10), and prints per run the planarity reached, the edge-length ratios (new over input length:
min, 5th, 95th percentile, max, and how many edges shortened or lengthened by more than 10%),
the largest polyline kink angle, the RMS displacement over the bounding-box diagonal and the
time. With --picture FILE.png it also draws the saddle seen from above, input and every run.

Usage:  python bench/layout_figures.py [--fairness 1,3,10] [--mesh PATH] [--picture FILE.png]
"""

from __future__ import annotations

import argparse
import os
import time
from pathlib import Path

for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(variable, "1")

import numpy as np  # noqa: E402

import velquor  # noqa: E402

ROOT = Path(__file__).resolve().parents[1]
DEFAULT_MESH = ROOT.parent / "shared" / "meshes" / "costa2k_quads.obj"


def edge_ratios(before: np.ndarray, after: np.ndarray, faces) -> np.ndarray:
    edges = {tuple(sorted((f[k], f[(k + 1) % len(f)]))) for f in faces for k in range(len(f))}
    a, b = np.array(sorted(edges)).T
    return np.linalg.norm(after[a] - after[b], axis=1) / np.linalg.norm(before[a] - before[b], axis=1)


def row(name: str, fairness: float, vertices, faces):
    started = time.perf_counter()
    result, report = velquor.planarize(vertices, faces, report=True, fairness=fairness, threads=1)
    seconds = time.perf_counter() - started
    ratios = edge_ratios(vertices, result, faces)
    layout = report["layout"]
    print(f"| {name} | {fairness:g} | {report['planarity_after']['max']:.2e} | "
          f"{ratios.min():.2f} / {np.percentile(ratios, 5):.2f} / {np.percentile(ratios, 95):.2f} / "
          f"{ratios.max():.2f} | {np.sum(ratios < 0.9)} / {np.sum(ratios > 1.1)} of {len(ratios)} | "
          f"{layout['kinks']['interior']['before']['max']:.0f} -> "
          f"{layout['kinks']['interior']['after']['max']:.0f} | "
          f"{100 * report['displacement']['rms_relative']:.2f}% | {seconds:.2f} s |", flush=True)
    return result


def draw(path: str, faces, views) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(1, len(views), figsize=(3.6 * len(views), 3.9))
    for axis, (title, points) in zip(axes, views):
        for face in faces:
            corners = points[list(face) + [face[0]]]
            axis.plot(corners[:, 0], corners[:, 1], "k-", lw=0.6)
        axis.set_title(title)
        axis.set_aspect("equal")
        axis.axis("off")
    figure.savefig(path, dpi=72, bbox_inches="tight")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fairness", default="1,3,10", help="comma-separated values besides 0")
    parser.add_argument("--mesh", type=Path, default=DEFAULT_MESH)
    parser.add_argument("--picture", help="draw the saddle runs from above into this PNG")
    args = parser.parse_args()
    values = [0.0] + [float(v) for v in args.fairness.split(",") if v]
    print("| mesh | fairness | planarity after | edge ratio min / p5 / p95 / max | "
          "shortened / lengthened > 10% | largest kink (deg) | RMS move | time |")
    print("|---|---|---|---|---|---|---|---|")
    saddle = velquor.read_mesh(ROOT / "examples" / "saddle.obj")
    views = [("input", saddle.vertices)]
    for value in values:
        views.append((f"fairness {value:g}", row("saddle", value, saddle.vertices, saddle.faces)))
    if args.mesh.exists():
        costa = velquor.read_mesh(args.mesh)
        for value in values:
            row("costa2k", value, costa.vertices, costa.faces)
    else:
        print(f"({args.mesh} not found: Costa mesh skipped)")
    if args.picture:
        draw(args.picture, saddle.faces, views)
        print(f"wrote {args.picture}")


if __name__ == "__main__":
    main()
