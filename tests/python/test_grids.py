"""The shared test grids: vertex order, counter-clockwise quads, the height field, OBJ text."""

import numpy as np
import pytest

import velquor
from velquor.grids import obj_text, quad_grid


@pytest.mark.parametrize("order, position_of", [
    ("xy", lambda v, w: (v % w, v // w)),   # row after row
    ("ij", lambda v, w: (v // w, v % w)),   # column after column
])
@pytest.mark.parametrize("cells", [1, 3])
def test_vertices_follow_the_order_and_every_quad_is_counter_clockwise(order, position_of, cells):
    vertices, faces = quad_grid(cells, lambda x, y: x - 2 * y, order=order)
    w = cells + 1
    ticks = np.linspace(-1.0, 1.0, w)
    assert vertices.shape == (w * w, 3) and faces.shape == (cells * cells, 4)
    assert faces.dtype == np.int64 and sorted(set(faces.ravel().tolist())) == list(range(w * w))
    for v, (x, y, z) in enumerate(vertices.tolist()):
        a, b = position_of(v, w)
        assert (x, y, z) == (ticks[a], ticks[b], ticks[a] - 2 * ticks[b])
    corners = vertices[faces][:, :, :2]
    x, y = corners[..., 0], corners[..., 1]
    area = 0.5 * (x * np.roll(y, -1, axis=1) - np.roll(x, -1, axis=1) * y).sum(axis=1)
    np.testing.assert_allclose(area, (2.0 / cells) ** 2)


def test_flat_without_a_height_and_obj_text_reads_back_exactly(tmp_path):
    vertices, faces = quad_grid(2, lambda x, y: x * y / 3)
    assert not quad_grid(2)[0][:, 2].any()
    path = tmp_path / "grid.obj"
    path.write_text(obj_text(vertices, faces))
    mesh = velquor.read_mesh(path)
    np.testing.assert_array_equal(mesh.vertices, vertices)
    assert [list(f) for f in mesh.faces] == faces.tolist()


def test_an_unknown_order_is_refused():
    with pytest.raises(ValueError, match="order must be one of xy, ij, got 'yx'"):
        quad_grid(2, order="yx")


def test_a_trimmed_grid_keeps_the_inside_of_every_cell_and_puts_its_cuts_on_the_outline():
    from velquor.grids import roof, roof_height, roof_outline

    vertices, faces = roof((24, 16))
    sizes = np.array([len(f) for f in faces])
    assert set(sizes.tolist()) <= {3, 4, 5, 6} and (sizes == 3).any() and (sizes == 5).any()
    boundary = velquor.boundary_vertices(faces, len(vertices))
    x, y, z = vertices.T
    np.testing.assert_allclose(roof_outline(x[boundary], y[boundary]), 0.0, atol=1e-12)
    inner = np.setdiff1d(np.arange(len(vertices)), boundary)
    assert (roof_outline(x[inner], y[inner]) < 0).all()
    np.testing.assert_array_equal(z, roof_height(x, y))
    # Counter-clockwise from +z, and no edge shorter than the gap kept from the outline allows.
    cell = 3.2 / 24
    for face in faces:
        p = vertices[face][:, :2]
        q = np.roll(p, -1, axis=0)
        assert 0.5 * (p[:, 0] * q[:, 1] - q[:, 0] * p[:, 1]).sum() > 0
        assert np.linalg.norm(q - p, axis=1).min() > 0.1 * cell
    # The cut cells fill the outline (whose area is 4.28) up to the chords of the cut cells.
    area = sum(0.5 * abs((vertices[f][:, 0] * np.roll(vertices[f][:, 1], -1)
                          - np.roll(vertices[f][:, 0], -1) * vertices[f][:, 1]).sum()) for f in faces)
    assert area == pytest.approx(4.28, abs=0.02)
