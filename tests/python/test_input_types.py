"""What the default path accepts as vertices, faces and offsets, and how it refuses the rest."""

import numpy as np
import pytest

import velquor
from velquor import _native

SQUARE = [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [1.0, 1.0, 0.2], [0.0, 1.0, 0.0]]


@pytest.mark.parametrize("vertices, message", [
    (np.array(SQUARE).astype(str), "type <U"),  # text must not be parsed as numbers
    (np.array(SQUARE).astype(np.bytes_), "type |S"),
    (np.array(SQUARE) + 1j, "type complex128"),  # the imaginary part would be dropped
    (np.array(SQUARE) > 0.5, "type bool"),
    (np.array([[0, 0, None]] + SQUARE[1:], dtype=object), "None"),
    (np.array([["0", 0, 0]] + SQUARE[1:], dtype=object), "'0' of type str"),
    ([[0, 0, 0j]] + SQUARE[1:], "complex"),
])
@pytest.mark.parametrize("call", [velquor.planarize, velquor.planarity])
def test_vertices_that_are_not_real_numbers_are_refused(call, vertices, message):
    with pytest.raises(TypeError, match="vertices must be an \\(n, 3\\) array of numbers") as caught:
        call(vertices, [[0, 1, 2, 3]])
    assert message in str(caught.value)


@pytest.mark.parametrize("faces, fixed, message", [
    (np.array([[0, 1, 2, 2**64 - 1]], dtype=np.uint64), None,
     "face 0 refers to vertex 18446744073709551615"),
    ([[0, 1, 2, 3]], np.array([2**64 - 1], dtype=np.uint64),
     "fixed vertex index 18446744073709551615 is out of range"),
])
def test_large_unsigned_indices_are_shown_as_given(faces, fixed, message):
    with pytest.raises(ValueError, match=message):
        velquor.planarize(SQUARE, faces, fixed)


@pytest.mark.parametrize("indices, offsets, message", [
    ([0, 1, 2, 3], [0, 64, 4], "face 1 has -60 corners"),  # face 0 would read past the end
    ([0, 1, 2, 3, 0, 1, 2], [0, 7, 3, 7], "face 1 has -4 corners"),
    ([0, 1, 2, 3], [0, 2**62, 4], "face 1 has"),
    (np.array([0, 1, 2, 2**64 - 1], dtype=np.uint64), [0, 4], "holds 18446744073709551615"),
    ([0, 1, 2, 3], np.array([0, 2**64 - 1], dtype=np.uint64), "holds 18446744073709551615"),
])
def test_native_offsets_are_checked_before_any_corner_is_read(indices, offsets, message):
    with pytest.raises(ValueError, match=message):
        _native.planarize(np.array(SQUARE), np.asarray(indices), np.asarray(offsets),
                          np.zeros(0, np.int64))


@pytest.mark.parametrize("call, error", [
    (lambda: velquor.planarize(SQUARE, [[0, 1, 2, 3]], first_weight=1e-300), ValueError),
    (lambda: _native.planarize(np.array(SQUARE), np.arange(4), np.array([0, 4]),
                               np.zeros(0, np.int64), rounds=-1), RuntimeError),
])
def test_the_robust_path_reports_failures_as_exceptions_only(call, error, capfd):
    with pytest.raises(error):
        call()
    out, err = capfd.readouterr()
    assert out == "" and err == ""
