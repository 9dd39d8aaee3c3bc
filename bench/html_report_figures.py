"""Size and speed of the `--html` page for a large quad grid (default 256 x 256 = 65,536 quads).

Prints the file size, the time to write it, and, when Debian's chromium and chromium-driver and
Selenium are installed, the time from opening the file in headless Chromium until the view is
drawn and the mean time of one redraw while rotating (20 camera steps). Headless Chromium draws
with its software renderer (SwiftShader), so a browser on a real GPU redraws faster.

    .venv/bin/python bench/html_report_figures.py [--cells 256]
"""

from __future__ import annotations

import argparse
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

from velquor._faces import FaceTable
from velquor.grids import quad_grid
from velquor.html_report import write_html_report


def grid(cells: int, seed: int = 0):
    vertices, faces = quad_grid(cells, lambda x, y: 0.3 * (x * x - y * y))
    vertices[:, 2] += np.random.default_rng(seed).normal(scale=0.2 / cells, size=len(vertices))
    return vertices, faces


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cells", type=int, default=256)
    args = parser.parse_args()

    before, faces = grid(args.cells)
    after = before.copy()
    after[:, 2] = 0.3 * (before[:, 0] ** 2 - before[:, 1] ** 2)  # a second state to show
    table = FaceTable.from_any(faces, len(before))
    folder = Path(tempfile.mkdtemp())
    page = folder / "grid.html"
    started = time.perf_counter()
    write_html_report(str(page), f"{args.cells} x {args.cells} grid", table,
                      [("before", before), ("after", after)], 1e-3)
    written = time.perf_counter() - started
    print(f"{len(faces)} quads, {len(before)} vertices: {page.stat().st_size / 1e6:.1f} MB, "
          f"written in {written:.2f} s; load average {os.getloadavg()[0]:.1f}")
    try:
        _browser_figures(page)
    finally:
        shutil.rmtree(folder)


def _browser_figures(page: Path) -> None:
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))
    import headless_chromium

    reason = headless_chromium.missing()
    if reason:
        print(f"browser figures skipped: {reason}")
        return
    from selenium.webdriver.support.ui import WebDriverWait

    browser = headless_chromium.start()
    try:
        started = time.perf_counter()
        browser.get(page.as_uri())
        WebDriverWait(browser, 300).until(
            lambda b: b.execute_script("return document.body.dataset.ready") == "1")
        loaded = time.perf_counter() - started
        frame = browser.execute_async_script("""
            var done = arguments[arguments.length - 1];
            var plot = document.getElementById("velquor-view");
            var steps = 20, step = 0, started = performance.now();
            function next() {
              if (step === steps) { done((performance.now() - started) / steps); return; }
              var angle = 2 * Math.PI * ++step / steps;
              Plotly.relayout(plot, {"scene.camera.eye": {x: 1.8 * Math.cos(angle),
                                                          y: 1.8 * Math.sin(angle), z: 1.2}})
                .then(function () { requestAnimationFrame(next); });
            }
            next();
        """)
        print(f"headless Chromium (software rendering): drawn {loaded:.1f} s after opening; "
              f"one rotation step redrawn in {frame:.0f} ms")
    finally:
        browser.quit()


if __name__ == "__main__":
    main()
