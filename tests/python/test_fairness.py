"""Layout fairness of the robust method."""

from pathlib import Path

import numpy as np
import pytest

import velquor
from test_edge_floor_and_target import edge_ratios, twisted_grid
from velquor.grids import quad_grid, revolution_surface, translational_surface, with_noise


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
    plain, plain_report = velquor.planarize(points, faces, report=True, fairness=0)
    fair, fair_report = velquor.planarize(points, faces, report=True, fairness=2.0)
    plain_ratios, fair_ratios = edge_ratios(points, plain, faces), edge_ratios(points, fair, faces)
    assert np.percentile(np.abs(np.log(fair_ratios)), 95) < 0.8 * np.percentile(
        np.abs(np.log(plain_ratios)), 95)
    assert kinks(fair, n).mean() < 0.8 * kinks(plain, n).mean()
    assert fair_report["planarity_after"]["max"] < 1e-6
    assert fair_report["settings"]["fairness"] == 2.0


def test_fairness_is_on_by_default_and_bad_values_are_rejected():
    points, faces = twisted_grid(5, noise=0.02)
    assert velquor.METHODS["robust"].defaults()["fairness"] == 10.0
    np.testing.assert_array_equal(velquor.planarize(points, faces),
                                  velquor.planarize(points, faces, fairness=10.0))
    for value, error in ((-1.0, ValueError), (float("inf"), ValueError), ("1", TypeError)):
        with pytest.raises(error, match="option 'fairness' must be"):
            velquor.planarize(points, faces, fairness=value)


@pytest.mark.parametrize("scale", [1e-3, 1e3])
def test_fairness_acts_the_same_at_any_size(scale):
    points, faces = twisted_grid(6, noise=0.02)
    unit = velquor.planarize(points, faces, fairness=2.0)
    scaled = velquor.planarize(points * scale, faces, fairness=2.0)
    np.testing.assert_allclose(scaled / scale, unit, atol=1e-6)


@pytest.mark.parametrize("mesh", [translational_surface(16), revolution_surface(24, 10)],
                         ids=["translational surface", "surface of revolution"])
def test_a_noisy_fair_planar_mesh_returns_to_its_clean_layout(mesh):
    clean, faces = mesh
    assert velquor.planarity(clean, faces).max() < 1e-12  # planar by construction
    noisy = with_noise(clean, faces, 0.01, seed=1)
    result, report = velquor.planarize(noisy, faces, report=True)
    assert report["planarity_after"]["max"] <= 1e-8
    against_clean = velquor.layout(clean, result, faces)
    assert against_clean["corners"]["change"]["p99"] <= 1.0
    kinks = against_clean["kinks"]["interior"]
    assert abs(kinks["after"]["p95"] - kinks["before"]["p95"]) <= 1.0


def test_on_the_saddle_fairness_and_planarity_conflict_and_fairness_zero_relaxes_it():
    """The grid lines of z = x y are straight, and no planar quad mesh near it keeps them so:
    the default holds them straighter by flattening the saddle, fairness 0 keeps the moves small
    and lets the lines kink."""
    points, faces = quad_grid(8, lambda x, y: x * y)
    default, fair = velquor.planarize(points, faces, report=True)
    relaxed, plain = velquor.planarize(points, faces, report=True, fairness=0)
    for report in (fair, plain):
        assert report["planarity_after"]["max"] <= 1e-8
        assert report["corners_outside_band"] == 0
    assert fair["displacement"]["rms_relative"] > 3 * plain["displacement"]["rms_relative"]
    assert np.ptp(default[:, 2]) < 0.7 * np.ptp(points[:, 2])  # flatter
    kinks = (fair["layout"]["kinks"]["interior"]["after"]["p95"],
             plain["layout"]["kinks"]["interior"]["after"]["p95"])
    assert kinks[0] < 0.8 * kinks[1]


SHARED = Path(__file__).resolve().parents[3] / "shared" / "meshes"


@pytest.mark.parametrize("name", ["costa2k_quads.obj", "airport3k_poly.obj"])
def test_the_default_keeps_the_layout_of_real_meshes(name):
    if not (SHARED / name).exists():
        pytest.skip("the shared meshes are not here")
    mesh = velquor.read_mesh(SHARED / name)
    _, report = velquor.planarize(mesh.vertices, mesh.faces, report=True)
    assert report["planarity_after"]["max"] <= 1e-8
    corners, kinks = report["layout"]["corners"], report["layout"]["kinks"]["interior"]
    assert corners["change"]["p99"] <= 12.0
    assert corners["opened_above"] == 0 and report["corners_outside_band"] == 0
    assert kinks["after"]["p95"] <= kinks["before"]["p95"] + 2.0
