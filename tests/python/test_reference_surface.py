"""Closeness to the input mesh as a surface (reference="surface"): vertices slide along it."""

import numpy as np
import pytest

import velquor
from test_edge_floor_and_target import twisted_grid


def sphere_patch(n, noise=0.01, seed=3):
    """A sheared n x n vertex grid on the unit sphere (skew quads), with Gaussian noise."""
    ticks = np.linspace(-0.6, 0.6, n)
    u, v = np.meshgrid(ticks, ticks, indexing="ij")
    directions = np.stack([u.ravel() + 0.3 * v.ravel(), v.ravel(), np.ones(n * n)], axis=1)
    points = directions / np.linalg.norm(directions, axis=1, keepdims=True)
    points += np.random.default_rng(seed).normal(scale=noise, size=points.shape)
    faces = [[i * n + j, (i + 1) * n + j, (i + 1) * n + j + 1, i * n + j + 1]
             for i in range(n - 1) for j in range(n - 1)]
    return points, faces


def test_vertices_slide_along_a_sphere_instead_of_leaving_it():
    points, faces = sphere_patch(8)
    # Without fairness, which holds the sheared layout and so pulls the vertices off the surface
    # as well as along it: this compares what the closeness alone does.
    runs = {reference: velquor.planarize(points, faces, report=True, reference=reference, fairness=0)
            for reference in ("positions", "surface")}
    radial, moved = {}, {}
    for reference, (result, report) in runs.items():
        assert report["planarity_after"]["max"] < 1e-8
        radial[reference] = np.sqrt(np.mean(
            (np.linalg.norm(result, axis=1) - np.linalg.norm(points, axis=1)) ** 2))
        moved[reference] = report["displacement"]["rms"]
    assert radial["surface"] < 0.6 * radial["positions"]  # closer to the surface ...
    assert moved["surface"] > 1.5 * moved["positions"]  # ... by moving along it
    distance = runs["surface"][1]["reference_distance"]
    assert 0 < distance["rms_relative"] <= distance["max_relative"] < 0.05
    assert runs["positions"][1]["reference_distance"] == {"rms_relative": 0.0, "max_relative": 0.0}


def test_the_tangential_weight_keeps_vertices_nearer_their_input_positions():
    points, faces = twisted_grid(8, noise=0.02)
    # Without fairness, which on the skew grid moves the vertices along the surface by itself.
    moves = [velquor.planarize(points, faces, report=True, reference="surface",
                               tangential_weight=weight, fairness=0)[1]["displacement"]["rms"]
             for weight in (0.01, 1.0)]
    assert moves[1] < 0.8 * moves[0]


def test_fixed_vertices_stay_with_a_reference_surface():
    points, faces = sphere_patch(6)
    fixed = [0, 5, 30, 35]
    result = velquor.planarize(points, faces, fixed, reference="surface")
    np.testing.assert_array_equal(result[fixed], points[fixed])


def fine_sphere(n=40):
    """A triangle mesh of the unit sphere over the region of sphere_patch, n x n vertices."""
    ticks = np.linspace(-0.8, 0.8, n)
    u, v = np.meshgrid(ticks, ticks, indexing="ij")
    directions = np.stack([u.ravel(), v.ravel(), np.ones(n * n)], axis=1)
    points = directions / np.linalg.norm(directions, axis=1, keepdims=True)
    triangles = [[i * n + j, (i + 1) * n + j, (i + 1) * n + j + 1] for i in range(n - 1)
                 for j in range(n - 1)]
    triangles += [[i * n + j, (i + 1) * n + j + 1, i * n + j + 1] for i in range(n - 1)
                  for j in range(n - 1)]
    return points, triangles


def test_a_reference_mesh_of_the_design_surface_holds_the_vertices_on_it():
    points, faces = sphere_patch(8, noise=0.0)  # the panels' corners lie on the unit sphere

    def radial(reference):
        result, report = velquor.planarize(points, faces, report=True, reference=reference,
                                           fairness=0)  # as above
        assert report["planarity_after"]["max"] < 1e-7
        return np.sqrt(np.mean((np.linalg.norm(result, axis=1) - 1.0) ** 2)), report

    on_positions, _ = radial("positions")
    on_own_mesh, _ = radial("surface")  # the coarse input: chords below the sphere
    on_sphere, report = radial(fine_sphere())
    assert on_sphere < 0.6 * on_own_mesh < 0.6 * on_positions
    assert report["reference_distance"]["max_relative"] < 0.01


@pytest.mark.parametrize(
    "options, error, message",
    [(dict(reference="mesh.obj"), ValueError, "option 'reference' must be one of 'positions', 'surface'"),
     (dict(reference=(np.eye(3), [[0, 1, 5]])), ValueError, "5"),
     (dict(reference=None), ValueError, "option 'reference' must be one of"),
     (dict(tangential_weight=-1.0), ValueError, "option 'tangential_weight' must be")],
)
def test_bad_reference_options_are_rejected(options, error, message):
    points, faces = twisted_grid(3)
    with pytest.raises(error, match=message):
        velquor.planarize(points, faces, **options)


def test_cli_holds_the_vertices_to_the_surface_and_says_how_close(tmp_path):
    import subprocess
    import sys

    from test_held_faces import write_obj

    points, faces = sphere_patch(6)
    source = write_obj(tmp_path / "sphere.obj", points, faces)
    shown = subprocess.run([sys.executable, "-m", "velquor", "planarize", str(source), "-o",
                            str(tmp_path / "out.obj"), "--quiet", "--reference", "surface"],
                           capture_output=True, text=True, timeout=120)
    assert shown.returncode == 0, shown.stderr
    assert "distance from the reference surface: RMS" in shown.stdout

    sphere = write_obj(tmp_path / "reference.obj", *fine_sphere(20))
    given = subprocess.run([sys.executable, "-m", "velquor", "planarize", str(source), "-o",
                            str(tmp_path / "out.obj"), "--quiet", "--reference", str(sphere),
                            "--report", str(tmp_path / "run.json")],
                           capture_output=True, text=True, timeout=120)
    assert given.returncode == 0, given.stderr
    import json

    assert json.loads((tmp_path / "run.json").read_text())["settings"]["reference"] == str(sphere)
