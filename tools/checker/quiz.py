# The page of a student's own program, once it is right: a step-through page asking a few questions.
"""write(trace_path, out) -> how many questions the page asks.

The questions are predict mode's (memtrace.predict), about the lines of the
student's program that change the most; the page opens in predict mode.
"""

from pathlib import Path

from memtrace import model, predict
from memtrace.render import page

COUNT = 5  # questions on the page


def write(trace_path, out):
    trace = model.load(trace_path)
    chosen = predict.few(trace, COUNT)
    Path(out).write_text(page.page(trace, chosen, ask=True))
    return len(chosen)
