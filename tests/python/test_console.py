"""The command's stdout in a pipe: the classic module's lines without colour codes, in order."""

import subprocess
import sys
import textwrap

import numpy as np
import pytest
import velquormodule
from velquor.grids import obj_text, quad_grid

ESCAPE = "\x1b["


def write_grid(path, cells=3):
    path.write_text(obj_text(*quad_grid(cells, lambda x, y: x * y)))
    return path


def test_classic_lines_reach_a_pipe_without_escape_codes_and_in_order(tmp_path):
    source = write_grid(tmp_path / "grid.obj")
    result = subprocess.run(
        [sys.executable, "-m", "velquor", "planarize", source, "-o", tmp_path / "out.obj",
         "--method", "classic", "--optimization-rounds", "3", "--max-iterations", "5"],
        capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert ESCAPE not in result.stdout
    lines = result.stdout.splitlines()
    rounds = [i for i, line in enumerate(lines) if "after round" in line]
    assert [lines[i].split("after round ")[1].split(":")[0] for i in rounds] == ["0", "1", "2"]
    assert lines[0].startswith(str(source))  # our line before the module's ...
    assert rounds[-1] < lines.index(next(l for l in lines if l.startswith("planarity before")))


def test_the_module_itself_keeps_its_colours(capfd):
    settings = velquormodule.VelquorSettings()
    settings.optimization_rounds = 1
    settings.max_iterations = 1
    square = [np.array(p, dtype=float) for p in ([0, 0, 0], [1, 0, 0], [1, 1, 0.2], [0, 1, 0])]
    velquormodule.velquor_faces(square, [[0, 1, 2, 3]], [], settings)
    assert "\x1b[32m" in capfd.readouterr().out


def test_robust_bar_counts_rounds_from_zero_like_the_classic_lines(tmp_path):
    source = write_grid(tmp_path / "grid.obj")
    result = subprocess.run(
        [sys.executable, "-m", "velquor", "planarize", source, "-o", tmp_path / "out.obj",
         "--rounds", "3"], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    bar = [line.split("]", 1)[1].split("  ")[0].strip() for line in result.stderr.splitlines()]
    assert bar == ["round 0 (1 of 3 done)", "round 1 (2 of 3 done)", "round 2 (3 of 3 done)"]


@pytest.mark.parametrize("lines", [1, 50_000])
def test_everything_written_to_the_descriptor_is_forwarded(lines):
    # Far more than a pipe holds, written by "native" code straight to descriptor 1, with the
    # last line unterminated.
    program = textwrap.dedent(f"""
        import os, sys
        from velquor.cli.console import plain_stdout
        print("before", flush=True)
        with plain_stdout():
            os.write(1, b"\\x1b[32mgreen\\x1b[0m line\\n" * {lines} + b"\\x1b[33mtail")
            print("python", flush=True)
        print("after")
    """)
    result = subprocess.run([sys.executable, "-c", program], capture_output=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout == b"before\n" + b"green line\n" * lines + b"tailpython\nafter\n"
