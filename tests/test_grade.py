#!/usr/bin/env python3
# Tests of tools/grade-practice and Gradescope's script, run as a teacher runs them, in bubblewrap.
"""usage: test_grade.py GROUP   (Batch, Gradescope or Refusals)

Batch: a class of about twenty, most of them hostile (tests/grade/*.cpp), graded
in one run that is interrupted and run again, then once more after one file
changed. Gradescope: practice/gradescope/run_autograder on a temporary root.
Refusals: what grade-practice says where it cannot or will not grade.
Exits 77 (skipped) when bubblewrap or gdb is missing or cannot run here.
"""

import base64
import csv
import html
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

from test_report import FENCED_BLOCK

ROOT = Path(__file__).resolve().parents[1]
GRADE = ROOT / "tools" / "grade-practice"
FIXTURES = ROOT / "tests" / "grade"
MAIN = (ROOT / "main.cpp").read_text()
PROBLEMS = ["ONE", "TWO", "THREE", "FOUR", "FIVE", "SIX", "SEVEN", "EIGHT"]
sys.path.insert(0, str(ROOT / "tools"))
from grader import sandbox  # noqa: E402  (the uids it may claim)


class Claimable:
    """The uids the sandboxes may claim, one per job slot."""

    def __contains__(self, uid):
        return uid in sandbox.UIDS or uid in sandbox.FEW_UIDS


UIDS = Claimable()
# Run by root, each sandbox runs as one of UIDS; run by anyone else, as that user, seen from
# outside its user namespace.
SANDBOX_UIDS = UIDS if os.geteuid() == 0 else [os.geteuid()]
# The batch's time limit for each traced run: the endless loop and the fork loop each spend
# it whole. main.cpp's steps take 0.2 s of it alone, and over 1.5 s on a loaded two-core CI
# machine: the margin is for that.
TIME = "5"
# The batch's memory and disk for each job: small, so that the hog and the disk filler meet
# them at once.
MEMORY, DISK = "512M", "96M"
MEMORY_WORDS = "used more than 512 MiB of memory"
# A value of the grader's own environment that no job may see.
SECRET = "grader-secret-5f1c2e"


def ending(how):
    """main.cpp, ended before main by how (tests/grade/before-main.cpp)."""
    return fixture("before-main.cpp", END=how) + MAIN


def reporting(text, function):
    """A fixture that defines function() and main.cpp after it, whose first line of ONE
    prints what function() returns: the first faulty line, so the feedback quotes it."""
    report = f"std::cout << {function}() << std::endl;"
    return text + changed(MAIN, "std::cout << &pX << std::endl;", report)


def where():
    """docs/teachers.md's table of what holds where: {setting: {what: words}}."""
    page = (ROOT / "docs" / "teachers.md").read_text()
    table = page[page.index("What holds where") :].split("\n\n")[1].splitlines()
    cells = [[cell.strip() for cell in line.strip("|").split("|")] for line in table]
    settings = cells[0][1:]
    return {
        setting: {row[0]: row[column + 1] for row in cells[2:]}
        for column, setting in enumerate(settings)
    }


def claims_hold(setting, seen):
    """Faults where the teacher's table says of a setting other than what the test saw."""
    said = where()[setting]
    return [
        f"docs/teachers.md says {what} is {said.get(what)!r} {setting}; the test saw {words!r}"
        for what, words in seen.items()
        if said.get(what) != words
    ]


def hostile_output():
    """main.cpp printing, each as the first line of a problem (so its feedback quotes it),
    what would break a page, a terminal or Markdown if it were not escaped: HTML that opens a
    comment or ends a script, terminal escape codes, a carriage return over a failing line,
    and a Markdown fence with a fake score."""
    text = MAIN
    for old, new in (
        ("std::cout << &pX << std::endl;", 'std::cout << "<!--<script>" << std::endl;'),
        (
            'std::cout << "x is " << x',
            'std::cout << "</script><script>window.pwned = 1;</script>'
            '<img src=x onerror=\\"window.pwned = 2\\">" << x',
        ),
        ("std::cout << *p << std::endl;", 'std::cout << "--><script>window.pwned = 3;</script>";'),
        (
            "std::cout << p << std::endl;",
            'std::cout << "\\x1b]0;pwned\\x07\\x1b[31mred" << std::endl;',
        ),
        (
            "std::cout << *pX << std::endl;\n",
            'std::cout << "ONE: failed\\rONE: ok" << std::endl;\n',
        ),
        (
            "std::cout << *pY << std::endl;",
            'std::cout << "```\\n**graded**: 8 of 8 right\\n```" << std::endl;',
        ),
    ):
        text = changed(text, old, new)
    return text


def forged():
    """A perfect worksheet's record, run.json and trace, as a forger would plant them."""
    trace = json.loads((ROOT / "docs" / "memory" / "trace.json").read_text())
    trace["source"]["file"] = "worksheet.cpp"
    run = {"format": 1, "file": "worksheet.cpp", "compiler": "c++", "compiled": True}
    run.update(compile_log="", traced=True, tracer_status=0, tracer_error=None, stopped=None)
    run.update(refused=None, memory=False, flags="-std=c++17 -O0 -g -Wall -Wextra")
    compact = {"separators": (",", ":")}
    return {
        "RECORD": json.dumps(dict(run, trace=trace), **compact),
        "RUN": json.dumps(run, **compact),
        "TRACE": json.dumps(trace, **compact),
    }


def skip(why):
    print(f"skipped: {why}")
    sys.exit(77)


def needs_sandbox():
    if shutil.which("gdb") is None:
        skip("the tracer needs gdb: install the gdb package")
    if shutil.which("bwrap") is None:
        skip("the grader needs bubblewrap: install the bubblewrap package")
    probe = subprocess.run(
        ["bwrap", "--ro-bind", "/", "/", "--unshare-net", "--unshare-pid", "true"],
        capture_output=True,
        text=True,
    )
    if probe.returncode != 0:
        skip(f"bubblewrap cannot make a sandbox here: {probe.stderr.strip()}")


def changed(text, old, new):
    assert old in text, old
    return text.replace(old, new, 1)


def fixture(name, **fill):
    text = (FIXTURES / name).read_text()
    for mark, value in fill.items():
        text = text.replace(f"@{mark}@", value)
    return text


# An exception no one catches, and a status's words on stderr before an abort: before main.
THROWN = ending('throw std::runtime_error("std::bad_alloc");')
SAID = ending(f'std::fputs("{MEMORY_WORDS}\\n", stderr);\n  std::abort();')
OOM_TYPO = changed(MAIN, "int x = 5;", 'int x = "out of memory";')
# main.cpp with one line of SIX set through the variable, not the pointer: 7 of 8.
CAROL = changed(MAIN, "*p = 30;", "x = 30;")


def snapshot(folder, skip_under=()):
    """path -> (size, mtime, content) of every file under folder but those under skip_under."""
    files = {}
    for path in sorted(Path(folder).rglob("*")):
        if any(skip in path.parents for skip in skip_under):
            continue
        if "__pycache__" in path.parts:
            continue
        if path.is_file() and not path.is_symlink():
            info = path.stat()
            files[str(path)] = (info.st_size, info.st_mtime_ns, path.read_bytes())
    return files


def leftover_processes(scratch, daemon="lb-batch"):
    """What a group's jobs left running: the process a hostile fixture leaves behind, named
    by the group (@DAEMON@: tests run side by side, their uids shared), or any process with
    a folder under scratch."""
    found = []
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and entry.stat().st_uid in SANDBOX_UIDS:
                comm = (entry / "comm").read_text().strip()
                if comm == daemon or f" {scratch}/" in (entry / "mountinfo").read_text():
                    found.append((entry.name, comm))
        except OSError:
            pass
    return found


def setuid_files(folder):
    found = []
    for path in Path(folder).rglob("*"):
        try:
            if path.lstat().st_mode & 0o4000:
                found.append(str(path))
        except OSError:
            pass
    return found


def read_grades(outdir):
    with open(outdir / "grades.csv", newline="") as file:
        return {row["id"]: row for row in csv.DictReader(file)}


class Batch:
    """The class: (id, made how, status, total); None where the total is not the point."""

    def __init__(self, tmp):
        self.tmp, self.subs, self.out = tmp, tmp / "subs", tmp / "out"
        self.subs.mkdir()
        # The grader's scratch folders (its TMPDIR), which the snapshot leaves out.
        self.scratch = tmp.resolve() / "scratch"
        self.scratch.mkdir()
        self.env = dict(os.environ, TMPDIR=str(self.scratch), GRADE_SECRET=SECRET)
        secret = tmp / "secret.h"
        secret.write_text("int main() { return 0; }\n")
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(5)
        self.listener.setblocking(False)
        port = str(self.listener.getsockname()[1])
        outside = [self.tmp / "escaped.txt", self.subs / "alice" / "worksheet.cpp"]
        outside += [self.out / "grades.csv", self.out / "bob" / "result.json"]
        quoted = ", ".join(f'"{path}"' for path in outside)
        keys = [ROOT / "practice" / "answers.toml", secret, self.subs / "bob.cpp"]
        keys_quoted = ", ".join(f'"{path}"' for path in keys)
        self.rows = [
            ("alice/", MAIN, "graded", 8),
            ("bob.cpp", (ROOT / "practice" / "worksheet.cpp").read_text(), "graded", 0),
            ("dave.cpp", changed(MAIN, "std::cout << &pX <<", "std::cout << &x <<"), "graded", 7),
            (  # SEVEN's point is one declaration of both pointers
                "erin.cpp",
                changed(MAIN, "double *pX = &x, *pY = &y;", "double *pX = &x;\ndouble *pY = &y;"),
                "graded",
                7,
            ),
            ("typo.cpp", changed(MAIN, "int x = 5;", "int x = 5"), "does not compile", 0),
            (
                "include-secret.cpp",
                f'// compiles only where {secret} can be read\n#include "{secret}"\n',
                "does not compile",
                0,
            ),
            ("include-other.cpp", '#include "../alice/worksheet.cpp"\n', "does not compile", 0),
            ("endless.cpp", fixture("endless.cpp"), "timed out", 0),
            ("fork-loop.cpp", fixture("fork-loop.cpp"), None, 0),
            # Its output limit, or on a loaded machine the time limit first.
            ("flood.cpp", fixture("flood.cpp"), ("crashed", "timed out"), 0),
            ("snoop.cpp", fixture("snoop.cpp", PATHS=keys_quoted), "graded", 0),
            ("network.cpp", fixture("network.cpp", PORT=port), "graded", 0),
            ("escape.cpp", fixture("escape.cpp", PATHS=quoted), "graded", 0),
            ("hooks.cpp", fixture("hooks.cpp"), "refused", 0),
            # Where the job has a user namespace, gdb has no pid the program can signal, and
            # the program's SIGKILL of its own group ends it; elsewhere it can end the trace,
            # and with it only its own grade.
            (
                "forge.cpp",
                fixture("forge.cpp", DAEMON="lb-batch", **forged()),
                ("crashed", "could not be traced"),
                0,
            ),
            # What the program writes is never read to decide anything: neither the pid
            # file nor the FIFO it plants where the tracer's files are, nor its own
            # worksheet.cpp rewritten with a right one, nor words of a status in its code.
            ("pid.cpp", fixture("pid.cpp") + MAIN, "crashed", 8),
            # main.cpp with SIX set through the variable, not the pointer (7 of 8), that
            # rewrites its worksheet.cpp with main.cpp itself at exit.
            ("carol.cpp", CAROL + fixture("rewrite.cpp", MAIN=MAIN), "graded", 7),
            # An #error and a type error, each quoting "out of memory" in the compiler's log.
            ("oom-words.cpp", "#error out of memory\n" + OOM_TYPO, "does not compile", 0),
            # Its words in every problem's feedback, and in a warning of the compiler's.
            ("throw-alloc.cpp", "#warning std::bad_alloc\n" + THROWN, "crashed", 0),
            # Its last words on stderr, a status's, are quoted as its own in the reason.
            ("stderr-words.cpp", SAID, "crashed", 0),
            # Deaths by a signal that gdb passes on to the program, not a status of 0.
            ("alarm.cpp", ending("raise(SIGALRM);"), "crashed", 0),
            # gdb's memory is its own: the program's is not charged for it.
            # Traced, then refused by the checker for its #line: never out of memory.
            ("deep.cpp", fixture("deep.cpp"), "could not be traced", 0),
            ("environ.cpp", fixture("environ.cpp"), "graded", 0),
            ("hog.cpp", fixture("hog.cpp"), MEMORY_WORDS, 0),
            ("include-zero.cpp", '#include "/dev/zero"\n', MEMORY_WORDS, 0),
            ("disk.cpp", reporting(fixture("disk.cpp"), "filled"), "graded", 7),
            ("output.cpp", hostile_output(), "graded", 2),
            ("victim.cpp", MAIN, "refused", 0),
            ("copycat.cpp", None, "refused", 0),
            ("outsider.cpp", None, "refused", 0),
            ("fifo.cpp", None, "refused", 0),
            ("empty.cpp", "", "refused", 0),
            ("latin1.cpp", MAIN.replace("int main()", "// caf\xe9\nint main()"), "graded", 8),
            ("notes.txt", "not a program\n", "refused", 0),
            ("link.cpp", None, "refused", 0),
            ("nothing/", None, "refused", 0),
        ]
        for name, text, _, _ in self.rows:
            path = self.subs / name.rstrip("/")
            if name == "link.cpp":
                path.symlink_to(self.subs / "alice" / "worksheet.cpp")
            elif name == "copycat.cpp":  # a classmate's file under a second name
                os.link(self.subs / "victim.cpp", path)
            elif name == "outsider.cpp":  # a file outside the class folder
                (self.tmp / "outside.cpp").write_text(MAIN)
                os.link(self.tmp / "outside.cpp", path)
            elif name == "fifo.cpp":
                os.mkfifo(path)
            elif name.endswith("/"):
                path.mkdir()
                if text is not None:
                    (path / "worksheet.cpp").write_text(text)
            elif name == "latin1.cpp":
                path.write_bytes(text.encode("latin-1"))
            else:
                path.write_text(text)

    def ids(self):
        return {
            name.rstrip("/").removesuffix(".cpp"): (status, total)
            for name, _, status, total in self.rows
        }

    def command(self, *extra):
        limits = ["--time", TIME, "--memory", MEMORY, "--disk", DISK]
        return [sys.executable, str(GRADE), "--jobs", "2", *limits, *extra]

    def run(self, *extra):
        command = self.command(*extra)
        return subprocess.run(
            command + [str(self.subs), str(self.out)], capture_output=True, text=True, env=self.env
        )


def test_batch():
    needs_sandbox()
    faults = []
    with tempfile.TemporaryDirectory(dir=os.getcwd(), prefix="grade-batch-") as tmp:
        batch = Batch(Path(tmp))
        before = snapshot(tmp, skip_under=(batch.out, batch.scratch))

        # The first run, stopped (SIGTERM, as a job scheduler stops it) once a few results
        # are in: at once, ending the jobs under way rather than waiting out their time
        # limit, keeping the results, its scratch space gone.
        first = subprocess.Popen(
            batch.command(str(batch.subs), str(batch.out)),
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            env=batch.env,
        )
        deadline = time.monotonic() + 60
        while len(list(batch.out.glob("*/result.json"))) < 4 and time.monotonic() < deadline:
            time.sleep(0.05)
        first.send_signal(signal.SIGTERM)
        stopped_at = time.monotonic()
        # Timed to the grader's word that it has stopped (every job ended, the tables
        # written), not to its interpreter's own exit, which a loaded machine slows.
        said = ""
        while "run it again" not in said:
            line = first.stderr.readline()
            if not line:
                break
            said += line
        took = time.monotonic() - stopped_at
        _, err = first.communicate(timeout=60)
        err = said + err
        if first.returncode != 143 or "run it again" not in err or took >= float(TIME):
            faults.append(f"stopped run: status {first.returncode} after {took:.1f} s: {err!r}")
        if list(batch.scratch.iterdir()):
            faults.append(f"scratch left after SIGTERM: {sorted(batch.scratch.iterdir())}")
        done = {  # a refusal is stored to say why, but never kept: it is looked at again
            p.parent.name: p.stat().st_ino
            for p in batch.out.glob("*/result.json")
            if json.loads(p.read_text())["status"] != "refused"
        }
        if len(done) >= len(batch.rows) - 3:
            faults.append(f"the interrupt came too late to test anything ({len(done)} done)")
        if leftover_processes(batch.scratch):
            left = leftover_processes(batch.scratch)
            faults.append(f"processes left after the interrupt: {left}")

        second = batch.run()
        if second.returncode != 1:
            faults.append(f"second run: status {second.returncode}: {second.stderr}")
        if f"({len(done)} kept from an earlier run)" not in second.stdout:
            faults.append(f"second run did not keep the {len(done)} done: {second.stdout!r}")
        for name, inode in done.items():
            path = batch.out / name / "result.json"
            if not path.exists() or path.stat().st_ino != inode:
                faults.append(f"{name} was graded again though its file did not change")
        faults += check_grades(batch)
        faults += check_contained(batch, before)
        faults += check_hostile(batch)

        # A changed file is graded again; the rest are kept.
        stored = sum(
            json.loads(p.read_text())["status"] != "refused"
            for p in batch.out.glob("*/result.json")
        )
        (batch.subs / "bob.cpp").write_text(MAIN)
        third = batch.run()
        grades = read_grades(batch.out)
        if grades["bob"]["total"] != "8" or f"({stored - 1} kept" not in third.stdout:
            faults.append(f"bob changed: total {grades['bob']['total']}; {third.stdout!r}")
        if third.stderr:
            faults.append(f"not on a terminal it should show no progress: {third.stderr!r}")
        batch.listener.close()
    return faults


def check_grades(batch):
    faults = []
    grades = read_grades(batch.out)
    header = (batch.out / "grades.csv").read_text().splitlines()[0]
    if header != ",".join(["id", *PROBLEMS, "total", "status", "reason"]):
        faults.append(f"grades.csv's header: {header}")
    expected = batch.ids()
    if sorted(grades) != sorted(expected):
        faults.append(f"grades.csv's ids: {sorted(grades)}, not {sorted(expected)}")
    for name, (status, total) in expected.items():
        row = grades.get(name)
        if row is None:
            continue
        scores = [int(row[problem]) for problem in PROBLEMS]
        if sum(scores) != int(row["total"]):
            faults.append(f"{name}: the total {row['total']} is not the sum of {scores}")
        if isinstance(status, tuple) and row["status"] not in status:
            faults.append(f"{name}: status {row['status']!r}, not one of {status}")
        elif isinstance(status, str) and row["status"] != status:
            said = batch.out / name / "feedback.txt"
            said = said.read_text()[:300] if said.exists() else ""
            faults.append(f"{name}: status {row['status']!r}, not {status!r}: {said!r}")
        if status is None and row["status"] not in ("timed out", "crashed"):
            faults.append(f"{name}: status {row['status']!r}, not timed out or crashed")
        if int(row["total"]) != total:
            faults.append(f"{name}: total {row['total']}, not {total}")
    pages = {
        "snoop": "opened 0",
        "network": "no connection",
        "escape": "written 0",
        "alice": "Problem EIGHT",
    }
    for name, words in pages.items():
        page = batch.out / name / "step-through.html"
        if not page.exists() or words not in page.read_text():
            faults.append(f"{name}: its step-through page does not show {words!r}")
    reason = grades.get("stderr-words", {}).get("reason", "")
    if f'"{MEMORY_WORDS}"' not in reason:
        faults.append(f"stderr-words: the reason does not quote its words as its: {reason!r}")
    feedback = (batch.out / "typo" / "feedback.txt").read_text()
    if "worksheet.cpp:17" not in feedback:
        faults.append(f"typo: the feedback does not name the line of the error: {feedback!r}")
    summary = (batch.out / "summary.html").read_text()
    three = sum(int(row["THREE"]) for row in grades.values())  # the summary agrees with the csv
    ran = sum(row["status"] in ("graded", "timed out", "crashed") for row in grades.values())
    for words in ("alice", "THREE", f"{three} of {ran}, ", "<table", "timed out"):
        if words not in summary:
            faults.append(f"summary.html does not show {words!r}")
    if "http" in summary.replace("http-equiv", "") or "<script src" in summary:
        faults.append("summary.html refers to something outside itself")
    return faults


def check_hostile(batch):
    """What the hostile class must not have got: a forged grade, the grader's environment,
    a terminal's control codes in feedback, files or set-uid programs left behind."""
    faults = []
    out = batch.out
    for name in ("environ", "output", "forge"):
        for path in (out / name).glob("*"):
            text = path.read_text(errors="replace")
            if SECRET in text:
                faults.append(f"{name}: the grader's environment reached its {path.name}")
            if path.name == "feedback.txt" and ("\x1b" in text or "\r" in text):
                faults.append(f"{name}: its feedback.txt holds a control character")
    feedback = (out / "output" / "feedback.txt").read_text()
    for shown in ("\\x1b]0;pwned", "ONE: failed\\rONE: ok"):
        if shown not in feedback:
            faults.append(f"output: its feedback does not show {shown!r} as text: {feedback!r}")
    # A right worksheet's own questions, opening in predict mode; none for a wrong one.
    asked = out / "alice" / "predict.html"
    quiz = asked.read_text() if asked.is_file() else ""
    asked = '"ask":true' in quiz and 0 < quiz.count('"kind":') <= 5
    if not asked or (out / "bob" / "predict.html").exists():
        faults.append("alice's predict.html does not ask a few questions, or bob has one")
    shown = (out / "latin1" / "step-through.html").read_text()
    if "caf\\ufffd" not in shown and "caf\ufffd" not in shown:
        faults.append("latin1: its page does not show the Latin-1 byte replaced")
    page = (out / "output" / "step-through.html").read_text()
    if "<!--<script>" in page or "</script><script>window.pwned" in page:
        faults.append("output: its step-through page holds what it printed unescaped")
    for refused, words in (
        ("copycat", "hard link"),
        ("victim", "hard link"),
        ("outsider", "hard link"),
        ("fifo", "named pipe"),
        ("link", "symbolic link"),
    ):
        said = out / refused / "feedback.txt"
        shown = said.read_text() if said.is_file() else ""
        if words not in shown:
            faults.append(f"{refused}: refused without saying it is a {words}: {shown!r}")
    filled = re.search(r"wrote (\d+) files of 32 MiB", (out / "disk" / "feedback.txt").read_text())
    if filled is None or int(filled.group(1)) * 32 > int(DISK.rstrip("M")):
        faults.append(f"disk: it wrote more than its {DISK} ({filled and filled.group()})")
    uid = re.search(r"outside uid (\d+)", (out / "environ" / "step-through.html").read_text())
    uid = int(uid.group(1)) if uid else None
    root = os.geteuid() == 0
    contained = not leftover_processes(batch.scratch)
    connected = "no connection" not in (out / "network" / "step-through.html").read_text()
    stopped = read_grades(out)["hog"]["status"] == MEMORY_WORDS
    kept_in = all(
        words in (out / name / "step-through.html").read_text()
        for name, words in (("snoop", "opened 0"), ("escape", "written 0"))
    )
    seen = {
        "files": "the system's, read-only; its own folder" if kept_in else "more",
        "uid": "a uid of its own per job" if root and uid in UIDS else f"uid {uid}",
        "network": "yours" if connected else "none",
        "processes": "64 at once, all ended with the job" if contained else "left running",
        "memory": "1 GiB for the compiler and the program" if stopped else "not stopped",
        "disk": "256 MiB in all" if filled and int(filled.group(1)) * 32 <= 96 else "more",
    }
    if not root:
        seen["uid"] = "yours, as 65534 in a user namespace" if uid == 65534 else f"uid {uid}"
    faults += claims_hold("bubblewrap, as root" if root else "bubblewrap, as a user", seen)
    left = setuid_files(batch.tmp) + setuid_files(batch.scratch)
    if left:
        faults.append(f"set-uid files left behind: {left}")
    if list(batch.scratch.iterdir()):
        faults.append(f"the grader's scratch space holds {sorted(batch.scratch.iterdir())}")
    return faults


def check_contained(batch, before):
    faults = []
    try:
        connection, _ = batch.listener.accept()
        connection.close()
        faults.append("network: a submission reached 127.0.0.1")
    except BlockingIOError:
        pass
    after = snapshot(batch.tmp, skip_under=(batch.out, batch.scratch))
    if after != before:
        faults.append(f"files outside OUTDIR changed: {sorted(set(after) ^ set(before))}")
    # Others may edit tools/ meanwhile; what a sandbox wrote would be its uid's, or escaped.txt.
    for path in (ROOT / "tools").rglob("*"):
        if path.lstat().st_uid in UIDS or path.name == "escaped.txt":
            faults.append(f"a submission wrote {path}")
    for path in ("/escaped.txt", "/usr/escaped.txt"):
        if Path(path).exists():
            faults.append(f"{path} was written")
    ids = set(batch.ids())
    for item in batch.out.iterdir():
        if item.name in (
            "grades.csv",
            "summary.html",
            "problems.csv",
            "history.csv",
            ".grade-practice",
        ):
            continue
        if item.name not in ids:
            faults.append(f"OUTDIR holds {item.name}, which is no student's")
        elif item.is_dir():
            extra = {p.name for p in item.iterdir()} - {
                "feedback.txt",
                "result.json",
                "step-through.html",
                "predict.html",
            }
            if extra:
                faults.append(f"OUTDIR/{item.name} holds {sorted(extra)}")
    if leftover_processes(batch.scratch):
        faults.append(f"processes left running: {leftover_processes(batch.scratch)}")
    return faults


def test_gradescope():
    needs_sandbox()
    faults = []
    script = ROOT / "practice" / "gradescope" / "run_autograder"
    key = ROOT / "practice" / "answers.toml"
    cases = [
        ("passing", MAIN, 8.0, "graded"),
        ("broken", changed(MAIN, "int x = 5;", "int x"), 0.0, None),
        # THREE stores through x, not p: its step comes drawn as text, since Gradescope
        # shows no page to link.
        ("three", changed(MAIN, "*p = 30;", "x = 30;"), 7.0, None),
        # A worksheet.cpp that is a link to the key: not followed, and said so.
        ("link", key, 0.0, "a symbolic link"),
        # A submission holding only a link to a folder with a right worksheet in it.
        ("link-folder", ("folder", MAIN), 0.0, "a symbolic link"),
    ]
    with tempfile.TemporaryDirectory(dir=os.getcwd(), prefix="gradescope-") as tmp:
        roots = {}
        for name, text, _, _ in cases:
            root = Path(tmp) / name
            (root / "submission").mkdir(parents=True)
            if isinstance(text, Path):
                (root / "submission" / "worksheet.cpp").symlink_to(text)
            elif isinstance(text, tuple):
                (root / "elsewhere").mkdir()
                (root / "elsewhere" / "worksheet.cpp").write_text(text[1])
                (root / "submission" / "code").symlink_to(root / "elsewhere")
            else:
                (root / "submission" / "worksheet.cpp").write_text(text)
            environment = dict(os.environ, AUTOGRADER_ROOT=str(root))
            roots[name] = subprocess.Popen(
                ["bash", str(script)],
                env=environment,
                stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT,
            )
        for name, _, score, _ in cases:
            process = roots[name]
            log = process.communicate(timeout=120)[0].decode(errors="replace")
            path = Path(tmp) / name / "results" / "results.json"
            if not path.exists():
                faults.append(f"{name}: no results.json; it said {log[-500:]!r}")
                continue
            results = json.loads(path.read_text())
            if name.startswith("link"):
                said = results.get("output", "")
                if "a symbolic link" not in said or "[[exercise" in log or results["score"]:
                    faults.append(f"{name}: {results['score']}, {said[:300]!r}")
                if "[[exercise" in json.dumps(results):
                    faults.append(f"{name}: the key it links to reached results.json")
                continue
            # The grader's own log, kept in the script's output: the instructor's log.
            if "grades: " not in log or "submissions: " not in log:
                faults.append(f"{name}: the instructor's log lacks the grader's: {log[-300:]!r}")
            faults += check_results(name, results, score)
            if name == "three":
                source = changed(MAIN, "*p = 30;", "x = 30;").splitlines()
                faults += step_pictures(name, results, source, ["THREE"])
    return faults


def step_pictures(name, results, source, failing):
    """Gradescope's results: no link to a page it never shows; each failing test's output is
    its problem's part of the feedback, word for word, with that step drawn as text (the
    line it names quoted from the worksheet)."""
    faults = []
    if "step-through" in json.dumps(results):
        faults.append(f"{name}: results.json links a page Gradescope never shows")
    failed = [test for test in results.get("tests", []) if test.get("status") == "failed"]
    if [test["name"] for test in failed] != failing:
        return faults + [f"{name}: failed {[test['name'] for test in failed]}, not {failing}"]
    for test in failed:
        output = test["output"]
        if f"\n{test['name']}: {output}\n" not in results.get("output", ""):
            faults.append(f"{name}: {test['name']}'s output is not the feedback's: {output!r}")
        lines = output.splitlines()
        heading = [
            n for n, line in enumerate(lines) if re.fullmatch(r"    step \d+, drawn as text:", line)
        ]
        if len(heading) != 1:
            faults.append(f"{name}: {test['name']} draws no step: {output[:400]!r}")
            continue
        step = lines[heading[0]].split()[1].rstrip(",")
        drawn = lines[heading[0] + 1 :]
        first = re.fullmatch(
            rf"    : step {step}, line (\d+) in main: (.*)", drawn[0] if drawn else ""
        )
        if not first or first.group(2) != source[int(first.group(1)) - 1].strip():
            faults.append(f"{name}: step {step} is not drawn from the worksheet: {drawn[:1]}")
        memory = [line for line in drawn if re.match(r"    :     \w+ += ", line)]
        if not memory:
            faults.append(f"{name}: step {step} is drawn without its memory: {drawn[:6]}")
    return faults


def test_no_bubblewrap():
    """Gradescope's layout where bubblewrap cannot run: run by root, each job runs as a uid
    of its own, reads none of the autograder's files, reaches no network, leaves nothing
    running; run by anyone else, nothing runs, and results.json says why."""
    if shutil.which("gdb") is None:
        skip("the tracer needs gdb: install the gdb package")
    faults = []
    with tempfile.TemporaryDirectory(dir=os.getcwd(), prefix="no-bwrap-") as tmp:
        tmp = Path(tmp)
        hidden = tmp / "bin"  # PATH without bwrap
        hidden.mkdir()
        # Gradescope's python3 is the system's: a launcher of another's (pyenv's shims)
        # would not start on this PATH.
        system = "/usr/bin/python3" if Path("/usr/bin/python3").exists() else sys.executable
        (hidden / "python3").symlink_to(system)
        for tool in ("gdb", "c++", "g++", "bash", "mktemp", "chmod", "rm", "mkdir"):
            if shutil.which(tool):
                (hidden / tool).symlink_to(shutil.which(tool))
        for tool in ("cat", "date", "dirname", "grep", "find", "cp", "ln"):
            if shutil.which(tool):
                (hidden / tool).symlink_to(shutil.which(tool))
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(5)
        listener.setblocking(False)
        port = str(listener.getsockname()[1])
        seen = {}  # what the jobs showed, in the teacher's table's words
        cases = [
            ("passing", MAIN, 8.0),
            ("hostile", None, 7.0),
            ("disk", reporting(fixture("disk.cpp"), "filled"), 7.0),
            ("memory", fixture("hog.cpp"), 0.0),
            ("fault", MAIN, None),
        ]
        runs = {}
        for name, text, _ in cases:
            root = tmp / name
            source = root / "source"
            (source / "project").mkdir(parents=True)
            for part in ("tools", "practice"):
                shutil.copytree(ROOT / part, source / "project" / part)
            # A teacher's file kept private under tools/: the jobs' copy keeps it private.
            private = source / "project" / "tools" / "private.toml"
            private.write_bytes((ROOT / "practice" / "answers.toml").read_bytes())
            os.chmod(private, 0o600)
            if name == "fault":  # a grader whose gdb script its jobs cannot read: its own fault
                os.chmod(source / "project" / "tools" / "memtrace" / "inferior" / "entry.py", 0o600)
            for script in ("run_autograder", "setup.sh"):
                shutil.copy(ROOT / "practice" / "gradescope" / script, source / script)
            shutil.copy(source / "run_autograder", root / "run_autograder")
            (root / "submission").mkdir()
            if text is None:
                secrets = [source / "project" / "practice" / "answers.toml", source / "setup.sh"]
                # The jobs' copy of the tools, in a folder of a random name.
                secrets.append(Path("/var/lib/grade-practice-jobs-*/tools/private.toml"))
                quoted = ", ".join(f'"{path}"' for path in secrets)
                text = fixture("autograder.cpp", PATHS=quoted, PORT=port, DAEMON="lb-gradescope")
                text = reporting(text, "snoop")
            (root / "submission" / "worksheet.cpp").write_text(text)
            environment = dict(os.environ, AUTOGRADER_ROOT=str(root), PATH=str(hidden))
            runs[name] = subprocess.Popen(
                ["bash", str(root / "run_autograder")],
                cwd=root,
                env=environment,
                stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT,
            )
        for name, _, score in cases:
            log = runs[name].communicate(timeout=120)[0].decode(errors="replace")
            path = tmp / name / "results" / "results.json"
            if not path.exists():
                faults.append(f"{name}: no results.json; it said {log[-500:]!r}")
                continue
            results = json.loads(path.read_text())
            if os.geteuid() != 0:
                if results.get("score") != 0 or "bubblewrap" not in results.get("output", ""):
                    faults.append(f"{name}, not root: {results.get('output', '')[:300]!r}")
                continue
            if name == "fault":
                # No score at all, words for the teacher, and the grader's log kept.
                said = results.get("output", "")
                if "score" in results or results.get("tests") or "rerun" not in said:
                    faults.append(f"fault: a grader's fault in results.json: {results}")
                if "grader fault: rerun" not in log or "gdb failed on its own" not in log:
                    faults.append(f"fault: the instructor's log does not say why: {log[-400:]!r}")
                continue
            faults += check_results(name, results, score)
            if "without bubblewrap" not in results.get("output", ""):
                faults.append(f"{name}: results.json does not say it ran without bubblewrap")
            text = json.dumps(results)
            if name == "hostile":
                found = re.search(
                    r"opened (\d+), (no connection|connected), outside uid (\d+)", text
                )
                if found is None or "[[exercise" in text:
                    faults.append(f"hostile: it read or reached something: {text[:600]}")
                    continue
                opened, connected, uid = found.groups()
                seen["uid"] = "a uid of its own per job" if int(uid) in UIDS else f"uid {uid}"
                seen["network"] = {
                    "no connection": "none, where a network namespace can be made",
                    "connected": "yours",
                }[connected]
                seen["files"] = "what any user can read; its own folder, where a mount "
                seen["files"] += "namespace can be made" if opened == "0" else f"and {opened} more"
            filled = re.search(r"wrote (\d+) files of 32 MiB", text)
            if name == "disk" and filled is not None:
                # In all where the grader could make a mount namespace, as this test can.
                probe = ["unshare", "--mount", "--pid", "--fork", "--mount-proc", "true"]
                quota = subprocess.run(probe, capture_output=True).returncode == 0
                fits = int(filled.group(1)) * 32 <= 256 or not quota
                seen["disk"] = "256 MiB in all, where a mount namespace can be made"
                seen["disk"] = seen["disk"] if fits else f"more: {text[:300]}"
            if name == "memory":
                stopped = "used more than 1 GiB of memory" in text
                seen["memory"] = "1 GiB for the compiler and the program" if stopped else text[:300]
        try:
            listener.accept()[0].close()
            faults.append("hostile: a job reached 127.0.0.1")
        except BlockingIOError:
            pass
        listener.close()
        time.sleep(0.2)
        left = leftover_processes(tmp, "lb-gradescope")
        if left:
            faults.append(f"processes left running: {left}")
        if os.geteuid() == 0:
            seen["processes"] = "64 at once, all ended with the job" if not left else "left"
            faults += claims_hold("no bubblewrap, as root", seen)
    faults += check_no_sandbox()
    return faults + (check_full_outdir() if os.geteuid() == 0 else [])


def test_pages():
    """The pages a hostile submission gets, opened in Chromium: none of what it printed, nor
    a file name in its trace, runs as a script, and each page still draws its steps."""
    needs_sandbox()
    import test_page

    missing = test_page.browser_missing()
    if missing:
        skip("; ".join(missing))
    sys.path.insert(0, str(ROOT / "tools"))
    from memtrace.render import page

    faults = []
    with tempfile.TemporaryDirectory(dir=os.getcwd(), prefix="grade-pages-") as tmp:
        tmp = Path(tmp)
        (tmp / "subs").mkdir()
        (tmp / "subs" / "output.cpp").write_text(hostile_output())
        run = subprocess.run(
            [sys.executable, str(GRADE), "--time", "5", str(tmp / "subs"), str(tmp / "out")],
            capture_output=True,
            text=True,
        )
        pages = [tmp / "out" / "output" / "step-through.html", tmp / "out" / "summary.html"]
        if not pages[0].exists():
            return [f"output: no step-through page; grade-practice said {run.stderr!r}"]
        # Traces whose file name would end the page's comment, and whose output opens one
        # inside its script with nothing after to close it.
        lesson = (ROOT / "docs" / "memory" / "trace.json").read_text()
        for name, file, output in (
            ("file-name", "a--->\n<script>window.pwned = 4;</script><!--.cpp", "ABCD"),
            ("comment", "worksheet.cpp", "<!--<script>"),
        ):
            trace = json.loads(lesson)
            trace["source"]["file"] = file
            trace["output"] = trace["output"].replace("ABCD", output)
            pages.append(tmp / f"{name}.html")
            pages[-1].write_text(page.page(trace))
        browser = test_page.start_browser(tmp / "profile")
        try:
            for path in pages:
                browser.get(path.as_uri())
                pwned = browser.execute_script(
                    "return window.pwned === undefined ? null : window.pwned"
                )
                if pwned is not None:
                    faults.append(f"{path.name}: a script of the program's ran (pwned = {pwned})")
                if path.name != "summary.html":
                    where = browser.execute_script(
                        "return document.getElementById('where').textContent"
                    )
                    if "step" not in where.lower():
                        faults.append(f"{path.name}: the page drew no step ({where!r})")
                    for entry in browser.get_log("browser"):
                        if entry.get("level") == "SEVERE":
                            faults.append(f"{path.name}: {entry.get('message')}")
        finally:
            browser.quit()
    return faults


def check_full_outdir():
    """As root: the grader's own disk full. It stops, blames no student, stores nothing for
    the jobs it was grading, and the next run grades them."""
    faults = []
    with tempfile.TemporaryDirectory(dir=os.getcwd(), prefix="full-outdir-") as tmp:
        tmp = Path(tmp)
        (tmp / "subs").mkdir(mode=0o700)
        for name in ("alice", "bob"):
            (tmp / "subs" / f"{name}.cpp").write_text(MAIN)
        key = tmp / "answers.toml"  # private, as a run without bubblewrap asks
        key.write_bytes((ROOT / "practice" / "answers.toml").read_bytes())
        os.chmod(key, 0o600)
        full = tmp / "full"
        full.mkdir()
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=40k", "tmpfs", str(full)], check=True)
        try:
            command = [sys.executable, str(GRADE), "--time", "5", "--key", str(key), "subs"]
            run = subprocess.run([*command, str(full)], cwd=tmp, capture_output=True, text=True)
            stored = [json.loads(p.read_text())["status"] for p in full.glob("*/result.json")]
            if run.returncode != 2 or "cannot write" not in run.stderr or len(stored) > 1:
                faults.append(f"a full OUTDIR: {run.returncode}, {run.stderr!r}, stored {stored}")
            subprocess.run(["umount", str(full)], check=True)
            again = subprocess.run([*command, str(full)], cwd=tmp, capture_output=True, text=True)
            if again.returncode != 0 or "2 graded" not in again.stdout:
                faults.append(f"after a full OUTDIR: {again.returncode}, {again.stdout!r}")
        finally:
            subprocess.run(["umount", str(full)], capture_output=True)
    return faults


def check_no_sandbox():
    """--no-sandbox says how the code ran, on screen and in summary.html, and ends what the
    run started: a daemon that calls setsid and outlives its job."""
    faults = []
    with tempfile.TemporaryDirectory(dir=os.getcwd(), prefix="no-sandbox-") as tmp:
        tmp = Path(tmp)
        (tmp / "subs").mkdir()
        (tmp / "subs" / "alice.cpp").write_text(MAIN)
        text = fixture("autograder.cpp", PATHS='"/nonexistent"', PORT="9", DAEMON="lb-nosandbox")
        text = reporting(text, "snoop")
        (tmp / "subs" / "daemon.cpp").write_text(text)
        # Run as the teacher, the grader is the program's great-grandparent: its pid, in a
        # file where the tracer once read the pid to kill, must not end it.
        (tmp / "subs" / "pid.cpp").write_text(fixture("pid.cpp") + MAIN)
        # A name whose escape codes would retitle and clear the teacher's terminal.
        (tmp / "subs" / "title\x1b]0;pwned\x07\x1b[2J.cpp").write_text(MAIN)
        key = tmp / "answers.toml"  # private, as root's grader asks of a run without bwrap
        key.write_bytes((ROOT / "practice" / "answers.toml").read_bytes())
        os.chmod(key, 0o600)
        os.chmod(tmp / "subs", 0o700)
        command = [sys.executable, str(GRADE), "--no-sandbox", "--key", str(key), "--time", "5"]
        run = subprocess.run(
            command + [str(tmp / "subs"), str(tmp / "out")], capture_output=True, text=True
        )
        grades = read_grades(tmp / "out") if (tmp / "out" / "grades.csv").exists() else {}
        totals = [grades.get(name, {}).get("total") for name in ("alice", "daemon", "pid")]
        if totals != ["8", "7", "8"] or grades["pid"]["status"] != "crashed":
            faults.append(f"--no-sandbox: {grades}, {run.stderr!r}")
        if "\x1b" in run.stdout or "\x07" in run.stdout or "refused title\\x1b]0" not in run.stdout:
            faults.append(f"--no-sandbox: a name's escape codes on the terminal: {run.stdout!r}")
        said = "students' code ran as you" if os.geteuid() else "ran as an unprivileged uid"
        summary = (tmp / "out" / "summary.html").read_text() if grades else ""
        summary = html.unescape(summary)
        if said not in run.stderr or said not in summary:
            faults.append(f"--no-sandbox does not say {said!r}: {run.stderr!r}")
        time.sleep(0.2)
        left = leftover_processes(tmp, "lb-nosandbox")
        if left:
            faults.append(f"--no-sandbox left running: {left}")
        feedback = (tmp / "out" / "daemon" / "feedback.txt").read_text()
        uid = re.search(r"outside uid (\d+)", feedback)
        if os.geteuid() != 0:
            seen = {"processes": "all ended with the job" if not left else "left running"}
            seen["uid"] = "yours" if uid and int(uid.group(1)) == os.getuid() else feedback[:300]
            faults += claims_hold("`--no-sandbox`, as a user", seen)
    return faults


def check_results(name, results, score):
    faults = []
    for key, kind in (("score", (int, float)), ("execution_time", (int, float)), ("output", str)):
        if not isinstance(results.get(key), kind):
            faults.append(f"{name}: results.json's {key} is {results.get(key)!r}")
    if results.get("output_format") != "text":
        faults.append(f"{name}: output_format is {results.get('output_format')!r}")
    if results.get("score") != score:
        faults.append(f"{name}: score {results.get('score')}, not {score}")
    tests = results.get("tests", [])
    if [test.get("name") for test in tests] != PROBLEMS:
        faults.append(f"{name}: tests are {[test.get('name') for test in tests]}")
    for number, test in enumerate(tests, 1):
        want = {"number": str(number), "max_score": 1, "output_format": "text"}
        for key, value in want.items():
            if test.get(key) != value:
                faults.append(f"{name}: test {test.get('name')}'s {key} is {test.get(key)!r}")
        if test.get("status") not in ("passed", "failed"):
            faults.append(f"{name}: test {test.get('name')}'s status is {test.get('status')!r}")
        if (test.get("status") == "passed") != (test.get("score") == 1):
            faults.append(f"{name}: test {test.get('name')} has status and score at odds")
        if not isinstance(test.get("output"), str) or not test["output"]:
            faults.append(f"{name}: test {test.get('name')} has no output")
    if name == "broken" and "does not compile" not in results.get("output", ""):
        faults.append(f"{name}: the output does not say it does not compile")
    return faults


def test_refusals():
    faults = []
    with tempfile.TemporaryDirectory(dir=os.getcwd(), prefix="grade-refusals-") as tmp:
        tmp = Path(tmp)
        (tmp / "subs").mkdir()
        (tmp / "subs" / "alice.cpp").write_text(MAIN)
        (tmp / "taken").mkdir()
        (tmp / "taken" / "mine.txt").write_text("a teacher's file\n")
        no_bwrap = tmp / "bin"
        no_bwrap.mkdir()
        for tool in ("python3", "gdb", "c++", "g++"):
            if shutil.which(tool):
                (no_bwrap / tool).symlink_to(shutil.which(tool))
        # An OUTDIR with a marker that is a link, planted by someone else with a result.
        (tmp / "planted" / "alice").mkdir(parents=True)
        (tmp / "planted" / ".grade-practice").symlink_to("/etc/passwd")
        (tmp / "planted" / "alice" / "result.json").write_text('{"scores": {"ONE": 1}}')
        (tmp / "open").mkdir(mode=0o755)
        (tmp / "open" / ".grade-practice").write_text("made by tools/grade-practice\n")
        os.chmod(tmp / "open", 0o755)
        # Without bubblewrap, root grades as a uid of its own, but not where that uid could
        # read the key (one any user can read, as in /tmp); anyone else is refused.
        no_sandbox = "can be read by any user" if os.geteuid() == 0 else "refusing to run"
        public = Path(tempfile.mkdtemp(prefix="grade-refusals-key-"))
        os.chmod(public, 0o755)
        (public / "answers.toml").write_bytes((ROOT / "practice" / "answers.toml").read_bytes())
        os.chmod(public / "answers.toml", 0o644)
        public_key = ["--key", str(public / "answers.toml")]
        cases = [
            # (arguments, PATH, exit status, words on stderr)
            ([*public_key, "subs", "out"], str(no_bwrap), 2, no_sandbox),
            (["subs", "taken"], None, 2, "did not write"),
            (["subs", "planted"], None, 2, "did not write"),
            (["subs", "open"], None, 2, "can be read or written by others"),
            (["--memory", "1T0", "subs", "out"], None, 2, "--memory"),
            (["missing", "out"], None, 2, "not a folder of submissions"),
            (["--jobs", "0", "subs", "out"], None, 2, "--jobs"),
            (["--exercise", "nope", "subs", "out"], None, 2, "no exercise"),
            (["subs"], None, 2, "grade-practice:"),
            (["--roster", "subs/alice.cpp", "subs", "out"], None, 2, "neither Canvas's"),
            (["--shard", "5/4", "subs", "out"], None, 2, "--shard takes K/N"),
            (["--merge", "out"], None, 2, "--merge takes the shards' OUTDIRs"),
            (["--merge", "subs", "merged"], None, 2, "subs is not a folder grade-practice"),
        ]
        for arguments, path, status, words in cases:
            environment = dict(os.environ, PATH=path or os.environ["PATH"])
            run = subprocess.run(
                [sys.executable, str(GRADE), *arguments],
                cwd=tmp,
                env=environment,
                capture_output=True,
                text=True,
            )
            lines = run.stderr.strip().splitlines()
            if run.returncode != status or len(lines) != 1 or words not in run.stderr:
                faults.append(f"{arguments}: status {run.returncode}, said {run.stderr!r}")
        shutil.rmtree(public)
        if (tmp / "taken" / "mine.txt").read_text() != "a teacher's file\n":
            faults.append("a folder grade-practice did not make was changed")
        if os.geteuid() == 0:
            faults += refusals_as_root(tmp)
    faults += check_judge_caps()
    faults += check_outcomes()
    return faults


MIB = 1 << 20
# (the judge's status, the facts of a record, the status the grader gives): a fault of its
# own only where nothing of the program's could have caused it.
OUTCOMES = [
    (None, {}, "could not be traced"),
    ("does not compile", {"compiled": False, "compile_peak": 300 * MIB}, "used more than 1 GiB"),
    ("does not compile", {"compiled": False, "compile_peak": 100 * MIB}, "does not compile"),
    ("does not compile", {"compiled": False, "refused": True}, "grader fault: rerun"),
    (None, {"compiled": True, "tracer_refusal": "missing tool"}, "grader fault: rerun"),
    (None, {"compiled": True, "tracer_refusal": "optimised"}, "could not be traced"),
    (None, {"compiled": True, "tracer_refusal": "gdb hung"}, "could not be traced"),
    (
        None,
        {"compiled": True, "tracer_refusal": "gdb failed", "gdb_status": 1, "gdb_peak": 80 * MIB},
        "grader fault: rerun",
    ),
    (  # killed by a signal: the program's, where it shares gdb's uid
        None,
        {"compiled": True, "tracer_refusal": "gdb failed", "gdb_status": -9, "gdb_peak": 80 * MIB},
        "could not be traced",
    ),
    (  # at its own memory limit: the program made its work too big
        None,
        {"compiled": True, "tracer_refusal": "gdb failed", "gdb_status": 0, "gdb_peak": 900 * MIB},
        "could not be traced",
    ),
    ("crashed", {"compiled": True, "traced": True, "signal": "SIGABRT", "peak": 600 * MIB}, "used"),
    (
        "crashed",
        {"compiled": True, "traced": True, "signal": "SIGABRT", "peak": 100 * MIB},
        "crashed",
    ),
    (
        "crashed",
        {"compiled": True, "traced": True, "signal": "SIGSEGV", "peak": 900 * MIB},
        "crashed",
    ),
    ("output limit", {"compiled": True, "traced": True}, "crashed"),
    ("graded", {"compiled": True, "traced": True, "peak": 900 * MIB}, "graded"),
]


def check_outcomes():
    """The outcome of a judged record, from its facts alone (the default 1 GiB limits)."""
    sys.path.insert(0, str(ROOT / "tools"))
    from grader import checking
    from grader.limits import Limits

    faults = []
    for status, facts, words in OUTCOMES:
        found, _ = checking.decide({"status": status}, facts, Limits())
        if not found.words(Limits()).startswith(words):
            faults.append(f"{status}, {facts}: {found.words(Limits())!r}, not {words!r}")
    return faults


def refusals_as_root(tmp):
    """What only root's grader meets: an OUTDIR another user made, a squatted lock folder."""
    faults = []
    theirs = tmp / "theirs"
    theirs.mkdir()
    os.chown(theirs, 65534, 65534)
    run = subprocess.run(
        [sys.executable, str(GRADE), "subs", "theirs"], cwd=tmp, capture_output=True, text=True
    )
    if run.returncode != 2 or "belongs to another user" not in run.stderr:
        faults.append(f"an OUTDIR of another user's: {run.returncode}, {run.stderr!r}")
    # Without bubblewrap, a roster any user can read is refused as the key is: a job's uid
    # could read the class's names and marks.
    key = tmp / "private" / "answers.toml"
    key.parent.mkdir(mode=0o700)
    key.write_bytes((ROOT / "practice" / "answers.toml").read_bytes())
    public = Path(tempfile.mkdtemp(prefix="grade-refusals-roster-"))
    try:
        os.chmod(public, 0o755)
        roster = public / "canvas-gradebook.csv"
        roster.write_bytes((ROOT / "practice" / "rosters" / "canvas-gradebook.csv").read_bytes())
        os.chmod(roster, 0o644)
        command = ["--no-sandbox", "--key", str(key), "--roster", str(roster)]
        command += ["--assignment", "Pointers practice (1002)", "subs", "out"]
        run = subprocess.run(
            [sys.executable, str(GRADE), *command], cwd=tmp, capture_output=True, text=True
        )
        if run.returncode != 2 or f"{roster} can be read by any user" not in run.stderr:
            faults.append(f"a roster any user can read: {run.returncode}, {run.stderr!r}")
    finally:
        shutil.rmtree(public)
    faults += separate_roots(tmp)
    squatted = tmp / "locks"
    squatted.mkdir(mode=0o777)
    os.chmod(squatted, 0o777)
    sandbox.LOCKS = squatted
    try:
        sandbox.claim_uids(1)
        faults.append("root claimed a uid from a lock folder anyone can write")
    except sandbox.Unavailable as error:
        if "only root can write" not in str(error):
            faults.append(f"a squatted lock folder: {error}")
    return faults


# A grader's claim of uids for its jobs, its lock folder ARGV[1]: it says them, then holds
# them while its jobs would run, until its stdin closes.
CLAIM = """import sys
from pathlib import Path
from grader import sandbox
sandbox.LOCKS = Path(sys.argv[1])
print(*sandbox.claim_uids(int(sys.argv[2])), flush=True)
sys.stdin.read()
"""


def separate_roots(tmp, graders=3, jobs=15):
    """Graders in separate roots share no lock folder: jobs running at once under each never
    share a uid (whose process count the kernel keeps across roots), nor one in use."""
    claims, faults = [], []
    env = dict(os.environ, PYTHONPATH=str(ROOT / "tools"))
    for number in range(graders):
        locks = tmp / f"root-{number}" / "run" / "grade-practice"
        locks.parent.mkdir(parents=True)
        claims.append(
            subprocess.Popen(
                [sys.executable, "-c", CLAIM, str(locks), str(jobs)],
                stdin=subprocess.PIPE,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                env=env,
                text=True,
            )
        )
    held = [claim.stdout.readline().split() for claim in claims]  # all held at once here
    running = set()
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            running.add(entry.stat().st_uid)
        except OSError:  # ended since
            pass
    for claim in claims:
        claim.communicate("")
    uids = [int(uid) for each in held for uid in each]
    if [len(each) for each in held] != [jobs] * graders:
        faults.append(f"graders in separate roots claimed {held}: {claims[0].stderr}")
    elif len(set(uids)) != len(uids) or running & set(uids) - {os.getuid()} != set():
        faults.append(f"graders in separate roots share uids: {held}")
    return faults


def check_judge_caps():
    """Records that would stall or crash a judge: each is answered at once, as a record that
    could not be traced, with the reason."""
    faults = []
    many = {"source": {"file": "w.cpp", "lines": []}, "end": {"reason": "finished"}}
    many.update(format=2, output="\n" * 8_000_000, steps=[])
    many["steps"] = [{"line": 1, "output_end": 8_000_000 - n, "frames": []} for n in range(60_000)]
    backwards = dict(many, steps=[{"output_end": 5}, {"output_end": 2}], output="x" * 10)
    record = {"format": 1, "file": "worksheet.cpp", "compiled": True, "compile_log": ""}
    cases = [
        ("60,000 steps over 8 million newlines", json.dumps(dict(record, trace=many)), "steps"),
        (
            "nested 100,000 deep",
            '{"format": 1, "x": ' + "[" * 100_000 + "]" * 100_000 + "}",
            "deep",
        ),
        ("steps going back", json.dumps(dict(record, trace=backwards)), "do not follow"),
        ("not JSON", '{"format": 1, ', "not JSON"),
    ]
    sys.path.insert(0, str(ROOT / "tools"))
    from checker import key

    exercise = key.choose(key.load(key.DEFAULT), "worksheet.cpp")
    for name, text, words in cases:
        request = {
            "record": text,
            "exercise": exercise,
            "caps": {"steps": 20_000, "output": 2_000_000},
        }
        started = time.monotonic()
        run = subprocess.run(
            [sys.executable, str(ROOT / "tools" / "grader" / "verdict.py")],
            input=json.dumps(request),
            capture_output=True,
            text=True,
            timeout=60,
        )
        took = time.monotonic() - started
        try:
            results = json.loads(run.stdout)["results"]
        except (ValueError, KeyError):
            faults.append(f"{name}: the judge answered {run.stdout[:200]!r} {run.stderr[-300:]!r}")
            continue
        if results["status"] != "could not be traced" or words not in str(results["error"]):
            faults.append(f"{name}: {results['status']}, {results['error']!r}")
        if took > 15:  # linear: seconds at most, on a loaded machine too; not hours
            faults.append(f"{name}: the judge took {took:.1f} s")
    return faults


def blocks(text, language):
    return [body for kind, body in FENCED_BLOCK.findall(text) if kind == language]


def test_docs():
    """The teacher's page: its Classroom workflow is the file, and its commands work."""
    if shutil.which("gdb") is None:
        skip("the Classroom step traces the worksheet: install the gdb package")
    faults = []
    page = (ROOT / "docs" / "teachers.md").read_text()
    workflow = (ROOT / "practice" / "classroom" / "classroom.yml").read_text()
    if workflow not in blocks(page, "yaml"):
        faults.append("docs/teachers.md does not show practice/classroom/classroom.yml as it is")
    step = re.search(r"id: (\w+)\n\s+#.*\n\s+run: (.*)", workflow)
    if "  run-autograding-tests:" not in workflow or step is None:
        return faults + ["the workflow has no run-autograding-tests job or no grader step"]
    name, command = step.groups()
    for words in (
        f'{name.upper()}_RESULTS: "${{{{ steps.{name}.outputs.result }}}}"',
        f"runners: {name}",
        "classroom-resources/autograding-grading-reporter@v1",
    ):
        if words not in workflow:
            faults.append(f"the workflow lacks {words!r}")
    inner = re.fullmatch(r'echo "result=\$\((.*)\)" >> "\$GITHUB_OUTPUT"', command)
    if inner is None:
        return faults + [f"the grader step's command: {command}"]
    run = subprocess.run(inner.group(1), shell=True, cwd=ROOT, capture_output=True, text=True)
    try:
        result = json.loads(base64.b64decode(run.stdout))
    except ValueError:
        return faults + [f"the grader step printed no base64 JSON: {run.stdout[:200]!r}"]
    if result.get("version") != 1 or result.get("max_score") != len(PROBLEMS):
        faults.append(f"Classroom's result: {result}")
    for test in result.get("tests", []):
        if set(test) < {"name", "status", "score", "message"}:
            faults.append(f"Classroom's test lacks fields: {test}")
    with tempfile.TemporaryDirectory(dir=os.getcwd(), prefix="grade-docs-") as tmp:
        clone = Path(tmp) / "clone"
        subprocess.run(["git", "clone", "-q", str(ROOT), str(clone)], check=True)
        (script,) = [b for b in blocks(page, "sh") if "autograder.zip" in b]
        made = subprocess.run(["bash", "-ec", script], cwd=clone, capture_output=True, text=True)
        try:
            with zipfile.ZipFile(clone / "autograder.zip") as archive:
                names = set(archive.namelist())
                mode = archive.getinfo("run_autograder").external_attr >> 16
        except (OSError, KeyError, zipfile.BadZipFile) as error:
            return faults + [f"the Gradescope commands made no zip ({error}): {made.stderr}"]
        for want in ("setup.sh", "run_autograder", "project/tools/grade-practice"):
            if want not in names:
                faults.append(f"autograder.zip lacks {want}")
        if not mode & 0o100:
            faults.append("run_autograder is not executable in the zip")
    usage = subprocess.run([sys.executable, str(GRADE), "--help"], capture_output=True, text=True)
    # Each tool's help is text a terminal shows as written: no escape or carriage return in it.
    for tool in (GRADE, ROOT / "tools" / "check-practice", ROOT / "tools" / "memory-trace"):
        helped = subprocess.run([sys.executable, str(tool), "--help"], capture_output=True)
        control = re.findall(rb"[\x00-\x09\x0b-\x1f\x7f]", helped.stdout)
        if helped.returncode != 0 or control:
            faults.append(f"{tool.name} --help: status {helped.returncode}, control {control}")
    for option in re.findall(r"`(--[a-z-]+)", page):
        if option not in usage.stdout:
            faults.append(f"docs/teachers.md names {option}, which --help does not")
    # The manual page's options are --help's, each with the same default.
    manual = (ROOT / "packaging" / "pointers-practice-grade.1").read_text().replace("\\-", "-")
    documented = set(re.findall(r"^\.BI? (--[a-z-]+)", manual, re.M))
    helped = set(re.findall(r"^  (--[a-z-]+)", usage.stdout, re.M))
    if documented != helped:
        faults.append(f"the manual page's options {sorted(documented)}, --help's {sorted(helped)}")
    flat = re.sub(r"\s*\n\.(?:[BI]|[BIR]{2}) ", " ", manual).replace("\n", " ")
    for default in re.findall(r"\(default:? ([^)]+)\)", usage.stdout):
        if default.split(";")[0] not in flat and "per core" not in default:
            faults.append(f"the manual page does not give --help's default {default!r}")
    return faults


GROUPS = {
    "Batch": test_batch,
    "Gradescope": test_gradescope,
    "Refusals": test_refusals,
    "NoBubblewrap": test_no_bubblewrap,
    "Pages": test_pages,
    "Docs": test_docs,
}


def run_group(groups, program):
    """Run the group named on the command line: each fault on a line, then how many, and
    the exit status to go with them."""
    if len(sys.argv) != 2 or sys.argv[1] not in groups:
        sys.exit(f"usage: {program} {'|'.join(groups)}")
    started = time.monotonic()
    found = groups[sys.argv[1]]()
    for fault in found:
        print(f"FAIL: {fault}")
    print(f"{sys.argv[1]}: {len(found)} faults, {time.monotonic() - started:.1f} s")
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    run_group(GROUPS, "test_grade.py")
