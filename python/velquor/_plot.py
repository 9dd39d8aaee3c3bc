"""Pictures of meshes with faces coloured by planarity error (needs the `plot` extra).

matplotlib is imported only when a picture is drawn, so the rest of the package works without
it. The figure is rendered with the Agg canvas directly: no window, no display, no global
pyplot state. The file format is the one the extension names: PNG, SVG or PDF.

The faces are lit (a light from the upper left of the viewer), so that the shape reads even
when every face has the same colour, and their edges are drawn. With a `Change` the picture
gets a second row: the result with its faces coloured by how far their corners moved, with
each edge coloured by how much its length changed, and with its faces coloured by how much
their corner angles changed (the layout panel).
"""

from __future__ import annotations

import os
from typing import List, NamedTuple, Optional, Sequence, Tuple

import numpy as np

from ._faces import FaceTable
from ._validate import bounding_box_diagonal
from .topology import table_edges

PLOT_EXTRA_HINT = "drawing pictures needs matplotlib: pip install 'velquor[plot]'"

#: Picture formats by file extension.
PICTURE_FORMATS = {".png": "png", ".svg": "svg", ".pdf": "pdf"}

_PANEL_WIDTH = 4.6  # inches
_BAR_WIDTH = 1.25  # inches of the strip that holds one colour bar
_HEIGHT = 4.8
_VIEW = {"elev": 32, "azim": -55}
_LIGHT = np.array([-0.3, -0.8, 1.0]) / np.linalg.norm([-0.3, -0.8, 1.0])


class Panel(NamedTuple):
    """One view: a title, the mesh and its per-face errors."""

    title: str
    vertices: np.ndarray
    faces: List[List[int]]
    errors: np.ndarray


class Change(NamedTuple):
    """How a mesh changed: positions before and after, same faces; `title` prefixes the titles."""

    title: str
    before: np.ndarray
    after: np.ndarray
    faces: List[List[int]]


def require_matplotlib() -> None:
    """Raise ImportError with an install hint when matplotlib is missing."""
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        raise ImportError(PLOT_EXTRA_HINT) from None


def picture_format(path: str) -> str:
    """The format named by the extension of `path`, or ValueError for one we do not write."""
    extension = os.path.splitext(path)[1].lower()
    if extension not in PICTURE_FORMATS:
        raise ValueError(
            f"cannot draw {path}: the picture format is chosen by the extension, one of "
            f"{', '.join(PICTURE_FORMATS)} (got {extension or 'none'})")
    return PICTURE_FORMATS[extension]


def colour_range(errors: Sequence[np.ndarray], tol: float) -> Tuple[float, float]:
    """Shared (vmin, vmax) of the log scale: a tenth of the tolerance up to the worst face.

    The top is at least ten times the tolerance, so that the tolerance mark always sits inside
    the bar. Faces far below the tolerance are all "flat enough"; giving them decades of the
    scale would squeeze the range where the differences matter. Without a tolerance the
    bottom is the smallest positive error.
    """
    values = np.concatenate([np.asarray(e, dtype=np.float64).ravel() for e in errors])
    top = float(values.max()) if values.size else 0.0
    if tol > 0:
        bottom = tol / 10.0
    else:
        positive = values[values > 0]
        bottom = float(positive.min()) if positive.size else 1e-6
    return bottom, max(top, 100.0 * bottom)


def plot_planarity(path: str, panels: Sequence[Panel], tol: float,
                   change: Optional[Change] = None) -> None:
    """Draw the panels side by side on one shared logarithmic colour scale and save the picture.

    Parameters
    ----------
    path : str
        Output file; its extension (.png, .svg, .pdf) chooses the format.
    panels : sequence of Panel
        The views to draw, e.g. before and after planarization.
    tol : float
        Planarity tolerance, marked on the colour bar.
    change : Change, optional
        Adds views of the vertex moves and edge length changes.
    """
    file_format = picture_format(path)
    figure = draw_figure(panels, tol, change)
    figure.savefig(path, format=file_format)


def draw_figure(panels: Sequence[Panel], tol: float, change: Optional[Change] = None):
    """The matplotlib Figure of `plot_planarity`, drawn on an Agg canvas.

    The planarity views and their colour bar form the first row; a `Change` adds a second row
    with the vertex moves and the edge length changes, each with its colour bar.
    """
    require_matplotlib()
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.colors import LogNorm
    from matplotlib.figure import Figure

    rows = 2 if change is not None else 1
    width = max(_PANEL_WIDTH * len(panels) + _BAR_WIDTH,
                3 * (_PANEL_WIDTH + _BAR_WIDTH) if change is not None else 0.0)
    figure = Figure(figsize=(width, _HEIGHT * rows), dpi=110)
    FigureCanvasAgg(figure)
    frame = _common_frame([p.vertices for p in panels]
                          + ([change.before, change.after] if change is not None else []))
    row = _Row(figure, width, rows)

    norm = LogNorm(*colour_range([p.errors for p in panels], tol))
    for panel in panels:
        _planarity_view(row.view(), panel, norm, frame)
    _planarity_bar(figure, row.bar(), norm, tol)
    if change is not None:
        row.next()
        _change_views(figure, row, change, frame)
    return figure


class _Row:
    """Hands out the axes boxes of a figure row by row, from left to right, in inches."""

    def __init__(self, figure, width: float, rows: int) -> None:
        self.figure, self.width, self.rows = figure, width, rows
        self.index, self.left = 0, 0.0

    def next(self) -> None:
        self.index, self.left = self.index + 1, 0.0

    def _box(self, inches: float) -> Tuple[float, float, float]:
        start, self.left = self.left, self.left + inches
        bottom = (self.rows - 1 - self.index) / self.rows
        return start / self.width, bottom, inches / self.width

    def view(self):
        x, bottom, w = self._box(_PANEL_WIDTH)
        return self.figure.add_axes((x, bottom + 0.01 / self.rows, w, 0.86 / self.rows),
                                    projection="3d")

    def bar(self) -> Tuple[float, float, float, float]:
        x, bottom, _ = self._box(_BAR_WIDTH)
        return (x + 0.15 / self.width, bottom + 0.15 / self.rows, 0.2 / self.width,
                0.7 / self.rows)


def _planarity_view(ax, panel: Panel, norm, frame) -> None:
    from matplotlib import colormaps

    colours = colormaps[_PLANARITY_MAP](norm(np.clip(panel.errors, norm.vmin, norm.vmax)))
    _surface(ax, panel.vertices, panel.faces, colours)
    _apply_frame(ax, frame)
    ax.set_title(panel.title, fontsize=10)


def _planarity_bar(figure, box, norm, tol: float) -> None:
    from matplotlib import colormaps
    from matplotlib.cm import ScalarMappable

    bar = figure.colorbar(ScalarMappable(norm=norm, cmap=colormaps[_PLANARITY_MAP]),
                          cax=figure.add_axes(box), extend="min")
    bar.set_label("planarity error (log scale)")
    if tol > 0:
        bar.ax.axhline(tol, color="blue", linewidth=1.5)
        bar.ax.text(-0.3, tol, f"tol {tol:g}", color="blue", fontsize=8, ha="right",
                    va="center", transform=bar.ax.get_yaxis_transform())


def _change_views(figure, row: "_Row", change: Change, frame) -> None:
    """Faces coloured by the mean move of their corners; edges coloured by length change."""
    from matplotlib import colormaps
    from matplotlib.cm import ScalarMappable
    from matplotlib.colors import Normalize

    diagonal = bounding_box_diagonal(change.before) or 1.0
    moves = 100.0 * np.linalg.norm(change.after - change.before, axis=1) / diagonal
    face_moves = np.array([moves[face].mean() for face in change.faces])
    move_norm = Normalize(0.0, max(float(moves.max()), 1e-12))
    move_map = colormaps["Blues"]
    ax = row.view()
    _surface(ax, change.after, change.faces, move_map(move_norm(face_moves)))
    _apply_frame(ax, frame)
    ax.set_title(f"{change.title}vertex moves: up to {moves.max():.2g}% of the diagonal",
                 fontsize=10)
    bar = figure.colorbar(ScalarMappable(norm=move_norm, cmap=move_map),
                          cax=figure.add_axes(row.bar()))
    bar.set_label("vertex move (% of the diagonal;\nfaces: mean of their corners)")

    edges, _ = table_edges(FaceTable.from_any(change.faces, len(change.before)))
    stretch = edge_length_change(change.before, change.after, edges)
    limit = max(float(np.abs(stretch).max()) if stretch.size else 0.0, 1e-12)
    edge_norm = Normalize(-limit, limit)
    edge_map = colormaps["RdBu_r"]
    ax = row.view()
    grey = np.tile([0.7, 0.7, 0.7, 1.0], (len(change.faces), 1))
    _surface(ax, change.after, change.faces, grey,
             edges=(edges, edge_map(edge_norm(stretch)), _line_width(len(edges)) * 2.5))
    _apply_frame(ax, frame)
    low, high = (float(stretch.min()), float(stretch.max())) if stretch.size else (0.0, 0.0)
    ax.set_title(f"{change.title}edge lengths: {low:+.3g}% to {high:+.3g}%", fontsize=10)
    bar = figure.colorbar(ScalarMappable(norm=edge_norm, cmap=edge_map),
                          cax=figure.add_axes(row.bar()))
    bar.set_label("edge length change (%)")
    _layout_view(figure, row, change, frame)


def _layout_view(figure, row: "_Row", change: Change, frame) -> None:
    """Faces coloured by the largest change of their corner angles; the title gives the
    figures of `velquor.layout`."""
    from matplotlib import colormaps
    from matplotlib.cm import ScalarMappable
    from matplotlib.colors import Normalize

    from .layout import face_corner_change, table_layout

    table = FaceTable.from_any(change.faces, len(change.before))
    per_face = face_corner_change(change.before, change.after, table)
    figures = table_layout(change.before, change.after, table)
    corners, kinks = figures["corners"], figures["kinks"]["interior"]
    norm = Normalize(0.0, max(float(per_face.max()) if per_face.size else 0.0, 1.0))
    colour_map = colormaps["Purples"]
    ax = row.view()
    _surface(ax, change.after, change.faces, colour_map(norm(per_face)))
    _apply_frame(ax, frame)
    title = (f"{change.title}layout: corner change p99 {corners['change']['p99'] or 0:.1f}°, "
             f"largest corner {corners['after']['max'] or 0:.0f}°")
    if kinks["count"]:
        title += (f"\nkink p95 {kinks['before']['p95']:.1f}° -> {kinks['after']['p95']:.1f}°")
    ax.set_title(title, fontsize=10)
    bar = figure.colorbar(ScalarMappable(norm=norm, cmap=colour_map), cax=figure.add_axes(row.bar()))
    bar.set_label("corner angle change (degrees;\nfaces: their largest)")


def edge_length_change(before: np.ndarray, after: np.ndarray, edges: np.ndarray) -> np.ndarray:
    """Change of each edge's length in percent of its length before (0 for zero-length edges)."""
    if not edges.size:
        return np.zeros(0)
    old = np.linalg.norm(before[edges[:, 1]] - before[edges[:, 0]], axis=1)
    new = np.linalg.norm(after[edges[:, 1]] - after[edges[:, 0]], axis=1)
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(old > 0, 100.0 * (new - old) / np.where(old > 0, old, 1.0), 0.0)


# Pale for flat faces, so that the lighting shows the shape; dark red for the most warped.
_PLANARITY_MAP = "YlOrRd"


def _surface(ax, vertices: np.ndarray, faces: List[List[int]], colours: np.ndarray,
             edges: Optional[Tuple[np.ndarray, np.ndarray, float]] = None) -> None:
    """The faces, lit by one light, with their edges.

    Without `edges` each face draws its own outline in dark grey. With ``edges = (pairs,
    colours, width)`` the edges are separate segments with colours of their own, sorted for
    depth together with the faces (and lifted a little towards the viewer), so that faces in
    front hide the edges behind them.
    """
    from mpl_toolkits.mplot3d.art3d import Poly3DCollection

    polygons = [vertices[face] for face in faces]
    shade = 0.55 + 0.45 * np.abs(_face_normals(polygons) @ _LIGHT)
    lit = np.array(colours, dtype=np.float64).reshape(-1, 4).copy()
    lit[:, :3] *= shade[:, None]
    if edges is None:
        ax.add_collection3d(Poly3DCollection(polygons, facecolors=lit,
                                             edgecolors=(0.1, 0.1, 0.1, 0.85),
                                             linewidths=_line_width(len(faces))))
        return
    pairs, edge_colours, width = edges
    scale = bounding_box_diagonal(vertices)
    lift = _towards_viewer() * 0.004 * scale
    segments = [vertices[pair] + lift for pair in pairs]
    no_colour = np.zeros((1, 4))
    ax.add_collection3d(Poly3DCollection(
        polygons + segments,
        facecolors=np.vstack([lit, np.repeat(no_colour, len(segments), axis=0)]),
        edgecolors=np.vstack([np.repeat(no_colour, len(polygons), axis=0),
                              np.asarray(edge_colours).reshape(-1, 4)]),
        linewidths=[0.0] * len(polygons) + [width] * len(segments)))


def _towards_viewer() -> np.ndarray:
    elevation, azimuth = np.radians(_VIEW["elev"]), np.radians(_VIEW["azim"])
    return np.array([np.cos(elevation) * np.cos(azimuth), np.cos(elevation) * np.sin(azimuth),
                     np.sin(elevation)])


def _face_normals(polygons: Sequence[np.ndarray]) -> np.ndarray:
    """Unit normals by Newell's method (any polygon, planar or not); zero for degenerate faces."""
    normals = np.zeros((len(polygons), 3))
    for i, corners in enumerate(polygons):
        following = np.roll(corners, -1, axis=0)
        normals[i] = np.cross(corners, following).sum(axis=0)
    lengths = np.linalg.norm(normals, axis=1)
    return normals / np.where(lengths > 0, lengths, 1.0)[:, None]


def _line_width(count: int) -> float:
    return float(np.clip(12.0 / np.sqrt(max(count, 1)), 0.15, 0.9))


def _common_frame(point_sets: Sequence[np.ndarray]) -> Tuple[np.ndarray, np.ndarray]:
    """Centre and extent of a box around all views, so that they share one scale."""
    points = np.concatenate([np.asarray(p, dtype=np.float64).reshape(-1, 3) for p in point_sets])
    low, high = points.min(axis=0), points.max(axis=0)
    # A flat or nearly flat mesh still gets a little depth so that the view stays 3-D.
    extent = np.maximum(high - low, 0.02 * max(float((high - low).max()), 1e-300))
    return 0.5 * (low + high), extent


def _apply_frame(ax, frame: Tuple[np.ndarray, np.ndarray]) -> None:
    """Equal scaling on all axes, the whole mesh in view, the axes hidden.

    The box of the mesh is drawn at a zoom that keeps its projected corners inside the axes
    for the fixed view direction, so no part of the mesh is cut off.
    """
    centre, extent = frame
    for setter, c, e in zip((ax.set_xlim, ax.set_ylim, ax.set_zlim), centre, extent):
        setter(c - 0.5 * e, c + 0.5 * e)
    ax.set_box_aspect(tuple(extent / extent.max()), zoom=0.95)
    ax.view_init(**_VIEW)
    ax.set_axis_off()
