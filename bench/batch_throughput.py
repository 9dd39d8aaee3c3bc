"""Throughput of `velquor.planarize_many`: meshes per minute with 1, 2 and all cores.

Every job is one costa2k-sized mesh (../shared/meshes/costa2k_quads.obj, or --mesh FILE) with
the default robust method. Each worker count gets `--waves` jobs per worker, so that every
worker is busy for the whole measurement; the figure is jobs over wall time, pool start-up
included. Each job runs on one thread, as in `planarize_many` (--threads N to change). The
machine's load average is printed before and after, since other work on the
machine lowers the figures.

    .venv/bin/python bench/batch_throughput.py [--mesh FILE] [--waves 2] [--workers 1 2 15]
        [--threads N]
"""

from __future__ import annotations

import argparse
import os
import time
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

import velquor
from velquor.batch import default_workers

DEFAULT_MESH = Path(__file__).resolve().parents[2] / "shared" / "meshes" / "costa2k_quads.obj"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mesh", type=Path, default=DEFAULT_MESH)
    parser.add_argument("--waves", type=int, default=2, help="jobs per worker [2]")
    parser.add_argument("--threads", type=int,
                        help="threads per job [1]")
    parser.add_argument("--workers", type=int, nargs="+",
                        default=sorted({1, 2, default_workers()}))
    args = parser.parse_args()
    if not args.mesh.exists():
        raise SystemExit(f"{args.mesh} not found; give --mesh FILE")

    mesh = velquor.read_mesh(str(args.mesh))
    print(f"mesh {args.mesh.name}: {len(mesh.vertices)} vertices, {len(mesh.faces)} faces; "
          f"{default_workers()} cores; load average {_load()}")
    print(f"{'workers':>7}  {'threads':>7}  {'jobs':>4}  {'wall s':>7}  {'s per mesh':>10}  {'meshes/min':>10}  load")
    for workers in args.workers:
        options = {"threads": args.threads or 1}
        jobs = [(mesh.vertices, mesh.faces, None, options)] * (workers * args.waves)
        started = time.perf_counter()
        with ProcessPoolExecutor(workers) as pool:
            results = velquor.planarize_many(jobs, pool)
        wall = time.perf_counter() - started
        failed = [r.error for r in results if not r.ok]
        if failed:
            raise SystemExit(f"{len(failed)} jobs failed: {failed[0]}")
        per_mesh = sum(r.seconds for r in results) / len(results)
        print(f"{workers:>7}  {options['threads']:>7}  {len(jobs):>4}  {wall:>7.1f}  {per_mesh:>10.2f}  "
              f"{60 * len(jobs) / wall:>10.1f}  {_load()}")


def _load() -> str:
    return " ".join(f"{value:.1f}" for value in os.getloadavg())


if __name__ == "__main__":
    main()
