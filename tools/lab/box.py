# The lab's one use of the grader's sandbox and Limits: every job runs through here.
"""What the lab calls of tools/grader: Sandbox(tools), its claim(), probe(),
run(data, slot, limits), describe() and close(), and its job_argv(), which
LabSandbox overrides to start tools/lab/job.py in place of the checker's job;
sandbox.stop_all() and sandbox.Unavailable; and grader.limits.Limits."""

import base64
import json
from pathlib import Path

from grader import sandbox
from grader.limits import Limits

from .outcome import Outcome

TOOLS = Path(__file__).resolve().parents[1]
Unavailable = sandbox.Unavailable
stop_all = sandbox.stop_all
__all__ = ["Limits", "Unavailable", "stop_all", "open_box", "run"]


class LabSandbox(sandbox.Sandbox):
    def job_argv(self, tools, limits):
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
    return None, ran.record, ""
