"""Mesh files through velquor.read_mesh / write_mesh: OBJ, PLY and OFF, faces never triangulated."""

import os
import struct
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import velquor

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"

# Everything an OBJ from Rhino, Blender or MeshLab may hold, with CRLF line endings on some lines.
OBJ_TEXT = (
    b"# exported by hand\n"
    b"mtllib panels.mtl\r\n"
    b"o facade\n"
    b"v 0 0 0\n"
    b"v 1.0 0.0 0.0 # trailing comment\n"
    b"v\t1 1 0.25 1.0\n"  # tab separator and a w component
    b"v 0 1 0 0.5 0.5 0.5\r\n"  # vertex colour
    b"v 2 0 \\\n  0.1\n"  # statement continued on the next line
    b"vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    b"vn 0 0 1\n"
    b"g front\xe9\n"  # a Latin-1 group name must survive as the same byte
    b"usemtl glass\n"
    b"s off\n"
    b"f 1/1/1 2/2/1 3/3/1 4/4/1\n"
    b"f -4//1 5//1 -3//1\n"  # negative indices count back from the last vertex so far
    b"l 1 5\n"
    b"f 2/2 5/1 3/3 # a comment after a face\n"
)


def read_obj_text(tmp_path, data=OBJ_TEXT, name="mesh.obj"):
    path = tmp_path / name
    path.write_bytes(data)
    return path, velquor.read_mesh(path)


def awkward_doubles(shape, seed=0):
    """Doubles that only survive a round trip when printed with all their digits."""
    rng = np.random.default_rng(seed)
    return rng.normal(size=shape) * 10.0 ** rng.integers(-12, 12, size=shape) + 1 / 3


def test_obj_reader_understands_corner_tokens_negative_indices_and_continuations(tmp_path):
    _, mesh = read_obj_text(tmp_path)
    np.testing.assert_array_equal(mesh.vertices, [
        [0, 0, 0], [1, 0, 0], [1, 1, 0.25], [0, 1, 0], [2, 0, 0.1]])
    assert mesh.faces == [[0, 1, 2, 3], [1, 4, 2], [1, 4, 2]]


def test_obj_rewrite_keeps_every_other_line_byte_for_byte(tmp_path):
    path, mesh = read_obj_text(tmp_path)
    new = awkward_doubles((5, 3))
    out = tmp_path / "out.obj"
    velquor.write_mesh(out, mesh.with_vertices(new))
    written = out.read_bytes()

    again = velquor.read_mesh(out)
    np.testing.assert_array_equal(again.vertices, new)  # exact: every digit of the doubles
    assert again.faces == mesh.faces

    def non_vertex_lines(data):
        return [line for line in data.splitlines(keepends=True)
                if not line.lstrip().startswith(b"v ") and not line.startswith(b"v\t")
                and line != b"  0.1\n"]

    assert non_vertex_lines(written) == non_vertex_lines(OBJ_TEXT)
    lines = written.splitlines(keepends=True)
    assert lines[4].endswith(b" # trailing comment\n")
    assert lines[5].startswith(b"v\t") and lines[5].endswith(b" 1.0\n")  # w kept
    assert lines[6].endswith(b" 0.5 0.5 0.5\r\n")  # colour and CRLF kept
    assert written.count(b"\n") == OBJ_TEXT.count(b"\n") - 1  # the continuation became one line


def test_obj_rewrite_with_unchanged_positions_reproduces_the_file(tmp_path):
    data = (EXAMPLES / "saddle.obj").read_bytes()
    path, mesh = read_obj_text(tmp_path, data)
    out = tmp_path / "same.obj"
    velquor.write_mesh(out, mesh)
    for before, after in zip(data.splitlines(), out.read_bytes().splitlines()):
        if before.startswith(b"v "):
            np.testing.assert_array_equal(
                np.array(before.split()[1:], float), np.array(after.split()[1:], float))
        else:
            assert before == after


@pytest.mark.parametrize("target", ["out.obj", "out.ply", "out.off"])
@pytest.mark.parametrize("source", ["obj", "ply-binary", "ply-ascii", "off"])
def test_round_trip_between_formats_keeps_faces_and_exact_positions(tmp_path, source, target):
    vertices = awkward_doubles((7, 3), seed=3)
    faces = [[0, 1, 2, 3], [3, 2, 4], [4, 2, 1, 5, 6], [6, 5, 0]]
    first = tmp_path / {"obj": "in.obj", "ply-binary": "in.ply", "ply-ascii": "in.ply",
                        "off": "in.off"}[source]
    mesh = velquor.Mesh(vertices, faces)
    if source == "ply-ascii":
        first.write_bytes(ascii_ply(vertices, faces))
        mesh = velquor.read_mesh(first)
    velquor.write_mesh(first, mesh)
    velquor.write_mesh(tmp_path / target, velquor.read_mesh(first))
    result = velquor.read_mesh(tmp_path / target)
    np.testing.assert_array_equal(result.vertices, vertices)
    assert result.faces == faces


def ascii_ply(vertices, faces):
    head = ("ply\nformat ascii 1.0\ncomment made by a test\n"
            f"element vertex {len(vertices)}\nproperty double x\nproperty double y\n"
            f"property double z\nelement face {len(faces)}\n"
            "property list uchar int vertex_indices\nend_header\n")
    body = "".join(" ".join(repr(float(c)) for c in p) + "\n" for p in vertices)
    body += "".join(" ".join(map(str, [len(f), *f])) + "\n" for f in faces)
    return (head + body).encode()


def test_ply_written_from_ascii_stays_ascii(tmp_path):
    path = tmp_path / "a.ply"
    path.write_bytes(ascii_ply([[0, 0, 0], [1, 0, 0], [0, 1, 0]], [[0, 1, 2]]))
    velquor.write_mesh(path, velquor.read_mesh(path))
    assert b"format ascii 1.0" in path.read_bytes()


def test_binary_big_endian_ply_with_extra_properties_and_elements(tmp_path):
    header = (b"ply\nformat binary_big_endian 1.0\nobj_info from a scanner\n"
              b"element vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
              b"property uchar red\nproperty float nx\n"
              b"element face 2\nproperty uchar flags\nproperty list uint short vertex_index\n"
              b"property float quality\n"
              b"element edge 1\nproperty int vertex1\nproperty int vertex2\nend_header\n")
    points = [(0, 0, 0), (1, 0, 0), (1, 1, 0.5), (0, 1, 0)]
    body = b"".join(struct.pack(">fffBf", *p, 200, 0.0) for p in points)
    body += struct.pack(">BI4hf", 7, 4, 0, 1, 2, 3, 0.5)
    body += struct.pack(">BI3hf", 7, 3, 0, 2, 3, 0.25)
    body += struct.pack(">ii", 0, 2)
    path = tmp_path / "scan.ply"
    path.write_bytes(header + body)
    mesh = velquor.read_mesh(path)
    np.testing.assert_array_equal(mesh.vertices, points)
    assert mesh.faces == [[0, 1, 2, 3], [0, 2, 3]]


def test_off_reader_skips_comments_and_colour_columns(tmp_path):
    path = tmp_path / "c.off"
    path.write_bytes(b"COFF # coloured\n# counts follow\n\n5 2 0\n"
                     b"0 0 0 255 0 0 255\n1 0 0 255 0 0 255\n1 1 0 0 255 0 255\n"
                     b"0 1 0 0 0 255 255\n2 0.5 0.1 9 9 9 9\n"
                     b"4 0 1 2 3 0.1 0.2 0.3\n3 1 4 2\n")
    mesh = velquor.read_mesh(path)
    assert mesh.vertices.shape == (5, 3) and mesh.vertices[4].tolist() == [2, 0.5, 0.1]
    assert mesh.faces == [[0, 1, 2, 3], [1, 4, 2]]


@pytest.mark.parametrize(
    "name, data, message",
    [
        ("a.obj", b"v 0 0 0\nv 1 0 0\nf 1 2\n", "a.obj:3: face has 2 corner(s)"),
        ("a.obj", b"v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 4\n", "a.obj:4: face refers to vertex 4"),
        ("a.obj", b"v 0 0 0\nv 1 0 0\nv 1 1 0\nf 0 1 2\n", "a.obj:4: vertex index 0"),
        ("a.obj", b"v 0 0 0\nv 1 0 0\nf -3 1 2\n", "a.obj:3: relative vertex index -3"),
        ("a.obj", b"v 0 0 zero\n", "a.obj:1: bad vertex coordinate"),
        ("a.obj", b"v 0 0\n", "a.obj:1: a vertex needs three coordinates"),
        ("a.obj", b"v 0 0 0\nf 1 x 1\n", "a.obj:2: bad vertex index 'x'"),
        ("a.obj", b"v 0 0 0\nv 1 0 0\nv 1 1 0\n\nf 1 2 2 3\n",
         "a.obj:5: face lists vertex 2 twice"),
        ("a.obj", b"v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3 -3\n", "a.obj:4: face lists vertex 1 twice"),
        ("a.ply", b"not a ply file", "not a PLY file"),
        ("a.ply", b"ply\nformat binary_little_endian 1.0\nelement vertex 3\n"
                  b"property double x\nproperty double y\nproperty double z\nend_header\n"
                  + b"\0" * 40, "ends inside the vertex element"),
        ("a.ply", b"ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\n"
                  b"property float y\nproperty float z\nelement face 1\n"
                  b"property list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n3 0 1 2\n",
         "face 0 refers to vertex 2"),
        ("a.ply", b"ply\nformat ascii 1.0\nelement vertex 3\nproperty weird x\nend_header\n",
         "a.ply:4: malformed header line"),
        ("a.off", b"OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n4 0 1 2\n", "announces 4 corners but lists 3"),
        ("a.off", b"OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n", "a.off:6: face refers to vertex 3"),
        ("a.off", b"OFF\n3 1 0\n0 0 0\n1 0 0\n", "ends before vertex 2"),
        ("a.off", b"OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n4 0 1 1 2\n", "a.off:6: face lists vertex 1 twice"),
        ("a.ply", b"ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                  b"property float y\nproperty float z\nelement face 1\n"
                  b"property list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n"
                  b"4 0 1 2 0\n", "face 0 lists vertex 0 twice"),
        ("a.off", b"OFF BINARY\n", "binary OFF files are not supported"),
        ("a.stl", b"solid x\n", "unknown mesh format (.stl)"),
    ],
)
def test_malformed_files_name_the_file_and_the_problem(tmp_path, name, data, message):
    path = tmp_path / name
    path.write_bytes(data)
    with pytest.raises(velquor.MeshFormatError) as caught:
        velquor.read_mesh(path)
    assert message in str(caught.value)
    assert isinstance(caught.value, ValueError)


def test_missing_file_raises_os_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        velquor.read_mesh(tmp_path / "nothing.obj")


def test_failed_write_leaves_the_existing_file_untouched(tmp_path):
    path = tmp_path / "keep.obj"
    path.write_bytes(b"v 0 0 0\n")
    broken = velquor.Mesh(np.zeros((1, 3)), [[0, 0, "x"]])  # an index that is not a number
    with pytest.raises(TypeError):
        velquor.write_mesh(path, broken)
    assert path.read_bytes() == b"v 0 0 0\n"
    velquor.write_mesh(path, velquor.Mesh(np.ones((1, 3)), []))
    assert velquor.read_mesh(path).vertices.tolist() == [[1, 1, 1]]
    assert sorted(os.listdir(tmp_path)) == ["keep.obj"]  # no temporary file left behind


def test_examples_are_reproduced_by_their_generator(tmp_path):
    subprocess.run([sys.executable, str(EXAMPLES / "generate.py"), str(tmp_path)], check=True,
                   capture_output=True)
    for name in ("saddle.obj", "torus.obj", "mixed.obj", "examples.mtl"):
        assert (tmp_path / name).read_bytes() == (EXAMPLES / name).read_bytes(), name


@pytest.mark.parametrize(
    "name, sizes, closed",
    [("saddle.obj", {4: 144}, False), ("torus.obj", {4: 240}, True),
     ("mixed.obj", {3: 16, 4: 40, 5: 16}, False)],
)
def test_examples_are_small_skew_meshes_of_the_promised_kind(name, sizes, closed):
    path = EXAMPLES / name
    assert path.stat().st_size < 100_000
    mesh = velquor.read_mesh(path)
    counts = {}
    for face in mesh.faces:
        counts[len(face)] = counts.get(len(face), 0) + 1
    assert counts == sizes
    assert (len(velquor.boundary_vertices(mesh.faces, len(mesh.vertices))) == 0) == closed
    assert velquor.planarity_summary(mesh.vertices, mesh.faces)["mean"] > 0.01
