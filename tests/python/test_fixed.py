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
