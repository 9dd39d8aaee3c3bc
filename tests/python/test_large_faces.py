"""A free polygon is one projection away from planar: large faces converge like small ones."""

import numpy as np
import pytest

import velquor


def wavy_polygon(corners, noise=0.0, seed=0):
    """The unit circle lifted by z = 0.05 sin 5t, with Gaussian noise on every coordinate."""
    t = np.arange(corners) * 2 * np.pi / corners
    points = np.column_stack([np.cos(t), np.sin(t), 0.05 * np.sin(5 * t)])
    points += np.random.default_rng(seed).normal(scale=noise, size=points.shape)
    return points, [list(range(corners))]


@pytest.mark.parametrize("corners, noise", [
    (8, 0.0), (20, 0.0), (24, 0.0), (32, 0.0), (64, 0.0), (1000, 0.0),
    (24, 0.01), (32, 0.01), (200, 0.01), (1000, 0.01),
])
def test_one_free_polygon_becomes_planar_by_about_its_projection(corners, noise):
    points, faces = wavy_polygon(corners, noise)
    guard = {}
    if corners == 1000 and noise:
        # Noise larger than the edges (0.006): 147 corners are slivers below 15 degrees in the
        # face's plane, and the corner guard, which holds them, is named as the cause.
        _, held = velquor.planarize(points, faces, report=True)
        assert held["diagnosis"]["causes"]["corner at the guard"] > 0
        guard = {"corner_band": 0}
    result, report = velquor.planarize(points, faces, report=True, **guard)
    assert report["planarity_after"]["max"] < 1e-6 < report["planarity_before"]["max"]
    # About as far as the projection onto the best plane moves the corners (and no farther).
    centred = points - points.mean(axis=0)
    normal = np.linalg.svd(centred)[2][-1]
    projection = np.abs(centred @ normal).max() / report["displacement"]["bbox_diagonal"]
    assert report["displacement"]["max_relative"] < 3 * projection


def test_large_faces_converge_among_quads():
    from velquor.grids import quad_grid

    grid, quads = quad_grid(6, lambda x, y: 0.2 * x * y)
    polygon, _ = wavy_polygon(40)
    points = np.vstack([grid, polygon * 0.5 + [3.0, 0.0, 0.0]])
    faces = quads.tolist() + [list(range(len(grid), len(points)))]
    _, report = velquor.planarize(points, faces, report=True)
    assert report["planarity_after"]["max"] < 1e-6
