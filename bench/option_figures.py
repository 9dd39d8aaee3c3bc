"""Pictures of what three design-intent options of the robust method do, for docs/robust-method.md.

- ``--slide``: the shipped saddle (`examples/saddle.obj`) seen from above, by default and with
  ``slide_boundary=True``: the input outline, the result's outline and its boundary vertices.
- ``--reference``: the saddle by default and with ``reference="surface"``: each result vertex
  coloured by its distance from the input mesh (triangulated, each face fanned from its first
  corner, as the method does) over the bounding-box diagonal.
- ``--target``: the saddle with the full schedule and with ``target_planarity=1e-3``: each face
  coloured by its planarity (`velquor.planarity`), the rounds run in the title.
- ``--held``: the roof of `velquor.grids.roof` (a planar quad grid trimmed by a curved outline)
  with every boundary vertex fixed, seen from above: the input and the results with the edge
  floor ``min_edge_ratio`` 0.8 (the default), 0.5 and 0.2, each face coloured by its planarity,
  the diagnosis's causes in the titles.

Usage:  python bench/option_figures.py [--slide FILE.png] [--reference FILE.png] [--target FILE.png]
                                       [--held FILE.png]
Prints the figures each picture shows.
"""

from __future__ import annotations

import argparse
import os
from pathlib import Path

for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(variable, "1")

import numpy as np  # noqa: E402

import velquor  # noqa: E402
from velquor.grids import quad_grid  # noqa: E402

ROOT = Path(__file__).resolve().parents[1]
TARGET = 1e-3


def pyplot():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def save_with_colour_bar(plt, figure, axes, mappable, label: str, path: str) -> None:
    bar = figure.colorbar(mappable, ax=list(axes), shrink=0.8)
    bar.set_label(label)
    figure.savefig(path, dpi=72, bbox_inches="tight")
    plt.close(figure)


def boundary_edges(faces) -> list:
    """The edges that belong to one face only."""
    count: dict = {}
    for face in faces:
        for k in range(len(face)):
            edge = tuple(sorted((face[k], face[(k + 1) % len(face)])))
            count[edge] = count.get(edge, 0) + 1
    return [edge for edge, n in count.items() if n == 1]


def draw_outline(axis, points, edges, **style) -> None:
    for a, b in edges:
        axis.plot(points[[a, b], 0], points[[a, b], 1], **style)


def outline_distance(points, vertices, edges) -> np.ndarray:
    """Distance of every point from the nearest of the edges (index pairs into `vertices`)."""
    a = vertices[[edge[0] for edge in edges]]
    b = vertices[[edge[1] for edge in edges]]
    return np.array([segment_distance(np.broadcast_to(p, a.shape), a, b).min() for p in points])


def slide_picture(path: str) -> None:
    saddle = velquor.read_mesh(ROOT / "examples" / "saddle.obj")
    vertices, faces = saddle.vertices, saddle.faces
    edges = boundary_edges(faces)
    on_boundary = sorted({v for edge in edges for v in edge})
    diagonal = np.linalg.norm(vertices.max(axis=0) - vertices.min(axis=0))
    plt = pyplot()
    figure, axes = plt.subplots(1, 2, figsize=(9.0, 5.0))
    for axis, slide in zip(axes, (False, True)):
        result, report = velquor.planarize(vertices, faces, report=True, slide_boundary=slide,
                                           threads=1)
        moved = np.linalg.norm(result[on_boundary] - vertices[on_boundary], axis=1) > 1e-9
        sliding = [v for v, m in zip(on_boundary, moved) if m]
        kept = [v for v, m in zip(on_boundary, moved) if not m]
        for face in faces:
            corners = result[list(face) + [face[0]]]
            axis.plot(corners[:, 0], corners[:, 1], "-", color="0.75", lw=0.5)
        draw_outline(axis, vertices, edges, color="tab:blue", lw=3.0, alpha=0.45)
        draw_outline(axis, result, edges, color="tab:red", lw=1.0)
        axis.plot(result[sliding, 0], result[sliding, 1], "o", ms=3.5, color="tab:red")
        axis.plot(result[kept, 0], result[kept, 1], "s", ms=5, mfc="none", color="k")
        name = "slide_boundary=True" if slide else "default"
        off = outline_distance(result[on_boundary], vertices, edges).max() / diagonal
        axis.set_title(f"{name}\nboundary vertices off the input outline: up to {100 * off:.2f}%"
                       f"\nmax planarity {report['planarity_after']['max']:.1e}", fontsize=9)
        axis.set_aspect("equal")
        axis.axis("off")
        print(f"slide {name}: {len(sliding)} boundary vertices moved, {len(kept)} kept, "
              f"sliding_vertices {report.get('sliding_vertices')}, "
              f"corner_vertices {report.get('corner_vertices')}, "
              f"largest distance from the input outline / diagonal {off:.2e}, "
              f"max planarity {report['planarity_after']['max']:.2e}")
    handles = [plt.Line2D([], [], color="tab:blue", lw=3.0, alpha=0.45),
               plt.Line2D([], [], color="tab:red", lw=1.0, marker="o", ms=3.5),
               plt.Line2D([], [], color="k", ls="none", marker="s", ms=5, mfc="none")]
    figure.legend(handles, ["input outline", "result outline, moved boundary vertices",
                            "boundary vertices that did not move"],
                  loc="lower center", ncol=3, fontsize=8, frameon=False)
    figure.savefig(path, dpi=72, bbox_inches="tight")
    plt.close(figure)


def fan_triangles(points, faces) -> np.ndarray:
    """The corners of every triangle of the faces fanned from their first corners, (t, 3, 3)."""
    return np.array([points[[f[0], f[k], f[k + 1]]] for f in faces for k in range(1, len(f) - 1)])


def segment_distance(p, a, b) -> np.ndarray:
    ab = b - a
    t = np.clip(np.einsum("ij,ij->i", p - a, ab) / np.einsum("ij,ij->i", ab, ab), 0.0, 1.0)
    return np.linalg.norm(p - (a + t[:, None] * ab), axis=1)


def surface_distance(points, triangles) -> np.ndarray:
    """Exact distance of every point from the nearest of the triangles."""
    a, b, c = triangles[:, 0], triangles[:, 1], triangles[:, 2]
    normal = np.cross(b - a, c - a)
    normal /= np.linalg.norm(normal, axis=1, keepdims=True)
    distances = np.empty(len(points))
    for i, p in enumerate(points):
        q = np.broadcast_to(p, a.shape)
        height = np.einsum("ij,ij->i", q - a, normal)
        foot = q - height[:, None] * normal
        inside = np.ones(len(a), dtype=bool)
        for u, v in ((a, b), (b, c), (c, a)):
            inside &= np.einsum("ij,ij->i", np.cross(v - u, foot - u), normal) >= 0.0
        edge = np.minimum.reduce([segment_distance(q, a, b), segment_distance(q, b, c),
                                  segment_distance(q, c, a)])
        distances[i] = np.where(inside, np.abs(height), edge).min()
    return distances


def reference_picture(path: str) -> None:
    from matplotlib.colors import Normalize

    saddle = velquor.read_mesh(ROOT / "examples" / "saddle.obj")
    vertices, faces = saddle.vertices, saddle.faces
    triangles = fan_triangles(vertices, faces)
    diagonal = np.linalg.norm(vertices.max(axis=0) - vertices.min(axis=0))
    runs = []
    for reference in ("positions", "surface"):
        result, report = velquor.planarize(vertices, faces, report=True, reference=reference,
                                           threads=1)
        distance = surface_distance(result, triangles) / diagonal
        runs.append((reference, result, distance, report))
        move = np.sqrt(np.mean(np.sum((result - vertices) ** 2, axis=1))) / diagonal
        print(f"reference {reference}: distance from the input mesh / diagonal RMS "
              f"{np.sqrt(np.mean(distance ** 2)):.2e}, max {distance.max():.2e}, "
              f"RMS move / diagonal {move:.2e}, "
              f"max planarity {report['planarity_after']['max']:.2e}")
    norm = Normalize(0.0, max(run[2].max() for run in runs))
    plt = pyplot()
    figure, axes = plt.subplots(1, 2, figsize=(9.0, 4.2))
    for axis, (reference, result, distance, report) in zip(axes, runs):
        for face in faces:
            corners = result[list(face) + [face[0]]]
            axis.plot(corners[:, 0], corners[:, 1], "-", color="0.6", lw=0.6)
        dots = axis.scatter(result[:, 0], result[:, 1], c=distance, cmap="viridis", norm=norm,
                            s=30, edgecolors="k", linewidths=0.3, zorder=3)
        name = 'reference="surface"' if reference == "surface" else "default (positions)"
        axis.set_title(f"{name}\nRMS distance {100 * np.sqrt(np.mean(distance ** 2)):.2f}%, "
                       f"max {100 * distance.max():.2f}%", fontsize=10)
        axis.set_aspect("equal")
        axis.axis("off")
    save_with_colour_bar(plt, figure, axes, dots, "distance from the input mesh / diagonal", path)


def planarity_cells(axis, points, faces, errors, norm, **style):
    """The faces seen from above, filled with the colour of their planarity."""
    from matplotlib.collections import PolyCollection

    polygons = [points[list(face), :2] for face in faces]
    cells = PolyCollection(polygons, array=np.clip(errors, norm.vmin, None), cmap="magma",
                           norm=norm, edgecolors=style.get("edgecolors", "0.3"),
                           linewidths=style.get("linewidths", 0.3))
    axis.add_collection(cells)
    axis.autoscale_view()
    return cells


def target_picture(path: str) -> None:
    from matplotlib.colors import LogNorm

    saddle = velquor.read_mesh(ROOT / "examples" / "saddle.obj")
    vertices, faces = saddle.vertices, saddle.faces
    runs = []
    for target in (None, TARGET):
        options = {} if target is None else {"target_planarity": target}
        result, report = velquor.planarize(vertices, faces, report=True, threads=1, **options)
        errors = velquor.planarity(result, faces)
        runs.append((target, result, errors, len(report["iterations"])))
        print(f"target {target}: {len(report['iterations'])} rounds, max planarity "
              f"{errors.max():.2e}")
    floor = 1e-12
    norm = LogNorm(floor, max(TARGET * 10, max(run[2].max() for run in runs)))
    plt = pyplot()
    figure, axes = plt.subplots(1, 2, figsize=(9.0, 4.2))
    for axis, (target, result, errors, rounds) in zip(axes, runs):
        cells = planarity_cells(axis, result, faces, errors, norm)
        name = "full schedule" if target is None else f"target_planarity={target:g}"
        axis.set_title(f"{name}\nstopped after round {rounds}\nmax planarity {errors.max():.1e}",
                       fontsize=9)
        axis.set_aspect("equal")
        axis.axis("off")
    save_with_colour_bar(plt, figure, axes, cells, "face planarity (velquor.planarity)", path)


def edges_at_floor(before, after, faces, floor, margin=0.01):
    """The edges no longer than (1 + margin) times the floor share of their input length."""
    edges = {tuple(sorted((f[k], f[(k + 1) % len(f)]))) for f in faces for k in range(len(f))}
    return [(a, b) for a, b in edges if np.linalg.norm(after[a] - after[b])
            <= (1 + margin) * floor * np.linalg.norm(before[a] - before[b])]


HELD_FLOORS = (0.8, 0.5, 0.2)
HELD_TOL = 1e-6


def held_picture(path: str) -> None:
    from matplotlib.colors import LogNorm

    from velquor.grids import roof

    vertices, faces = roof()
    fixed = velquor.boundary_vertices(faces, len(vertices))
    runs = [("input", vertices, velquor.planarity(vertices, faces), None)]
    for floor in HELD_FLOORS:
        result, report = velquor.planarize(vertices, faces, fixed, report=True, threads=1,
                                           min_edge_ratio=floor, report_tol=HELD_TOL)
        errors = velquor.planarity(result, faces)
        runs.append((floor, result, errors, report["diagnosis"]))
        causes = {cause: n for cause, n in report["diagnosis"]["causes"].items() if n}
        print(f"held roof, min_edge_ratio {floor:g}: max planarity {errors.max():.2e}, faces above "
              f"{HELD_TOL:g}: {int(np.sum(errors > HELD_TOL))} of {len(faces)}, causes {causes}, "
              f"edges at the floor {report['diagnosis']['edges_at_floor']}, shortest edge "
              f"{report['shortest_edge_ratio']:.3f}")
    norm = LogNorm(1e-10, 1e-3)
    plt = pyplot()
    figure, axes = plt.subplots(2, 2, figsize=(12.0, 7.0))
    for axis, (floor, points, errors, diagnosis) in zip(axes.ravel(), runs):
        cells = planarity_cells(axis, points, faces, errors, norm, linewidths=0.15)
        axis.plot(points[fixed, 0], points[fixed, 1], ".", ms=1.5, color="tab:blue")
        if diagnosis is not None:
            for a, b in edges_at_floor(vertices, points, faces, floor):
                middle = 0.5 * (points[a] + points[b])
                axis.plot(middle[0], middle[1], "o", ms=8, mfc="none", mew=1.5, color="tab:cyan")
        above = int(np.sum(errors > HELD_TOL))
        if diagnosis is None:
            title = (f"input: quads planar, pentagons up to {errors.max():.1e}\n"
                     f"boundary fixed ({len(fixed)} vertices, blue); cyan rings: edges at the floor")
        else:
            name = "default floor" if floor == 0.8 else f"min_edge_ratio={floor:g}"
            held = diagnosis["causes"]["edge at the floor"] + diagnosis["causes"]["floor elsewhere"]
            title = (f"{name}: max {errors.max():.1e}, {above} faces above {HELD_TOL:g}\n"
                     + (f"diagnosis: {held} held by the floor ({diagnosis['edges_at_floor']} edges at it)"
                        if held else f"every face below {HELD_TOL:g}"))
        axis.set_title(title, fontsize=9)
        axis.set_aspect("equal")
        axis.axis("off")
    save_with_colour_bar(plt, figure, axes.ravel(), cells, "face planarity (velquor.planarity)", path)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--slide", help="draw the sliding boundary picture into this PNG")
    parser.add_argument("--reference", help="draw the reference surface picture into this PNG")
    parser.add_argument("--target", help="draw the planarity target picture into this PNG")
    parser.add_argument("--held", help="draw the held boundary picture into this PNG")
    args = parser.parse_args()
    for path, draw in ((args.slide, slide_picture), (args.reference, reference_picture),
                       (args.target, target_picture), (args.held, held_picture)):
        if path:
            draw(path)
            print(f"wrote {path}")


if __name__ == "__main__":
    main()
