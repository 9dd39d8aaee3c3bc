"""The command as a fabrication guard: it never passes a mesh it did not measure, never
overwrites a file it was not asked to, and copes with closed or broken standard streams."""

import errno
import os
import struct
import subprocess
import sys

import numpy as np
import pytest

import velquor
from velquor import cli

from test_cli import FAST, run, write_saddle

QUAD_OBJ = "v 0 0 0\nv 1 0 {z}\nv 1 1 0.2\nv 0 1 0\nf 1 2 3 4\n"
BINARY_PLY = (b"ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty double x\n"
              b"property double y\nproperty double z\nelement face 1\n"
              b"property list uchar int vertex_indices\nend_header\n"
              + np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0.2], [0, 1, 0]], float).tobytes()
              + struct.pack("<B4i", 4, 0, 1, 2, 3))

UNMEASURABLE = [
    ("nan.obj", QUAD_OBJ.format(z="nan"), "nan.obj:2: vertex 1 has a coordinate that is not a finite"),
    ("inf.obj", QUAD_OBJ.format(z="-inf"), "inf.obj:2: vertex 1"),
    ("huge.obj", QUAD_OBJ.format(z="1e400"), "huge.obj:2: vertex 1"),
    ("nan.off", "OFF\n4 1 0\nnan nan nan\nnan nan nan\nnan nan nan\nnan nan nan\n4 0 1 2 3\n",
     "nan.off: vertex 0 has a coordinate that is not a finite number: [nan, nan, nan] (4 such"),
    ("empty.obj", "", "empty.obj: the file has no faces"),
    ("notes.obj", "shopping list\nmilk, eggs\n", "notes.obj: the file has no faces"),
    ("renamed.obj", BINARY_PLY, "renamed.obj"),
    ("negative.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
                     "property float z\nelement face -1\nproperty list uchar int vertex_indices\n"
                     "end_header\n0 0 0\n", "negative.ply:7: the element count must be 0 or more"),
    ("points.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\n", "points.obj: the file has no faces (3 vertices)"),
]


def write(path, content):
    path.write_bytes(content if isinstance(content, bytes) else content.encode())
    return path


def one_error_line(result, *fragments):
    assert result.returncode == 2, (result.stdout, result.stderr)
    lines = result.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("velquor: error: "), result.stderr
    for fragment in fragments:
        assert fragment in lines[0]
    assert "Traceback" not in result.stderr and "\033" not in result.stdout + result.stderr


@pytest.mark.parametrize("name, content, message", UNMEASURABLE, ids=[u[0] for u in UNMEASURABLE])
def test_nothing_unmeasured_passes_check_or_is_planarized(tmp_path, name, content, message):
    path = write(tmp_path / name, content)
    one_error_line(run("check", path, cwd=tmp_path), message)
    out = tmp_path / "out.obj"
    one_error_line(run("planarize", name, "-o", out, cwd=tmp_path), message)
    assert not out.exists()


def test_a_nan_vertex_in_a_larger_mesh_is_not_counted_as_flat(tmp_path):
    path = write_saddle(tmp_path / "saddle.obj")
    lines = path.read_text().splitlines()
    lines[7] = "v 0.5 nan 0.25"
    path.write_text("\n".join(lines) + "\n")
    one_error_line(run("check", path), "saddle.obj:8: vertex 5")


def test_a_bom_obj_is_planarized_like_the_same_file_without_it(tmp_path):
    plain = write_saddle(tmp_path / "plain.obj")
    plain.write_text("\n".join(plain.read_text().splitlines()[2:]) + "\n")  # a vertex first
    write(tmp_path / "marked.obj", b"\xef\xbb\xbf" + plain.read_bytes())
    for name in ("plain", "marked"):
        assert run("planarize", f"{name}.obj", "-o", f"{name}_out.obj", *FAST,
                   cwd=tmp_path).returncode == 0
    plain_out, marked_out = (tmp_path / "plain_out.obj").read_bytes(), (tmp_path / "marked_out.obj").read_bytes()
    assert marked_out == b"\xef\xbb\xbf" + plain_out


@pytest.mark.parametrize("extra, message", [
    (["--report", "{input}"], "--report {input} names the input"),
    (["--plot", "{input}"], "--plot {input} names the input"),
    (["--report", "{output}"], "--report {output} names the output mesh"),
    (["--report", "{link}"], "--report {link} names the input"),
    (["--report", "same.json", "--plot", "same.json"], "--plot same.json names the file of --report"),
])
def test_outputs_never_overwrite_the_input_or_each_other(tmp_path, extra, message):
    path = write_saddle(tmp_path / "a.obj")
    original = path.read_bytes()
    (tmp_path / "link.obj").symlink_to(path)
    names = dict(input="a.obj", output="out.obj", link="link.obj")
    arguments = [part.format(**names) for part in extra]
    result = run("planarize", "a.obj", "-o", "out.obj", *arguments, *FAST, cwd=tmp_path)
    one_error_line(result, message.format(**names))
    assert path.read_bytes() == original
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.obj", "link.obj"]


def test_fix_ranges_are_checked_before_they_are_expanded(tmp_path):
    path = write_saddle(tmp_path / "a.obj")
    one_error_line(run("planarize", path, "-o", tmp_path / "out.obj", "--fix", "3,20-2000000000"),
                   "--fix: the range 20-2000000000 reaches outside the vertex indices 0..24")


def test_a_failed_picture_leaves_no_file_and_names_the_path(tmp_path, monkeypatch, capsys):
    pytest.importorskip("matplotlib")
    from velquor import _plot

    def full_disk(path, *_):
        with open(path, "wb") as stream:
            stream.write(b"\x89PNG")
        raise OSError(errno.ENOSPC, "No space left on device")

    monkeypatch.setattr(_plot, "plot_planarity", full_disk)
    path = write_saddle(tmp_path / "a.obj")
    picture = tmp_path / "view.png"
    assert cli.main(["check", str(path), "--plot", str(picture)]) == 2
    assert capsys.readouterr().err == f"velquor: error: {picture}: No space left on device\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.obj"]


@pytest.mark.skipif(os.geteuid() == 0, reason="root may write into any folder")
def test_an_unwritable_folder_is_refused_before_the_optimisation(tmp_path):
    path = write_saddle(tmp_path / "a.obj")
    locked = tmp_path / "locked"
    locked.mkdir()
    locked.chmod(0o500)
    try:
        one_error_line(run("planarize", path, "-o", tmp_path / "out.obj",
                           "--report", locked / "r.json"), f"cannot write {locked / 'r.json'}")
    finally:
        locked.chmod(0o700)
    assert not (tmp_path / "out.obj").exists()


def run_in_shell(redirection, *arguments, cwd):
    script = f'exec "$0" -m velquor "$@" {redirection}'
    return subprocess.run(["sh", "-c", script, sys.executable, *map(str, arguments)],
                          capture_output=True, text=True, cwd=cwd, timeout=120)


@pytest.mark.parametrize("redirection", [">&-", "2>&-", ">&- 2>&-"])
@pytest.mark.parametrize("method", ["robust", "classic"])
def test_closed_streams_neither_fail_nor_leak_into_files(tmp_path, redirection, method):
    write_saddle(tmp_path / "a.obj")
    result = run_in_shell(redirection, "planarize", "a.obj", "-o", "out.obj", "--report", "r.json",
                          "--method", method, "--max-iterations", "10", cwd=tmp_path)
    assert result.returncode == 0
    assert "Traceback" not in result.stderr and "error" not in result.stderr
    # Nothing printed (by Python or by the compiled module) may land in a file opened later.
    assert b"Energy" not in (tmp_path / "out.obj").read_bytes()
    assert velquor.read_mesh(tmp_path / "out.obj").faces == velquor.read_mesh(tmp_path / "a.obj").faces
    assert (tmp_path / "r.json").read_text().startswith("{")


@pytest.mark.parametrize("command", [["check", "a.obj", "--tol", "1"],
                                     ["planarize", "a.obj", "-o", "out.obj", *FAST]])
def test_a_reader_that_left_is_no_error(tmp_path, command):
    write_saddle(tmp_path / "a.obj")
    reading, writing = os.pipe()
    os.close(reading)  # like `| head -c 0`: the reader is gone before the first line
    try:
        result = subprocess.run([sys.executable, "-m", "velquor", *command], stdout=writing,
                                stderr=subprocess.PIPE, text=True, cwd=tmp_path, timeout=120)
    finally:
        os.close(writing)
    assert result.returncode == 0 and result.stderr == ""
    if command[0] == "planarize":
        assert velquor.read_mesh(tmp_path / "out.obj").faces


def test_failures_of_the_robust_method_are_one_line_on_stderr_only(tmp_path):
    tiny = "v 0 0 0\nv 1 0 0\nv 1 1 0.2\nv 0 1 0\nv 0 0 1e-38\nv 1e-38 0 0\nv 1e-38 1e-38 1e-38\n"
    path = write(tmp_path / "tiny.obj", tiny + "f 1 2 3 4\nf 5 6 7 1\n")
    result = run("planarize", path, "-o", tmp_path / "out.obj", "--quiet")
    one_error_line(result, "Face 1 is degenerate")
    assert "[ERROR]" not in result.stdout


def test_quiet_classic_prints_no_warning_lines(tmp_path):
    path = write_saddle(tmp_path / "a.obj")
    result = run("planarize", path, "-o", tmp_path / "out.obj", "--method", "classic", "--quiet",
                 "--convergence-eps", "0", "--optimization-rounds", "2")
    assert result.returncode == 0, result.stderr
    assert "WARNING" not in result.stdout and "\033" not in result.stdout
    assert "planarity after" in result.stdout


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
def test_a_full_stdout_is_an_error_that_names_it(tmp_path):
    write_saddle(tmp_path / "a.obj")
    with open("/dev/full", "w") as full:
        result = subprocess.run([sys.executable, "-m", "velquor", "check", "a.obj", "--tol", "1"],
                                stdout=full, stderr=subprocess.PIPE, text=True, cwd=tmp_path,
                                timeout=120)
    assert result.returncode == 2
    assert result.stderr == "velquor: error: <stdout>: No space left on device\n"
