"""The layout figures: corner angles, polyline kinks found by connectivity, edge-length ratios."""

import numpy as np
import pytest

import velquor
from velquor.grids import quad_grid, revolution_surface, translational_surface
from velquor.layout import corner_angles, kink_angles, polylines


def test_a_grid_has_two_polylines_per_interior_vertex_and_one_per_boundary_side_vertex():
    cells = 5
    vertices, faces = quad_grid(cells)
    found = polylines(faces, len(vertices))
    assert found["interior"].shape == (2 * (cells - 1) ** 2, 3)
    assert found["boundary"].shape == (4 * (cells - 1), 3)  # the outline's corners end them
    # Straight grid lines: every kink is zero, and each triple is a straight line a - v - c.
    for triples in found.values():
        np.testing.assert_allclose(kink_angles(vertices, triples), 0.0, atol=1e-12)
        a, v, c = (vertices[triples[:, k]] for k in range(3))
        np.testing.assert_allclose(a + c, 2 * v, atol=1e-12)


def test_a_polyline_continues_through_a_sharp_fold_because_it_is_found_by_connectivity():
    # Folded along x = 0 by 60 degrees: the polylines across the fold turn by 60 degrees there.
    cells = 4
    vertices, faces = quad_grid(cells)
    x = vertices[:, 0].copy()
    vertices[:, 0] = np.where(x > 0, x * np.cos(np.radians(60)), x)
    vertices[:, 2] = np.where(x > 0, x * np.sin(np.radians(60)), 0.0)
    figures = velquor.layout(vertices, vertices, faces)["kinks"]
    assert figures["interior"]["after"]["max"] == pytest.approx(60.0)
    assert figures["boundary"]["after"]["max"] == pytest.approx(60.0)


def test_a_closed_ring_of_revolution_measures_its_parallels_and_its_two_boundaries():
    meridians, parallels = 12, 4
    vertices, faces = revolution_surface(meridians, parallels)
    found = polylines(faces, len(vertices))
    assert len(found["interior"]) == 2 * meridians * (parallels - 1)
    assert len(found["boundary"]) == 2 * meridians
    # A boundary parallel is a regular polygon: it turns by 360 / meridians at every vertex.
    np.testing.assert_allclose(kink_angles(vertices, found["boundary"]), 360.0 / meridians)


def test_corner_figures_count_the_corners_that_left_the_fabrication_band():
    vertices = np.array([[0, 0, 0], [2, 0, 0], [2, 2, 0], [0, 2, 0], [4, 0, 0], [4, 2, 0]], float)
    faces = [[0, 1, 2, 3], [1, 4, 5, 2]]
    moved = vertices.copy()
    moved[1] = [1.0, 1.0 - 0.01, 0.0]  # corner 1 of the first quad opens to about 179 degrees
    figures = velquor.layout(vertices, moved, faces)["corners"]
    assert figures["before"] == {"min": 90.0, "max": 90.0}
    assert figures["after"]["max"] > 178.0
    assert figures["opened_above"] == 1 and figures["count"] == 8
    angles = corner_angles(moved, faces)
    assert figures["change"]["max"] == pytest.approx(np.abs(angles - 90.0).max())


def test_edge_ratios_give_percentiles_beside_the_extremes_of_a_nearly_zero_input_edge():
    vertices, faces = quad_grid(10)
    before = vertices.copy()
    before[1] = before[0] + [1e-6, 0, 0]  # one input edge of almost no length
    ratios = velquor.layout(before, vertices, faces)["edge_ratios"]
    assert ratios["max"] > 1e4
    assert ratios["p99"] < 1.5 and ratios["p50"] == pytest.approx(1.0)
    assert ratios["count"] == 220


@pytest.mark.parametrize("method", ["robust", "classic"])
def test_every_report_has_the_layout_section_of_velquor_layout(method):
    vertices, faces = translational_surface(4)
    vertices[5, 2] += 0.05
    options = {"verbose": False} if method == "classic" else {}
    result, report = velquor.planarize(vertices, faces, method=method, report=True, **options)
    assert report["layout"] == velquor.layout(vertices, result, faces)


def test_before_and_after_must_match():
    vertices, faces = quad_grid(2)
    with pytest.raises(ValueError, match="same shape"):
        velquor.layout(vertices, vertices[:-1], faces)
