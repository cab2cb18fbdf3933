# The page of a student's own program, once it is right: a step-through page asking a few questions.
"""write(trace_path, out) -> how many questions the page asks; questions(trace) -> the page.

The questions are predict mode's (memtrace.predict), about the lines of the
student's program that change the most; the page opens in predict mode.
"""

from pathlib import Path

from memtrace import model, predict
from memtrace.render import page

COUNT = 5  # questions on the page


def questions(trace):
    """(the page, how many questions it asks) for a loaded trace."""
    chosen = predict.few(trace, COUNT)
    return page.page(trace, chosen, ask=True), len(chosen)


def write(trace_path, out):
    drawn, count = questions(model.load(trace_path))
    Path(out).write_text(drawn)
    return count
