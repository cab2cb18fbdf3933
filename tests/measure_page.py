#!/usr/bin/env python3
"""Time the step-through page at a thousand steps: trace a loop that walks a
heap array for 1,000 steps, open its page in headless Chromium, step through
every step with the Next button and print how long the page took to redraw,
by its own "redraw" Performance marks. A benchmark, not a test.

Usage: /usr/bin/python3 measure_page.py

Needs gdb, graphviz, and Debian's chromium, chromium-driver and
python3-selenium (which only Debian's own /usr/bin/python3 imports).
"""

import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

from test_page import start_browser

ROOT = Path(__file__).resolve().parent.parent
STEPS = 1000

LOOP = """#include <iostream>

int main()
{
    int *cells = new int[4]{1, 2, 3, 4};
    int *p = cells;
    int sum = 0;
    for (int i = 0; i < 400; i++) {
        p = cells + i % 4;
        sum += *p;
        std::cout << sum << std::endl;
    }
    delete[] cells;
    return 0;
}
"""


def main():
    with tempfile.TemporaryDirectory() as tmp:
        source = Path(tmp, "walk.cpp")
        source.write_text(LOOP)
        out = Path(tmp, "walk-memory")
        traced = subprocess.run(
            [
                str(ROOT / "tools" / "memory-trace"),
                "--max-steps",
                str(STEPS),
                str(source),
                str(out),
            ],
            capture_output=True,
            text=True,
        )
        if not (out / "step-through.html").exists():
            sys.exit(f"measure_page: the tracer wrote no page: {traced.stderr.strip()}")
        with tempfile.TemporaryDirectory() as profile:
            browser = start_browser(profile)
            try:
                browser.get((out / "step-through.html").as_uri())
                steps = browser.execute_script("return document.getElementById('slider').max")
                browser.execute_script(
                    "const next = document.getElementById('next');"
                    "for (let i = 1; i < arguments[0]; i++) next.click();",
                    int(steps),
                )
                redraws = browser.execute_script(
                    "return performance.getEntriesByName('redraw').map(e => e.duration)"
                )[1:]
            finally:
                browser.quit()
    print(f"page of {steps} steps, stepped through with Next: {len(redraws)} redraws")
    print(
        f"redraw: median {statistics.median(redraws):.1f} ms, "
        f"90th percentile {statistics.quantiles(redraws, n=10)[-1]:.1f} ms, "
        f"slowest {max(redraws):.1f} ms"
    )


if __name__ == "__main__":
    import test_page

    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    test_page.webdriver, test_page.Service = webdriver, Service
    main()
