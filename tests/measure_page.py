#!/usr/bin/env python3
"""Time the step-through page at a thousand steps: trace a loop that walks a
heap array for 1,000 steps, open its page in headless Chromium, step through
every step with the Next button and print how long the page took to redraw,
by its own "redraw" Performance marks; then again in predict mode (a question
drawn at each step that has one, none answered), and what predict mode adds
to the median. A benchmark, not a test.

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
        medians = {}
        with tempfile.TemporaryDirectory() as profile:
            browser = start_browser(profile)
            try:
                for mode, fragment in (("plain", ""), ("predict mode", "#step=1&predict")):
                    browser.get((out / "step-through.html").as_uri() + f"?{len(medians)}{fragment}")
                    steps = browser.execute_script("return document.getElementById('slider').max")
                    asked = browser.execute_script("return data.questions.length")
                    browser.execute_script(
                        "const next = document.getElementById('next');"
                        "for (let i = 1; i < arguments[0]; i++) next.click();",
                        int(steps),
                    )
                    redraws = browser.execute_script(
                        "return performance.getEntriesByName('redraw').map(e => e.duration)"
                    )[1:]
                    medians[mode] = statistics.median(redraws)
                    print(
                        f"{mode}: page of {steps} steps ({asked} questions), stepped through "
                        f"with Next: {len(redraws)} redraws; median {medians[mode]:.1f} ms, "
                        f"90th percentile {statistics.quantiles(redraws, n=10)[-1]:.1f} ms, "
                        f"slowest {max(redraws):.1f} ms"
                    )
                browser.execute_script("localStorage.clear()")
            finally:
                browser.quit()
    added = medians["predict mode"] - medians["plain"]
    print(f"predict mode adds {added:.1f} ms to the median redraw (goal: under 5 ms)")


if __name__ == "__main__":
    import test_page

    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    test_page.webdriver, test_page.Service = webdriver, Service
    main()
