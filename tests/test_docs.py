#!/usr/bin/env python3
# Tests that docs/memory and the README's "Trace your own program" are what memory-trace makes now.
"""Usage: test_docs.py Docs|TraceYourOwn
       test_docs.py TraceMain PROGRAM OUTDIR

Docs: traces main.cpp now, with the compiler under test ($CXX, else c++),
and compares with the committed docs/memory what no compiler's line table
moves: the file names, the whole output, each problem's end state (names,
types, values and targets by path) and the pictures' texts and arrow ids,
addresses masked, and the step and line of each picture's stop masked. The
committed text views, pictures and page must be what the renderers make of
the committed trace, and the README's step and picture names that depend on
the line table are checked against that trace.

TraceYourOwn: runs the section's command as it shows it, in a folder of its
own, and checks what it prints and writes, and that its pictures (in
docs/trace-your-own) are what the tool makes now.

TraceMain: traces PROGRAM (the build of main.cpp at -O0 -g) into OUTDIR,
emptied first: the fixture that Docs and test_trace.py's Program read, from
$MAIN_TRACE, so that main.cpp is traced once for both. Without $MAIN_TRACE,
Docs traces main.cpp from source itself.

Exits 77, which CTest counts as skipped, when gdb or Graphviz is missing, and
but for TraceMain when libclang's Python bindings (python3-clang) are.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from test_report import FENCED_BLOCK, section

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))

from checker import source  # noqa: E402
from memtrace import model, render  # noqa: E402

TOOL = ROOT / "tools" / "memory-trace"
DOCS = ROOT / "docs" / "memory"
OWN = ROOT / "docs" / "trace-your-own"
NEXT_STEPS = ROOT / "docs" / "next-steps"
README = ROOT / "README.md"
SVG = "{http://www.w3.org/2000/svg}"
SKIP = 77
ADDRESS = re.compile(r"0x[0-9a-f]+")


def mask(text):
    return ADDRESS.sub("0x…", text)


def picture_facts(svg_text):
    """(texts, {arrow id: classes}) of a picture, addresses masked, and the
    step and line it stopped at masked: those follow the line table."""
    root = ET.fromstring(svg_text)
    texts = []
    for element in root.iter(SVG + "text"):
        text = mask(element.text or "")
        text = re.sub(r"\(step \d+, in ", "(step N, in ", text)
        text = re.sub(r"^(\S+), line \d+$", r"\1, line N", text)  # a frame's head
        texts.append(text)
    arrows = {
        group.get("id"): group.get("class")
        for group in root.iter(SVG + "g")
        if "arrow" in group.get("class", "").split()
    }
    return texts, arrows


def end_facts(trace):
    """{block title: [(name, type, [(part, shown)])]} as each block of main
    ends (its last pass), addresses masked."""
    facts = {}
    for block in model.blocks(trace):
        scope = model.end_state(trace, block.last)
        facts[block.title] = [
            (
                local["name"],
                local.get("type"),
                [(part, mask(shown)) for part, shown in model.flatten(local, local["name"])],
            )
            for local in scope["locals"]
        ]
    return facts


def trace_into(outdir, source, cwd=ROOT):
    """Run memory-trace on source into outdir: the finished process."""
    return subprocess.run(
        [sys.executable, str(TOOL), str(source), str(outdir)],
        cwd=cwd,
        capture_output=True,
        text=True,
        timeout=120,
    )


def files(folder):
    return sorted(path.name for path in Path(folder).iterdir())


class Docs(unittest.TestCase):
    """docs/memory against a run now, and against its own trace; the next steps' folders
    against their own traces."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        fresh = Path(cls.folder.name, "fresh")
        again = Path(cls.folder.name, "again")
        again.mkdir()
        cls.committed = model.load(DOCS / "trace.json")
        shared = os.environ.get("MAIN_TRACE")
        with ThreadPoolExecutor() as pool:
            if not shared:
                run = pool.submit(trace_into, fresh, "main.cpp")
            cls.rendered = render.write_outputs(cls.committed, again, shutil.which("dot"))
            cls.steps = [path.parent for path in sorted(NEXT_STEPS.glob("*/trace.json"))]
            drawn = []
            for step in cls.steps:
                (again / step.name).mkdir()
                trace = model.load(step / "trace.json")
                drawn.append(
                    pool.submit(render.write_outputs, trace, again / step.name, shutil.which("dot"))
                )
            for each in drawn:
                each.result()
            # The fixture's own status is its test's: here it finished.
            cls.traced = run.result() if not shared else subprocess.CompletedProcess([], 0, "", "")
        cls.fresh, cls.again = (Path(shared) if shared else fresh), again

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_the_run_now_finishes_and_writes_the_same_files(self):
        self.assertEqual(self.traced.returncode, 0, self.traced.stderr)
        self.assertEqual(files(self.fresh), files(DOCS))

    def test_the_output_is_the_same(self):
        now = model.load(self.fresh / "trace.json")
        self.assertEqual(mask(now["output"]), mask(self.committed["output"]))
        self.assertEqual(now["end"], self.committed["end"])

    def test_each_problem_ends_the_same(self):
        now = end_facts(model.load(self.fresh / "trace.json"))
        then = end_facts(self.committed)
        self.assertEqual(list(now), list(then))
        self.assertEqual(len(then), 8)
        for title in then:
            with self.subTest(title):
                self.assertEqual(now[title], then[title])

    def test_the_pictures_show_the_same(self):
        for svg in sorted(DOCS.glob("*.svg")):
            with self.subTest(svg.name):
                now = picture_facts((self.fresh / svg.name).read_text())
                self.assertEqual(now, picture_facts(svg.read_text()))

    def assertDrawnFrom(self, committed, made):
        """The committed text views, pictures and page are what the renderers made."""
        for path in sorted(committed.glob("*.txt")) + [committed / "step-through.html"]:
            self.assertEqual(path.read_text(), (made / path.name).read_text(), path.name)
        for path in sorted(committed.glob("*.svg")):
            drawn = picture_facts((made / path.name).read_text())
            self.assertEqual(picture_facts(path.read_text()), drawn, path.name)

    def test_the_committed_files_are_what_the_renderers_make_of_the_committed_trace(self):
        self.assertDrawnFrom(DOCS, self.again)

    def test_the_next_steps_folders_are_what_the_renderers_make_of_their_traces(self):
        self.assertEqual(len(self.steps), 17)  # and the dangling reference's folder
        for step in self.steps:
            made = self.again / step.name
            with self.subTest(step.name):
                kept = [name for name in files(step) if name not in ("trace.json", ".memory-trace")]
                self.assertEqual(kept, files(made))
                self.assertDrawnFrom(step, made)

    def test_readme_step_and_picture_names_hold_in_the_committed_trace(self):
        text = " ".join(README.read_text().split())
        steps = self.committed["steps"]
        lines = self.committed["source"]["lines"]
        blocks = {p.first_line: b.title for b in model.blocks(self.committed) for p in b.passes}
        # (`#step=21` is problem THREE just after `p = &y`)
        claims = re.findall(r"`#step=(\d+)` is problem (\w+) just after `([^`]+)`", text)
        self.assertTrue(claims)
        for number, problem, statement in claims:
            with self.subTest(step=number):
                shown = steps[int(number) - 1]
                last = steps[int(number) - 2]
                self.assertIn(statement, lines[last["line"] - 1])
                self.assertEqual(blocks[model.block_line(shown)], f"Problem {problem}")
        # ![Problem THREE before p = &y: ...](docs/memory/problem-three-before-line-39.svg)
        pictures = re.findall(
            r"!\[[^]]* before ([^:\]]+)[^]]*\]\(docs/memory/([\w-]+)\.svg\)", text
        )
        self.assertTrue(pictures)
        for statement, stem in pictures:
            with self.subTest(stem):
                line = int(re.search(r"-before-line-(\d+)$", stem)[1])
                self.assertIn(statement, lines[line - 1])
        # FIVE: the characters 16 bytes into s's 32, as the trace records them.
        self.assertIn(
            "records that they start 16 bytes into `s`'s 32; a longer one keeps them in a block",
            text,
        )
        ended = {
            b.title: model.end_state(self.committed, b.last) for b in model.blocks(self.committed)
        }
        [s] = [local for local in ended["Problem FIVE"]["locals"] if local["name"] == "s"]
        self.assertEqual(s["size"], 32)
        self.assertEqual(s["characters_at"]["points_to"], {"id": s["id"], "path": "s[0]"})
        self.assertEqual(s["characters_at"]["address"], s["address"] + 16)
        self.assertEqual(
            [c["value"] for c in s["characters"]], ["'A'", "'B'", "'C'", "'D'", "'\\0'"]
        )
        self.assertEqual(s["buffer"], {"size": 4, "capacity": 15})
        # SIX: its x and pX are not where TWO's were, in the tracer's build.
        self.assertIn(
            "in the tracer's own `-O0 -g` build, which drew the pictures, their addresses differ",
            text,
        )
        self.assertTrue(self.committed["program"]["flags"].startswith("-O0 -g"))
        two, six = (
            {local["name"]: local["address"] for local in ended[f"Problem {n}"]["locals"]}
            for n in ("TWO", "SIX")
        )
        self.assertEqual(list(two), list(six))
        for name in two:
            self.assertNotEqual(two[name], six[name], name)
        for stem in re.findall(r"\(docs/memory/([\w.-]+)\)", text):
            with self.subTest(link=stem):
                self.assertTrue((DOCS / stem).is_file())


class TraceYourOwn(unittest.TestCase):
    """The README's "Trace your own program", run as it shows it."""

    @classmethod
    def setUpClass(cls):
        cls.text = section(README, "Trace your own program")
        cls.said = " ".join(cls.text.split())
        blocks = FENCED_BLOCK.findall(cls.text)
        cls.command = next(body.strip() for kind, body in blocks if kind == "sh")
        cls.quoted = next(body for kind, body in blocks if kind == "output")
        cls.folder = tempfile.TemporaryDirectory()
        work = Path(cls.folder.name)
        (work / "mistakes").mkdir()
        for name in ("dangling.cpp", "one-null.cpp", "one-uninitialised.cpp"):
            shutil.copy(ROOT / "mistakes" / name, work / "mistakes")
        # A stale file in a folder memory-trace made before: the run must remove it.
        (work / "dangling-memory").mkdir()
        (work / "dangling-memory" / ".memory-trace").write_text("made by memory-trace\n")
        (work / "dangling-memory" / "stale.svg").write_text("<svg/>\n")
        words = cls.command.split()
        assert words[0] == "tools/memory-trace", cls.command
        tool = [sys.executable, str(TOOL)]
        empty = work / "bin"
        empty.mkdir()
        (empty / "gdb").symlink_to(shutil.which("gdb"))

        def run(command, path=None):
            env = dict(os.environ, PATH=str(path)) if path else None
            return subprocess.run(
                command, cwd=work, capture_output=True, text=True, timeout=120, env=env
            )

        with ThreadPoolExecutor() as pool:
            shown = pool.submit(run, tool + words[1:])
            null = pool.submit(run, tool + ["mistakes/one-null.cpp"])
            unset = pool.submit(run, tool + ["--time-limit", "5", "mistakes/one-uninitialised.cpp"])
            no_gdb = pool.submit(run, tool + words[1:], work / "nothing")
            no_dot = pool.submit(run, tool + words[1:], empty)
            cls.shown, cls.null, cls.unset = shown.result(), null.result(), unset.result()
            cls.no_gdb, cls.no_dot = no_gdb.result(), no_dot.result()
        cls.work = work

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_the_command_traces_the_file_into_a_folder_named_after_it(self):
        self.assertEqual(self.command, "tools/memory-trace mistakes/dangling.cpp")
        self.assertEqual(self.shown.returncode, 0, self.shown.stderr)
        self.assertIn("a folder named after the file, `dangling-memory`", self.said)
        folder = self.work / "dangling-memory"
        # stale.svg is gone: each run empties the folder first.
        self.assertIn("Each run empties the folder first.", self.said)
        self.assertEqual(
            files(folder),
            [".memory-trace", "block-at-line-8.svg", "block-at-line-8.txt", "main.svg"]
            + ["main.txt", "step-through.html", "trace.json"],
        )
        trace = model.load(folder / "trace.json")
        self.assertIn("builds the file itself, at `-O0 -g`", self.said)
        self.assertTrue(trace["program"]["flags"].startswith("-O0 -g"), trace["program"])
        # One line at a time: every line with a statement of main, in order.
        self.assertIn("runs it under gdb one line at a time", self.said)
        lines = [step["line"] for step in trace["steps"]]
        self.assertEqual([line for line in lines if line in (6, 8, 9, 11)], [6, 8, 9, 11])

    def test_it_prints_each_text_view_then_where_it_wrote(self):
        self.assertIn(
            "It prints each text view, then where it wrote and the page's path", self.said
        )
        folder = self.work / "dangling-memory"
        # The views one after another, an empty line between: the blocks', then main's.
        views = "\n".join(path.read_text() for path in sorted(folder.glob("*.txt")))
        printed = self.shown.stdout
        self.assertTrue(printed.startswith(views), printed)
        count = len(model.load(folder / "trace.json")["steps"])
        last = printed[len(views) :]
        self.assertEqual(
            re.sub(r"\d+ steps", "N steps", last), re.sub(r"\d+ steps", "N steps", self.quoted)
        )
        self.assertIn(f"wrote {count} steps into dangling-memory", last)
        self.assertTrue((self.work / last.split("the page: ")[1].strip()).is_file())

    def test_what_the_folder_holds(self):
        for said in (
            "`trace.json`, the whole run in a documented JSON format",
            "a text view (`.txt`) and a picture (`.svg`) for each block of `main`, and for "
            "the whole of `main` when it has no blocks, or has variables of its own outside "
            "them (here `p`)",
            "a picture of each function's first call at its last step, its frame on top of "
            "its caller's, named `call-` and the function",
            "`step-through.html`, the page that steps through the run",
        ):
            self.assertIn(said, self.said)
        # The parameters step's two functions, each drawn at its call's last step.
        pictures = sorted(p.name for p in (NEXT_STEPS / "parameters").glob("call-*.svg"))
        self.assertEqual(pictures, ["call-swap-by-pointer.svg", "call-swap-by-reference.svg"])
        for svg, step in (("call-swap-by-pointer.svg", 8), ("call-swap-by-reference.svg", 14)):
            frames = picture_facts((NEXT_STEPS / "parameters" / svg).read_text())[0]
            self.assertIn(f"first call at its last step (step {step})", frames[0])
        # parameters.md: at step 14 the references have rows, each naming what it refers to.
        texts = picture_facts(
            (NEXT_STEPS / "parameters" / "call-swap-by-reference.svg").read_text()
        )[0]
        for said in ("another name for x", "another name for y", "also a", "also b"):
            self.assertIn(said, texts)
        said = (NEXT_STEPS / "parameters.md").read_text()
        self.assertIn('each row reads "another name for\nx" (or y)', said)
        # one-null.cpp's main has no block; dangling.cpp's has one, and p outside it.
        for folder in ("one-null-memory", "dangling-memory"):
            self.assertIn("main.svg", files(self.work / folder))
            self.assertIn("main.txt", files(self.work / folder))
        self.assertEqual(model.blocks(model.load(self.work / "one-null-memory" / "trace.json")), [])
        page = (self.work / "dangling-memory" / "step-through.html").read_text()
        self.assertIn("dangling.cpp", page.splitlines()[0])

    def test_the_pictures_are_what_the_tool_makes_now(self):
        cases = [
            ("dangling", self.work / "dangling-memory", "block-at-line-8.svg"),
            ("one-null", self.work / "one-null-memory", "main.svg"),
        ]
        for name, made, svg in cases:
            with self.subTest(name):
                self.assertIn(f"(docs/trace-your-own/{name}/{svg})", self.text)
                committed = picture_facts((OWN / name / svg).read_text())
                self.assertEqual(picture_facts((made / svg).read_text()), committed)
        texts, arrows = picture_facts((OWN / "dangling" / "block-at-line-8.svg").read_text())
        self.assertIn("its arrow is marked dangling", self.said)
        self.assertEqual(arrows, {"p->x": "edge arrow dangling"})
        self.assertIn("dangling", texts)
        texts, arrows = picture_facts((OWN / "one-null" / "main.svg").read_text())
        self.assertIn("marked with what went wrong", self.said)
        self.assertIn("error: followed a null pointer", texts)

    def test_a_failed_run_exits_with_status_2(self):
        self.assertIn("the tracer exits with status 2", self.said)
        self.assertEqual(self.null.returncode, 2, self.null.stderr)
        self.assertIn("the run ended: the program crashed", self.null.stdout)

    def test_what_it_needs_and_what_help_says(self):
        self.assertIn("It needs `gdb` and `graphviz`.", self.said)
        for run, package in ((self.no_gdb, "gdb"), (self.no_dot, "graphviz")):
            with self.subTest(package):
                self.assertEqual(run.returncode, 1)
                self.assertIn(f"install the {package} package", run.stderr)
        helped = subprocess.run(
            [sys.executable, str(TOOL), "--help"], capture_output=True, text=True
        ).stdout
        self.assertIn("`--stdin FILE` feeds a program that reads input", self.said)
        self.assertIn("--stdin FILE", helped)
        self.assertIn(
            "stops after 1,000 steps (`--max-steps`) or 20 seconds (`--time-limit`), whichever "
            "comes first",
            self.said,
        )
        self.assertIn("--max-steps N        stop after N steps (default 1000)", helped)
        self.assertIn("--time-limit S       stop after S seconds of wall time (default 20)", helped)
        # What fills memory never set: the help's words, and a traced run's.
        self.assertIn(
            "each block from `new` or `malloc` (not `calloc`), with the byte `0xA5`", self.said
        )
        self.assertIn(
            "block from new or malloc (not calloc) are filled with the byte 0xA5",
            " ".join(helped.split()),
        )

    def test_memory_never_set_holds_0xa5_when_traced(self):
        self.assertIn(
            "prints `0xa5a5a5a5a5a5a5a5` when traced; the text view shows `p` as "
            '`? (uninitialised)`, and following it ends the run: "followed a pointer that was '
            'never set"',
            self.said,
        )
        self.assertEqual(self.unset.returncode, 2, self.unset.stderr)
        folder = self.work / "one-uninitialised-memory"
        trace = model.load(folder / "trace.json")
        self.assertEqual(trace["output"].splitlines()[0], "0xa5a5a5a5a5a5a5a5")
        self.assertIn("    p = ? (uninitialised)\n", (folder / "main.txt").read_text())
        self.assertIn("followed a pointer that was never set", trace["end"]["message"])


if __name__ == "__main__":
    if shutil.which("gdb") is None or shutil.which("dot") is None:
        command, package = ("gdb", "gdb") if shutil.which("gdb") is None else ("dot", "graphviz")
        print(f"skipped: {command} not found; install the {package} package")
        sys.exit(SKIP)
    # The pages' predict mode hides the comments libclang finds: without it they differ.
    if sys.argv[1] != "TraceMain" and source.available() is not None:
        print(f"skipped: {source.available()}")
        sys.exit(SKIP)
    if sys.argv[1] == "TraceMain":
        program, outdir = sys.argv[2:]
        # Emptied first, so that a failed run leaves no older trace to be read.
        shutil.rmtree(outdir, ignore_errors=True)
        done = trace_into(outdir, program)
        print(done.stderr, end="", file=sys.stderr)
        sys.exit(done.returncode)
    unittest.main()
