"""One face measure and one target rule: the stop test, the report and `velquor check` agree."""

import json
import pathlib

import numpy as np
import pytest

import velquor
from velquor import _native
from velquor.grids import roof
from test_cli import run

AIRPORT = pathlib.Path(__file__).resolve().parents[3] / "shared" / "meshes" / "airport3k_poly.obj"


def honeycomb(rows=5, columns=6, seed=4):
    """Hexagons on a gently curved surface with noise, the two end columns cut into pentagons."""
    corners, faces = {}, []

    def vertex(x, y):
        key = (round(x, 6), round(y, 6))
        if key not in corners:
            corners[key] = len(corners)
        return corners[key]

    for row in range(rows):
        for column in range(columns):
            cx, cy = 1.5 * column, np.sqrt(3) * (row + 0.5 * (column % 2))
            ring = [vertex(cx + np.cos(a), cy + np.sin(a)) for a in np.arange(6) * np.pi / 3]
            faces.append(ring[:5] if column in (0, columns - 1) and row % 2 == 0 else ring)
    xy = np.array(list(corners))
    noise = np.random.default_rng(seed).normal(scale=0.05, size=len(xy))
    points = np.column_stack([xy, 0.05 * xy[:, 0] * xy[:, 1] + noise])
    used = sorted({v for face in faces for v in face})
    renumber = {old: new for new, old in enumerate(used)}
    return points[used], [[renumber[v] for v in face] for face in faces]


def reference_measure(points, faces):
    """The measure written out plainly (the reference for the compiled one): quads by their
    diagonals, larger faces by the largest distance from the least-squares plane over the
    root-mean-square diagonal."""
    errors = []
    for face in faces:
        p = points[face]
        k = len(face)
        if k == 3:
            errors.append(0.0)
        elif k == 4:
            u, v = p[2] - p[0], p[3] - p[1]
            normal = np.cross(u, v)
            distance = abs(np.dot(p[1] - p[0], normal)) / np.linalg.norm(normal)
            errors.append(distance / (0.5 * (np.linalg.norm(u) + np.linalg.norm(v))))
        else:
            centred = p - p.mean(axis=0)
            normal = np.linalg.svd(centred)[2][-1]
            diagonals = [np.linalg.norm(p[i] - p[j]) for i in range(k) for j in range(i + 2, k)
                         if not (i == 0 and j == k - 1)]
            errors.append(np.abs(centred @ normal).max() / np.sqrt(np.mean(np.square(diagonals))))
    return np.array(errors)


def meshes():
    yield "honeycomb", honeycomb()
    yield "roof", roof((24, 16))
    if AIRPORT.exists():
        mesh = velquor.read_mesh(AIRPORT)
        yield "airport", (mesh.vertices, mesh.faces)


@pytest.mark.parametrize("name, mesh", list(meshes()), ids=[m[0] for m in meshes()])
def test_the_compiled_measure_is_the_plain_one_face_by_face(name, mesh):
    points, faces = mesh
    assert {len(face) for face in faces} >= {5} or {len(face) for face in faces} >= {6}
    table = velquor.FaceTable.from_any(faces, len(points))
    planarity, distance = _native.face_measures(points, table.flat, table.offsets)
    np.testing.assert_allclose(planarity, reference_measure(points, faces), rtol=1e-9, atol=1e-15)
    np.testing.assert_array_equal(velquor.planarity(points, faces), planarity)
    assert np.all(distance >= 0) and np.all(distance[table.sizes == 3] == 0)


@pytest.mark.parametrize("target", [3e-3, 1e-3, 1e-4])
@pytest.mark.parametrize("name, mesh", list(meshes())[:2], ids=[m[0] for m in meshes()][:2])
def test_the_stop_test_the_report_and_check_count_the_same_faces(tmp_path, name, mesh, target):
    points, faces = mesh
    fixed = velquor.boundary_vertices(faces, len(points))[::3]
    result, report = velquor.planarize(points, faces, fixed, report=True, target_planarity=target,
                                       rounds=4)
    errors = velquor.planarity(result, faces)
    held = np.isin(np.array([v for f in faces for v in f]), fixed)
    free = ~np.logical_and.reduceat(held, np.cumsum([0] + [len(f) for f in faces[:-1]]))
    missing = int(np.count_nonzero((errors > target) & free))
    assert report["target"]["faces_above"] == missing
    assert report["target_reached"] == (missing == 0)
    assert report["planarity_after"]["above_tol"] == int(np.count_nonzero(errors > target))
    path = tmp_path / "out.obj"
    velquor.write_mesh(path, velquor.Mesh(result, [list(f) for f in faces]))
    checked = run("check", path, "--tol", repr(target))
    line = next(l for l in checked.stdout.splitlines() if l.startswith("planarity:"))
    assert line.endswith(f"{report['planarity_after']['above_tol']} of {len(faces)}")
