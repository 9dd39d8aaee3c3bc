"""Fuzzing velquormodule.velquor_faces with generated meshes that mix valid and broken parts.

Whatever Python passes, a call either returns or raises TypeError, ValueError or RuntimeError;
a result has one finite position per input vertex when every input coordinate was finite, fixed
vertices come back where they were, the arguments are left as they were, and a RuntimeError says
"[ERROR] ...". The number of examples and the seed come from the Hypothesis profile (conftest.py).
"""

import math
import re

import numpy as np
import pytest
from hypothesis import HealthCheck, event, example, given, note, settings, strategies as st

import velquormodule as vm

MAX_VERTICES = 50
MAX_FACES = 20
INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1
FLOAT_FIELDS = ["closeness_weight", "min_closeness_weight", "projection_eps", "w_identity", "convergence_eps"]
FIELDS = ["optimization_rounds", "max_iterations", "verbose"] + FLOAT_FIELDS

NOT_FINITE = st.sampled_from([math.nan, math.inf, -math.inf])
# Settings values at the edges of their ranges, for every float field.
EDGE_VALUES = st.sampled_from([0.0, -0.0, -1.0, 5e-324, 1e-300, 1e300])


def broken(draw):
    """About one draw in four breaks a part of the input."""
    return draw(st.integers(0, 3)) == 0


@st.composite
def vertex_lists(draw):
    """Up to MAX_VERTICES vertices at one of four sizes, with identical, extreme and (when broken)
    not-finite or malformed ones mixed in."""
    n = draw(st.integers(0, MAX_VERTICES))
    # 3e307: as large as a mesh can be while its diagonal is still a double; a vertex that moves
    # outwards by about a diagonal leaves the range of doubles.
    size = draw(st.sampled_from([1.0, 1e300, 1e-300, 3e307]))
    is_broken = broken(draw)
    ordinary = st.floats(-1.0, 1.0).map(lambda c: c * size)
    special = st.one_of(st.sampled_from([1e300, -1e300, 1e-300, -1e-300, 0.0, 1e308]),
                        NOT_FINITE if is_broken else st.nothing())
    all_identical = draw(st.integers(0, 9)) == 0
    points = []
    for _ in range(n):
        kind = draw(st.integers(0, 9))
        if points and (all_identical or kind == 7):
            point = list(points[draw(st.integers(0, len(points) - 1))] if not all_identical else points[0])
        else:
            point = [draw(ordinary) for _ in range(3)]
            if kind == 8:
                point[draw(st.integers(0, 2))] = draw(special)
        points.append(point)

    vertices = []
    for point in points:
        form = draw(st.integers(0, 9))
        if form < 8:
            vertices.append(np.array(point, dtype=np.float64))
        elif form == 8:
            vertices.append(list(point))
        else:
            vertices.append(tuple(point))
    if is_broken and vertices and draw(st.integers(0, 4)) == 0:
        # A vertex that is not three numbers cannot be converted at all.
        malformed = draw(st.sampled_from([np.zeros(2), np.zeros(4), [1.0, 2.0], np.zeros((3, 3))]))
        vertices[draw(st.integers(0, len(vertices) - 1))] = malformed
    elif vertices and draw(st.integers(0, 9)) == 0:
        return np.array(points, dtype=np.float64)  # an (n, 3) array is a sequence of rows too
    return vertices


def any_form(draw, indices):
    """A list of indices as a list, a tuple or a NumPy integer array."""
    form = draw(st.integers(0, 9))
    if form < 7:
        return indices
    return tuple(indices) if form < 9 else np.array(indices, dtype=np.int64)


def bad_indices(n, beyond_32_bits):
    """Indices that name no vertex: negative or just out of range, and, when asked for, beyond 32
    bits (which the binding cannot convert, so they would hide every other fault of the call)."""
    wide = [INT32_MAX + 1, INT32_MIN - 1, 2**40, -(2**63)] if beyond_32_bits else []
    return st.sampled_from([-1, -7, n, n + 3, INT32_MAX, INT32_MIN] + wide)


def index_lists(draw, n, bad, min_size, max_size):
    """A list of vertex indices; bad is None for valid indices only, else the strategy of bad ones."""
    valid = st.integers(0, n - 1) if n > 0 else st.nothing()
    if n == 0 and bad is None:
        return []
    index = valid if bad is None else st.one_of(valid, bad)
    return draw(st.lists(index, min_size=min_size, max_size=max_size))


def bad_index_strategy(draw, n):
    """None (valid indices only) for three draws in four, else the bad indices of this call."""
    if not broken(draw):
        return None
    return bad_indices(n, beyond_32_bits=draw(st.integers(0, 4)) == 0)


@st.composite
def face_lists(draw, n):
    """Faces with 3 to 7 corners (repeats allowed), or when broken 0 to 7 corners that may name no vertex."""
    bad = bad_index_strategy(draw, n)
    faces = []
    for _ in range(draw(st.integers(0, MAX_FACES))):
        face_bad = bad if bad is not None and draw(st.integers(0, 3)) == 0 else None
        faces.append(any_form(draw, index_lists(draw, n, face_bad, 0 if face_bad is not None else 3, 7)))
    return [face for face in faces if len(face) or bad is not None]


@st.composite
def fixed_lists(draw, n):
    """Fixed vertices, repeats allowed, or when broken indices that name no vertex."""
    return any_form(draw, index_lists(draw, n, bad_index_strategy(draw, n), 0, 8))


@st.composite
def settings_records(draw):
    """Settings capped so that one call stays short, with every field also at its edges and, when
    broken, NaN or infinite in any float field."""
    is_broken = broken(draw)
    s = vm.VelquorSettings()
    s.optimization_rounds = draw(st.integers(-2, 3))
    s.max_iterations = draw(st.integers(-2, 8))
    s.verbose = draw(st.booleans())
    ranges = {
        "closeness_weight": st.floats(1e-3, 10.0),
        "min_closeness_weight": st.floats(0.0, 1.0),
        "projection_eps": st.floats(-1e-3, 1e-3),
        "w_identity": st.floats(0.0, 1e-3),
        "convergence_eps": st.floats(0.0, 1e-3),
    }
    for name in FLOAT_FIELDS:
        value = st.one_of(ranges[name], EDGE_VALUES, NOT_FINITE if is_broken else st.nothing())
        setattr(s, name, draw(value))
    return s


@st.composite
def calls(draw):
    vertices = draw(vertex_lists())
    n = len(vertices)
    return vertices, draw(face_lists(n)), draw(fixed_lists(n)), draw(settings_records())


def snapshot(vertices, faces, fixed, s):
    """A deep copy of every argument, as plain data."""
    return ([np.array(v, dtype=object).tolist() for v in vertices], [list(f) for f in faces], list(fixed),
            [getattr(s, name) for name in FIELDS])


def same(a, b):
    """Equality that counts NaN as equal to NaN, on nested lists of numbers."""
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return type(a) is type(b) and a == b


def is_vertex(v):
    return np.shape(v) == (3,)


def converts(vertices, faces, fixed):
    """Whether the binding can convert the arguments (three numbers per vertex, 32-bit indices)."""
    in_range = all(INT32_MIN <= i <= INT32_MAX for i in [*fixed, *(c for f in faces for c in f)])
    return all(is_vertex(v) for v in vertices) and in_range


def is_valid(vertices, faces, fixed):
    """Whether the input describes a mesh that can be planarized at all."""
    n = len(vertices)
    P = np.array(vertices, dtype=np.float64).reshape(-1, 3)
    return (n > 0 and np.isfinite(P).all() and (P != P[0]).any()
            and all(len(f) >= 3 and all(0 <= c < n for c in f) for f in faces)
            and all(0 <= i < n for i in fixed))


def scale_rounding(P):
    """Largest absolute error of multiplying by the mesh's scale and dividing by it again: a few
    units in the last place of the coordinate, or the underflow of scaled coordinates far smaller
    than the mesh (the subnormal spacing, 5e-324, in scaled units)."""
    half = P.max(axis=0) / 2 - P.min(axis=0) / 2
    largest = np.abs(half).max()
    diameter = 2 * largest * np.linalg.norm(half / largest) if largest > 0 else 0.0
    return 4 * np.finfo(float).eps * np.abs(P) + 8 * 5e-324 * diameter


def make_settings(**fields):
    s = vm.VelquorSettings()
    for name, value in fields.items():
        setattr(s, name, value)
    return s


# Inputs at the edges of a property, kept as fixed examples.
# A skew quad near the top of the double range whose one long Newton step moves vertex 0 by
# several times the quad's size: scaling it back overflows, which must be an error, not an
# infinite position.
BEYOND_LARGEST_DOUBLE = ([np.array(p, dtype=np.float64) * 1e307 for p in [(0, 0, 0), (0, 1, 0), (3, 0, 0), (0, 0, 2)]],
                         [[0, 1, 2, 3]], [],
                         make_settings(optimization_rounds=1, max_iterations=1, closeness_weight=0.01, verbose=False))


@pytest.mark.filterwarnings("ignore:overflow encountered")
@settings(suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow,
                                 HealthCheck.data_too_large])
@given(call=calls())
@example(call=BEYOND_LARGEST_DOUBLE)
def test_any_input_returns_finite_positions_or_raises_a_clear_error(capfd, call):
    vertices, faces, fixed, s = call
    note(f"settings: { {name: getattr(s, name) for name in FIELDS} }")
    before = snapshot(vertices, faces, fixed, s)
    try:
        result = vm.velquor_faces(vertices, faces, fixed, s)
    except (TypeError, ValueError, RuntimeError) as error:
        capfd.readouterr()  # the console lines of the failed checks
        event(f"raised {type(error).__name__}: {re.sub(r'-?[0-9][-+.e0-9]*', 'N', str(error).splitlines()[0])[:50]}")
        assert same(snapshot(vertices, faces, fixed, s), before)
        if not converts(vertices, faces, fixed):
            assert isinstance(error, TypeError)
            return
        assert not isinstance(error, TypeError), error
        if isinstance(error, RuntimeError):
            assert str(error).startswith("[ERROR] "), str(error)
        return
    capfd.readouterr()
    event("returned")

    assert same(snapshot(vertices, faces, fixed, s), before)
    assert converts(vertices, faces, fixed)
    assert is_valid(vertices, faces, fixed), "bad input was accepted"
    P = np.array(vertices, dtype=np.float64)
    assert len(result) == len(vertices)
    assert all(type(p) is np.ndarray and p.shape == (3,) and p.dtype == np.float64 for p in result)
    R = np.array(result)
    assert np.isfinite(R).all(), R
    if len(fixed):
        ids = sorted(set(fixed))
        assert (np.abs(R[ids] - P[ids]) <= scale_rounding(P)[ids]).all(), (R[ids], P[ids])
