"""The robust method: default of planarize, quality on small grids, budget, progress, errors."""

import json
import os
import signal
import subprocess
import sys
import threading

import numpy as np
import pytest

import velquor
from velquor import _native
from velquor.grids import quad_grid


def grid(n=8, noise=0.0, shape="skew", seed=0):
    """An n x n vertex grid on z = x y / 2 ("skew": axis-aligned quads are twisted) or on the
    saddle z = (x^2 - y^2) / 2 (planar quads before noise), with Gaussian noise in units of the
    edge length."""
    height = (lambda x, y: 0.5 * x * y) if shape == "skew" else (lambda x, y: 0.5 * (x**2 - y**2))
    points, faces = quad_grid(n - 1, height, order="ij")
    points += np.random.default_rng(seed).normal(scale=noise * 2.0 / (n - 1), size=points.shape)
    return points, faces.tolist()


def edge_ratios(before, after, faces):
    edges = {tuple(sorted((f[k], f[(k + 1) % len(f)]))) for f in faces for k in range(len(f))}
    a, b = np.array(sorted(edges)).T
    return np.linalg.norm(after[a] - after[b], axis=1) / np.linalg.norm(before[a] - before[b], axis=1)


def flat_faces(faces):
    return np.concatenate(faces).astype(np.int64), np.arange(0, 4 * len(faces) + 1, 4)


def test_robust_is_the_default_method():
    assert velquor.DEFAULT_METHOD == "robust"
    points, faces = grid(5, noise=0.05)
    _, report = velquor.planarize(points, faces, report=True)
    assert report["method"] == "robust"
    assert set(report) >= {"iterations", "energies", "weights", "rounds_kept",
                           "budget_exceeded", "shortest_edge_ratio"}
    assert len(report["iterations"]) == len(report["energies"]) == 10


@pytest.mark.parametrize(
    "mesh, gain",
    [
        (dict(n=8, noise=0.05, shape="saddle"), 1e5),  # planar quads nearby: reached almost exactly
        (dict(n=8, noise=0.02, shape="skew"), 1e4),
        (dict(n=8, noise=0.0, shape="skew"), 1e4),    # no planar mesh nearby: larger moves
    ],
    ids=["noisy saddle", "noisy skew", "clean skew"],
)
def test_planar_without_short_edges_or_large_moves(mesh, gain):
    points, faces = grid(**mesh)
    # On the skew grid no planar mesh keeps its straight lines: fairness, which holds them, then
    # conflicts with planarity and takes larger moves (see test_fairness).
    layout = {"fairness": 0} if mesh["shape"] == "skew" else {}
    result, report = velquor.planarize(points, faces, report=True, **layout)
    before = velquor.planarity(points, faces).max()
    after = velquor.planarity(result, faces).max()
    assert after < before / gain
    ratios = edge_ratios(points, result, faces)
    assert ratios.min() >= 0.75
    assert report["shortest_edge_ratio"] == pytest.approx(ratios.min(), rel=1e-9)
    assert report["displacement"]["rms_relative"] < 0.04


def test_fixed_vertices_stay_exactly_and_inputs_are_not_modified():
    points, faces = grid(8, noise=0.02)
    flat, offsets = flat_faces(faces)
    fixed = np.array([0, 7, 56, 63, 27], dtype=np.int32)
    copies = [a.copy() for a in (points, flat, offsets, fixed)]
    result, report = _native.planarize(points, flat, offsets, fixed)
    np.testing.assert_array_equal(result[fixed], points[fixed])
    free = np.setdiff1d(np.arange(len(points)), fixed)
    assert np.abs(result[free] - points[free]).max() > 1e-4
    for original, now in zip(copies, (points, flat, offsets, fixed)):
        np.testing.assert_array_equal(original, now)
    assert result is not points and result.flags.c_contiguous and result.dtype == np.float64
    # The package entry gives the same result from lists and masks.
    mask = np.zeros(len(points), dtype=bool)
    mask[fixed] = True
    np.testing.assert_array_equal(velquor.planarize(points.tolist(), faces, mask), result)


def test_budget_stops_the_schedule_and_returns_the_last_round_within_it():
    points, faces = grid(8)  # clean skew grid: planar only after moves of a few percent
    _, free = velquor.planarize(points, faces, report=True)
    budget = 0.5 * free["displacement"]["rms_relative"]
    calls = []
    result, limited = velquor.planarize(points, faces, report=True, budget=budget,
                                        progress=lambda *round_info: calls.append(round_info))
    assert limited["budget_exceeded"] and not free["budget_exceeded"]
    assert limited["displacement"]["rms_relative"] <= budget
    kept = limited["rounds_kept"]
    assert kept < len(limited["iterations"]) == len(calls)  # the round that broke it was reported
    assert limited["rms_displacement_per_round"][kept] > budget
    if kept:
        assert limited["displacement"]["rms_relative"] == pytest.approx(
            limited["rms_displacement_per_round"][kept - 1], rel=1e-6)
    else:
        np.testing.assert_allclose(result, points, rtol=0, atol=1e-12)


def test_progress_is_called_once_per_round_with_round_weight_energy_planarity():
    points, faces = grid(6, noise=0.02)
    calls = []
    _, report = velquor.planarize(points, faces, report=True, rounds=4,
                                  progress=lambda *round_info: calls.append(round_info))
    assert [c[0] for c in calls] == [0, 1, 2, 3]
    np.testing.assert_allclose([c[1] for c in calls], [1.0, 1e-3, 1e-6, 1e-9], rtol=1e-9)
    assert [c[2] for c in calls] == report["energies"]
    assert [c[3] for c in calls] == report["max_planarity_per_round"]
    assert calls[-1][3] == pytest.approx(report["planarity_after"]["max"], rel=1e-6)


def test_exceptions_and_ctrl_c_during_a_run_reach_python():
    points, faces = grid(16)
    flat, offsets = flat_faces(faces)

    def stop(*_):
        raise ZeroDivisionError("from the callback")

    with pytest.raises(ZeroDivisionError, match="from the callback"):
        _native.planarize(points, flat, offsets, [], progress=stop)

    # Ctrl-C while the optimiser runs without the interpreter lock: it looks for the signal
    # between Newton iterations and raises KeyboardInterrupt.
    first_round_done = threading.Event()
    sender = threading.Thread(target=lambda: first_round_done.wait(60) and os.kill(os.getpid(),
                                                                                   signal.SIGINT))
    sender.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            _native.planarize(points, flat, offsets, [], progress=lambda *_: first_round_done.set())
    finally:
        first_round_done.set()
        sender.join()


SQUARE = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0.2], [0, 1, 0]], dtype=float)


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        (dict(vertices=SQUARE[:, :2]), ValueError, "shape (n, 3), got (4, 2)"),
        (dict(vertices=np.array([[0, 0, np.nan]] * 4)), RuntimeError,
         "[ERROR] Vertex 0 has a coordinate that is not finite"),
        (dict(face_indices=np.array([0.0, 1, 2, 3])), ValueError, "must be an integer array"),
        (dict(face_indices=np.array([0, 1, 2, 4])), RuntimeError, "[ERROR] Face 0 has corner index 4, outside"),
        (dict(face_indices=np.array([0, 1, 2, 2**40])), ValueError, "holds 1099511627776, too large"),
        (dict(face_indices=np.array([0, 1, 2, 3, 0, 1, 2]), face_offsets=np.array([0, 7, 3, 7])), ValueError,
         "face 1 has -4 corners"),
        (dict(face_offsets=np.array([0, 3])), ValueError, "end at len(face_indices) = 4"),
        (dict(face_indices=np.array([0, 1, 2, 3]), face_offsets=np.array([0, 2, 4])), ValueError,
         "face 0 has 2 corners; a face needs at least 3"),
        (dict(fixed=np.array([-1])), RuntimeError, "[ERROR] Fixed vertex index -1 is outside"),
        (dict(progress=3), TypeError, "progress must be callable"),
        (dict(rounds=-1), RuntimeError, "[ERROR] option 'rounds' must be between 0 and 1000, got -1."),
        (dict(budget=0.0), RuntimeError, "[ERROR] option 'budget' must be a finite number > 0, got 0."),
        (dict(budget=float("nan")), RuntimeError, "[ERROR] option 'budget' must be a finite number > 0"),
        (dict(closeness_weight=1.0), TypeError, "unknown option 'closeness_weight'; valid options"),
    ],
)
def test_native_module_rejects_bad_input_with_clear_messages(arguments, error, message):
    call = dict(vertices=SQUARE, face_indices=np.array([0, 1, 2, 3]), face_offsets=np.array([0, 4]),
                fixed=np.array([], dtype=np.int64))
    call.update(arguments)
    positional = [call.pop(name) for name in ("vertices", "face_indices", "face_offsets", "fixed")]
    with pytest.raises(error) as caught:
        _native.planarize(*positional, **call)
    assert message in str(caught.value)


@pytest.mark.parametrize(
    "options, error, message",
    [
        (dict(closeness_weight=1.0), TypeError, "unknown option 'closeness_weight' for method 'robust'"),
        (dict(budget=-0.1), ValueError, "option 'budget' must be a finite number > 0"),
        (dict(rounds=2.5), TypeError, "option 'rounds' must be an integer"),
        (dict(progress="bar"), TypeError, "option 'progress' must be callable"),
    ],
)
def test_planarize_checks_robust_options(options, error, message):
    with pytest.raises(error, match=message.replace("(", r"\(")):
        velquor.planarize(SQUARE, [[0, 1, 2, 3]], **options)


def test_cli_runs_robust_by_default_with_a_progress_bar_and_a_budget(tmp_path):
    points, faces = grid(6)
    source = tmp_path / "skew.obj"
    source.write_text("".join(f"v {x!r} {y!r} {z!r}\n" for x, y, z in points.tolist())
                      + "".join("f " + " ".join(str(i + 1) for i in f) + "\n" for f in faces))

    def run(*arguments):
        return subprocess.run([sys.executable, "-m", "velquor", "planarize", str(source),
                               "-o", str(tmp_path / "out.obj"), *arguments],
                              capture_output=True, text=True, timeout=120)

    shown = run("--report", str(tmp_path / "run.json"))
    assert shown.returncode == 0, shown.stderr
    assert "round 9 (10 of 10 done)" in shown.stderr and "max planarity" in shown.stderr  # the bar
    document = json.loads((tmp_path / "run.json").read_text())
    assert document["method"] == "robust" and "progress" not in document["settings"]
    assert document["shortest_edge_ratio"] >= 0.75

    quiet = run("--quiet", "--budget", "0.001", "--report", str(tmp_path / "budget.json"))
    assert quiet.returncode == 0 and quiet.stderr == ""
    limited = json.loads((tmp_path / "budget.json").read_text())
    assert limited["budget_exceeded"] and limited["displacement"]["rms_relative"] <= 0.001

    wrong = run("--method", "classic", "--budget", "0.01")
    assert wrong.returncode == 2 and "--budget applies to the robust method only" in wrong.stderr


@pytest.mark.parametrize("options", [dict(), dict(budget=1e-3), dict(target_planarity=1e-3)])
def test_the_compiled_report_reaches_planarize_under_its_own_names(options):
    # The compiled module names its report (RobustReportTable.hpp); the package passes it on.
    points, faces = grid(5, noise=0.05)
    flat, offsets = flat_faces(faces)
    _, native = _native.planarize(points, flat, offsets, [], **options)
    _, report = velquor.planarize(points, faces, report=True, **options)
    assert {name: report[name] for name in native} == native
    assert set(report) - set(native) >= {"max_planarity_per_round", "budget_stop", "diagnosis"}
    assert len(report["max_planarity_per_round"]) == len(native["iterations"])
