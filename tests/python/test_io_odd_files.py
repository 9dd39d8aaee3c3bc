"""Odd but real mesh files: each is read as it is meant, or refused with the file named."""

import struct

import numpy as np
import pytest

import velquor
from velquor.io.obj import obj_bytes, parse_obj
from velquor.io.off import parse_off
from velquor.io.ply import parse_ply

QUAD = [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [1.0, 1.0, 0.2], [0.0, 1.0, 0.0]]
BOM = b"\xef\xbb\xbf"


@pytest.mark.parametrize("text, vertices, faces", [
    # A byte-order mark (Notepad, some exporters) must not swallow the first vertex.
    (BOM + b"v 0 0 0\nv 1 0 0\nv 1 1 0.2\nv 0 1 0\nf 1 2 3 4\n", QUAD, [[0, 1, 2, 3]]),
    # A comment ends at the line end, even after a backslash: the next vertex stays a vertex.
    (b"# exported by hand \\\nv 0 0 0\nv 1 0 0\nv 1 1 0.2\nv 0 1 0\nf 1 2 3 4\n", QUAD,
     [[0, 1, 2, 3]]),
    (b"v 0 0 0\nv 1 0 0\nv 1 1 0.2#corner\nv 0 1 0 # last \\\nf 1 2 3 4\n", QUAD, [[0, 1, 2, 3]]),
])
def test_obj_reads_what_the_file_means(text, vertices, faces):
    mesh = parse_obj(text)
    np.testing.assert_array_equal(mesh.vertices, vertices)
    assert mesh.faces == faces


@pytest.mark.parametrize("text", [
    BOM + b"v 0 0 0\nv 1 0 0\nv 1 1 0.2\nv 0 1 0\nf 1 2 3 4\n",
    b"v 0 0 0\nv 1 0 0\nv 1 1 0.2#corner\r\nv 0 1 0  # note \\\nf 1 2 3 4\n",
    b"v 0 0 \\\n 0\nv 1 0 0\nv 1 1 \\\n0.2 # continued, with a comment\nv 0 1 0\nf 1 2 3 4\n",
])
def test_obj_rewrite_keeps_every_comment_and_the_byte_order_mark(text):
    mesh = parse_obj(text)
    moved = mesh.vertices + 0.125
    data = obj_bytes(mesh.with_vertices(moved))
    assert data.startswith(BOM) == text.startswith(BOM)
    for comment in (b"#corner", b"# note \\", b"# continued, with a comment"):
        assert text.count(comment) == data.count(comment)
    again = parse_obj(data)
    np.testing.assert_array_equal(again.vertices, moved)
    assert again.faces == mesh.faces


def ascii_ply(header_extra=b"", faces=b"4 0 1 2 3\n", face_type=b"int", face_count=b"1"):
    return (b"ply\nformat ascii 1.0\n" + header_extra
            + b"element vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
            + b"element face " + face_count + b"\nproperty list uchar " + face_type
            + b" vertex_indices\nend_header\n0 0 0\n1 0 0\n1 1 0.2\n0 1 0\n" + faces)


def binary_ply(face_count):
    header = (b"ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty double x\n"
              b"property double y\nproperty double z\nelement face %d\n"
              b"property list uchar int vertex_indices\nend_header\n" % face_count)
    body = np.asarray(QUAD).tobytes() + struct.pack("<B4i", 4, 0, 1, 2, 3)
    return header + body


def test_end_header_in_a_ply_comment_does_not_end_the_header():
    mesh = parse_ply(ascii_ply(header_extra=b"comment written before end_header was\n"))
    np.testing.assert_allclose(mesh.vertices, QUAD, atol=1e-7)
    assert mesh.faces == [[0, 1, 2, 3]]


@pytest.mark.parametrize("data, message", [
    (ascii_ply(faces=b"4 0 0.9 2 3\n", face_type=b"float"), "0.9, which is not an integer"),
    (ascii_ply(faces=b"4 0 1.5 2 3\n", face_type=b"double"), "1.5, which is not an integer"),
    (ascii_ply(faces=b"4 0 nan 2 3\n", face_type=b"float"), "not an integer"),
    (ascii_ply(face_count=b"-1"), "must be 0 or more, got -1"),
    (ascii_ply(face_count=b"1000000000000"), "the file ends inside the face element"),
    (binary_ply(10**9), "the file ends inside the face element"),
    (binary_ply(-1), "must be 0 or more"),
    (b"ply\nformat ascii 1.0\ncomment end_header\n", "not a PLY file"),
])
def test_ply_refuses_what_it_would_otherwise_guess(data, message):
    with pytest.raises(velquor.MeshFormatError, match="<ply>") as caught:
        parse_ply(data)
    assert message in str(caught.value)


OFF_QUAD_ONE_NUMBER_PER_LINE = b"OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0.2\n0 1 0\n4\n0\n1\n2\n3\n"


@pytest.mark.parametrize("text, faces", [
    (OFF_QUAD_ONE_NUMBER_PER_LINE, [[0, 1, 2, 3]]),
    (b"OFF\n4 2 0\n0 0 0\n1 0 0\n1 1 0.2\n0 1 0\n4 0 1\n 2 3 255 0 0\n3 0 1 2 0.5 0.5 0.5\n",
     [[0, 1, 2, 3], [0, 1, 2]]),  # what follows the last index on its line is a colour
])
def test_off_faces_may_run_over_several_lines(text, faces):
    mesh = parse_off(text)
    np.testing.assert_array_equal(mesh.vertices, QUAD)
    assert mesh.faces == faces


@pytest.mark.parametrize("text, message", [
    (b"OFF\n-1 1 0\n", "must be 0 or more, got -1 and 1"),
    (b"OFF\n4 -1 0\n0 0 0\n", "must be 0 or more"),
    (b"OFF\n1000000000000 1 0\n0 0 0\n", "announces 1000000000000 vertices, more than"),
    (b"OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0.2\n0 1 0\n4 0 1\n", "announces 4 corners but lists 2 before"),
])
def test_off_counts_are_checked_before_anything_is_allocated(text, message):
    with pytest.raises(velquor.MeshFormatError, match="<off>") as caught:
        parse_off(text)
    assert message in str(caught.value)
