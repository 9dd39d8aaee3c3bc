"""Runs one planarizer on one mesh a few times in a fresh process and prints one JSON line.

Used by run.py; one process per configuration keeps the peak-memory figure of each run clean.

    python bench/worker.py MESH.npz METHOD ITERATIONS REPEATS TIME_CAP_S
"""

from __future__ import annotations

import json
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import numpy as np  # noqa: E402

from metrics import PeakMemory, quality  # noqa: E402
from peers import METHODS  # noqa: E402


def main() -> None:
    mesh_path, method, iterations, repeats, time_cap = sys.argv[1:6]
    iterations, repeats, time_cap = int(iterations), int(repeats), float(time_cap)
    data = np.load(mesh_path)
    vertices, faces = data["vertices"], data["faces"]
    run = METHODS[method][0]
    import velquor  # the planarity measure is the package's, for every method alike

    # Import what the method needs before anything is measured, so that no run pays for it.
    if method == "libigl":
        import igl  # noqa: F401
    elif method == "shapeop":
        import compas.datastructures  # noqa: F401
        import compas_shapeop.meshsolver  # noqa: F401

    times, peaks, results, extras = [], [], [], {}
    for _ in range(repeats):
        with PeakMemory() as memory:
            started = time.perf_counter()
            result, extras = run(vertices, faces, iterations)
            elapsed = time.perf_counter() - started
        times.append(elapsed)
        peaks.append(memory.peak_bytes)
        results.append(result)
        # A run that already took most of the budget is not repeated.
        if sum(times) + elapsed > time_cap:
            break
    reproducible = all(np.array_equal(results[0], r, equal_nan=True) for r in results[1:])
    record = {
        "runs": len(times),
        "time_s": statistics.median(times),
        "times_s": times,
        # The first run's peak: later runs can reuse memory the allocator kept from earlier ones.
        "peak_bytes": int(peaks[0]),
        "peaks_bytes": peaks,
        "reproducible": reproducible,
        **quality(vertices, results[0], faces, velquor.planarity),
        **extras,
    }
    print(json.dumps(record))


if __name__ == "__main__":
    main()
