# One submission checked: checker/run.py inside the sandbox, checker/judge.py outside on a copy.
"""check(sandbox, scratch, slot, data, exercise) -> Checked.

Everything the sandbox leaves is untrusted: it is copied out of the scratch
folder without following links, regular files only, within size caps, and the
judge reads only that copy. The step-through page is drawn again here from
the copied trace, so that no page the submission wrote reaches the teacher.
"""

import dataclasses
import os
import stat
import tempfile
from pathlib import Path

from . import sandbox as sandboxes

SOURCE = "worksheet.cpp"
MAX_COPY = 64 << 20  # bytes copied out of a scratch folder, in all
MAX_FILES = 400


@dataclasses.dataclass
class Checked:
    status: str  # one of grading.STATUSES
    scores: dict  # problem name -> 1 or 0
    feedback: str
    page: bytes = None  # the step-through page, where the program was traced
    messages: dict = dataclasses.field(default_factory=dict)  # problem name -> its feedback


# The judge's status -> the grades' status. An output flood and a run that left
# no readable record both mean the program did not run to its end.
STATUS = {
    "graded": "graded",
    "does not compile": "does not compile",
    "timed out": "timed out",
    "crashed": "crashed",
    "output limit": "crashed",
    "error": "crashed",
}


def inside_command(box, scratch, time_limit):
    """The command the sandbox runs: the checker's untrusted half on the copied file."""
    work, tools = box.work(scratch), box.tools_seen()
    # Debian's python3: the tools run on it, and it is inside the sandbox's /usr.
    run = f"{tools}/checker/run.py"
    argv = ["/usr/bin/python3", "-B", run, f"{work}/{SOURCE}", f"{work}/out"]
    return argv + ["--time-limit", f"{time_limit:g}"]


def check(box, scratch, slot, data, exercise, limits=None, time_limit=10.0):
    from checker import judge

    (scratch / SOURCE).write_bytes(data)
    (scratch / "out").mkdir()
    if box.as_root:
        os.chown(scratch / SOURCE, box.uid(slot), box.uid(slot))
        os.chown(scratch / "out", box.uid(slot), box.uid(slot))
    limits = limits or sandboxes.Limits()
    ran = box.run(inside_command(box, scratch, time_limit), scratch, slot, limits)
    with tempfile.TemporaryDirectory(prefix="grade-copy-") as copy:
        copy = Path(copy)
        copy_untrusted(scratch / "out", copy)
        if ran.timed_out:
            results = stopped(exercise, "timed out", f"stopped after {limits.wall:g} s (wall time)")
        elif ran.output_limit:
            results = stopped(exercise, "crashed", "stopped: it wrote more than the output limit")
        else:
            results = judge.judge(copy, exercise)
            if results.get("status") == "error" and ran.status != 0:
                why = ran.stderr.decode(errors="replace").strip().splitlines()[-1:]
                results["error"] = f"{results.get('error')} ({' '.join(why) or ran.status})"
        page = draw_page(copy / "trace" / "trace.json")
    status = STATUS.get(results.get("status"), "crashed")
    names = [problem["name"] for problem in exercise["problem"]]
    passed = {p.get("name"): bool(p.get("passed")) for p in results.get("problems", [])}
    scores = {name: int(status == "graded" and passed.get(name, False)) for name in names}
    messages = {}
    for problem in results.get("problems", []):
        words = str(problem.get("message", ""))
        if not problem.get("passed") and problem.get("memory"):
            words += "\n\n" + str(problem["memory"]).rstrip("\n")
        messages[problem.get("name")] = words
    return Checked(status, scores, feedback(results), page, messages)


def stopped(exercise, status, why):
    problems = [
        {"name": p["name"], "passed": False, "message": why, "messages": [why], "memory": None}
        for p in exercise["problem"]
    ]
    return {
        "format": 1,
        "file": SOURCE,
        "exercise": exercise["name"],
        "status": status,
        "passed": 0,
        "total": len(problems),
        "warnings": [],
        "error": why,
        "problems": problems,
    }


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


def draw_page(trace_path):
    """The step-through page of a copied trace, or None where it does not draw."""
    from memtrace import model
    from memtrace.render import page

    try:
        return page.page(model.load(trace_path)).encode()
    except Exception:  # a broken trace is already reported by the judge
        return None


def copy_untrusted(source, target, budget=None):
    """Copy regular files and folders from source, never through a link, within caps."""
    budget = budget if budget is not None else {"bytes": MAX_COPY, "files": MAX_FILES}
    try:
        entries = list(os.scandir(source))
    except OSError:
        return
    for entry in entries:
        if budget["files"] <= 0:
            return
        budget["files"] -= 1
        if entry.is_symlink():
            continue
        path, into = Path(entry.path), target / entry.name
        if entry.is_dir(follow_symlinks=False):
            into.mkdir()
            copy_untrusted(path, into, budget)
        elif entry.is_file(follow_symlinks=False):
            try:
                fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
            except OSError:
                continue
            with os.fdopen(fd, "rb") as file:
                if not stat.S_ISREG(os.fstat(fd).st_mode):
                    continue
                data = file.read(max(budget["bytes"], 0) + 1)
            if len(data) > budget["bytes"]:
                return
            budget["bytes"] -= len(data)
            into.write_bytes(data)
