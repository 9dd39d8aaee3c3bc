"""The README's picture of a conical mesh with its face offset and its beams.

A third of a ring of revolution (`velquor.grids.revolution_surface`, 24 meridians, 8 parallels),
with noise of 0.02 edge lengths in every coordinate, is made planar and conical by
`velquor.planarize(..., conical=True)`; the picture shows the result (blue panels), its face
offset at distance 0.15 outwards (orange) and its beams of height 0.12 inwards along the node
axes (grey), with the figures of `velquor.node_axes` in the title.

Usage:  python bench/conical_picture.py [OUT.png]     (default docs/images/conical_offset_beams.png)
"""

from __future__ import annotations

import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from mpl_toolkits.mplot3d.art3d import Poly3DCollection  # noqa: E402

import velquor  # noqa: E402
from velquor.grids import revolution_surface, with_noise  # noqa: E402

ROOT = Path(__file__).resolve().parents[1]


def ring_piece():
    """The faces of the first 8 of 24 meridian strips of the ring, with their vertices only."""
    vertices, faces = revolution_surface(24, 8)
    kept = faces[(faces[:, 0] % 24) < 8]
    used, inverse = np.unique(kept, return_inverse=True)
    return vertices[used], inverse.reshape(kept.shape)


def main() -> None:
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "docs" / "images" / "conical_offset_beams.png"
    vertices, faces = ring_piece()
    vertices = with_noise(vertices, faces, 0.02, along="any")
    conical = velquor.planarize(vertices, faces, conical=True, verbose=False)
    offset = velquor.offset_mesh(conical, faces, 0.15)
    beam_vertices, beams = velquor.beams(conical, faces, -0.12)
    before = velquor.node_axes(vertices, faces).summary()
    after = velquor.node_axes(conical, faces).summary()
    consistency = velquor.offset_consistency(conical, faces, 0.15)

    figure = plt.figure(figsize=(9, 6.5))
    axes = figure.add_subplot(projection="3d")
    layers = [(beam_vertices[beams], "#9a9a9a", 1.0, 0.3),
              (conical[faces], "#4f86c6", 0.9, 0.5),
              (offset[faces], "#f2a33a", 0.45, 0.4)]
    for polygons, colour, alpha, width in layers:
        axes.add_collection3d(Poly3DCollection(polygons, facecolor=colour, edgecolor="#333333",
                                               linewidths=width, alpha=alpha))
    everything = np.concatenate([beam_vertices, offset])
    low, high = everything.min(axis=0), everything.max(axis=0)
    axes.set_xlim(low[0], high[0])
    axes.set_ylim(low[1], high[1])
    axes.set_zlim(low[2], high[2])
    axes.set_box_aspect(high - low)
    axes.view_init(elev=38, azim=-100)
    axes.set_axis_off()
    axes.set_title(
        "A noisy ring made planar and conical, seen from inside: panels (blue), beams along the node axes\n"
        "(grey, 0.12 inwards), face offset at 0.15 outwards (orange); "
        f"defect {before['defect_max']:.2f} → {after['defect_max']:.0e} rad, offset faces at "
        f"0.15 to {consistency:.0e},\nbeam torsion {after['torsion_max']:.0e}", fontsize=10)
    figure.tight_layout()
    figure.savefig(out, dpi=110)
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
