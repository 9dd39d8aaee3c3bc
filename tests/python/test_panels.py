"""Panels laid flat: frames, measures, refusal of non-planar faces, families, sheet layout."""

from pathlib import Path

import numpy as np
import pytest

import velquor
from velquor.fabrication import families as families_module
from velquor.fabrication.families import deviation
from velquor.fabrication.sheets import lay_out, parse_sheet
from velquor.grids import quad_grid

MESHES = Path(__file__).resolve().parents[3] / "shared" / "meshes"

# Planar outlines in the xy plane: convex and not, three to six corners, counter-clockwise.
SHAPES = {
    "triangle": [(0, 0), (3, 0), (1, 2)],
    "square": [(0, 0), (1, 0), (1, 1), (0, 1)],
    "kite": [(0, 0), (2, -1), (4, 0), (2, 3)],
    "dart": [(0, 0), (2, 1), (4, 0), (2, 3)],  # reflex corner at (2, 1)
    "pentagon": [(0, 0), (2, 0), (3, 1.5), (1, 3), (-1, 1.5)],
    "l-shape": [(0, 0), (3, 0), (3, 1), (1, 1), (1, 2), (0, 2)],
}
AREAS = {"triangle": 3.0, "square": 1.0, "kite": 8.0, "dart": 4.0, "pentagon": 7.5,
         "l-shape": 4.0}


def rotation(rng):
    q, r = np.linalg.qr(rng.normal(size=(3, 3)))
    return q * np.sign(np.diag(r))


def placed_in_space(shape, scale, rng):
    """The outline of `shape` as a face somewhere in 3-D, turned and moved, `scale` times as big."""
    flat = np.array(SHAPES[shape], dtype=float) * scale
    points = np.column_stack([flat, np.zeros(len(flat))]) @ rotation(rng).T
    return points + rng.normal(size=3) * 10 * scale


@pytest.mark.parametrize("scale", [1e-3, 1.0, 2e4])
@pytest.mark.parametrize("shape", sorted(SHAPES))
def test_outlines_placed_back_by_their_frame_are_the_faces(shape, scale):
    rng = np.random.default_rng(len(shape))
    vertices = placed_in_space(shape, scale, rng)
    k = len(vertices)
    # The same face given from every corner: the frame follows the first edge each time.
    faces = [[(i + s) % k for i in range(k)] for s in range(k)]
    result = velquor.panels(vertices, faces)
    size = np.linalg.norm(np.ptp(vertices, axis=0))
    corners = vertices[np.concatenate(faces)]
    assert np.abs(result.placed() - corners).max() <= 1e-9 * size
    for panel, face in zip(result, faces):
        assert np.abs(panel.to_3d() - vertices[face]).max() <= 1e-9 * size
        # First edge along +x, starting at the origin; the face on the positive side.
        assert panel.outline[0].tolist() == [0.0, 0.0] and panel.outline[1, 1] == 0.0
        assert panel.outline[1, 0] > 0 and panel.area > 0
        assert panel.area == pytest.approx(AREAS[shape] * scale**2, rel=1e-12)
        assert panel.angles.sum() == pytest.approx((k - 2) * 180.0, rel=1e-12)
        edges = np.linalg.norm(np.roll(vertices[face], -1, axis=0) - vertices[face], axis=1)
        np.testing.assert_allclose(panel.edge_lengths, edges, rtol=1e-12)
    if shape == "dart":
        assert result[0].angles.max() > 180.0  # the reflex corner
    if k == 4:
        p = vertices
        np.testing.assert_allclose(result[0].diagonals, [np.linalg.norm(p[2] - p[0]),
                                                         np.linalg.norm(p[3] - p[1])], rtol=1e-12)
    else:
        assert np.isnan(result.diagonals).all()


def test_areas_match_the_3d_areas_on_a_planar_surface():
    # A translational surface z = f(x) + g(y): every grid quad is a planar parallelogram.
    vertices, faces = quad_grid(12, lambda x, y: 0.4 * x**2 - 0.3 * y**3)
    result = velquor.panels(vertices * 7.0, faces)
    p = vertices[faces] * 7.0
    three_d = 0.5 * np.linalg.norm(np.cross(p[:, 2] - p[:, 0], p[:, 3] - p[:, 1]), axis=1)
    np.testing.assert_allclose(result.areas, three_d, rtol=1e-12)
    assert np.abs(result.placed() - p.reshape(-1, 3)).max() <= 1e-9 * 7.0 * np.sqrt(8.0)


@pytest.mark.skipif(not (MESHES / "airport3k_poly.obj").exists(), reason="shared mesh absent")
def test_a_real_mesh_projected_keeps_every_corner_on_its_normal():
    mesh = velquor.read_mesh(str(MESHES / "airport3k_poly.obj"))
    result = velquor.panels(mesh.vertices, mesh.faces, allow_nonplanar=True)
    corners = mesh.vertices[np.concatenate(mesh.faces)]
    owner = result.corner_panels()
    normals = np.cross(result.x_axes, result.y_axes)[owner]
    offset = corners - result.placed()
    in_plane = offset - np.einsum("ij,ij->i", offset, normals)[:, None] * normals
    size = np.linalg.norm(np.ptp(mesh.vertices, axis=0))
    assert np.abs(in_plane).max() <= 1e-9 * size
    assert result.projected.tolist() == (result.planarity > result.tol).tolist()
    np.testing.assert_array_equal(result.planarity, velquor.planarity(mesh.vertices, mesh.faces))


def test_a_non_planar_face_is_refused_by_name_unless_allowed():
    vertices, faces = quad_grid(3)
    vertices[5, 2] = 0.2  # lifts a corner of faces 0, 1, 3 and 4
    bent = np.flatnonzero(velquor.planarity(vertices, faces) > 1e-3)
    with pytest.raises(velquor.NonPlanarPanelError, match=rf"face {bent[0]} is not planar"):
        velquor.panels(vertices, faces)
    labels = [f"P{f}" for f in range(len(faces))]
    with pytest.raises(ValueError, match=rf"panel P{bent[0]} \(face {bent[0]}\)"):
        velquor.panels(vertices, faces, labels=labels)
    drawn = velquor.panels(vertices, faces, allow_nonplanar=True)
    assert np.flatnonzero(drawn.projected).tolist() == bent.tolist()
    assert velquor.panels(vertices, faces, tol=1.0).projected.sum() == 0


@pytest.mark.parametrize("vertices, faces, message", [
    ([[0, 0, 0], [0, 0, 0], [1, 1, 0], [0, 1, 0]], [[0, 1, 2, 3]], "face 0 is degenerate"),
    ([[0, 0, 0], [1, 0, 0], [2, 0, 0]], [[0, 1, 2]], "face 0 is degenerate"),
    ([[0, 0, 0], [1, 0, 0], [0, 1, 0]], [[0, 1, 2]], None),
])
def test_degenerate_faces_are_refused(vertices, faces, message):
    if message is None:
        assert len(velquor.panels(vertices, faces)) == 1
    else:
        with pytest.raises(ValueError, match=message):
            velquor.panels(vertices, faces)


@pytest.mark.parametrize("labels, message", [
    (["a"], "1 entries for 2 faces"), (["a", "a"], "'a' is given twice"), ("ab", "not one string"),
])
def test_bad_labels(labels, message):
    square = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [2, 0, 0], [2, 1, 0]]
    with pytest.raises((TypeError, ValueError), match=message):
        velquor.panels(square, [[0, 1, 2, 3], [1, 4, 5, 2]], labels=labels)


def test_records_index_and_join_like_lists():
    vertices, faces = quad_grid(2)
    result = velquor.panels(vertices, faces)
    assert [p.face for p in result] == [0, 1, 2, 3] and result[-1].face == 3
    with pytest.raises(IndexError):
        result[4]
    both = result + velquor.panels(vertices, faces, labels=list("abcd"))
    assert len(both) == 8 and both[5].label == "b" and both.offsets[-1] == 32
    np.testing.assert_array_equal(both[6].outline, result[2].outline)
    with pytest.raises(ValueError, match="labelled '0'"):
        result + result


# Families.

def copies_mesh(outline, count, rng, mirror_last=False, perturb_last=0.0):
    """`count` copies of a planar outline, each turned, moved and started at another corner."""
    vertices, faces = [], []
    k = len(outline)
    for n in range(count):
        flat = np.array(outline, dtype=float)
        if n == count - 1:
            if mirror_last:
                flat = flat[::-1] * [-1.0, 1.0]
            flat[1] += [perturb_last, 0.0]
        points = np.column_stack([flat, np.zeros(k)]) @ rotation(rng).T + rng.normal(size=3) * 5
        start = len(vertices)
        vertices.extend(points.tolist())
        shift = n % k
        faces.append([start + (i + shift) % k for i in range(k)])
    return np.array(vertices), faces


@pytest.mark.parametrize("shape", ["kite", "pentagon", "l-shape"])
def test_copies_of_one_panel_are_one_family_and_a_perturbed_copy_is_another(shape):
    rng = np.random.default_rng(3)
    tol = 1e-3
    vertices, faces = copies_mesh(SHAPES[shape], 7, rng, perturb_last=tol / 2)
    within = velquor.panel_families(velquor.panels(vertices, faces), tol)
    assert within.count == 1 and within.family.tolist() == [0] * 7
    assert 0 < within.max_deviation <= tol
    vertices, faces = copies_mesh(SHAPES[shape], 7, rng, perturb_last=5 * tol)
    beyond = velquor.panel_families(velquor.panels(vertices, faces), tol)
    assert beyond.count == 2 and beyond.family.tolist() == [0] * 6 + [1]
    assert beyond.sizes().tolist() == [6, 1] and beyond.reference[1] == 6


def test_mirror_images_are_one_family_only_when_asked():
    vertices, faces = copies_mesh(SHAPES["dart"][:3] + [(1, 2.5)], 4, np.random.default_rng(5),
                                  mirror_last=True)
    result = velquor.panels(vertices, faces)
    assert velquor.panel_families(result, 1e-6).count == 2
    assert velquor.panel_families(result, 1e-6, mirror=True).count == 1


@pytest.mark.parametrize("side", ["edge", "sum"])
def test_panels_within_the_tolerance_across_a_rounding_edge_are_one_family(side):
    # Two rectangles a x b and a' x b that deviate by |a - a'| / 2 < tol, with a and a' on
    # either side of a cell edge of the hash: of the long edge, or of the diagonal sum.
    tol = 1e-3
    cell = families_module._CELL * tol
    if side == "edge":
        edge, b = 40 * cell, 0.5
        a, a2 = edge - 0.4 * tol, edge + 0.4 * tol
    else:
        b = 0.5
        edge = 40 * cell * 4  # the sum of the quad's four corner-to-opposite-corner distances
        diagonal = edge / 4
        a = np.sqrt((diagonal - 0.05 * tol) ** 2 - b**2)
        a2 = np.sqrt((diagonal + 0.05 * tol) ** 2 - b**2)
    vertices = [[0, 0, 0], [a, 0, 0], [a, b, 0], [0, b, 0],
                [0, 0, 1], [a2, 0, 1], [a2, b, 1], [0, b, 1]]
    result = velquor.panels(vertices, [[0, 1, 2, 3], [4, 5, 6, 7]])
    signatures = families_module._signatures(
        families_module._centred(result.outlines.reshape(2, 4, 2)))
    hashed, terms = families_module._hashed(signatures, 4)
    cells = np.floor(hashed / (families_module._CELL * terms * tol))
    assert (cells[0] != cells[1]).any()  # the two do round to different cells
    assert deviation(result[0].outline, result[1].outline) <= tol
    assert velquor.panel_families(result, tol).count == 1


def test_families_are_references_within_the_tolerance_and_references_far_apart():
    # Many near copies of a few shapes, checked against every pair.
    rng = np.random.default_rng(11)
    tol = 0.02
    vertices, faces = [], []
    for n in range(90):
        outline = np.array(SHAPES[["square", "kite", "pentagon"][n % 3]], dtype=float)
        outline = outline + rng.normal(scale=0.02, size=outline.shape)
        points = np.column_stack([outline, np.zeros(len(outline))]) @ rotation(rng).T
        faces.append(list(range(len(vertices), len(vertices) + len(outline))))
        vertices.extend(points.tolist())
    result = velquor.panels(vertices, faces)
    groups = velquor.panel_families(result, tol)
    assert 3 < groups.count < 90
    for i in range(len(result)):
        ref = groups.reference[groups.family[i]]
        gap = deviation(result[ref].outline, result[i].outline)
        assert gap <= tol and gap == pytest.approx(groups.deviation[i], abs=1e-12)
    references = groups.reference.tolist()
    for n, a in enumerate(references):
        for b in references[n + 1:]:
            assert deviation(result[a].outline, result[b].outline) > tol


@pytest.mark.parametrize("tol", [0, -1, float("nan")])
def test_the_family_tolerance_must_be_positive(tol):
    vertices, faces = quad_grid(1)
    with pytest.raises(ValueError):
        velquor.panel_families(velquor.panels(vertices, faces), tol)


# Sheets.

@pytest.mark.parametrize("text", ["3000", "x1500", "0x10", "-1x5", "axb", "infx3", "nanx3",
                                  "3000x1500x2", ""])
def test_bad_sheet_sizes_are_refused(text):
    with pytest.raises(ValueError, match="sheet"):
        parse_sheet(text)


@pytest.mark.parametrize("text, size", [("3000x1500", (3000.0, 1500.0)), (" 2.5 X 1e3 ", (2.5, 1000.0))])
def test_sheet_sizes(text, size):
    assert parse_sheet(text) == size


def test_a_panel_larger_than_the_sheet_is_named():
    vertices, faces = quad_grid(2)
    vertices[8, :2] = [3.0, 3.0]  # face 3 grows to 2 x 2 while its first edge stays 1 long
    result = velquor.panels(vertices, faces, allow_nonplanar=True)
    with pytest.raises(ValueError, match=r"panel 3 is .* larger than the 1.5 x 1.5 sheet"):
        lay_out(result, 1.5, 1.5)


def test_panels_on_sheets_do_not_overlap_and_stay_inside():
    vertices, faces = quad_grid(10, lambda x, y: 0.5 * x**2 + 0.2 * y)
    result = velquor.panels(vertices * 3, faces)
    layout = lay_out(result, 4.0, 2.0, gap=0.05)
    assert layout.count > 1
    low, size = result.extents()
    corner = low + layout.shift
    assert (corner >= 0.05 - 1e-12).all() and (corner + size <= [3.95 + 1e-12, 1.95 + 1e-12]).all()
    for s in range(layout.count):
        boxes = [(corner[i], corner[i] + size[i]) for i in np.flatnonzero(layout.sheet == s)]
        for n, (a0, a1) in enumerate(boxes):
            for b0, b1 in boxes[n + 1:]:
                assert (a1 <= b0 + 1e-12).any() or (b1 <= a0 + 1e-12).any()
    # Rows sorted by size: the tallest panels come first.
    first = layout.sheet == 0
    assert size[first, 1].min() >= size[~first, 1].max() - 1e-12


# Beams and offset panels of a conical mesh.

def test_beams_and_offset_panels_of_a_conical_mesh_are_planar_panels_with_their_own_labels():
    from velquor.fabrication import beam_panels, offset_panels
    from velquor.grids import revolution_surface

    vertices, faces = revolution_surface()
    beam_vertices, quads = velquor.beams(vertices, faces, 0.1)
    beams = beam_panels(vertices, faces, 0.1)
    assert len(beams) == len(quads) and set(beams.kinds) == {"beam"}
    i, j = quads[7, :2]
    assert beams[7].label == f"B{i}-{j}" and beams[7].face == 7
    assert beams.planarity.max() < 1e-9
    assert np.abs(beams.placed() - beam_vertices[quads.ravel()]).max() < 1e-9
    offsets = offset_panels(vertices, faces, 0.05, labels=[f"t{f}" for f in range(len(faces))])
    moved = velquor.offset_mesh(vertices, faces, 0.05)
    assert offsets[3].label == "Ot3" and offsets[3].kind == "offset"
    assert np.abs(offsets.placed() - moved[faces.ravel()]).max() < 1e-9
    both = velquor.panels(vertices, faces) + beams + offsets
    assert both.kinds.count("face") == len(faces) and both[len(faces)].kind == "beam"


def test_beams_of_a_mesh_that_is_not_conical_are_refused_by_name():
    from velquor.fabrication import beam_panels
    from velquor.grids import translational_surface

    vertices, faces = translational_surface()
    with pytest.raises(velquor.NonPlanarPanelError, match=r"panel B\d+-\d+ \(beam \d+\) is not"):
        beam_panels(vertices, faces, 0.1)
    drawn = beam_panels(vertices, faces, 0.1, allow_nonplanar=True)
    assert 0 < drawn.projected.sum() < len(drawn)
