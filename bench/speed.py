"""Speed of the robust method on one and two cores, side by side with another build of it.

Every run is `velquor.planarize(V, F)` with the defaults in a fresh process pinned with `taskset`
to the given cores, the package imported before the clock starts. Per run it prints the wall time,
the Newton steps (all rounds, and per round), the planarity (largest `velquor.planarity`), the
shortest edge over its input length, the RMS vertex move over the bounding-box diagonal and the
peak resident memory the call added.

    python bench/speed.py [--before PYTHON] [--before-cores 1] [--meshes costa2k twisted-64 twisted-256]
                          [--cores 1 2] [--default] [--runs 3]

--before names the interpreter of another installation (for example a virtual environment with
an older commit installed); its runs are on --before-cores cores (one by default) and come first
in the table. --default adds a run of this build with the default thread count on the most
cores. The runs alternate between the builds, so that a change of the machine's load reaches
both alike. The figures are medians of --runs runs (one run for runs above a minute).
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Any, Dict, List

import numpy as np

HERE = Path(__file__).resolve().parent
# The shared meshes sit beside the repository (or beside the folder of its work trees).
COSTA = next((p / "shared" / "meshes" / "costa2k_quads.obj" for p in HERE.parents[1:3]
              if (p / "shared" / "meshes" / "costa2k_quads.obj").exists()),
             HERE.parents[1] / "shared" / "meshes" / "costa2k_quads.obj")

# The child reads the mesh from a file the parent wrote, so that an older installation, whose
# package may lack what bench/meshes.py needs, runs on exactly the same input.
CHILD = r"""
import json, resource, sys, time
import numpy as np
import velquor
data = np.load({mesh_file!r})
V, F = data["vertices"], data["faces"]
pairs = np.concatenate([F[:, [c, (c + 1) % F.shape[1]]] for c in range(F.shape[1])])
pairs.sort(axis=1)
E = np.unique(pairs, axis=0)
options = {options}
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.perf_counter()
X, report = velquor.planarize(V, F, report=True, **options)
seconds = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
ratio = np.linalg.norm(X[E[:, 0]] - X[E[:, 1]], axis=1) / np.linalg.norm(V[E[:, 0]] - V[E[:, 1]], axis=1)
diagonal = np.linalg.norm(V.max(axis=0) - V.min(axis=0))
print("RESULT " + json.dumps({{
    "seconds": seconds, "steps": int(sum(report["iterations"])), "per_round": list(report["iterations"]),
    "planarity": float(velquor.planarity(X, F).max()), "shortest_edge": float(ratio.min()),
    "rms": float(np.sqrt(((X - V) ** 2).sum(axis=1).mean()) / diagonal),
    "peak_mib_added": (peak - before) / 1024.0, "quads": int(len(F)),
}}))
"""


def mesh_file(name: str, folder: Path) -> Path:
    """The bench mesh `name` (costa2k, or KIND-N for a grid of bench/meshes.py) as an .npz file."""
    sys.path.insert(0, str(HERE))
    from meshes import grid_mesh, read_quad_obj

    path = folder / f"{name}.npz"
    if not path.exists():
        if name == "costa2k":
            mesh = read_quad_obj(COSTA, "costa2k")
        else:
            kind, n = name.rsplit("-", 1)
            mesh = grid_mesh(kind, int(n))
        np.savez(path, vertices=mesh.vertices, faces=mesh.faces)
    return path


def run(python: str, mesh: Path, cores: List[int], options: Dict[str, Any]) -> Dict[str, Any]:
    name = mesh.stem
    code = CHILD.format(mesh_file=str(mesh), options=repr(options))
    env = dict(os.environ, OMP_NUM_THREADS=str(len(cores)), OPENBLAS_NUM_THREADS="1")
    done = subprocess.run(["taskset", "-c", ",".join(map(str, cores)), python, "-c", code],
                          capture_output=True, text=True, env=env, check=False)
    lines = [line for line in done.stdout.splitlines() if line.startswith("RESULT ")]
    if done.returncode != 0 or not lines:
        raise RuntimeError(f"{name} on {cores} failed: {done.stderr.strip()[-800:]}")
    return json.loads(lines[-1][len("RESULT "):])


def alternating_runs(configurations, mesh: Path, args) -> List[Dict[str, Any]]:
    """The median run of every configuration, their runs taken in turns."""
    rounds = []
    for k in range(args.runs):
        rounds.append([run(python, mesh, list(range(args.first_core, args.first_core + count)), options)
                       for _, python, count, options in configurations])
        if k == 0 and min(r["seconds"] for r in rounds[0]) > 60.0:
            break
    medians = []
    for c in range(len(configurations)):
        results = sorted((round_[c] for round_ in rounds), key=lambda r: r["seconds"])
        best = dict(results[len(results) // 2])
        best["runs"] = len(results)
        best["all_seconds"] = [round(round_[c]["seconds"], 3) for round_ in rounds]
        medians.append(best)
    return medians


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--before", help="interpreter of the installation to compare with")
    parser.add_argument("--meshes", nargs="+", default=["costa2k", "twisted-64", "twisted-256"])
    parser.add_argument("--before-cores", nargs="*", type=int, default=[1], help="core counts of the other build")
    parser.add_argument("--cores", nargs="*", type=int, default=[1, 2], help="core counts of this build")
    parser.add_argument("--default", action="store_true", help="also the default thread count on the most cores")
    parser.add_argument("--first-core", type=int, default=2, help="runs are pinned to cores from this one on")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--json", type=Path, help="also write the figures here")
    args = parser.parse_args()

    configurations = []
    def cores_label(count: int) -> str:
        return f"{count} core{'s' if count > 1 else ''}"

    if args.before:
        for count in args.before_cores:
            configurations.append((f"before, {cores_label(count)}", args.before, count, {"threads": count}))
    for count in args.cores:
        configurations.append((f"now, {cores_label(count)}", sys.executable, count, {"threads": count}))
    if args.default and args.cores:
        configurations.append((f"now, {cores_label(max(args.cores))}, default threads", sys.executable,
                               max(args.cores), {}))
    print(f"load average at the start: {' / '.join(f'{x:.2f}' for x in os.getloadavg())}")
    header = (f"| mesh | build | time s | speed-up | steps | steps per round | planarity | shortest edge | "
              f"RMS % | peak MiB | KiB/quad |")
    print(header)
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    table: List[Dict[str, Any]] = []
    folder = Path(tempfile.mkdtemp(prefix="velquor-speed-"))
    for name in args.meshes:
        if name == "costa2k" and not COSTA.exists():
            print(f"| {name} | (not run: {COSTA} is missing) |")
            continue
        reference = None
        for r, (label, python, count, options) in zip(
                alternating_runs(configurations, mesh_file(name, folder), args), configurations):
            reference = reference or r["seconds"]
            r.update(mesh=name, build=label)
            table.append(r)
            print(f"| {name} | {label} | {r['seconds']:.2f} | {reference / r['seconds']:.2f}x | {r['steps']} | "
                  f"{', '.join(map(str, r['per_round']))} | {r['planarity']:.2e} | {r['shortest_edge']:.3f} | "
                  f"{100 * r['rms']:.4f} | {r['peak_mib_added']:.0f} | {1024 * r['peak_mib_added'] / r['quads']:.1f} |",
                  flush=True)
    print(f"load average at the end: {' / '.join(f'{x:.2f}' for x in os.getloadavg())}")
    if args.json:
        args.json.write_text(json.dumps(table, indent=1), encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
