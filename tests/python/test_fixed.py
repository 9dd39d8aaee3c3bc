"""`fixed`: a boolean mask, or vertex indices in any iterable; a 0/1 integer mask is refused."""

import numpy as np
import pytest

import velquor

# Three quads in a row: eight vertices, so a mask and a list of indices look different.
POINTS = np.array([[x, y, 0.1 * x * y] for y in (0.0, 1.0) for x in (0.0, 1.0, 2.0, 3.0)])
FACES = [[0, 1, 5, 4], [1, 2, 6, 5], [2, 3, 7, 6]]
MASK = np.zeros(8, dtype=bool)
MASK[[2, 7]] = True


@pytest.mark.parametrize(
    "fixed",
    [MASK, MASK.tolist(), [7, 2], (2, 7, 7), {2, 7}, frozenset({7, 2}), np.array([7, 2]),
     range(2, 8, 5), (i for i in (2, 7)), {7: "a", 2: "b"}.keys()],
    ids=["bool array", "bool list", "list", "tuple with repeat", "set", "frozenset",
         "int array", "range", "generator", "dict keys"],
)
def test_masks_and_any_iterable_of_indices_fix_the_same_vertices(fixed):
    moved, report = velquor.planarize(POINTS, FACES, fixed, report=True, rounds=1)
    assert report["mesh"]["fixed_vertices"] == 2
    np.testing.assert_array_equal(moved[[2, 7]], POINTS[[2, 7]])


@pytest.mark.parametrize("fixed", [MASK.astype(int), MASK.astype(np.uint8).tolist(),
                                   [1] * 8, [0] * 8])
def test_an_integer_mask_is_refused_with_a_hint(fixed):
    with pytest.raises(ValueError, match="pass a boolean mask .* or the indices"):
        velquor.planarize(POINTS, FACES, fixed)


@pytest.mark.parametrize(
    "fixed, error, message",
    [
        (3, TypeError, "iterable of vertex indices"),
        ("0,1", TypeError, "vertex indices or a boolean mask"),
        ({0.5}, TypeError, "integer"),
        (MASK[:5], ValueError, "one entry per vertex"),
    ],
)
def test_other_fixed_values_are_refused(fixed, error, message):
    with pytest.raises(error, match=message):
        velquor.planarize(POINTS, FACES, fixed)


def test_indices_zero_and_one_are_still_indices_on_small_meshes_and_short_lists():
    # [0, 1] on eight vertices and [0, 1, 1] on three are not masks.
    flat = velquor.planarize(POINTS, FACES, [0, 1], rounds=1)
    np.testing.assert_array_equal(flat[[0, 1]], POINTS[[0, 1]])
    triangle = [[0, 0, 0], [1, 0, 0], [0, 1, 0]]
    assert velquor.planarize(triangle, [[0, 1, 2]], [0, 1], rounds=1).shape == (3, 3)


@pytest.mark.parametrize("method", ["robust", "classic"])
@pytest.mark.parametrize("fixed", [None, [], [3], MASK], ids=["none", "empty", "index", "mask"])
def test_fix_boundary_fixes_the_boundary_in_addition_to_fixed(method, fixed):
    from velquor.grids import quad_grid

    points, faces = quad_grid(5, lambda x, y: x * y)
    boundary = velquor.boundary_vertices(faces, len(points))
    given = np.zeros(len(points), dtype=bool) if fixed is MASK else fixed
    if fixed is MASK:
        given[[7, 12]] = True
    expected_fixed = np.union1d(velquor._validate.as_fixed(given, len(points)), boundary)
    options = {"verbose": False, **({"optimization_rounds": 2} if method == "classic" else {})}
    ours, report = velquor.planarize(points, faces, given, method, fix_boundary=True,
                                     report=True, **options)
    by_hand = velquor.planarize(points, faces, expected_fixed, method, **options)
    np.testing.assert_array_equal(ours, by_hand)
    assert report["mesh"]["fixed_vertices"] == len(expected_fixed)
    np.testing.assert_array_equal(ours[expected_fixed], points[expected_fixed])


def test_fix_boundary_must_be_a_bool():
    with pytest.raises(TypeError, match="fix_boundary must be True or False"):
        velquor.planarize(POINTS, FACES, fix_boundary="yes")
