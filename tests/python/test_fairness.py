"""Layout fairness of the robust method."""

import numpy as np
import pytest

import velquor
from test_edge_floor_and_target import edge_ratios, twisted_grid


def kinks(points, n):
    """Turning angles (degrees) along the rows and columns of an n x n vertex grid."""
    grid = points.reshape(n, n, 3)

    def turning(before, after):
        cosine = (before * after).sum(-1) / np.linalg.norm(before, axis=-1) / np.linalg.norm(after, axis=-1)
        return np.degrees(np.arccos(np.clip(cosine, -1, 1)))

    rows = turning(grid[:, 1:-1] - grid[:, :-2], grid[:, 2:] - grid[:, 1:-1])
    columns = turning(grid[1:-1] - grid[:-2], grid[2:] - grid[1:-1])
    return np.concatenate([rows.ravel(), columns.ravel()])


def test_a_fair_run_keeps_a_twisted_grid_more_regular():
    n = 9
    points, faces = twisted_grid(n, noise=0.02)
    plain, plain_report = velquor.planarize(points, faces, report=True)
    fair, fair_report = velquor.planarize(points, faces, report=True, fairness=2.0)
    plain_ratios, fair_ratios = edge_ratios(points, plain, faces), edge_ratios(points, fair, faces)
    assert np.percentile(np.abs(np.log(fair_ratios)), 95) < 0.8 * np.percentile(
        np.abs(np.log(plain_ratios)), 95)
    assert kinks(fair, n).mean() < 0.8 * kinks(plain, n).mean()
    assert fair_report["planarity_after"]["max"] < 1e-6
    assert fair_report["settings"]["fairness"] == 2.0


def test_fairness_off_is_the_default_and_bad_values_are_rejected():
    points, faces = twisted_grid(5, noise=0.02)
    np.testing.assert_array_equal(velquor.planarize(points, faces),
                                  velquor.planarize(points, faces, fairness=0.0))
    for value, error in ((-1.0, ValueError), (float("inf"), ValueError), ("1", TypeError)):
        with pytest.raises(error, match="option 'fairness' must be"):
            velquor.planarize(points, faces, fairness=value)


@pytest.mark.parametrize("scale", [1e-3, 1e3])
def test_fairness_acts_the_same_at_any_size(scale):
    points, faces = twisted_grid(6, noise=0.02)
    unit = velquor.planarize(points, faces, fairness=2.0)
    scaled = velquor.planarize(points * scale, faces, fairness=2.0)
    np.testing.assert_allclose(scaled / scale, unit, atol=1e-6)
