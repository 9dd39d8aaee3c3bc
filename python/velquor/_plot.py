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
    figure = Figure(figsize=(5.2 * len(panels) + 1.4, 5.4), dpi=110)
    FigureCanvasAgg(figure)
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
    bar = figure.colorbar(ScalarMappable(norm=norm, cmap=cmap), ax=axes, shrink=0.75,
                          pad=0.04, extend="min")
    bar.set_label("planarity error (log scale; values below the bottom are clipped)")
    bar.ax.axhline(tol, color="red", linewidth=1.5)
    bar.ax.text(-0.3, tol, f"tol {tol:g}", color="red", fontsize=8, ha="right", va="center",
                transform=bar.ax.get_yaxis_transform())
    figure.savefig(path, format="png")


def _colour_range(errors: Sequence[np.ndarray], tol: float):
    """Shared (vmin, vmax) for a log scale that shows the tolerance and the worst face."""
    values = np.concatenate([np.asarray(e, dtype=np.float64).ravel() for e in errors])
    top = float(values.max()) if values.size else 0.0
    top = max(top, 10.0 * tol if tol > 0 else 1e-3)
    positive = values[values > 0]
    bottom = float(positive.min()) if positive.size else top * 1e-4
    if tol > 0:
        bottom = min(bottom, tol / 10.0)
    # More than six decades make the interesting range unreadable.
    bottom = max(bottom, top * 1e-6)
    return bottom, top


def _frame(ax, vertices: np.ndarray) -> None:
    """Equal scaling on all axes, fitted to the mesh, with the axes hidden."""
    low, high = vertices.min(axis=0), vertices.max(axis=0)
    centre = 0.5 * (low + high)
    # A flat or nearly flat mesh still gets a little depth so that the view stays 3-D.
    extent = np.maximum(high - low, 0.02 * max(float((high - low).max()), 1e-300))
    for setter, c, e in zip((ax.set_xlim, ax.set_ylim, ax.set_zlim), centre, extent):
        setter(c - 0.5 * e, c + 0.5 * e)
    ax.set_box_aspect(tuple(extent / extent.max()))
    ax.view_init(elev=28, azim=-60)
    ax.set_axis_off()
