"""The panel layout of default runs: an older build and this one side by side, in one run.

For costa2k and the airport roof of the shared meshes (when they are there) and the generated
fair meshes with noise (`velquor.grids`: a translational surface and a surface of revolution,
whose clean versions are planar with a fair layout; noise of 1% and 2% of the mean edge along the
vertex normals), runs `velquor.planarize` with default
options in each Python interpreter given (its own build of velquor; two cores by `taskset`, so
two threads), the median time of --repeat runs, and prints per mesh and build: planarity, corner
change p99, largest corner, corners newly above 165 degrees, kink p95 of the interior polylines
(and the input's), RMS move over the bounding-box diagonal and time. The figures are all measured
here, with this build's `velquor.layout`, on the positions each build returned; on the noisy
meshes the corner change and the kink are also measured against the clean mesh.

Usage:  python bench/layout_bench.py [--python OLD_PY] [--cores 3,4] [--repeat 3] [--only NAME]
        e.g. OLD_PY = the venv of `git worktree add /tmp/old b9a3de6` after `pip install .` there.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

import velquor
from velquor.grids import revolution_surface, translational_surface, with_noise

ROOT = Path(__file__).resolve().parents[1]
SHARED = ROOT.parent / "shared" / "meshes"

# Noise off the surface, in mean edge lengths: that of the tests, and twice as much.
NOISE = (0.01, 0.02)

# Runs in the interpreter under test: planarize with default options and save the positions.
WORKER = r"""
import sys, time, json, numpy as np, velquor
data = np.load(sys.argv[1])
vertices, flat, sizes = data["vertices"], data["flat"], data["sizes"]
faces, at = [], 0
for s in sizes.tolist():
    faces.append(flat[at:at + s].tolist()); at += s
times = []
for _ in range(int(sys.argv[3])):
    started = time.perf_counter()
    result = velquor.planarize(vertices, faces)
    times.append(time.perf_counter() - started)
np.save(sys.argv[2], result)
print(json.dumps({"seconds": sorted(times)[len(times) // 2]}))
"""


def bench_meshes(only):
    """(name, vertices, faces, clean vertices or None)."""
    meshes = []
    for name, file in (("costa2k", "costa2k_quads.obj"), ("airport roof", "airport3k_poly.obj")):
        if (SHARED / file).exists():
            mesh = velquor.read_mesh(SHARED / file)
            meshes.append((name, mesh.vertices, [list(f) for f in mesh.faces], None))
    for name, (clean, faces) in (("translational 16x16", translational_surface(16)),
                                 ("revolution 24x10", revolution_surface(24, 10))):
        for amplitude in NOISE:
            meshes.append((f"{name} + {100 * amplitude:g}% noise",
                           with_noise(clean, faces, amplitude, seed=1), faces.tolist(), clean))
    return [m for m in meshes if not only or any(o in m[0] for o in only)]


def run_build(python, cores, repeat, vertices, faces):
    with tempfile.TemporaryDirectory() as folder:
        source, target = Path(folder) / "mesh.npz", Path(folder) / "result.npy"
        np.savez(source, vertices=vertices, flat=np.concatenate(faces),
                 sizes=np.array([len(f) for f in faces]))
        command = ["taskset", "-c", cores, python, "-c", WORKER, str(source), str(target), str(repeat)]
        environment = dict(os.environ, OMP_NUM_THREADS="1")
        done = subprocess.run(command, capture_output=True, text=True, env=environment, cwd=folder)
        if done.returncode:
            raise RuntimeError(f"{python}: {done.stderr.strip()}")
        return np.load(target), json.loads(done.stdout.strip().splitlines()[-1])["seconds"]


def figures(vertices, result, faces, clean):
    planarity = float(velquor.planarity(result, faces).max())
    layout = velquor.layout(vertices, result, faces)
    diagonal = float(np.linalg.norm(vertices.max(axis=0) - vertices.min(axis=0)))
    rms = float(np.sqrt(np.mean(np.sum((result - vertices) ** 2, axis=1)))) / diagonal
    row = {
        "planarity": planarity,
        "corner_change_p99": layout["corners"]["change"]["p99"],
        "largest_corner": layout["corners"]["after"]["max"],
        "input_largest_corner": layout["corners"]["before"]["max"],
        "opened_above_165": layout["corners"]["opened_above"],
        "kink_p95": layout["kinks"]["interior"]["after"]["p95"],
        "input_kink_p95": layout["kinks"]["interior"]["before"]["p95"],
        "rms_move": rms,
    }
    if clean is not None:
        against = velquor.layout(clean, result, faces)
        row["clean_corner_change_p99"] = against["corners"]["change"]["p99"]
        row["clean_kink_p95"] = against["kinks"]["interior"]["before"]["p95"]
    return row


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--python", action="append", default=[],
                        help="interpreter of another build (may be repeated); this one runs too")
    parser.add_argument("--cores", default="3,4", help="taskset core list for every run")
    parser.add_argument("--repeat", type=int, default=3, help="runs per mesh and build (median time)")
    parser.add_argument("--only", action="append", default=[], help="meshes whose name contains this")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()
    builds = [(f"old ({Path(p).parents[1].parent.name})", p) for p in args.python]
    builds.append(("new", sys.executable))
    print(f"load: {os.getloadavg()[0]:.1f} (1 min); cores {args.cores}; median of {args.repeat}")
    print("| mesh | build | planarity | corner change p99 | largest corner (input) | "
          "newly > 165° | kink p95 (input) | vs clean: corner change p99, kink p95 (clean) | "
          "RMS move | time |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    rows = []
    for name, vertices, faces, clean in bench_meshes(args.only):
        for build, python in builds:
            result, seconds = run_build(python, args.cores, args.repeat, vertices, faces)
            row = dict(mesh=name, build=build, seconds=seconds, **figures(vertices, result, faces, clean))
            rows.append(row)
            versus = "-"
            if clean is not None:
                versus = (f"{row['clean_corner_change_p99']:.1f}°, {row['kink_p95']:.1f}° "
                          f"({row['clean_kink_p95']:.1f}°)")
            print(f"| {name} | {build} | {row['planarity']:.1e} | {row['corner_change_p99']:.1f}° | "
                  f"{row['largest_corner']:.1f}° ({row['input_largest_corner']:.1f}°) | "
                  f"{row['opened_above_165']} | {row['kink_p95']:.1f}° ({row['input_kink_p95']:.1f}°) | "
                  f"{versus} | {100 * row['rms_move']:.2f}% | {seconds:.2f} s |", flush=True)
    if args.json:
        Path(args.json).write_text(json.dumps(rows, indent=1))


if __name__ == "__main__":
    main()
