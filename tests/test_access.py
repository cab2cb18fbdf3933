#!/usr/bin/env python3
# axe-core's accessibility checks, in headless Chromium, on every kind of page the tools write.
"""Usage: test_access.py

Writes step-through pages (hand-written traces, the lesson's, a next step's
heap) and a grader's summary.html, opens each from file:// in headless
Chromium, in light and dark colour schemes, with predict mode off and on, and
runs axe-core on it: every rule axe runs by default and target-size (24 px),
and no violation of any impact passes. Also: focus never hidden under the
sticky step controls, each arrow said in the "In words" list. axe-core comes from the npm registry (`npm install axe-core`
at the top of the tree, or AXE_CORE naming its axe.min.js); without it, or
without Chromium and python3-selenium, this exits 77 (skipped).
"""

import os
import re
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))
sys.path.insert(0, str(ROOT / "tests"))

from grader import grading, summary  # noqa: E402
from memtrace import model, render  # noqa: E402

SKIP = 77
AXE = Path(os.environ.get("AXE_CORE", ROOT / "node_modules" / "axe-core" / "axe.min.js"))

# (page, the steps to check it at): the steps where each kind of box shows.
STEP_PAGES = [
    ("swap", [6]),
    ("list", [2, 3]),
    ("kinds", [2]),
    ("dangling", [3]),
    ("main", [20, 30]),
    ("heap", [6]),
]
SCHEMES = ("light", "dark")


def luminance(colour):
    """The relative luminance (WCAG) of a CSS rgb() or rgba() colour."""
    red, green, blue = (int(part) / 255 for part in re.findall(r"[\d.]+", colour)[:3])

    def linear(c):
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4

    return 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue)


def contrast(one, two):
    high, low = sorted((luminance(one), luminance(two)), reverse=True)
    return (high + 0.05) / (low + 0.05)


class Accessibility(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        folder = Path(cls.folder.name)
        traces = {
            name: ROOT / "tests" / "traces" / f"{name}.json"
            for name in ("swap", "list", "kinds", "dangling")
        }
        traces["main"] = ROOT / "docs" / "memory" / "trace.json"
        traces["heap"] = ROOT / "docs" / "next-steps" / "heap" / "trace.json"
        cls.pages = {}
        for name, path in traces.items():
            page = folder / f"{name}.html"
            page.write_text(render.page.page(model.load(path)))
            cls.pages[name] = page
        # A class as the grader leaves it: one graded, one that did not build, one hostile id.
        problems = ["Problem ONE", "Problem TWO"]
        rows = [
            grading.Graded("ada", "graded", {"Problem ONE": 1, "Problem TWO": 1}, ""),
            grading.Graded("bob", "does not compile", {}, "", reason="typo.cpp:3: error"),
            grading.Graded('<b>"x"', "graded", {"Problem ONE": 1}, ""),
        ]
        (folder / "ada").mkdir()
        (folder / "ada" / "feedback.txt").write_text("all right\n")
        (folder / "ada" / "step-through.html").write_text(cls.pages["swap"].read_text())
        cls.pages["summary"] = folder / "summary.html"
        cls.pages["summary"].write_text(summary.page(problems, rows, folder))
        cls.axe = AXE.read_text()
        cls.browser = test_page.start_browser(folder / "profile")

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.folder.cleanup()

    opened = 0

    def violations(self, name, fragments, scheme="light"):
        """{fragment: axe's violations}, each drawn in turn on one load of the page."""
        self.browser.execute_cdp_cmd(
            "Emulation.setEmulatedMedia",
            {"features": [{"name": "prefers-color-scheme", "value": scheme}]},
        )
        Accessibility.opened += 1
        first = fragments[0] if fragments else ""
        self.browser.get(f"{self.pages[name].as_uri()}?{Accessibility.opened}{first}")
        self.browser.execute_script(self.axe)
        found = {}
        for fragment in fragments:
            if fragment:
                self.browser.execute_script("location.hash = arguments[0]", fragment)
            found[fragment] = self.axe_said(self.run_axe())
        return found

    @staticmethod
    def axe_said(violations):
        return [f"{rule} ({impact}): " + "; ".join(nodes[:3]) for rule, impact, nodes in violations]

    def run_axe(self, only=None):
        """axe's violations: of its default rules and target-size, or of the only rules."""
        options = {"runOnly": only} if only else {"rules": {"target-size": {"enabled": True}}}
        options["resultTypes"] = ["violations"]  # passes and the rest listed briefly: faster
        return self.browser.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "axe.run(document, arguments[0])"
            ".then((r) => done(r.violations.map((v) =>"
            " [v.id, v.impact, v.nodes.map((n) => n.target.join(' ') + ': ' + n.failureSummary)])),"
            " (e) => done([['axe failed', String(e), []]]));",
            options,
        )

    LOOK = """
        const style = (node, what) => getComputedStyle(node)[what];
        const colours = [];
        for (const path of document.querySelectorAll('#arrows > path'))
          colours.push(['arrow ' + path.dataset.from, style(path, 'stroke')]);
        for (const path of document.querySelectorAll('#arrows marker path'))
          colours.push(['arrowhead', style(path, 'fill')]);
        for (const box of document.querySelectorAll('#memory .box, #memory .ghost'))
          colours.push(['box border', style(box, 'borderTopColor')]);
        for (const td of document.querySelectorAll('#memory td'))
          colours.push(['cell border', style(td, 'borderTopColor')]);
        return [style(document.body, 'backgroundColor'), colours,
                [...document.querySelectorAll('#arrows > path')].map((p) => p.dataset.from),
                [...document.querySelectorAll('#words li')].map((li) => li.textContent)];"""

    def look(self, name, fragment, scheme):
        """Each arrow, arrowhead and border 3:1 against the page; each arrow in words."""
        paper, colours, arrows, words = self.browser.execute_script(self.LOOK)
        self.assertEqual(luminance(paper) < 0.05, scheme == "dark", paper)
        for what, colour in colours:
            with self.subTest(page=name, fragment=fragment, scheme=scheme, what=what):
                self.assertGreaterEqual(contrast(colour, paper), 3.0, f"{colour} on {paper}")
        for arrow in arrows:
            with self.subTest(page=name, fragment=fragment, arrow=arrow):
                said = [text for text in words if text.startswith(f"{arrow} holds ")]
                self.assertEqual(len(said), 1, words)
                self.assertRegex(said[0], r", (the address of|one past|byte|a string)")
        return len(arrows)

    def test_step_through_pages(self):
        """axe at each step listed, predict mode off at the first, then on at every
        one (a fragment turns it on, not off), in the light scheme; then axe's
        contrast at the same steps in the dark one, the page left open. At each,
        the arrows' and borders' contrast, and each arrow in words."""
        for name, numbers in STEP_PAGES:
            fragments = [f"#step={numbers[0]}"] + [f"#step={n}&predict" for n in numbers]
            arrows = 0
            self.violations(name, [], "light")
            for fragment in fragments:
                self.browser.execute_script("location.hash = arguments[0]", fragment)
                with self.subTest(page=name, fragment=fragment, scheme="light"):
                    self.assertEqual(self.axe_said(self.run_axe()), [])
                arrows += self.look(name, fragment, "light")
            self.browser.execute_cdp_cmd(
                "Emulation.setEmulatedMedia",
                {"features": [{"name": "prefers-color-scheme", "value": "dark"}]},
            )
            for fragment in fragments[1:]:
                self.browser.execute_script("location.hash = arguments[0]", fragment)
                with self.subTest(page=name, fragment=fragment, scheme="dark"):
                    self.assertEqual(self.axe_said(self.run_axe(["color-contrast"])), [])
                self.look(name, fragment, "dark")
            self.assertTrue(arrows, f"{name}: no arrow at its steps")
        self.browser.execute_script("localStorage.clear()")

    def test_an_answered_question(self):
        self.violations("main", ["#step=20&predict"])
        self.browser.find_element(By.CSS_SELECTOR, "#predict-choices button").click()
        self.browser.execute_script("location.hash = '#step=20&predict'")
        found = self.run_axe()
        self.browser.execute_script("localStorage.clear()")
        self.assertEqual(found, [])

    def test_focus_never_hidden_by_the_sticky_controls(self):
        """Tab forwards, then backwards, on a phone, where the page scrolls under the
        controls (a wider window fits the page): every focusable of predict mode
        is reached, always in the window and not under the step controls."""
        for width, height in ((375, 700),):
            self.browser.set_window_size(width, height)
            self.violations("main", [], "light")
            self.browser.execute_script("location.hash = '#step=20&predict'")
            self.browser.execute_script("window.scrollTo(0, document.body.scrollHeight)")
            self.browser.find_element(By.ID, "predict-toggle").send_keys(Keys.SHIFT + Keys.TAB)
            seen = []
            for key in [Keys.TAB] * 14 + [Keys.SHIFT + Keys.TAB] * 5:
                self.browser.switch_to.active_element.send_keys(key)
                seen.append(
                    self.browser.execute_script(
                        """
                    const node = document.activeElement;
                    const r = node.getBoundingClientRect();
                    const x = Math.min(Math.max(r.left + 2, 0), innerWidth - 1);
                    const y = Math.min(Math.max(r.top + 2, 0), innerHeight - 1);
                    const top = document.elementFromPoint(x, y);
                    const shown = r.bottom > 0 && r.top < innerHeight && top &&
                      (node.contains(top) || top.contains(node));
                    const nav = document.querySelector('nav').getBoundingClientRect();
                    return [node.id || node.textContent.slice(0, 20), shown, nav.height];"""
                    )
                )
            self.assertLessEqual(
                {"next", "predict-skip", "source", "memory-pane"}, {s[0] for s in seen}
            )
            for name, shown, _ in seen:
                with self.subTest(width=width, focused=name):
                    self.assertTrue(shown, f"{name} is focused out of sight: {seen}")
        self.browser.set_window_size(1280, 1000)
        self.browser.execute_script("localStorage.clear()")

    def test_summary(self):
        for scheme in SCHEMES:
            with self.subTest(scheme=scheme):
                self.assertEqual(self.violations("summary", [""], scheme), {"": []})


if __name__ == "__main__":
    import test_page

    missing = test_page.browser_missing()
    if not AXE.is_file():
        missing.insert(0, f"{AXE} not found; run: npm install axe-core (at the top of the tree)")
    if missing:
        print("skipped: " + "; ".join(missing))
        sys.exit(SKIP)
    By, Keys = test_page.By, test_page.Keys
    unittest.main()
