# The lab's one use of the grader's sandbox and Limits: every job runs through here.
"""What the lab calls of tools/grader: Sandbox(tools), its claim(), probe(),
run(data, slot, limits), describe() and close(), and its job_argv(), which
LabSandbox overrides to start tools/lab/job.py in place of the checker's job,
but for a check, which is the grader's own job judged as the grader judges it
(grader.checking's run_verdict and decide); sandbox.stop_all() and
sandbox.Unavailable; and grader.limits.Limits."""

import base64
import json
import threading
from pathlib import Path

from checker import key, report
from grader import checking, sandbox
from grader.limits import Limits

from .outcome import Outcome

TOOLS = Path(__file__).resolve().parents[1]
Unavailable = sandbox.Unavailable
stop_all = sandbox.stop_all
__all__ = ["Limits", "Unavailable", "stop_all", "open_box", "run", "check", "exercises"]


def exercises():
    """The answer key's exercises, by name, read on the service's side alone."""
    return {exercise["name"]: exercise for exercise in key.load(key.DEFAULT)["exercise"]}


class LabSandbox(sandbox.Sandbox):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.asked = threading.local()  # per worker thread: a check's job, or a trace's
        # An installed kit's key is under /usr, which the sandbox shows: shown empty there.
        self.private.append(key.DEFAULT.resolve())

    def job_argv(self, tools, limits):
        if getattr(self.asked, "check", False):  # where check-practice builds, as it does
            return super().job_argv(tools, limits) + ["--build-in", "/tmp"]
        argv = ["/usr/bin/python3", "-B", f"{tools}/lab/job.py"]
        argv += ["--time", f"{limits.trace:g}", "--output", str(limits.output)]
        return argv + ["--memory", str(limits.memory), "--compile", f"{limits.compile:g}"]


def open_box(slots, enabled=True):
    """The sandbox the service's jobs run in, one slot per worker; Unavailable, saying why."""
    box = LabSandbox(TOOLS, enabled=enabled)
    try:
        box.claim(slots)
        box.probe()
    except (Unavailable, OSError):
        box.close()
        raise
    return box


def run(box, slot, limits, name, source, given, compiler):
    """One job: (Outcome, None, words) where the sandbox stopped it, or (None, its record's
    bytes, "") where it sent a record, for draw.py. Blocking: run it off the event loop."""
    request = {
        "name": name,
        "source": base64.b64encode(source).decode(),
        "input": None if given is None else base64.b64encode(given).decode(),
        "compiler": compiler,
    }
    ran = box.run(json.dumps(request).encode(), slot, limits)
    return stopped(ran, limits) or (None, ran.record, "")


def stopped(ran, limits):
    """(Outcome, None, words) of a job the sandbox stopped or that sent no record; or None."""
    if ran.timed_out:
        return Outcome.TIMED_OUT, None, f"stopped after {limits.wall:g} s, the job's whole time"
    if ran.memory:
        return Outcome.OUT_OF_MEMORY, None, limits.words("memory")
    if ran.processes:
        return Outcome.TOO_MANY_PROCESSES, None, limits.words("processes")
    if ran.over_cap:
        return Outcome.TOO_BIG, None, f"its record is over {limits.result >> 20} MiB"
    if ran.status != 0 or not ran.record:
        ended = f"status {ran.status}" if ran.status >= 0 else f"signal {-ran.status}"
        return Outcome.NO_RECORD, None, f"the job sent no record (it ended with {ended})"
    return None


def check(box, slot, limits, source, exercise, folder):
    """One check of source against exercise (its table in the key, read by the service): the
    grader's job in the same sandbox, judged in the grader's capped child. (Outcome, words),
    its files written into folder: feedback.txt, check-practice's words but its count of the
    problems right; compile.log, the warnings; step-through.html, where it ran. Blocking."""
    box.asked.check = True
    try:
        ran = box.run(source, slot, limits)
    finally:
        box.asked.check = False
    ended = stopped(ran, limits)
    if ended is not None:
        return ended[0], ended[2]
    request = {
        "record": ran.record.decode("utf-8", "replace"),
        "source": base64.b64encode(source).decode(),
        "exercise": exercise,
        "caps": {"steps": limits.steps, "output": 2 * limits.output},
        "pictures": False,
    }
    answer = checking.run_verdict(request, limits)
    if answer is None:
        return Outcome.SERVICE_FAULT, f"the judge gave no verdict in {limits.judge:g} s"
    results, facts = answer["results"], answer.get("facts") or {}
    found, why = checking.decide(results, facts, limits)
    if found is checking.Outcome.GRADER_FAULT:
        return Outcome.SERVICE_FAULT, why
    warnings = results.get("warnings") or []
    if warnings:  # the compiler's warnings, as check-practice shows them beside its words
        (folder / "compile.log").write_text("\n".join(map(str, warnings)) + "\n")
    results.pop("page", None)  # as check-practice: its feedback links no page
    lines = report.text(results).splitlines()[:-1]  # never a count of the problems right
    (folder / "feedback.txt").write_text("\n".join(lines) + "\n")
    if answer.get("page"):
        (folder / "step-through.html").write_text(answer["page"])
    if found is checking.Outcome.TIMED_OUT:  # a loaded machine's, maybe: never reused
        return Outcome.TIMED_OUT, "the program was stopped at its time limit"
    return Outcome.CHECKED, ""
