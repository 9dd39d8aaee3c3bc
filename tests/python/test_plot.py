"""Pictures: the format the extension names, the whole mesh in view, a readable result, changes."""

import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import velquor

pytest.importorskip("matplotlib")
from velquor._faces import FaceTable  # noqa: E402
from velquor._plot import Change, Panel, draw_figure, edge_length_change  # noqa: E402
from velquor.topology import table_edges  # noqa: E402

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
MAGIC = {"png": b"\x89PNG\r\n\x1a\n", "svg": b"<?xml", "pdf": b"%PDF"}


def run(*arguments):
    return subprocess.run([sys.executable, "-m", "velquor", *map(str, arguments)],
                          capture_output=True, text=True, timeout=300)


def grid(cells, height, size=(1.0, 1.0)):
    ticks_x = np.linspace(0, size[0], cells + 1)
    ticks_y = np.linspace(0, size[1], cells + 1)
    points = np.array([[x, y, height * np.sin(3 * x) * np.cos(2 * y)]
                       for y in ticks_y for x in ticks_x])
    w = cells + 1
    faces = [[r * w + c, r * w + c + 1, (r + 1) * w + c + 1, (r + 1) * w + c]
             for r in range(cells) for c in range(cells)]
    return points, faces


@pytest.mark.parametrize("extension", ["png", "svg", "pdf", "PNG"])
@pytest.mark.parametrize("command", ["planarize", "check"])
def test_the_extension_names_the_format(tmp_path, extension, command):
    picture = tmp_path / f"view.{extension}"
    extra = ["-o", tmp_path / "flat.obj", "--quiet", "--rounds", "2"] if command == "planarize" \
        else []
    result = run(command, EXAMPLES / "mixed.obj", "--plot", picture, *extra)
    assert result.returncode in (0, 1), result.stderr
    assert picture.read_bytes().startswith(MAGIC[extension.lower()])


@pytest.mark.parametrize("name", ["view.jpg", "view", "view.png.txt"])
def test_other_extensions_are_refused_before_the_run(tmp_path, name):
    result = run("planarize", EXAMPLES / "mixed.obj", "-o", tmp_path / "flat.obj",
                 "--plot", tmp_path / name)
    assert result.returncode == 2
    assert result.stderr.count("\n") == 1 and "one of .png, .svg, .pdf" in result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == []


def _panels(points, faces, flat):
    return ([Panel("before", points, faces, velquor.planarity(points, faces)),
             Panel("after", flat, faces, velquor.planarity(flat, faces))],
            Change("", points, flat, faces))


def _shifted(points):
    return points + np.array([0.02, -0.01, 0.03]) * np.ptp(points, axis=0)


@pytest.mark.parametrize(
    "mesh",
    ["mixed.obj", "saddle.obj", "flat strip", "tall tower"],
)
def test_every_vertex_is_inside_its_view(mesh):
    if mesh.endswith(".obj"):
        source = velquor.read_mesh(EXAMPLES / mesh)
        points, faces = source.vertices, source.faces
    elif mesh == "flat strip":
        points, faces = grid(8, 0.0, size=(6.0, 0.5))
    else:
        points, faces = grid(6, 0.2)
        points = points[:, [0, 2, 1]] * np.array([1.0, 1.0, 8.0])
    panels, change = _panels(points, faces, _shifted(points))
    figure = draw_figure(panels, 1e-3, change)
    figure.canvas.draw()
    from mpl_toolkits.mplot3d import proj3d

    views = [ax for ax in figure.axes if ax.name == "3d"]
    assert len(views) == 5
    for ax, vertices in zip(views, [panels[0].vertices, panels[1].vertices, change.after,
                                    change.after, change.after]):
        xs, ys, _ = proj3d.proj_transform(*vertices.T, ax.get_proj())
        pixels = ax.transData.transform(np.column_stack([xs, ys]))
        box = ax.bbox
        assert (pixels[:, 0] >= box.x0).all() and (pixels[:, 0] <= box.x1).all(), mesh
        assert (pixels[:, 1] >= box.y0).all() and (pixels[:, 1] <= box.y1).all(), mesh


@pytest.mark.parametrize(
    "worst, tol, expected",
    [(0.14, 1e-3, (1e-4, 0.14)), (2e-10, 1e-3, (1e-4, 1e-2)), (5e-3, 1e-3, (1e-4, 1e-2)),
     (0.5, 0.01, (1e-3, 0.5))],
)
def test_colour_bar_runs_from_a_tenth_of_the_tolerance_to_the_worst_face(worst, tol, expected):
    # The README: "from a tenth of the tolerance up to the worst face, and at least up to ten
    # times the tolerance".
    points, faces = grid(2, 0.0)
    errors = np.array([0.0, worst / 3, worst, 0.0])
    figure = draw_figure([Panel("", points, faces, errors)], tol)
    bar = next(ax for ax in figure.axes if ax.get_ylabel() == "planarity error (log scale)")
    np.testing.assert_allclose(bar.get_ylim(), expected, rtol=1e-12)


def _luminance(colours):
    colours = np.asarray(colours)
    return colours[:, :3] @ np.array([0.299, 0.587, 0.114])


def test_a_planar_result_is_lit_and_its_edges_are_drawn():
    source = velquor.read_mesh(EXAMPLES / "saddle.obj")
    flat = velquor.planarize(source.vertices, source.faces, rounds=3)
    panels, _ = _panels(source.vertices, source.faces, flat)
    figure = draw_figure(panels, 1e-3)
    after = [ax for ax in figure.axes if ax.name == "3d"][1]
    (faces,) = after.collections
    light = _luminance(faces.get_facecolor())
    assert np.ptp(light) > 0.15  # one error everywhere, yet the faces differ with their slope
    edges = _luminance(faces.get_edgecolor())
    assert faces.get_linewidth()[0] > 0 and (edges < light.min() - 0.2).all()  # dark on light


def test_edge_length_change_and_edges_of_a_stretched_square():
    square = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]], dtype=float)
    faces = [[0, 1, 2, 3], [1, 0, 3, 2]]  # the same edges twice, in both directions
    edges, uses = table_edges(FaceTable.from_any(faces, 4))
    assert uses.tolist() == [2, 2, 2, 2]
    assert edges.tolist() == [[0, 1], [0, 3], [1, 2], [2, 3]]
    stretched = square * np.array([2.0, 1.0, 1.0])
    np.testing.assert_allclose(edge_length_change(square, stretched, edges),
                               [100.0, 0.0, 0.0, 100.0])


def test_the_change_row_shows_moves_and_length_changes():
    points, faces = grid(4, 0.1)
    moved = points.copy()
    moved[7] += [0.0, 0.0, 0.05]
    panels, change = _panels(points, faces, moved)
    figure = draw_figure(panels, 1e-3, change)
    titles = [ax.get_title() for ax in figure.axes if ax.name == "3d"]
    diagonal = np.linalg.norm(np.ptp(points, axis=0))
    assert titles[2] == f"vertex moves: up to {100 * 0.05 / diagonal:.2g}% of the diagonal"
    assert titles[3].startswith("edge lengths: ")
    labels = {ax.get_ylabel() for ax in figure.axes}
    assert "edge length change (%)" in labels
    # The layout panel: faces by the change of their corners, with the figures of velquor.layout.
    figures = velquor.layout(points, moved, faces)
    assert titles[4].startswith(f"layout: corner change p99 {figures['corners']['change']['p99']:.1f}°")
    assert f"kink p95 {figures['kinks']['interior']['before']['p95']:.1f}°" in titles[4]
    assert "corner angle change (degrees;\nfaces: their largest)" in labels
