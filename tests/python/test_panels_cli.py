"""`velquor panels`: the drawings and schedules it writes, read back, and its errors."""

import csv
import json
import subprocess
import sys

import numpy as np
import pytest

import velquor
from velquor.grids import obj_text, quad_grid

ezdxf = pytest.importorskip("ezdxf")


def run(*arguments, cwd=None):
    return subprocess.run([sys.executable, "-m", "velquor", *map(str, arguments)],
                          capture_output=True, text=True, timeout=120, cwd=cwd)


@pytest.fixture
def planar_obj(tmp_path):
    """A planar quad mesh: a translational surface, whose grid quads are parallelograms."""
    vertices, faces = quad_grid(6, lambda x, y: 0.3 * x**2 + 0.2 * y**2)
    path = tmp_path / "roof.obj"
    path.write_text(obj_text(vertices * 1000.0, faces))
    return path


def sheet_rectangles(space):
    return [np.array(e.get_points("xy")) for e in space.query("LWPOLYLINE[layer=='SHEETS']")]


def inside(points, rectangle):
    low, high = rectangle.min(axis=0), rectangle.max(axis=0)
    return bool((points >= low - 1e-9).all() and (points <= high + 1e-9).all())


def test_the_dxf_has_one_closed_outline_and_one_label_per_panel_on_separate_sheets(
        tmp_path, planar_obj):
    out = tmp_path / "sheets.dxf"
    result = run("panels", planar_obj, "--dxf", out, "--json", tmp_path / "s.json",
                 "--sheet", "1200x700")
    assert result.returncode == 0, result.stderr
    assert "rows sorted by height; not a nesting" in result.stdout
    document = ezdxf.readfile(str(out))
    assert document.dxfversion == "AC1027"  # R2013
    assert not document.audit().has_errors
    space = document.modelspace()
    outlines = space.query("LWPOLYLINE[layer=='PANELS']")
    labels = space.query("TEXT[layer=='LABELS']")
    assert len(outlines) == len(labels) == 36
    assert all(e.closed for e in outlines)
    assert sorted(t.dxf.text for t in labels) == sorted(str(f) for f in range(36))
    sheets = sheet_rectangles(space)
    assert len(sheets) > 1
    for n, a in enumerate(sheets):  # sheets do not overlap
        for b in sheets[n + 1:]:
            assert a[:, 0].max() < b[:, 0].min() or b[:, 0].max() < a[:, 0].min()
    schedule = json.loads((tmp_path / "s.json").read_text())["schedule"]
    by_label = {t.dxf.text: np.array(t.dxf.align_point)[:2] for t in labels}
    for outline in outlines:
        points = np.array(outline.get_points("xy"))
        home = [s for s, rectangle in enumerate(sheets) if inside(points, rectangle)]
        assert len(home) == 1
        # The drawn outline is the schedule's outline moved: find its panel by its label.
        label = min(by_label, key=lambda k: np.linalg.norm(by_label[k] - points.mean(axis=0)))
        record = next(r for r in schedule if r["label"] == label)
        moved = points - np.array(record["outline"])
        assert np.ptp(moved, axis=0).max() < 1e-9 * 1000
        assert inside(points, sheets[record["sheet"] - 1])


@pytest.mark.parametrize("grouping", ["layer", "block"])
def test_each_panel_on_a_layer_or_in_a_block_of_its_own(tmp_path, planar_obj, grouping):
    out = tmp_path / "sheets.dxf"
    assert run("panels", planar_obj, "--dxf", out, "--dxf-group", grouping).returncode == 0
    document = ezdxf.readfile(str(out))
    assert not document.audit().has_errors
    space = document.modelspace()
    if grouping == "layer":
        for f in range(36):
            assert len(space.query(f"LWPOLYLINE[layer=='P{f}']")) == 1
            assert [t.dxf.text for t in space.query(f"TEXT[layer=='P{f}']")] == [str(f)]
    else:
        inserts = space.query("INSERT")
        assert sorted(i.dxf.name for i in inserts) == sorted(f"P{f}" for f in range(36))
        for insert in inserts:
            parts = list(insert.virtual_entities())
            assert sorted(e.dxftype() for e in parts) == ["LWPOLYLINE", "TEXT"]


def test_the_schedule_has_every_field_and_the_families(tmp_path, planar_obj):
    result = run("panels", planar_obj, "--csv", tmp_path / "s.csv", "--json", tmp_path / "s.json",
                 "--family-tol", "0.01", "--mirror")
    assert result.returncode == 0, result.stderr
    vertices, faces = quad_grid(6, lambda x, y: 0.3 * x**2 + 0.2 * y**2)
    expected = velquor.panels(vertices * 1000.0, faces)
    groups = velquor.panel_families(expected, 0.01, mirror=True)
    assert f"families: {groups.count} distinct panels" in result.stdout
    assert groups.count == 9  # the grid's quarter: its mirror images are the same panels
    rows = list(csv.DictReader((tmp_path / "s.csv").open()))
    document = json.loads((tmp_path / "s.json").read_text())
    assert document["families"]["count"] == groups.count and "sheets" not in document
    for row, record, panel in zip(rows, document["schedule"], expected):
        assert row["label"] == record["label"] == panel.label
        assert float(row["area"]) == record["area"] == panel.area
        assert [float(row[f"edge_{j}"]) for j in range(1, 5)] == record["edges"] \
            == panel.edge_lengths.tolist()
        assert [float(row[f"angle_{j}"]) for j in range(1, 5)] == panel.angles.tolist()
        assert record["diagonals"] == panel.diagonals.tolist()
        assert float(row["diagonal_2"]) == panel.diagonals[1]
        assert record["outline"] == panel.outline.tolist()
        assert [float(row[f"{a}_{j}"]) for j in range(1, 5) for a in "xy"] == \
            panel.outline.ravel().tolist()
        assert record["planarity"] == panel.planarity and row["projected"] == "0"
        assert int(row["family"]) == record["family"] == groups.family[panel.face]


def test_svg_and_3dm_drawings_name_every_panel(tmp_path, planar_obj):
    rhino3dm = pytest.importorskip("rhino3dm")
    result = run("panels", planar_obj, "--svg", tmp_path / "s.svg", "--3dm", tmp_path / "s.3dm")
    assert result.returncode == 0, result.stderr
    svg = (tmp_path / "s.svg").read_text()
    assert svg.count("<polygon") == 36 and "<title>35</title>" in svg
    model = rhino3dm.File3dm.Read(str(tmp_path / "s.3dm"))
    layers = {layer.Index: layer.Name for layer in model.Layers}
    curves = [o for o in model.Objects if layers[o.Attributes.LayerIndex] == "Panels"]
    assert sorted(o.Attributes.Name for o in curves) == sorted(str(f) for f in range(36))
    assert all(o.Geometry.IsClosed for o in curves)


def test_3dm_meshes_give_object_names_as_labels(tmp_path):
    rhino3dm = pytest.importorskip("rhino3dm")
    model = rhino3dm.File3dm()
    for name, shift in (("roof", 0.0), ("", 5.0)):
        mesh = rhino3dm.Mesh()
        vertices, faces = quad_grid(2)
        for x, y, z in vertices.tolist():
            mesh.Vertices.Add(x + shift, y, z)
        for face in faces.tolist():
            mesh.Faces.AddFace(*face)
        attributes = rhino3dm.ObjectAttributes()
        attributes.Name = name
        model.Objects.AddMesh(mesh, attributes)
    path = tmp_path / "two.3dm"
    assert model.Write(str(path), 7)
    assert velquor.face_labels(velquor.read_mesh(str(path))) == (
        "roof:0", "roof:1", "roof:2", "roof:3", "4", "5", "6", "7")
    assert run("panels", path, "--csv", tmp_path / "s.csv").returncode == 0
    assert (tmp_path / "s.csv").read_text().splitlines()[1].startswith("roof:0,face,0,4,")


@pytest.mark.parametrize("arguments, message", [
    (["--sheet", "0x700"], "must be finite and > 0"),
    (["--sheet", "1200"], "a sheet size is WIDTHxHEIGHT"),
    (["--sheet", "300x100"], r"panel \d+ is .* larger than the 300 x 100 sheet"),
    (["--gap", "400", "--sheet", "700x700"], "the gap must be"),
    (["--mirror"], "--mirror needs --family-tol"),
    (["--family-tol", "0"], "must be > 0"),
])
def test_bad_sheets_and_options_are_one_line_and_write_nothing(tmp_path, planar_obj, arguments,
                                                               message):
    outputs = ["--dxf", tmp_path / "a.dxf", "--csv", tmp_path / "a.csv", "--svg",
               tmp_path / "a.svg"]
    result = run("panels", planar_obj, *outputs, *arguments)
    assert result.returncode == 2
    assert len(result.stderr.splitlines()) == 1 and result.stderr.startswith("velquor: error:")
    assert __import__("re").search(message, result.stderr), result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["roof.obj"]


def test_a_non_planar_mesh_is_refused_naming_the_face_or_drawn_when_allowed(tmp_path):
    path = tmp_path / "saddle.obj"
    vertices, faces = quad_grid(3, lambda x, y: x * y)
    path.write_text(obj_text(vertices, faces))
    result = run("panels", path, "--csv", tmp_path / "s.csv")
    assert result.returncode == 2 and "face 0 is not planar" in result.stderr
    assert not (tmp_path / "s.csv").exists()
    result = run("panels", path, "--csv", tmp_path / "s.csv", "--allow-nonplanar")
    assert result.returncode == 0 and "9 non-planar faces above 0.001" in result.stdout
    rows = list(csv.DictReader((tmp_path / "s.csv").open()))
    assert [row["projected"] for row in rows] == ["1"] * 9


def test_without_ezdxf_the_package_works_and_dxf_names_the_extra(tmp_path, planar_obj):
    script = ("import sys; sys.modules['ezdxf'] = None\n"
              "import velquor\n"
              "from velquor.cli import main\n"
              f"sys.exit(main(['panels', {str(planar_obj)!r}, '--csv', {str(tmp_path / 's.csv')!r},"
              f" '--dxf', {str(tmp_path / 's.dxf')!r}]))\n")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 2
    assert "pip install 'velquor[dxf]'" in result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["roof.obj"]


def test_the_html_page_colours_panels_by_family(tmp_path, planar_obj):
    pytest.importorskip("plotly")
    result = run("panels", planar_obj, "--html", tmp_path / "p.html", "--family-tol", "0.01")
    assert result.returncode == 0, result.stderr
    page = (tmp_path / "p.html").read_text()
    assert "Families (" in page and "family %{customdata[1]}" in page


def test_beams_and_offsets_join_the_drawing_and_the_schedule(tmp_path):
    from velquor.grids import revolution_surface

    vertices, faces = revolution_surface()
    path = tmp_path / "tower.obj"
    path.write_text(obj_text(vertices, faces))
    result = run("panels", path, "--beams", "0.1", "--offset", "0.05", "--sheet", "3x1.5",
                 "--dxf", tmp_path / "t.dxf", "--csv", tmp_path / "t.csv")
    assert result.returncode == 0, result.stderr
    edges = len(velquor.node_axes(vertices, faces).edges)
    assert f"({len(faces)} faces, {edges} beams, {len(faces)} offsets)" in result.stdout
    rows = list(csv.DictReader((tmp_path / "t.csv").open()))
    assert [row["kind"] for row in rows] == ["face"] * 240 + ["beam"] * edges + ["offset"] * 240
    labels = {t.dxf.text for t in ezdxf.readfile(str(tmp_path / "t.dxf")).modelspace().query(
        "TEXT[layer=='LABELS']")}
    assert labels == {row["label"] for row in rows} and "B0-1" in labels and "O0" in labels
