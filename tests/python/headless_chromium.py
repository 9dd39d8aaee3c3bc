"""Debian's Chromium, headless and offline, driven by Selenium: for the HTML page's tests."""

import shutil

#: Software WebGL (no GPU here), a fixed window, and no name resolution: the page must not need
#: the network, and any request it tried would fail.
ARGUMENTS = ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1200,700",
             "--enable-unsafe-swiftshader", "--use-angle=swiftshader",
             "--host-resolver-rules=MAP * ~NOTFOUND")


def missing():
    """Why the browser cannot be started here, or None when it can."""
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "needs selenium (the test extra)"
    if not (_chromium() and shutil.which("chromedriver")):
        return "needs Debian's chromium and chromium-driver"
    return None


def start(logs=False):
    """A new headless Chromium session; with `logs`, console and network events are kept."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = _chromium()
    for argument in ARGUMENTS:
        options.add_argument(argument)
    if logs:
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    # Naming the driver keeps Selenium from looking for (and downloading) one itself.
    return webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)


def _chromium():
    return shutil.which("chromium") or shutil.which("chromium-browser")
