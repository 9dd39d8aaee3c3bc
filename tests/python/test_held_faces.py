"""Why faces stay above the tolerance: the diagnosis in the robust report and the CLI."""

import subprocess
import sys

import numpy as np
import pytest

import velquor
from test_edge_floor_and_target import floor_bound_grid, twisted_grid


def all_corners_fixed():
    points, faces = twisted_grid(5, noise=0.03)
    skew = int(np.argmax(velquor.planarity(points, faces)))
    return points, faces, np.array(faces[skew]), {skew}


def floor_bound():
    points, faces, fixed = floor_bound_grid()
    return points, faces, fixed, None


def straight_sides():
    """The exact twisted grid with its boundary fixed: each side is a straight line, so the row
    of faces along it must lie in one plane through it, and at the corners these disagree."""
    points, faces = twisted_grid(4)
    return points, faces, velquor.boundary_vertices(faces, len(points)), None


@pytest.mark.parametrize(
    "mesh, cause",
    [(all_corners_fixed, "all corners fixed"), (floor_bound, "edge at the floor"),
     (straight_sides, "fixed straight side")],
)
def test_each_held_face_is_listed_with_its_cause(mesh, cause):
    points, faces, fixed, expected = mesh()
    result, report = velquor.planarize(points, faces, fixed, report=True)
    errors = velquor.planarity(result, faces)
    diagnosis = report["diagnosis"]
    listed = {entry["face"] for entry in diagnosis["faces"]}
    assert listed == set(np.flatnonzero(errors > 1e-3))
    assert sum(diagnosis["causes"].values()) == len(listed) > 0
    with_cause = {entry["face"] for entry in diagnosis["faces"] if entry["cause"] == cause}
    assert with_cause and (expected is None or with_cause == expected)
    free = [f for f, face in enumerate(faces) if not set(face) <= set(np.asarray(fixed).tolist())]
    assert diagnosis["max_planarity_changeable"] == pytest.approx(errors[free].max())


def test_a_run_that_meets_the_tolerance_lists_no_face():
    points, faces = twisted_grid(6, noise=0.02)
    _, report = velquor.planarize(points, faces, report=True)
    assert report["diagnosis"]["faces"] == []
    assert report["diagnosis"]["max_planarity_changeable"] == report["planarity_after"]["max"]


def write_obj(path, points, faces):
    path.write_text("".join(f"v {x!r} {y!r} {z!r}\n" for x, y, z in points.tolist())
                    + "".join("f " + " ".join(str(i + 1) for i in f) + "\n" for f in faces))
    return path


def test_cli_summary_names_causes_targets_and_what_to_relax(tmp_path):
    def run(path, *arguments):
        return subprocess.run([sys.executable, "-m", "velquor", "planarize", str(path), "-o",
                               str(tmp_path / "out.obj"), "--quiet", *arguments],
                              capture_output=True, text=True, timeout=120)

    points, faces, _, _ = straight_sides()
    held = run(write_obj(tmp_path / "twisted.obj", points, faces), "--fix-boundary")
    assert held.returncode == 0, held.stderr
    assert "held faces: max planarity" in held.stdout
    assert "fixed straight side: the row along this straight fixed side must lie in one plane" in held.stdout

    points, faces, _ = floor_bound_grid()
    floor = run(write_obj(tmp_path / "floor.obj", points, faces), "--fix-boundary")
    assert "edge at the floor: an edge is at the floor of 0.8" in floor.stdout
    assert "lower --min-edge-ratio" in floor.stdout
    guarded = run(tmp_path / "floor.obj", "--fix-boundary", "--min-edge-ratio", "0.5", "--tol", "1e-6")
    assert "corner at the guard: a corner is at the corner guard (kept within 15° to 165°" in guarded.stdout
    assert "lower --corner-band" in guarded.stdout
    freed = run(tmp_path / "floor.obj", "--fix-boundary", "--min-edge-ratio", "0.5", "--tol", "1e-6",
                "--corner-band", "0")
    assert freed.returncode == 0, freed.stderr
    assert "held faces" not in freed.stdout and "faces above 1e-06: 0 of 9" in freed.stdout

    points, faces = twisted_grid(7, noise=0.02)
    target = run(write_obj(tmp_path / "noisy.obj", points, faces), "--target-planarity", "1e-3")
    assert "target planarity 0.001: reached after round" in target.stdout
    assert "faces above 0.001: 0 of 36" in target.stdout
    classic = run(tmp_path / "noisy.obj", "--method", "classic", "--target-distance", "1e-3")
    assert classic.returncode == 2 and "applies to the robust method only" in classic.stderr


def test_a_held_trimmed_roof_is_floor_bound_far_inside_and_a_lower_floor_frees_it():
    """With its boundary fixed, the planar solution squashes the boundary triangles (their free
    corner comes close to the outline). The default floor of 0.8 leaves room for that; a floor of
    0.99 forbids it, which holds faces far from the triangles too."""
    from velquor.grids import roof

    points, faces = roof((32, 20))
    fixed = velquor.boundary_vertices(faces, len(points))
    _, planar = velquor.planarize(points, faces, fixed, report=True, report_tol=1e-6)
    assert planar["diagnosis"]["faces"] == [] and planar["planarity_after"]["max"] <= 1e-6
    # Without the layout terms, so that the floor alone holds them.
    _, held = velquor.planarize(points, faces, fixed, report=True, report_tol=1e-6, min_edge_ratio=0.99,
                                corner_band=0, fairness=0)
    diagnosis = held["diagnosis"]
    assert diagnosis["max_planarity_changeable"] > 1e-6
    assert diagnosis["causes"]["edge at the floor"] > 0 and diagnosis["causes"]["floor elsewhere"] > 0
    assert diagnosis["causes"]["none found"] == 0 and diagnosis["edges_at_floor"] > 0
    from velquor._diagnosis import diagnosis_lines

    shown = "\n".join(diagnosis_lines(diagnosis, 0.8))
    assert (f"floor elsewhere: {diagnosis['edges_at_floor']} edges elsewhere in their free region "
            "are at the floor of 0.8") in shown and "--min-edge-ratio" in shown
    _, freed = velquor.planarize(points, faces, fixed, report=True, report_tol=1e-6,
                                 min_edge_ratio=0.2)
    assert freed["diagnosis"]["faces"] == [] and freed["planarity_after"]["max"] <= 1e-6


def test_a_straight_side_whose_vertices_slide_holds_its_row_like_a_fixed_one():
    """Sliding vertices stay on the side's line and the corners stay, so the rows along the
    straight sides of the exact twisted grid must still lie in planes that disagree, unless the
    run folds far out of the surface."""
    points, faces = twisted_grid(5)
    _, report = velquor.planarize(points, faces, report=True, slide_boundary=True)
    causes = report["diagnosis"]["causes"]
    assert report["planarity_after"]["max"] > 1e-2
    assert causes["fixed straight side"] > sum(causes.values()) / 2
    assert causes["none found"] == 0
