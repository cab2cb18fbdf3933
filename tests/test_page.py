#!/usr/bin/env python3
# Tests of the step-through page in headless Chromium: arrows on the right boxes, output in view, phones.
"""Usage: test_page.py [TestClass ...]

Writes the pages of the hand-written traces in tests/traces (swap through
pointers, a heap list) with memtrace.render.write_outputs, opens them from
file:// in headless Chromium driven by Selenium, and steps through them as a
reader would. Needs Debian's chromium, chromium-driver and python3-selenium
(which only Debian's own /usr/bin/python3 imports); exits 77, which CTest
counts as skipped, when one is missing. Prints how long the first step and
each redraw of a 1,000-step trace took, by the page's own Performance marks.
"""

import copy
import json
import os
import re
import shutil
import statistics
import sys
import tempfile
import time
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))

from memtrace import model, predict, render  # noqa: E402

SKIP = 77
NEXT_STEPS = ("arrays", "arrow", "const", "heap", "parameters")  # their pages' traces in docs/
# Every lesson page in docs/, by its trace: the lesson's ("main") and each next step's,
# named as above or "next step NAME" (tests/traces has a vector.json of its own).
LESSONS = {"main": ROOT / "docs" / "memory" / "trace.json"} | {
    (name if name in NEXT_STEPS else f"next step {name}"): folder / "trace.json"
    for folder in sorted((ROOT / "docs" / "next-steps").glob("*/"))
    if (folder / "trace.json").exists()
    for name in [folder.name]
}

NULL = "nowhere: a null pointer"
SAFE = "none: every pointer stays safe"
# Predict mode's questions: (trace, step asked at, the question, its choices, the answer).
# "main" is the lesson's trace, docs/memory/trace.json; "heap" a next step's.
QUESTIONS = [
    ("swap", 1, "What will x hold once line 13 has run?", ["0", "1", "2"], "1"),
    ("swap", 3, "Where will a point once line 15 has run?", ["x", "y", NULL], "x"),
    ("swap", 5, "What will x hold once line 7 has run?", ["0", "1", "2", "3"], "2"),
    ("swap", 8, "What will line 16 print?", ["0 1", "1 1", "2 1", "3 1"], "2 1"),
    (
        "list",
        1,
        "Once line 14 has run, which pointer will be unsafe to follow?",
        ["head", "old", "(*(*head).next).next", SAFE],
        "old",
    ),
    (
        "list",
        2,
        "Once line 16 has run, which heap block will no pointer reach?",
        [
            "the heap block at 0x4172d0 (*head)",
            "the heap block at 0x4172f0 (*(*head).next)",
            "none: a pointer still reaches each",
        ],
        "the heap block at 0x4172f0 (*(*head).next)",
    ),
    (
        "dangling",
        1,
        "Once line 5 has run, which pointer will be unsafe to follow?",
        ["p", SAFE],
        "p",
    ),
    ("ended", 3, "Once line 9 has run, which pointer will be unsafe to follow?", ["p", SAFE], "p"),
    ("main", 4, "Where will pX point once line 17 has run?", ["x", NULL], NULL),
    (
        "main",
        5,
        "Line 18 prints an address. Whose?",
        ["the address of x", "the address of pX"],
        "the address of pX",
    ),
    ("main", 6, "What will line 19 print?", ["-1", "0", "1", "5"], "0"),
    ("main", 12, "What will line 28 print?", ["x is 0", "x is 4", "x is 5", "x is 6"], "x is 5"),
    ("main", 17, "What will x hold once line 36 has run?", ["0", "29", "30", "31"], "30"),
    ("main", 20, "Where will p point once line 39 has run?", ["x", "y", NULL], "y"),
    ("main", 29, "Where will p point once line 56 has run?", ["s", NULL], "s"),
    (
        "main",
        30,
        "Line 57 prints an address. Whose?",
        ["the address of s", "the address of p"],
        "the address of s",
    ),
    ("main", 41, "Where will pX point once line 73 has run?", ["x", "y", NULL], "x"),
    (
        "heap",
        1,
        "Where will p point once line 9 has run?",
        ["a new heap block at 0x55555556aeb0 (*p)", NULL],
        "a new heap block at 0x55555556aeb0 (*p)",
    ),
    ("heap", 5, "Once line 13 has run, which pointer will be unsafe to follow?", ["p", SAFE], "p"),
]
# Steps that change nothing worth asking about: a fixed header printed, a block's end.
NO_QUESTION = [
    ("main", 2, "Nothing to predict at this step: the next question is at step 3."),
    ("main", 9, "Nothing to predict at this step: the next question is at step 10."),
    ("swap", 7, "Nothing to predict at this step: the next question is at step 8."),
    ("list", 3, "No more questions in this run."),
]


def contrast(first, second):
    """WCAG's contrast ratio of two CSS rgb()/rgba() colours."""

    def luminance(colour):
        channels = [int(n) / 255 for n in re.findall(r"[\d.]+", colour)[:3]]
        linear = [c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4 for c in channels]
        return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]

    light, dark = sorted((luminance(first), luminance(second)), reverse=True)
    return (light + 0.05) / (dark + 0.05)


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for flag in (
        "--headless=new",
        "--disable-gpu",
        "--no-first-run",
        "--disable-sync",
        "--disable-background-networking",
        "--disable-component-update",
        "--window-size=1280,1000",
        f"--user-data-dir={profile}",
    ):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium will not start as root without it
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    return webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)


def long_trace(swap, count):
    """A trace of count steps: swap's steps over and over, its output growing a line a step."""
    trace = copy.deepcopy(swap)
    steps, output = [], ""
    for index in range(count):
        step = copy.deepcopy(swap["steps"][index % len(swap["steps"])])
        output += f"line {index + 1}\n"
        step["output_end"] = len(output)
        steps.append(step)
    trace["steps"], trace["output"] = steps, output
    return trace


def views_of_temporaries(trace):
    """The trace with two string_views added to its second step, each of a
    temporary gone: a short string's characters on the stack, a long one's in
    the heap, freed at line 7; and a reference to a temporary it keeps."""
    trace = copy.deepcopy(trace)
    locals_ = trace["steps"][1]["frames"][0]["scopes"][0]["locals"]
    for name, length, target in (
        ("short", 3, {"region": "stack", "dangling": True}),
        ("long", 40, {"region": "heap", "freed": True, "freed_at": 7}),
    ):
        view = {"id": name, "name": name, "type": "std::string_view", "address": 4096}
        view.update(size=16, set=True, view={"length": length}, value=None, points_to=target)
        locals_.append(view)
    kept = {"id": "kept", "name": "kept", "type": "const std::string &", "set": True}
    locals_.append(dict(kept, refers_to=None, unnamed_in="stack"))
    # and one set to no address, as GCC returns a reference to a local that ended
    locals_.append(dict(kept, id="gone", name="gone", refers_to=None, dangling=True))
    trace["steps"][1]["event"] = {"kind": "return", "function": "make()", "value": None}
    trace["steps"][1]["event"].update(dangling=True, message="make() returned a reference")
    return trace


def shared_blocks(trace):
    """The trace with its blocks made by make_shared: the first freed by its
    last owner at line 15, the second owned twice and watched once."""
    trace = copy.deepcopy(trace)
    for step in trace["steps"]:
        for block in step["heap"]:
            block["made_by"] = "std::make_shared"
            if block["id"] == "h1" and block["state"] == "freed":
                block.update(freed_by="shared_ptr", freed_at=15)
            if block["id"] == "h2":
                block["counts"] = {"use": 2, "weak": 1}
    return trace


def reference_next(trace):
    """The trace with each Node's next a reference member (Node &next), not a pointer."""
    trace = copy.deepcopy(trace)
    for step in trace["steps"]:
        for block in step["heap"]:
            for part in block.get("fields", []):
                if part["name"] == "next" and part.get("points_to"):
                    part.update(type="Node &", value=None, reference=True)
    return trace


def optionals(trace):
    """The trace with two std::optional<int> locals in main at every step,
    maybe empty, held holding 5, and none, an empty std::function."""
    trace = copy.deepcopy(trace)
    for step in trace["steps"]:
        locals_ = step["frames"][-1]["scopes"][-1]["locals"]
        optional = {"type": "std::optional<int>", "size": 8, "set": True, "value": None}
        locals_.append({**optional, "id": "maybe", "name": "maybe", "address": 4096})
        locals_[-1]["has_value"] = False
        value = {"name": "value()", "type": "int", "address": 4104, "size": 4, "value": "5"}
        locals_.append({**optional, "id": "held", "name": "held", "address": 4104})
        locals_[-1].update(has_value=True, fields=[value])
        function = {"type": "std::function<int(int)>", "size": 32, "set": True, "value": None}
        locals_.append({**function, "id": "none", "name": "none", "address": 4112, "empty": True})
    return trace


def faults(trace, index, kind):
    """The swap trace with the line run from steps[index] marked as undefined
    behaviour: its index past an array's end ("bounds"), or a read of freed
    memory seen as it ran ("read freed", on the step it ran to)."""
    trace = copy.deepcopy(trace)
    if kind == "bounds":
        trace["steps"][index]["bounds"] = {
            "kind": "past end",
            "message": "a[1] is past the end of a (1 cell): this wrote into x",
            "array": "a",
            "index": 1,
            "length": 1,
            "wrote": True,
        }
    else:
        event = {"kind": "error", "message": "read a freed heap block", "fault": kind}
        trace["steps"][index + 1]["event"] = event
    return trace


def leaked_at_exit(trace):
    """The trace with its last step's leaked block still named by a pointer,
    as a block never freed is once the program ends."""
    trace = copy.deepcopy(trace)
    for block in trace["steps"][-1]["heap"]:
        if block["state"] == "leaked":
            block["path"] = "*(*head).next"
    return trace


def vector_end(trace):
    """The vector trace with an iterator end at v.end() where v has room to
    spare: one past v[2], where the spare cell v[3] starts."""
    trace = copy.deepcopy(trace)
    for step in trace["steps"]:
        if any(block.get("elements") for block in step["heap"] if block["id"] == "h2"):
            step["frames"][-1]["scopes"][-1]["locals"].append(
                {"id": "end", "name": "end", "type": "int *", "set": True, "address": 4096}
                | {"size": 8, "value": "0x55555556bedc"}
                | {"points_to": {"id": "h2", "path": "v[3]", "past_end": True}}
            )
    return trace


class Page(unittest.TestCase):
    """The pages of the hand-written traces, opened offline and stepped through."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.traces = {
            name: model.load(ROOT / "tests" / "traces" / f"{name}.json")
            for name in ("swap", "list", "kinds", "vector", "dangling", "ended")
        }
        for name, path in LESSONS.items():
            cls.traces[name] = model.load(path)
        cls.traces["long"] = long_trace(cls.traces["swap"], 1000)
        cls.traces["views"] = views_of_temporaries(cls.traces["kinds"])
        cls.traces["exit"] = leaked_at_exit(cls.traces["list"])
        cls.traces["shared"] = shared_blocks(cls.traces["list"])
        cls.traces["references"] = reference_next(cls.traces["list"])
        cls.traces["optionals"] = optionals(cls.traces["list"])
        cls.traces["vector_end"] = vector_end(cls.traces["vector"])
        cls.traces["past end"] = faults(cls.traces["swap"], 4, "bounds")
        cls.traces["read freed"] = faults(cls.traces["swap"], 4, "read freed")
        cls.traces["quoted"] = copy.deepcopy(cls.traces["swap"])  # a // in a string
        cls.traces["quoted"]["source"]["lines"][14] += ' std::puts("// a, b"); // a is &x'
        cls.traces["wide"] = copy.deepcopy(cls.traces["swap"])
        cls.traces["wide"]["source"]["lines"][15] += " // " + "a long comment " * 12
        cls.pages = {}
        for name, trace in cls.traces.items():
            outdir = Path(cls.folder.name, name)
            outdir.mkdir()
            page = outdir / "step-through.html"
            page.write_text(render.page.page(trace))
            cls.pages[name] = page
        cls.browser = start_browser(Path(cls.folder.name, "profile"))

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.folder.cleanup()

    def setUp(self):
        self.browser.set_window_size(1280, 1000)

    opened = 0

    def open(self, name, step=None):
        # A fragment change alone does not reload a page that is already open: a new
        # query each time makes it a new address, loaded once.
        Page.opened += 1
        uri = f"{self.pages[name].as_uri()}?{Page.opened}"
        self.browser.get(uri + (f"#step={step}" if step else ""))

    def run_js(self, script, *args):
        return self.browser.execute_script(script, *args)

    def arrows(self):
        """{from path: (to path, kind, start point, end point, start cell, end box)}."""
        return {
            item[0]: tuple(item[1:])
            for item in self.run_js(
                """
            return [...document.querySelectorAll('#arrows > path')].map((path) => {
              const svg = path.ownerSVGElement.getBoundingClientRect();
              const at = (d) => { const p = path.getPointAtLength(d); return [p.x + svg.left, p.y + svg.top]; };
              return [path.dataset.from, path.dataset.to, path.dataset.kind,
                      at(0), at(path.getTotalLength())];
            });"""
            )
        }

    def cell(self, path, block=None):
        """The box of a value cell, by its path (in a heap block, the block's box)."""
        return self.run_js(
            """
            const [path, block] = arguments;
            const root = block ? document.querySelector(`[data-block="${block}"]`) : document;
            const cell = block && !path ? root : root.querySelector(`td.value[data-path="${path}"]`);
            if (!cell) return null;
            const r = cell.getBoundingClientRect();
            return [r.left, r.top, r.right, r.bottom, cell.textContent];""",
            path,
            block,
        )

    def assertOn(self, point, box, what):
        left, top, right, bottom = box[:4]
        self.assertTrue(
            left - 2 <= point[0] <= right + 2 and top - 2 <= point[1] <= bottom + 2,
            f"{what} at {point}, off the box {box[:4]}",
        )

    def test_swap_arrows_leave_value_cells_for_their_targets(self):
        self.open("swap", 6)
        self.assertIn(
            "step 6 of 9, line 8 about to run in swap",
            self.browser.find_element(By.ID, "where").text,
        )
        arrows = self.arrows()
        self.assertEqual({name: arrow[0] for name, arrow in arrows.items()}, {"a": "x", "b": "y"})
        frames = self.run_js(
            "return [...document.querySelectorAll('#stack .frame')]"
            ".map((f) => [f.dataset.frame, f.getBoundingClientRect().top])"
        )
        self.assertEqual([frame for frame, _ in frames], ["f2", "f1"], "the newest call on top")
        for pointer, target in (("a", "x"), ("b", "y")):
            _, _, start, end = arrows[pointer]
            cell = self.cell(pointer)
            self.assertOn(start, cell, f"{pointer}'s arrow starts")
            self.assertAlmostEqual(start[0], cell[2], delta=2, msg="from the cell's right side")
            self.assertOn(end, self.cell(target), f"{pointer}'s arrow ends")
        self.assertEqual(self.cell("x")[4], "2")
        self.browser.find_element(By.ID, "next").click()
        self.assertEqual(self.cell("y")[4], "1")
        self.assertIn(
            "changed",
            self.run_js("return document.querySelector('td.value[data-path=\"y\"]').className"),
        )

    def test_list_arrows_reach_heap_blocks_and_say_freed(self):
        self.open("list", 2)
        arrows = self.arrows()
        self.assertEqual(
            {name: arrow[:2] for name, arrow in arrows.items()},
            {
                "head": ("*head", ""),
                "old": ("*old", "freed"),
                "(*head).next": ("*(*head).next", ""),
            },
        )
        for pointer, block in (("head", "h2"), ("old", "h1"), ("(*head).next", "h3")):
            _, _, start, end = arrows[pointer]
            self.assertOn(start, self.cell(pointer), f"{pointer}'s arrow starts")
            self.assertOn(end, self.cell("", block), f"{pointer}'s arrow ends")
        stack, heap = self.run_js(
            "return ['#stack', '#heap'].map((s) => document.querySelector(s)"
            ".getBoundingClientRect().left)"
        )
        self.assertLess(stack, heap, "the heap on the right")
        words = self.browser.find_element(By.ID, "words").text
        self.assertIn(
            "old holds 0x4172b0, the address of *old, a freed heap block (dangling)", words
        )
        self.browser.find_element(By.ID, "last").click()
        self.assertIn(
            "LEAKED: no pointer reaches it",
            self.browser.find_element(By.CSS_SELECTOR, '[data-block="h3"]').text,
        )
        # one a pointer still names at the last step: the program ended without freeing it
        self.open("exit", len(self.traces["exit"]["steps"]))
        self.assertIn(
            "LEAKED: never freed, and the program has ended",
            self.browser.find_element(By.CSS_SELECTOR, '[data-block="h3"]').text,
        )

    def test_make_shared_blocks_say_their_counts_and_last_owner(self):
        self.open("shared", 2)
        for block, words in (
            ("h1", "FREED: its last owner let it go at line 15, do not use"),
            ("h1", ": Node, std::make_shared at line 10"),
            ("h2", "std::make_shared at line 11 (use count 2, weak count 1)"),
        ):
            text = self.browser.find_element(By.CSS_SELECTOR, f'[data-block="{block}"]').text
            with self.subTest(block=block):
                self.assertIn(words, " ".join(text.split()))

    def test_a_reference_member_is_another_name_with_an_arrow(self):
        self.open("references", 2)
        arrow = self.arrows()["(*head).next"]
        self.assertEqual(arrow[:2], ("*(*head).next", ""))
        self.assertOn(arrow[3], self.cell("", "h3"), "the reference's arrow ends")
        cell = self.cell("(*head).next", "h2")
        self.assertEqual(cell[4], "another name for *(*head).next")
        self.assertOn(arrow[2], cell, "the reference's arrow starts")
        self.assertIn(
            "(*head).next is another name for *(*head).next",
            self.browser.find_element(By.ID, "words").text,
        )

    def test_an_optional_is_empty_or_its_value_as_a_cell(self):
        self.open("optionals", 2)
        self.assertEqual(self.cell("maybe")[4], "empty (std::nullopt)")
        self.assertEqual(self.cell("held.value()")[4], "5")
        self.assertEqual(self.cell("none")[4], "empty: it holds no function")
        words = self.browser.find_element(By.ID, "words").text
        for said in (
            "maybe is empty (std::nullopt)",
            "held.value() holds 5",
            "none is empty: it holds no function",
        ):
            self.assertIn(said, words)

    def test_the_block_just_ended_as_the_readme_says(self):
        said = " ".join((ROOT / "README.md").read_text().split())
        self.assertIn(
            "at step 34, the start of SIX, FIVE's `s` and `p` are still drawn, and at step 35 "
            "they are not",
            said,
        )
        for step, drawn in ((34, True), (35, False)):
            self.open("main", step)
            self.assertIn("Problem SIX", self.browser.find_element(By.ID, "where").text)
            words = self.browser.find_element(By.ID, "words").text
            self.assertEqual('s holds "ABCD"' in words, drawn, words)
            self.assertEqual("p holds" in words, drawn, words)

    def test_kinds_past_end_literal_reference_and_unset(self):
        self.open("kinds", 2)
        arrows = self.arrows()
        self.assertEqual(arrows["p"][:2], ("a[3]", "past-end"))
        self.assertEqual(arrows["s"][0], '"hi"')
        self.assertEqual(arrows["ends[1]"][0], "a[2]")
        for pointer, target in (("ends[0]", "a[0]"), ("ends[1]", "a[2]")):
            # inside the cell, off its borders: on one it reads as the next cell's
            (x, y), (left, top, right, bottom) = arrows[pointer][3], self.cell(target)[:4]
            self.assertTrue(
                left + 3 < x < right - 3 and top + 3 < y < bottom - 3,
                f"{pointer}'s arrow ends at {(x, y)}, not inside {target} {(left, top, right, bottom)}",
            )
        self.assertEqual(self.cell("u")[4], "?")
        memory = self.browser.find_element(By.ID, "memory-pane").text
        for words in ("another name for pt.x", "also r", "100 cells", "96 more", '"hi"'):
            self.assertIn(words, memory)

    def test_views_of_temporaries_dangle_in_words_and_arrows(self):
        self.open("views", 2)
        arrows = self.arrows()
        self.assertEqual([arrows[name][1] for name in ("short", "long")], ["dangling", "freed"])
        words = self.browser.find_element(By.ID, "words").text
        for said in (
            "short holds ? (a view of 3 characters), an address in stack that no variable "
            "holds: what it viewed has ended (dangling)",
            "long holds ? (a view of 40 characters), an address in heap, freed at line 7: "
            "what it viewed has ended (dangling)",
        ):
            self.assertIn(said, words)
        memory = self.browser.find_element(By.ID, "memory-pane").text
        self.assertIn("an address in heap, freed at line 7: what it viewed has ended", memory)
        # and a reference to a temporary, which names it though no variable is it
        self.assertIn(
            "kept is another name for an object with no name of its own (a temporary), in stack",
            words,
        )
        self.assertIn("gone is another name for an object that has ended (dangling)", words)
        self.assertIn("make() returned a reference to an object that has ended (dangling)", words)

    def test_vector_buffer_spare_cell_and_dangling_pointer_into_its_old_buffer(self):
        self.open("vector", 4)  # push_back(3) has moved v's elements
        arrows = self.arrows()
        self.assertEqual(arrows["v"][:2], ("v[0]", ""))
        self.assertEqual(arrows["p"][:2], ("v[1]", "freed"))
        (x, y), (left, top, right, bottom) = arrows["v"][3], self.cell("v[0]", "h2")[:4]
        self.assertTrue(
            left + 3 < x < right - 3 and top + 3 < y < bottom - 3,
            f"v's arrow ends at {(x, y)}, not inside v[0] {(left, top, right, bottom)}",
        )
        memory = self.browser.find_element(By.ID, "memory-pane").text
        for words in ("v's buffer", "spare", "FREED: v grew at line 10", "size 3, capacity 4"):
            self.assertIn(words, memory)
        self.assertIn(
            "into v's old buffer, freed when it grew at line 10 (dangling)",
            self.browser.find_element(By.ID, "words").text,
        )

    def test_a_vector_end_points_at_its_marker_not_its_spare_cell(self):
        self.open("vector_end", 4)
        to, kind, _, tip = self.arrows()["end"]
        self.assertEqual((to, kind), ("v[3]", "past-end"))
        left, top, right, bottom, text = self.run_js(
            """const r = document.querySelector('[data-block="h2"] td.end');
            const b = r.getBoundingClientRect();
            return [b.left, b.top, b.right, b.bottom, r.textContent];"""
        )
        self.assertEqual(text, "size 3")
        self.assertTrue(left <= tip[0] <= right and top <= tip[1] <= bottom, (tip, text))
        words = self.browser.find_element(By.ID, "words").text
        self.assertIn("end holds 0x55555556bedc, one past the end of v", words)

    def test_newest_output_line_in_view_at_1366_by_650(self):
        self.browser.set_window_size(1366, 650)
        self.open("long", 400)
        seen = self.run_js(
            """
            const out = document.getElementById('output');
            const last = out.lastElementChild.getBoundingClientRect();
            const box = out.getBoundingClientRect();
            return [out.lastElementChild.textContent, last.top, last.bottom,
                    box.top, box.bottom, window.innerHeight];"""
        )
        line, top, bottom, box_top, box_bottom, height = seen
        self.assertEqual(line, "line 400")
        self.assertTrue(box_top <= top and bottom <= box_bottom + 1, seen)
        self.assertLessEqual(bottom, height, "the newest line is inside the window")

    def test_long_source_lines_stay_in_the_code_pane(self):
        self.open("wide", 8)
        pane, line = self.run_js(
            """
            const pane = document.getElementById('source');
            const line = pane.children[15].querySelector('.code');
            return [pane.getBoundingClientRect().right, line.getBoundingClientRect().right];"""
        )
        self.assertLessEqual(line, pane + 1)
        self.assertLessEqual(
            self.run_js("return document.documentElement.scrollWidth"),
            self.run_js("return document.documentElement.clientWidth"),
        )

    def test_a_phone_scrolls_no_sideways_and_reaches_the_controls(self):
        self.browser.set_window_size(375, 800)
        for name in ("swap", "list", "kinds", "wide"):
            with self.subTest(name=name):
                self.open(name, 2)
                self.assertLessEqual(
                    self.run_js("return document.documentElement.scrollWidth"),
                    self.run_js("return document.documentElement.clientWidth"),
                )
        self.run_js("window.scrollTo(0, document.body.scrollHeight)")
        button = self.browser.find_element(By.ID, "next")
        top = self.run_js("return arguments[0].getBoundingClientRect().top", button)
        self.assertTrue(0 <= top < 800, "the controls stay in view when scrolled")
        button.click()
        self.assertIn("step 3 of", self.browser.find_element(By.ID, "where").text)

    # Per step, what of the stack and heap a reader cannot see at this size: a box or
    # cell cut by an ancestor that hides or scrolls its overflow (only downwards is
    # scrolling to it fair, and sideways on a phone), outside the window sideways, or a
    # cell out of its box; the page's own width. On a phone (arguments[0]) too, each
    # word broken across lines in a cell, and the heap's top less the stack's bottom;
    # and each value cell's words, by its frame or heap block and its path (a short
    # string's cell by its first line, a reference by its row).
    LAYOUT = """
        const phone = arguments[0];
        const doc = document.documentElement;
        const panes = [];  // the memory's ancestors that clip or scroll, the same at each step
        for (let a = document.getElementById('memory'); a !== document.body; a = a.parentElement) {
          const s = getComputedStyle(a);
          if (s.overflowX !== 'visible' || s.overflowY !== 'visible') panes.push([a, s]);
        }
        const seen = [];
        const next = document.getElementById('next');
        document.getElementById('first').click();
        for (;;) {
          const step = document.getElementById('slider').value;
          const cut = [], broken = [];
          const bounds = panes.map(([a, s]) => {
            const b = a.getBoundingClientRect();
            return [a, s, b.left + a.clientLeft, b.top + a.clientTop];
          });
          for (const el of document.querySelectorAll('#stack .box, #heap .box, #memory td')) {
            const r = el.getBoundingClientRect();
            if (!r.width) continue;
            const what = `${el.textContent.slice(0, 40)}: [${[r.left, r.top, r.right, r.bottom].map(Math.round)}]`;
            if (!phone && (r.left < -1 || r.right > doc.clientWidth + 1))
              cut.push('outside the window: ' + what);
            const box = el.closest('.box').getBoundingClientRect();
            if (r.left < box.left - 1 || r.right > box.right + 1) cut.push('outside its box: ' + what);
            for (const [a, s, left, top] of bounds) {
              const sideways = !(phone && ['auto', 'scroll'].includes(s.overflowX))
                && (r.left < left - 1 || r.right > left + a.clientWidth + 1);
              const hidden = ['hidden', 'clip'].includes(s.overflowY)
                && (r.top < top - 1 || r.bottom > top + a.clientHeight + 1);
              if (sideways || hidden) cut.push(`cut by #${a.id || a.className}: ` + what);
            }
            if (!phone || el.tagName !== 'TD') continue;
            const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
            for (let node = walk.nextNode(); node; node = walk.nextNode())
              for (const word of node.data.matchAll(/\\S+/g)) {
                const range = document.createRange();
                range.setStart(node, word.index);
                range.setEnd(node, word.index + word[0].length);
                const tops = new Set([...range.getClientRects()].map((q) => Math.round(q.top)));
                if (tops.size > 1) broken.push(word[0]);
              }
          }
          if (doc.scrollWidth > doc.clientWidth) cut.push(`page ${doc.scrollWidth} px wide`);
          const stack = document.getElementById('stack').getBoundingClientRect();
          const heap = document.getElementById('heap');
          const below = heap.children.length ? heap.getBoundingClientRect().top - stack.bottom : null;
          const cells = [];
          for (const box of document.querySelectorAll('#stack [data-frame], #heap [data-block]')) {
            const owner = box.dataset.frame || 'heap ' + box.dataset.block;
            for (const td of box.querySelectorAll('td.value[data-path]')) {
              const text = td.classList.contains('nested') ? td.querySelector(':scope > div') : td;
              if (text) cells.push([owner, td.dataset.path, text.textContent]);
            }
            for (const row of box.querySelectorAll('tr.reference'))
              cells.push([owner, row.dataset.name, row.lastElementChild.textContent]);
          }
          seen.push([step, cut.slice(0, 3), broken.slice(0, 5), below, cells]);
          if (next.disabled) return seen;
          next.click();
        }"""

    swept = None  # {lesson: LAYOUT's steps at 1280 by 720}, once for the tests that read it

    def wide(self):
        # 1280 px is the narrowest in rem too: at 1600 px and wider the text is 19 px,
        # as if the window were 1347 px at 16 px or wider.
        if Page.swept is None:
            self.browser.set_window_size(1280, 720)
            Page.swept = {}
            for name in LESSONS:
                self.open(name)
                Page.swept[name] = self.run_js(self.LAYOUT, False)
        return Page.swept

    def test_nothing_of_memory_cut_off_at_1280_by_720_or_wider(self):
        for name, steps in self.wide().items():
            with self.subTest(name=name):
                self.assertEqual([(step, cut) for step, cut, *_ in steps if cut], [])
        # heap.md's "marked freed": its word in full view beside the stack that points at it
        self.browser.set_window_size(1366, 800)
        self.open("heap", 6)
        freed = self.browser.find_element(By.CSS_SELECTOR, "#heap .box.freed .title b:last-child")
        self.assertTrue(freed.text.startswith("FREED"), freed.text)
        left, right, bottom = self.run_js(
            "const r = arguments[0].getBoundingClientRect(); return [r.left, r.right, r.bottom]",
            freed,
        )
        pane = self.run_js("return document.getElementById('memory-pane').getBoundingClientRect()")
        self.assertTrue(0 <= left and right <= pane["right"] and bottom <= 800, (left, right, pane))

    def test_each_value_cell_says_what_the_text_view_says(self):
        """At every step of every lesson, each value the text view lists is drawn on the
        page, in its words or their first part (an address without "the address of x",
        "?" without "(uninitialised)"); and each cell the page draws is listed, but a
        short string's characters (the view lists the string) and a freed block's cells."""
        for name, steps in self.wide().items():
            trace, faults = self.traces[name], []
            for step, *_, cells in steps:
                state = trace["steps"][int(step) - 1]
                rows = render.text.memory_rows(*render.text.frames_and_heap(trace, int(step) - 1))
                listed = {}
                for key, row in rows:
                    path, _, value = row.strip().partition(" = ")
                    if key and value:
                        listed[key[0] if len(key) == 3 else f"heap {key[0]}", path] = value
                drawn = {(owner, path): text for owner, path, text in cells}
                for where, value in listed.items():
                    text = drawn.get(where)
                    if text is None:
                        faults.append(f"step {step}: {where} is {value!r}, not drawn")
                    elif value != text and not value.startswith(
                        (f"{text}, ", f"{text} (", f"{text}: ")
                    ):
                        faults.append(f"step {step}: {where} is {value!r}, drawn {text!r}")
                freed = {f"heap {b['id']}" for b in state["heap"] if b["state"] == "freed"}
                for (owner, path), text in drawn.items():
                    string = listed.get((owner, model.array_of(path)), "")
                    if (owner, path) not in listed and owner not in freed and string[:1] != '"':
                        faults.append(f"step {step}: {owner} {path} drawn {text!r}, not listed")
            with self.subTest(name=name):
                self.assertEqual(faults[:5], [], f"{len(faults)} in all")

    def test_a_phone_stacks_the_heap_under_the_stack_and_breaks_no_word(self):
        self.browser.set_window_size(375, 800)
        heaps = 0
        for name in LESSONS:
            with self.subTest(name=name):
                self.open(name)
                for step, cut, broken, below, _ in self.run_js(self.LAYOUT, True):
                    self.assertEqual(cut, [], f"step {step}: cut off")
                    self.assertEqual(broken, [], f"step {step}: words broken in their cells")
                    if below is not None:
                        heaps += 1
                        self.assertGreaterEqual(below, 0, f"step {step}: the heap beside the stack")
        self.assertGreater(heaps, 0, "some lesson's step has a heap block")

    def test_a_block_of_main_is_named_once(self):
        titles = []
        for name, step in (("arrays", 9), ("next step iterators", 5), ("main", 4)):
            self.open(name, step)
            titles += [el.text for el in self.browser.find_elements(By.CSS_SELECTOR, ".box .scope")]
        self.assertIn("Block at line 17", titles)
        self.assertIn("Problem ONE, block at line 15", titles)
        for title in titles:
            self.assertEqual(title.lower().count("block at line"), 1, title)

    def test_names_its_source_file_and_marks_the_error(self):
        self.open("list")
        self.assertEqual(self.browser.find_element(By.ID, "source-title").text, "list.cpp")
        self.assertIn("list.cpp", self.browser.title)

    def test_keyboard_steps_fragment_and_focus(self):
        self.open("long", 10)
        body = self.browser.find_element(By.TAG_NAME, "body")
        body.send_keys(Keys.ARROW_RIGHT)
        self.assertIn("step 11 of 1000", self.browser.find_element(By.ID, "where").text)
        body.send_keys(Keys.ARROW_LEFT, Keys.ARROW_LEFT)
        self.assertIn("step 9 of", self.browser.find_element(By.ID, "where").text)
        self.assertTrue(self.browser.current_url.endswith("#step=9"))
        body.send_keys(Keys.TAB)
        style = self.run_js(
            "const s = getComputedStyle(document.activeElement);"
            "return [document.activeElement.id, s.outlineStyle, s.outlineWidth];"
        )
        self.assertEqual(style[0], "first")
        self.assertNotEqual(style[1], "none")
        self.assertNotEqual(style[2], "0px")

    def open_predict(self, name, step):
        """A page in predict mode at a step, its stored score emptied first: from the page
        open now where it is one of these (every file:// page has the same storage), else
        from the new page, loaded again."""
        if not self.run_js("return location.protocol === 'file:' && !localStorage.clear()"):
            self.open(name, f"{step}&predict")
            self.run_js("localStorage.clear()")
        self.open(name, f"{step}&predict")
        self.browser.find_element(By.CSS_SELECTOR, "#predict:not([hidden])")

    def panel(self):
        return self.run_js(
            "return [document.getElementById('predict-ask').textContent,"
            " [...document.querySelectorAll('#predict-choices button')].map((b) => b.textContent)]"
        )

    def test_predict_questions_and_answers_agree_with_the_next_step(self):
        """Every question of each page as the panel asks it, answered right, then
        checked against the picture, the output and the words the page draws for
        the next step; the QUESTIONS table's among them; NO_QUESTION's steps."""
        rows = {(row[0], row[1]): row[2:] for row in QUESTIONS}
        for name in ("swap", "list", "dangling", "ended", "main", *NEXT_STEPS):
            self.open_predict(name, 1)
            asked = self.run_js(
                """
                const found = [];
                const box = (node) => { const r = node.getBoundingClientRect();
                                        return [r.left, r.top, r.right, r.bottom]; };
                for (const q of data.questions) {
                  go(q.step);
                  const shown = document.getElementById('predict-ask').textContent;
                  const labels = [...document.querySelectorAll('#predict-choices button')]
                    .map((b) => b.textContent);
                  document.querySelector(`#predict-choices button[data-choice="${q.answer[0]}"]`).click();
                  const right = q.choices[q.answer[0]];
                  const target = predictTargets(q)[q.answer[0]];
                  const arrows = {};
                  for (const path of document.querySelectorAll('#arrows > path')) {
                    const svg = path.ownerSVGElement.getBoundingClientRect();
                    const end = path.getPointAtLength(path.getTotalLength());
                    arrows[path.dataset.from] = [path.dataset.kind, end.x + svg.left, end.y + svg.top];
                  }
                  const about = q.about && [...document.querySelectorAll(q.about.frame
                    ? `#stack [data-frame="${q.about.frame}"] td.value` : "#heap td.value")]
                    .find((td) => td.dataset.path === q.about.path);
                  found.push({q, shown, labels, right, now: current, arrows,
                    target: target ? box(target) : null,
                    targetClass: target ? target.className : "",
                    about: about ? about.textContent : null,
                    row: target ? target.parentElement.textContent : "",
                    output: (document.getElementById('output').lastElementChild || {}).textContent,
                    result: document.getElementById('predict-result').textContent});
                }
                return found;"""
            )
            self.assertTrue(asked, name)
            steps = [item["q"]["step"] + 1 for item in asked]
            for row, step in rows:
                if row == name:
                    self.assertIn(step, steps, f"{name}: no question at step {step}")
            for trace, step, words in NO_QUESTION:
                if trace == name:
                    self.assertNotIn(step, steps)
                    self.run_js("location.hash = arguments[0]", f"#step={step}&predict")
                    self.assertEqual(self.panel(), [words, []])
            for item in asked:
                q, right = item["q"], item["right"]
                with self.subTest(trace=name, step=q["step"] + 1, ask=q["ask"]):
                    self.assertEqual(item["shown"], q["ask"])
                    self.assertEqual(len(set(item["labels"])), len(item["labels"]), "told apart")
                    self.assertGreaterEqual(len(item["labels"]), 2)
                    if (name, q["step"] + 1) in rows:
                        ask, choices, answer = rows[name, q["step"] + 1]
                        self.assertEqual([item["shown"], item["labels"]], [ask, choices])
                        self.assertEqual(right["label"], answer)
                    self.assertEqual(item["now"], q["step"] + 1, "answering shows the step")
                    self.assertTrue(
                        item["result"].startswith("Right. After line")
                        or item["result"].startswith("Right. Line"),
                        item["result"],
                    )
                    if q["kind"] == "pointer" and right["label"] == NULL:
                        self.assertNotIn(q["about"]["path"], item["arrows"])
                    elif q["kind"] == "pointer":
                        kind, x, y = item["arrows"][q["about"]["path"]]
                        self.assertOn((x, y), item["target"], "the arrow ends on the answer")
                    elif q["kind"] == "value":
                        self.assertEqual(item["about"], right["label"])
                    elif q["kind"] == "output" and q["ask"].endswith("Whose?"):
                        self.assertIn("at " + item["output"], item["row"])
                    elif q["kind"] == "output":
                        self.assertEqual(item["output"], right["label"])
                    elif q["kind"] == "unsafe":
                        self.assertIn(item["arrows"][right["path"]][0], ("freed", "dangling"))
                    else:
                        self.assertIn("leaked", item["targetClass"])
        errors = [entry for entry in self.browser.get_log("browser") if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [], "predict mode logs no error")

    def test_predict_by_keyboard_alone_and_announced(self):
        self.open_predict("main", 20)
        body = self.browser.find_element(By.TAG_NAME, "body")
        # Tab from the top of the page to the first choice.
        for n in range(12):
            if n == 0:
                body.send_keys(Keys.TAB)
            else:
                self.browser.switch_to.active_element.send_keys(Keys.TAB)
            if self.run_js("return document.activeElement.classList.contains('choice')"):
                break
        focused = self.browser.switch_to.active_element
        self.assertEqual(focused.text, "x", "Tab reaches the first choice")
        focused.send_keys(Keys.ARROW_DOWN)
        focused = self.browser.switch_to.active_element
        self.assertEqual(focused.text, "y", "the down arrow moves to the next choice")
        self.assertIn("step 20 of", self.browser.find_element(By.ID, "where").text)
        style = self.run_js(
            "const s = getComputedStyle(document.activeElement);"
            "const r = document.activeElement.getBoundingClientRect();"
            "return [s.outlineStyle, s.outlineWidth, r.width, r.height];"
        )
        self.assertNotEqual(style[0], "none")
        self.assertNotEqual(style[1], "0px")
        self.assertGreaterEqual(min(style[2:]), 24, "a target of 24 px at least")
        focused.send_keys(Keys.ENTER)
        status = self.browser.find_element(By.CSS_SELECTOR, "[role=status]#predict-result")
        self.assertEqual(
            status.text, "Right. After line 39, p holds 0x7fffffffec6c, the address of y."
        )
        where = self.browser.find_element(By.CSS_SELECTOR, "[role=status]#where")
        self.assertIn("step 21 of", where.text, "the step shown is announced too")
        focused = self.browser.switch_to.active_element
        self.assertEqual(focused.get_attribute("class"), "choice", "on to the next question")
        focused.send_keys("1")  # a digit picks a choice: 30, where the answer is 40
        self.assertTrue(status.text.startswith("Not quite: you chose 30; the answer is 40."))
        self.assertIn(
            "Score: 1 right of 2 answered", self.browser.find_element(By.ID, "predict").text
        )
        self.assertTrue(self.browser.current_url.endswith("#step=22&predict"))

    def test_predict_by_picture_skip_score_kept_and_mode_off(self):
        self.open_predict("swap", 3)
        # The box of the answer, clicked in the picture: a answers x.
        self.browser.find_element(By.CSS_SELECTOR, 'td.value[data-path="x"]').click()
        result = self.browser.find_element(By.ID, "predict-result").text
        self.assertTrue(result.startswith("Right."), result)
        self.browser.find_element(By.ID, "predict-skip").click()
        self.assertIn(
            "Skipped. The answer: 1.", self.browser.find_element(By.ID, "predict-result").text
        )
        score = "Score: 1 right of 1 answered, 1 skipped; 7 questions in this run."
        self.assertEqual(self.browser.find_element(By.ID, "predict-score").text, score)
        # A reload keeps the score and the mode; the question answered shows its answer
        # (once the page has drawn it, and once the answer has reached the browser's own
        # storage: on a loaded machine a reload at once can still read the old, so it is
        # tried again).
        shown = ""
        for _ in range(3):
            self.open("swap", 3)
            for _ in range(50):
                shown = self.browser.find_element(By.ID, "predict-score").text
                if shown:
                    break
                time.sleep(0.1)
            if shown:
                break
        self.assertEqual(shown, score)
        self.assertEqual(
            self.panel()[0], "Where will a point once line 15 has run? (you were right)"
        )
        self.assertIsNotNone(self.browser.find_element(By.CSS_SELECTOR, "button.right[disabled]"))
        toggle = self.browser.find_element(By.ID, "predict-toggle")
        toggle.click()
        self.assertEqual(toggle.get_attribute("aria-pressed"), "false")
        self.assertFalse(self.browser.find_element(By.ID, "predict").is_displayed())
        self.assertTrue(self.browser.current_url.endswith("#step=3"))
        self.browser.find_element(By.ID, "next").click()
        self.assertEqual(self.run_js("return document.querySelectorAll('.pickable').length"), 0)
        # A link to #step=N&predict, followed within the page, turns predict mode on again.
        self.run_js("location.hash = '#step=3&predict'")
        self.assertEqual(toggle.get_attribute("aria-pressed"), "true")
        self.assertEqual(
            self.panel()[0], "Where will a point once line 15 has run? (you were right)"
        )
        self.run_js("localStorage.clear()")

    def test_predict_a_question_walked_past_is_skipped_not_asked_again(self):
        """Moving on from a question unanswered shows its answer: it counts as
        skipped, and going back shows it answered, never with live buttons."""
        ask = "Where will a point once line 15 has run?"
        moves = {
            "Next": lambda: self.browser.find_element(By.ID, "next").click(),
            "right arrow": lambda: self.browser.find_element(By.TAG_NAME, "body").send_keys(
                Keys.ARROW_RIGHT
            ),
            "Last": lambda: self.browser.find_element(By.ID, "last").click(),
            "a link to the next step": lambda: self.run_js("location.hash = '#step=4&predict'"),
        }
        for how, move in moves.items():
            with self.subTest(how):
                self.open_predict("swap", 3)
                self.assertEqual(self.panel()[0], ask)
                move()
                result = self.browser.find_element(By.ID, "predict-result").text
                self.assertTrue(result.startswith("Skipped. The answer: x."), result)
                self.assertIn(
                    "0 answered, 1 skipped", self.browser.find_element(By.ID, "predict").text
                )
                self.run_js("location.hash = '#step=3&predict'")
                self.assertEqual(self.panel()[0], ask + " (skipped)")
                live = "#predict-choices button:not([disabled])"
                self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, live), [])
                self.assertEqual(
                    self.run_js("return document.querySelectorAll('.pickable').length"), 0
                )
                self.browser.find_element(By.ID, "next").click()
                self.browser.find_element(By.ID, "previous").click()
                self.assertEqual(self.panel()[0], ask + " (skipped)")
                self.assertIn(
                    "0 answered, 1 skipped", self.browser.find_element(By.ID, "predict").text
                )
        self.run_js("localStorage.clear()")

    def test_predict_a_new_question_is_announced(self):
        """A question reached by Next is in a live region, which a screen reader
        reads out when it changes, as the text the panel shows."""
        self.open_predict("main", 2)
        self.browser.find_element(By.ID, "next").click()
        ask, choices = self.panel()
        asked = [q["ask"] for q in predict.questions(self.traces["main"]) if q["step"] == 2]
        self.assertEqual([ask], asked)
        self.assertGreaterEqual(len(choices), 2)
        live = self.run_js(
            """
            const ask = document.getElementById('predict-ask');
            const region = ask.closest('[aria-live]:not([aria-live="off"]), [role=status],'
                                       + ' [role=alert], [role=log]');
            return region && [region.id, region.textContent, getComputedStyle(region).display,
                              region.closest('[aria-hidden="true"], [hidden]') === null];"""
        )
        self.assertIsNotNone(live, "the question is in no live region")
        self.assertIn(ask, live[1])
        self.assertNotEqual(live[2], "none")
        self.assertTrue(live[3], "the live region is not hidden")

    def test_predict_hides_the_asked_lines_comment_until_answered(self):
        """The line asked about keeps its code, its comment (which gives the
        answer away) hidden until the question is answered; nothing else hides."""
        line_text = (
            "return document.querySelector(`#source li[data-line='${arguments[0]}']`).textContent"
        )
        # (trace, step asked at, its line, its code, words of the line's comment)
        for name, step, line, code, words in (
            ("main", 20, 39, "        p = &y; ", "p now points at y"),
            ("main", 17, 36, "        *p = 30; ", "stores 30 in x, through p"),
            ("quoted", 3, 15, '    swap(&x, &y); std::puts("// a, b"); ', "a is &x"),
        ):
            with self.subTest(name=name, step=step):
                source = self.traces[name]["source"]["lines"][line - 1]
                self.open_predict(name, step)
                shown = self.run_js(line_text, line)
                self.assertNotIn(words, shown)
                self.assertNotIn(words, self.run_js("return document.body.innerText"))
                self.assertTrue(shown.startswith(str(line) + code), f"its code stays: {shown}")
                self.browser.find_element(By.CSS_SELECTOR, "#predict-choices button").click()
                self.assertEqual(self.run_js(line_text, line)[len(str(line)) :], source)
                self.browser.find_element(By.ID, "previous").click()
                self.assertEqual(self.run_js(line_text, line)[len(str(line)) :], source)
        # A question walked past, and predict mode turned off, show it again too.
        self.open_predict("main", 20)
        self.browser.find_element(By.ID, "next").click()
        self.assertIn("p now points at y", self.run_js(line_text, 39))
        self.open_predict("main", 20)
        self.browser.find_element(By.ID, "predict-toggle").click()
        self.assertIn("p now points at y", self.run_js(line_text, 39))
        self.run_js("localStorage.clear()")

    def line_marks(self, media):
        """The about-to-run line, the just-ran line and a plain one, in the media
        features given: [outline style, outline colour, background] of each, and
        the page's background."""
        self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": media})
        try:
            return self.run_js(
                """
                const style = (li) => { const s = getComputedStyle(li);
                                        return [s.outlineStyle, s.outlineColor, s.backgroundColor]; };
                const now = document.querySelector('#source li.now');
                const ran = document.querySelector('#source li.ran');
                const plain = document.querySelector('#source li:not(.now):not(.ran)');
                return [style(now), style(ran), style(plain),
                        getComputedStyle(document.body).backgroundColor];"""
            )
        finally:
            self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})

    def test_line_marks_differ_by_more_than_colour_and_survive_forced_colours(self):
        """The about-to-run and just-ran lines are each outlined, in two styles,
        in forced colours (high contrast) too; in the light and dark schemes each
        outline has 3:1 against the page and against the other (WCAG non-text)."""
        self.open("main", 20)
        for scheme in ("light", "dark"):
            with self.subTest(scheme):
                now, ran, plain, paper = self.line_marks(
                    [{"name": "prefers-color-scheme", "value": scheme}]
                )
                self.assertNotIn("none", (now[0], ran[0]))
                self.assertNotEqual(now[0], ran[0], "two styles, not colour alone")
                for mark, other in ((now[1], paper), (ran[1], paper), (now[1], ran[1])):
                    self.assertGreaterEqual(contrast(mark, other), 3, (mark, other))
        forced = [{"name": "forced-colors", "value": "active"}]
        now, ran, plain, paper = self.line_marks(forced)
        fill = paper if now[2].endswith(", 0)") else now[2]  # transparent: the page's
        self.assertEqual(
            contrast(fill, paper), 1, "forced colours drop the fills: the test sees it"
        )
        self.assertNotIn("none", (now[0], ran[0]))
        self.assertNotEqual(now[0], ran[0])
        self.assertEqual(plain[0], "none")

    def test_predict_asks_nothing_undefined_behaviour_decides(self):
        """A line the trace marks as undefined behaviour is asked about by no
        question, nor is a value it left, printed later; a char is offered only
        what a char can hold."""
        ask = "What will x hold once line 7 has run?"  # x = 2, at step 5 of swap
        printed = "What will line 16 print?"  # 2 1, at step 8
        self.open_predict("swap", 5)
        self.assertEqual(self.panel()[0], ask, "asked where the line is no fault")
        self.run_js("location.hash = '#step=8&predict'")
        self.assertEqual(self.panel()[0], printed)
        for name in ("past end", "read freed"):
            with self.subTest(name):
                self.open_predict(name, 5)
                self.assertEqual(self.panel()[1], [], "nothing asked at the fault")
                self.assertFalse(self.panel()[0].endswith("?"), self.panel())
                self.run_js("location.hash = '#step=8&predict'")
                self.assertNotEqual(self.panel()[0], printed)
        # Problem EIGHT's arr1[0] = '0': its choices are chars, '-1' none of them.
        self.open_predict("main", 45)
        ask, labels = self.panel()
        self.assertEqual(ask, "What will arr1[0] hold once line 81 has run?")
        for label in labels:
            self.assertRegex(label, r"^'([^'\\]|\\[0-7]{1,3}|\\.)'$")
        self.run_js("localStorage.clear()")

    def test_a_page_of_a_few_questions_opens_asking(self):
        """check-practice's page of a right worksheet: predict mode on without a
        fragment, its few questions only, and off once its reader says so."""
        few = predict.few(self.traces["main"], 5)
        page = Path(self.folder.name, "few.html")
        page.write_text(render.page.page(self.traces["main"], few, ask=True))
        self.pages["few"] = page
        self.open("few")
        self.run_js("localStorage.clear(); location.reload()")
        self.assertEqual(
            self.browser.find_element(By.ID, "predict-toggle").get_attribute("aria-pressed"), "true"
        )
        self.assertIn("5 questions in this run", self.browser.find_element(By.ID, "predict").text)
        self.run_js("location.hash = arguments[0]", f"#step={few[0]['step'] + 1}")
        self.assertEqual(self.panel()[0], few[0]["ask"])
        self.browser.find_element(By.ID, "predict-toggle").click()
        self.open("few")
        self.assertFalse(self.browser.find_element(By.ID, "predict").is_displayed())
        self.run_js("localStorage.clear()")

    def test_predict_links_of_the_lesson(self):
        """Each #step=N&predict link of the README, the next steps and the teacher's
        page opens its page in predict mode at a question, of the README's
        problem where it stands in one."""
        links = {}
        for doc in [ROOT / "README.md", ROOT / "docs" / "teachers.md"] + sorted(
            (ROOT / "docs" / "next-steps").glob("*.md")
        ):
            problem = None
            for line in doc.read_text().splitlines():
                heading = re.match(r"### ([A-Z]+):", line)
                if heading or line.startswith("## "):
                    problem = heading and heading.group(1)
                for path, step in re.findall(r"\]\(([^)#]+)#step=(\d+)&predict\)", line):
                    page = (doc.parent / path).resolve()
                    links.setdefault(page, []).append((doc.name, problem, int(step)))
            # The teacher's page says which problem its link asks about.
            for step, named in re.findall(
                r"#step=(\d+)&predict\)\s+asks about problem ([A-Z]+)", doc.read_text()
            ):
                for found in links.values():
                    found[:] = [
                        (d, named if (d, int(step)) == (doc.name, n) else p, n) for d, p, n in found
                    ]
        self.assertEqual(
            sorted(doc for found in links.values() for doc, _, _ in found),
            ["README.md"] * 8
            + ["arrays.md", "arrow.md", "const.md", "heap.md"]
            + ["parameters.md", "teachers.md"],
        )
        for page, found in links.items():
            Page.opened += 1
            self.browser.get(f"{page.as_uri()}?{Page.opened}#step={found[0][2]}&predict")
            self.run_js("localStorage.clear()")
            for doc, problem, step in found:
                with self.subTest(doc=doc, step=step):
                    # as a reader new to it: the last link's question, left, counts as skipped
                    self.browser.find_element(By.ID, "predict-reset").click()
                    self.run_js("location.hash = arguments[0]", f"#step={step}&predict")
                    where = self.browser.find_element(By.ID, "where").text
                    self.assertIn(f"step {step} of", where)
                    if problem:
                        self.assertTrue(where.startswith(f"Problem {problem}:"), where)
                    ask, choices = self.panel()
                    self.assertTrue(ask.endswith("?") and len(choices) >= 2, ask)

    def test_no_error_nothing_fetched_and_fast_redraws(self):
        self.open("long", 1)
        # Thirty redraws spread over the 1,000 steps, then twenty at the end with the
        # longest output, by the page's own controls: enough to time, in half a second.
        self.run_js(
            "const slider = document.getElementById('slider');"
            "for (let i = 30; i <= 980; i += 30) {"
            "  slider.value = i; slider.dispatchEvent(new Event('input')); }"
            "for (let i = 0; i < 20; i++) document.getElementById('next').click()"
        )
        errors = [entry for entry in self.browser.get_log("browser") if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [])
        requests = []
        for entry in self.browser.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                requests.append(message["params"]["request"]["url"])
        self.assertEqual([url for url in requests if re.match(r"(https?|wss?|ftp):", url)], [])
        self.assertEqual(
            self.run_js("return performance.getEntriesByType('resource').length"),
            0,
            "the page loads nothing besides itself",
        )
        first = self.run_js("return performance.getEntriesByName('first-step')[0].startTime")
        redraws = self.run_js("return performance.getEntriesByName('redraw').map(e => e.duration)")
        redraws = redraws[1:]  # the first is the opening
        self.assertEqual(len(redraws), 52)
        print(
            f"\nfirst step shown {first:.0f} ms after opening; redraws over {len(redraws)} "
            f"steps: median {statistics.median(redraws):.1f} ms, slowest {max(redraws):.1f} ms",
            file=sys.stderr,
        )


def browser_missing():
    """Why headless Chromium cannot be driven here, one reason each (none where it can).
    Where it can, Selenium's names this module's tests use are set: the other browser
    tests (the accessibility test, the grader's pages) take them from here."""
    global webdriver, Service, By, Keys
    missing = [
        f"{command} not found; install the {package} package"
        for command, package in (("chromium", "chromium"), ("chromedriver", "chromium-driver"))
        if shutil.which(command) is None
    ]
    # A user who is not root gets Chromium's sandbox from its setuid helper,
    # where the system gives no user namespaces (a minimal Debian 13 does not).
    if os.geteuid() != 0 and not Path("/usr/lib/chromium/chrome-sandbox").exists():
        missing.append(
            "Chromium has no sandbox for a user who is not root; "
            "install the chromium-sandbox package"
        )
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
    except ImportError:
        missing.append(
            "selenium cannot be imported; install the python3-selenium package "
            "and run this with /usr/bin/python3"
        )
    return missing


if __name__ == "__main__":
    missing = browser_missing()
    if missing:
        print("skipped: " + "; ".join(missing))
        sys.exit(SKIP)
    unittest.main()
