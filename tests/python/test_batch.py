"""Batches: `planarize_many` on process pools and a Dask cluster, and `planarize --out-dir`."""

import json
import os
import re
import signal
import subprocess
import sys
import time
from concurrent.futures import ProcessPoolExecutor

import numpy as np
import pytest

import velquor
from velquor.grids import quad_grid


def saddle(cells, lift=0.0):
    vertices, faces = quad_grid(cells, lambda x, y: x * y + lift * x)
    return vertices, faces.tolist()


def jobs():
    """Two good meshes around a broken one (a face with two corners)."""
    first, second = saddle(4), saddle(5, lift=0.3)
    return [
        (first[0], first[1], None, {"rounds": 3}),
        (first[0], [[0, 1]], None, None),
        (second[0], second[1], [0], {"method": "classic", "optimization_rounds": 2}),
    ]


@pytest.fixture(params=["default pool", "process pool", "dask"])
def executor(request):
    if request.param == "default pool":
        yield None
    elif request.param == "process pool":
        with ProcessPoolExecutor(2) as pool:
            yield pool
    else:
        distributed = pytest.importorskip("distributed")
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster, \
                distributed.Client(cluster) as client:
            yield client.get_executor()


def test_planarize_many_matches_single_runs_and_keeps_failures_apart(executor):
    given = jobs()
    seen = []
    results = velquor.planarize_many(iter(given), executor, on_result=seen.append)

    assert [r.index for r in results] == [0, 1, 2]
    assert sorted(r.index for r in seen) == [0, 1, 2]
    assert [r.ok for r in results] == [True, False, True]
    assert isinstance(results[1].error, ValueError) and "2 corner" in str(results[1].error)
    assert results[1].vertices is None and results[1].report is None
    for result, (vertices, faces, fixed, options) in zip(results[::2], given[::2]):
        expected = velquor.planarize(vertices, faces, fixed, **{"verbose": False, **options})
        np.testing.assert_array_equal(result.vertices, expected)
        assert result.report["planarity_after"]["max"] < 0.05 and result.seconds > 0
    assert results[2].report["method"] == "classic"
    assert "threads" not in results[2].report["settings"]
    assert results[0].report["settings"]["threads"] == 1  # the jobs run side by side
    np.testing.assert_array_equal(results[2].vertices[0], given[2][0][0])  # fixed stays


@pytest.mark.parametrize("bad, message", [
    ([(np.zeros((3, 3)), [[0, 1, 2]], None)], "job 0 must be a tuple"),
    ([(np.zeros((3, 3)), [[0, 1, 2]], None, None), "mesh.obj"], "job 1 must be a tuple"),
    ([(np.zeros((3, 3)), [[0, 1, 2]], None, 3)], "options must be a mapping"),
    ([(np.zeros((3, 3)), [[0, 1, 2]], None, {"report": False})], "may not set 'report'"),
])
def test_planarize_many_rejects_malformed_jobs_before_running_any(bad, message):
    with pytest.raises(TypeError, match=message):
        velquor.planarize_many(bad, executor=object())  # never used: nothing is submitted


def write_obj(path, vertices, faces):
    lines = [f"v {x!r} {y!r} {z!r}" for x, y, z in np.asarray(vertices).tolist()]
    lines += ["f " + " ".join(str(i + 1) for i in face) for face in faces]
    path.write_text("\n".join(lines) + "\n")
    return path


def run(*arguments, cwd):
    return subprocess.run([sys.executable, "-m", "velquor", *map(str, arguments)],
                          capture_output=True, text=True, cwd=cwd, timeout=300)


def test_batch_command_runs_every_file_and_reports_each(tmp_path):
    a = write_obj(tmp_path / "a.obj", *saddle(4))
    b = write_obj(tmp_path / "b.obj", saddle(4)[0], [[0, 1]])
    c = write_obj(tmp_path / "c.obj", *saddle(5, lift=0.3))
    result = run("planarize", a, b, c, "--out-dir", "out", "-j", "2", "--fix", "0",
                 "--report", "out/summary.json", cwd=tmp_path)

    assert result.returncode == 2, result.stderr
    table = result.stdout.splitlines()
    assert table[0].split()[:2] == ["file", "faces"]
    rows = {line.split()[0]: line for line in table[1:4]}
    assert rows[str(a)].endswith("  ok") and " 16 " in rows[str(a)]
    assert "error: " in rows[str(b)] and "face has 2 corner" in rows[str(b)]
    assert "2 of 3 files planarized into out; 1 failed" in result.stdout
    assert "3/3 files, 1 failed" in result.stderr  # the one overall bar
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == [
        "a.obj", "c.obj", "summary.json"]

    single = run("planarize", a, "-o", "single.obj", "--fix", "0", "--quiet", cwd=tmp_path)
    assert single.returncode == 0, single.stderr
    assert (tmp_path / "out" / "a.obj").read_bytes() == (tmp_path / "single.obj").read_bytes()
    summary = json.loads((tmp_path / "out" / "summary.json").read_text())
    assert [row["status"] == "ok" for row in summary["files"]] == [True, False, True]
    assert summary["files"][0]["faces"] == 16 and summary["files"][0]["planarity_after"] < 1e-3


def test_batch_checks_fix_ranges_against_each_file(tmp_path):
    small = write_obj(tmp_path / "small.obj", *saddle(2))  # 9 vertices
    large = write_obj(tmp_path / "large.obj", *saddle(4))  # 25 vertices
    result = run("planarize", small, large, "--out-dir", "out", "--fix", "20-24", "--quiet",
                 cwd=tmp_path)
    rows = {line.split()[0]: line for line in result.stdout.splitlines()[1:3]}
    assert "the range 20-24 reaches outside the vertex indices 0..8" in rows[str(small)]
    assert rows[str(large)].endswith("  ok")
    # A huge range is refused per file without being expanded first.
    huge = run("planarize", small, large, "--out-dir", "out2", "--fix", "0-2000000000", "--quiet",
               cwd=tmp_path)
    assert huge.returncode == 2 and huge.stdout.count("reaches outside the vertex indices") == 2
    bad = run("planarize", small, large, "--out-dir", "out3", "--fix", "3-x", cwd=tmp_path)
    assert bad.returncode == 2 and "'3-x' is not a vertex index" in bad.stderr
    assert not (tmp_path / "out3").exists()


@pytest.mark.parametrize("arguments, message", [
    (["a.obj", "sub/a.obj", "--out-dir", "out"], "would both be written to"),
    (["a.obj", "--out-dir", "."], "would be overwritten"),
    (["a.obj", "sub/a.obj", "-o", "x.obj"], "a batch writes into --out-dir"),
    (["a.obj", "sub/a.obj", "--out-dir", "out", "-j", "0"], "-j must be at least 1"),
    (["a.obj", "sub/a.obj", "--out-dir", "out", "--plot", "p.png"], "--plot draws one mesh"),
    (["a.obj"], "required: -o/--output (or --out-dir DIR"),
])
def test_batch_command_refuses_clashes_before_running(tmp_path, arguments, message):
    write_obj(tmp_path / "a.obj", *saddle(2))
    (tmp_path / "sub").mkdir()
    write_obj(tmp_path / "sub" / "a.obj", *saddle(2))
    before = (tmp_path / "a.obj").read_bytes()
    result = run("planarize", *arguments, cwd=tmp_path)
    assert result.returncode == 2 and message in result.stderr, result.stderr
    assert not (tmp_path / "out").exists()
    assert (tmp_path / "a.obj").read_bytes() == before


def test_ctrl_c_stops_a_batch_without_starting_the_queued_files(tmp_path):
    names = [f"v{n}.obj" for n in range(6)]
    for number, name in enumerate(names):
        write_obj(tmp_path / name, *saddle(80, lift=0.1 * number))  # a second or more each
    process = subprocess.Popen(
        [sys.executable, "-m", "velquor", "planarize", *names, "--out-dir", "out", "-j", "2"],
        cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        start_new_session=True, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    assert "0/6 files" in process.stderr.readline()  # the batch has started
    time.sleep(1.0)  # let the workers start their first files
    os.killpg(process.pid, signal.SIGINT)  # what Ctrl-C in a terminal does
    _, errors = process.communicate(timeout=120)
    assert process.returncode == 130 and "velquor: error: interrupted" in errors
    finished = max([0] + [int(n) for n in re.findall(r"\] (\d+)/6 files", errors)])
    written = {p.name for p in (tmp_path / "out").iterdir()}
    # The two workers take the files in order, so at Ctrl-C the files after the first finished + 2
    # were still queued: none of them was started. One of the two in hand may have been written
    # just as the signal came, before its progress line.
    started = set(names[:finished + 2])
    assert finished + 2 < 6 and written <= started and len(written) >= finished


def children_of(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as stream:
        return [int(child) for child in stream.read().split()]


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as stream:
            return stream.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except FileNotFoundError:
        return False


@pytest.mark.skipif(not os.path.exists("/proc/self/task"), reason="needs Linux's /proc")
@pytest.mark.parametrize("jobs", ["1", "2"])
def test_sigterm_to_the_main_process_ends_the_workers_and_leaves_no_half_file(tmp_path, jobs):
    names = [f"v{n}.obj" for n in range(6)]
    for number, name in enumerate(names):
        write_obj(tmp_path / name, *saddle(40, lift=0.1 * number))  # a few seconds each
    process = subprocess.Popen(
        [sys.executable, "-m", "velquor", "planarize", *names, "--out-dir", "out", "-j", jobs],
        cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert "0/6 files" in process.stderr.readline()  # the batch has started
    time.sleep(1.5)  # the workers are in their first files
    workers = children_of(process.pid)
    assert workers
    process.terminate()  # SIGTERM to the main process only
    _, errors = process.communicate(timeout=60)
    assert process.returncode == 143 and "velquor: error: terminated" in errors
    assert "Traceback" not in errors
    deadline = time.monotonic() + 20
    while any(running(pid) for pid in workers) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert not any(running(pid) for pid in workers)
    written = sorted(p.name for p in (tmp_path / "out").iterdir())
    assert all(name in names for name in written), written  # no temporary file is left
    for name in written:  # and every file there is whole
        assert len(velquor.read_mesh(tmp_path / "out" / name).vertices) == 41 * 41
