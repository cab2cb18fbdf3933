#!/usr/bin/env python3
# Benchmark, not a test: grading 40 submissions with --jobs 2 against building and running them bare.
"""usage: measure_grade.py [COUNT]

Makes COUNT (default 40) submissions from main.cpp, each with one small
change, then in the same run: grades them with tools/grade-practice --jobs 2
(in its sandbox, traced), and compiles (g++ -O0 -g) and runs each bare, two
at a time. Prints both wall times and their ratio (the aim is 2.5 or less).
"""

import concurrent.futures
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
MAIN = (ROOT / "main.cpp").read_text()


def bare(source):
    program = source.with_suffix("")
    subprocess.run(["g++", "-O0", "-g", str(source), "-o", str(program)], check=True)
    subprocess.run([str(program)], stdout=subprocess.DEVNULL, check=True)


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 40
    with tempfile.TemporaryDirectory() as tmp:
        subs, copies = Path(tmp, "subs"), Path(tmp, "bare")
        subs.mkdir()
        copies.mkdir()
        for number in range(count):
            text = MAIN.replace("int x = 3;", f"int x = {number};", 1)
            (subs / f"student{number:02}.cpp").write_text(text)
            (copies / f"student{number:02}.cpp").write_text(text)

        start = time.monotonic()
        graded = subprocess.run(
            [sys.executable, str(ROOT / "tools" / "grade-practice"), "--jobs", "2"]
            + [str(subs), str(Path(tmp, "out"))],
            capture_output=True,
            text=True,
        )
        grading = time.monotonic() - start
        print(graded.stdout.strip())
        if graded.returncode not in (0, 1):
            sys.exit(f"measure_grade: grade-practice failed: {graded.stderr.strip()}")

        start = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            list(pool.map(bare, sorted(copies.glob("*.cpp"))))
        building = time.monotonic() - start

    print(f"grade-practice --jobs 2: {grading:.1f} s for {count} submissions")
    print(f"bare g++ -O0 -g and run, two at a time: {building:.1f} s")
    print(f"ratio: {grading / building:.2f} (aim: 2.5 or less)")


if __name__ == "__main__":
    main()
