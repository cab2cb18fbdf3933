#!/usr/bin/env python3
"""The next steps' lesson pages against their programs: each page's output
is what its program prints, and its code is copied from the program or from
the page's mistakes. And every picture's caption, the README's too, says
what the picture shows.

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

from test_docs import picture_facts
from test_report import FENCED_BLOCK, is_run_of, report_lines, section

ROOT = Path(__file__).resolve().parent.parent
PAGES = ROOT / "docs" / "next-steps"
STEPS = [
    "null",
    "declarations",
    "arrays",
    "decay",
    "compare",
    "parameters",
    "pointer-to-pointer",
    "arrow",
    "const",
    "heap",
    "heap-arrays",
    "vector",
    "references",
    "modern",
    "copies",
    "iterators",
]
DIR = Path()  # from the command line
# A link or picture of a page to a file beside it: ](target), not to a site.
LINK = re.compile(r"\]\((?!https?:)([^)\s]+)\)")
# A picture: ![caption](target.svg), the caption's brackets balanced (a[0]).
PICTURE = re.compile(r"!\[((?:[^][]|\[[^]]*\])*)\]\(([^)\s]+\.svg)\)")

# Each picture the lesson shows: the page, the picture, words of its caption,
# the arrows it must draw (id: class, all of them), and values it must show
# (a box's name: its value), so that a picture drawn again at another step
# cannot leave its caption behind.
# fmt: off
CAPTIONS = [
    ("README.md", "docs/memory/problem-one.svg", "pX holds the address of x", {"pX->x": "edge arrow"}, {}),
    ("README.md", "docs/memory/problem-two.svg", "pX holds the address of x", {"pX->x": "edge arrow"}, {}),
    ("README.md", "docs/memory/problem-three-before-line-39.svg", "p points at x",
     {"p->x": "edge arrow"}, {"x": "30"}),
    ("README.md", "docs/memory/problem-three.svg", "p points at y, and x still holds 30",
     {"p->y": "edge arrow"}, {"x": "30", "y": "40"}),
    ("README.md", "docs/memory/problem-four.svg", "p1 points at the double x, p2 at the int y",
     {"p1->x": "edge arrow", "p2->y": "edge arrow"}, {}),
    ("README.md", "docs/memory/problem-five.svg", "p holds the address of s",
     {"p->s": "edge arrow"}, {"s": '"ABCD"'}),
    ("README.md", "docs/memory/problem-six.svg", "pX holds the address of x", {"pX->x": "edge arrow"}, {}),
    ("README.md", "docs/memory/problem-seven.svg", "two pointers, two arrows",
     {"pX->x": "edge arrow", "pY->y": "edge arrow"}, {}),
    ("README.md", "docs/memory/problem-eight.svg", "each array's characters, with its '\\0's", {},
     {"arr3": ["'A'", "'B'", "'C'", "'D'", "'\\0'"]}),
    ("README.md", "docs/trace-your-own/dangling/block-at-line-8.svg", "p's arrow into it, marked dangling",
     {"p->x": "edge arrow dangling"}, {}),
    ("README.md", "docs/trace-your-own/one-null/main.svg", "it followed a null pointer", {},
     {"pX": "nullptr"}),
    ("arrays.md", "arrays/block-at-line-17-before-line-17.svg",
     "p points at a[0], q points at a[0] too, and sum holds 10 after the first pass",
     {"p->a[0]": "edge arrow", "q->a[0]": "edge arrow", "end->a[4]": "edge arrow past-end"},
     {"sum": "10"}),
    ("arrays.md", "arrays/block-at-line-17.svg",
     "At its end, once the loop has run: q points at a[4], one past the end, and sum holds 100",
     {"p->a[0]": "edge arrow", "q->a[4]": "edge arrow past-end",
      "end->a[4]": "edge arrow past-end"}, {"sum": "100"}),
    ("arrow.md", "arrow/main.svg", "p points at pt", {"p->pt": "edge arrow"}, {}),
    ("const.md", "const/main.svg", 'p points at y, q at x, and s at the literal "ABCD"',
     {"p->y": "edge arrow", "q->x": "edge arrow", 's->"ABCD"': "edge arrow"}, {}),
    ("heap.md", "heap/main.svg", "p is null, and u points at its int on the heap",
     {"u->*u": "edge arrow"}, {"p": "nullptr"}),
    ("null.md", "null/main.svg", "p points at x", {"p->x": "edge arrow"}, {"x": "5"}),
    ("declarations.md", "declarations/main.svg",
     "p points at x, and r is another name for x", {"p->x": "edge arrow"},
     {"y": "14"}),
    ("decay.md", "decay/main.svg", "main's array a, its four cells", {}, {}),
    ("compare.md", "compare/main.svg", "p and q both point at x, and pc at c",
     {"p->x": "edge arrow", "q->x": "edge arrow", "pc->c": "edge arrow"}, {"y": "5"}),
    ("heap-arrays.md", "heap-arrays/main.svg", "a is null, and the block of three ints is freed",
     {}, {"a": "nullptr"}),
    ("parameters.md", "parameters/call-swap-by-pointer.svg",
     "swap_by_pointer's a and b point at main's x and y, already swapped",
     {"a->x": "edge arrow", "b->y": "edge arrow"}, {"x": "2", "y": "1"}),
    ("pointer-to-pointer.md", "pointer-to-pointer/call-aim.svg",
     "aim's pp and main's pp both point at main's p, which still points at x",
     {"pp->p": "edge arrow", "pp->p#2": "edge arrow", "to->y": "edge arrow", "p->x": "edge arrow"},
     {"y": "2"}),
    ("pointer-to-pointer.md", "pointer-to-pointer/main.svg",
     "pp points at p, and p points at y, which holds 3",
     {"pp->p": "edge arrow", "p->y": "edge arrow"}, {"y": "3", "x": "1"}),
    ("vector.md", "vector/main.svg",
     "v's old buffer of 3 ints freed when v grew, and v and p at v[0] of the new one",
     {"v->v[0]": "edge arrow", "p->v[0]": "edge arrow"}, {"i": "3"}),
    ("references.md", "references/call-length-of.svg",
     "word is another name for main's name, which is marked also word", {}, {"x": "not set yet"}),
    ("references.md", "references-dangling/main.svg", "r is another name for five, marked dangling",
     {}, {"r": "dangling: what it names is gone"}),
    ("modern.md", "modern/main.svg",
     "v and u each at a block of three ints on the heap, a's three cells in main's frame",
     {"v->v[0]": "edge arrow", "u->(*u)[0]": "edge arrow"}, {"a": ["4", "5", "6"]}),
    ("copies.md", "copies/main.svg",
     "a.p, b.p and c.p each at an int of its own, c's and b's freed by their destructors",
     {"this->a": "edge arrow", "a.p->*a.p": "edge arrow", "b.p->*b.p": "edge arrow freed",
      "c.p->*c.p": "edge arrow freed"}, {}),
    ("iterators.md", "iterators/main.svg",
     "v holds 1 and 5 in the same buffer, size 2 and capacity 4", {"v->v[0]": "edge arrow"},
     {"v": "size 2, capacity 4"}),
    ("parameters.md", "parameters/main.svg", "x and y back at 1 and 2, and the calls' frames gone",
     {}, {"x": "1", "y": "2"}),
]
# fmt: on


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

    def test_the_dangling_reference_is_traced_from_its_mistake_by_clang(self):
        trace = json.loads((PAGES / "references-dangling" / "trace.json").read_text())
        source = (ROOT / "mistakes" / "references-int.cpp").read_text()
        self.assertEqual(trace["source"]["lines"], source.splitlines(), "trace it again")
        self.assertEqual(trace["program"]["compiler"], "clang++")
        [r] = trace["steps"][-1]["frames"][0]["scopes"][0]["locals"]
        self.assertEqual((r["name"], r["path"], r.get("dangling")), ("r", "five", True))

    def test_each_page_shows_its_pictures_and_links_only_what_exists(self):
        for page in [PAGES / "README.md", *(PAGES / f"{step}.md" for step in STEPS)]:
            text = page.read_text()
            for target in LINK.findall(text):
                with self.subTest(page.name, target=target):
                    self.assertTrue((page.parent / target.split("#")[0]).is_file())
            if page.name != "README.md":
                with self.subTest(page.name):
                    self.assertTrue(
                        [p for _, p in PICTURE.findall(text) if p.startswith(f"{page.stem}/")]
                    )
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

    def test_each_caption_says_what_its_picture_shows(self):
        captions = {}
        for page in [ROOT / "README.md", *PAGES.glob("*.md")]:
            for caption, target in PICTURE.findall(page.read_text()):
                captions[(page.name, target)] = (caption, page.parent / target)
        for page, picture, words, arrows, values in CAPTIONS:
            with self.subTest(page, picture=picture):
                caption, path = captions.pop((page, picture))
                self.assertIn(words, caption)
                texts, drawn = picture_facts(path.read_text())
                # A picture said to be at its end is titled so (a block's) or at its last step.
                if "at its end" in caption.lower():
                    self.assertRegex(texts[0], "at its (end|last step)")
                self.assertEqual(drawn, arrows)
                for name, value in values.items():
                    # A box's rows: its name, address, type, then value; or its cells' values
                    # (after their indices), in order.
                    self.assertIn(name, texts)
                    after = [text.strip() for text in texts[texts.index(name) + 3 :]]
                    if isinstance(value, list):
                        start = after.index(value[0]) if value[0] in after else -1
                        self.assertEqual(after[start : start + len(value)], value, name)
                    else:
                        self.assertEqual(after[0], value, name)
        self.assertEqual(list(captions), [], "each picture has a row in CAPTIONS")

    def test_each_page_has_its_worksheet_and_key(self):
        key = (ROOT / "practice" / "answers.toml").read_text()
        for step in STEPS:
            with self.subTest(step):
                text = (PAGES / f"{step}.md").read_text()
                self.assertIn(f"tools/check-practice practice/next-steps/{step}.cpp\n", text)
                self.assertIn(f"says `{step}: ok` when", " ".join(text.split()))
                worksheet = (ROOT / "practice" / "next-steps" / f"{step}.cpp").read_text()
                self.assertIn(
                    f"tools/check-practice practice/next-steps/{step}.cpp",
                    " ".join(worksheet.split()),
                )
                self.assertIn(f'name = "{step}"\nfiles = ["{step}.cpp"]', key)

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

    def test_the_lists_are_a_path_in_reading_order(self):
        """The README's list and the index's give the steps in one order, each building
        only on the eight problems, the scope rule or a step before it."""
        problems = {"ONE", "TWO", "THREE", "FOUR", "FIVE", "SIX", "SEVEN", "EIGHT"}
        lists = [
            (section(ROOT / "README.md", "Next steps"), "docs/next-steps/", "#the-scope-rule"),
            ((PAGES / "README.md").read_text(), "", "../../README.md#the-scope-rule"),
        ]
        for text, folder, scope_rule in lists:
            items = re.findall(r"^\d+\. (.*?)(?=^\d+\. |\n\n|\Z)", text, re.M | re.S)
            pages = [LINK.search(item)[1] for item in items]
            self.assertEqual(pages, [f"{folder}{step}.md" for step in STEPS], folder)
            for number, item in enumerate(items):
                with self.subTest(folder=folder, step=STEPS[number]):
                    words = " ".join(item.split())
                    self.assertIn(" Builds on ", words)
                    after = words.split(" Builds on ", 1)[1]
                    links = LINK.findall(after)
                    named = set(re.findall(r"\b[A-Z]{3,}\b", LINK.sub("]", after)))
                    self.assertTrue(links or named, "it names what it builds on")
                    self.assertLessEqual(named, problems)
                    for link in links:
                        self.assertIn(link, pages[:number] + [scope_rule], "a step before it")
        self.assertIn("\n### The scope rule\n", (ROOT / "README.md").read_text())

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

        def the_seven_where_the_six_was(step):
            freed, live = step["heap"]
            return (
                (freed["state"], freed["value"], freed["made_at"]) == ("freed", None, 9)
                and freed.get("reused_at") == 16
                and (live["state"], live["value"], live["path"]) == ("live", "7", "*u")
                and freed["address"] == live["address"]
            )

        def shows_null(step):
            top = names(step["frames"][0])
            return step["frames"][0]["function"] == "show" and top["p"]["value"] == "nullptr"

        def shows_x(step):
            top, main = names(step["frames"][0]), names(step["frames"][-1])
            return (
                step["frames"][0]["function"] == "show"
                and top["p"]["points_to"] == {"id": main["x"]["id"], "path": "x"}
                and main["p"]["points_to"] == top["p"]["points_to"]
            )

        def sum_sees_a_pointer(step):
            top, main = names(step["frames"][0]), names(step["frames"][-1])
            return (
                step["frames"][0]["function"] == "sum"
                and top["a"]["type"] == "const int *"
                and top["a"]["points_to"] == {"id": main["a"]["id"], "path": "a[0]"}
            )

        def three_ints_live(step):
            [block] = step["heap"]
            values = [element["value"] for element in block["elements"]]
            return (block["state"], block["made_by"], values) == (
                "live",
                "new[]",
                ["10", "20", "30"],
            )

        def aim_has_the_address_of_mains_p(step):
            top, main = names(step["frames"][0]), names(step["frames"][-1])
            return (
                step["frames"][0]["function"] == "aim"
                and top["pp"]["points_to"] == {"id": main["p"]["id"], "path": "p"}
                and main["p"]["points_to"] == {"id": main["x"]["id"], "path": "x"}
            )

        def mains_p_aimed_at_y(step):
            main = names(step["frames"][0])
            return (
                len(step["frames"]) == 1
                and main["p"]["points_to"] == {"id": main["y"]["id"], "path": "y"}
                and main["pp"]["points_to"] == {"id": main["p"]["id"], "path": "p"}
            )

        def p_dangles_into_the_old_buffer(step):
            old, new = step["heap"]
            p = names(step["frames"][0])["p"]
            return (
                (old["state"], old["buffer_of"], old["size"]) == ("freed", "v", 12)
                and (new["state"], new["buffer_of"], len(new["elements"])) == ("live", "v", 6)
                and p["points_to"]["id"] == old["id"]
                and p["points_to"]["freed"]
            )

        def a_and_b_name_x_and_y(step):
            top, main = names(step["frames"][0]), names(step["frames"][-1])
            return step["frames"][0]["function"] == "larger" and (
                top["a"]["refers_to"],
                top["b"]["refers_to"],
            ) == (main["x"]["id"], main["y"]["id"])

        def shows_mains_a0(step):
            top, main = names(step["frames"][0]), names(step["frames"][-1])
            return step["frames"][0]["function"] == "show" and top["p"]["points_to"] == {
                "id": main["a"]["id"],
                "path": "a[0]",
            }

        def shows_none(step):
            return (
                step["frames"][0]["function"] == "show"
                and names(step["frames"][0])["p"]["value"] == "nullptr"
            )

        def a_and_b_own_an_int_each(step):
            fields = {
                local["name"]: local["fields"][0]["points_to"]["id"]
                for local in step["frames"][0]["scopes"][0]["locals"]
                if local["name"] in ("a", "b")
            }
            return [(h["id"], h["state"], h["value"]) for h in step["heap"]] == [
                (fields["a"], "live", "5"),
                (fields["b"], "live", "5"),
            ]

        def it_at_the_4_moved_down(step):
            [block] = step["heap"]
            it = names(step["frames"][0])["it"]
            values = [element.get("value") for element in block["elements"]]
            return values[:3] == ["1", "4", "5"] and it["points_to"] == {
                "id": block["id"],
                "path": "v[1]",
            }

        def end_holds_its_own_address(step):
            end = names(step["frames"][0])["end"]
            return int(end["value"], 16) == end["address"] and end["points_to"]["past_end"]

        cases = [
            # page, the words that name the step, step (0: the last, which
            # main.svg draws), what that step must show
            ("parameters", "html#step=8) in a\nbrowser: at step 8,", 8, swapped_through_pointers),
            ("parameters", "At step 14, `swap_by_reference`'s", 14, references_name_the_callers),
            (
                "heap",
                "Step 6 of\n[heap/step-through.html](heap/step-through.html#step=6)",
                6,
                freed_and_still_aimed_at,
            ),
            (
                "heap",
                "the trace marks\nthe freed one reused at line 16",
                0,
                the_seven_where_the_six_was,
            ),
            (
                "null",
                "[step 5](null/step-through.html#step=5), `show`'s `p` is null",
                5,
                shows_null,
            ),
            ("null", "[step 10](null/step-through.html#step=10),\n`main` has aimed", 10, shows_x),
            ("arrays", "so `end` holds its own address", 0, end_holds_its_own_address),
            ("references", "(references/step-through.html#step=9)", 9, a_and_b_name_x_and_y),
            (
                "modern",
                "(modern/step-through.html#step=8), at\nstep 8, `show`'s `p`",
                8,
                shows_mains_a0,
            ),
            (
                "copies",
                "(copies/step-through.html#step=5), at\nstep 5, `Box b = a;`",
                5,
                a_and_b_own_an_int_each,
            ),
            (
                "iterators",
                "(iterators/step-through.html#step=8) at\nstep 8",
                8,
                it_at_the_4_moved_down,
            ),
            ("modern", "At step 12 `p` is null", 12, shows_none),
            (
                "vector",
                "(vector/step-through.html#step=5) at\nstep 5",
                5,
                p_dangles_into_the_old_buffer,
            ),
            (
                "pointer-to-pointer",
                "At [step 7](pointer-to-pointer/step-through.html#step=7), `aim` has just",
                7,
                aim_has_the_address_of_mains_p,
            ),
            (
                "pointer-to-pointer",
                "at\nstep 8, back in `main`, `p` points at `y`",
                8,
                mains_p_aimed_at_y,
            ),
            (
                "decay",
                "[step 5](decay/step-through.html#step=5), `sum`'s frame",
                5,
                sum_sees_a_pointer,
            ),
            (
                "heap-arrays",
                "[step 6](heap-arrays/step-through.html#step=6) the block is live",
                6,
                three_ints_live,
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
