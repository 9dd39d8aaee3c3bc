"""velquor.planarize: results, fixed vertices, options, the method table, input checks, report."""

import numpy as np
import pytest

import velquor
from velquor import VelquorSettings
from velquor.grids import quad_grid

FAST = {"optimization_rounds": 3, "max_iterations": 20, "verbose": False}
SETTING_NAMES = ["optimization_rounds", "max_iterations", "closeness_weight",
                 "min_closeness_weight", "verbose", "projection_eps", "w_identity",
                 "convergence_eps"]


def saddle_grid(cells=4, noise=0.01, seed=0):
    """A small skew quad grid on z = x y, the kind of mesh planarization is for."""
    points, faces = quad_grid(cells, lambda x, y: x * y)
    points += np.random.default_rng(seed).normal(scale=noise, size=points.shape)
    return points, faces.tolist()


def test_planarize_flattens_faces_and_leaves_the_input_alone():
    points, faces = saddle_grid()
    original = points.copy()
    # Without fairness: on this saddle it conflicts with planarity and takes larger moves (see
    # test_fairness).
    result = velquor.planarize(points, faces, verbose=False, fairness=0)
    assert isinstance(result, np.ndarray) and result.dtype == np.float64
    assert result.shape == points.shape and result is not points
    np.testing.assert_array_equal(points, original)
    before = velquor.planarity(points, faces).max()
    after = velquor.planarity(result, faces).max()
    assert after < before / 10
    # Planar faces are reached by moves that are small against the mesh, not by collapsing it.
    diagonal = np.linalg.norm(points.max(axis=0) - points.min(axis=0))
    assert np.linalg.norm(result - points, axis=1).max() < 0.15 * diagonal


def test_list_and_array_inputs_give_the_same_result():
    points, faces = saddle_grid(cells=3)
    from_arrays = velquor.planarize(points, np.array(faces), method="classic", **FAST)
    from_lists = velquor.planarize(points.tolist(), faces, method="classic", **FAST)
    np.testing.assert_array_equal(from_arrays, from_lists)


def test_fixed_vertices_stay_put_given_as_indices_or_mask():
    points, faces = saddle_grid(cells=3)
    fixed = [0, 3, 12, 15]
    mask = np.zeros(len(points), dtype=bool)
    mask[fixed] = True
    by_index = velquor.planarize(points, faces, fixed + [3], "classic", **FAST)  # a repeat is harmless
    by_mask = velquor.planarize(points, faces, mask, "classic", **FAST)
    np.testing.assert_array_equal(by_index, by_mask)
    np.testing.assert_allclose(by_index[fixed], points[fixed], rtol=0, atol=1e-12)
    free = ~mask
    assert np.linalg.norm(by_index[free] - points[free], axis=1).max() > 1e-4


def test_triangles_only_mesh_comes_back_unchanged():
    points = np.array([[0, 0, 0], [1, 0, 0.3], [0, 1, -0.2], [1, 1, 1.0]])
    result = velquor.planarize(points, [[0, 1, 2], [1, 3, 2]], method="classic", **FAST)
    np.testing.assert_allclose(result, points, rtol=0, atol=1e-12)


def test_settings_object_and_keywords_mean_the_same():
    points, faces = saddle_grid(cells=3)
    settings = VelquorSettings()
    settings.optimization_rounds = 2
    settings.max_iterations = 5
    settings.verbose = False
    from_object = velquor.planarize(points, faces, method="classic", settings=settings)
    from_keywords = velquor.planarize(points, faces, method="classic", optimization_rounds=2, max_iterations=5,
                                      verbose=False)
    np.testing.assert_array_equal(from_object, from_keywords)
    # Keywords override the object, and the caller's object is never changed.
    unchanged = velquor.planarize(points, faces, method="classic", settings=settings,
                                  optimization_rounds=0)
    np.testing.assert_allclose(unchanged, points, rtol=1e-14, atol=1e-14)
    assert settings.optimization_rounds == 2


def test_unknown_option_lists_the_valid_ones():
    points, faces = saddle_grid(cells=1)
    with pytest.raises(TypeError) as caught:
        velquor.planarize(points, faces, method="classic", max_iters=3)
    message = str(caught.value)
    assert "'max_iters'" in message
    assert all(name in message for name in SETTING_NAMES)
    with pytest.raises(TypeError, match="'rounds'"):
        velquor.planarize(points, faces, method="classic", settings={"rounds": 3})


def test_unknown_method_lists_the_available_ones():
    points, faces = saddle_grid(cells=1)
    with pytest.raises(ValueError, match=r"unknown method 'fancy'; available: .*classic"):
        velquor.planarize(points, faces, method="fancy")


def test_methods_are_dispatched_by_name_with_validated_input(monkeypatch):
    seen = {}

    def shift(vertices, faces, fixed, options):
        seen.update(vertices=vertices, faces=faces, fixed=fixed, options=options)
        return vertices + options["step"], {"rounds": [{"round": 0}]}

    method = velquor.Method(run=shift, defaults=lambda: {"step": 1.0},
                            check=lambda options: {"step": float(options["step"])},
                            description="test method")
    monkeypatch.setitem(velquor.METHODS, "shift", method)
    points, faces = saddle_grid(cells=1)
    result, report = velquor.planarize(points.tolist(), np.array(faces), [2, 2, 0],
                                       method="shift", step=2, report=True)
    np.testing.assert_array_equal(result, points + 2.0)
    assert seen["vertices"].dtype == np.float64 and seen["vertices"].shape == (4, 3)
    assert seen["faces"].as_lists() == faces and seen["fixed"].tolist() == [0, 2]
    assert seen["faces"].flat.tolist() == faces[0] and seen["faces"].offsets.tolist() == [0, 4]
    assert seen["options"] == {"step": 2.0}
    assert report["method"] == "shift" and report["rounds"] == [{"round": 0}]
    with pytest.raises(TypeError, match="valid options: step"):
        velquor.planarize(points, faces, method="shift", max_iterations=1)


SQUARE = [[0, 0, 0], [1, 0, 0], [1, 1, 0.1], [0, 1, 0]]


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        (dict(vertices=[[0, 0], [1, 0], [1, 1]], faces=[[0, 1, 2]]), ValueError, "shape (n, 3)"),
        (dict(vertices=[["a", 0, 0]] * 3, faces=[[0, 1, 2]]), TypeError, "array of numbers"),
        (dict(vertices=np.zeros((0, 3)), faces=[]), ValueError, "no vertices"),
        (dict(vertices=[[0, 0, 0], [1, np.inf, 0], [1, 1, 0]], faces=[[0, 1, 2]]), ValueError,
         "vertex 1 has a coordinate that is not finite"),
        (dict(vertices=[[1, 1, 1]] * 4, faces=[[0, 1, 2, 3]]), ValueError, "same point"),
        (dict(vertices=SQUARE, faces=[[0, 1]]), ValueError, "face 0 has 2 corner(s)"),
        (dict(vertices=SQUARE, faces=[[0, 1, 2, 7]]), ValueError, "refers to vertex 7"),
        (dict(vertices=SQUARE, faces=[[0, 1, 2, 3]], fixed=[4]), ValueError,
         "fixed vertex index 4 is out of range"),
        (dict(vertices=SQUARE, faces=[[0, 1, 2, 3]], fixed=[-1]), ValueError, "out of range"),
        (dict(vertices=SQUARE, faces=[[0, 1, 2, 3]], fixed=[True, False]), ValueError,
         "one entry per vertex: got 2 entries for 4 vertices"),
        (dict(vertices=SQUARE, faces=[[0, 1, 2, 3]], fixed=[0.5]), TypeError, "integer"),
        (dict(vertices=SQUARE, faces=[[0, 1, 2, 3]], max_iterations=2.5), TypeError,
         "'max_iterations' must be an integer"),
        (dict(vertices=SQUARE, faces=[[0, 1, 2, 3]], method="classic",
              optimization_rounds=2**31), ValueError,
         "32-bit"),
        (dict(vertices=SQUARE, faces=[[0, 1, 2, 3]], method="classic",
              convergence_eps=float("nan")), ValueError,
         "finite"),
        (dict(vertices=SQUARE, faces=[[0, 1, 2, 3]], verbose="no"), TypeError, "True or False"),
        (dict(vertices=SQUARE, faces=[[0, 1, 2, 3]], method="classic",
              closeness_weight=0.0), ValueError,
         "'closeness_weight' must be > 0"),
        (dict(vertices=SQUARE, faces=[[0, 1, 2, 3]], settings="fast"), TypeError,
         "VelquorSettings or a mapping"),
    ],
)
def test_bad_input_is_rejected_before_optimising(arguments, error, message, capfd):
    with pytest.raises(error) as caught:
        velquor.planarize(**arguments)
    assert message in str(caught.value)
    assert capfd.readouterr().out == ""  # the optimiser never started


def test_verbose_progress_goes_to_the_native_stdout_and_quiet_is_silent(capfd):
    points, faces = saddle_grid(cells=2)
    velquor.planarize(points, faces, method="classic", optimization_rounds=2, max_iterations=3,
                      verbose=True)
    out = capfd.readouterr().out
    assert "after round 0" in out and "after round 1" in out and "Final energy" in out
    velquor.planarize(points, faces, method="classic", optimization_rounds=2, max_iterations=3,
                      verbose=False)
    assert capfd.readouterr().out == ""


def test_report_describes_the_run():
    points, faces = saddle_grid(cells=3)
    faces = faces[:-1] + [[10, 11, 15], [10, 15, 14]]
    result, report = velquor.planarize(points, faces, [0], "classic", report=True, report_tol=1e-2,
                                       **FAST)
    assert report["method"] == "classic"
    defaults = {name: getattr(VelquorSettings(), name) for name in SETTING_NAMES}
    assert report["settings"] == {**defaults, **FAST}
    assert report["mesh"] == {"vertices": 16, "faces": 10, "face_sizes": {"3": 2, "4": 8},
                              "fixed_vertices": 1}
    assert report["planarity_before"] == velquor.planarity_summary(points, faces, tol=1e-2)
    assert report["planarity_after"] == velquor.planarity_summary(result, faces, tol=1e-2)
    moves = np.linalg.norm(result - points, axis=1)
    diagonal = np.linalg.norm(points.max(axis=0) - points.min(axis=0))
    displacement = report["displacement"]
    assert displacement["max"] == pytest.approx(moves.max())
    assert displacement["mean"] == pytest.approx(moves.mean())
    assert displacement["rms"] == pytest.approx(np.sqrt(np.mean(moves**2)))
    assert displacement["max_relative"] == pytest.approx(moves.max() / diagonal)
    assert displacement["bbox_diagonal"] == pytest.approx(diagonal)
    timings = report["timings"]
    assert set(timings) == {"validation_s", "optimization_s", "measurement_s", "total_s"}
    assert all(value >= 0 for value in timings.values())
    assert timings["total_s"] >= timings["optimization_s"]


def test_boundary_vertices_of_open_and_closed_meshes():
    _, faces = saddle_grid(cells=2)
    assert velquor.boundary_vertices(faces, 9).tolist() == [0, 1, 2, 3, 5, 6, 7, 8]
    cube = [[0, 1, 2, 3], [4, 7, 6, 5], [0, 4, 5, 1], [1, 5, 6, 2], [2, 6, 7, 3], [3, 7, 4, 0]]
    assert velquor.boundary_vertices(cube, 8).tolist() == []
