"""How much sooner the robust method finishes when it stops at a fabrication target.

Runs `velquor.planarize` on the 64 x 64 bench grids (`twisted`, `noisy`, as in bench/meshes.py)
and, when it is there, the Costa surface quad mesh of the shared meshes: once with the full
schedule and once each with ``target_planarity`` 1e-3 and 1e-4, and prints per run the wall
time, the rounds and Newton iterations run, the planarity reached and the speed-up.

Usage:  python bench/target_speed.py [--mesh PATH] [--repeat N]
One thread; the best of N runs (default 1) is shown.
"""

from __future__ import annotations

import argparse
import os
import sys
import time
from pathlib import Path

for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(variable, "1")

sys.path.insert(0, str(Path(__file__).resolve().parent))

import velquor  # noqa: E402
from meshes import grid_mesh, read_quad_obj  # noqa: E402

DEFAULT_MESH = Path(__file__).resolve().parents[2] / "shared" / "meshes" / "costa2k_quads.obj"
TARGETS = (None, 1e-3, 1e-4)


def timed(vertices, faces, target, repeat):
    best = None
    for _ in range(repeat):
        options = {"threads": 1} if target is None else {"threads": 1, "target_planarity": target}
        started = time.perf_counter()
        _, report = velquor.planarize(vertices, faces, report=True, **options)
        seconds = time.perf_counter() - started
        if best is None or seconds < best[0]:
            best = (seconds, report)
    return best


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mesh", type=Path, default=DEFAULT_MESH)
    parser.add_argument("--repeat", type=int, default=1)
    args = parser.parse_args()
    meshes = [grid_mesh("twisted", 64), grid_mesh("noisy", 64)]
    if args.mesh.exists():
        meshes.append(read_quad_obj(args.mesh, "costa2k"))
    else:
        print(f"({args.mesh} not found: Costa mesh skipped)")
    print("| mesh | target | time | rounds | iterations | planarity after | speed-up |")
    print("|---|---|---|---|---|---|---|")
    for mesh in meshes:
        full_time = None
        for target in TARGETS:
            seconds, report = timed(mesh.vertices, mesh.faces, target, args.repeat)
            full_time = seconds if target is None else full_time
            print(f"| {mesh.name} | {'full schedule' if target is None else f'{target:g}'} | "
                  f"{seconds:.2f} s | {len(report['iterations'])} | {sum(report['iterations'])} | "
                  f"{report['planarity_after']['max']:.2e} | {full_time / seconds:.1f}x |",
                  flush=True)


if __name__ == "__main__":
    main()
