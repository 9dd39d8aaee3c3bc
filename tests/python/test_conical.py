"""The conical option of the robust method: planar faces whose planes touch one cone at every
interior vertex of valence four."""

import numpy as np
import pytest

import velquor
from velquor.grids import quad_grid, revolution_surface, saddle_translational, with_noise


def _conical_run(vertices, faces, **options):
    # Default options: the last round's closeness weight is lower with conical=True, low enough
    # for the cone condition and planarity to meet 1e-8 at once.
    out = velquor.planarize(vertices, faces, conical=True, verbose=False, **options)
    return out, velquor.node_axes(out, faces).summary()


def _noisy_revolution():
    # Large enough (672 quads) that a last closeness weight of 1e-9 would leave its beams
    # twisted by 4e-8 and its defects at 4e-9.
    vertices, faces = revolution_surface(32, 21)
    return with_noise(vertices, faces, 0.02, along="any"), faces


@pytest.mark.parametrize("mesh", [
    _noisy_revolution(),       # noise on a conical mesh
    saddle_translational(10),  # planar, far from conical
], ids=["noisy revolution", "translational saddle"])
def test_planar_and_conical_at_once_with_offsets_at_distance(mesh):
    vertices, faces = mesh
    before = velquor.node_axes(vertices, faces).summary()["defect_max"]
    out, after = _conical_run(vertices, faces)
    assert before > 0.05
    assert after["defect_max"] < 1e-8 and after["torsion_max"] < 1e-8
    assert velquor.planarity(out, faces).max() < 1e-8
    assert velquor.offset_consistency(out, faces, 0.1) < 1e-8


def test_a_conical_mesh_stays_where_it_is():
    vertices, faces = revolution_surface(16, 6)
    out = velquor.planarize(vertices, faces, conical=True, verbose=False)
    assert np.abs(out - vertices).max() < 1e-9


def test_threads_do_not_change_the_result():
    vertices, faces = _noisy_revolution()
    runs = [velquor.planarize(vertices, faces, conical=True, verbose=False, threads=t) for t in (1, 3)]
    np.testing.assert_array_equal(runs[0], runs[1])


def test_the_option_is_off_by_default_and_changes_the_result_when_on():
    vertices, faces = quad_grid(6, lambda x, y: 0.3 * x * y + 0.1 * x * x)
    plain = velquor.planarize(vertices, faces, verbose=False)
    np.testing.assert_array_equal(plain, velquor.planarize(vertices, faces, conical=False, verbose=False))
    assert np.abs(velquor.planarize(vertices, faces, conical=True, verbose=False) - plain).max() > 1e-4


def test_the_option_refuses_what_is_not_a_bool():
    vertices, faces = quad_grid(2)
    with pytest.raises((TypeError, ValueError), match="conical"):
        velquor.planarize(vertices, faces, conical="yes", verbose=False)


def test_a_vertex_in_five_faces_is_made_conical_too():
    # Five quads around vertex 0, their outer corners on a ring, moved off any cone.
    angles = 2 * np.pi * np.arange(10) / 10
    radius = np.where(np.arange(10) % 2 == 0, 1.0, 1.6)
    ring = np.column_stack([radius * np.cos(angles), radius * np.sin(angles), -0.3 * radius])
    ring += 0.05 * np.sin(np.arange(30).reshape(10, 3) * 1.7)
    vertices = np.vstack([[0.0, 0.0, 0.0], ring])
    faces = [[0, 1 + 2 * i, 2 + 2 * i, 1 + (2 * i + 2) % 10] for i in range(5)]
    before = velquor.node_axes(vertices, faces).defects[0]
    out, _ = _conical_run(vertices, faces)
    nodes = velquor.node_axes(out, faces)
    assert before > 1e-2 and nodes.faces_around[0] == 5 and nodes.defects[0] < 1e-8
    assert velquor.planarity(out, faces).max() < 1e-8


def test_boundary_beams_of_an_open_conical_mesh_are_planar_too():
    # The boundary vertices in two faces turn their axes about the hinge line so that the beams
    # along the boundary chains do not twist; on an open grid every chain starts at a corner.
    vertices, faces = saddle_translational(10)
    out, _ = _conical_run(vertices, faces)
    nodes = velquor.node_axes(out, faces)
    boundary = ~nodes.interior_edges
    assert boundary.sum() == 40 and np.abs(nodes.torsion).max() < 1e-8
    beam_vertices, quads = velquor.beams(out, faces, 0.1)
    assert velquor.planarity(beam_vertices, quads).max() < 1e-8
    assert velquor.offset_consistency(out, faces, 0.1) < 1e-8
