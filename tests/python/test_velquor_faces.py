"""velquor_faces end to end: conversions, console output, schedule, stop tests and bad input."""

import re

import numpy as np
import pytest

import velquormodule as vm
from velquor.grids import quad_grid

GREEN, RESET = "\033[32m", "\033[0m"
SKEW_QUAD = [np.array(p, dtype=float) for p in [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 1)]]


def settings(**fields):
    s = vm.VelquorSettings()
    for name, value in fields.items():
        setattr(s, name, value)
    return s


def info_lines(text):
    """The green progress lines, without their colour codes."""
    return [line[len(GREEN) : -len(RESET)] for line in text.splitlines() if line.startswith(GREEN)]


def grid(n, height, noise=0.0, seed=0):
    """An n x n quad grid over [-1, 1]^2 lifted onto z = height(x, y)."""
    rng = np.random.default_rng(seed)
    P, faces = quad_grid(n, height, order="ij")
    P += rng.uniform(-noise, noise, P.shape) * (2.0 / n)
    return [p for p in P], faces.tolist()


def diagonal_distance(P, face):
    """Distance between the two diagonals of a quad over their mean length."""
    a, b, c, d = (np.asarray(P[i]) for i in face)
    u, v, w = c - a, d - b, b - a
    n = np.cross(u, v)
    dist = abs(np.dot(w, n)) / np.linalg.norm(n)
    return dist / (0.5 * (np.linalg.norm(u) + np.linalg.norm(v)))


def test_signature_and_docstring():
    lines = vm.velquor_faces.__doc__.splitlines()
    assert lines[0] == (
        "velquor_faces(arg0: list[numpy.ndarray[numpy.float64[3, 1]]], arg1: list[list[int]], "
        "arg2: list[int], arg3: velquormodule.VelquorSettings) -> list[numpy.ndarray[numpy.float64[3, 1]]]"
    )
    assert "Continuous optimization that makes quad faces planar with minimal geometric loss." in lines


def test_keyword_arguments_are_refused():
    with pytest.raises(TypeError):
        vm.velquor_faces(vertices=SKEW_QUAD, faces=[[0, 1, 2, 3]], fixed_vertices=[], settings=vm.VelquorSettings())


def test_a_skew_quad_becomes_planar_and_results_are_fresh_arrays(capfd):
    before = [p.copy() for p in SKEW_QUAD]
    out = vm.velquor_faces(SKEW_QUAD, [[0, 1, 2, 3]], [], settings(verbose=False))
    assert capfd.readouterr().out == ""
    assert len(out) == 4
    assert all(type(p) is np.ndarray and p.shape == (3,) and p.dtype == np.float64 for p in out)
    assert len({id(p) for p in out}) == 4
    assert diagonal_distance(out, [0, 1, 2, 3]) < 0.1 * diagonal_distance(SKEW_QUAD, [0, 1, 2, 3])
    out[0][0] = 99.0
    assert out[1][0] != 99.0
    assert all((a == b).all() for a, b in zip(SKEW_QUAD, before))


def test_round_lines_follow_the_weight_schedule(capfd):
    # Without iterations the energy stays the input's: 3/8 for this window set.
    vm.velquor_faces(SKEW_QUAD, [[0, 1, 2, 3]], [], settings(max_iterations=0))
    lines = info_lines(capfd.readouterr().out)
    weights = [0.1 ** (p / 9) for p in range(10)]
    expected = [f"Energy | Closeness Weight after round {p}: 0.375 | {w:.6g}" for p, w in enumerate(weights)]
    assert lines == expected + ["Final energy: 0.375"]


@pytest.mark.parametrize(
    "fields, weights",
    [
        ({"optimization_rounds": 1, "min_closeness_weight": 0.5}, ["1"]),
        ({"optimization_rounds": 3, "min_closeness_weight": 0.0}, ["1", "0.0316228", "0"]),
        ({"optimization_rounds": 3, "min_closeness_weight": 1e-5}, ["1", "0.0316228", "0.001"]),
        ({"optimization_rounds": 2, "closeness_weight": 4.0, "min_closeness_weight": -3.0}, ["4", "0.001"]),
    ],
)
def test_schedule_edge_cases(capfd, fields, weights):
    vm.velquor_faces(SKEW_QUAD, [[0, 1, 2, 3]], [], settings(max_iterations=0, **fields))
    lines = info_lines(capfd.readouterr().out)
    assert [line.rsplit(" | ", 1)[1] for line in lines[:-1]] == weights


def test_zero_rounds_print_only_the_final_energy_and_keep_the_input(capfd):
    out = vm.velquor_faces(SKEW_QUAD, [[0, 1, 2, 3]], [], settings(optimization_rounds=0))
    assert info_lines(capfd.readouterr().out) == ["Final energy: 0.375"]
    np.testing.assert_allclose(np.array(out), np.array(SKEW_QUAD), atol=1e-15)


def test_single_quad_progress_and_stop_messages(capfd):
    out = vm.velquor_faces(SKEW_QUAD, [[0, 1, 2, 3]], [], settings(optimization_rounds=2))
    lines = info_lines(capfd.readouterr().out)
    stops = {
        "Newton decrement below convergence eps. Stopping early.",
        "Line search couldn't find improvement. Stopping early.",
        "Function improvement below convergence eps. Stopping early.",
    }
    rounds = [line for line in lines if line.startswith("Energy | ")]
    assert len(rounds) == 2 and lines[-1].startswith("Final energy: ")
    assert all(line in stops for line in lines if line not in rounds and line != lines[-1])
    energies = [float(re.match(r"Energy \| Closeness Weight after round \d: (\S+) \|", r).group(1)) for r in rounds]
    assert energies[0] < 0.375 and energies[1] < energies[0]
    assert float(lines[-1].split(": ")[1]) == pytest.approx(energies[1], rel=1e-5)
    assert diagonal_distance(out, [0, 1, 2, 3]) < 0.05


def test_single_quad_energies_with_default_settings(capfd):
    vm.velquor_faces(SKEW_QUAD, [[0, 1, 2, 3]], [], vm.VelquorSettings())
    lines = info_lines(capfd.readouterr().out)
    assert lines[:2] == [
        "Newton decrement below convergence eps. Stopping early.",
        "Energy | Closeness Weight after round 0: 0.0367675 | 1",
    ]
    assert lines[-2:] == ["Energy | Closeness Weight after round 9: 0.00389736 | 0.1", "Final energy: 0.00389736"]


def test_triangles_only_stop_at_once_and_come_back_unchanged(capfd):
    P = [np.array(p, float) for p in [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)]]
    out = vm.velquor_faces(P, [[0, 1, 2], [0, 1, 3]], [], settings(optimization_rounds=2))
    lines = info_lines(capfd.readouterr().out)
    assert lines == [
        "Newton decrement below convergence eps. Stopping early.",
        "Energy | Closeness Weight after round 0: 0 | 1",
        "Newton decrement below convergence eps. Stopping early.",
        "Energy | Closeness Weight after round 1: 0 | 0.1",
        "Final energy: 0",
    ]
    np.testing.assert_allclose(np.array(out), np.array(P), atol=1e-15)


def test_saddle_grid_gets_flatter_and_fixed_vertices_stay():
    P, faces = grid(6, lambda x, y: x * y, noise=0.05)
    fixed = [0, 6, 42, 48, 20]
    out = vm.velquor_faces(P, faces, fixed, settings(verbose=False, optimization_rounds=4, max_iterations=30))
    before = np.mean([diagonal_distance(P, f) for f in faces])
    after = np.mean([diagonal_distance(out, f) for f in faces])
    assert len(out) == len(P) and np.isfinite(np.array(out)).all()
    assert after < 0.5 * before
    for v in fixed:
        np.testing.assert_allclose(out[v], P[v], rtol=1e-15, atol=1e-15)


def test_mixed_quads_pentagon_and_triangle():
    P = [np.array(p, float) for p in [(0, 0, 0), (1, 0, 0.2), (2, 0, 0), (0, 1, 0.1), (1, 1, 0), (2, 1, 0.3),
                                      (1, 2, 0.1), (2.5, 0.5, 0.2), (1.8, 1.8, 0.4)]]
    faces = [[0, 1, 4, 3], [1, 2, 5, 4], [3, 4, 5, 8, 6], [2, 7, 5]]
    out = vm.velquor_faces(P, faces, [0], settings(verbose=False, optimization_rounds=3, max_iterations=40))
    assert np.isfinite(np.array(out)).all()
    quads = faces[:2]
    assert np.mean([diagonal_distance(out, f) for f in quads]) < np.mean([diagonal_distance(P, f) for f in quads])
    np.testing.assert_allclose(out[0], P[0], atol=1e-15)


BAD_INPUTS = [
    ("fixed out of range", SKEW_QUAD, [[0, 1, 2, 3]], [4], "[ERROR] Fixed vertex index 4 is outside the vertex range 0..3."),
    ("negative fixed", SKEW_QUAD, [[0, 1, 2, 3]], [-1], "[ERROR] Fixed vertex index -1 is outside the vertex range 0..3."),
    ("corner out of range", SKEW_QUAD, [[0, 1, 2, 3], [0, 1, 9]], [], "[ERROR] Face 1 has corner index 9, outside the vertex range 0..3."),
    ("two corners", SKEW_QUAD, [[0, 1]], [], "[ERROR] Assertion failed: 2 >= 3"),
    ("NaN vertex", SKEW_QUAD[:2] + [np.array([0.0, np.nan, 1.0])] + SKEW_QUAD[3:], [[0, 1, 2, 3]], [],
     "[ERROR] Vertex 2 has a coordinate that is not finite: (0, nan, 1)."),
    ("infinite vertex", [np.array([np.inf, 0.0, 0.0])] + SKEW_QUAD[1:], [[0, 1, 2, 3]], [],
     "[ERROR] Vertex 0 has a coordinate that is not finite: (inf, 0, 0)."),
    ("coinciding vertices", [np.ones(3)] * 3, [[0, 1, 2]], [],
     "[ERROR] All 3 vertices of the mesh coincide: a mesh without extent cannot be planarized."),
    ("single vertex", [np.ones(3)], [], [],
     "[ERROR] All 1 vertices of the mesh coincide: a mesh without extent cannot be planarized."),
    ("empty mesh", [], [], [], "[ERROR] Assertion failed: !variable_handles.empty()"),
]


@pytest.mark.parametrize("name, P, faces, fixed, message", BAD_INPUTS, ids=[b[0] for b in BAD_INPUTS])
def test_bad_input_raises_runtime_error(capfd, name, P, faces, fixed, message):
    with pytest.raises(RuntimeError) as error:
        vm.velquor_faces(P, faces, fixed, settings(verbose=False))
    assert str(error.value) == message
    out = capfd.readouterr().out
    assert "\033[31m" + message in out
    if name == "empty mesh":
        assert out.index("[WARNING] Tried to compute the bounding box of an empty mesh!") < out.index("[ERROR]")


def test_repeated_fixed_vertices_are_fixed_once():
    out = vm.velquor_faces(SKEW_QUAD, [[0, 1, 2, 3]], [3, 3, 0], settings(verbose=False))
    np.testing.assert_allclose(out[3], SKEW_QUAD[3], atol=1e-15)
    np.testing.assert_allclose(out[0], SKEW_QUAD[0], atol=1e-15)


@pytest.mark.parametrize("size", [1e200, 1e-200])
def test_extreme_but_finite_coordinates_are_planarized_like_any_other(size):
    P = [p * size for p in SKEW_QUAD]
    out = vm.velquor_faces(P, [[0, 1, 2, 3]], [], settings(verbose=False, optimization_rounds=3))
    reference = vm.velquor_faces(SKEW_QUAD, [[0, 1, 2, 3]], [], settings(verbose=False, optimization_rounds=3))
    assert np.isfinite(np.array(out)).all()
    np.testing.assert_allclose(np.array(out) / size, np.array(reference), rtol=1e-6, atol=1e-9)


@pytest.mark.parametrize(
    "args",
    [
        ([[0.0, 1.0]], [], [], None),
        ([np.zeros(3)], [[0, 1.5, 2]], [], None),
        ([np.zeros(3)], [[0, 2**31, 2]], [], None),
        ([np.zeros(3)], [], ["a"], None),
    ],
)
def test_arguments_that_do_not_convert_raise_type_error(args):
    P, faces, fixed, s = args
    with pytest.raises(TypeError):
        vm.velquor_faces(P, faces, fixed, s if s is not None else vm.VelquorSettings())
