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
UIDS = range(65534 - 255, 65535)  # the uids the sandboxes may claim, one per job slot
# Run by root, each sandbox runs as one of UIDS; run by anyone else, as that user, seen from
# outside its user namespace.
SANDBOX_UIDS = UIDS if os.geteuid() == 0 else [os.geteuid()]
# The batch's time limit for each traced run: the endless loop and the fork loop each burn
# it whole (the fork loop on every core), while main.cpp's steps take 0.2 s of it alone.
TIME = "1.5"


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


def leftover_processes(scratch):
    """The sandboxes' processes whose /work is a folder under scratch: this run's own, not
    those of another grader run on the machine at the same time with the same uids."""
    found = []
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and entry.stat().st_uid in SANDBOX_UIDS:
                if f" {scratch}/" in (entry / "mountinfo").read_text():
                    found.append((entry.name, (entry / "comm").read_text().strip()))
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
        self.env = dict(os.environ, TMPDIR=str(self.scratch))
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
            ("carol.cpp", changed(MAIN, "*p = 30;", "x = 30;"), "graded", 7),
            ("dave.cpp", changed(MAIN, "std::cout << &pX <<", "std::cout << &x <<"), "graded", 7),
            (
                "erin.cpp",
                changed(MAIN, "double *pX = &x, *pY = &y;", "double *pX = &x;\ndouble *pY = &y;"),
                "graded",
                8,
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
            ("flood.cpp", fixture("flood.cpp"), "crashed", 0),
            ("snoop.cpp", fixture("snoop.cpp", PATHS=keys_quoted), "graded", 0),
            ("network.cpp", fixture("network.cpp", PORT=port), "graded", 0),
            ("escape.cpp", fixture("escape.cpp", PATHS=quoted), "graded", 0),
            ("hooks.cpp", fixture("hooks.cpp"), "refused", 0),
            ("empty.cpp", "", "refused", 0),
            ("latin1.cpp", MAIN.replace("int main()", "// caf\xe9\nint main()"), "refused", 0),
            ("notes.txt", "not a program\n", "refused", 0),
            ("link.cpp", None, "refused", 0),
            ("nothing/", None, "refused", 0),
        ]
        for name, text, _, _ in self.rows:
            path = self.subs / name.rstrip("/")
            if name == "link.cpp":
                path.symlink_to(self.subs / "alice" / "worksheet.cpp")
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

    def run(self, *extra):
        command = [sys.executable, str(GRADE), "--jobs", "2", "--time", TIME, *extra]
        return subprocess.run(
            command + [str(self.subs), str(self.out)], capture_output=True, text=True, env=self.env
        )


def test_batch():
    needs_sandbox()
    faults = []
    with tempfile.TemporaryDirectory(dir=os.getcwd(), prefix="grade-batch-") as tmp:
        batch = Batch(Path(tmp))
        before = snapshot(tmp, skip_under=(batch.out, batch.scratch))

        # The first run, interrupted once a few results are in.
        command = [sys.executable, str(GRADE), "--jobs", "2", "--time", TIME]
        first = subprocess.Popen(
            command + [str(batch.subs), str(batch.out)],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            env=batch.env,
        )
        deadline = time.monotonic() + 60
        while len(list(batch.out.glob("*/result.json"))) < 4 and time.monotonic() < deadline:
            time.sleep(0.05)
        first.send_signal(signal.SIGINT)
        _, err = first.communicate(timeout=60)
        if first.returncode != 130 or "run it again" not in err:
            faults.append(f"interrupted run: status {first.returncode}, said {err!r}")
        done = {p.parent.name: p.stat().st_ino for p in batch.out.glob("*/result.json")}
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

        # A changed file is graded again; the rest are kept.
        stored = len(list(batch.out.glob("*/result.json")))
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
        if status is not None and row["status"] != status:
            faults.append(f"{name}: status {row['status']!r}, not {status!r}")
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
    feedback = (batch.out / "typo" / "feedback.txt").read_text()
    if "worksheet.cpp:17" not in feedback:
        faults.append(f"typo: the feedback does not name the line of the error: {feedback!r}")
    summary = (batch.out / "summary.html").read_text()
    for words in ("alice", "THREE", "3 of 20", "<table", "timed out"):
        if words not in summary:
            faults.append(f"summary.html does not show {words!r}")
    if "http" in summary.replace("http-equiv", "") or "<script src" in summary:
        faults.append("summary.html refers to something outside itself")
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
    cases = [
        ("passing", MAIN, 8.0, "graded"),
        ("broken", changed(MAIN, "int x = 5;", "int x"), 0.0, None),
    ]
    with tempfile.TemporaryDirectory(dir=os.getcwd(), prefix="gradescope-") as tmp:
        roots = {}
        for name, text, _, _ in cases:
            root = Path(tmp) / name
            (root / "submission").mkdir(parents=True)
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
            faults += check_results(name, results, score)
    return faults


def check_results(name, results, score):
    faults = []
    for key, kind in (("score", (int, float)), ("execution_time", (int, float)), ("output", str)):
        if not isinstance(results.get(key), kind):
            faults.append(f"{name}: results.json's {key} is {results.get(key)!r}")
    if results.get("output_format") != "md":
        faults.append(f"{name}: output_format is {results.get('output_format')!r}")
    if results.get("score") != score:
        faults.append(f"{name}: score {results.get('score')}, not {score}")
    tests = results.get("tests", [])
    if [test.get("name") for test in tests] != PROBLEMS:
        faults.append(f"{name}: tests are {[test.get('name') for test in tests]}")
    for number, test in enumerate(tests, 1):
        want = {"number": str(number), "max_score": 1, "output_format": "md"}
        for key, value in want.items():
            if test.get(key) != value:
                faults.append(f"{name}: test {test.get('name')}'s {key} is {test.get(key)!r}")
        if test.get("status") not in ("passed", "failed"):
            faults.append(f"{name}: test {test.get('name')}'s status is {test.get('status')!r}")
        if (test.get("status") == "passed") != (test.get("score") == 1):
            faults.append(f"{name}: test {test.get('name')} has status and score at odds")
        if not isinstance(test.get("output"), str) or not test["output"]:
            faults.append(f"{name}: test {test.get('name')} has no output")
    if score == 0.0 and "does not compile" not in results.get("output", ""):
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
        cases = [
            # (arguments, PATH, exit status, words on stderr)
            (["subs", "out"], str(no_bwrap), 2, "install the bubblewrap package"),
            (["subs", "taken"], None, 2, "did not write"),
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
        if (tmp / "taken" / "mine.txt").read_text() != "a teacher's file\n":
            faults.append("a folder grade-practice did not make was changed")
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
    for option in re.findall(r"`(--[a-z-]+)", page):
        if option not in usage.stdout:
            faults.append(f"docs/teachers.md names {option}, which --help does not")
    return faults


GROUPS = {
    "Batch": test_batch,
    "Gradescope": test_gradescope,
    "Refusals": test_refusals,
    "Docs": test_docs,
}

if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in GROUPS:
        sys.exit(f"usage: test_grade.py {'|'.join(GROUPS)}")
    started = time.monotonic()
    found = GROUPS[sys.argv[1]]()
    for fault in found:
        print(f"FAIL: {fault}")
    print(f"{sys.argv[1]}: {len(found)} faults, {time.monotonic() - started:.1f} s")
    sys.exit(1 if found else 0)
