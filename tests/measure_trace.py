#!/usr/bin/env python3
"""Time tools/memory-trace against valgrind's memcheck, side by side: each
program of tests/memory/ as the CMake build made it (memory-NAME), traced
(--trace-only) and run under `valgrind --leak-check=full`, one after the
other, three times over, the best of each kept; then two loops of 1,000 and
10,000 steps, in a function that main calls, traced. Every run is pinned to
cores 0 and 1 with taskset. It prints a table, the load average before and
after, and which of the goals are met:

  10,000 steps in under 3 s, 1,000 steps in under 0.6 s, and each program
  of tests/memory/ traced in at most 0.7 times memcheck's time on it.

A benchmark, not a test: it exits 0 whether the goals are met or not, and
non-zero only when it cannot run (no build, no taskset, gdb or valgrind).

Usage: measure_trace.py [BINARY_DIR]

BINARY_DIR is tests/ of a CMake build (default: build/tests), holding the
programs memory-NAME.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TOOL = ROOT / "tools" / "memory-trace"
FIXTURES = ROOT / "tests" / "memory"
RUNS = 3
CORES = ["taskset", "-c", "0,1"]
MEMCHECK = ["valgrind", "--leak-check=full", "--quiet"]
# The goals: seconds for a loop of so many steps, and the tracer's most time
# as a share of memcheck's.
LOOP_GOALS = {1_000: 0.6, 10_000: 3.0}
RATIO_GOAL = 0.7
# A program that loops for ever by design: neither tool would end on its own.
ENDLESS = "endless"
LOOP = """\
// Made by tests/measure_trace.py: a loop that main calls, two steps a turn.
int sum(int count)
{
    int total = 0;
    for (int i = 0; i < count; ++i) {
        total += i;
    }
    return total;
}

int main()
{
    int total = sum(COUNT);
    return total < 0;
}
"""


def fail(message):
    sys.exit(f"measure_trace: {message}")


def wall(command, stdin=None):
    """Seconds that command took, pinned, and its exit status."""
    with open(stdin or os.devnull, "rb") as given:
        start = time.perf_counter()
        done = subprocess.run(
            [*CORES, *map(str, command)],
            stdin=given,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            check=False,
        )
        return time.perf_counter() - start, done.returncode


def trace(program, options, outdir):
    """Seconds a trace took, and its trace (None if the tool could not trace)."""
    shutil.rmtree(outdir, ignore_errors=True)
    seconds, status = wall([sys.executable, TOOL, "--trace-only", *options, program, outdir])
    try:
        with open(Path(outdir) / "trace.json") as file:
            traced = json.load(file)
    except (OSError, ValueError):
        traced = None
    return seconds, (traced if status in (0, 2) else None)


def corpus(binaries):
    """(name, program, the tracer's options, standard input) for each corpus program."""
    rows = []
    for source in sorted(FIXTURES.glob("*.cpp")):
        if source.stem.startswith(ENDLESS):
            continue
        stdin = source.with_suffix(".txt")
        stdin = stdin if stdin.exists() else None
        options = ["--stdin", stdin] if stdin else []
        rows.append((source.stem, binaries / f"memory-{source.stem}", options, stdin))
    return rows


def build_loop(folder, count):
    source = Path(folder) / f"loop{count}.cpp"
    source.write_text(LOOP.replace("COUNT", str(count)))
    program = source.with_suffix("")
    compiler = os.environ.get("CXX", "c++")
    built = subprocess.run(
        [compiler, "-O0", "-g", "-o", program, source], capture_output=True, text=True
    )
    if built.returncode:
        fail(f"{compiler} could not build the loop: {built.stderr.strip()}")
    return program


def loop_options(steps):
    return ["--max-steps", str(steps + 100), "--time-limit", "300"]


def loops(folder):
    """(steps wanted, program) for each loop: its turns counted so that the
    trace records about that many steps (two a turn, plus the calls' own)."""
    probe = build_loop(folder, 10)
    _, traced = trace(probe, loop_options(100), Path(folder) / "probe")
    if traced is None:
        fail("the tracer could not trace the loop")
    extra = len(traced["steps"]) - 2 * 10
    return [(steps, build_loop(folder, (steps - extra + 1) // 2)) for steps in LOOP_GOALS]


def main(argv):
    binaries = Path(argv[0]) if argv else ROOT / "build" / "tests"
    for tool in ("taskset", "valgrind", "gdb"):
        if shutil.which(tool) is None:
            fail(f"{tool} is not installed")
    rows = corpus(binaries)
    missing = [name for name, program, _, _ in rows if not program.exists()]
    if missing:
        fail(f"{binaries}: no memory-{missing[0]} (build the test programs first)")
    print(f"load average before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    print(f"pinned to cores 0,1; best of {RUNS}, the tracer and memcheck in turn")
    print(f"{'program':<24} {'tracer':>8} {'memcheck':>9} {'ratio':>6}")
    slow = []
    with tempfile.TemporaryDirectory() as folder:
        outdir = Path(folder) / "out"
        for name, program, options, stdin in rows:
            traced, checked, ok = [], [], True
            for _ in range(RUNS):
                seconds, result = trace(program, options, outdir)
                ok = ok and result is not None
                traced.append(seconds)
                checked.append(wall([*MEMCHECK, program], stdin)[0])
            ratio = min(traced) / min(checked)
            mark = "" if ok and ratio <= RATIO_GOAL else "  over" if ok else "  not traced"
            if mark:
                slow.append(name)
            print(
                f"{name:<24} {min(traced):>7.2f}s {min(checked):>8.2f}s {ratio:>6.2f}{mark}",
                flush=True,
            )
        print(f"{'loop':<24} {'tracer':>8} {'steps':>9}")
        met = {}
        for wanted, program in loops(folder):
            times, steps = [], None
            for _ in range(RUNS):
                seconds, result = trace(program, loop_options(wanted), outdir)
                times.append(seconds)
                steps = len(result["steps"]) if result else None
            met[wanted] = (min(times), steps)
            shown = "failed" if steps is None else steps
            print(f"{f'{wanted:,} steps':<24} {min(times):>7.2f}s {shown:>9}", flush=True)
    print(f"load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    for wanted, goal in LOOP_GOALS.items():
        seconds, steps = met[wanted]
        verdict = "met" if steps is not None and steps >= wanted and seconds < goal else "NOT met"
        print(
            f"goal {wanted:,} steps in under {goal} s: {verdict} ({seconds:.2f} s, {steps} steps)"
        )
    verdict = "met" if not slow else f"NOT met by {len(slow)}: {' '.join(slow)}"
    print(f"goal each of {len(rows)} programs at most {RATIO_GOAL}x memcheck: {verdict}")


if __name__ == "__main__":
    if sys.argv[1:2] in (["-h"], ["--help"]):
        print(__doc__)
        sys.exit(0)
    if len(sys.argv) > 2:
        sys.exit(__doc__)
    main(sys.argv[1:])
