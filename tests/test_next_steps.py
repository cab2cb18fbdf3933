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

    def test_what_the_pages_say_of_a_step_is_in_the_committed_trace(self):
        def names(frame):
            return {local["name"]: local for scope in frame["scopes"] for local in scope["locals"]}

        def swapped_through_pointers(step):
            top, main = names(step["frames"][0]), names(step["frames"][-1])
            return (
                step["frames"][0]["function"] == "swap_by_pointer"
                and top["a"]["points_to"] == {"id": main["x"]["id"], "path": "x"}
                and top["b"]["points_to"] == {"id": main["y"]["id"], "path": "y"}
                and (main["x"]["value"], main["y"]["value"]) == ("2", "1")
            )

        def references_name_the_callers(step):
            top, main = names(step["frames"][0]), names(step["frames"][-1])
            return (
                step["frames"][0]["function"] == "swap_by_reference"
                and top["a"]["refers_to"] == main["x"]["id"]
                and top["b"]["refers_to"] == main["y"]["id"]
                and "address" not in top["a"]
            )

        def freed_and_still_aimed_at(step):
            p = names(step["frames"][0])["p"]
            return [block["state"] for block in step["heap"]] == ["freed"] and p.get(
                "points_to", {}
            ).get("freed")

        cases = [
            # page, the words that name the step, step, what that step must show
            ("parameters", "html#step=8) in a\nbrowser: at step 8,", 8, swapped_through_pointers),
            ("parameters", "at step 14, `swap_by_reference`'s", 14, references_name_the_callers),
            (
                "heap",
                "Step 6 of\n[heap/step-through.html](heap/step-through.html#step=6)",
                6,
                freed_and_still_aimed_at,
            ),
        ]
        for page, words, number, holds in cases:
            with self.subTest(page, step=number):
                self.assertIn(words, (PAGES / f"{page}.md").read_text())
                trace = json.loads((PAGES / page / "trace.json").read_text())
                self.assertTrue(holds(trace["steps"][number - 1]))


if __name__ == "__main__":
    DIR = Path(sys.argv.pop(1)).resolve()
    unittest.main()
