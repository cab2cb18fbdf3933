#!/usr/bin/env python3
"""Time tools/memory-trace on a debug build: the whole trace, text views and
pictures, run five times; prints the fastest and the median wall time.

Usage: measure_trace.py PROGRAM
"""

import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TOOL = Path(__file__).resolve().parent.parent / "tools" / "memory-trace"


def main(program):
    times = []
    for _ in range(5):
        with tempfile.TemporaryDirectory() as outdir:
            start = time.perf_counter()
            subprocess.run([str(TOOL), program, outdir], stdout=subprocess.DEVNULL, check=True)
            times.append(time.perf_counter() - start)
    print(f"memory-trace: fastest {min(times):.2f} s, median {statistics.median(times):.2f} s "
          f"over {len(times)} runs")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
