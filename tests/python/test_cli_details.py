"""Details of the command's output: counts in words, outputs written through symbolic links."""

import os
import subprocess
import sys

import pytest

import velquor


def run(*arguments):
    return subprocess.run([sys.executable, "-m", "velquor", *map(str, arguments)],
                          capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize(
    "obj, description",
    [
        ("v 0 0 0\nv 1 0 0\nv 1 1 0.1\nv 0 1 0\nf 1 2 3 4\n", "4 vertices, 1 face (1 quad)"),
        ("v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n", "3 vertices, 1 face (1 triangle)"),
        ("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0.1\nf 1 2 3\nf 1 3 4\n"
         "f 2 5 6 3\n", "6 vertices, 3 faces (2 triangles, 1 quad)"),
        # A mesh without faces is refused, in words too.
        ("v 0 0 0\n", "the file has no faces (1 vertex); there is nothing to measure"),
    ],
)
def test_counts_read_as_words(tmp_path, obj, description):
    source = tmp_path / "mesh.obj"
    source.write_text(obj)
    result = run("check", source)
    first = result.stdout.splitlines()[0] if result.stdout else result.stderr.splitlines()[0]
    assert first.endswith(f"{source}: {description}"), result.stderr


def test_a_single_fixed_vertex_is_counted_in_the_singular(tmp_path):
    source = tmp_path / "quad.obj"
    source.write_text("v 0 0 0\nv 1 0 0\nv 1 1 0.1\nv 0 1 0\nf 1 2 3 4\n")
    result = run("planarize", source, "-o", tmp_path / "out.obj", "--quiet", "--fix", "0")
    assert result.returncode == 0, result.stderr
    assert "; 1 vertex fixed" in result.stdout


@pytest.mark.parametrize("extra", [[], ["--report", "{link_dir}/run.json"]])
def test_outputs_named_by_a_symbolic_link_are_written_through_it(tmp_path, extra):
    source = tmp_path / "quad.obj"
    source.write_text("v 0 0 0\nv 1 0 0\nv 1 1 0.1\nv 0 1 0\nf 1 2 3 4\n")
    elsewhere = tmp_path / "store"
    elsewhere.mkdir()
    (elsewhere / "flat.obj").write_text("old\n")
    (elsewhere / "run.json").write_text("old\n")
    links = tmp_path / "links"
    links.mkdir()
    os.symlink(elsewhere / "flat.obj", links / "flat.obj")
    os.symlink(elsewhere / "run.json", links / "run.json")
    result = run("planarize", source, "-o", links / "flat.obj", "--quiet",
                 *[a.format(link_dir=links) for a in extra])
    assert result.returncode == 0, result.stderr
    for name in ("flat.obj", "run.json"):
        assert os.path.islink(links / name)
        assert os.readlink(links / name) == str(elsewhere / name)
    assert velquor.read_mesh(elsewhere / "flat.obj").vertices.shape == (4, 3)
    assert ((elsewhere / "run.json").read_text() != "old\n") == bool(extra)
    assert sorted(os.listdir(elsewhere)) == ["flat.obj", "run.json"]  # no temporary file left
