"""What holds faces when every boundary vertex is fixed, and what frees them.

Runs `velquor.planarize` with the boundary fixed on two meshes the project generates:

- the roof (`velquor.grids.roof`): a planar quad grid on a doubly curved roof trimmed by a curved
  outline, 1558 faces, the cut cells along the outline triangles, quads and pentagons (54) whose
  outline corners are fixed;
- freeform-40 (bench/meshes.py): 1600 slightly skew quads of a free-form surface;

with the edge floor `min_edge_ratio` 0.8 (the default), 0.5, 0.3 and 0.2, each with the default
10 rounds and with 20, and prints per run the largest planarity over the faces with a free corner,
per face kind, the faces above 1e-6 with their causes (the report's diagnosis), the
faces that end worse than they started (quads / pentagons), the shortest edge, the RMS move and the
time. For the roof it also says which edges go below 0.79 of their length at the lowest floor.

Usage:  python bench/held_boundary.py [--floors 0.8,0.5] [--rounds 10,20] [--threads N]
"""

from __future__ import annotations

import argparse
import os
import sys
import time
from pathlib import Path

for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(variable, "1")

import numpy as np  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent))

import velquor  # noqa: E402
from meshes import freeform_mesh  # noqa: E402
from velquor.grids import roof  # noqa: E402

TOL = 1e-6
SHORT_CAUSES = {"all corners fixed": "fixed", "fixed straight side": "side",
                "edge at the floor": "floor", "floor elsewhere": "floor elsewhere",
                "corner at the guard": "guard", "guard elsewhere": "guard elsewhere",
                "none found": "none"}


def run(name, vertices, faces, floor, rounds, threads):
    fixed = velquor.boundary_vertices(faces, len(vertices))
    started = time.perf_counter()
    result, report = velquor.planarize(vertices, faces, fixed, report=True, report_tol=TOL,
                                       min_edge_ratio=floor, rounds=rounds, threads=threads)
    seconds = time.perf_counter() - started
    before, after = velquor.planarity(vertices, faces), velquor.planarity(result, faces)
    sizes = np.array([len(f) for f in faces])
    kinds = " / ".join(f"{after[sizes == k].max():.1e}" for k in (4, 5) if (sizes == k).any())
    diagnosis = report["diagnosis"]
    causes = ", ".join(f"{count} {SHORT_CAUSES[cause]}" for cause, count in diagnosis["causes"].items()
                       if count) or "-"
    worse = after > np.maximum(before, 1e-12)
    worse_text = " / ".join(f"{np.sum(worse & (sizes == k))}" for k in (4, 5) if (sizes == k).any())
    print(f"| {name} | {floor:g} | {rounds} | {diagnosis['max_planarity_changeable']:.1e} | {kinds} | "
          f"{len(diagnosis['faces'])} | {causes} | {worse_text} | {report['shortest_edge_ratio']:.2f} | "
          f"{100 * report['displacement']['rms_relative']:.3f}% | {seconds:.2f} s |", flush=True)
    return result


def shortened_edges(vertices, faces, result, share=0.79):
    """How many edges end below `share` of their input length, and how many of them are edges
    of triangles."""
    triangle_edges = {tuple(sorted((f[k], f[(k + 1) % 3]))) for f in faces if len(f) == 3 for k in range(3)}
    edges = {tuple(sorted((f[k], f[(k + 1) % len(f)]))) for f in faces for k in range(len(f))}
    short = [e for e in edges if np.linalg.norm(result[e[0]] - result[e[1]])
             < share * np.linalg.norm(vertices[e[0]] - vertices[e[1]])]
    return len(short), sum(e in triangle_edges for e in short)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--floors", default="0.8,0.5,0.3,0.2")
    parser.add_argument("--rounds", default="10,20")
    parser.add_argument("--threads", type=int, default=1)
    args = parser.parse_args()
    floors = [float(x) for x in args.floors.split(",")]
    rounds = [int(x) for x in args.rounds.split(",")]
    roof_vertices, roof_faces = roof()
    freeform = freeform_mesh(40)
    meshes = [("roof", roof_vertices, roof_faces), (freeform.name, freeform.vertices, freeform.faces.tolist())]
    print(f"faces above {TOL:g}, boundary fixed; planarity over the faces with a free corner")
    print("| mesh | floor | rounds | max planarity | quads / pentagons | faces above | causes | "
          "worse than input | shortest edge | RMS move | time |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for name, vertices, faces in meshes:
        for floor in floors:
            for count in rounds:
                result = run(name, vertices, faces, floor, count, args.threads)
                if name == "roof" and floor == min(floors) and count == rounds[0]:
                    short, in_triangles = shortened_edges(np.asarray(vertices), faces, result)
                    lowest = (short, in_triangles, floor)
    print(f"roof at floor {lowest[2]:g}: {lowest[0]} edges below 0.79 of their length, "
          f"{lowest[1]} of them edges of boundary triangles")


if __name__ == "__main__":
    main()
