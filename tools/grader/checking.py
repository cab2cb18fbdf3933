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

import base64
import dataclasses
import json
import os
import resource
import subprocess
import sys
from pathlib import Path

from . import sandbox
from .limits import Limits
from .outcome import ORDER, Outcome

SOURCE = "worksheet.cpp"
VERDICT = Path(__file__).resolve().parent / "verdict.py"
# Statuses, in the order the screen counts them.
STATUSES = [outcome.value for outcome in ORDER]
# The tracer's refusals that are the grader's own trouble (a tool missing, tracing not
# allowed here); any other refusal comes from what the program is or did.
GRADER_REFUSALS = {"missing tool", "cannot trace", "no compiler", "usage", "bad input file"}


@dataclasses.dataclass
class Checked:
    status: str  # an Outcome's words ("used more than 1 GiB of memory")
    scores: dict  # problem name -> 1 or 0
    feedback: str
    page: bytes = None  # the step-through page, where the program was traced
    messages: dict = dataclasses.field(default_factory=dict)  # problem name -> its feedback
    steps: dict = dataclasses.field(default_factory=dict)  # problem name -> its first step
    quiz: bytes = None  # for a right worksheet: its page asking questions about it
    outcome: Outcome = Outcome.GRADED
    fault: str = None  # for a grader fault: what went wrong, for the grader's log


# The judge's status -> the outcome. An output flood means the program did not run to
# its end.
JUDGED = {
    "graded": Outcome.GRADED,
    "does not compile": Outcome.DOES_NOT_COMPILE,
    "timed out": Outcome.TIMED_OUT,
    "crashed": Outcome.CRASHED,
    "output limit": Outcome.CRASHED,
}


def check(box, slot, data, exercise, limits=None, pictures=False):
    """pictures: the feedback draws each failing problem's step as text, not a link."""
    limits = limits or Limits()
    try:
        ran = box.run(data, slot, limits)
    except OSError as error:
        return fault(exercise, limits, f"the sandbox could not start: {error.strerror}")
    if ran.timed_out:
        words = f"stopped after {limits.wall:g} s, the whole job's wall time (--time-limit "
        words += f"SECONDS raises it: the traced run has {limits.trace:g} s of it)"
        return ended(exercise, limits, Outcome.TIMED_OUT, words)
    if ran.memory:
        return ended(exercise, limits, Outcome.OUT_OF_MEMORY, limits.words("memory"))
    if ran.processes:
        return ended(exercise, limits, Outcome.CRASHED, limits.words("processes"))
    if ran.over_cap:
        words = f"could not be traced: its record is over {limits.result >> 20} MiB"
        return ended(exercise, limits, Outcome.NOT_TRACED, words)
    if not ran.record:
        if ran.status < 0:  # a signal the grader did not send: where the program could
            words = f"could not be traced: its job was killed by signal {-ran.status}"
            return ended(exercise, limits, Outcome.NOT_TRACED, words)
        log = ran.stderr.decode(errors="replace").strip().splitlines()[-1:]
        why = f"the job ended with status {ran.status} and sent no record"
        return fault(exercise, limits, why, " ".join(log))
    request = {
        "record": ran.record.decode("utf-8", "replace"),
        "source": base64.b64encode(data).decode(),
        "exercise": exercise,
        "caps": {"steps": limits.steps, "output": 2 * limits.output},
        "pictures": pictures,
    }
    answer = run_verdict(request, limits)
    if answer is None:
        return fault(exercise, limits, f"the judge gave no verdict (it has {limits.judge:g} s)")
    results, facts = answer["results"], answer.get("facts") or {}
    found, why = decide(results, facts, limits)
    if found is Outcome.GRADER_FAULT:
        return fault(exercise, limits, why)
    page = answer["page"].encode() if answer.get("page") else None
    views = answer.get("views") or {}
    checked = judged(results, page, limits, found, answer["feedback"], views)
    checked.quiz = answer["quiz"].encode() if answer.get("quiz") else None
    return checked


def decide(results, facts, limits):
    """(Outcome, why) from the facts of a judged record: exit codes, signals, the kernel's
    counts. The judge's status says only which of them the run's end was."""
    if not facts:  # a record that broke one of the judge's caps: none to decide from
        return Outcome.NOT_TRACED, None
    if not facts.get("compiled"):
        if facts.get("refused"):
            return Outcome.GRADER_FAULT, "the compiler could not be run"
        peak = facts.get("compile_peak")
        if isinstance(peak, int) and peak >= limits.memory // 4:
            return Outcome.OUT_OF_MEMORY, None
        return Outcome.DOES_NOT_COMPILE, None
    if not facts.get("traced"):
        kind, status = facts.get("tracer_refusal"), facts.get("gdb_status")
        if kind in GRADER_REFUSALS:
            return Outcome.GRADER_FAULT, f"the tracer could not trace here ({kind})"
        peak = facts.get("gdb_peak")
        capped = isinstance(peak, int) and peak >= limits.gdb_memory // 2
        if kind == "gdb failed" and not capped and not (isinstance(status, int) and status < 0):
            # gdb ended by itself, with no trace, far from its memory cap: its own failure.
            # Killed by a signal (the program's, where it shares gdb's uid), or near its cap
            # (the program made gdb's work too big), it is the program's doing.
            return Outcome.GRADER_FAULT, f"gdb failed on its own (status {status})"
        return Outcome.NOT_TRACED, None
    found = JUDGED.get(results.get("status"), Outcome.NOT_TRACED)
    peak = facts.get("peak")
    # An allocation past the program's address-space limit fails, and the run ends with the
    # library's abort (an uncaught bad_alloc) or the kernel's kill: out of memory when the
    # kernel counted at least half the limit used.
    died = facts.get("signal") in ("SIGABRT", "SIGKILL")
    if found is Outcome.CRASHED and died and isinstance(peak, int) and peak >= limits.memory // 2:
        return Outcome.OUT_OF_MEMORY, None
    return found, None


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


def judged(results, page, limits, found, feedback_text=None, views=None):
    """The Checked of a job's results. A problem whose block ran to its end before the run
    stopped is graded as it ran, whatever stopped the run later; the rest score 0. Each
    problem's message is its part of the feedback, word for word."""
    from checker import report

    scores, messages, steps = {}, {}, {}
    for problem in results.get("problems", []):
        name = problem.get("name")
        scores[name] = int(bool(problem.get("passed")))
        messages[name] = report.problem_text(results, problem, views=views)
        if problem.get("step") is not None:
            steps[name] = problem["step"]
    text = feedback_text if feedback_text is not None else feedback(results, views)
    checked = Checked(found.words(limits), scores, text, page, messages=messages, steps=steps)
    checked.outcome = found
    return checked


def ended(exercise, limits, found, why):
    """A job that gave no record to judge, stopped by one of its limits."""
    return judged(stopped(exercise, found.value, why), None, limits, found)


def fault(exercise, limits, why, log=""):
    """The grader's own fault: no score, and what went wrong for the grader's log."""
    found = Outcome.GRADER_FAULT
    words = f"{found.value} ({why})"
    checked = judged(stopped(exercise, found.value, words), None, limits, found)
    checked.fault = f"{why}: {log}" if log else why
    return checked


def stopped(exercise, status, why):
    """The results of a job that gave no record to judge: every problem failed, saying why."""
    from checker import judge

    return judge.result({"file": SOURCE}, exercise, status, None, why)


def feedback(results, views=None):
    """The checker's feedback as text: its own text form where there is one."""
    try:
        from checker import report

        return report.text(results, views=views)
    except (ImportError, AttributeError, KeyError):
        pass
    lines = [f"error: {results['error']}"] if results.get("error") else []
    lines += results.get("warnings", [])
    for problem in results.get("problems", []):
        lines.append(f"{problem['name']}: {problem.get('message', '')}")
        if not problem.get("passed") and problem.get("memory"):
            lines += ["    " + line for line in str(problem["memory"]).splitlines()]
    return "\n".join(lines) + "\n"
