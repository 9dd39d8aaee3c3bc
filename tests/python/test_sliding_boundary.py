"""Boundary vertices that slide along the input boundary (slide_boundary)."""

import numpy as np
import pytest

import velquor
from test_edge_floor_and_target import twisted_grid


def boundary_loop(n):
    """The boundary vertices of an n x n vertex grid (vertex i * n + j) in order around it."""
    side = list(range(n))
    return ([j for j in side] + [i * n + n - 1 for i in side[1:]] +
            [(n - 1) * n + j for j in reversed(side[:-1])] + [i * n for i in reversed(side[1:-1])])


def distance_to_polyline(point, polyline):
    best = np.inf
    for a, b in zip(polyline, np.roll(polyline, -1, axis=0)):
        t = np.clip(np.dot(point - a, b - a) / np.dot(b - a, b - a), 0.0, 1.0)
        best = min(best, np.linalg.norm(point - (a + t * (b - a))))
    return best


@pytest.mark.parametrize(
    "noise, fixed, planar",
    # Straight sides stay straight lines when their vertices slide, so the twisted grid keeps the
    # conflict of its rows along them; whether a run escapes it depends on its path.
    [(0.02, [], True), (0.0, [], None), (0.02, [2, 20], True)],
    ids=["noisy sides", "straight sides", "with fixed vertices"],
)
def test_boundary_vertices_stay_on_the_input_boundary_and_corners_stay(noise, fixed, planar):
    n = 7
    points, faces = twisted_grid(n, noise=noise)
    result, report = velquor.planarize(points, faces, fixed, report=True, slide_boundary=True)
    loop = boundary_loop(n)
    polyline = points[loop]
    diagonal = np.linalg.norm(points.max(axis=0) - points.min(axis=0))
    for v in loop:
        assert distance_to_polyline(result[v], polyline) < 1e-12 * diagonal
    corners = [0, n - 1, n * (n - 1), n * n - 1]
    np.testing.assert_array_equal(result[corners + fixed], points[corners + fixed])
    sliding = sorted(set(loop) - set(corners) - set(fixed))
    assert report["sliding_vertices"] == len(sliding) and report["corner_vertices"] == 4
    assert np.linalg.norm(result[sliding] - points[sliding], axis=1).max() > 1e-3  # they do slide
    if planar:
        # Planar only by folding corners nearly flat, which the corner guard refuses; it names
        # itself as the cause, and without it the run folds them.
        assert report["corners_outside_band"] == 0
        assert report["diagnosis"]["causes"]["corner at the guard"] > 0
        _, folded = velquor.planarize(points, faces, fixed, report=True, slide_boundary=True,
                                      corner_band=0)
        assert folded["planarity_after"]["max"] < 1e-6
        assert folded["layout"]["corners"]["after"]["max"] > 170


def test_a_corner_angle_above_every_turn_lets_every_boundary_vertex_slide():
    n = 6
    points, faces = twisted_grid(n, noise=0.02)
    _, report = velquor.planarize(points, faces, report=True, slide_boundary=True,
                                  corner_angle=179.0)
    assert report["corner_vertices"] == 0 and report["sliding_vertices"] == 4 * (n - 1)
    _, plain = velquor.planarize(points, faces, report=True)
    assert plain["sliding_vertices"] == plain["corner_vertices"] == 0


@pytest.mark.parametrize(
    "options, error, message",
    [(dict(slide_boundary="yes"), TypeError, "'slide_boundary' must be True or False"),
     (dict(slide_boundary=True, corner_angle=0.0), ValueError, "'corner_angle' must be"),
     (dict(slide_boundary=True, corner_angle=180.0), ValueError, "'corner_angle' must be")],
)
def test_bad_sliding_options_are_rejected(options, error, message):
    points, faces = twisted_grid(3)
    with pytest.raises(error, match=message):
        velquor.planarize(points, faces, **options)


def test_cli_slides_the_boundary_and_says_so(tmp_path):
    import subprocess
    import sys

    from test_held_faces import write_obj

    points, faces = twisted_grid(6, noise=0.02)
    source = write_obj(tmp_path / "grid.obj", points, faces)
    shown = subprocess.run([sys.executable, "-m", "velquor", "planarize", str(source), "-o",
                            str(tmp_path / "out.obj"), "--quiet", "--slide-boundary",
                            "--corner-angle", "40"], capture_output=True, text=True, timeout=120)
    assert shown.returncode == 0, shown.stderr
    assert "sliding boundary: 16 vertices slid along the input boundary, 4 corners held" in shown.stdout


def bowl(x, y):
    return 0.2 * (x * x + y * y)


def grid_boundary(points, cells):
    """The boundary polyline of a grid from velquor.grids (order "xy") in order around it."""
    w = cells + 1
    loop = ([c for c in range(w)] + [r * w + cells for r in range(1, w)] +
            [cells * w + c for c in reversed(range(cells))] + [r * w for r in reversed(range(1, cells))])
    return loop, points[loop]


def fine_bowl(extra_patch):
    """A 40 x 40 tessellation of the bowl over the input's square, optionally with a small
    detached patch above the middle, whose boundary is a second loop."""
    points, faces = velquor.grids.quad_grid(40, bowl)
    if extra_patch:
        patch, quads = velquor.grids.quad_grid(2)
        patch = patch * 0.2 + [0.0, 0.0, 0.8]
        faces = np.vstack([faces, quads + len(points)])
        points = np.vstack([points, patch])
    return points, faces


@pytest.mark.parametrize("extra_patch", [False, True], ids=["one loop", "nearest of two loops"])
def test_boundary_vertices_slide_along_the_boundary_of_a_given_reference(extra_patch):
    cells = 6
    points, faces = velquor.grids.quad_grid(cells, bowl)
    points += np.random.default_rng(3).normal(scale=0.01, size=points.shape)
    off = 3  # a vertex of the lower side, pushed off the reference outline
    points[off] += [0.0, -0.08, 0.0]
    fixed = [2]
    reference = fine_bowl(extra_patch)
    result, report = velquor.planarize(points, faces, fixed, report=True, slide_boundary=True,
                                       reference=reference)
    loop, _ = grid_boundary(points, cells)
    _, outline = grid_boundary(reference[0], 40)
    _, input_outline = grid_boundary(points, cells)
    corners = [0, cells, cells * (cells + 1), (cells + 1) ** 2 - 1]
    sliding = sorted(set(loop) - set(corners) - set(fixed))
    assert report["sliding_vertices"] == len(sliding) and report["corner_vertices"] == 4
    for v in sliding:
        assert distance_to_polyline(result[v], outline) < 1e-9
    assert distance_to_polyline(result[off], input_outline) > 0.05  # not the input's boundary
    np.testing.assert_array_equal(result[corners + fixed], points[corners + fixed])
    along = np.linalg.norm(result[sliding] - points[sliding], axis=1)
    assert np.median(along) > 1e-3  # they move along the outline, not just onto it
    assert report["planarity_after"]["max"] < 1e-6


def test_a_reference_without_boundary_cannot_guide_sliding():
    cube = np.array([[x, y, z] for x in (0, 1) for y in (0, 1) for z in (0, 1)], dtype=float)
    sides = [[0, 1, 3, 2], [4, 6, 7, 5], [0, 4, 5, 1], [2, 3, 7, 6], [0, 2, 6, 4], [1, 5, 7, 3]]
    points, faces = twisted_grid(4, noise=0.02)
    with pytest.raises(ValueError, match="needs a reference with a boundary"):
        velquor.planarize(points, faces, slide_boundary=True, reference=(cube, sides))
    # Without sliding such a reference is fine, and so is sliding when nothing is on a boundary.
    skewed = cube + np.random.default_rng(2).normal(scale=0.02, size=cube.shape)
    velquor.planarize(skewed, sides, reference=(cube, sides), rounds=1)
    result = velquor.planarize(skewed, sides, slide_boundary=True, reference=(cube, sides))
    assert velquor.planarity(result, sides).max() < 1e-6


def test_cli_slides_along_the_boundary_of_a_reference_file(tmp_path):
    import subprocess
    import sys

    from test_held_faces import write_obj

    points, faces = velquor.grids.quad_grid(5, bowl)
    points[2] += [0.0, -0.05, 0.0]
    source = write_obj(tmp_path / "grid.obj", points, faces.tolist())
    design_points, design_faces = fine_bowl(False)
    reference = write_obj(tmp_path / "design.obj", design_points, design_faces.tolist())
    shown = subprocess.run([sys.executable, "-m", "velquor", "planarize", str(source), "-o",
                            str(tmp_path / "out.obj"), "--quiet", "--slide-boundary",
                            "--reference", str(reference)], capture_output=True, text=True, timeout=120)
    assert shown.returncode == 0, shown.stderr
    assert "sliding boundary: 16 vertices slid along the reference boundary, 4 corners held" in shown.stdout
    assert "distance from the reference surface: RMS" in shown.stdout
    result = velquor.read_mesh(tmp_path / "out.obj").vertices
    _, outline = grid_boundary(design_points, 40)
    assert distance_to_polyline(result[2], outline) < 1e-9
