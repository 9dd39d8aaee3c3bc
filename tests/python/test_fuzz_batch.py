"""Fuzzing batches and references.

A batch of random files (some broken) with random flags writes, for every file, the bytes a single
run of that file writes, and fails the files a single run fails, with the same message. A random
reference (empty, of no area, far away, scaled, or near) is refused with a ValueError that names
the reference, or gives finite positions no less planar than the input's... never an assertion of
the optimiser. The number of examples and the seed come from the Hypothesis profile (conftest.py).
"""

import contextlib
import io
import os
import tempfile

import numpy as np
from hypothesis import HealthCheck, given, note, settings, strategies as st

import velquor
from velquor import cli
from velquor.grids import obj_text, quad_grid

SLOW = settings(suppress_health_check=[HealthCheck.too_slow], max_examples=60)


@st.composite
def mesh_files(draw):
    """The text of a small quad grid, or of a file a run must refuse."""
    kind = draw(st.sampled_from(["grid", "grid", "grid", "two corners", "empty", "nan"]))
    cells = draw(st.integers(2, 5))
    lift = draw(st.floats(-0.5, 0.5))
    points, faces = quad_grid(cells, lambda x, y: x * y + lift * x)
    if kind == "two corners":
        return obj_text(points, faces) + "f 1 2\n"
    if kind == "empty":
        return ""
    if kind == "nan":
        return obj_text(points, faces).replace("v ", "v nan ", 1).replace("nan -", "nan ", 1)
    return obj_text(points, faces)


@st.composite
def batch_flags(draw):
    flags = []
    if draw(st.booleans()):
        first = draw(st.integers(0, 20))
        flags += ["--fix", f"{first}-{first + draw(st.integers(0, 10))}"]
    if draw(st.booleans()):
        flags += ["--fix-boundary"]
    if draw(st.integers(0, 3)) == 0:
        flags += ["--method", "classic", "--optimization-rounds", str(draw(st.integers(1, 3))),
                  "--max-iterations", "10"]
    else:
        flags += ["--rounds", str(draw(st.integers(0, 4)))]
        if draw(st.booleans()):
            flags += ["--reference", "ref.obj"]
            if draw(st.booleans()):
                flags += ["--slide-boundary"]
        if draw(st.booleans()):
            flags += ["--target-planarity", "1e-4"]
    return flags


def velquor_run(*arguments):
    """`velquor ARGUMENTS` in this process: (exit status, stdout, stderr)."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        status = cli.main([str(a) for a in arguments])
    return status, out.getvalue(), err.getvalue()


@SLOW
@given(files=st.lists(mesh_files(), min_size=1, max_size=3), flags=batch_flags(),
       jobs=st.sampled_from(["1", "2"]))
def test_a_batch_writes_what_single_runs_write(files, flags, jobs):
    note(f"flags: {flags}, jobs: {jobs}")
    with tempfile.TemporaryDirectory() as directory:
        previous = os.getcwd()
        os.chdir(directory)
        try:
            points, faces = quad_grid(8, lambda x, y: x * y)
            with open("ref.obj", "w") as stream:
                stream.write(obj_text(points * 1.02, faces))
            names = []
            for number, text in enumerate(files):
                names.append(f"m{number}.obj")
                with open(names[-1], "w") as stream:
                    stream.write(text)
            status, table, _ = velquor_run("planarize", *names, "--out-dir", "out", "-j", jobs,
                                           "--quiet", *flags)
            rows = {line.split()[0]: line for line in table.splitlines()[1:1 + len(names)]}
            for name in names:
                single, _, error = velquor_run("planarize", name, "-o", f"single-{name}",
                                               "--quiet", *flags)
                if single == 0:
                    assert rows[name].endswith("  ok"), (rows[name], error)
                    with open(f"out/{name}", "rb") as a, open(f"single-{name}", "rb") as b:
                        assert a.read() == b.read()
                else:
                    message = error.strip().removeprefix("velquor: error: ")
                    assert rows[name].endswith(f"error: {message}"), (rows[name], error)
                    assert not os.path.exists(f"out/{name}")
            assert status == (0 if all(row.endswith("  ok") for row in rows.values()) else 2)
        finally:
            os.chdir(previous)


POINTS, QUADS = quad_grid(6, lambda x, y: x * y + 0.02 * np.sin(4 * x))


@st.composite
def references(draw):
    """A reference mesh for the 6 x 6 saddle: near it, or one the check must catch."""
    kind = draw(st.sampled_from(["near", "near", "empty", "no area", "far", "scaled", "few"]))
    cells = draw(st.integers(2, 12))
    bend = draw(st.floats(0.8, 1.2))
    points, faces = quad_grid(cells, lambda x, y: bend * x * y)
    faces = faces.tolist()
    if kind == "near":
        points = points + [0.0, 0.0, draw(st.floats(-0.05, 0.05))]
    elif kind == "empty":
        faces = []
    elif kind == "no area":
        points = points * [1.0, 0.0, 0.0]  # every triangle on one line
    elif kind == "far":
        points = points + draw(st.sampled_from([1.0, -1.0])) * 10.0 ** draw(st.integers(0, 12))
    elif kind == "scaled":
        points = points * 10.0 ** draw(st.sampled_from([-6, -3, -1, 1, 3, 6]))
    else:
        count = draw(st.integers(1, 3))
        faces = faces[:count]
    if draw(st.booleans()):  # as triangles
        faces = [t for f in faces for t in ([f[0], f[1], f[2]], [f[0], f[2], f[3]])]
    return kind, points, faces


@settings(suppress_health_check=[HealthCheck.too_slow])
@given(reference=references(), slide=st.booleans(), rounds=st.integers(4, 10))
def test_a_reference_is_refused_by_name_or_gives_a_finite_no_worse_result(reference, slide,
                                                                           rounds):
    kind, points, faces = reference
    note(kind)
    try:
        result, report = velquor.planarize(POINTS, QUADS, reference=(points, faces),
                                           slide_boundary=slide, rounds=rounds, report=True)
    except ValueError as error:
        assert "reference" in str(error), str(error)
        assert kind != "near" or slide, str(error)  # a near reference is refused only for its boundary
        return
    assert kind in ("near", "few", "scaled"), kind
    assert np.isfinite(result).all()
    assert report["planarity_after"]["max"] <= report["planarity_before"]["max"] + 1e-12
