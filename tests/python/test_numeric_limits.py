"""Numbers at their limits: the planarity measure at any scale, and the robust method near the
edges of the double range, with extreme weights and with degenerate faces."""

import math

import numpy as np
import pytest

import velquor
from velquor import _native

SKEW_QUAD = np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [1.0, 1.0, 0.3], [0.0, 1.0, 0.0]])


def pentagon():
    angles = np.arange(5) * 2 * np.pi / 5
    return np.stack([np.cos(angles), np.sin(angles), 0.2 * (-1.0) ** np.arange(5)], axis=1)


@pytest.mark.parametrize("scale", [1e-320, 1e-300, 1e-100, 1e-30, 1.0, 1e30, 1e76, 1e77, 1e150,
                                   1e300, 1e307])
@pytest.mark.parametrize("points", [SKEW_QUAD, pentagon()], ids=["quad", "pentagon"])
def test_planarity_is_the_same_at_every_scale(points, scale):
    face = [list(range(len(points)))]
    expected = velquor.planarity(points, face)[0]
    measured = velquor.planarity(points * scale, face)[0]
    assert math.isfinite(measured)
    # Below the normal doubles the corners themselves are rounded to a few digits.
    assert measured == pytest.approx(expected, rel=1e-3 if scale < 1e-300 else 1e-12)


def test_planarity_is_finite_for_faces_near_the_largest_double():
    points = np.vstack([pentagon() * 1.7e308, SKEW_QUAD * -1.7e308])
    errors = velquor.planarity(points, [[0, 1, 2, 3, 4], [5, 6, 7, 8], [0, 5, 1, 6, 2]])
    assert np.isfinite(errors).all() and (errors > 0).all()


def brute_force_rms_diagonal(points):
    k = len(points)
    pairs = [(i, j) for i in range(k) for j in range(i + 1, k) if j - i not in (1, k - 1)]
    return math.sqrt(np.mean([np.sum((points[i] - points[j]) ** 2) for i, j in pairs]))


@pytest.mark.parametrize("k", [5, 6, 9, 12, 40])
def test_polygon_error_divides_by_the_rms_diagonal(k):
    rng = np.random.default_rng(k)
    angles = np.sort(rng.uniform(0, 2 * np.pi, k))
    points = np.stack([np.cos(angles), np.sin(angles), rng.normal(scale=0.05, size=k)], axis=1)
    centred = points - points.mean(axis=0)
    normal = np.linalg.svd(centred)[2][-1]
    expected = np.abs(centred @ normal).max() / brute_force_rms_diagonal(points)
    assert velquor.planarity(points, [list(range(k))])[0] == pytest.approx(expected, rel=1e-9)


def test_robust_result_is_finite_or_a_clear_error_near_the_largest_double():
    # A 10-corner face that revisits its corners, on a mesh of about 3e307: a vertex that moves
    # outwards leaves the range of doubles.
    rng = np.random.default_rng(120)
    points = rng.uniform(-1, 1, size=(6, 3)) * 3e307
    face = rng.integers(0, 6, size=10).tolist()
    try:
        result = velquor.planarize(points, [face], rounds=2, max_iterations=8)
    except RuntimeError as error:
        assert "too large for a double" in str(error)
    else:
        assert np.isfinite(result).all()


@pytest.mark.parametrize("first, last, option", [
    (1e-300, 1e10, "first_weight"),
    (5e-324, 1e-9, "first_weight"),
    (1e300, 1e-300, "first_weight"),
    (1.0, 1e-300, "last_weight"),
    (1.0, 1e300, "last_weight"),
])
def test_weights_beyond_representable_products_are_refused_naming_the_option(first, last, option):
    with pytest.raises(ValueError, match=f"option '{option}'") as caught:
        velquor.planarize(SKEW_QUAD, [[0, 1, 2, 3]], first_weight=first, last_weight=last)
    assert "Assertion failed" not in str(caught.value)


def test_weight_schedule_is_geometric_across_the_whole_range():
    _, report = velquor.planarize(SKEW_QUAD, [[0, 1, 2, 3]], rounds=5, first_weight=1e200,
                                  last_weight=1e-200, max_iterations=2, report=True)
    np.testing.assert_allclose(np.log10(report["weights"]), [200, 100, 0, -100, -200],
                               rtol=0, atol=1e-9)


def tiny_face_mesh(corners, size):
    """A skew quad of size 1 plus four extra vertices `size` apart near the origin."""
    extra = np.array([[2, 0, 0], [2, 1, 0], [2, 1, 1], [2, 0, 1]], dtype=float) * size
    return np.vstack([SKEW_QUAD, extra]), [[0, 1, 2, 3], corners]


@pytest.mark.parametrize("corners, size, message", [
    ([4, 4, 4, 5], 1e-38, None),  # a repeated corner: planar wherever it moves
    ([4, 5, 4, 5, 6], 1e-38, None),
    ([4, 5, 6, 7], 1e-38, "Face 1 is degenerate"),
    ([4, 5, 6, 7, 4, 5], 1e-38, "Face 1 is degenerate"),
    ([4, 5, 6, 7], 1e-20, "Face 1 is degenerate"),
])
def test_degenerate_faces_are_handled_or_refused_naming_the_face(corners, size, message):
    points, faces = tiny_face_mesh(corners, size)
    if message is None:
        result = velquor.planarize(points, faces)
        assert np.isfinite(result).all()
        assert velquor.planarity(result, faces)[0] < velquor.planarity(points, faces)[0]
    else:
        with pytest.raises(ValueError, match=message) as caught:
            velquor.planarize(points, faces)
        assert "Assertion failed" not in str(caught.value)


@pytest.mark.parametrize("options, message", [
    (dict(rounds=2**31 - 1), "option 'rounds' must be between 0 and 1000"),
    (dict(max_iterations=10**9), "option 'max_iterations' must be between 0 and 100000"),
])
def test_rounds_and_iterations_are_bounded(options, message):
    with pytest.raises(ValueError, match=message):
        velquor.planarize(SKEW_QUAD, [[0, 1, 2, 3]], **options)


@pytest.mark.parametrize("options, message", [
    (dict(rounds=2**31 - 1, max_iterations=0), "option 'rounds' must be between 0 and 1000"),
    (dict(max_iterations=2**31 - 1), "option 'max_iterations' must be between 0 and 100000"),
])
def test_native_module_bounds_rounds_and_iterations_too(options, message):
    with pytest.raises(RuntimeError, match=message):
        _native.planarize(SKEW_QUAD, np.arange(4), np.array([0, 4]), np.zeros(0, np.int64),
                          **options)
