#!/usr/bin/env python3
"""Tests of tools/memory-trace: run it on a debug build of the program and on
small fixture programs, and check what it says of their memory.

Usage: test_memory.py BINARY_DIR [TestClass ...]

BINARY_DIR holds the builds that tests/CMakeLists.txt makes: memory-main
(main.cpp at -O0 -g), memory-optimised (-O2 -g), memory-no-debug (no -g) and
memory-FIXTURE for each program in tests/memory/. Exits 77, which CTest counts
as skipped, when gdb or Graphviz is missing.
"""

import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TOOL = ROOT / "tools" / "memory-trace"
DOCS = ROOT / "docs" / "memory"
BINARIES = Path()  # from the command line
SKIP = 77


def trace_of(program, outdir=None):
    """Run the tool on a program; return (result, trace or None)."""
    with tempfile.TemporaryDirectory() as tmp:
        outdir = outdir or tmp
        result = subprocess.run([str(TOOL), str(BINARIES / program), str(outdir)],
                                capture_output=True, text=True, timeout=60, check=False)
        trace_file = Path(outdir, "trace.json")
        trace = json.loads(trace_file.read_text()) if trace_file.exists() else None
    return result, trace


def all_locals(step):
    """Every local of a step's scopes, innermost scope first."""
    return [local for scope in step["scopes"] for local in scope["locals"]]


def local(step, name):
    """The innermost local of that name in scope at a step."""
    return next(local for local in all_locals(step) if local["name"] == name)


def printed(trace, index):
    """The lines the step at `index` printed."""
    steps = trace["steps"]
    before = steps[index]["output"]
    return steps[index + 1]["output"][len(before):].splitlines()


def source_line(trace, step):
    return trace["source"]["lines"][step["line"] - 1].strip()


def problem_steps(trace, header):
    """The steps inside the block of main whose first line prints `header`."""
    steps = trace["steps"]
    for index, step in enumerate(steps[:-1]):
        if header in printed(trace, index):
            first_line = step["scopes"][0]["first_line"]
            return [later for later in steps[index:]
                    if later["scopes"][0]["first_line"] == first_line]
    raise AssertionError(f"no block prints {header}")


class Program(unittest.TestCase):
    """The trace of main.cpp agrees with what the program prints."""

    @classmethod
    def setUpClass(cls):
        result, cls.trace = trace_of("memory-main")
        if result.returncode != 0:
            raise AssertionError(result.stderr)
        cls.steps = cls.trace["steps"]

    def problem(self, header):
        return problem_steps(self.trace, header)

    def before(self, header, code):
        """The stop at which the line `code` of a problem is about to run, and
        the stop after it."""
        steps = self.problem(header)
        index = next(i for i, step in enumerate(steps) if source_line(self.trace, step) == code)
        return steps[index], steps[index + 1]

    def test_printed_addresses_are_the_traced_ones(self):
        cases = [
            # problem, the line that prints an address, the local stored there
            ("Problem ONE", "std::cout << &pX << std::endl; // where pX itself is stored", "pX"),
            ("Problem FIVE", "std::cout << p << std::endl;       // the address of the string s",
             "s"),
        ]
        for header, code, name in cases:
            with self.subTest(header):
                at, after = self.before(header, code)
                shown = after["output"][len(at["output"]):]
                self.assertEqual(shown, hex(local(at, name)["address"]) + "\n")

    def test_pointers_hold_their_targets_addresses(self):
        cases = [
            # problem, the line about to run, pointer, target before it, after it
            ("Problem ONE", "pX = &x;", "pX", None, "x"),
            ("Problem THREE", "int *p = &x;", "p", "unset", "x"),
            ("Problem THREE", "p = &y; // p now points at y; x still holds 30", "p", "x", "y"),
            ("Problem FIVE", "std::string *p = &s;", "p", "unset", "s"),
            ("Problem SEVEN", "double *pX = &x, *pY = &y; // each name needs its own *", "pX",
             "unset", "x"),
            ("Problem SEVEN", "double *pX = &x, *pY = &y; // each name needs its own *", "pY",
             "unset", "y"),
        ]
        for header, code, pointer, before, after in cases:
            with self.subTest(f"{header}: {pointer} across {code}"):
                steps = self.before(header, code)
                for step, target in zip(steps, (before, after)):
                    aimed = local(step, pointer)
                    if target == "unset":
                        self.assertFalse(aimed["set"])
                    elif target is None:
                        self.assertEqual((aimed["value"], aimed["points_to"]), ("nullptr", None))
                    else:
                        self.assertEqual(aimed["points_to"], {"name": target, "offset": 0})
                        self.assertEqual(int(aimed["value"], 16), local(step, target)["address"])

    def test_what_is_printed_through_a_pointer_is_its_target(self):
        # Every `std::cout << *NAME ...` prints the traced value of NAME's target.
        reads = 0
        for index, step in enumerate(self.steps[:-1]):
            match = re.match(r"std::cout << (?:\"[^\"]*\" << )?\*(\w+) << std::endl;",
                             source_line(self.trace, step))
            if match:
                pointer = local(step, match[1])
                target = local(step, pointer["points_to"]["name"])
                self.assertEqual(printed(self.trace, index)[-1].split()[-1],
                                 target["value"].strip('"'))
                reads += 1
        self.assertEqual(reads, 8)

    def test_values_as_each_problem_leaves_them(self):
        cases = [
            ("Problem THREE", "x", "30"),  # p has moved to y, and x keeps what was stored
            ("Problem FIVE", "s", '"ABCD"'),
            ("Problem SEVEN", "x", "1.1"),
            ("Problem EIGHT", "arr1", '"0123456789\\0"'),
            ("Problem EIGHT", "arr2", '"' + "\\0" * 11 + '"'),
            ("Problem EIGHT", "arr3", '"ABCD\\0"'),
            ("Problem EIGHT", "arr4", '"pointers\\0"'),
        ]
        for header, name, value in cases:
            with self.subTest(f"{header}: {name}"):
                last = self.problem(header)[-1]
                after = self.steps[self.steps.index(last) + 1]
                ended = next(scope for scope in after["ended"]
                             if scope["first_line"] == last["scopes"][0]["first_line"])
                self.assertEqual(next(l for l in ended["locals"] if l["name"] == name)["value"],
                                 value)

    def test_short_string_keeps_its_characters_inside_itself(self):
        at, _ = self.before("Problem FIVE", "std::cout << *p << std::endl;      // the string itself")
        characters = local(at, "s")["characters_at"]
        self.assertEqual(characters["points_to"]["name"], "s")
        self.assertLess(characters["points_to"]["offset"], local(at, "s")["size"])

    def test_no_local_shows_a_value_before_it_is_reached(self):
        unset = 0
        for step in self.steps:
            for scope in step["scopes"]:
                for each in scope["locals"]:
                    if not each["set"]:
                        unset += 1
                        self.assertIsNone(each["value"], each)
                        self.assertNotIn("points_to", each)
        self.assertGreater(unset, 0)
        y = local(self.before("Problem THREE", "int y = 40;")[0], "y")
        self.assertFalse(y["set"])


class Fixtures(unittest.TestCase):
    """Programs of other shapes: what each pointer is said to point at, at the
    stop before `return 0;`."""

    @classmethod
    def setUpClass(cls):
        names = ["offset", "pointer_to_pointer", "dangling", "regions", "shadow"]
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
            results = pool.map(lambda name: trace_of("memory-" + name), names)
        cls.traces = {}
        for name, (result, trace) in zip(names, results):
            if result.returncode != 0:
                raise AssertionError(result.stderr)
            cls.traces[name] = trace

    CASES = [
        # fixture, pointer, what it points at
        ("offset", "p", {"name": "word", "offset": 2}),
        ("pointer_to_pointer", "pp", {"name": "p", "offset": 0}),
        ("dangling", "p", {"name": "x", "offset": 0, "dangling": True}),
        ("regions", "literal", {"region": "read-only data"}),
        ("regions", "pCounter", {"region": "static data"}),
        ("regions", "onHeap", {"region": "heap"}),
        ("shadow", "p", {"name": "x", "offset": 0}),
    ]

    def test_each_pointer_points_where_it_should(self):
        for fixture, pointer, target in self.CASES:
            with self.subTest(f"{fixture}: {pointer}"):
                trace = self.traces[fixture]
                last = next(step for step in reversed(trace["steps"])
                            if source_line(trace, step) == "return 0;")
                aimed = local(last, pointer)
                points_to = aimed["points_to"]
                if "name" in points_to and not points_to.get("dangling"):
                    target_local = local(last, points_to["name"])
                    self.assertEqual(int(aimed["value"], 16),
                                     target_local["address"] + points_to["offset"])
                self.assertEqual(points_to, target)

    def test_long_string_keeps_its_characters_on_the_heap(self):
        trace = self.traces["regions"]
        last = next(step for step in reversed(trace["steps"])
                    if source_line(trace, step) == "return 0;")
        self.assertEqual(local(last, "text")["characters_at"]["points_to"], {"region": "heap"})

    def test_inner_name_hides_the_outer_one(self):
        trace = self.traces["shadow"]
        inside = next(step for step in trace["steps"]
                      if source_line(trace, step) == "std::cout << *q << std::endl;")
        inner, outer = inside["scopes"][0], inside["scopes"][1]
        inner_x = next(l for l in inner["locals"] if l["name"] == "x")
        outer_x = next(l for l in outer["locals"] if l["name"] == "x")
        self.assertEqual((inner_x["value"], outer_x["value"]), ("2", "1"))
        self.assertNotEqual(inner_x["address"], outer_x["address"])
        self.assertEqual(int(local(inside, "q")["value"], 16), inner_x["address"])


def masked(text):
    """Text with the addresses, which move from machine to machine, masked."""
    text = re.sub(r"0x[0-9a-f]{6,}", "0xADDRESS", text)
    return re.sub(r'"address": \d+', '"address": 0', text)


def svg_text(path):
    """What an SVG says, without where it says it: its titles and texts."""
    return [masked(part) for part in
            re.findall(r"<(?:title|text)[^>]*>([^<]*)</", path.read_text())]


class Docs(unittest.TestCase):
    """docs/memory is what the tool makes of main.cpp today."""

    def test_committed_files_are_what_the_tool_makes(self):
        with tempfile.TemporaryDirectory() as tmp:
            result, _ = trace_of("memory-main", tmp)
            self.assertEqual(result.returncode, 0, result.stderr)
            made = {path.name: path for path in Path(tmp).iterdir()}
            committed = {path.name: path for path in DOCS.iterdir()
                         if path.suffix in (".json", ".txt", ".svg", ".html")}
            self.assertEqual(sorted(committed), sorted(made),
                             "regenerate: tools/memory-trace build/dev/pointers-practice docs/memory")
            for name, path in made.items():
                with self.subTest(name):
                    if path.suffix == ".svg":
                        self.assertEqual(svg_text(committed[name]), svg_text(path))
                    else:
                        self.assertEqual(masked(committed[name].read_text()),
                                         masked(path.read_text()))
            for name in made:
                if name.endswith(".txt"):
                    self.assertIn(made[name].read_text(), result.stdout, f"{name} is printed")

    def test_pictured_problems_have_variables_of_their_own(self):
        # The README says so of TWO and SIX, for the build that drew the pictures.
        trace = json.loads((DOCS / "trace.json").read_text())
        two, six = (local(problem_steps(trace, header)[-1], "x")
                    for header in ("Problem TWO", "Problem SIX"))
        self.assertNotEqual(two["address"], six["address"])


class Refusals(unittest.TestCase):
    """Every failure a user can meet ends with one line and status 1."""

    def path_without(self, command):
        """A PATH holding python3 and every tool the tracer uses but `command`."""
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        for name in ("python3", "gdb", "dot"):
            if name != command:
                os.symlink(shutil.which(name) if name != "python3" else sys.executable,
                           Path(folder, name))
        return folder

    def run_tool(self, program, path=None, wrapper=()):
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, PATH=path) if path else None
            return subprocess.run([*wrapper, str(TOOL), str(BINARIES / program), tmp],
                                  capture_output=True, text=True, env=env, timeout=60,
                                  check=False)

    def test_each_failure_says_why_in_one_line(self):
        strace = shutil.which("strace")
        cases = [
            ("an optimised build", "memory-optimised", {}, "is an optimised build ("),
            ("a build without -g", "memory-no-debug", {}, "has no debug information"),
            ("no such program", "no-such-program", {}, "not an executable file"),
            ("gdb missing", "memory-main", {"path": self.path_without("gdb")},
             "gdb not found: install the gdb package"),
            ("dot missing", "memory-main", {"path": self.path_without("dot")},
             "dot not found: install the graphviz package"),
            # A process that strace already traces cannot be traced by gdb.
            ("tracing not allowed", "memory-main", {"wrapper": (strace, "-f", "-o", os.devnull)},
             "gdb is not allowed to trace"),
        ]
        for name, program, options, phrase in cases:
            with self.subTest(name):
                result = self.run_tool(program, **options)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("memory-trace: "), result.stderr)
                self.assertIn(phrase, result.stderr)
                if "build" in name:
                    self.assertIn("dev preset", result.stderr)

    def test_help_describes_the_trace(self):
        result = subprocess.run([str(TOOL), "--help"], capture_output=True, text=True,
                                check=False)
        self.assertEqual(result.returncode, 0)
        for word in ("usage: memory-trace PROGRAM OUTDIR", "trace.json", "step-through.html",
                     '"points_to"',
                     '"dangling": true', "not set"):
            self.assertIn(word, result.stdout)


if __name__ == "__main__":
    BINARIES = Path(sys.argv.pop(1))
    for command, package in (("gdb", "gdb"), ("dot", "graphviz")):
        if shutil.which(command) is None:
            print(f"skipped: {command} not found; install the {package} package")
            sys.exit(SKIP)
    unittest.main()
