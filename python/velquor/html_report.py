"""An interactive page of a mesh coloured by planarity: one self-contained HTML file.

plotly draws the mesh with WebGL (its Mesh3d trace, faces fanned into triangles that carry their
face's colour) and its JavaScript is embedded in the file, so the page opens offline in any
browser. plotly writes NumPy arrays as base64 typed arrays, which keeps a 65k-quad mesh to a
few megabytes and its parsing quick. plotly is imported only when a page is written (the
`html` extra).

The page shows one colouring at a time, chosen with the buttons beside the view: planarity
before and after (one shared log scale, the tolerance marked on the colour bar), the vertex
displacement and the corner change (per face the largest change of a corner angle, which shows
where the layout changed); hovering a face shows its index, corner count and planarity. The
edges are drawn over every colouring (up to MAX_DRAWN_EDGES of them), so that the layout itself
can be seen. The summary
figures stand beside the view. Only the first colouring is drawn at load; the others are kept as trace
data that borrow the triangles (and positions) of the drawn one, so the file holds them once.
"""

from __future__ import annotations

import base64
import html
import json
import math
from typing import Any, Dict, List, Optional, Sequence, Tuple

import numpy as np

from ._faces import FaceTable
from ._validate import bounding_box_diagonal
from ._plot import colour_range
from .layout import face_corner_change
from .planarity import face_errors
from .topology import table_edges

HTML_EXTRA_HINT = "writing an HTML report needs plotly: pip install 'velquor[html]'"

#: The id of the plot's element in the page.
PLOT_ID = "velquor-view"

# Mostly ambient light: the colour is the data, the shading only shows the shape.
_LIGHTING = dict(ambient=0.75, diffuse=0.45, specular=0.05, roughness=0.9, fresnel=0.1)

_HOVER_FACE = ("face %{customdata[0]}<br>CORNERS corners<br>"
               "planarity %{customdata[PLANARITY]:.3g}<extra></extra>")
_HOVER_VERTEX = ("vertex %{customdata[0]}<br>moved %{customdata[1]:.3g}% of the diagonal"
                 "<extra></extra>")


def require_plotly() -> None:
    """Raise ImportError with an install hint when plotly is missing."""
    try:
        import plotly  # noqa: F401
    except ImportError:
        raise ImportError(HTML_EXTRA_HINT) from None


def write_html_report(path: str, title: str, table: FaceTable,
                      views: Sequence[Tuple[str, np.ndarray]], tol: float,
                      fixed_vertices: int = 0, families: Optional[np.ndarray] = None,
                      conical: Optional[Dict[str, Any]] = None) -> None:
    """Write the page for one mesh seen in one or more states.

    Parameters
    ----------
    path : str
        Output HTML file.
    title : str
        Heading of the page, e.g. the input file's name.
    table : FaceTable
        The faces, the same for every view.
    views : sequence of (label, vertices)
        E.g. ``[("before", V0), ("after", V1)]``, or one view ``[("", V)]``. With two views
        the page also colours the vertices of the last one by their move from the first.
    tol : float
        Planarity tolerance, marked on the colour bar and counted in the summary.
    fixed_vertices : int, optional
        Number of vertices held in place, shown in the summary.
    families : numpy.ndarray of int, optional
        The panel family of every face (`velquor.panel_families`): the page can also colour
        the faces of the last view by family, ten colours in turn.
    conical : dict, optional
        The ``conical`` entry of a report (`velquor.conical.conical_figures`), shown in the
        summary: the conical defect, the offset consistency and the beam torsion.
    """
    require_plotly()
    import plotly.graph_objects as go
    import plotly.io

    triangles, owner = _fan_triangles(table)
    # One face size (e.g. a quad mesh): the hover label names it and the page need not carry it.
    one_size = len(np.unique(table.sizes)) == 1
    labels = [owner] if one_size else [owner, table.sizes[owner]]
    hover = _HOVER_FACE.replace(
        "CORNERS", str(table.sizes[0]) if one_size else "%{customdata[1]}").replace(
        "PLANARITY", str(len(labels)))
    errors = [face_errors(vertices, table) for _, vertices in views]
    low, high = colour_range(errors, tol)
    scale = (math.log10(low), math.log10(high))
    bar = _planarity_colour_bar(scale, tol)

    traces: List[Any] = []
    buttons: List[Tuple[str, str]] = []
    for (label, vertices), error in zip(views, errors):
        shown = np.clip(error, low, high)
        name = f"planarity {label}".strip()
        traces.append(go.Mesh3d(
            **_geometry(vertices, triangles), name=name, flatshading=True, lighting=_LIGHTING,
            intensity=np.log10(shown[owner]).astype(np.float32), intensitymode="cell",
            cmin=scale[0], cmax=scale[1], colorscale="Viridis", colorbar=bar,
            customdata=np.column_stack([*labels, error[owner]]).astype(np.float32),
            hovertemplate=hover))
        buttons.append((name, f"Planarity {label}".strip()))
    diagonal = bounding_box_diagonal(views[0][1]) or 1.0
    moved = None
    if len(views) > 1:
        moved = 100.0 * np.linalg.norm(views[-1][1] - views[0][1], axis=1) / diagonal
        traces.append(go.Mesh3d(
            **_geometry(views[-1][1], triangles), name="displacement", flatshading=True,
            lighting=_LIGHTING,
            intensity=moved.astype(np.float32), intensitymode="vertex", cmin=0.0,
            cmax=max(float(moved.max()), 1e-12), colorscale="Inferno",
            colorbar=dict(title=dict(text="displacement<br>(% of the diagonal)", side="right"),
                          len=0.8, thickness=18),
            customdata=np.column_stack([np.arange(len(moved)), moved]).astype(np.float32),
            hovertemplate=_HOVER_VERTEX))
        buttons.append(("displacement", f"Displacement {views[-1][0]}".strip()))
        turned = face_corner_change(views[0][1], views[-1][1], table)
        traces.append(go.Mesh3d(
            **_geometry(views[-1][1], triangles), name="corner change", flatshading=True,
            lighting=_LIGHTING, intensity=turned[owner].astype(np.float32), intensitymode="cell",
            cmin=0.0, cmax=max(float(turned.max(initial=0.0)), 1.0), colorscale="Plasma",
            colorbar=dict(title=dict(text="corner change<br>(degrees, largest<br>of the face)",
                                     side="right"), len=0.8, thickness=18),
            customdata=np.column_stack([owner, turned[owner]]).astype(np.float32),
            hovertemplate="face %{customdata[0]}<br>corner change %{customdata[1]:.2f}°"
                          "<extra></extra>"))
        buttons.append(("corner change", f"Corner change {views[-1][0]}".strip()))
    if families is not None:
        family = np.asarray(families, dtype=np.int64)
        traces.append(go.Mesh3d(
            **_geometry(views[-1][1], triangles), name="family", flatshading=True,
            lighting=_LIGHTING, intensity=(family[owner] % len(_FAMILY_COLOURS)).astype(np.float32),
            intensitymode="cell", cmin=-0.5, cmax=len(_FAMILY_COLOURS) - 0.5,
            colorscale=_family_colour_scale(), showscale=False,
            customdata=np.column_stack([owner, family[owner]]).astype(np.float32),
            hovertemplate="face %{customdata[0]}<br>family %{customdata[1]}<extra></extra>"))
        buttons.append(("family", f"Families ({int(family.max(initial=-1)) + 1})"))
    # The last state (the result) is drawn first; the others wait in the page as trace data
    # without the triangles, and the displacement without its positions, which the script
    # takes from the drawn trace: that keeps one copy of them in the file.
    start = len(views) - 1
    waiting: List[Optional[Dict[str, Any]]] = []
    for number, data in enumerate(go.Figure(traces).to_dict()["data"]):  # arrays as base64
        if number == start:
            waiting.append(None)
            continue
        for key in ("i", "j", "k") + (("x", "y", "z") if number > start else ()):
            data.pop(key)
        waiting.append(data)

    figure = go.Figure([traces[start]])
    figure.update_layout(
        margin=dict(l=0, r=0, t=0, b=0), paper_bgcolor="white", showlegend=False,
        uirevision="view",  # switching the colouring keeps the camera the user chose
        scene=dict(aspectmode="data", xaxis_title="x", yaxis_title="y", zaxis_title="z"))
    plot = plotly.io.to_html(
        figure, include_plotlyjs=True, full_html=False, div_id=PLOT_ID,
        default_width="100%", default_height="100%",
        config={"responsive": True, "displaylogo": False})
    summary = _summary(table, views, errors, tol, fixed_vertices, moved, diagonal, conical)
    page = _PAGE.format(
        title=html.escape(title), plot=plot, buttons=_buttons(buttons, start),
        summary=summary, script=_SCRIPT.replace("PLOT_ID", json.dumps(PLOT_ID)),
        states=plotly.io.json.to_json_plotly(waiting).replace("</", "<\\/"),
        edges=json.dumps(_edge_pairs(table)))
    from .io.mesh import write_atomically

    write_atomically(path, page.encode("utf-8"))


# Neighbouring families get different colours; with more than ten families colours repeat.
_FAMILY_COLOURS = ("#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2",
                   "#7f7f7f", "#bcbd22", "#17becf")


def _family_colour_scale() -> List[Tuple[float, str]]:
    """A colour scale of flat steps, one per colour of `_FAMILY_COLOURS` over 0 .. n - 1."""
    n = len(_FAMILY_COLOURS)
    scale: List[Tuple[float, str]] = []
    for number, colour in enumerate(_FAMILY_COLOURS):
        scale += [(number / n, colour), ((number + 1) / n, colour)]
    return scale


def _fan_triangles(table: FaceTable) -> Tuple[np.ndarray, np.ndarray]:
    """Every face as a fan of triangles from its first corner, and the face of each triangle."""
    parts, owners = [], []
    for size, which, corners in table.groups():
        for t in range(1, size - 1):
            parts.append(np.column_stack([corners[:, 0], corners[:, t], corners[:, t + 1]]))
            owners.append(which)
    if not parts:
        return np.zeros((0, 3), dtype=np.int32), np.zeros(0, dtype=np.int64)
    triangles, owner = np.concatenate(parts), np.concatenate(owners)
    order = np.argsort(owner, kind="stable")  # triangles in face order
    return triangles[order].astype(np.int32), owner[order]


def _geometry(vertices: np.ndarray, triangles: np.ndarray) -> Dict[str, np.ndarray]:
    points = np.asarray(vertices, dtype=np.float32)  # plenty for drawing, half the bytes
    return dict(x=points[:, 0], y=points[:, 1], z=points[:, 2],
                i=triangles[:, 0], j=triangles[:, 1], k=triangles[:, 2])


def _planarity_colour_bar(scale: Tuple[float, float], tol: float) -> Dict[str, Any]:
    """Decades as ticks, and the tolerance as a tick of its own, on the log10 scale."""
    ticks = {float(d): f"1e{d}" for d in range(math.ceil(scale[0]), math.floor(scale[1]) + 1)}
    if tol > 0:
        mark = math.log10(tol)
        ticks = {v: t for v, t in ticks.items() if abs(v - mark) > 0.15}
        ticks[mark] = f"tol {tol:g} \u25c0"
    values = sorted(ticks)
    return dict(title=dict(text="planarity (log scale)", side="right"), len=0.8, thickness=18,
                tickvals=values, ticktext=[ticks[v] for v in values])


def _buttons(buttons: Sequence[Tuple[str, str]], start: int) -> str:
    if len(buttons) < 2:
        return ""
    return "\n".join(
        f'<button type="button" data-trace="{n}" data-name="{html.escape(name)}"'
        f'{" class=on" if n == start else ""}>{html.escape(text)}</button>'
        for n, (name, text) in enumerate(buttons))


#: Meshes with more edges than this show none: at that size they would be a grey blur, and
#: redrawing them made the page several times slower to turn.
MAX_DRAWN_EDGES = 30000


def _edge_pairs(table: FaceTable) -> Dict[str, str]:
    """The unique edges as little-endian int32 vertex pairs in base64, for the page's script,
    which draws them at the positions of whichever state is shown; none beyond MAX_DRAWN_EDGES."""
    edges, _ = table_edges(table)
    if len(edges) > MAX_DRAWN_EDGES:
        edges = edges[:0]
    return {"dtype": "i4", "bdata": base64.b64encode(edges.astype("<i4").tobytes()).decode("ascii")}


def _summary(table: FaceTable, views: Sequence[Tuple[str, np.ndarray]],
             errors: Sequence[np.ndarray], tol: float, fixed_vertices: int,
             moved: Optional[np.ndarray], diagonal: float,
             conical: Optional[Dict[str, Any]] = None) -> str:
    sections: List[Tuple[str, List[Tuple[str, str]]]] = [("Mesh", [
        ("vertices", f"{len(views[0][1])}"), ("faces", f"{len(table)}"),
        *((f"… with {size} corners", f"{count}")
          for size, count in sorted(table.size_counts().items())),
        ("fixed vertices", f"{fixed_vertices}"), ("tolerance", f"{tol:g}")])]
    for (label, _), error in zip(views, errors):
        rows = [("faces above tolerance", f"{int(np.count_nonzero(error > tol))}")]
        if error.size:
            rows += [(name, f"{value:.3g}") for name, value in zip(
                ("max", "mean", "median", "95th percentile", "99th percentile"),
                (error.max(), error.mean(), *np.percentile(error, [50, 95, 99])))]
        sections.append((f"Planarity {label}".strip(), rows))
    if moved is not None:
        absolute = moved * diagonal / 100.0
        sections.append(("Displacement", [
            (name, f"{a:.4g} ({r:.3g}%)") for name, a, r in (
                ("max", absolute.max(), moved.max()), ("mean", absolute.mean(), moved.mean()),
                ("rms", np.sqrt(np.mean(absolute**2)), np.sqrt(np.mean(moved**2))))]
            + [("bounding-box diagonal", f"{diagonal:.4g}")]))
        ratios = _edge_ratios(table, views[0][1], views[-1][1])
        if ratios.size:
            change = 100.0 * np.abs(ratios - 1.0)
            sections.append(("Edge lengths (after / before)", [
                ("shortest ratio", f"{ratios.min():.4g}"), ("longest ratio", f"{ratios.max():.4g}"),
                ("mean change", f"{change.mean():.3g}%"),
                ("largest change", f"{change.max():.3g}%")]))
    if conical is not None:
        consistency = conical["offset_consistency"]
        sections.append(("Conical (nodes and offsets)", [
            ("defect max before / after", f"{conical['defect_before']['max']:.3g} / "
                                          f"{conical['defect_after']['max']:.3g} rad"),
            ("defect RMS before / after", f"{conical['defect_before']['rms']:.3g} / "
                                          f"{conical['defect_after']['rms']:.3g} rad"),
            ("beam torsion max", f"{conical['torsion_max']:.3g}"),
            (f"offset at {conical['offset_distance']:.4g}: max |distance - d| / d",
             "none" if consistency is None else f"{consistency:.3g}"),
            ("vertices not made conical", f"{len(conical['not_conical'])}")]))
    return "\n".join(
        f"<h2>{html.escape(heading)}</h2><table>" + "".join(
            f"<tr><td>{html.escape(name)}</td><td class=n>{html.escape(value)}</td></tr>"
            for name, value in rows) + "</table>"
        for heading, rows in sections)


def _edge_ratios(table: FaceTable, before: np.ndarray, after: np.ndarray) -> np.ndarray:
    """Length after over length before of every unique edge with a non-zero input length."""
    edges, _ = table_edges(table)
    start = np.linalg.norm(before[edges[:, 1]] - before[edges[:, 0]], axis=1)
    end = np.linalg.norm(after[edges[:, 1]] - after[edges[:, 0]], axis=1)
    keep = start > 0
    return end[keep] / start[keep]


_PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title} - velquor</title>
<style>
html, body {{ margin: 0; height: 100%; font: 14px/1.4 system-ui, sans-serif; color: #222; }}
body {{ display: flex; }}
main {{ flex: 1; min-width: 0; overflow: hidden; }}
main > div {{ height: 100%; }}
aside {{ order: 2; width: 330px; flex: none; padding: 10px 16px; overflow: auto;
  border-left: 1px solid #ddd; }}
h1 {{ font-size: 16px; margin: 4px 0 8px; overflow-wrap: anywhere; }}
h2 {{ font-size: 14px; margin: 14px 0 4px; }}
table {{ border-collapse: collapse; width: 100%; }}
td {{ padding: 1px 4px; border-bottom: 1px solid #eee; }}
td.n {{ text-align: right; font-variant-numeric: tabular-nums; }}
#views button {{ margin: 2px 4px 2px 0; padding: 4px 8px; border: 1px solid #888;
  border-radius: 4px; background: #fff; cursor: pointer; }}
#views button.on {{ background: #2b4c6f; color: #fff; border-color: #2b4c6f; }}
p.hint {{ color: #666; font-size: 12px; }}
</style>
</head>
<body>
<aside>
<h1>{title}</h1>
<div id="views">{buttons}</div>
<p class="hint">Drag to rotate, scroll to zoom. Hover a face for its index, corner count and
planarity.</p>
{summary}
</aside>
<main>{plot}</main>
<script type="application/json" id="velquor-states">{states}</script>
<script type="application/json" id="velquor-edges">{edges}</script>
<script>{script}</script>
</body>
</html>
"""

# The side panel comes first in the document, so that its width is taken when the plot is
# created and sized. The script switches the shown colouring, and marks the page ready once the
# view is drawn.
_SCRIPT = """
(function () {
  var plot = document.getElementById(PLOT_ID);
  var states = JSON.parse(document.getElementById("velquor-states").textContent);
  var first = plot.data[0];
  // The edges as one line trace at the positions of a state, each segment ended by a gap.
  var pairs = decoded(JSON.parse(document.getElementById("velquor-edges").textContent));
  function decoded(array) {
    if (!array || array.bdata === undefined) { return array; }
    var bytes = Uint8Array.from(atob(array.bdata), function (c) { return c.charCodeAt(0); });
    return array.dtype === "i4" ? new Int32Array(bytes.buffer) : new Float32Array(bytes.buffer);
  }
  function edgeTrace(state) {
    var x = decoded(state.x), y = decoded(state.y), z = decoded(state.z);
    var lines = {x: [], y: [], z: []};
    for (var e = 0; e < pairs.length; e += 2) {
      [[lines.x, x], [lines.y, y], [lines.z, z]].forEach(function (axis) {
        axis[0].push(axis[1][pairs[e]], axis[1][pairs[e + 1]], null);
      });
    }
    return {type: "scatter3d", mode: "lines", name: "edges", x: lines.x, y: lines.y, z: lines.z,
            line: {color: "#333333", width: 3}, hoverinfo: "skip",
            showlegend: false};
  }
  states.forEach(function (state, index) {
    if (state === null) { states[index] = first; return; }
    ["i", "j", "k"].concat("x" in state ? [] : ["x", "y", "z"]).forEach(function (key) {
      state[key] = first[key];
    });
  });
  var buttons = Array.prototype.slice.call(document.querySelectorAll("#views button"));
  buttons.forEach(function (button) {
    button.addEventListener("click", function () {
      var state = states[Number(button.dataset.trace)];
      Plotly.react(plot, pairs.length ? [state, edgeTrace(state)] : [state], plot.layout).then(function () {
        buttons.forEach(function (other) { other.classList.toggle("on", other === button); });
        document.body.dataset.view = button.dataset.name;
      });
    });
  });
  function ready() {
    requestAnimationFrame(function () {
      requestAnimationFrame(function () { document.body.dataset.ready = "1"; });
    });
  }
  function withEdges() {
    if (pairs.length) { Plotly.addTraces(plot, edgeTrace(first)).then(ready); } else { ready(); }
  }
  if (plot && plot._fullLayout) { withEdges(); } else if (plot) { plot.once("plotly_afterplot", withEdges); }
})();
"""
