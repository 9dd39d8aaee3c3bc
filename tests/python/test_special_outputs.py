"""Outputs that are not regular files, or may not be replaced, and outputs checked before the run."""

import json
import os
import stat
import threading

import pytest

from test_cli import run, write_saddle
from test_cli_guard import one_error_line


def read_in_background(path):
    """Read the FIFO `path` to its end in a thread; returns the thread and the list it fills."""
    received = []

    def read():
        with open(path, "rb") as stream:
            received.append(stream.read())

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    return reader, received


def test_a_named_pipe_is_written_into_and_stays_a_pipe(tmp_path):
    source = write_saddle(tmp_path / "in.obj")
    pipe = tmp_path / "pipe.obj"
    os.mkfifo(pipe)
    reader, received = read_in_background(pipe)
    result = run("planarize", source, "-o", pipe, "--quiet", cwd=tmp_path)
    reader.join(timeout=60)
    assert result.returncode == 0, result.stderr
    assert stat.S_ISFIFO(os.stat(pipe).st_mode)
    run("planarize", source, "-o", tmp_path / "regular.obj", "--quiet", cwd=tmp_path)
    assert received == [(tmp_path / "regular.obj").read_bytes()]


def test_a_device_node_is_written_into_and_stays_a_device(tmp_path):
    source = write_saddle(tmp_path / "in.obj")
    device = tmp_path / "null.obj"
    try:  # a private node of the null device, so the system's /dev/null is never at risk
        os.mknod(device, stat.S_IFCHR | 0o666, os.makedev(1, 3))
    except (PermissionError, OSError) as error:
        pytest.skip(f"cannot make a device node here: {error}")
    for flag in ("-o", "--report"):
        output = device if flag == "-o" else tmp_path / "out.obj"
        arguments = ["-o", output] + (["--report", device] if flag == "--report" else [])
        result = run("planarize", source, "--quiet", *arguments, cwd=tmp_path)
        assert result.returncode == 0, result.stderr
        assert stat.S_ISCHR(os.stat(device).st_mode)


def test_a_report_on_stdout_is_written_there(tmp_path):
    source = write_saddle(tmp_path / "in.obj")
    result = run("planarize", source, "-o", "out.obj", "--quiet", "--report", "/dev/stdout",
                 cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    document = result.stdout[result.stdout.index("{\n"):result.stdout.rindex("}\n") + 2]
    assert json.loads(document)["output"] == "out.obj"


@pytest.mark.parametrize("flag", ["-o", "--report"])
def test_a_read_only_file_is_refused_before_the_run_and_kept(tmp_path, flag):
    source = write_saddle(tmp_path / "in.obj")
    kept = tmp_path / ("kept.obj" if flag == "-o" else "kept.json")
    kept.write_text("keep me\n")
    kept.chmod(0o444)
    other = ["--report", "run.json"] if flag == "-o" else ["-o", "out.obj"]
    result = run("planarize", source, flag, kept, *other, cwd=tmp_path)
    one_error_line(result, str(kept), "read-only")
    assert kept.read_text() == "keep me\n" and stat.S_IMODE(os.stat(kept).st_mode) == 0o444
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(["in.obj", kept.name])


def test_a_3dm_output_that_cannot_hold_the_faces_is_refused_before_the_run(tmp_path):
    pytest.importorskip("rhino3dm")
    pentagon = tmp_path / "pentagon.obj"
    pentagon.write_text("v 0 0 0\nv 1 0 0\nv 1.5 1 0.3\nv 0.5 1.6 0\nv -0.5 1 0\nf 1 2 3 4 5\n")
    result = run("planarize", pentagon, "-o", "out.3dm", "--report", "run.json", cwd=tmp_path)
    one_error_line(result, "face 0 has 5 corners", ".3dm")
    assert "planarity" not in result.stdout  # refused before the run
    assert sorted(p.name for p in tmp_path.iterdir()) == ["pentagon.obj"]
