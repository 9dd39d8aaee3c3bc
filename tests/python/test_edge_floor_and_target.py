"""The robust method's edge floor (min_edge_ratio) and its stop at a fabrication target."""

import numpy as np
import pytest

import velquor
from velquor.grids import quad_grid


def twisted_grid(n, amplitude=1.0, noise=0.0, seed=1):
    """An n x n vertex grid over [-1, 1]^2 on z = amplitude x y, plus Gaussian noise."""
    points, faces = quad_grid(n - 1, lambda x, y: amplitude * (x * y), order="ij")
    points += np.random.default_rng(seed).normal(scale=noise, size=points.shape)
    return points, faces.tolist()


def floor_bound_grid():
    """3 x 3 quads with the boundary fixed: flat only if some edges shrink below 0.8."""
    points, faces = twisted_grid(4, amplitude=0.5, noise=0.05)
    return points, faces, velquor.boundary_vertices(faces, len(points))


def edge_ratios(before, after, faces):
    edges = {tuple(sorted((f[k], f[(k + 1) % len(f)]))) for f in faces for k in range(len(f))}
    a, b = np.array(sorted(edges)).T
    return np.linalg.norm(after[a] - after[b], axis=1) / np.linalg.norm(before[a] - before[b], axis=1)


@pytest.mark.parametrize("ratio, band, reaches", [(0.8, 0, False), (0.5, 0, True), (0.5, 15, False)])
def test_a_lower_edge_floor_frees_a_floor_bound_mesh_by_folding_it_unless_the_guard_holds(
        ratio, band, reaches):
    points, faces, fixed = floor_bound_grid()
    result, report = velquor.planarize(points, faces, fixed, report=True, report_tol=1e-6,
                                       min_edge_ratio=ratio, corner_band=band)
    ratios = edge_ratios(points, result, faces)
    assert ratios.min() >= 0.9 * ratio  # a barrier: edges pressed hard may dip a little below
    assert report["shortest_edge_ratio"] == pytest.approx(ratios.min(), rel=1e-9)
    assert (report["planarity_after"]["max"] <= 1e-6) == reaches
    causes = report["diagnosis"]["causes"]
    if reaches:
        # Planar only by folding corners nearly flat: the panels the corner guard refuses.
        assert report["layout"]["corners"]["after"]["max"] > 170
    else:
        assert causes["edge at the floor" if band == 0 else "corner at the guard"] > 0
    if band:
        assert report["layout"]["corners"]["after"]["max"] < 170


def test_the_default_floor_is_0_8_and_the_default_run_ignores_targets():
    points, faces = twisted_grid(6, noise=0.02)
    plain, report = velquor.planarize(points, faces, report=True)
    explicit = velquor.planarize(points, faces, min_edge_ratio=0.8)
    np.testing.assert_array_equal(plain, explicit)
    assert report["settings"]["min_edge_ratio"] == 0.8
    assert not report["target_reached"] and report["target_round"] is None
    assert "target" not in report and len(report["iterations"]) == 10


def face_distances(points, faces):
    distances = []
    for face in faces:
        corners = points[face] - points[face].mean(axis=0)
        normal = np.linalg.svd(corners)[2][-1]
        distances.append(np.abs(corners @ normal).max())
    return np.array(distances)


@pytest.mark.parametrize(
    "target",
    [dict(target_planarity=1e-3), dict(target_planarity=1e-4), dict(target_distance=2e-4),
     dict(target_planarity=1e-3, target_distance=1e-5)],
    ids=["planarity 1e-3", "planarity 1e-4", "distance", "both"],
)
def test_the_run_stops_after_the_first_round_that_meets_the_target(target):
    points, faces = twisted_grid(7, noise=0.02)
    result, report = velquor.planarize(points, faces, report=True, **target)
    errors = velquor.planarity(result, faces)
    distances = face_distances(result, faces)
    assert report["target_reached"]
    stop = report["target_round"]
    # The rounds before the stop end at a looser tolerance, so the target may be met as late as
    # in the last round (1e-4 on this grid, after 23 steps where the full run takes 33).
    assert stop == len(report["iterations"]) - 1 and report["rounds_kept"] == stop + 1
    _, full = velquor.planarize(points, faces, report=True)
    assert sum(report["iterations"]) < 0.8 * sum(full["iterations"])
    planarity, distance = target.get("target_planarity", np.inf), target.get("target_distance", np.inf)
    assert errors.max() <= planarity and distances.max() <= distance
    assert report["target"]["faces_above"] == 0
    assert report["target"]["max_distance"] == pytest.approx(distances.max(), rel=1e-6)
    if stop > 0:  # the round before did not meet it yet
        earlier = report["max_planarity_per_round"][stop - 1]
        assert earlier > planarity or "target_distance" in target
    # The summary counts faces above the planarity target unless told another tolerance.
    assert report["planarity_after"]["tol"] == target.get("target_planarity", 1e-3)
    _, told = velquor.planarize(points, faces, report=True, report_tol=1e-9, **target)
    assert told["planarity_after"]["tol"] == 1e-9 and told["planarity_after"]["above_tol"] > 0


def test_faces_that_cannot_change_do_not_hold_up_the_stop():
    points, faces = twisted_grid(6, noise=0.02)
    skew = int(np.argmax(velquor.planarity(points, faces)))
    # Without fairness, which on the skew grid conflicts with planarity and reaches the target
    # only in the last round.
    _, report = velquor.planarize(points, faces, faces[skew], report=True, target_planarity=1e-4,
                                  fairness=0)
    assert report["target_reached"] and report["target_round"] < 9
    # The report counts by the rule of the stop test, and names the face nothing could change.
    assert report["target"]["faces_above"] == 0 and report["target"]["fixed_faces_above"] == 1
    assert report["diagnosis"]["faces"] == [
        {"face": skew, "planarity": pytest.approx(velquor.planarity(points, faces)[skew]),
         "cause": "all corners fixed"}]


@pytest.mark.parametrize(
    "options, error, message",
    [
        (dict(min_edge_ratio=0.0), ValueError, r"'min_edge_ratio' must be a finite number in \(0, 1\)"),
        (dict(min_edge_ratio=1.0), ValueError, r"'min_edge_ratio' must be a finite number in \(0, 1\)"),
        (dict(min_edge_ratio="0.5"), TypeError, "'min_edge_ratio' must be a number"),
        (dict(min_edge_ratio=True), TypeError, "'min_edge_ratio' must be a number"),
        (dict(target_planarity=0.0), ValueError, "'target_planarity' must be a finite number > 0"),
        (dict(target_planarity=float("nan")), ValueError, "'target_planarity' must be a finite number > 0"),
        (dict(target_distance=-1e-3), ValueError, "'target_distance' must be a finite number > 0"),
        (dict(target_distance=float("inf")), ValueError, "'target_distance' must be a finite number > 0"),
    ],
)
def test_bad_floor_and_target_values_are_rejected(options, error, message):
    square = [[0, 0, 0], [1, 0, 0], [1, 1, 0.2], [0, 1, 0]]
    with pytest.raises(error, match=message):
        velquor.planarize(square, [[0, 1, 2, 3]], **options)


@pytest.mark.parametrize(
    "option, value, message",
    [("min_edge_ratio", 1.5, r"'min_edge_ratio' must be a finite number in \(0, 1\), got 1.5"),
     ("target_planarity", -1.0, "'target_planarity' must be a finite number > 0"),
     ("target_distance", float("nan"), "'target_distance' must be a finite number > 0")],
)
def test_the_native_module_checks_floor_and_target_too(option, value, message):
    from velquor import _native

    square = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0.2], [0, 1, 0]], dtype=float)
    with pytest.raises(RuntimeError, match=message):
        _native.planarize(square, np.arange(4), np.array([0, 4]), np.zeros(0, dtype=np.int64),
                          **{option: value})
