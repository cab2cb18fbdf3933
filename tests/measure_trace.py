#!/usr/bin/env python3
"""Time tools/memory-trace: each fixture in tests/memory/ traced with its
text views, pictures and page; a 1,000-step loop; and main.cpp. Each is run
three times, one at a time, and the fastest and median wall times printed
as a table. A benchmark, not a test.

Usage: measure_trace.py [BINARY_DIR]

With BINARY_DIR (tests/ of a CMake build, holding memory-FIXTURE and
memory-main), the built programs are traced; without it, the source files,
so that the times include building them.
"""

import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TOOL = ROOT / "tools" / "memory-trace"
FIXTURES = ROOT / "tests" / "memory"
RUNS = 3


def subjects(binaries):
    def program(name, source):
        return binaries / f"memory-{name}" if binaries else source

    rows = []
    for source in sorted(FIXTURES.glob("*.cpp")):
        options = []
        if source.stem == "endless":
            options = ["--max-steps", "100"]
        elif source.stem in (
            "endless_line",
            "endless_before_main",
            "endless_masked",
            "endless_dropped",
        ):
            continue  # it runs until the time limit, by design
        elif source.stem == "read_input":
            options = ["--stdin", str(FIXTURES / "read_input.txt")]
        rows.append((source.stem, [*options, program(source.stem, source)]))
    rows.append(
        ("1,000-step loop", ["--max-steps", "1000", program("endless", FIXTURES / "endless.cpp")])
    )
    rows.append(("main.cpp", [program("main", ROOT / "main.cpp")]))
    return rows


def timed(args):
    times = []
    for _ in range(RUNS):
        with tempfile.TemporaryDirectory() as outdir:
            start = time.perf_counter()
            subprocess.run(
                [sys.executable, str(TOOL), *map(str, args), outdir],
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                check=False,
            )
            times.append(time.perf_counter() - start)
    return min(times), statistics.median(times)


def main(argv):
    binaries = Path(argv[0]) if argv else None
    print(
        f"memory-trace, {'built programs' if binaries else 'from source'}, "
        f"fastest and median of {RUNS} runs"
    )
    print(f"{'subject':<20} {'fastest':>8} {'median':>8}")
    for name, args in subjects(binaries):
        fastest, median = timed(args)
        print(f"{name:<20} {fastest:>7.2f}s {median:>7.2f}s", flush=True)


if __name__ == "__main__":
    if len(sys.argv) > 2 or sys.argv[1:2] in (["-h"], ["--help"]):
        sys.exit(__doc__)
    main(sys.argv[1:])
