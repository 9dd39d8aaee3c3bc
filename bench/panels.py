"""Time of the panel drawings and schedules: `velquor.panels`, the families, the sheet layout
and every file that `velquor panels` writes, for the shared meshes and a 256 x 256 grid.

The Costa surface quads and the airport roof (quads, pentagons, triangles) of the shared meshes
are planarized first with `velquor.planarize` (the default method; not timed here, the result is
kept in build/bench-work/ for the next run). The grid is a translational surface, whose quads
are planar as they are: 65 536 panels of about 156 x 156 on a 40 000 x 40 000 roof (mesh units:
mm). The sheets are 3000 x 1500 for the grid and twelve largest panels wide for the others; the
family tolerance is 1/1000 of the median edge length.

Each figure is the median of --repeat runs (default 3). Pin the run to two cores, e.g.
    taskset -c 2,3 .venv/bin/python bench/panels.py
With --picture FILE.png it writes the DXF of the planarized shipped saddle (examples/saddle.obj)
on 3 x 1.5 sheets, reads it back and draws its first sheet with ezdxf's drawing add-on and
matplotlib (the README's picture).

Columns: panels (velquor.panels), families, layout (rows on sheets), CSV, JSON, DXF (ezdxf),
SVG and 3DM (rhino3dm), each in seconds; "schedule" is panels + families + layout + CSV + JSON,
"drawing" panels + layout + DXF: what `velquor panels --csv --json --family-tol` and
`velquor panels --dxf` spend beyond reading the file.
"""

from __future__ import annotations

import argparse
import os
import statistics
import time
from pathlib import Path

for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(variable, "1")

import numpy as np  # noqa: E402

import velquor  # noqa: E402
from velquor.fabrication.dxf import dxf_bytes  # noqa: E402
from velquor.fabrication.rhino_curves import curves_3dm_bytes  # noqa: E402
from velquor.fabrication.schedule import schedule_csv, schedule_json  # noqa: E402
from velquor.fabrication.sheets import lay_out  # noqa: E402
from velquor.fabrication.svg import svg_text  # noqa: E402
from velquor.grids import quad_grid  # noqa: E402

ROOT = Path(__file__).resolve().parents[1]
SHARED = ROOT.parent / "shared" / "meshes"
WORK = ROOT / "build" / "bench-work"


def planarized(name: str):
    """The shared mesh `name`, planarized (cached), or None when the mesh is absent."""
    source = SHARED / name
    if not source.exists():
        return None
    cached = WORK / f"planar-{name}"
    if not cached.exists():
        mesh = velquor.read_mesh(str(source))
        WORK.mkdir(parents=True, exist_ok=True)
        flat = velquor.planarize(mesh.vertices, mesh.faces, verbose=False)
        velquor.write_mesh(str(cached), mesh.with_vertices(flat))
    mesh = velquor.read_mesh(str(cached))
    return mesh.vertices, mesh.faces


def grid():
    vertices, faces = quad_grid(256, lambda x, y: 0.15 * x**2 - 0.1 * y**2 + 0.05 * x**3)
    return vertices * 20000.0, faces


def timed(step, repeat):
    times, value = [], None
    for _ in range(repeat):
        started = time.perf_counter()
        value = step()
        times.append(time.perf_counter() - started)
    return statistics.median(times), value


def measure(name, vertices, faces, sheet, repeat):
    t = {}
    t["panels"], panel_set = timed(lambda: velquor.panels(vertices, faces), repeat)
    tol = 1e-3 * float(np.median(panel_set.edge_lengths))
    t["families"], families = timed(lambda: velquor.panel_families(panel_set, tol), repeat)
    if sheet is None:
        side = 12 * float(panel_set.extents()[1].max())
        sheet = (side, side / 2)
    t["layout"], layout = timed(lambda: lay_out(panel_set, *sheet), repeat)
    t["CSV"], _ = timed(lambda: schedule_csv(panel_set, families, layout), repeat)
    t["JSON"], _ = timed(lambda: schedule_json(panel_set, families, layout), repeat)
    t["DXF"], _ = timed(lambda: dxf_bytes(panel_set, layout), repeat)
    t["SVG"], _ = timed(lambda: svg_text(panel_set, layout), repeat)
    t["3DM"], _ = timed(lambda: curves_3dm_bytes(panel_set, layout), repeat)
    schedule = t["panels"] + t["families"] + t["layout"] + t["CSV"] + t["JSON"]
    drawing = t["panels"] + t["layout"] + t["DXF"]
    print(f"| {name} | {len(panel_set)} | {families.count} | {layout.count} | "
          + " | ".join(f"{t[k]:.3f}" for k in ("panels", "families", "layout", "CSV", "JSON",
                                                "DXF", "SVG", "3DM"))
          + f" | {schedule:.2f} | {drawing:.2f} |", flush=True)


def draw_sheet(path: str) -> None:
    """The first sheet of the planarized saddle's DXF drawing, as drawn by ezdxf."""
    import io

    import ezdxf
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from ezdxf.addons.drawing import Frontend, RenderContext
    from ezdxf.addons.drawing.config import BackgroundPolicy, Configuration
    from ezdxf.addons.drawing.matplotlib import MatplotlibBackend

    mesh = velquor.read_mesh(str(ROOT / "examples" / "saddle.obj"))
    flat = velquor.planarize(mesh.vertices, mesh.faces, verbose=False)
    panel_set = velquor.panels(flat, mesh.faces)
    layout = lay_out(panel_set, 3.0, 1.5)
    document = ezdxf.read(io.StringIO(dxf_bytes(panel_set, layout).decode("utf-8")))
    figure = plt.figure(figsize=(9, 4.85))
    axes = figure.add_axes([0, 0, 1, 1])
    white = Configuration(background_policy=BackgroundPolicy.WHITE)
    Frontend(RenderContext(document), MatplotlibBackend(axes), config=white).draw_layout(
        document.modelspace(), finalize=True)
    figure.set_size_inches(9, 4.85)  # the add-on fits the figure to the whole drawing
    axes.set_aspect("equal", adjustable="box")
    axes.set_xlim(-0.05, 3.05)
    axes.set_ylim(-0.12, 1.55)
    figure.savefig(path, dpi=110)
    print(f"wrote {path}: sheet 1 of {layout.count}, {len(panel_set)} panels")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--skip-grid", action="store_true")
    parser.add_argument("--picture", metavar="FILE.png")
    args = parser.parse_args()
    if args.picture:
        draw_sheet(args.picture)
        return
    print(f"load average {os.getloadavg()[0]:.1f}; medians of {args.repeat}; seconds")
    print("| mesh | panels | families | sheets | panels | families | layout | CSV | JSON | DXF "
          "| SVG | 3DM | schedule | drawing |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name in ("costa2k_quads.obj", "airport3k_poly.obj"):
        mesh = planarized(name)
        if mesh is None:
            print(f"| {name} | absent |")
            continue
        measure(name, *mesh, None, args.repeat)
    if not args.skip_grid:
        measure("grid 256 x 256", *grid(), (3000.0, 1500.0), args.repeat)


if __name__ == "__main__":
    main()
