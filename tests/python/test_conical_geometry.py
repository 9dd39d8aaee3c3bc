"""Node axes, conical defects, offsets and beams on meshes whose answer is known."""

import numpy as np
import pytest

import velquor
from velquor.grids import quad_grid, revolution_surface, saddle_translational, with_noise


def test_uniform_revolution_is_conical_its_offset_keeps_distance_and_its_beams_do_not_twist():
    vertices, faces = revolution_surface(24, 10)
    nodes = velquor.node_axes(vertices, faces)
    summary = nodes.summary()
    assert summary["defect_max"] < 1e-12 and summary["torsion_max"] < 1e-10
    np.testing.assert_allclose(np.linalg.norm(nodes.axes, axis=1), 1.0)
    assert velquor.offset_consistency(vertices, faces, 0.1) < 1e-12
    # By symmetry every axis lies in its meridian plane.
    assert np.abs(vertices[:, 0] * nodes.axes[:, 1] - vertices[:, 1] * nodes.axes[:, 0]).max() < 1e-12
    beam_vertices, quads = velquor.beams(vertices, faces, 0.2)
    assert beam_vertices.shape == (2 * len(vertices), 3) and quads.shape == (len(nodes.edges), 4)
    np.testing.assert_array_equal(beam_vertices[: len(vertices)], vertices)
    assert velquor.planarity(beam_vertices, quads).max() < 1e-10


@pytest.mark.parametrize("mesh, planar, low, high", [
    (revolution_surface(24, 10, uneven=0.7), True, 0.15, 0.25),   # planar and circular, not conical
    (saddle_translational(), True, 1.5, 2.1),            # planar, far from conical
    (quad_grid(20, lambda x, y: x * y), False, 0.5, 2.1),
])
def test_meshes_that_are_not_conical_show_their_defect(mesh, planar, low, high):
    vertices, faces = mesh
    defect = velquor.node_axes(vertices, faces).summary()["defect_max"]
    assert low < defect < high
    assert (velquor.planarity(vertices, faces).max() < 1e-12) == planar


def test_noise_shows_as_defect_and_torsion():
    vertices, faces = revolution_surface(24, 10)
    summary = velquor.node_axes(with_noise(vertices, faces, 0.02, along="any"), faces).summary()
    assert summary["defect_max"] > 1e-2 and summary["torsion_max"] > 1e-3


def test_offset_of_a_plane_is_a_translation_and_the_sign_follows_the_orientation():
    vertices, faces = quad_grid(3)
    up = velquor.offset_mesh(vertices, faces, 0.5)
    np.testing.assert_allclose(up - vertices, np.tile([0.0, 0.0, 0.5], (len(vertices), 1)), atol=1e-15)
    flipped = np.ascontiguousarray(faces[:, ::-1])
    np.testing.assert_allclose(velquor.offset_mesh(vertices, flipped, 0.5)[:, 2], -0.5, atol=1e-15)


def test_axes_at_two_and_three_faces_are_fixed_by_the_normals_they_have():
    # A roof ridge: two faces meeting at 90 degrees; the ridge vertices' axes bisect them.
    vertices = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 1], [1, 1, 1], [0, 2, 0], [1, 2, 0]], dtype=float)
    faces = [[0, 1, 3, 2], [2, 3, 5, 4]]
    nodes = velquor.node_axes(vertices, faces)
    np.testing.assert_allclose(nodes.axes[2], [0, 0, 1], atol=1e-15)
    np.testing.assert_array_equal(nodes.defects, 0.0)
    assert not nodes.interior.any()
    moved = velquor.offset_mesh(vertices, faces, 1.0)
    assert velquor.offset_consistency(vertices, faces, 1.0) < 1e-14
    np.testing.assert_allclose(moved[2], [0, 1, 1 + np.sqrt(2)])


@pytest.mark.parametrize("call, message", [
    (lambda v, f: velquor.offset_mesh(v, f, float("nan")), "distance must be finite and nonzero"),
    (lambda v, f: velquor.beams(v, f, 0.0), "height must be finite and nonzero"),
    (lambda v, f: velquor.beams(v, f, "high"), "height must be a number"),
    (lambda v, f: velquor.offset_mesh(v, f, True), "distance must be a number"),
    (lambda v, f: velquor.node_axes(v, [[0, 1, 9]]), "refers to vertex 9"),
    (lambda v, f: velquor.node_axes(v[:, :2], f), "shape"),
    (lambda v, f: velquor.node_axes(np.zeros((4, 3)), f), "same point"),
])
def test_bad_input_is_refused_with_a_message(call, message):
    vertices, faces = quad_grid(1)
    with pytest.raises((ValueError, TypeError), match=message):
        call(vertices, faces)


def test_a_face_without_area_has_no_normal():
    vertices = np.array([[0, 0, 0], [1, 0, 0], [2, 0, 0], [0, 1, 0]], dtype=float)
    with pytest.raises(ValueError, match="face 0 spans no area"):
        velquor.node_axes(vertices, [[0, 1, 2], [0, 1, 3]])


def test_faces_folded_back_leave_no_offset():
    # A face and its back: their normals are opposite, so no axis sees both in front.
    vertices, _ = quad_grid(1)
    with pytest.raises(ValueError, match="vertex 0: .*right angle .*4 such vertices"):
        velquor.offset_mesh(vertices, [[0, 1, 3, 2], [2, 3, 1, 0]], 1.0)
