#!/usr/bin/env python3
# Benchmark, not a test: the README's test command on a fresh clone, pinned to two cores.
"""usage: measure_tests.py [--cores LIST] [--keep]

Clones this repository's HEAD into a new folder, then runs the README's test
command (the second line of its Quick start) there, as a student would, under
`taskset -c LIST` (default 0,1). Prints its wall time, the CPU-seconds spent
on those cores while it ran (from /proc/stat, so the sandboxes' processes
count too, and so does anything else that ran there), the load average before
and after, CTest's summary line, and whether the goal is met: under 90 s.
Exits 0 either way; non-zero only when it cannot run. --keep leaves the clone.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from test_report import FENCED_BLOCK

ROOT = Path(__file__).resolve().parents[1]
GOAL = 90  # seconds, on two cores


def test_command():
    """The Quick start's second command, as the README shows it."""
    readme = (ROOT / "README.md").read_text()
    quick = readme.split("## Quick start", 1)[1].split("\n## ", 1)[0]
    for kind, body in FENCED_BLOCK.findall(quick):
        lines = body.strip().splitlines()
        if kind == "sh" and len(lines) == 2:
            return lines[1]
    sys.exit("measure_tests.py: the README's Quick start has no two-line sh block")


def busy(cores):
    """Jiffies the cores have spent busy (all but idle and iowait), summed."""
    total = 0
    with open("/proc/stat") as stat:
        for line in stat:
            name, *fields = line.split()
            if name in {f"cpu{core}" for core in cores}:
                counts = [int(field) for field in fields]
                total += sum(counts) - counts[3] - counts[4]
    return total


def cores_of(text):
    found = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        found += range(int(first), int(last or first) + 1)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[1])
    parser.add_argument("--cores", default="0,1")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    if shutil.which("taskset") is None:
        sys.exit("measure_tests.py: taskset not found; install the util-linux package")
    command = test_command()
    clone = Path(tempfile.mkdtemp(prefix="measure-tests-"))
    subprocess.run(["git", "clone", "-q", str(ROOT), str(clone)], check=True)
    tick = os.sysconf("SC_CLK_TCK")
    before, load = busy(cores_of(args.cores)), os.getloadavg()[0]
    started = time.monotonic()
    ran = subprocess.run(
        ["taskset", "-c", args.cores, "bash", "-c", command],
        cwd=clone,
        capture_output=True,
        text=True,
    )
    wall = time.monotonic() - started
    cpu = (busy(cores_of(args.cores)) - before) / tick
    summary = [line for line in ran.stdout.splitlines() if "tests passed" in line]
    print(f"command: {command}")
    print(f"on cores {args.cores}: wall {wall:.1f} s, {cpu:.1f} CPU-s on those cores")
    print(f"load average {load:.1f} before, {os.getloadavg()[0]:.1f} after")
    print(f"ctest: {summary[-1] if summary else 'no summary'} (exit status {ran.returncode})")
    print(f"goal, under {GOAL} s: {'met' if wall < GOAL else 'not met'}")
    if args.keep:
        print(f"the clone: {clone}")
    else:
        shutil.rmtree(clone, ignore_errors=True)


if __name__ == "__main__":
    main()
