#!/usr/bin/env python3
# Tests of memtrace's trace model and renderers on hand-written traces (tests/traces), without gdb.
"""Usage: test_render.py [TestClass ...]

Reads the format-2 traces in tests/traces, checks the model's queries, writes
each trace's outputs with memtrace.render.write_outputs, and reads the text
views and Graphviz's SVG as a user would: the words, and which arrow leaves
which value cell for which box. Needs Graphviz's dot; exits 77 (skipped)
without it.
"""

import json
import re
import shutil
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))

from memtrace import model, predict, render  # noqa: E402
from memtrace.render import graphviz  # noqa: E402

TRACES = ROOT / "tests" / "traces"
SVG = "{http://www.w3.org/2000/svg}"
SKIP = 77


def trace(name):
    return model.load(TRACES / f"{name}.json")


class Model(unittest.TestCase):
    def test_find_reaches_fields_elements_references_and_blocks(self):
        kinds = trace("kinds")["steps"][1]
        listed = trace("list")["steps"][0]
        cases = [
            (kinds, "a", "a[2]", "30"),
            (kinds, "pt", "pt.y", "2"),
            (kinds, "r", None, "1"),  # r is another name for pt.x
            (kinds, "ends", "ends[1]", "0x7fffffffe048"),
            (listed, "h2", "*(*head).next", None),
            (listed, "h2", "(*(*head).next).value", "2"),
            (listed, "h3", "(*(*(*head).next).next).next", "nullptr"),
        ]
        for step, id, path, value in cases:
            with self.subTest(id=id, path=path):
                found = model.find(step, id, path)
                self.assertIsNotNone(found)
                self.assertEqual(found.get("value"), value)
        self.assertIsNone(model.find(kinds, "nobody"))
        # A cell not shown, or one past the end, names the array itself.
        self.assertEqual(model.find(kinds, "a", "a[3]")["length"], 3)
        self.assertEqual(model.find(kinds, "big", "big[50]")["length"], 100)

    def test_problems_are_main_blocks_titled_by_their_header(self):
        blocks = trace("blocks")
        found = [(p.title, p.slug, p.first_line, p.first, p.last) for p in model.problems(blocks)]
        self.assertEqual(
            found,
            [
                ("Problem ONE", "problem-one", 6, 0, 5),
                ("Block at line 14", "block-at-line-14", 14, 6, 6),
            ],
        )
        self.assertEqual(model.problems(trace("swap")), [])

    def test_a_loop_body_is_one_block_with_a_pass_per_run(self):
        loop = trace("loop")
        self.assertEqual(len(model.problems(loop)), 3)
        (block,) = model.blocks(loop)
        self.assertEqual(
            (block.title, block.slug, block.first_line), ("Block at line 9", "block-at-line-9", 9)
        )
        self.assertEqual([(p.first, p.last) for p in block.passes], [(3, 6), (8, 11), (13, 16)])
        left = model.end_state(loop, block.last)["locals"][0]
        self.assertEqual(left["points_to"], {"id": "i", "path": "i"})
        # Each pass printing a header at its first step: one title if they agree, else the line.
        for headers, title in (
            (["Pass\n", "Pass\n", "Pass\n"], "Pass"),
            (["Pass 1\n", "Pass 2\n", "Pass 3\n"], "Block at line 9"),
        ):
            headed = json.loads(json.dumps(loop))
            headed["output"] = "".join(headers)
            for index, step in enumerate(headed["steps"]):
                step["output_end"] = sum(
                    len(text) for first, text in zip((3, 8, 13), headers) if first < index
                )
            with self.subTest(headers=headers):
                self.assertEqual([b.title for b in model.blocks(headed)], [title])

    def test_end_state_is_the_block_as_left(self):
        blocks = trace("blocks")
        one, other = model.problems(blocks)
        left = {local["name"]: local for local in model.end_state(blocks, one)["locals"]}
        self.assertEqual(left["p"]["points_to"], {"id": "y", "path": "y"})
        self.assertEqual(model.end_state(blocks, other)["locals"][0]["value"], "3")

    def test_target_words(self):
        cases = [
            (None, "null"),
            ({"id": "x", "path": "x"}, "the address of x"),
            ({"id": "a", "path": "a[3]", "past_end": True}, "one past the end of a"),
            ({"id": "pt", "path": "pt", "offset": 4}, "byte 4 of pt"),
            (
                {"id": "l", "path": "local", "dangling": True},
                "the address of local, which has ended (dangling)",
            ),
            (
                {"id": "h", "path": "*old", "freed": True},
                "the address of *old, a freed heap block (dangling)",
            ),
            (
                {"region": "read-only data", "text": "hi"},
                'a string literal, "hi", in read-only data',
            ),
            ({"region": "static data", "path": "g"}, "g, in static data"),
            ({"region": "heap"}, "an address in heap"),
            (
                {
                    "id": "h1",
                    "path": "v[1]",
                    "freed": True,
                    "freed_at": 10,
                    "buffer_of": "v",
                    "grew": True,
                },
                "the address of v[1], into v's old buffer, freed when it grew at line 10 "
                "(dangling)",
            ),
            (
                {"region": "read-only data", "text": "hello", "index": 1},
                '[1] of a string literal, "hello", in read-only data',
            ),
            (
                {"region": "stack", "dangling": True},
                "an address in stack that no variable holds: what it viewed has ended (dangling)",
            ),
            (
                {"region": "heap", "freed": True, "freed_at": 7},
                "an address in heap, freed at line 7: what it viewed has ended (dangling)",
            ),
        ]
        for target, words in cases:
            with self.subTest(target=target):
                self.assertEqual(model.target_words(target), words)

    def test_a_reference_to_a_temporary_names_it_unnamed(self):
        kept = {"id": "k", "name": "kept", "type": "const std::string &", "set": True}
        kept.update(refers_to=None, unnamed_in="stack")
        words = "another name for an object with no name of its own (a temporary), in stack"
        self.assertEqual(model.shown(kept), words)
        self.assertEqual(model.shown(dict(kept, set=False)), "not set yet")
        # The picture says the same, in the reference's row.
        kinds = trace("kinds")
        kinds["steps"][1]["frames"][0]["scopes"][0]["locals"].append(kept)
        shot = render.snapshot(kinds, 1, "kinds, step 2")
        self.assertIn(words, graphviz.dot_source(kinds, shot))

    def test_a_reference_set_to_no_address_dangles(self):
        gone = {"id": "g", "name": "g", "type": "const std::string &", "set": True}
        gone.update(refers_to=None, dangling=True)
        self.assertEqual(model.shown(gone), "another name for an object that has ended (dangling)")
        self.assertEqual(model.shown(dict(gone, set=False)), "not set yet")
        self.assertEqual(model.shown(dict(gone, dangling=None)), "not set yet")
        kinds = trace("kinds")
        kinds["steps"][1]["frames"][0]["scopes"][0]["locals"].append(gone)
        dot = graphviz.dot_source(kinds, render.snapshot(kinds, 1, "kinds, step 2"))
        self.assertIn("an object that has ended", dot)
        self.assertIn("dangling: what it names is gone", dot)

    def test_leaked_blocks_say_why(self):
        block = {"size": 16, "type": "Node", "made_by": "new", "made_at": 8, "state": "leaked"}
        for extra, words in (
            ({}, "leaked: no pointer reaches it"),
            ({"path": "*head"}, "leaked: never freed, and the program has ended"),
        ):
            with self.subTest(extra=extra):
                self.assertTrue(model.block_words({**block, **extra}).endswith(words))

    def test_freed_blocks_say_what_freed_them(self):
        block = {"size": 8, "type": "int [2]", "made_by": "std::vector", "made_at": 8}
        for extra, words in (
            ({}, "freed (deleted)"),
            ({"freed_by": "delete", "freed_at": 9}, "freed (deleted at line 9)"),
            ({"freed_by": "free", "freed_at": 9}, "freed (by free() at line 9)"),
            (
                {"freed_by": "shared_ptr", "freed_at": 9},
                "freed (its last owner let it go at line 9)",
            ),
            ({"buffer_of": "v", "grew": True, "freed_at": 10}, "freed (v grew at line 10)"),
            (
                {"freed_by": "delete", "freed_at": 9, "reused_at": 12},
                "freed (deleted at line 9), its address given to a new block at line 12",
            ),
        ):
            with self.subTest(extra=extra):
                words_now = model.block_words({**block, "state": "freed", **extra})
                self.assertTrue(words_now.endswith(words), words_now)
        self.assertEqual(model.drawn([{"id": "h1", "reused_at": 12}, {"id": "h2"}]), [{"id": "h2"}])

    def test_make_shared_blocks_say_their_counts(self):
        step = shared_blocks(trace("list"))["steps"][1]
        self.assertEqual(
            [model.block_words(block) for block in step["heap"]][:2],
            [
                "a heap block of 16 bytes holding Node, made by std::make_shared at line 10, "
                "freed (its last owner let it go at line 15)",
                "a heap block of 16 bytes holding Node, made by std::make_shared at line 11 "
                "(use count 2, weak count 1), live",
            ],
        )
        alone = {**step["heap"][1], "counts": {"use": 1, "weak": 0}}
        self.assertIn("at line 11 (use count 1), live", model.block_words(alone))

    def test_reference_member_words(self):
        member = {"type": "int &", "address": 64, "size": 8, "value": None, "reference": True}
        for target, words in (
            ({"id": "v1", "path": "sum"}, "another name for sum"),
            (
                {"id": "v4", "path": "inner", "dangling": True},
                "another name for inner, which has ended (dangling)",
            ),
            (
                {"id": "h1", "path": "(*old).value", "freed": True},
                "another name for (*old).value, a freed heap block (dangling)",
            ),
            ({"region": "stack"}, "another name for what is at an address in stack"),
            (None, "another name for no object (null)"),
        ):
            with self.subTest(target=target):
                self.assertEqual(model.shown({**member, "points_to": target}), words)
        self.assertEqual(model.shown({**member, "initialised": False}), "? (uninitialised)")

    def test_a_reference_member_is_no_pointer_to_ask_about(self):
        asked = {
            choice["label"]
            for question in predict.questions(reference_next(trace("list")))
            if question["kind"] == "unsafe"
            for choice in question["choices"]
        }
        self.assertEqual(asked, {"head", "old", "none: every pointer stays safe"})

    def test_an_optional_is_empty_or_its_value(self):
        step = optionals(trace("list"))["steps"][0]
        rows = dict(model.flatten(step["frames"][-1]["scopes"][-1]["locals"][-2], "held"))
        self.assertEqual(
            [model.shown(step["frames"][-1]["scopes"][-1]["locals"][-3]), rows],
            ["empty (std::nullopt)", {"held.value()": "5"}],
        )
        # and an empty std::function says so
        none = step["frames"][-1]["scopes"][-1]["locals"][-1]
        self.assertEqual(model.flatten(none, "none"), [("none", "empty: it holds no function")])

    def test_event_words(self):
        self.assertEqual(
            model.event_words({"kind": "return", "function": "fact", "value": "6"}),
            "fact returned 6",
        )
        self.assertEqual(
            model.event_words(
                {"kind": "return", "function": "f()", "value": None, "dangling": True}
            ),
            "f() returned a reference to an object that has ended (dangling)",
        )
        self.assertEqual(
            model.event_words({"kind": "error", "message": "it followed a null pointer"}),
            "error: it followed a null pointer",
        )

    def test_words_of_flattens_an_object(self):
        rows = dict(model.words_of(trace("kinds")["steps"][1], "big"))
        self.assertEqual(rows["big[99]"], "0")
        self.assertEqual(rows["big[2..97]"], "not shown")

    def test_not_a_trace(self):
        for text, said in (
            ("[1]", "not a format-2 trace"),
            ('{"format": 1}', "format: 1"),
            ("{", "not JSON"),
        ):
            with self.subTest(text=text), self.assertRaisesRegex(model.TraceError, re.escape(said)):
                model.read(text)


def edges(svg_text):
    """{arrow id: (class, where it starts)} from Graphviz's SVG. dot may draw a
    path from head to tail: the start is the end away from the arrowhead."""
    found = {}
    for group in ET.fromstring(svg_text).iter(SVG + "g"):
        classes = group.get("class", "").split()
        if "arrow" in classes:
            numbers = [float(n) for n in re.findall(r"-?[\d.]+", group.find(SVG + "path").get("d"))]
            ends = [numbers[:2], numbers[-2:]]
            head = group.find(SVG + "polygon").get("points").split()[0].split(",")
            start = max(ends, key=lambda p: abs(p[0] - float(head[0])) + abs(p[1] - float(head[1])))
            found[group.get("id")] = (
                " ".join(c for c in classes if c not in ("edge", "arrow")),
                start,
            )
    return found


def tips(svg_text):
    """{arrow id: (x, y)}: where each arrowhead points, the corner of its
    polygon farthest from where its path starts."""
    found = {}
    for arrow, (_, start) in edges(svg_text).items():
        group = next(g for g in ET.fromstring(svg_text).iter(SVG + "g") if g.get("id") == arrow)
        points = [
            tuple(map(float, p.split(",")))
            for p in group.find(SVG + "polygon").get("points").split()
        ]
        found[arrow] = max(points, key=lambda p: (p[0] - start[0]) ** 2 + (p[1] - start[1]) ** 2)
    return found


def cells(svg_text):
    """[(text, cell polygon's box)] for each text in a table cell of a node."""
    found = []
    for group in ET.fromstring(svg_text).iter(SVG + "g"):
        if group.get("class") != "node":
            continue
        boxes = []
        for polygon in group.iter(SVG + "polygon"):
            points = [tuple(map(float, p.split(","))) for p in polygon.get("points").split()]
            xs, ys = [p[0] for p in points], [p[1] for p in points]
            boxes.append((min(xs), min(ys), max(xs), max(ys)))
        for text in group.iter(SVG + "text"):
            x, y = float(text.get("x")), float(text.get("y"))
            around = [b for b in boxes if b[0] <= x <= b[2] and b[1] <= y <= b[3]]
            if around:  # the smallest box around the text is its cell
                found.append((text.text, min(around, key=lambda b: (b[2] - b[0]) * (b[3] - b[1]))))
    return found


def shared_blocks(loaded):
    """The trace with its blocks made by make_shared: the first freed by its
    last owner at line 15, the second owned twice and watched once."""
    for step in loaded["steps"]:
        for block in step["heap"]:
            block["made_by"] = "std::make_shared"
            if block["id"] == "h1" and block["state"] == "freed":
                block.update(freed_by="shared_ptr", freed_at=15)
            if block["id"] == "h2":
                block["counts"] = {"use": 2, "weak": 1}
    return loaded


def reference_next(loaded):
    """The trace with each Node's next a reference member (Node &next), not a pointer."""
    for step in loaded["steps"]:
        for block in step["heap"]:
            for part in block.get("fields", []):
                if part["name"] == "next" and part.get("points_to"):
                    part.update(type="Node &", value=None, reference=True)
    return loaded


def optionals(loaded):
    """The trace with two std::optional<int> locals in main at every step,
    maybe empty, held holding 5, and none, an empty std::function."""
    for step in loaded["steps"]:
        locals_ = step["frames"][-1]["scopes"][-1]["locals"]
        optional = {"type": "std::optional<int>", "size": 8, "set": True, "value": None}
        locals_.append({**optional, "id": "maybe", "name": "maybe", "address": 4096})
        locals_[-1]["has_value"] = False
        value = {"name": "value()", "type": "int", "address": 4104, "size": 4, "value": "5"}
        locals_.append({**optional, "id": "held", "name": "held", "address": 4104})
        locals_[-1].update(has_value=True, fields=[value])
        function = {"type": "std::function<int(int)>", "size": 32, "set": True, "value": None}
        locals_.append({**function, "id": "none", "name": "none", "address": 4112, "empty": True})
    return loaded


def vector_end(loaded):
    """The vector trace with an iterator end at v.end() where v has room to
    spare: one past v[2], where the spare cell v[3] starts."""
    for step in loaded["steps"]:
        if any(block.get("elements") for block in step["heap"] if block["id"] == "h2"):
            step["frames"][-1]["scopes"][-1]["locals"].append(
                {"id": "end", "name": "end", "type": "int *", "set": True, "address": 4096}
                | {"size": 8, "value": "0x55555556bedc"}
                | {"points_to": {"id": "h2", "path": "v[3]", "past_end": True}}
            )
    return loaded


def draw(name, index):
    """The SVG of one step of a trace, as Graphviz draws it."""
    changed = {"shared": shared_blocks, "references": reference_next, "optionals": optionals}
    if name == "vector_end":
        loaded = vector_end(trace("vector"))
    else:
        loaded = changed[name](trace("list")) if name in changed else trace(name)
    shot = render.snapshot(loaded, index, f"{name}, step {index + 1}")
    return render_svg(graphviz.dot_source(loaded, shot))


def render_svg(source):
    import subprocess

    result = subprocess.run(
        [DOT, "-Tsvg"], input=source, capture_output=True, text=True, check=True
    )
    return result.stdout


class Pictures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        jobs = [("swap", 5), ("list", 1), ("list", 2), ("kinds", 1), ("dangling", 2), ("shared", 1)]
        jobs += [("references", 1), ("optionals", 1), ("vector_end", 3)]
        with ThreadPoolExecutor() as pool:
            cls.svg = dict(zip(jobs, pool.map(lambda job: draw(*job), jobs)))

    def assertArrows(self, svg, expected):
        self.assertEqual({id: kind for id, (kind, _) in edges(svg).items()}, expected)

    def test_arrows_by_path_and_kind(self):
        cases = [
            (("swap", 5), {"a->x": "", "b->y": ""}),
            (
                ("list", 1),
                {"head->*head": "", "old->*old": "freed", "(*head).next->*(*head).next": ""},
            ),
            (("list", 2), {"head->*head": "", "old->*old": "freed"}),
            (
                ("references", 1),
                {"head->*head": "", "old->*old": "freed", "(*head).next->*(*head).next": ""},
            ),
            (
                ("kinds", 1),
                {
                    "p->a[3]": "past-end",
                    "ends[0]->a[0]": "",
                    "ends[1]->a[2]": "",
                    "pt.chosen->pt.y": "",
                    's->"hi"': "",
                },
            ),
            (("dangling", 2), {"p->local": "dangling"}),
        ]
        for job, expected in cases:
            with self.subTest(job=job):
                self.assertArrows(self.svg[job], expected)

    def test_each_arrow_leaves_its_pointer_value_cell(self):
        for job, pointers in (
            (("swap", 5), {"a->x": "0x7fffffffe06c", "b->y": "0x7fffffffe068"}),
            (("kinds", 1), {"pt.chosen->pt.y": "0x7fffffffdf64", "p->a[3]": "0x7fffffffe04c"}),
        ):
            svg = self.svg[job]
            found = edges(svg)
            for arrow, value in pointers.items():
                with self.subTest(arrow=arrow):
                    ((left, top, right, bottom),) = [
                        box for text, box in cells(svg) if text == value
                    ]
                    x, y = found[arrow][1]
                    # Out of the cell's right side, at its height: across no text.
                    self.assertAlmostEqual(x, right, delta=2)
                    self.assertTrue(top <= y <= bottom, (arrow, y, top, bottom))

    def test_each_arrowhead_lands_inside_its_target_cell(self):
        """Off every border: an arrowhead on the border between a[0] and a[1]
        reads as either, and one by the "end" column as one past the end."""
        for job, targets in (
            (("kinds", 1), {"ends[0]->a[0]": "10", "ends[1]->a[2]": "30", "p->a[3]": "3 cells"}),
            # a vector's end(): at the marker where its spare room starts, not in v[3]
            (("vector_end", 3), {"end->v[3]": "size 3"}),
        ):
            svg = self.svg[job]
            found = tips(svg)
            for arrow, text in targets.items():
                with self.subTest(arrow=arrow):
                    ((left, top, right, bottom),) = [box for t, box in cells(svg) if t == text]
                    x, y = found[arrow]
                    self.assertTrue(left + 2 < x < right - 2, (arrow, x, left, right))
                    self.assertTrue(top + 2 < y < bottom - 2, (arrow, y, top, bottom))

    def test_words_in_the_pictures(self):
        cases = [
            (
                ("list", 2),
                [
                    "LEAKED: no pointer reaches it",
                    "FREED: deleted, do not use",
                    "freed: dangling",
                    "made by" if False else "new at line 12",
                ],
            ),
            (
                ("kinds", 1),
                [
                    "?",
                    "uninitialised",
                    "another name for pt.x",
                    "also r",
                    '"hi"',
                    "read-only data",
                    "96 more",
                    "100 cells",
                    "[99]",
                    "one past the end",
                ],
            ),
            (
                ("dangling", 2),
                [
                    "(its block or call has ended)",
                    "dangling",
                    "error: the program followed a null pointer (SIGSEGV) at line 12",
                    "dangling, step 3",
                ],
            ),
            (("swap", 5), ["swap, line 8", "main, line 15", "stack: newest call on top"]),
            (
                ("shared", 1),
                [
                    "std::make_shared at line 11 (use count 2, weak count 1)",
                    "FREED: its last owner let it go at line 15, do not use",
                ],
            ),
            (("references", 1), ["another name for *(*head).next"]),
            (
                ("optionals", 1),
                [
                    "maybe",
                    "empty (std::nullopt)",
                    "held",
                    "value()",
                    "5",
                    "empty: it holds no function",
                ],
            ),
        ]
        for job, words in cases:
            text = " ".join(t.text or "" for t in ET.fromstring(self.svg[job]).iter(SVG + "text"))
            for word in words:
                with self.subTest(job=job, word=word):
                    self.assertIn(word, text)

    def test_newest_frame_on_top(self):
        svg = ET.fromstring(self.svg[("swap", 5)])
        tops = {}
        for text in svg.iter(SVG + "text"):
            if text.text in ("swap, line 8", "main, line 15"):
                tops[text.text] = float(text.get("y"))
        self.assertLess(tops["swap, line 8"], tops["main, line 15"])

    def test_heap_right_of_the_stack(self):
        svg = ET.fromstring(self.svg[("list", 1)])
        xs = {}
        for text in svg.iter(SVG + "text"):
            xs.setdefault(text.text, float(text.get("x")))
        self.assertGreater(xs["*head"], xs["head"])


class Outputs(unittest.TestCase):
    """write_outputs: the files, and what each names."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        names = ["blocks", "swap", "dangling", "list", "loop", "ended"]

        def write(name):
            outdir = Path(cls.folder.name, name)
            outdir.mkdir()
            return render.write_outputs(trace(name), outdir, DOT)

        with ThreadPoolExecutor() as pool:
            cls.printed = dict(zip(names, pool.map(write, names)))

    def files(self, name):
        return sorted(p.name for p in Path(self.folder.name, name).iterdir())

    def read(self, name, file):
        return Path(self.folder.name, name, file).read_text()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_file_names(self):
        self.assertEqual(
            self.files("blocks"),
            [
                "block-at-line-14.svg",
                "block-at-line-14.txt",
                "problem-one-before-line-11.svg",
                "problem-one.svg",
                "problem-one.txt",
                "step-through.html",
            ],
        )
        # Each has one function of its own besides main: a picture of its call.
        for name, function in (("swap", "swap"), ("dangling", "make")):
            self.assertEqual(
                self.files(name),
                [f"call-{function}.svg", "main.svg", "main.txt", "step-through.html"],
            )
        # Three passes through a loop's body: one view, one end picture, one of p moving;
        # and main's, since main has locals of its own beside the loop.
        self.assertEqual(
            self.files("loop"),
            [
                "block-at-line-9-before-line-11.svg",
                "block-at-line-9.svg",
                "block-at-line-9.txt",
                "main.svg",
                "main.txt",
                "step-through.html",
            ],
        )

    def test_a_call_is_drawn_at_its_first_calls_last_step(self):
        svg = self.read("swap", "call-swap.svg")
        self.assertIn("swap, its first call at its last step (step 7)", svg)
        texts = [text.text for text in ET.fromstring(svg).iter(SVG + "text")]
        self.assertLess(texts.index("swap, line 9"), texts.index("main, line 15"))
        # Called a second time (the same steps again, another call): still one picture, of
        # the first call's end.
        twice = trace("swap")
        again = json.loads(json.dumps(twice["steps"][3:7]))
        for step in again:
            step["frames"][0]["id"] = "f3"
        twice["steps"][8:8] = again
        self.assertEqual(
            [(stem, shot.step) for stem, shot in render.call_pictures(twice)], [("call-swap", 7)]
        )

    def test_a_loop_view_lists_each_pass(self):
        view = self.read("loop", "block-at-line-9.txt").splitlines()
        self.assertEqual(
            view[0],
            "Block at line 9 of loop.cpp, in main, 3 passes: steps 4 to 7, 9 to 12, 14 to 17",
        )
        passes = [n for n, line in enumerate(view) if line.startswith("pass ")]
        self.assertEqual([view[n] for n in passes], [f"pass {n} of 3:" for n in (1, 2, 3)])
        steps = [line.split(",")[0] for line in view if line.startswith("step ")]
        self.assertEqual(steps, [f"step {n}" for n in (4, 5, 6, 7, 9, 10, 11, 12, 14, 15, 16, 17)])
        # The last pass ends with total = 3 (0 + 1 + 2) and i = 3.
        last = re.sub(" +", " ", "\n".join(view[passes[2] :]))
        self.assertIn("total = 3 <- changed", last)
        self.assertIn("i = 3 <- changed", last)

    def test_text_views_name_what_they_show(self):
        cases = [
            (
                "blocks",
                "problem-one.txt",
                "Problem ONE: the block at line 6 of blocks.cpp, in main, steps 1 to 6",
            ),
            (
                "blocks",
                "block-at-line-14.txt",
                "Block at line 14 of blocks.cpp, in main, steps 7 to 7",
            ),
            ("swap", "main.txt", "main: the whole run of swap.cpp, steps 1 to 9"),
            ("loop", "main.txt", "main: the whole run of loop.cpp, steps 1 to 20"),
        ]
        for name, file, first in cases:
            with self.subTest(file=file):
                self.assertEqual(self.read(name, file).splitlines()[0], first)

    def test_text_views_say_the_right_words(self):
        cases = [
            (
                "swap",
                [
                    "step 4, line 6 in swap: int t = *a;",
                    "(call of swap)",
                    "in swap, at line 6:",
                    "a = 0x7fffffffe06c, the address of x",
                    "(swap returned (nothing: void))",
                    'prints "2 1"',
                    "y = 1 <- changed",
                ],
            ),
            (
                "list",
                [
                    "freed (deleted)",
                    "leaked: no pointer reaches it",
                    "the address of *old, a freed heap block (dangling)",
                    "(*head).next = nullptr <- changed",
                ],
            ),
            (
                "dangling",
                [
                    "(make returned 0x7fffffffe03c)",
                    "which has ended (dangling)",
                    "(error: the program followed a null pointer (SIGSEGV) at line 12)",
                    "the run ended: the program crashed at line 12",
                ],
            ),
            (
                "blocks",
                [
                    'prints "Problem ONE"',
                    "p = 0x7fffffffde68, the address of y <- changed",
                    "x = not set yet",
                ],
            ),
        ]
        for name, words in cases:
            for word in words:
                with self.subTest(name=name, word=word):
                    # Columns are aligned with runs of spaces: compare words.
                    self.assertIn(word, re.sub(" +", " ", self.printed[name]))

    def test_pictures_name_function_block_and_step(self):
        cases = [
            ("blocks", "problem-one.svg", "Problem ONE, at its end (step 7, in main)"),
            (
                "blocks",
                "problem-one-before-line-11.svg",
                "Problem ONE, before line 11 (step 5, in main)",
            ),
            ("dangling", "main.svg", "main, where it failed (step 3, in main)"),
            ("swap", "main.svg", "main, at its last step (step 9, in main)"),
            ("loop", "block-at-line-9.svg", "Block at line 9, at its end, pass 3 of 3 (step 18,"),
            (
                "loop",
                "block-at-line-9-before-line-11.svg",
                "Block at line 9, before line 11, pass 1 of 3 (step 6, in main)",
            ),
        ]
        for name, file, title in cases:
            with self.subTest(file=file):
                texts = [t.text for t in ET.fromstring(self.read(name, file)).iter(SVG + "text")]
                self.assertTrue(any(t and t.startswith(title) for t in texts), texts[:3])

    def test_block_end_picture_draws_the_block_as_left(self):
        cases = [
            ("blocks", "problem-one.svg", {"p->y"}, []),
            ("blocks", "problem-one-before-line-11.svg", {"p->x"}, []),
            # The loop's last pass as it left it: p on i, total 3, i 3.
            (
                "loop",
                "block-at-line-9.svg",
                {"p->i"},
                ["3", "block at line 9, as it ended: gone from here on"],
            ),
            ("loop", "block-at-line-9-before-line-11.svg", {"p->total"}, ["0"]),
        ]
        for name, file, arrows, words in cases:
            with self.subTest(file=file):
                svg = self.read(name, file)
                self.assertEqual(set(edges(svg)), arrows)
                texts = [t.text for t in ET.fromstring(svg).iter(SVG + "text")]
                for word in words:
                    self.assertIn(word, texts)

    def test_page_is_one_marked_file(self):
        page = self.read("list", "step-through.html")
        self.assertTrue(
            page.startswith("<!-- Generated by tools/memory-trace from list.cpp: do not edit")
        )
        assets = ROOT / "tools" / "memtrace" / "page"
        for asset in ("step-through.css", "step-through.js"):
            body = (assets / asset).read_text().splitlines()[3]
            self.assertIn(body.replace("</", "<\\/"), page)
        self.assertNotRegex(page, r"<(link|img|iframe)\b|src=|/\*(STYLE|SCRIPT)\*/")
        data = json.loads(
            re.search(r'<script type="application/json" id="trace">(.*?)</script>', page, re.S)[1]
        )
        self.assertEqual(data["trace"], trace("list"))

    def test_a_pointer_left_on_an_ended_block_points_into_it_marked_dangling(self):
        svg = self.read("ended", "block-at-line-8.svg")
        self.assertEqual({id: kind for id, (kind, _) in edges(svg).items()}, {"p->x": "dangling"})
        texts = [t.text for t in ET.fromstring(svg).iter(SVG + "text")]
        self.assertIn("block at line 8, as it ended: gone from here on", texts)
        # The arrowhead inside x's value cell (5), not on a box of its own.
        ((left, top, right, bottom),) = [box for text, box in cells(svg) if text == "5"]
        x, y = tips(svg)["p->x"]
        self.assertTrue(left + 2 < x < right - 2 and top + 2 < y < bottom - 2, (x, y))

    def test_a_pointer_that_ended_with_its_target_is_not_dangling(self):
        # As the tracer says it at the step after the block: p's target y has ended.
        loaded = trace("blocks")
        for scope in loaded["steps"][6]["frames"][-1]["ended"]:
            for local in scope["locals"]:
                if local["name"] == "p":
                    local["points_to"]["dangling"] = True
        (one, _) = model.blocks(loaded)
        shot = render.end_snapshot(loaded, one.last, "end")
        self.assertEqual(
            {
                id: kind
                for id, (kind, _) in edges(render_svg(graphviz.dot_source(loaded, shot))).items()
            },
            {"p->y": ""},
        )
        view = render.text.block_view(loaded, one, "blocks.cpp")
        self.assertIn("the address of y", view)
        self.assertNotIn("dangling", view)

    def test_every_picture_is_marked_generated(self):
        for name in ("blocks", "loop", "swap"):
            for svg in Path(self.folder.name, name).glob("*.svg"):
                with self.subTest(svg=svg.name):
                    self.assertIn(
                        f"<!-- Generated by tools/memory-trace from {name}.cpp: do not edit by hand",
                        svg.read_text().split("<svg", 1)[0],
                    )

    def test_a_script_end_in_the_source_cannot_end_the_page_script(self):
        loaded = trace("swap")
        loaded["source"]["lines"][0] = "// </script><script>alert(1)</script>"
        with tempfile.TemporaryDirectory() as outdir:
            render.write_outputs(loaded, Path(outdir), DOT)
            page = Path(outdir, "step-through.html").read_text()
        self.assertNotIn("alert(1)</script>", page)


if __name__ == "__main__":
    DOT = shutil.which("dot")
    if DOT is None:
        print("skipped: dot not found; install the graphviz package")
        sys.exit(SKIP)
    unittest.main()
