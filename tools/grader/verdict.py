# The judge's own process: reads one job's record, checks it within caps, grades it, draws its page.
"""verdict.py < {"record", "source", "exercise", "caps", "pictures"}
           > {"results", "feedback", "page", "views", "facts"}

With "pictures" true, views holds each failing problem's step drawn as text,
and the feedback carries it in place of the page's link.

The grader runs this in a child process with a time and memory limit of its
own, so that no record, however it is made, can stall or exhaust the grader.
Every check here is linear in the record's size. A record that fails one is
"could not be traced", with the reason.
"""

import base64
import json
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

MAX_DEPTH = 200  # nesting of arrays and objects in a record


class Malformed(Exception):
    """The record breaks one of the caps, or is not a record of a run."""


def depth(text):
    """The deepest nesting of [ and { in JSON text, strings skipped: one pass."""
    deepest = level = 0
    in_string = escaped = False
    for char in text:
        if in_string:
            if escaped:
                escaped = False
            elif char == "\\":
                escaped = True
            elif char == '"':
                in_string = False
        elif char == '"':
            in_string = True
        elif char in "[{":
            level += 1
            deepest = max(deepest, level)
        elif char in "]}":
            level -= 1
    return deepest


def checked(text, caps):
    """The record and its trace, loaded, or Malformed saying which cap it breaks."""
    if depth(text) > MAX_DEPTH:
        raise Malformed(f"its record is nested over {MAX_DEPTH} deep")
    try:
        record = json.loads(text)
    except (ValueError, RecursionError):
        raise Malformed("its record is not JSON") from None
    if not isinstance(record, dict) or record.get("format") != 1:
        raise Malformed("it sent no record of a run")
    trace = record.pop("trace", None)
    if trace is None:
        return record, None
    if not isinstance(trace, dict):
        raise Malformed("its trace is not a trace")
    steps, output = trace.get("steps"), trace.get("output")
    if not isinstance(steps, list) or not isinstance(output, str):
        raise Malformed("its trace has no steps or no output")
    if len(steps) > caps["steps"]:
        raise Malformed(f"its trace has over {caps['steps']} steps")
    if len(output) > caps["output"]:
        raise Malformed(f"its trace's output is over {caps['output']} characters")
    last = 0
    for step in steps:
        end = step.get("output_end") if isinstance(step, dict) else None
        if not isinstance(end, int) or not last <= end <= len(output):
            raise Malformed("its trace's steps do not follow its output")
        last = end
    return record, trace


def verdict(request):
    from checker import judge
    from memtrace import model
    from memtrace.render import page

    from grader import checking

    exercise = request["exercise"]
    try:
        record, trace = checked(request["record"], request["caps"])
    except Malformed as error:
        results = checking.stopped(exercise, "could not be traced", f"could not be traced: {error}")
        return {"results": results, "feedback": checking.feedback(results), "page": None}
    if trace is None:
        reason = record.get("tracer_error") or "no trace"
        results = judge.judge_run(record, model.TraceError(str(reason)), exercise)
        if record.get("compiled") and results.get("status") == "error":
            results = checking.stopped(
                exercise, "could not be traced", f"could not be traced: {reason}"
            )
    else:
        # The source the grader read and hashed before the build, never the file the job
        # read back: the program could rewrite that while it ran.
        source = base64.b64decode(request.get("source", "")).decode("utf-8", "replace")
        trace["source"] = {"file": "worksheet.cpp", "lines": source.splitlines()}
        results = judge.judge_run(record, trace, exercise)
    try:
        drawn = page.page(trace) if trace is not None else None
    except Exception:  # a trace that does not draw is already graded as what it is
        drawn = None
    views = pictures(trace, results) if trace is not None and request.get("pictures") else {}
    answer = {"results": results, "feedback": checking.feedback(results, views), "page": drawn}
    answer["views"] = views
    answer["quiz"] = quiz(trace, results) if drawn is not None else None
    return dict(answer, facts=facts(record, trace))


def pictures(trace, results):
    """Problem name -> the text picture of the step its link opens: the line, its event, what
    it printed and the memory after it, marked where the step changed it."""
    from memtrace.render import text

    views, steps = {}, trace["steps"]
    for problem in results.get("problems", []):
        step = problem.get("step")
        if problem.get("passed") or not isinstance(step, int) or not 1 <= step <= len(steps):
            continue
        index = step - 1
        try:
            now = text.frames_and_heap(trace, index)
            before = {key: t for key, t in text.memory_rows(*now) if key}
            after = text.frames_and_heap(trace, min(index + 1, len(steps) - 1))
            kept = {key for key, _ in text.memory_rows(*after) if key}
            # A step whose next one has left its scope (a block's or a function's end) is
            # drawn with the memory it ran in: the next step's would name other variables.
            lines, _ = text.step_lines(
                trace, index, after if before.keys() <= kept else now, before
            )
        except Exception:  # a step that does not draw keeps its words only
            continue
        views[problem["name"]] = "\n".join(lines + text.end_lines(trace, index))
    return views


def facts(record, trace):
    """What the grader decides the outcome from: exit codes, signals and the kernel's
    counts, as the job and gdb saw them; none of the text in the record."""
    end = trace.get("end") if isinstance(trace, dict) else None
    end = end if isinstance(end, dict) else {}
    found = {
        "compiled": record.get("compiled") is True,
        "compile_status": record.get("compile_status"),
        "compile_peak": record.get("compile_peak"),
        "refused": bool(record.get("refused")),
        "tracer_refusal": record.get("tracer_refusal"),
        "gdb_status": record.get("gdb_status"),
        "gdb_peak": record.get("gdb_peak"),
        "traced": trace is not None,
        "end": end.get("reason"),
        "signal": end.get("signal"),
        "peak": end.get("peak"),
    }
    return {
        name: value if isinstance(value, (bool, int, str)) or value is None else None
        for name, value in found.items()
    }


def quiz(trace, results):
    """For a worksheet right in every problem: its own page, asking a few questions about
    the lines of the program that change the most (as check-practice --predict-page)."""
    from checker import quiz as asking

    if results.get("status") != "graded" or results.get("passed") != results.get("total"):
        return None
    try:
        return asking.questions(trace)[0]
    except Exception:  # the quiz is a help, never a reason to fail the grading
        return None


def main():
    request = json.loads(sys.stdin.buffer.read())
    sys.stdout.write(json.dumps(verdict(request)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
