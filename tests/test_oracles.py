#!/usr/bin/env python3
"""valgrind's memcheck and AddressSanitizer as oracles for memory-trace: every
fault either reports at a line of a corpus program (tests/memory/) must be
marked in the program's trace at that line, and the trace may mark no fault
where neither reports one, but for the tracer's own extras.

Usage: test_oracles.py BINARY_DIR TRACES_DIR

BINARY_DIR holds the corpus as tests/CMakeLists.txt builds it (memory-NAME,
-O0 -g), which memcheck runs; each program is built again with
-fsanitize=address for ASan, with $CXX. TRACES_DIR holds the traces that
TraceFixtures wrote (NAME.json, traced with no options). Exits 77 (skipped)
when valgrind or the compiler's ASan runtime is missing.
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
import xml.etree.ElementTree as ElementTree
from pathlib import Path

CORPUS = Path(__file__).resolve().parent / "memory"
BINARIES = TRACES = Path()  # from the command line
SKIP = 77

# Programs no oracle can run to an end: their loops never stop.
NEVER_END = {"endless", "endless_before_main", "endless_dropped", "endless_line", "endless_masked"}
# Built as tests/CMakeLists.txt builds them: C++17, and std::span's C++20.
STANDARD = {"span": "-std=c++20"}

# A fault, by what the tracer or an oracle calls it: an access (a read or
# write of memory not the program's), a bad free, a mismatched free, a stack
# overflow, a leak.
TRACE_KINDS = {
    "read freed": "access",
    "past block end": "access",
    "past array end": "access",
    "dead call": "access",
    "freed block": "access",
    "null pointer": "access",
    "unset pointer": "access",
    "impossible address": "access",
    "bad address": "access",
    "double free": "free",
    "mismatched delete": "mismatch",
    "stack overflow": "stack overflow",
}
# What the tracer marks as one kind, an oracle may call another: a stack
# overflow is, to memcheck, a write it could not make.
SATISFIES = {"stack overflow": {"stack overflow", "access"}}
VALGRIND_KINDS = {
    "InvalidRead": "access",
    "InvalidWrite": "access",
    "InvalidFree": "free",
    "MismatchedFree": "mismatch",
    "Leak_DefinitelyLost": "leak",
}
# Reported, but no fault the trace must mark: it may mark them all the same.
VALGRIND_ALSO = {"Leak_IndirectlyLost": "leak", "Leak_PossiblyLost": "leak"}
ASAN_KINDS = {
    "heap-use-after-free": "access",
    "heap-buffer-overflow": "access",
    "stack-buffer-overflow": "access",
    "stack-buffer-underflow": "access",
    "global-buffer-overflow": "access",
    "stack-use-after-return": "access",
    "stack-use-after-scope": "access",
    "dynamic-stack-buffer-overflow": "access",
    "SEGV": "access",
    "attempting double-free": "free",
    "attempting free": "free",
    "bad-free": "free",
    "alloc-dealloc-mismatch": "mismatch",
    "new-delete-type-mismatch": "mismatch",
    "stack-overflow": "stack overflow",
    "Direct leak": "leak",
}
ASAN_ALSO = {"Indirect leak": "leak"}

# (program, line, kind): what the tracer marks that neither oracle reports
# with some compiler, and why it is right to: each must stay marked.
EXTRAS = {
    ("out_of_bounds", 11, "access"): "a read one past a stack array, by index: GCC 12's ASan "
    "at -O0 reports the write to that cell on the line before, and not this read (Clang's does)",
}

# (program, line, kind): "miss" (an oracle reports it, the trace does not mark
# it) or "false alarm" (the trace marks it, neither oracle reports it), with
# the reason. The test fails once one no longer holds: the list only shrinks.
KNOWN = {}


def first_line(frames, name):
    """The line of the first frame in the program's own file, or None."""
    for file, line in frames:
        if file is not None and Path(file).name == f"{name}.cpp" and line:
            return int(line)
    return None


def memcheck(name):
    """{(line, kind): must} of what memcheck reports; must is False for the
    reports the trace may, but need not, mark."""
    with tempfile.TemporaryDirectory() as tmp:
        xml_file = Path(tmp, "memcheck.xml")
        subprocess.run(
            [
                "valgrind",
                "--tool=memcheck",
                "--leak-check=full",
                "--show-leak-kinds=definite,indirect,possible",
                "--error-limit=no",
                "--xml=yes",
                f"--xml-file={xml_file}",
                str(BINARIES / f"memory-{name}"),
            ],
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=120,
            check=False,
        )
        root = ElementTree.parse(xml_file).getroot()
    found = {}
    for error in root.iter("error"):
        kind = error.findtext("kind")
        category = VALGRIND_KINDS.get(kind) or VALGRIND_ALSO.get(kind)
        stack = error.find("stack")
        if category is None or stack is None:
            continue
        frames = [(frame.findtext("file"), frame.findtext("line")) for frame in stack]
        line = first_line(frames, name)
        if line is not None:
            found[(line, category)] = found.get((line, category), False) or kind in VALGRIND_KINDS
    return found


# ASan runs with symbolize=0 and its frames are read here with addr2line:
# Clang's runtime needs llvm-symbolizer to name lines, which Debian ships
# apart from clang, and without it reports frames by address alone.
FRAME = re.compile(r"\s*#(\d+) 0x[0-9a-f]+ +\((\S+?)\+0x([0-9a-f]+)\)")
REPORT = re.compile(
    r"==\d+==ERROR: AddressSanitizer: (attempting double-free|attempting free|[\w-]+)"
    r"|(Direct leak|Indirect leak) of \d+ byte"
)


def asan_stacks(text):
    """[(kind, [(module, offset)])]: each report's first stack, the access's
    or the allocation's (a leak's), not the stacks of where the block was
    made or freed that follow it. A frame's offset is its call's, one byte
    before the return address, but for the first frame's, the fault's own."""
    stacks = []
    kind = None
    frames = []
    for text_line in text.splitlines():
        report = REPORT.search(text_line)
        if report:
            if kind is not None:
                stacks.append((kind, frames))
            kind, frames = report.group(1) or report.group(2), []
            continue
        if kind is None:
            continue
        frame = FRAME.match(text_line)
        if frame:
            offset = int(frame.group(3), 16) - (frame.group(1) != "0")
            frames.append((frame.group(2), offset))
        elif frames:  # the first stack has ended
            stacks.append((kind, frames))
            kind, frames = None, []
    if kind is not None:
        stacks.append((kind, frames))
    return stacks


def source_lines(program, offsets):
    """{offset: [(file, line)]}: each code offset in the program's file, as
    addr2line names it, an inlined call's lines innermost first."""
    offsets = sorted(set(offsets))
    if not offsets:
        return {}
    named = subprocess.run(
        ["addr2line", "--inlines", "--addresses", "-e", str(program)]
        + [hex(offset) for offset in offsets],
        capture_output=True,
        text=True,
        timeout=60,
        check=True,
    ).stdout.splitlines()
    lines = {}
    current = None
    for text_line in named:
        if text_line.startswith("0x"):
            current = lines.setdefault(int(text_line, 16), [])
        elif current is not None:
            file, _, line = text_line.rpartition(":")
            line = line.split()[0]
            current.append((file, line if line.isdigit() else None))
    return lines


def asan_reports(text, program, name):
    """{(line, kind): must} from ASan's standard error, its frames in the
    program's own file named by addr2line."""
    stacks = asan_stacks(text)
    program = Path(program).resolve()
    stacks = [
        (kind, [offset if Path(module).resolve() == program else None for module, offset in frames])
        for kind, frames in stacks
    ]
    lines = source_lines(
        program, [offset for _, frames in stacks for offset in frames if offset is not None]
    )
    found = {}
    for kind, frames in stacks:
        category = ASAN_KINDS.get(kind) or ASAN_ALSO.get(kind)
        named = [each for offset in frames if offset is not None for each in lines.get(offset, [])]
        line = first_line(named, name)
        if category and line is not None:
            found[(line, category)] = found.get((line, category), False) or kind in ASAN_KINDS
    return found


def sanitized(name, compiler, folder):
    """Build the program with ASan, run it; {(line, kind): must}."""
    program = Path(folder, name)
    build = subprocess.run(
        [
            compiler,
            "-O0",
            "-g",
            "-fsanitize=address",
            "-fsanitize-recover=address",
            "-fno-omit-frame-pointer",
            STANDARD.get(name, "-std=c++17"),
            str(CORPUS / f"{name}.cpp"),
            "-o",
            str(program),
        ],
        capture_output=True,
        text=True,
        timeout=120,
        check=False,
    )
    if build.returncode:
        raise AssertionError(f"{name}: {compiler} -fsanitize=address failed: {build.stderr}")
    environment = dict(
        os.environ,
        ASAN_OPTIONS="detect_leaks=1:halt_on_error=0:detect_stack_use_after_return=1"
        ":abort_on_error=0:symbolize=0",
    )
    run = subprocess.run(
        [str(program)],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        errors="replace",
        timeout=120,
        env=environment,
        check=False,
    )
    return asan_reports(run.stderr, program, name)


def marks(trace):
    """{(line, kind)} of the faults the trace marks: an error event of a
    memory fault on its step's line, an index outside an array on its line,
    a block drawn leaked, or left at the end, at the line that made it."""
    found = set()
    for step in trace["steps"]:
        event = step.get("event") or {}
        if event.get("kind") == "error" and event.get("fault") in TRACE_KINDS:
            found.add((step["line"], TRACE_KINDS[event["fault"]]))
        if "bounds" in step:
            found.add((step["line"], "access"))
        for block in step["heap"]:
            if block["state"] == "leaked" and "made_at" in block:
                found.add((block["made_at"], "leak"))
    for block in trace["end"].get("leaked", []):
        found.add((block["made_at"], "leak"))
    return found


def compare(name, trace, reports):
    """(misses, false alarms): sets of (program, line, kind)."""
    marked = marks(trace)
    covered = {(line, kind) for line, each in marked for kind in SATISFIES.get(each, {each})}
    misses = {(name, line, kind) for (line, kind), must in reports.items() if must}
    misses = {fault for fault in misses if fault[1:] not in covered}
    false_alarms = {
        (name, line, each)
        for line, each in marked
        if not any((line, kind) in reports for kind in SATISFIES.get(each, {each}))
    }
    return misses, false_alarms


def corpus():
    return sorted(path.stem for path in CORPUS.glob("*.cpp") if path.stem not in NEVER_END)


class Oracles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        compiler = os.environ.get("CXX") or "c++"
        cls.folder = tempfile.TemporaryDirectory()
        names = corpus()
        with concurrent.futures.ThreadPoolExecutor(min(os.cpu_count() or 2, 6)) as pool:
            valgrind = dict(zip(names, pool.map(memcheck, names)))
            asan = dict(
                zip(names, pool.map(lambda n: sanitized(n, compiler, cls.folder.name), names))
            )
        cls.asan = asan
        cls.reports = {}
        for name in names:
            both = dict(valgrind[name])
            for key, must in asan[name].items():
                both[key] = both.get(key, False) or must
            cls.reports[name] = both
        cls.traces = {}
        for name in names:
            path = TRACES / f"{name}.json"
            cls.traces[name] = json.loads(path.read_text()) if path.exists() else None

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def differences(self):
        misses, false_alarms = set(), set()
        for name, reports in self.reports.items():
            trace = self.traces[name]
            self.assertIsNotNone(trace, f"{name}: no trace in {TRACES} (run TraceFixtures)")
            missed, alarmed = compare(name, trace, reports)
            misses |= missed
            false_alarms |= alarmed - set(EXTRAS)
        return misses, false_alarms

    def test_every_fault_they_report_is_marked(self):
        misses, _ = self.differences()
        known = {fault for fault, (what, _) in KNOWN.items() if what == "miss"}
        self.assertEqual(sorted(misses - known), [], "missed, and not in KNOWN")
        self.assertEqual(sorted(known - misses), [], "in KNOWN as missed, but now marked")

    def test_no_fault_is_marked_where_neither_reports_one(self):
        _, false_alarms = self.differences()
        known = {fault for fault, (what, _) in KNOWN.items() if what == "false alarm"}
        self.assertEqual(sorted(false_alarms - known), [], "false alarms not in KNOWN")
        self.assertEqual(sorted(known - false_alarms), [], "in KNOWN as false alarms, but gone")

    def test_each_extra_is_still_marked(self):
        for (name, line, kind), reason in EXTRAS.items():
            with self.subTest(f"{name}:{line} {kind}: {reason}"):
                self.assertIn((line, kind), marks(self.traces[name]))

    def test_the_oracles_see_the_faults_the_corpus_was_written_for(self):
        # Each program written for one fault, and what both oracles say of it.
        for name, fault in (
            ("use_after_free", (8, "access")),
            ("mismatched_delete", (8, "mismatch")),
            ("shallow_copy", (10, "free")),
            ("tree_leak", (14, "leak")),
        ):
            with self.subTest(name):
                self.assertTrue(self.reports[name].get(fault), self.reports[name])
        # and ASan alone: memcheck sees no stack array's end.
        for name, fault in (
            ("out_of_bounds", (10, "access")),
            ("use_after_return", (15, "access")),
        ):
            with self.subTest(f"ASan, {name}"):
                self.assertTrue(self.asan[name].get(fault), self.asan[name])


if __name__ == "__main__":
    BINARIES = Path(sys.argv.pop(1))
    TRACES = Path(sys.argv.pop(1))
    if shutil.which("valgrind") is None:
        print("skipped: valgrind not found; install the valgrind package")
        sys.exit(SKIP)
    compiler = os.environ.get("CXX") or "c++"
    with tempfile.TemporaryDirectory() as probe:
        source = Path(probe, "probe.cpp")
        source.write_text("int main() { return 0; }\n")
        built = subprocess.run(
            [compiler, "-fsanitize=address", str(source), "-o", str(Path(probe, "probe"))],
            capture_output=True,
            check=False,
        )
    if built.returncode:
        package = "libclang-rt-dev" if "clang" in Path(compiler).name else "libasan8"
        print(f"skipped: {compiler} cannot build with -fsanitize=address; install {package}")
        sys.exit(SKIP)
    unittest.main()
