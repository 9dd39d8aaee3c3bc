"""A reference the mesh cannot be held to is refused, naming it; no reference is silently ignored."""

import numpy as np
import pytest

import velquor
from velquor.grids import obj_text, quad_grid
from test_cli import run
from test_cli_guard import one_error_line

SADDLE = quad_grid(8, lambda x, y: x * y)
POINTS, FACES = SADDLE[0], SADDLE[1].tolist()
LINE = (np.array([[0.0, 0, 0], [1, 0, 0], [2, 0, 0]]), [[0, 1, 2]])  # a triangle of no area

FAR = [
    ("offset by a third of the diagonal", (POINTS + [0, 0, 1.0], FACES), "far from the mesh"),
    ("in millimetres", (POINTS * 1000, FACES), "far from the mesh"),
    ("a million away", (POINTS + 1e6, FACES), "far from the mesh"),
    ("half the size", (POINTS * 0.5, FACES), "far from the mesh"),
    ("one triangle in a corner", (POINTS[[0, 1, 9]], [[0, 1, 2]]), "far from the mesh"),
    ("no area", LINE, "no face of positive area"),
]


@pytest.mark.parametrize("slide", [False, True], ids=["held", "sliding"])
@pytest.mark.parametrize("reference, message", [c[1:] for c in FAR], ids=[c[0] for c in FAR])
def test_a_reference_far_from_the_mesh_is_refused(reference, message, slide):
    with pytest.raises(ValueError, match="the reference") as raised:
        velquor.planarize(POINTS, FACES, reference=reference, slide_boundary=slide)
    if not slide:
        assert message in str(raised.value)


@pytest.mark.parametrize("slide", [False, True], ids=["held", "sliding"])
@pytest.mark.parametrize("offset", [0.05, 0.2])
def test_a_reference_near_the_mesh_gives_a_finite_planar_result(offset, slide):
    # Sliding on the saddle's straight sides, its panels are planar only with folded corners,
    # which the corner guard refuses (and names); this is about the reference, so without it.
    guard = {"corner_band": 0} if slide else {}
    result, report = velquor.planarize(POINTS, FACES, reference=(POINTS + [0, 0, offset], FACES),
                                       slide_boundary=slide, report=True, **guard)
    assert np.isfinite(result).all() and report["planarity_after"]["max"] < 1e-6


def test_a_sliding_boundary_far_from_the_reference_boundary_is_refused():
    shifted = (POINTS + [0.3, 0.15, 0], FACES)  # the surface is near, its boundary is not
    with pytest.raises(ValueError, match="the reference's boundary is far from the mesh's"):
        velquor.planarize(POINTS, FACES, reference=shifted, slide_boundary=True)


REFERENCE_FILES = [
    ("points.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\n", "the file has no faces"),
    ("empty.obj", "", "the file has no faces"),
    ("flat.obj", "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 3 0 0\nf 1 2 3\nf 2 3 4\n", "no face of positive area"),
    ("far.obj", obj_text(POINTS + 1e6, FACES), "far from the mesh"),
    ("millimetres.obj", obj_text(POINTS * 1000, FACES), "far from the mesh"),
    ("nan.obj", "v 0 0 nan\nv 1 0 0\nv 1 1 0\nf 1 2 3\n", "not a finite number"),
    ("missing.obj", None, "No such file"),
]


@pytest.mark.parametrize("flags", [[], ["--slide-boundary"]], ids=["held", "sliding"])
@pytest.mark.parametrize("name, content, message", REFERENCE_FILES,
                         ids=[c[0] for c in REFERENCE_FILES])
def test_a_bad_reference_file_is_one_error_line_naming_it(tmp_path, name, content, message, flags):
    (tmp_path / "in.obj").write_text(obj_text(POINTS, FACES))
    if content is not None:
        (tmp_path / name).write_text(content)
    for batch in (False, True):
        output = ["--out-dir", "out"] if batch else ["-o", "out.obj"]
        result = run("planarize", "in.obj", *output, "--reference", name, "--report", "run.json",
                     *flags, cwd=tmp_path)
        if batch:  # the file's row names the reference and the batch fails
            assert result.returncode == 2 and name in result.stdout and message in result.stdout
        else:
            one_error_line(result, name, message)
            assert not (tmp_path / "out.obj").exists() and not (tmp_path / "run.json").exists()
