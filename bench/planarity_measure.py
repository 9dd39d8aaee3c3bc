"""Time and peak memory of `velquor.planarity` on one large n-gon, and on many quads.

The n-gon measure divides by the root-mean-square diagonal, which sums over the corners give in
O(k); this prints the figures that show it stays linear in time and memory:

    .venv/bin/python bench/planarity_measure.py
"""

import time
import tracemalloc

import numpy as np

import velquor


def polygon(k, seed=0):
    rng = np.random.default_rng(seed)
    angles = np.sort(rng.uniform(0, 2 * np.pi, k))
    return np.stack([np.cos(angles), np.sin(angles), rng.normal(scale=0.01, size=k)], axis=1)


def measure(points, faces):
    tracemalloc.start()
    started = time.perf_counter()
    errors = velquor.planarity(points, faces)
    seconds = time.perf_counter() - started
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    return errors, seconds, peak


def main():
    print(f"{'face':>24} {'time':>10} {'peak memory':>14}")
    for k in (1_000, 10_000, 30_000, 100_000):
        points = polygon(k)
        errors, seconds, peak = measure(points, [list(range(k))])
        print(f"{f'one {k}-gon':>24} {seconds * 1e3:8.1f} ms {peak / 2**20:11.1f} MiB   error {errors[0]:.3g}")
    n = 300
    ticks = np.linspace(0, 1, n + 1)
    grid = np.array([[x, y, 0.1 * x * y] for y in ticks for x in ticks])
    quads = np.array([[r * (n + 1) + c, r * (n + 1) + c + 1, (r + 1) * (n + 1) + c + 1, (r + 1) * (n + 1) + c]
                      for r in range(n) for c in range(n)])
    _, seconds, peak = measure(grid, quads)
    print(f"{f'{len(quads)} quads':>24} {seconds * 1e3:8.1f} ms {peak / 2**20:11.1f} MiB")


if __name__ == "__main__":
    main()
