#!/usr/bin/env python3
"""Measure the whole-run cost of pointers-practice in instructions, with
valgrind's callgrind, against a floor that does the least that could print
the same report: a C program, linked as a static PIE like the release
build, making the same 29 write(2) calls.

Usage: measure_cost.py RELEASE_BINARY DEFAULT_BINARY

Every program runs with an empty environment, because glibc's start-up reads
the environment and its cost grows with it. Exits 1 if the release binary
costs more than 3.5 times the static-PIE floor or more than a tenth of the
default build.
"""

import re
import subprocess
import sys
import tempfile
from pathlib import Path

GOLDEN = Path(__file__).parent / "report.txt"


def floor_source():
    """C source that writes the report as the program does: title and empty
    line in one write, then one write per line."""
    lines = GOLDEN.read_bytes().splitlines(keepends=True)
    chunks = [lines[0] + lines[1], *lines[2:]]
    calls = "".join(
        '    write(1, "{}", {});\n'.format("".join(f"\\x{byte:02x}" for byte in chunk), len(chunk))
        for chunk in chunks
    )
    return "#include <unistd.h>\nint main(void)\n{\n" + calls + "    return 0;\n}\n"


def instructions(program):
    result = subprocess.run(
        ["env", "-i", "valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", program],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
        check=True,
    )
    return int(re.search(r"Collected : (\d+)", result.stderr)[1])


def main(release, default):
    with tempfile.TemporaryDirectory() as tmp:
        source = Path(tmp, "floor.c")
        source.write_text(floor_source())
        binary = str(Path(tmp, "floor"))
        subprocess.run(["cc", "-O2", "-static-pie", "-o", binary, str(source)], check=True)
        floor = instructions(binary)

    release_cost = instructions(release)
    default_cost = instructions(default)
    rows = [
        ("release build (static PIE)", release_cost),
        ("default build (dynamic)", default_cost),
        ("C floor, static PIE", floor),
    ]
    for name, cost in rows:
        print(f"{name:28} {cost:>10,} instructions")
    over_floor = release_cost / floor
    of_default = release_cost / default_cost
    print(f"release / C floor, static PIE: {over_floor:.2f} (goal: at most 3.5)")
    print(f"release / default build:       {of_default:.3f} (goal: at most 0.1)")
    return 0 if over_floor <= 3.5 and of_default <= 0.1 else 1


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
