# Writes a trace's text views, Graphviz pictures and step-through page into a folder.
"""What memory-trace writes besides trace.json.

    write_outputs(trace, outdir, dot) -> the text views, as the command prints them

A text view and a picture per block of main (problem-NAME.txt, problem-NAME.svg,
and problem-NAME-before-line-N.svg where a pointer moves from one object to
another); a program with no inner block, or whose main has locals of its own
beside its blocks, gets main.txt and main.svg, of the whole run, too. The
picture of a block is its end, or the step that failed where the run failed
inside it. A block run again and again (a loop's body) is one block: its view
lists each pass, its picture is the last pass's end, and a pointer moved at
the same line in every pass gets the first pass's picture only. Each function
of the program's own gets a picture of its first call at the call's last step,
its frame on top of its callers' (call-NAME.svg).
step-through.html steps through the whole trace.
"""

import subprocess
from dataclasses import dataclass
from pathlib import Path

from .. import model
from . import graphviz, page, text


class RenderError(Exception):
    """A picture Graphviz could not draw, or a folder that cannot be written."""


@dataclass
class Snapshot:
    """What one picture shows: frames (newest first) and heap at a step."""

    title: str
    step: int  # 1-based step number
    line: int
    frames: list
    heap: list
    event: dict = None
    bounds: dict = None  # an index out of bounds on the line that just ran
    globals: list = None  # the file's globals and statics


def snapshot(trace, index, title, main_scopes=None):
    """Step index as a picture shows it; main_scopes in place of main's own."""
    step = trace["steps"][index]
    frames = [dict(frame) for frame in step["frames"]]
    if main_scopes is not None:
        frames[-1]["scopes"] = main_scopes
    heap = model.drawn(step["heap"])
    bounds = trace["steps"][index - 1].get("bounds") if index > 0 else None
    return Snapshot(
        title, index + 1, step["line"], frames, heap, step.get("event"), bounds, step.get("globals")
    )


def end_snapshot(trace, problem, title):
    """A block's end: at the step after it, with the block as it was left; or
    its last step where the run stopped inside it."""
    failed = model.error_step(trace)
    if failed is not None and problem.first <= failed <= problem.last:
        return snapshot(trace, failed, title)
    if problem.after is None:
        return snapshot(trace, problem.last, title)
    after = problem.last + 1
    main = model.main_frame(problem.after)
    left = main.get("ended", []) or [model.end_state(trace, problem)]
    # Drawn as left, and marked as ended: its locals are gone from here on.
    left = [dict(scope, left=True) for scope in model.ended_together(left)]
    return snapshot(trace, after, title, left + main["scopes"][-1:])


def moved_pointers(trace, problem):
    """Indices of steps in a block after which a pointer moves from one object
    to another (p = &y, where p pointed at x)."""
    found = []
    for index in range(problem.first, problem.last):
        now = model.objects(trace["steps"][index], ended=False)
        later = model.objects(trace["steps"][index + 1], ended=False)
        for id, local in later.items():
            old, new = now.get(id, {}).get("points_to"), local.get("points_to")
            if old and new and "id" in old and "id" in new and old["path"] != new["path"]:
                found.append(index)
                break
    return found


def views(trace):
    """[(stem, text view, [(svg stem, Snapshot)])] for a trace."""
    source = trace["source"]["file"]
    result = []
    blocks = model.blocks(trace)
    for block in blocks:
        pictures = {}
        count = len(block.passes)
        for number, problem in enumerate(block.passes, 1):
            for index in moved_pointers(trace, problem):
                line = trace["steps"][index]["line"]
                stem = f"{block.slug}-before-line-{line}"
                if stem in pictures:  # a loop moves it each pass: the first pass shows it
                    continue
                run = f", pass {number} of {count}" if count > 1 else ""
                title = f"{block.title}, before line {line}{run} (step {index + 1}, in main)"
                pictures[stem] = snapshot(trace, index, title)
        end = end_snapshot(trace, block.last, "")
        where = "where it failed" if end.event and end.event["kind"] == "error" else "at its end"
        run = f", pass {count} of {count}" if count > 1 else ""
        end.title = f"{block.title}, {where}{run} (step {end.step}, in main)"
        pictures[block.slug] = end
        view = text.block_view(trace, block, source)
        result.append((block.slug, view, list(pictures.items())))
    # main itself, where it has no inner block, or locals of its own beside
    # them (a loop in a student's main): every step of the run is in a view.
    own = any(model.main_frame(step)["scopes"][-1]["locals"] for step in trace["steps"])
    if trace["steps"] and (not blocks or own) and "main" not in {b.slug for b in blocks}:
        failed = model.error_step(trace)
        index = failed if failed is not None else len(trace["steps"]) - 1
        function = trace["steps"][index]["frames"][0]["function"]
        where = "where it failed" if failed is not None else "at its last step"
        title = f"main, {where} (step {index + 1}, in {function})"
        view = text.main_view(trace, source)
        result.append(("main", view, [("main", snapshot(trace, index, title))]))
    return result


def call_pictures(trace):
    """[(svg stem, Snapshot)]: each function's first call, at its last step."""
    pictures, stems = [], set()
    for function, index in model.calls(trace):
        stem = f"call-{model.slug_of(function)}"
        if stem in stems:  # overloads, or names that differ only in punctuation
            stem = f"{stem}-at-step-{index + 1}"
        stems.add(stem)
        title = f"{function}, its first call at its last step (step {index + 1})"
        pictures.append((stem, snapshot(trace, index, title)))
    return pictures


def draw(dot, jobs, banner):
    """Run Graphviz on every (dot source, svg path), side by side; each SVG
    gets banner, a comment saying it is generated, before its <svg>."""
    try:
        processes = [
            (
                subprocess.Popen(
                    [dot, "-Tsvg"],
                    stdin=subprocess.PIPE,
                    stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE,
                    text=True,
                ),
                svg,
            )
            for _, svg in jobs
        ]
    except OSError as error:
        raise RenderError(f"cannot run {dot}: {error.strerror}") from None
    failed = []
    for (source, _), (process, svg) in zip(jobs, processes):
        drawn, errors = process.communicate(source)
        if process.returncode != 0:
            failed.append(f"dot could not draw {svg.name}: {errors.strip()}")
            continue
        before, found, after = drawn.partition("<svg")
        try:
            svg.write_text(before + banner + found + after if found else drawn)
        except OSError as error:
            failed.append(f"cannot write {svg}: {error.strerror}")
    if failed:
        raise RenderError("; ".join(failed))


def write_outputs(trace, outdir, dot):
    """Write every text view, picture and step-through.html into outdir; return
    the text views."""
    outdir = Path(outdir)
    jobs, printed = [], []
    try:
        for stem, view, pictures in views(trace):
            printed.append(view)
            (outdir / f"{stem}.txt").write_text(view)
            for svg, shot in pictures:
                jobs.append((graphviz.dot_source(trace, shot), outdir / f"{svg}.svg"))
        for svg, shot in call_pictures(trace):
            jobs.append((graphviz.dot_source(trace, shot), outdir / f"{svg}.svg"))
        (outdir / "step-through.html").write_text(page.page(trace))
    except OSError as error:
        raise RenderError(f"cannot write to {outdir}: {error.strerror}") from None
    draw(dot, jobs, page.BANNER.format(file=trace["source"]["file"].replace("--", "- -")))
    return "\n".join(printed)
