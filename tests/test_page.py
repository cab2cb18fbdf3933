#!/usr/bin/env python3
"""Tests of the step-through page in a real browser: headless Chromium,
driven by Selenium, opens docs/memory/step-through.html from file:// and is
stepped as a reader would step it.

Usage: test_page.py [TestClass ...]

Needs Debian's chromium, chromium-driver and python3-selenium (which only
Debian's own /usr/bin/python3 imports); exits 77, which CTest counts as
skipped, when one is missing. Prints how long the first step and each
redraw took, by the page's own Performance API marks.
"""

import json
import os
import re
import shutil
import statistics
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PAGE = ROOT / "docs" / "memory" / "step-through.html"
TRACE = json.loads((ROOT / "docs" / "memory" / "trace.json").read_text())
GOLDEN = (ROOT / "tests" / "report.txt").read_text()
ADDRESS = re.compile(r"^0x[0-9a-f]+$", re.MULTILINE)
SKIP = 77


def step_after(code):
    """The 1-based number of the step right after the line `code` ran."""
    lines = TRACE["source"]["lines"]
    for index, step in enumerate(TRACE["steps"]):
        if lines[step["line"] - 1].strip() == code:
            return index + 2
    raise AssertionError(f"no step runs {code}")


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for flag in ("--headless=new", "--disable-gpu", "--no-first-run", "--disable-sync",
                 "--disable-background-networking", "--disable-component-update",
                 "--window-size=1280,1000", f"--user-data-dir={profile}"):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium will not start as root without it
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    return webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)


class Page(unittest.TestCase):
    """The committed page, opened offline and stepped through."""

    @classmethod
    def setUpClass(cls):
        cls.profile = tempfile.TemporaryDirectory()
        cls.browser = start_browser(cls.profile.name)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.profile.cleanup()

    def open(self, step=None):
        self.browser.get(PAGE.as_uri() + (f"#step={step}" if step else ""))
        # A fragment change alone does not reload a page that is already open.
        self.browser.refresh()

    def run_js(self, script, *args):
        return self.browser.execute_script(script, *args)

    def box(self, name):
        """A local's box in the innermost block: (value, address, rectangle)."""
        return self.run_js("""
            const blocks = document.querySelectorAll('#memory .block');
            const box = blocks[blocks.length - 1].querySelector(
                `.local[data-name="${arguments[0]}"]`);
            const r = box.getBoundingClientRect();
            return [box.querySelector('.value').textContent,
                    box.querySelector('.address').textContent,
                    [r.left, r.top, r.right, r.bottom]];""", name)

    def arrow_end(self, name):
        """Where the arrow from a pointer's box ends, in the page, or None."""
        return self.run_js("""
            const path = document.querySelector(`#arrows path[data-from="${arguments[0]}"]`);
            if (!path) return null;
            const end = path.getPointAtLength(path.getTotalLength());
            const svg = path.ownerSVGElement.getBoundingClientRect();
            return [end.x + svg.left, end.y + svg.top];""", name)

    def assertArrowOn(self, pointer, target):
        end = self.arrow_end(pointer)
        self.assertIsNotNone(end, f"{pointer} has no arrow")
        left, top, right, bottom = self.box(target)[2]
        self.assertTrue(left - 1 <= end[0] <= right + 1 and top - 1 <= end[1] <= bottom + 1,
                        f"the arrow from {pointer} ends at {end}, off {target}'s box")

    def test_pX_after_it_is_aimed_at_x(self):
        self.open(step_after("pX = &x;"))
        ran = self.browser.find_element(By.CSS_SELECTOR, "#source li.ran").text
        self.assertTrue(ran.endswith("pX = &x;"), ran)
        value, _, _ = self.box("pX")
        _, address, _ = self.box("x")
        self.assertEqual("at " + value + ", 4 bytes", address)
        self.assertArrowOn("pX", "x")

        self.browser.find_element(By.ID, "previous").click()
        self.assertEqual(self.box("pX")[0], "nullptr")
        self.assertIsNone(self.arrow_end("pX"))

    def test_p_moves_from_x_to_y_and_x_keeps_30(self):
        after = step_after("p = &y; // p now points at y; x still holds 30")
        self.open(after - 1)
        self.assertArrowOn("p", "x")
        self.assertEqual(self.box("x")[0], "30")
        self.browser.find_element(By.ID, "next").click()
        self.assertArrowOn("p", "y")
        self.assertEqual(self.box("x")[0], "30")

    def test_last_step_shows_the_whole_report(self):
        self.open(len(TRACE["steps"]))
        output = self.browser.find_element(By.ID, "output").get_attribute("textContent")
        self.assertEqual(ADDRESS.sub("<address>", output), ADDRESS.sub("<address>", GOLDEN))

    def test_fragment_names_the_step(self):
        # The README's example link: problem THREE, just after p = &y.
        shown = int(re.search(r"`#step=(\d+)` is problem THREE just after `p = &y`",
                              (ROOT / "README.md").read_text())[1])
        self.assertEqual(shown, step_after("p = &y; // p now points at y; x still holds 30"))
        self.open(shown)
        where = self.browser.find_element(By.ID, "where").text
        self.assertIn(f"Problem THREE: step {shown} of {len(TRACE['steps'])}", where)

    def test_keyboard_steps_and_shows_focus(self):
        self.open(10)
        body = self.browser.find_element(By.TAG_NAME, "body")
        body.send_keys(Keys.ARROW_RIGHT)
        self.assertIn("step 11 of", self.browser.find_element(By.ID, "where").text)
        body.send_keys(Keys.ARROW_LEFT, Keys.ARROW_LEFT)
        self.assertIn("step 9 of", self.browser.find_element(By.ID, "where").text)
        self.assertTrue(self.browser.current_url.endswith("#step=9"))
        body.send_keys(Keys.TAB)
        style = self.run_js("const s = getComputedStyle(document.activeElement);"
                            "return [document.activeElement.id, s.outlineStyle, s.outlineWidth];")
        self.assertEqual(style[0], "first")
        self.assertNotEqual(style[1], "none")
        self.assertNotEqual(style[2], "0px")

    def test_fits_a_narrow_phone(self):
        self.browser.set_window_size(320, 800)
        try:
            self.open(step_after("p = &y; // p now points at y; x still holds 30"))
            width = self.run_js("return document.documentElement.clientWidth")
            self.assertLessEqual(self.run_js("return document.documentElement.scrollWidth"),
                                 width)
            self.assertArrowOn("p", "y")
        finally:
            self.browser.set_window_size(1280, 1000)

    def test_no_error_and_nothing_fetched(self):
        self.open(1)
        self.run_js("for (let i = 1; i < arguments[0]; i++) document.getElementById('next').click()",
                    len(TRACE["steps"]))
        errors = [entry for entry in self.browser.get_log("browser")
                  if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [])
        requests = []
        for entry in self.browser.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                requests.append(message["params"]["request"]["url"])
        self.assertIn(PAGE.as_uri(), [url.split("#")[0] for url in requests],
                      "the browser's log shows the page's own load")
        # The browser loads its own chrome:// resources; nothing goes to a network.
        self.assertEqual([url for url in requests
                          if re.match(r"(https?|wss?|ftp):", url)], [])
        self.assertEqual(self.run_js("return performance.getEntriesByType('resource').length"),
                         0, "the page loads nothing besides itself")

        first = self.run_js("return performance.getEntriesByName('first-step')[0].startTime")
        redraws = self.run_js("return window.renderTimes")[1:]  # the first is the opening
        print(f"\nfirst step shown {first:.0f} ms after opening; redraws over "
              f"{len(redraws)} steps: median {statistics.median(redraws):.1f} ms, "
              f"slowest {max(redraws):.1f} ms", file=sys.stderr)


if __name__ == "__main__":
    missing = [f"{command} not found; install the {package} package"
               for command, package in (("chromium", "chromium"),
                                        ("chromedriver", "chromium-driver"))
               if shutil.which(command) is None]
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
    except ImportError:
        missing.append("selenium cannot be imported; install the python3-selenium package "
                       "and run this with /usr/bin/python3")
    if missing:
        print("skipped: " + "; ".join(missing))
        sys.exit(SKIP)
    unittest.main()
