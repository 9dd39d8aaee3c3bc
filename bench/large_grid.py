"""Large input: a 512 x 512 quad grid (263,169 vertices) through velquormodule.velquor_faces.

Prints the peak memory and the time per Newton iteration of one round with a few iterations.
Each measurement runs in a fresh process, so its peak resident size is its own:

  - the call with no Newton iteration (conversion, preparation, result) is the baseline;
  - the call with N iterations adds N iterations; the difference divided by N is the time of one.

    python bench/large_grid.py [--cells 512] [--iterations 3]

The convergence threshold is 0 so that every requested iteration runs (the native output is read
back to check that no round stopped early). Needs the package installed (pip install .).
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np
from velquor.grids import quad_grid


def saddle_grid(cells, seed=0):
    """A cells x cells quad grid over [-1, 1]^2 on z = x y, with a little noise: every quad skew."""
    P, faces = quad_grid(cells, lambda x, y: x * y, order="ij")
    P += np.random.default_rng(seed).uniform(-0.1, 0.1, P.shape) / cells
    return list(P), faces.tolist()


def peak_rss_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0  # Linux: KiB


def measure(cells, iterations):
    """One call in this process; returns its figures as a dict."""
    import velquormodule as vm

    vertices, faces = saddle_grid(cells)
    s = vm.VelquorSettings()
    s.optimization_rounds = 1
    s.max_iterations = iterations
    s.convergence_eps = 0.0
    s.verbose = True
    rss_before = peak_rss_mib()

    # The module writes to the process's standard output; keep it in a file to check the stops.
    sys.stdout.flush()
    with tempfile.TemporaryFile(mode="w+") as log:
        saved = os.dup(1)
        os.dup2(log.fileno(), 1)
        try:
            start = time.perf_counter()
            result = vm.velquor_faces(vertices, faces, [], s)
            seconds = time.perf_counter() - start
        finally:
            os.dup2(saved, 1)
            os.close(saved)
        log.seek(0)
        stopped_early = "Stopping early" in log.read()
    assert len(result) == len(vertices) and np.isfinite(np.array(result)).all()
    return {
        "vertices": len(vertices),
        "faces": len(faces),
        "iterations": iterations,
        "seconds": seconds,
        "stopped_early": stopped_early,
        "peak_rss_mib_before_call": rss_before,
        "peak_rss_mib": peak_rss_mib(),
    }


def run_child(cells, iterations):
    out = subprocess.run([sys.executable, __file__, "--child", "--cells", str(cells), "--iterations", str(iterations)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out.splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cells", type=int, default=512, help="quads per side (default 512)")
    parser.add_argument("--iterations", type=int, default=3, help="Newton iterations of the round (default 3)")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(measure(args.cells, args.iterations)))
        return

    base = run_child(args.cells, 0)
    full = run_child(args.cells, args.iterations)
    per_iteration = (full["seconds"] - base["seconds"]) / args.iterations
    print(f"mesh: {full['vertices']} vertices, {full['faces']} quads; 1 round, {args.iterations} Newton iterations"
          + (" (the round stopped early)" if full["stopped_early"] else ""))
    print(f"call without iterations: {base['seconds']:.2f} s, peak RSS {base['peak_rss_mib']:.0f} MiB "
          f"({base['peak_rss_mib_before_call']:.0f} MiB before the call)")
    print(f"call with {args.iterations} iterations: {full['seconds']:.2f} s, peak RSS {full['peak_rss_mib']:.0f} MiB "
          f"({full['peak_rss_mib_before_call']:.0f} MiB before the call)")
    print(f"time per Newton iteration: {per_iteration:.2f} s")


if __name__ == "__main__":
    main()
