"""Fuzzing the default path: velquor.planarize (robust), velquor._native.planarize with raw
offsets, velquor.planarity and the mesh readers.

Whatever is passed, a call returns or raises TypeError, ValueError, RuntimeError or the
KeyboardInterrupt of a callback; finite input gives finite output; fixed vertices stay exactly
where they were; the arguments are left as they were; a reader returns a mesh whose rewrite reads
back the same, or raises a MeshFormatError. The number of examples and the seed come from the
Hypothesis profile (conftest.py).
"""

import math

import numpy as np
import pytest
from hypothesis import HealthCheck, given, note, settings, strategies as st

import velquor
from velquor import _native
from velquor._validate import as_fixed
from velquor.io import MeshFormatError
from velquor.io.obj import obj_bytes, parse_obj
from velquor.io.off import off_bytes, parse_off
from velquor.io.ply import parse_ply, ply_bytes

ALLOWED = (TypeError, ValueError, RuntimeError, KeyboardInterrupt)
SIZES = st.sampled_from([1.0, 1e-30, 1e30, 1e-300, 1e300, 3e307])
FAST = settings(suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])


def containers(draw, points):
    """The same (n, 3) coordinates in one of the forms a caller may pass."""
    form = draw(st.sampled_from(["c", "fortran", "strided", "readonly", "float32", "int", "object",
                                 "list", "bool", "text", "complex"]))
    if form == "fortran":
        return np.asfortranarray(points)
    if form == "strided":
        wide = np.zeros((len(points), 6))
        wide[:, ::2] = points
        return wide[:, ::2]
    if form == "readonly":
        frozen = points.copy()
        frozen.flags.writeable = False
        return frozen
    if form == "float32":
        with np.errstate(over="ignore"):
            return points.astype(np.float32)
    if form == "int":
        return np.round(points).astype(np.int64)
    if form == "object":
        return points.astype(object)
    if form == "list":
        return points.tolist()
    if form == "bool":
        return points > 0
    if form == "text":
        return points.astype(str)
    if form == "complex":
        return points + 0j
    return points


@st.composite
def meshes(draw):
    """Up to 24 vertices at one of several scales (with repeats and isolated ones), faces of 3 to
    12 corners with repeated corners, edges shared by three faces, sometimes a broken index."""
    n = draw(st.integers(1, 24))
    size = draw(SIZES)
    points = np.array(draw(st.lists(st.lists(st.floats(-1, 1), min_size=3, max_size=3),
                                    min_size=n, max_size=n))) * size
    if draw(st.integers(0, 4)) == 0:
        points[draw(st.integers(0, n - 1))] = points[0]  # two vertices at one place
    faces = []
    for _ in range(draw(st.integers(0, 8))):
        k = draw(st.integers(3, 12))
        faces.append(draw(st.lists(st.integers(0, n - 1), min_size=k, max_size=k)))
    if faces and n >= 3 and draw(st.booleans()):
        a, b = faces[0][0], faces[0][1]
        faces.append([a, b, draw(st.integers(0, n - 1))])  # a third face on one edge
    if faces and draw(st.integers(0, 9)) == 0:
        faces[-1][-1] = draw(st.sampled_from([-1, n, 2**31, 2**63 - 1]))
    return points, faces


@st.composite
def fixed_vertices(draw, n):
    kind = draw(st.sampled_from(["none", "indices", "mask", "short mask", "all", "zero-one"]))
    if kind == "indices":
        return draw(st.lists(st.integers(0, n - 1), max_size=6))
    if kind == "mask":
        return np.array(draw(st.lists(st.booleans(), min_size=n, max_size=n)))
    if kind == "short mask":
        return np.ones(n + 1, dtype=bool)
    if kind == "all":
        return np.arange(n)
    if kind == "zero-one":
        return np.array(draw(st.lists(st.integers(0, 1), min_size=n, max_size=n)))
    return None


@st.composite
def robust_options(draw):
    options = dict(rounds=draw(st.integers(0, 3)), max_iterations=draw(st.integers(0, 6)))
    if draw(st.booleans()):
        options["first_weight"] = draw(st.sampled_from([1.0, 1e-20, 1e20, 5e-324, 1e300]))
        options["last_weight"] = draw(st.sampled_from([1e-9, 1.0, 1e-300, 1e300]))
    if draw(st.integers(0, 3)) == 0:
        options["budget"] = draw(st.sampled_from([1e-6, 0.01, 1.0]))
    if draw(st.integers(0, 4)) == 0:
        options[draw(st.sampled_from(["rounds", "max_iterations"]))] = draw(
            st.sampled_from([-1, 10**6, 2**31, 2.5, True]))
    return options


class Raising:
    """A progress callback that fails in a given round with a given exception."""

    def __init__(self, round_index, error):
        self.round_index, self.error = round_index, error

    def __call__(self, round_index, *_):
        if round_index == self.round_index:
            raise self.error("stop")


def finite_input(points, faces):
    return np.isfinite(np.asarray(points, dtype=float)).all()


@FAST
@given(data=st.data())
def test_planarize_returns_finite_positions_or_raises_a_clear_error(data):
    points, faces = data.draw(meshes())
    vertices = containers(data.draw, points)
    fixed = data.draw(fixed_vertices(len(points)))
    options = data.draw(robust_options())
    callback = data.draw(st.sampled_from([None, Raising(0, ValueError), Raising(1, KeyboardInterrupt)]))
    if callback is not None:
        options["progress"] = callback
    before = (np.array(vertices, dtype=object, copy=True), [list(f) for f in faces],
              None if fixed is None else np.array(fixed, copy=True))
    note(f"options {options}")
    try:
        result = velquor.planarize(vertices, faces, fixed, **options)
    except ALLOWED as error:
        if isinstance(error, RuntimeError):
            assert str(error).startswith("[ERROR] ") and "Assertion failed" not in str(error), error
    else:
        given_points = np.asarray(vertices, dtype=np.float64)
        assert result.shape == given_points.shape and result.dtype == np.float64
        assert np.isfinite(result).all()
        chosen = as_fixed(fixed, len(given_points))
        np.testing.assert_array_equal(result[chosen], given_points[chosen])
    assert np.array_equal(np.array(vertices, dtype=object), before[0])
    assert [list(f) for f in faces] == before[1]
    if fixed is not None:
        assert np.array_equal(np.asarray(fixed), before[2])


@FAST
@given(data=st.data())
def test_native_planarize_with_raw_offsets_never_reads_outside_its_arrays(data):
    n = data.draw(st.integers(0, 10))
    vertices = np.array(data.draw(st.lists(st.lists(st.floats(-1, 1), min_size=3, max_size=3),
                                           min_size=n, max_size=n)), dtype=float).reshape(n, 3)
    indices = np.array(data.draw(st.lists(st.integers(-2, n + 2), max_size=30)), dtype=np.int64)
    offsets = data.draw(st.one_of(
        st.lists(st.integers(-5, 40), max_size=8),
        st.lists(st.integers(0, 2**62), max_size=4),
        st.just([0, 64, 4]), st.just([0, len(indices)])))
    dtype = data.draw(st.sampled_from([np.int64, np.uint64, np.int32, np.float64]))
    fixed = np.array(data.draw(st.lists(st.integers(-1, n), max_size=3)), dtype=np.int64)
    try:
        offsets_array = np.array(offsets, dtype=np.int64).astype(dtype)
    except OverflowError:
        return
    try:
        positions, report = _native.planarize(vertices, indices, offsets_array, fixed,
                                              rounds=data.draw(st.integers(0, 2)),
                                              max_iterations=data.draw(st.integers(0, 3)))
    except ALLOWED:
        return
    assert positions.shape == vertices.shape and np.isfinite(positions).all()


@FAST
@given(data=st.data())
def test_planarity_is_finite_and_scale_free(data):
    points, faces = data.draw(meshes())
    try:
        errors = velquor.planarity(points, faces)
    except (TypeError, ValueError):
        return
    assert errors.shape == (len(faces),) and np.isfinite(errors).all() and (errors >= 0).all()
    factor = data.draw(st.sampled_from([2.0**-500, 2.0**-40, 2.0**40, 2.0**500]))
    with np.errstate(over="ignore", under="ignore"):
        scaled = points * factor
    tiny = np.finfo(float).tiny  # below it doubles lose digits, so scaling is not exact
    nonzero = points != 0
    if np.isfinite(scaled).all() and (np.abs(points[nonzero]) >= tiny).all() and (
            np.abs(scaled[nonzero]) >= tiny).all():
        np.testing.assert_allclose(velquor.planarity(scaled, faces), errors, rtol=1e-9, atol=1e-12)


VALID_FILES = {
    "obj": b"# panel\nv 0 0 0\nv 1 0 0 # corner\nv 1 1 0.2\nvt 0 0\nv 0 1 \\\n 0\ng g1\n"
           b"f 1/1 2/1 3/1 4/1\nf -4 -3 -2\n",
    "off": b"OFF\n# tutorial\n5 2 0\n0 0 0\n1 0 0\n1 1 0.2\n0 1 0\n2 2 2\n4 0 1\n2 3 255 0 0\n3 0 1 4\n",
    "ply": b"ply\nformat ascii 1.0\ncomment end_header in a comment\nelement vertex 4\n"
           b"property float x\nproperty float y\nproperty float z\nelement face 1\n"
           b"property list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n1 1 0.2\n0 1 0\n"
           b"4 0 1 2 3\n",
}
READERS = {"obj": (parse_obj, obj_bytes), "off": (parse_off, off_bytes), "ply": (parse_ply, ply_bytes)}


@st.composite
def mutated_files(draw, kind):
    data = bytearray(VALID_FILES[kind])
    for _ in range(draw(st.integers(0, 6))):
        action = draw(st.sampled_from(["flip", "insert", "delete", "duplicate", "token"]))
        at = draw(st.integers(0, max(len(data) - 1, 0)))
        if action == "flip" and data:
            data[at] = draw(st.integers(0, 255))
        elif action == "insert":
            data[at:at] = draw(st.sampled_from([b"\xef\xbb\xbf", b"\\", b"#", b"\n", b" ", b"-1", b"nan",
                                                b"1e400", b"0.5", b"end_header\n", b"\r", b"99999999999"]))
        elif action == "delete" and data:
            del data[at:at + draw(st.integers(1, 8))]
        elif action == "duplicate" and data:
            data[at:at] = data[at:at + draw(st.integers(1, 20))]
        elif action == "token":
            data[at:at] = draw(st.binary(max_size=6))
    return bytes(data)


def same_mesh(a, b):
    return (a.vertices.shape == b.vertices.shape and a.faces == b.faces
            and np.array_equal(a.vertices, b.vertices, equal_nan=True))


@FAST
@pytest.mark.parametrize("kind", sorted(READERS))
@given(data=st.data())
def test_a_reader_returns_a_mesh_that_rewrites_faithfully_or_a_clear_error(kind, data):
    parse, encode = READERS[kind]
    content = data.draw(st.one_of(mutated_files(kind), st.binary(max_size=200)))
    try:
        mesh = parse(content, f"fuzz.{kind}")
    except MeshFormatError as error:
        assert f"fuzz.{kind}" in str(error)
        return
    assert mesh.vertices.ndim == 2 and mesh.vertices.shape[1] == 3
    assert all(len(face) >= 3 and all(0 <= i < len(mesh.vertices) for i in face) for face in mesh.faces)
    again = parse(encode(mesh), f"again.{kind}")
    assert same_mesh(again, mesh)
    moved = mesh.with_vertices(mesh.vertices * 0.5 + 0.25)
    assert same_mesh(parse(encode(moved), f"moved.{kind}"), moved)
