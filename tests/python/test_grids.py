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
