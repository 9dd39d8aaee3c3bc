"""Pictures of meshes with faces coloured by planarity error (needs the `plot` extra).

matplotlib is imported only when a picture is drawn, so the rest of the package works without
it. The figure is rendered with the Agg canvas directly: no window, no display, no global
pyplot state.
"""

from __future__ import annotations

from typing import List, NamedTuple, Sequence

import numpy as np

PLOT_EXTRA_HINT = "drawing pictures needs matplotlib: pip install 'velquor[plot]'"


class Panel(NamedTuple):
    """One view: a title, the mesh and its per-face errors."""

    title: str
    vertices: np.ndarray
    faces: List[List[int]]
    errors: np.ndarray


def require_matplotlib() -> None:
    """Raise ImportError with an install hint when matplotlib is missing."""
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        raise ImportError(PLOT_EXTRA_HINT) from None


def plot_planarity(path: str, panels: Sequence[Panel], tol: float) -> None:
    """Draw the panels side by side on one shared logarithmic colour scale and save a PNG.

    Parameters
    ----------
    path : str
        Output PNG file.
    panels : sequence of Panel
        The views to draw, e.g. before and after planarization.
    tol : float
        Planarity tolerance, marked on the colour bar.
    """
    require_matplotlib()
    from matplotlib import colormaps
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.cm import ScalarMappable
    from matplotlib.colors import LogNorm
    from matplotlib.figure import Figure
    from mpl_toolkits.mplot3d.art3d import Poly3DCollection

    norm = LogNorm(*_colour_range([p.errors for p in panels], tol))
    cmap = colormaps["viridis"]
    width = 4.6 * len(panels) + 1.6  # inches: the panels, then room for the colour bar
    figure = Figure(figsize=(width, 4.8), dpi=110)
    FigureCanvasAgg(figure)
    figure.subplots_adjust(left=0.0, right=(width - 1.6) / width, bottom=0.02, top=0.92,
                           wspace=0.0)
    axes = []
    for number, panel in enumerate(panels, start=1):
        ax = figure.add_subplot(1, len(panels), number, projection="3d")
        clipped = np.clip(panel.errors, norm.vmin, norm.vmax)
        polygons = [panel.vertices[face] for face in panel.faces]
        ax.add_collection3d(Poly3DCollection(
            polygons, facecolors=cmap(norm(clipped)), edgecolors=(0.15, 0.15, 0.15, 0.6),
            linewidths=0.3))
        _frame(ax, panel.vertices)
        ax.set_title(panel.title, fontsize=10)
        axes.append(ax)
    bar = figure.colorbar(ScalarMappable(norm=norm, cmap=cmap),
                          cax=figure.add_axes(((width - 1.1) / width, 0.15, 0.2 / width, 0.7)),
                          extend="min")
    bar.set_label("planarity error (log scale)")
    bar.ax.axhline(tol, color="red", linewidth=1.5)
    bar.ax.text(-0.3, tol, f"tol {tol:g}", color="red", fontsize=8, ha="right", va="center",
                transform=bar.ax.get_yaxis_transform())
    figure.savefig(path, format="png")


def _colour_range(errors: Sequence[np.ndarray], tol: float):
    """Shared (vmin, vmax) of the log scale: from a tenth of the tolerance to the worst face.

    Faces far below the tolerance are all "flat enough"; giving them decades of the scale
    would squeeze the range where the differences matter.
    """
    values = np.concatenate([np.asarray(e, dtype=np.float64).ravel() for e in errors])
    top = float(values.max()) if values.size else 0.0
    if tol > 0:
        bottom = tol / 10.0
    else:
        positive = values[values > 0]
        bottom = float(positive.min()) if positive.size else 1e-6
    return bottom, max(top, 100.0 * bottom)


def _frame(ax, vertices: np.ndarray) -> None:
    """Equal scaling on all axes, fitted to the mesh, with the axes hidden."""
    low, high = vertices.min(axis=0), vertices.max(axis=0)
    centre = 0.5 * (low + high)
    # A flat or nearly flat mesh still gets a little depth so that the view stays 3-D.
    extent = np.maximum(high - low, 0.02 * max(float((high - low).max()), 1e-300))
    for setter, c, e in zip((ax.set_xlim, ax.set_ylim, ax.set_zlim), centre, extent):
        setter(c - 0.5 * e, c + 0.5 * e)
    try:  # matplotlib >= 3.6 can zoom; 3-D axes leave a wide margin otherwise
        ax.set_box_aspect(tuple(extent / extent.max()), zoom=1.1)
    except TypeError:  # pragma: no cover
        ax.set_box_aspect(tuple(extent / extent.max()))
    ax.view_init(elev=32, azim=-55)
    ax.set_axis_off()
