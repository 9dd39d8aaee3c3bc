"""Every figure of the design-intent options of the robust method, in one command.

Runs, each in a fresh process (pinned with taskset to --cores when given):

- bench/layout_figures.py: edge-ratio spread and largest kink with fairness 0, 1, 3 and 10 on the
  shipped saddle and the Costa mesh;
- bench/target_speed.py: the speed-ups of target_planarity 1e-3 and 1e-4;
- the reference surface and sliding figures below, on the saddle and the Costa mesh, and the
  saddle sliding along the outline of its clean design surface given as the reference;
- bench/held_boundary.py: the held roof and the free-form quad mesh with their boundary fixed;
- with --pictures DIR, bench/layout_figures.py --picture and bench/option_figures.py, which
  redraw the pictures of docs/robust-method.md into DIR (docs/images to replace them).

The Costa mesh is ../shared/meshes/costa2k_quads.obj beside the repository (or --mesh).

Usage:  python bench/design_intent_figures.py [--cores 0-11] [--mesh PATH] [--pictures DIR]
        python bench/design_intent_figures.py --only reference   (just the figures below)
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
from pathlib import Path

for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(variable, "1")

import numpy as np  # noqa: E402

import velquor  # noqa: E402
from velquor.grids import quad_grid  # noqa: E402

BENCH = Path(__file__).resolve().parent
ROOT = BENCH.parent
MESH_CANDIDATES = [ROOT.parent / "shared" / "meshes" / "costa2k_quads.obj",
                   ROOT.parents[1] / "shared" / "meshes" / "costa2k_quads.obj"]


def reference_and_sliding(name: str, vertices: np.ndarray, faces) -> None:
    """Distances from the input surface with reference="positions" and "surface", and the
    sliding counts with slide_boundary, each with its planarity and RMS move."""
    runs = [("default", {}), ('reference="surface"', {"reference": "surface"}),
            ("slide_boundary", {"slide_boundary": True}),
            ('slide_boundary, reference="surface"', {"slide_boundary": True, "reference": "surface"})]
    for label, options in runs:
        _, report = velquor.planarize(vertices, faces, report=True, threads=1, **options)
        distance = report["reference_distance"]
        shown = (f"distance from the input surface RMS {100 * distance['rms_relative']:.2f}%, max "
                 f"{100 * distance['max_relative']:.2f}%" if "reference" in options else "")
        sliding = (f"{report['sliding_vertices']} sliding, {report['corner_vertices']} corners"
                   if options.get("slide_boundary") else "")
        print(f"| {name} | {label} | {report['planarity_after']['max']:.2e} | "
              f"{100 * report['displacement']['rms_relative']:.2f}% | {shown} | {sliding} |",
              flush=True)


def outline_distance(points: np.ndarray, outline: np.ndarray) -> np.ndarray:
    """Distance of every point from the closed polyline `outline`."""
    a, b = outline, np.roll(outline, -1, axis=0)
    ab = b - a
    distances = []
    for p in points:
        t = np.clip(np.einsum("ij,ij->i", p - a, ab) / np.einsum("ij,ij->i", ab, ab), 0.0, 1.0)
        distances.append(np.linalg.norm(p - (a + t[:, None] * ab), axis=1).min())
    return np.array(distances)


def sliding_on_a_designed_outline() -> None:
    """The shipped saddle (z = x y with 1% noise) given the clean design surface, a 60 x 60
    tessellation of z = x y over the square, as its reference: with slide_boundary its boundary
    vertices end on the design surface's outline (the corners stay). The design outline's sides
    are exactly straight, so the rows along them cannot all be planar (see docs/robust-method.md)."""
    saddle = velquor.read_mesh(ROOT / "examples" / "saddle.obj")
    vertices, faces = saddle.vertices, saddle.faces
    cells = 60
    design, quads = quad_grid(cells, lambda x, y: x * y)
    w = cells + 1
    ring = ([c for c in range(w)] + [r * w + cells for r in range(1, w)]
            + [cells * w + c for c in reversed(range(cells))] + [r * w for r in reversed(range(1, cells))])
    outline = design[ring]
    boundary = velquor.boundary_vertices(faces, len(vertices))
    diagonal = np.linalg.norm(vertices.max(axis=0) - vertices.min(axis=0))
    before = outline_distance(vertices[boundary], outline) / diagonal
    for slide in (False, True):
        result, report = velquor.planarize(vertices, faces, report=True, threads=1,
                                           reference=(design, quads), slide_boundary=slide)
        # The corners stay where they are, off the outline by the noise; the rest may slide.
        moved = boundary[np.linalg.norm(result[boundary] - vertices[boundary], axis=1) > 0]
        after = outline_distance(result[moved], outline) / diagonal
        distance = report["reference_distance"]
        print(f"| saddle | reference=60 x 60 z = x y{', slide_boundary' if slide else ''} | "
              f"{report['planarity_after']['max']:.2e} | "
              f"{100 * report['displacement']['rms_relative']:.2f}% | "
              f"RMS {100 * distance['rms_relative']:.2f}%, max {100 * distance['max_relative']:.2f}%; "
              f"boundary vertices off the design outline: input max {100 * before.max():.2f}%, "
              f"moved ones after max {100 * after.max():.2g}% | "
              f"{report['sliding_vertices']} sliding, {report['corner_vertices']} corners |", flush=True)


def reference_table(mesh: Path) -> None:
    print("| mesh | run | planarity after | RMS move | reference distance / diagonal | sliding |")
    print("|---|---|---|---|---|---|")
    saddle = velquor.read_mesh(ROOT / "examples" / "saddle.obj")
    reference_and_sliding("saddle", saddle.vertices, saddle.faces)
    sliding_on_a_designed_outline()
    if mesh.exists():
        costa = velquor.read_mesh(mesh)
        reference_and_sliding("costa2k", costa.vertices, costa.faces)
    else:
        print(f"({mesh} not found: Costa mesh skipped)")


def run(command, cores) -> None:
    pinned = (["taskset", "-c", cores] if cores else []) + [sys.executable] + command
    print(f"\n$ {' '.join(command)}", flush=True)
    subprocess.run(pinned, check=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cores", help="taskset core list for every run, e.g. 0-11")
    parser.add_argument("--mesh", type=Path,
                        default=next((m for m in MESH_CANDIDATES if m.exists()), MESH_CANDIDATES[0]))
    parser.add_argument("--pictures", type=Path, help="redraw the pictures of docs/robust-method.md into this folder")
    parser.add_argument("--only", choices=["reference"], help="only the reference and sliding figures")
    args = parser.parse_args()
    if args.only == "reference":
        reference_table(args.mesh)
        return
    mesh = ["--mesh", str(args.mesh)]
    if args.pictures:
        args.pictures.mkdir(parents=True, exist_ok=True)
    run([str(BENCH / "layout_figures.py"), "--fairness", "1,3,10"] + mesh
        + (["--picture", str(args.pictures / "saddle_fairness.png")] if args.pictures else []), args.cores)
    run([str(BENCH / "target_speed.py")] + mesh, args.cores)
    run([str(Path(__file__).resolve()), "--only", "reference"] + mesh, args.cores)
    run([str(BENCH / "held_boundary.py")], args.cores)
    if args.pictures:
        pictures = args.pictures
        run([str(BENCH / "option_figures.py"), "--slide", str(pictures / "saddle_slide_boundary.png"),
             "--reference", str(pictures / "saddle_reference_surface.png"),
             "--target", str(pictures / "saddle_target_planarity.png"),
             "--held", str(pictures / "roof_held_boundary.png")], args.cores)


if __name__ == "__main__":
    main()
