"""Per-face planarity error and its summary, through velquor.planarity / planarity_summary."""

import math

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import velquor

SQUARE = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]]


def lifted_square(h):
    """Unit square with its last corner lifted by h, and its error worked out by hand.

    Diagonals (0,0,0)-(1,1,0) and (1,0,0)-(0,1,h): their common normal is (h, -h, 2), so the
    distance between the lines is h / sqrt(2 h^2 + 4); the diagonals are sqrt(2) and
    sqrt(2 + h^2) long.
    """
    points = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, h]]
    distance = h / math.sqrt(2 * h * h + 4)
    return points, distance / ((math.sqrt(2) + math.sqrt(2 + h * h)) / 2)


def zigzag_hexagon(h):
    """Regular hexagon (circumradius 1) with corners alternately at z = +h and -h.

    By symmetry the least-squares plane is z = 0, so the largest distance is h. Its six short
    diagonals join corners of equal height (length sqrt(3)), the three long ones opposite
    corners (length sqrt(4 + 4 h^2)); the error divides by their root-mean-square length.
    """
    angles = np.arange(6) * np.pi / 3
    points = np.stack([np.cos(angles), np.sin(angles), h * (-1.0) ** np.arange(6)], axis=1)
    rms_diagonal = math.sqrt((6 * 3 + 3 * (4 + 4 * h * h)) / 9)
    return points, h / rms_diagonal


def random_rigid_motion(seed):
    rng = np.random.default_rng(seed)
    rotation, _ = np.linalg.qr(rng.normal(size=(3, 3)))
    return rotation, rng.normal(size=3) * 10, float(rng.uniform(0.01, 100))


@pytest.mark.parametrize(
    "name, points, expected",
    [
        ("unit square", SQUARE, 0.0),
        ("non-convex planar dart", [[0, 0, 0], [2, 1, 0], [0, 2, 0], [0.5, 1, 0]], 0.0),
        ("planar quad in a tilted plane", [[0, 0, 0], [1, 0, 1], [1.3, 1, 1.3], [0, 1, 0]], 0.0),
        ("collinear corners", [[0, 0, 0], [1, 0, 0], [2, 0, 0], [3, 0, 0]], 0.0),
        ("all corners at one point", [[1, 2, 3]] * 4, 0.0),
        ("lifted corner h=0.1", *lifted_square(0.1)),
        ("lifted corner h=2", *lifted_square(2.0)),
        ("triangle", [[0, 0, 0], [1, 0, 5], [0, 1, -3]], 0.0),
        ("planar regular hexagon", *zigzag_hexagon(0.0)),
        ("zigzag hexagon h=0.05", *zigzag_hexagon(0.05)),
    ],
)
def test_single_face_error(name, points, expected):
    face = list(range(len(points)))
    errors = velquor.planarity(points, [face])
    assert errors.shape == (1,) and errors.dtype == np.float64
    assert errors[0] == pytest.approx(expected, rel=1e-12, abs=1e-14), name


def test_mixed_face_sizes_come_back_in_face_order():
    quad, quad_error = lifted_square(0.3)
    hexagon, hexagon_error = zigzag_hexagon(0.2)
    points = np.vstack([quad, hexagon, [[5, 5, 5]]])
    faces = [
        [4, 5, 6, 7, 8, 9],  # hexagon first, so grouping by size must restore the order
        [0, 1, 2, 3],
        [0, 1, 10],
        [3, 2, 1, 0],  # the same skew quad traversed backwards
        [4, 5, 6, 7, 8, 9],
    ]
    expected = [hexagon_error, quad_error, 0.0, quad_error, hexagon_error]
    np.testing.assert_allclose(velquor.planarity(points, faces), expected, rtol=1e-12)


def test_array_faces_equal_list_faces():
    rng = np.random.default_rng(1)
    points = rng.normal(size=(9, 3))
    faces = np.array([[0, 1, 2, 3], [4, 5, 6, 7], [8, 0, 4, 2]], dtype=np.int32)
    np.testing.assert_array_equal(
        velquor.planarity(points, faces), velquor.planarity(points.tolist(), faces.tolist()))


@settings(max_examples=40, deadline=None)
@given(seed=st.integers(0, 2**32 - 1), size=st.sampled_from([4, 5, 7]))
def test_error_is_invariant_under_rigid_motion_and_scaling(seed, size):
    rng = np.random.default_rng(seed)
    points = rng.normal(size=(size, 3))
    rotation, shift, scale = random_rigid_motion(seed + 1)
    moved = scale * points @ rotation.T + shift
    face = [list(range(size))]
    np.testing.assert_allclose(velquor.planarity(moved, face), velquor.planarity(points, face),
                               rtol=1e-7, atol=1e-12)


def test_summary_statistics_and_strict_tolerance():
    heights = [0.0, 0.05, 0.1, 0.2, 0.4]
    blocks = [lifted_square(h) for h in heights]
    points = np.vstack([np.asarray(p, dtype=float) + [3 * i, 0, 0] for i, (p, _) in enumerate(blocks)])
    faces = [[4 * i, 4 * i + 1, 4 * i + 2, 4 * i + 3] for i in range(len(blocks))]
    errors = np.array([e for _, e in blocks])
    tol = float(errors[2])  # a face exactly at the tolerance is not above it
    summary = velquor.planarity_summary(points, faces, tol=tol)
    assert summary == pytest.approx({
        "faces": 5,
        "max": errors.max(),
        "mean": errors.mean(),
        "p95": errors[3] + 0.8 * (errors[4] - errors[3]),  # linear between the two largest
        "tol": tol,
        "above_tol": 2,
    }, rel=1e-9)


def test_summary_of_a_mesh_without_faces():
    summary = velquor.planarity_summary(SQUARE, [])
    assert summary == {"faces": 0, "max": 0.0, "mean": 0.0, "p95": 0.0,
                       "tol": velquor.DEFAULT_TOLERANCE, "above_tol": 0}


@pytest.mark.parametrize(
    "vertices, faces, error, message",
    [
        (SQUARE, [[0, 1, 2, 3], [0, 1]], ValueError, "face 1 has 2 corner(s)"),
        (SQUARE, [[0, 1, 2, 4]], ValueError, "face 0 refers to vertex 4"),
        (SQUARE, [[0, 1, 2, -1]], ValueError, "refers to vertex -1"),
        (SQUARE, [[0, 1, 2.0, 3]], TypeError, "integer vertex indices"),
        (SQUARE, np.zeros((2, 4, 1), dtype=int), ValueError, "shape (m, k)"),
        ([[0, 0], [1, 0], [1, 1]], [[0, 1, 2]], ValueError, "shape (n, 3)"),
        ([[0, 0, 0], [1, 0, np.nan], [1, 1, 0]], [[0, 1, 2]], ValueError, "vertex 1"),
    ],
)
def test_malformed_input_is_rejected_clearly(vertices, faces, error, message):
    with pytest.raises(error) as caught:
        velquor.planarity(vertices, faces)
    assert message in str(caught.value)


def test_negative_tolerance_is_rejected():
    with pytest.raises(ValueError, match="tol"):
        velquor.planarity_summary(SQUARE, [[0, 1, 2, 3]], tol=-1e-3)
