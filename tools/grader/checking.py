# One submission checked: built and traced in a job of its own, judged outside in a process of its own.
"""check(sandbox, slot, data, exercise, limits) -> Checked.

The job sends back one record, with the trace, on a pipe that only the job's
first process holds; the grader's own clock, the job's exit status and its
cgroup say how it ended. Nothing the submission writes anywhere else is read.
The record is judged, and the step-through page drawn from it, by
grader/verdict.py in a child process with limits of its own, so that no
record can stall or exhaust the grader. A grade never comes from a partial
record: a job that sent none, or one over its cap, "could not be traced".
"""

import dataclasses
import json
import os
import resource
import subprocess
import sys
from pathlib import Path

from . import sandbox
from .limits import Limits

SOURCE = "worksheet.cpp"
VERDICT = Path(__file__).resolve().parent / "verdict.py"
# Statuses, in the order the screen counts them.
STATUSES = [
    "graded",
    "does not compile",
    "timed out",
    "crashed",
    "could not be traced",
    "refused",
]


@dataclasses.dataclass
class Checked:
    status: str  # one of STATUSES, or a limit's words ("used more than 1 GiB of memory")
    scores: dict  # problem name -> 1 or 0
    feedback: str
    page: bytes = None  # the step-through page, where the program was traced
    messages: dict = dataclasses.field(default_factory=dict)  # problem name -> its feedback
    steps: dict = dataclasses.field(default_factory=dict)  # problem name -> its first step
    quiz: bytes = None  # for a right worksheet: its page asking questions about it


# The judge's status -> the grades' status. An output flood means the program
# did not run to its end.
STATUS = {
    "graded": "graded",
    "does not compile": "does not compile",
    "timed out": "timed out",
    "crashed": "crashed",
    "output limit": "crashed",
    "could not be traced": "could not be traced",
    "error": "could not be traced",
}


def check(box, slot, data, exercise, limits=None):
    limits = limits or Limits()
    ran = box.run(data, slot, limits)
    if ran.timed_out:
        words = f"stopped after {limits.wall:g} s, the whole job's wall time (--time-limit "
        words += f"SECONDS raises it: the traced run has {limits.trace:g} s of it)"
        results = stopped(exercise, "timed out", words)
        return judged(results, None, limits, status="timed out")
    if ran.memory:
        words = limits.words("memory")
        return judged(stopped(exercise, words, words), None, limits, status=words)
    if ran.processes:
        words = limits.words("processes")
        return judged(stopped(exercise, "crashed", words), None, limits, status="crashed")
    if ran.over_cap:
        words = f"could not be traced: its record is over {limits.result >> 20} MiB"
        return judged(stopped(exercise, "could not be traced", words), None, limits)
    if ran.status != 0 or not ran.record:
        why = ran.stderr.decode(errors="replace").strip().splitlines()[-1:]
        ended = f"it ended with status {ran.status}" if ran.status >= 0 else "it was killed"
        words = f"could not be traced: the job sent no record ({' '.join(why) or ended})"
        return judged(stopped(exercise, "could not be traced", words), None, limits)
    request = {
        "record": ran.record.decode("utf-8", "replace"),
        "exercise": exercise,
        "caps": {"steps": limits.steps, "output": 2 * limits.output},
    }
    answer = run_verdict(request, limits)
    if answer is None:
        words = f"could not be traced: the judge gave no verdict (it has {limits.judge:g} s)"
        return judged(stopped(exercise, "could not be traced", words), None, limits)
    results = answer["results"]
    status = STATUS.get(results.get("status"), "could not be traced")
    if answer.get("memory") or (status == "crashed" and "std::bad_alloc" in str(results)):
        status = limits.words("memory")
    page = answer["page"].encode() if answer.get("page") else None
    checked = judged(results, page, limits, status=status, feedback_text=answer["feedback"])
    checked.quiz = answer["quiz"].encode() if answer.get("quiz") else None
    return checked


def run_verdict(request, limits):
    """The verdict child's answer, or None when it overran its time or failed."""

    def capped():
        resource.setrlimit(resource.RLIMIT_AS, (limits.judge_memory, limits.judge_memory))
        # A group of its own, for stop_all(), in the grader's session: never a job's stray.
        os.setpgid(0, 0)

    try:
        process = subprocess.Popen(
            # Isolated: no PYTHON* variable of the grader's, no site packages, to start faster.
            [sys.executable, "-I", "-S", "-B", str(VERDICT)],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            preexec_fn=capped,
        )
    except OSError:
        return None
    with sandbox.tracked(process):  # ended at once by Ctrl-C or SIGTERM, as the jobs are
        try:
            out, _ = process.communicate(json.dumps(request).encode(), timeout=limits.judge)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            return None
    try:
        return json.loads(out) if process.returncode == 0 else None
    except ValueError:
        return None


def judged(results, page, limits, status=None, feedback_text=None):
    """The Checked of a job's results. A problem whose block ran to its end before the run
    stopped is graded as it ran, whatever stopped the run later; the rest score 0."""
    status = status or STATUS.get(results.get("status"), "could not be traced")
    scores, messages, steps = {}, {}, {}
    for problem in results.get("problems", []):
        name = problem.get("name")
        scores[name] = int(bool(problem.get("passed")))
        words = str(problem.get("message", ""))
        if not problem.get("passed") and problem.get("memory"):
            words += "\n\n" + str(problem["memory"]).rstrip("\n")
        messages[name] = words
        if problem.get("step") is not None:
            steps[name] = problem["step"]
    text = feedback_text if feedback_text is not None else feedback(results)
    return Checked(status, scores, text, page, messages=messages, steps=steps)


def stopped(exercise, status, why):
    """The results of a job that gave no record to judge: every problem failed, saying why."""
    from checker import judge

    return judge.result({"file": SOURCE}, exercise, status, None, why)


def feedback(results):
    """The checker's feedback as text: its own text form where there is one."""
    try:
        from checker import report

        return report.text(results)
    except (ImportError, AttributeError, KeyError):
        pass
    lines = [f"error: {results['error']}"] if results.get("error") else []
    lines += results.get("warnings", [])
    for problem in results.get("problems", []):
        lines.append(f"{problem['name']}: {problem.get('message', '')}")
        if not problem.get("passed") and problem.get("memory"):
            lines += ["    " + line for line in str(problem["memory"]).splitlines()]
    return "\n".join(lines) + "\n"
