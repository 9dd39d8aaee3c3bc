"""The interactive HTML page of `--html`: its content, and the page in headless Chromium."""

import io
import json
import re
import subprocess
import sys

import numpy as np
import pytest
from velquor.grids import obj_text, quad_grid

import headless_chromium

pytest.importorskip("plotly")

FAST = ["--method", "classic", "--optimization-rounds", "2", "--max-iterations", "10"]


def write_saddle(path, cells=6):
    path.write_text(obj_text(*quad_grid(cells, lambda x, y: x * y)))
    return path


def velquor(*arguments, cwd):
    result = subprocess.run([sys.executable, "-m", "velquor", *map(str, arguments)],
                            capture_output=True, text=True, cwd=cwd, timeout=300)
    assert result.returncode in (0, 1), result.stderr
    return result


def test_pages_are_self_contained_and_carry_the_summary(tmp_path):
    mesh = write_saddle(tmp_path / "a<b>.obj")
    result = velquor("planarize", mesh, "-o", "flat.obj", "--html", "run.html", *FAST, "--fix",
                     "0", cwd=tmp_path)
    assert "wrote run.html" in result.stdout
    velquor("check", mesh, "--html", "check.html", cwd=tmp_path)

    run, check = ((tmp_path / name).read_text(encoding="utf-8")
                  for name in ("run.html", "check.html"))
    for page in (run, check):
        # Everything is inline: no script, style sheet or image is loaded from elsewhere.
        assert not re.search(r"<(script|img|iframe)\b[^>]*\bsrc=|<link\b", page)
        assert "a&lt;b&gt;.obj" in page and "a<b>.obj" not in page  # the name is escaped
        assert "tol 0.001" in page and "faces above tolerance" in page
    assert all(label in run for label in ("Planarity before", "Planarity after",
                                          "Displacement after", "Corner change after",
                                          "Edge lengths"))
    assert "<tr><td>fixed vertices</td><td class=n>1</td></tr>" in run
    assert "<button" not in check and "Displacement" not in check  # one state: nothing to switch


@pytest.mark.parametrize("flag", ["--html", "--plot"])
def test_a_batch_refuses_single_mesh_pictures(tmp_path, flag):
    write_saddle(tmp_path / "a.obj")
    write_saddle(tmp_path / "b.obj")
    result = subprocess.run([sys.executable, "-m", "velquor", "planarize", "a.obj", "b.obj",
                             "--out-dir", "out", flag, "page"], capture_output=True, text=True,
                            cwd=tmp_path, timeout=120)
    assert result.returncode == 2 and f"{flag} draws one mesh" in result.stderr


# --- in a real browser --------------------------------------------------------------------

@pytest.fixture(scope="module")
def browser():
    reason = headless_chromium.missing()
    if reason:
        pytest.skip(reason)
    driver = headless_chromium.start(logs=True)
    yield driver
    driver.quit()


def plot_picture(browser):
    from PIL import Image

    element = browser.find_element("id", "velquor-view")
    return np.asarray(Image.open(io.BytesIO(element.screenshot_as_png)).convert("RGB"))


def coloured(picture):
    """Share of saturated pixels: the mesh's colours, not the greyish axes, text or background."""
    spread = picture.max(axis=2).astype(int) - picture.min(axis=2)
    return (spread > 60).mean()


def test_page_opens_offline_draws_the_mesh_and_reacts(tmp_path, browser):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.support.ui import WebDriverWait

    write_saddle(tmp_path / "saddle.obj")
    velquor("planarize", "saddle.obj", "-o", "flat.obj", "--html", "page.html", *FAST,
            cwd=tmp_path)
    page = (tmp_path / "page.html").as_uri()
    browser.get_log("browser")  # start from empty logs
    browser.get_log("performance")
    browser.get(page)
    wait = WebDriverWait(browser, 60)
    wait.until(lambda b: b.execute_script("return document.body.dataset.ready") == "1")

    after = plot_picture(browser)
    assert coloured(after) > 0.05  # the mesh is drawn, not only the axes and the colour bar

    view = browser.find_element("id", "velquor-view")
    ActionChains(browser).move_to_element(view).move_by_offset(-120, 0).perform()
    wait.until(lambda b: "face" in " ".join(e.text for e in
                                            b.find_elements("css selector", ".hovertext")))
    label = " ".join(e.text for e in browser.find_elements("css selector", ".hovertext"))
    assert re.search(r"face \d+\s*4 corners\s*planarity \d", label), label

    # The buttons switch the colouring and keep the camera the user chose.
    browser.execute_script("""Plotly.relayout(document.getElementById('velquor-view'),
                              {'scene.camera.eye': {x: 0.3, y: -1.9, z: 0.9}})""")
    shown = {}
    for button, name in ((0, "planarity before"), (2, "displacement"), (3, "corner change")):
        browser.find_element("css selector", f"button[data-trace='{button}']").click()
        wait.until(lambda b: b.execute_script("return document.body.dataset.view") == name)
        plot = browser.execute_script("""var plot = document.getElementById('velquor-view');
            return [plot.data.map(t => t.name), plot._fullLayout.scene.camera.eye]""")
        assert plot == [[name, "edges"], {"x": 0.3, "y": -1.9, "z": 0.9}]
        shown[name] = plot_picture(browser)
        assert coloured(shown[name]) > 0.05
    before, moved = shown["planarity before"], shown["displacement"]
    assert np.abs(before.astype(int) - moved.astype(int)).sum(axis=2).astype(bool).mean() > 0.05
    # The edges are drawn with every colouring, at the positions of the state shown.
    edges = browser.execute_script("""var plot = document.getElementById('velquor-view');
        var e = plot.data[1]; return [e.mode, e.x.length]""")
    assert edges == ["lines", 3 * 84]  # the 6 x 6 grid's 84 edges, each with its gap

    errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
    assert errors == []
    requests = [json.loads(e["message"])["message"] for e in browser.get_log("performance")]
    urls = {r["params"]["request"]["url"] for r in requests
            if r["method"] == "Network.requestWillBeSent"}
    assert urls and all(url.startswith(("file:", "data:", "blob:")) for url in urls), urls


def test_the_panels_page_colours_the_faces_by_family(tmp_path, browser):
    from selenium.webdriver.support.ui import WebDriverWait

    # A translational grid: planar quads, congruent in groups by symmetry.
    (tmp_path / "roof.obj").write_text(obj_text(*quad_grid(8, lambda x, y: 0.3 * (x**2 + y**2))))
    result = velquor("panels", "roof.obj", "--html", "page.html", "--family-tol", "1e-6",
                     "--mirror", cwd=tmp_path)
    assert "families: 10 distinct panels" in result.stdout  # 4 x 4 per quarter, x and y alike
    browser.get((tmp_path / "page.html").as_uri())
    wait = WebDriverWait(browser, 60)
    wait.until(lambda b: b.execute_script("return document.body.dataset.ready") == "1")
    planarity = plot_picture(browser)
    browser.find_element("css selector", "button[data-trace='1']").click()
    wait.until(lambda b: b.execute_script("return document.body.dataset.view") == "family")
    families = plot_picture(browser)
    assert coloured(families) > 0.05
    assert np.abs(planarity.astype(int) - families.astype(int)).sum(axis=2).astype(bool).mean() > 0.05


def test_the_edges_go_to_the_page_up_to_a_limit():
    import base64

    from velquor._faces import FaceTable
    from velquor.html_report import MAX_DRAWN_EDGES, _edge_pairs

    def pairs(cells):
        points, faces = quad_grid(cells)
        encoded = _edge_pairs(FaceTable.from_any(faces, len(points)))["bdata"]
        return np.frombuffer(base64.b64decode(encoded), dtype="<i4").reshape(-1, 2)

    assert len(pairs(6)) == 84  # every edge of the 6 x 6 grid once
    big = int(np.ceil(np.sqrt(MAX_DRAWN_EDGES / 2))) + 1  # about 2 cells^2 edges: above the limit
    assert len(pairs(big)) == 0
