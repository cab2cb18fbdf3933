#!/usr/bin/env python3
"""The next steps' lesson pages against their programs: each page's output
is what its program prints, and its code is copied from the program or from
the page's mistakes.

Usage: test_next_steps.py DIR

DIR holds the built programs (build/next-steps).
"""

import concurrent.futures
import json
import re
import subprocess
import sys
import unittest
from pathlib import Path

from test_report import FENCED_BLOCK, is_run_of, report_lines

ROOT = Path(__file__).resolve().parent.parent
PAGES = ROOT / "docs" / "next-steps"
STEPS = ["arrays", "parameters", "arrow", "const", "heap"]
DIR = Path()  # from the command line
# A link or picture of a page to a file beside it: ](target), not to a site.
LINK = re.compile(r"\]\((?!https?:)([^)\s]+)\)")


def blocks(page, kind):
    return [
        body for block_kind, body in FENCED_BLOCK.findall(page.read_text()) if block_kind == kind
    ]


def stripped(text):
    return [line.strip() for line in text.splitlines()]


def run(step):
    return subprocess.run(
        [DIR / step], stdin=subprocess.DEVNULL, capture_output=True, timeout=30, check=False
    )


class Pages(unittest.TestCase):
    maxDiff = None

    def test_each_page_shows_its_programs_whole_output(self):
        with concurrent.futures.ThreadPoolExecutor() as pool:
            results = dict(zip(STEPS, pool.map(run, STEPS)))
        for step, result in results.items():
            with self.subTest(step):
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                shown = blocks(PAGES / f"{step}.md", "text")
                self.assertEqual(len(shown), 1, "one output block per page")
                self.assertEqual(report_lines(shown[0].encode()), report_lines(result.stdout))

    def test_the_committed_traces_are_of_the_programs_as_they_are(self):
        with concurrent.futures.ThreadPoolExecutor() as pool:
            results = dict(zip(STEPS, pool.map(run, STEPS)))
        for step, result in results.items():
            with self.subTest(step):
                trace = json.loads((PAGES / step / "trace.json").read_text())
                source = (ROOT / "next-steps" / f"{step}.cpp").read_text()
                self.assertEqual(trace["source"]["lines"], source.splitlines(), "trace it again")
                self.assertEqual(
                    report_lines(trace["output"].encode()), report_lines(result.stdout)
                )

    def test_each_page_shows_its_pictures_and_links_only_what_exists(self):
        for page in [PAGES / "README.md", *(PAGES / f"{step}.md" for step in STEPS)]:
            text = page.read_text()
            for target in LINK.findall(text):
                with self.subTest(page.name, target=target):
                    self.assertTrue((page.parent / target.split("#")[0]).is_file())
            if page.name != "README.md":
                with self.subTest(page.name):
                    self.assertRegex(text, rf"!\[[^]]+\]\({page.stem}/[^)]+\.svg\)")
                    self.assertIn(f"]({page.stem}/step-through.html", text)

    def test_code_is_copied_from_the_program_or_its_mistakes(self):
        for step in STEPS:
            sources = [
                ROOT / "next-steps" / f"{step}.cpp",
                *(ROOT / "mistakes").glob(f"{step}-*.cpp"),
            ]
            texts = [stripped(source.read_text()) for source in sources]
            shown = blocks(PAGES / f"{step}.md", "cpp")
            self.assertTrue(shown, step)
            for block in shown:
                with self.subTest(step, block=block.splitlines()[0]):
                    self.assertTrue(any(is_run_of(stripped(block), text) for text in texts), block)

    def test_the_index_and_the_readme_link_every_page(self):
        index = (PAGES / "README.md").read_text()
        readme = (ROOT / "README.md").read_text()
        self.assertTrue("](docs/next-steps/README.md)" in readme, "the README links the index")
        for step in STEPS:
            with self.subTest(step):
                self.assertTrue(f"]({step}.md)" in index, "the index links the page")
                self.assertTrue(
                    f"](docs/next-steps/{step}.md)" in readme, "the README links the page"
                )


if __name__ == "__main__":
    DIR = Path(sys.argv.pop(1)).resolve()
    unittest.main()
