"""Large input: a 512 x 512 quad grid (263,169 vertices) through either method.

Prints the peak memory and the time per Newton iteration of one round with a few iterations, of
the classic method (velquormodule.velquor_faces) or of the robust one (velquor.planarize).
Each measurement runs in a fresh process, so its peak resident size is its own:

  - the call with no Newton iteration (conversion, preparation, result) is the baseline;
  - the call with N iterations adds N iterations; the difference divided by N is the time of one.

    python bench/large_grid.py [--cells 512] [--iterations 3] [--method classic|robust] [--threads N]

The convergence threshold is 0 so that every requested iteration runs (the classic module's output
is read back, the robust report's step count is checked, to see that no round stopped early).
Needs the package installed (pip install .).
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


def measure_robust(cells, iterations, threads):
    """One robust call in this process; returns its figures as a dict."""
    import velquor

    vertices, faces = saddle_grid(cells)
    V, F = np.array(vertices), np.array(faces, dtype=np.int64)
    del vertices, faces
    rss_before = peak_rss_mib()
    start = time.perf_counter()
    extra = {"threads": threads} if threads else {}  # older builds have no threads option
    result, report = velquor.planarize(V, F, report=True, rounds=1, max_iterations=iterations,
                                       relative_tolerance=0.0, **extra)
    seconds = time.perf_counter() - start
    assert len(result) == len(V) and np.isfinite(result).all()
    return {
        "vertices": len(V),
        "faces": len(F),
        "iterations": iterations,
        "seconds": seconds,
        "stopped_early": sum(report["iterations"]) < iterations,
        "peak_rss_mib_before_call": rss_before,
        "peak_rss_mib": peak_rss_mib(),
    }


def measure(cells, iterations):
    """One classic call in this process; returns its figures as a dict."""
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


def run_child(cells, iterations, method, threads):
    out = subprocess.run([sys.executable, __file__, "--child", "--cells", str(cells), "--iterations", str(iterations),
                          "--method", method, "--threads", str(threads)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out.splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cells", type=int, default=512, help="quads per side (default 512)")
    parser.add_argument("--iterations", type=int, default=3, help="Newton iterations of the round (default 3)")
    parser.add_argument("--method", choices=["classic", "robust"], default="classic")
    parser.add_argument("--threads", type=int, default=0, help="robust method's threads (0: all cores allowed)")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        figures = (measure_robust(args.cells, args.iterations, args.threads) if args.method == "robust"
                   else measure(args.cells, args.iterations))
        print(json.dumps(figures))
        return

    base = run_child(args.cells, 0, args.method, args.threads)
    full = run_child(args.cells, args.iterations, args.method, args.threads)
    per_iteration = (full["seconds"] - base["seconds"]) / args.iterations
    print(f"{args.method} method; mesh: {full['vertices']} vertices, {full['faces']} quads; 1 round, "
          f"{args.iterations} Newton iterations"
          + (" (the round stopped early)" if full["stopped_early"] else ""))
    print(f"call without iterations: {base['seconds']:.2f} s, peak RSS {base['peak_rss_mib']:.0f} MiB "
          f"({base['peak_rss_mib_before_call']:.0f} MiB before the call)")
    print(f"call with {args.iterations} iterations: {full['seconds']:.2f} s, peak RSS {full['peak_rss_mib']:.0f} MiB "
          f"({full['peak_rss_mib_before_call']:.0f} MiB before the call)")
    print(f"time per Newton iteration: {per_iteration:.2f} s")
    print(f"peak RSS per quad: {1024 * full['peak_rss_mib'] / full['faces']:.2f} KiB "
          f"(of it before the call: {1024 * full['peak_rss_mib_before_call'] / full['faces']:.2f} KiB)")


if __name__ == "__main__":
    main()
