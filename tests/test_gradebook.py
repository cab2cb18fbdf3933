#!/usr/bin/env python3
# Tests of grading where teachers grade: Gradescope's layout, the forms on Python 3.10, class folders.
"""usage: test_gradebook.py GROUP

Deployed: the zip practice/gradescope/make-autograder makes, unpacked and run as
Gradescope runs it (setup.sh from AUTOGRADER_ROOT/source, run_autograder copied
to AUTOGRADER_ROOT and run from there), on Python 3.10 with only python3-tomli's
folder on its path, for a right file (and the same under another name), one that
does not compile, a crash, an endless loop, a refused file and none, and check-practice's --classroom and
--junit for the same; on the newest Python here, the right file and the crash.
Folders: the class folders that Canvas's and Moodle's bulk downloads and
students make, read into ids and reasons, and matched to the example rosters
by each way a roster names a student, without grading. Class: such a folder
graded in bubblewrap: grades.csv, the reasons on screen and in summary.html,
problems.csv. Spreadsheet: grades.csv and problems.csv with hostile cells,
imported by LibreOffice with `,` and with `;` as the separator.
Shards: the teacher's page's Slurm array and merge against one run. Feedback:
check-practice's text for several compile errors, more than its cap,
and a solution whose name says no exercise. Regrade: a class graded again with another --time-limit, then after a file
changed, and its history.csv. Key: the teacher's page's worked "add a problem", run as it stands.
EarlyStops: a crash, a time-out, a file that does not compile and a refused one, each scored
the same in grades.csv, feedback.txt, summary.html, results.json, --classroom and --junit.
Exits 77 (skipped) where bubblewrap, gdb or LibreOffice is missing or cannot run.
"""

import base64
import csv
import io
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
import zipfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from test_grade import MAIN, PROBLEMS, changed, fixture, needs_sandbox, read_grades, run_group

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
from grader import submissions  # noqa: E402

ROOT = Path(__file__).resolve().parents[1]
CHECK = ROOT / "tools" / "check-practice"
MAKE_ZIP = ROOT / "practice" / "gradescope" / "make-autograder"
# Gradescope's default image is Ubuntu 22.04, whose Python is 3.10: no tomllib, but python3-tomli.
PYTHON_310 = Path("/root/.pyenv/versions/3.10.13/bin/python3")
TOMLI = Path("/usr/lib/python3/dist-packages/tomli")
# The time limit for each traced run. main.cpp's steps take 0.2 s of it alone, and over 1.5 s
# on a loaded two-core CI machine: the margin is for that.
TIME = "5"

# (name, the file handed in, None for none; the score, or None where only its bounds matter;
# words results.json's output must hold; the problem that must fail, and words of its output),
# handed in as worksheet.cpp, or as a file of the name given after that.
HANDED_IN = [
    ("right", MAIN, 8.0, "graded: 8 of 8 right", None, None),
    ("named", MAIN, 8.0, "graded: 8 of 8 right", None, None, "Gina's work.cc"),
    ("broken", changed(MAIN, "int x = 5;", "int x"), 0.0, "does not compile", "ONE", "compile"),
    (
        "crash",
        changed(MAIN, "double *pX = &x, *pY = &y;", "double *pX = nullptr, *pY = &y;"),
        None,
        "crashed",
        "SEVEN",
        None,
    ),
    # It sleeps, so that its runs wait out their limits without spending them.
    (
        "endless",
        "#include <unistd.h>\nint main() { while (true) usleep(100000); }\n",
        0.0,
        "timed out",
        "ONE",
        None,
    ),
    ("hooks", fixture("hooks.cpp"), 0.0, "refused", "ONE", "sanitizer"),
    ("nothing", None, 0.0, "could not be graded", "ONE", None),
]


def interpreters(tmp):
    """(label, PATH folder whose python3 is that interpreter, PYTHONPATH or None)."""
    found = []
    # os.access, not exists(): a user who is not root may not look into /root at all.
    if os.access(PYTHON_310, os.X_OK) and os.access(TOMLI, os.R_OK):
        tomli = tmp / "tomli-only"
        tomli.mkdir()
        (tomli / "tomli").symlink_to(TOMLI)
        found.append(("3.10", PYTHON_310, str(tomli)))
    try:
        newest = sorted(Path("/root/.pyenv/versions").glob("3.*/bin/python3"), key=version)
    except OSError:  # not ours to look into
        newest = []
    newest = [path for path in newest if os.access(path, os.X_OK)]
    found.append(("newest", newest[-1] if newest else Path(sys.executable), None))
    for label, python, _ in found:
        folder = tmp / f"bin-{label}"
        folder.mkdir()
        (folder / "python3").symlink_to(python)
    return [(label, tmp / f"bin-{label}", path) for label, _, path in found]


def version(path):
    return tuple(int(part) for part in path.parts[-3].split(".") if part.isdigit())


def environment(folder, pythonpath, **extra):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    env["PATH"] = f"{folder}:{env['PATH']}"
    if pythonpath:
        env["PYTHONPATH"] = pythonpath
    return dict(env, **extra)


def unpack(archive, into):
    """Unpack as unzip does, keeping each file's mode bits."""
    with zipfile.ZipFile(archive) as opened:
        for info in opened.infolist():
            path = Path(opened.extract(info, into))
            mode = info.external_attr >> 16
            if mode and not info.is_dir():
                path.chmod(mode & 0o777)


def deployed(tmp, archive, label, folder, pythonpath, case):
    """Gradescope's run of one submission: the faults found."""
    name, text, score, words, failing, failing_words, *filename = case
    root = tmp / f"{label}-{name}"
    unpack(archive, root / "source")
    (root / "submission").mkdir()
    if text is not None:
        (root / "submission" / (filename or ["worksheet.cpp"])[0]).write_text(text)
    env = environment(folder, pythonpath, AUTOGRADER_ROOT=str(root), AUTOGRADER_NO_APT="1")
    where = f"{label} {name}"
    setup = subprocess.run(
        ["bash", "setup.sh"], cwd=root / "source", env=env, capture_output=True, text=True
    )
    if setup.returncode != 0:
        return [f"{where}: setup.sh failed: {setup.stderr.strip()}"]
    shutil.copy2(root / "source" / "run_autograder", root / "run_autograder")
    env["AUTOGRADER_TIME"] = TIME
    started = time.monotonic()
    ran = subprocess.run(
        [str(root / "run_autograder")], cwd=root, env=env, capture_output=True, text=True
    )
    seconds = time.monotonic() - started
    try:
        results = json.loads((root / "results" / "results.json").read_text())
    except (OSError, ValueError) as error:
        return [f"{where}: no results.json ({error}); it said {ran.stdout[-300:]}{ran.stderr}"]
    faults = []
    tests = results.get("tests", [])
    if [test.get("name") for test in tests] != PROBLEMS:
        return [f"{where}: tests {[test.get('name') for test in tests]}: {results}"]
    total = sum(test.get("score", 0) for test in tests)
    if results.get("score") != total:
        faults.append(f"{where}: score {results.get('score')} is not the tests' sum {total}")
    if score is not None and results.get("score") != score:
        faults.append(f"{where}: score {results.get('score')}, not {score}")
    if words not in results.get("output", ""):
        faults.append(f"{where}: the output lacks {words!r}: {results.get('output', '')[:300]!r}")
    if "can't open file" in results.get("output", ""):
        faults.append(f"{where}: run_autograder did not find the project: {results['output']}")
    if failing is not None:
        test = tests[PROBLEMS.index(failing)]
        if test.get("status") != "failed" or (failing_words or "") not in test.get("output", ""):
            faults.append(f"{where}: {failing} should fail saying {failing_words!r}: {test}")
    if seconds > float(TIME) + 30:
        faults.append(f"{where}: took {seconds:.0f} s with --time {TIME}")
    return faults


def setup_without_tomli(tmp, archive, folder):
    """setup.sh on Python 3.10 with no tomli says what to install, in one line."""
    root = tmp / "no-tomli"
    unpack(archive, root / "source")
    env = environment(folder, None, AUTOGRADER_ROOT=str(root), AUTOGRADER_NO_APT="1")
    setup = subprocess.run(
        ["bash", "setup.sh"], cwd=root / "source", env=env, capture_output=True, text=True
    )
    lines = setup.stderr.strip().splitlines()
    if setup.returncode == 0 or len(lines) != 1 or "install python3-tomli" not in lines[0]:
        return [f"setup.sh on 3.10 without tomli: status {setup.returncode}, {setup.stderr!r}"]
    return []


def forms(tmp, label, folder, pythonpath, case):
    """check-practice --classroom and --junit: written and valid, whatever the run did."""
    name, text, score, *_ = case
    if text is None or name == "named":
        return []
    source = tmp / f"forms-{label}-{name}" / "worksheet.cpp"
    source.parent.mkdir()
    source.write_text(text)
    faults = []
    # A compiler that cannot be run is the checker's own refusal: the forms are still written.
    for cxx in [None, "no-such-compiler++"] if name == "right" else [None]:
        env = environment(folder, pythonpath)
        if cxx:
            env["CXX"] = cxx
        junit = source.parent / "results.xml"
        junit.unlink(missing_ok=True)
        done = subprocess.run(
            ["python3", str(CHECK), "--classroom", "--junit", str(junit), "--time-limit", TIME]
            + [str(source)],
            env=env,
            capture_output=True,
            text=True,
        )
        where = f"{label} {name}{' with CXX=' + cxx if cxx else ''}"
        if "Traceback" in done.stderr:
            faults.append(f"{where}: {done.stderr}")
        try:
            result = json.loads(base64.b64decode(done.stdout.strip(), validate=True))
            suite = ET.parse(junit).getroot()
        except (ValueError, OSError, ET.ParseError) as error:
            faults.append(f"{where}: a form is missing or broken ({error}): {done.stdout[:200]!r}")
            continue
        names = [test.get("name") for test in result.get("tests", [])]
        cases = [case.get("name") for case in suite.iter("testcase")]
        if names != PROBLEMS or cases != PROBLEMS or result.get("max_score") != 8:
            faults.append(f"{where}: Classroom's tests {names}, JUnit's {cases}")
            continue
        right = sum(test["score"] for test in result["tests"])
        failed = int(suite.get("failures"))
        if right != 8 - failed:
            faults.append(f"{where}: Classroom gives {right}, JUnit {failed} failures")
        if cxx and (done.returncode != 2 or result["status"] != "error" or right):
            faults.append(f"{where}: status {done.returncode}, {result['status']}, {right} right")
        if not cxx and score is not None and right != score:
            faults.append(f"{where}: {right} right, not {score:g}")
    return faults


def test_deployed():
    needs_sandbox()
    with tempfile.TemporaryDirectory(dir=os.getcwd(), prefix="gradebook-deployed-") as tmp:
        tmp = Path(tmp)
        archive = tmp / "autograder.zip"
        made = subprocess.run(
            ["bash", str(MAKE_ZIP), str(archive)], cwd=tmp, capture_output=True, text=True
        )
        if made.returncode != 0 or not archive.exists():
            return [f"make-autograder: status {made.returncode}: {made.stderr}"]
        with zipfile.ZipFile(archive) as opened:
            names = set(opened.namelist())
        for want in ("setup.sh", "run_autograder", "project/tools/grade-practice"):
            if want not in names:
                return [f"autograder.zip lacks {want}"]
        jobs = []
        found = interpreters(tmp)
        if found[0][0] != "3.10":
            print("note: no Python 3.10 with python3-tomli here; the newest only")
        for label, folder, pythonpath in found:
            # On the newest Python, two cases: the rest run on CTest's own Python in
            # GradeGradescope and the Practice tests.
            cases = HANDED_IN if label == "3.10" or len(found) == 1 else HANDED_IN[:4:3]
            for case in cases:
                jobs.append(lambda a=(label, folder, pythonpath, case): deployed(tmp, archive, *a))
                jobs.append(lambda a=(label, folder, pythonpath, case): forms(tmp, *a))
            if label == "3.10":
                jobs.append(lambda f=folder: setup_without_tomli(tmp, archive, f))
        with ThreadPoolExecutor(4) as pool:
            return [fault for faults in pool.map(lambda job: job(), jobs) for fault in faults]


# A class folder as downloads and students make it: (path, what it holds: "main" for main.cpp,
# "three" for main.cpp failing THREE, other text as it is), then each id found: (id, words of
# its reason, or None where it is graded; whether it is late; its platform's number).
FOLDER = [
    ("smithjohn_12345_67890_worksheet.cpp", "main"),
    ("leeivy_LATE_22222_67891_worksheet-1.cpp", "three"),
    ("leeivy_LATE_22222_67891_notes.txt", "my notes"),
    ("John Smith_33333_assignsubmission_file_/worksheet.cpp", "main"),
    ("Zoë Ångström_44444_assignsubmission_file_/my work.cc", "three"),
    ("Ann Lee_55555_assignsubmission_file_worksheet.cxx", "main"),
    ("Omar Haddad_66666_assignsubmission_file_/worksheet.txt", "my worksheet"),
    ("ivy lee/worksheet.cpp", "main"),
    ("o'brien.cpp", "main"),
    ("Jo.CPP", "main"),
    ("fred/main.cpp", "main"),
    ("=cmd.cc", "main"),
    ("two/a.cpp", "main"),
    ("two/b.cpp", "main"),
    ("dup.cpp", "main"),
    ("dup/worksheet.cpp", "main"),
    ("notes.txt", "not a program"),
    ("empty/readme.md", "nothing here"),
    (".hidden.cpp", "main"),
]
IDS = [
    ("smithjohn_12345", None, False, "12345"),
    ("leeivy_22222", None, True, "22222"),
    ("John Smith_33333", None, False, "33333"),
    ("Zoë Ångström_44444", None, False, "44444"),
    ("Ann Lee_55555", None, False, "55555"),
    ("Omar Haddad_66666", "no C++ file", False, "66666"),
    ("ivy lee", None, False, ""),
    ("o'brien", None, False, ""),
    ("Jo", None, False, ""),
    ("fred", None, False, ""),
    ("=cmd", None, False, ""),
    ("two", "2 C++ files (two/a.cpp, two/b.cpp): hand in one", False, ""),
    ("dup", "two entries are named dup (dup/, dup.cpp)", False, ""),
    ("notes.txt", "neither a C++ file", False, ""),
    ("empty", "no C++ file", False, ""),
]
THREE = changed(MAIN, "*p = 30;", "x = 30;")


def make_folder(folder, rows=FOLDER):
    for path, holds in rows:
        target = folder / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text({"main": MAIN, "three": THREE}.get(holds, holds))


def junit_claim():
    """The teacher's page: JUnit comes from check-practice alone, grade-practice writes none."""
    page = (ROOT / "docs" / "teachers.md").read_text()
    helps = [
        subprocess.run([sys.executable, str(tool), "--help"], capture_output=True, text=True)
        for tool in (CHECK, ROOT / "tools" / "grade-practice")
    ]
    said = "JUnit XML comes from `check-practice --junit FILE` alone"
    if said not in page.replace("\n", " "):
        return ["docs/teachers.md does not say where JUnit comes from"]
    if "--junit" not in helps[0].stdout or "junit" in helps[1].stdout.lower():
        return ["check-practice --help names no --junit, or grade-practice's names JUnit"]
    # The escapes it names are shown as written, not sent to the terminal.
    if re.search(r"[\x00-\x09\x0b-\x1f]", helps[1].stdout) or "(\\x1b, \\r)" not in helps[1].stdout:
        return ["grade-practice --help sends control characters to the terminal"]
    return []


def test_folders():
    faults = test_rosters() + junit_claim()
    with tempfile.TemporaryDirectory(prefix="gradebook-folders-") as tmp:
        make_folder(Path(tmp))
        found = {entry.id: entry for entry in submissions.discover(tmp)}
        if sorted(found) != sorted(row[0] for row in IDS):
            faults.append(f"ids {sorted(found)}")
        for ident, reason, late, user in IDS:
            entry = found.get(ident)
            if entry is None:
                continue
            if reason is None and (
                entry.reason or entry.data not in (MAIN.encode(), THREE.encode())
            ):
                faults.append(f"{ident}: refused ({entry.reason}) or not its file")
            if reason is not None and reason not in (entry.reason or ""):
                faults.append(f"{ident}: reason {entry.reason!r}, not {reason!r}")
            if (entry.late, entry.user) != (late, user):
                faults.append(f"{ident}: late {entry.late}, number {entry.user!r}")
    return faults


# Each example roster, a class folder's names, and the student each row of the roster gets
# (None: nobody), the submissions no student has, and those under a name two students share.
ROSTERS = [
    (
        "canvas-gradebook.csv",
        "Pointers practice (1002)",
        ["smithjohn_12345_67890_worksheet.cpp", "leeivy.cpp", "fred/main.cpp", "S004.cpp"],
        ["smithjohn_12345", "leeivy", "fred", "S004"],  # by ID, name, SIS Login ID, SIS User ID
        [],
        [],
    ),
    (
        "moodle-grades.csv",
        "Pointers practice",
        ["John Smith_33333_assignsubmission_file_/w.cpp", "zoe.angstrom.cpp", "S103.cpp", "x.cpp"]
        + ["Ann Lee_55555_assignsubmission_file_/w.cpp"],
        ["John Smith_33333", "zoe.angstrom", "S103", None, None, None],  # name, email, ID number
        ["x"],
        [("Ann Lee", ["S103", "S106"], ["Ann Lee_55555"])],
    ),
    (
        "moodle-grades.csv",
        "Assignment: Pointers practice (Real)",
        ["ann.lee2@example.edu.cpp"],  # by the email only she has
        [None, None, None, None, None, "ann.lee2@example.edu"],
        [],
        [("Ann Lee", ["S103", "S106"], [])],
    ),
]


def test_rosters():
    from grader import roster

    faults = []
    for name, column, files, students, unmatched, shared in ROSTERS:
        with tempfile.TemporaryDirectory(prefix="gradebook-rosters-") as tmp:
            make_folder(Path(tmp), [(path, "main") for path in files])
            entries = submissions.discover(tmp)
            loaded = roster.load(ROOT / "practice" / "rosters" / name)
            loaded.choose(column)
            matched, left, names = loaded.match(entries)
            got = [matched[n].id if n in matched else None for n in range(len(loaded.rows))]
            if got != students or left != unmatched:
                faults.append(f"{name}: {got}, unmatched {left}; not {students}, {unmatched}")
            said = [found.said() for found in names]
            names = [(found.name, found.students, found.submissions) for found in names]
            if names != shared or any(s.startswith(", ") or " none " not in s for s in said):
                faults.append(f"{name}: the names students share: {names}, not {shared}: {said}")
            totals = {entry.id: 8 for entry in entries}
            notes = {entry.id: f"note {entry.id}" for entry in entries}
            lines = list(csv.reader(io.StringIO(loaded.import_text(totals, matched, 8, notes))))
            feedback = loaded.kind == "moodle"
            ours = [row[len(loaded.columns) :] for row in lines[1:] if row[0] != "Points Possible"]
            wanted = [["8", f"note {s}"] if s else ["", ""] for s in students]
            if ours != [row if feedback else row[:1] for row in wanted]:
                faults.append(f"{name}: the import file's columns are {ours}")
            if lines[0][len(loaded.columns)] not in (column, f"Assignment: {column} (Real)"):
                faults.append(f"{name}: the import file's header {lines[0]}")
    # Moodle's feedback cell: why a run was not graded, and late work; nothing for the rest.
    from grader import grading

    for status, reason, late, words in (
        ("graded", "", False, ""),
        ("graded", "", True, "late"),
        ("does not compile", "w.cpp:3: error: expected ';'", True, "does not compile: w.cpp:3"),
        ("refused", "2 C++ files (a.cpp, b.cpp): hand in one", False, "refused: 2 C++ files"),
        ("timed out", "SIX: stopped after 10 s\nin a loop", False, "timed out: SIX"),
    ):
        note = grading._note(grading.Graded("x", status, {}, "", reason=reason), late)
        if not note.startswith(words) or ("late" in note) != late or "\n" in note:
            faults.append(f"{status}{', late' if late else ''}: the feedback cell says {note!r}")
    return faults + roster_exports()


# Canvas's gradebook export as teachers get it: with the SIS columns or without them (a
# teacher who may not see SIS data), a byte-order mark, the Points Possible row, the Test
# Student, and the columns Canvas adds after the assignments.
SIS = "Student,ID,SIS User ID,SIS Login ID,Section,"
NO_SIS = "Student,ID,Section,"
TAIL = "Lab 1 (1001),Pointers practice (1002),Current Score,Final Score\n"
PEOPLE = '"Smith, John",12345,{}Section A,9,,90,90\n"Lee, Ivy",22222,{}Section A,,,0,0\n'
TEST_STUDENT = '"Student, Test",99999,{}Section A,,,,\n'


def canvas(sis, points="10,8", bom=False, test=True, tail=TAIL):
    ids = ("S001,jsmith,", "S002,ilee,") if sis else ("", "")
    text = ("\ufeff" if bom else "") + (SIS if sis else NO_SIS) + tail
    if points:
        text += "    Points Possible,,," + (",," if sis else "") + points + ",(read only),\n"
    text += PEOPLE.format(*ids) + (TEST_STUDENT.format(",," if sis else "") if test else "")
    return text


# (the export, --assignment, --points; the column filled, or words of the one-line refusal;
# the import file's Points Possible, where it has them), each read as grade-practice reads it.
EXPORTS = [
    (canvas(True, bom=True), "Pointers practice (1002)", None, "Pointers practice (1002)", "8"),
    (canvas(False), "pointers practice", None, "Pointers practice (1002)", "8"),
    (canvas(False, points=None, test=False), "Pointers practice", None, "(1002)", None),
    (canvas(False), None, None, 'has 2 assignments ("Lab 1 (1001)", "Pointers', None),
    (canvas(False, tail="Pointers practice (1002),Final Score\n", points="8"), None, None)
    + ("Pointers practice (1002)", "8"),
    (canvas(True), "Quiz 3", None, "has no assignment 'Quiz 3'", None),
    (canvas(False, points="8,10"), "Pointers practice", None, "10 points, the worksheet 8", None),
    (canvas(False, points="8,10"), "Pointers practice", "scale", "Pointers practice (1002)", "10"),
]
REFUSED = (3, 5, 6)


def roster_exports():
    """Each export read as grade-practice reads it: its column chosen, or refused in one line
    before any grading; the Test Student never a student; totals scaled where asked."""
    from grader import roster

    faults = []
    for number, (text, assignment, points, expected, possible) in enumerate(EXPORTS):
        with tempfile.TemporaryDirectory(prefix="gradebook-exports-") as tmp:
            tmp = Path(tmp)
            (tmp / "export.csv").write_text(text, encoding="utf-8")
            make_folder(
                tmp / "class", [("smithjohn_12345_67890_w.cpp", "main"), ("leeivy.cpp", "main")]
            )
            words = ["--roster", str(tmp / "export.csv")]
            words += ["--assignment", assignment] if assignment else []
            words += ["--points", points] if points else []
            # An OUTDIR that is a file: a run that passes the roster's checks stops there.
            (tmp / "out").write_text("")
            done = subprocess.run(
                [sys.executable, str(ROOT / "tools" / "grade-practice"), *words, "class", "out"],
                cwd=tmp,
                capture_output=True,
                text=True,
            )
            lines = done.stderr.splitlines()
            refused = (
                possible is None and "(" not in expected[:1] and not expected.startswith("Pointers")
            )
            where = f"export {number} with {words[2:]}"
            if refused:
                if done.returncode != 2 or len(lines) != 1 or expected not in lines[0]:
                    faults.append(f"{where}: status {done.returncode}, {done.stderr!r}")
                continue
            if not lines or "out is not a folder" not in lines[-1]:
                faults.append(f"{where}: refused {done.stderr!r}")
            if (points == "scale") != ("the import file's totals are scaled to 10" in done.stderr):
                faults.append(f"{where}: the scaling is not said, or said unasked: {done.stderr!r}")
            loaded = roster.parse(text.lstrip("\ufeff"), "export.csv")
            try:
                column = loaded.choose(assignment)
            except roster.BadRoster as error:
                faults.append(f"{where}: {error}")
                continue
            loaded.scale = points == "scale"
            if not column.endswith(expected) or [r["ID"] for r in loaded.rows] != [
                "12345",
                "22222",
            ]:
                faults.append(f"{where}: column {column!r}, students {loaded.rows}")
            entries = submissions.discover(tmp / "class")
            matched, left, _ = loaded.match(entries)
            if [matched[n].id for n in sorted(matched)] != ["smithjohn_12345", "leeivy"] or left:
                faults.append(f"{where}: matched {matched}, not {left}")
            written = loaded.import_text({"smithjohn_12345": 8, "leeivy": 6}, matched, 8)
            rows = list(csv.reader(io.StringIO(written)))
            cells = [row[-1] for row in rows]
            scale = 10 / 8 if points == "scale" else 1
            want = (
                [column] + ([possible] if possible else []) + [f"{8 * scale:g}", f"{6 * scale:g}"]
            )
            if cells != want or rows[0][: len(loaded.columns)] != loaded.columns:
                faults.append(f"{where}: the import file is {rows}, not ending in {want}")
    return faults


def test_class():
    needs_sandbox()
    faults = []
    with tempfile.TemporaryDirectory(dir=os.getcwd(), prefix="gradebook-class-") as tmp:
        tmp = Path(tmp)
        make_folder(tmp / "subs")
        (tmp / "subs" / "big.cpp").write_text(MAIN + "//" + "x" * (256 << 10) + "\n")
        out = tmp / "out"
        ran = subprocess.run(
            # The default --time-limit, as the page's roster commands, which keep every result.
            [sys.executable, str(ROOT / "tools" / "grade-practice"), "--jobs", "4"]
            + [str(tmp / "subs"), str(out)],
            capture_output=True,
            text=True,
        )
        grades = read_grades(out)
        expected = dict((row[0], row[1]) for row in IDS)
        expected["big"] = "the file is 262"
        if sorted(grades) != sorted("'=cmd" if i == "=cmd" else i for i in expected):
            faults.append(f"grades.csv's ids: {sorted(grades)}: {ran.stdout} {ran.stderr}")
        summary = (out / "summary.html").read_text()
        for ident, reason in expected.items():
            row = grades.get(ident) or grades.get("'" + ident) or {}
            if reason is None:
                total = 7 if ident in ("leeivy_22222", "Zoë Ångström_44444") else 8
                if (row.get("status"), row.get("total"), row.get("reason")) != (
                    "graded",
                    str(total),
                    "",
                ):
                    faults.append(f"{ident}: {row}")
                continue
            if row.get("status") != "refused" or reason not in row.get("reason", ""):
                faults.append(f"{ident}: {row}, not refused for {reason!r}")
            if f"refused {ident}: " not in ran.stdout or reason not in ran.stdout:
                faults.append(f"{ident}: the screen does not say why: {ran.stdout!r}")
            if html_escape(reason) not in summary:
                faults.append(f"summary.html does not say {reason!r}")
        if "'=cmd" not in grades:
            faults.append("=cmd's id is not written as text")
        if "2 × x was changed without going through p;" not in summary:
            faults.append("summary.html does not count THREE's commonest failure")
        with open(out / "problems.csv", newline="") as file:
            rows = list(csv.DictReader(file))
        three = [row for row in rows if row["problem"] == "THREE"]
        students = {"leeivy_22222", "Zoë Ångström_44444"}
        if not three or (three[0]["passed"], three[0]["ran"], three[0]["count"]) != (
            "8",
            "10",
            "2",
        ):
            faults.append(f"problems.csv's THREE: {three}")
        elif set(three[0]["students"].split("; ")) != students or three[0]["pass rate"] != "0.8":
            faults.append(f"problems.csv's THREE: {three[0]}")
        for link in ("ivy%20lee/feedback.txt", "o%27brien/step-through.html"):
            if f'href="{link}"' not in summary:
                faults.append(f"summary.html has no link {link}")
        # A failing problem's feedback links its step on the page beside it; a passing one none.
        feedback = (out / "leeivy_22222" / "feedback.txt").read_text().splitlines()
        three = feedback.index(next(line for line in feedback if line.startswith("THREE: ")))
        if not feedback[three + 1].startswith("    step through it: step-through.html#step="):
            faults.append(f"leeivy's THREE links no step: {feedback[three:three + 2]}")
        if sum("step through it" in line for line in feedback) != 1:
            faults.append(f"leeivy's feedback links more than THREE's step: {feedback}")
        # The step linked is THREE's own: its line lies between THREE's header and FOUR's.
        page = (out / "leeivy_22222" / "step-through.html").read_text()
        data = re.search(r'<script type="application/json" id="trace">(.*?)</script>', page, re.S)
        trace = json.loads(data[1])["trace"]
        step = int(feedback[three + 1].rsplit("#step=", 1)[1])
        lines = trace["source"]["lines"]
        header = [i + 1 for i, line in enumerate(lines) if '"Problem THREE"' in line][:1]
        after = [i + 1 for i, line in enumerate(lines) if '"Problem FOUR"' in line][:1]
        if not header or not after or not header[0] < trace["steps"][step - 1]["line"] < after[0]:
            faults.append(f"leeivy's THREE links step {step}, outside THREE")
        faults += check_rosters(tmp / "subs", out)
    return faults


def check_rosters(subs, out):
    """The teacher's page's roster commands, run again on the graded class (every result
    kept): the import files it shows, and the submissions no student has, named."""
    from test_report import FENCED_BLOCK, section

    text = section(ROOT / "docs" / "teachers.md", "Grades for Canvas or Moodle")
    commands = [body for kind, body in FENCED_BLOCK.findall(text) if kind == "sh"]
    files = [body for kind, body in FENCED_BLOCK.findall(text) if kind == "csv"]
    said = [
        line
        for kind, body in FENCED_BLOCK.findall(text)
        if kind == "output"
        for line in body.splitlines()
    ]
    faults = []
    for command, shown, name in zip(commands, files, ("canvas", "moodle")):
        words = shlex.split(command.strip())
        if words[0] != "tools/grade-practice" or words[-2:] != ["submissions", "grades"]:
            faults.append(f"the page's command: {command}")
            continue
        ran = subprocess.run(
            [sys.executable, str(ROOT / words[0]), *words[1:-2], str(subs), str(out)],
            cwd=ROOT,
            capture_output=True,
            text=True,
        )
        written = (out / f"{name}-import.csv").read_text() if ran.returncode in (0, 1) else ""
        if written != shown:
            faults.append(f"{name}-import.csv is {written!r}, not as shown: {ran.stderr}")
        if "kept from an earlier run" not in ran.stdout:
            faults.append(f"the roster made {name}'s run grade again: {ran.stdout!r}")
        if "no student in the roster for " not in ran.stdout or "o'brien" not in ran.stdout:
            faults.append(f"{name}: the screen does not name the unmatched: {ran.stdout!r}")
        summary = (out / "summary.html").read_text()
        if "no student in the roster" not in summary or "o&#x27;brien" not in summary:
            faults.append(f"{name}: summary.html does not name the unmatched")
        for line in said if name == "moodle" else []:  # two students named Ann Lee
            if line not in ran.stdout.splitlines():
                faults.append(f"the page says {line!r}; the run: {ran.stdout!r}")
            if "Ann Lee_55555 matched to none of them" not in summary:
                faults.append("summary.html does not name the students who share a name")
    return faults


# Ids a spreadsheet would take for a formula, a number, a date or a truth value, or split.
HOSTILE_IDS = ["=2*3", "+1", "-1", "@SUM(A1)", "\t=1", "\r=1", "00123", "1e5", "12/3", "TRUE"]
HOSTILE_IDS += ["x;=2*3", "a;00123", "a,b", 'say "hi"', " padded", "alice", "Zoë", "x\ny"]


def soffice_import(folder, source, separator):
    """The rows LibreOffice reads from source with the separator (44 ',' or 59 ';'), formulas
    evaluated, written back as CSV with every text cell quoted (so text tells from numbers)."""
    out = folder / f"out-{source.stem}-{separator}"
    profile = folder / f"profile-{source.stem}-{separator}"
    options = f"{separator},34,76,1,,0,false,true,false,false,false,-1,true"
    subprocess.run(
        ["soffice", f"-env:UserInstallation=file://{profile}", "--headless"]
        + [f"--infilter=CSV:{options}", "--convert-to"]
        + ["csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,true", "--outdir", str(out)]
        + [str(source)],
        capture_output=True,
        timeout=120,
        env=dict(os.environ, HOME=str(folder)),
    )
    (written,) = out.glob("*.csv")
    return rows_of(written.read_bytes().decode("utf-8"))


def rows_of(text):
    """Rows of (text, whether it was quoted) cells, from LibreOffice's CSV."""
    rows, row, at = [], [], 0
    while at < len(text):
        if text[at] == '"':
            end = at + 1
            while text.index('"', end) + 1 < len(text) and text[text.index('"', end) + 1] == '"':
                end = text.index('"', end) + 2
            end = text.index('"', end)
            row.append((text[at + 1 : end].replace('""', '"'), True))
            at = end + 1
        else:
            end = min(
                [i for i in (text.find(",", at), text.find("\n", at)) if i >= 0] or [len(text)]
            )
            row.append((text[at:end], False))
            at = end
        if at < len(text) and text[at] == "\n":
            rows.append(row)
            row = []
        at += 1
    return rows + ([row] if row else [])


def test_spreadsheet():
    from test_grade import skip

    if shutil.which("soffice") is None:
        skip("the import needs LibreOffice: install the libreoffice-calc-nogui package")
    from grader import grading, history

    faults = []
    exercise = {"name": "problems", "problem": [{"name": name} for name in PROBLEMS]}
    with tempfile.TemporaryDirectory(prefix="gradebook-spreadsheet-") as tmp:
        tmp = Path(tmp)
        grader = grading.Grader(None, tmp, exercise, "", 1)
        rows = []
        for number, ident in enumerate(HOSTILE_IDS):
            scores = {name: int(index < number % 9) for index, name in enumerate(PROBLEMS)}
            row = grading.Graded(ident, "graded" if number % 3 else "refused", scores, "")
            row.reason = "" if number % 3 else f"2 C++ files (a.cpp; {ident}): hand in one"
            rows.append(row)
        entries = [submissions.Entry(row.id) for row in rows]
        grader.write_tables(entries, {row.id: row for row in rows})
        with open(tmp / "grades.csv", newline="", encoding="utf-8") as file:
            written = list(csv.reader(file))
        # A regrade of each, on record in history.csv: its "when" a date, its ids still text.
        for row in rows:
            stored = {"scores": dict(row.scores, ONE=1 - row.scores["ONE"]), "status": "graded"}
            changed_rows = history.changes(stored, row, PROBLEMS, "the file changed", {"a": 1})
            history.append(tmp / "history.csv", changed_rows)
        jobs = [(tmp / "grades.csv", 44), (tmp / "grades.csv", 59), (tmp / "history.csv", 44)]
        with ThreadPoolExecutor(3) as pool:
            comma, semicolon, regrades = pool.map(lambda job: soffice_import(tmp, *job), jobs)
        for theirs in regrades[1:]:
            when, student = theirs[0], theirs[1]
            if when[1] or not re.fullmatch(r"[\d/.: -]+", when[0]) or not student[1]:
                faults.append(f"history.csv's when and student came back as {when}, {student}")
        if len(comma) != len(written):
            return [f"LibreOffice read {len(comma)} rows with ',', not {len(written)}"]
        for ours, theirs in zip(written[1:], comma[1:]):
            ident, expected = ours[0], HOSTILE_IDS[written.index(ours) - 1]
            shown = re.sub(r"[\n\r]", "\ufffd", expected)  # a line break cannot be shown
            if ident.lstrip("'").replace(";'", ";") != shown:
                faults.append(f"grades.csv holds {ident!r} for {expected!r}")
            texts = [ours[0], ours[-2], ours[-1]]
            shown = [theirs[0], theirs[-2], theirs[-1]]
            shown = [(text, quoted or not text) for text, quoted in shown]
            if [(text, True) for text in texts] != shown:
                faults.append(f"',': {texts} came back as {shown}")
            numbers = [(text, False) for text in ours[1:-2]]
            if theirs[1:-2] != numbers:
                faults.append(f"',': the scores {ours[1:-2]} came back as {theirs[1:-2]}")
        # Split at ';' instead, no cell may become a number or a formula's value, nor lose text.
        for line, theirs in zip(written[1:], semicolon[1:]):
            values = [cell for cell, quoted in theirs if cell and (not quoted or cell[:1] in "E#")]
            if values or len(semicolon) != len(written):
                faults.append(f"';': {line} came back with a number or a value: {theirs}")
    return faults


def test_key():
    """The teacher's page's worked "add a problem": its program, its exercise, its command and
    what the command prints, for the right answer and for the slip the page names."""
    from test_grade import skip
    from test_report import FENCED_BLOCK, section

    if shutil.which("gdb") is None:
        skip("check-practice traces the program: install the gdb package")
    text = section(ROOT / "docs" / "teachers.md", "The answer key")
    found = {}
    for kind, body in FENCED_BLOCK.findall(text):
        found.setdefault(kind, []).append(body)
    (program,), (exercise,), (command,) = found["cpp"], found["toml"], found["sh"]
    right, wrong = found["output"]
    copy = re.search(r"\(`(cp practice/answers.toml (\S+))`\)", text)
    slip = re.search(r"prints `([^`]+)` in place of `([^`]+)`", text)
    if copy is None or slip is None:
        return ["the page no longer says how the key is copied, or which slip it shows"]
    faults = []
    with tempfile.TemporaryDirectory(prefix="gradebook-key-") as tmp:
        tmp = Path(tmp)
        subprocess.run(copy.group(1).replace("practice/", f"{ROOT}/practice/"), shell=True, cwd=tmp)
        with open(tmp / copy.group(2), "a") as key:
            key.write("\n" + exercise)
        (tmp / "nine.cpp").write_text(program)
        runs = [(command, right, program)]
        wrong_program = program.replace(f"<< {slip.group(2)} <<", f"<< {slip.group(1)} <<", 1)
        if wrong_program == program:
            return [f"the program has no {slip.group(2)} to change"]
        runs.append((command, wrong, wrong_program))
        for said, expected, source in runs:
            (tmp / "nine.cpp").write_text(source)
            done = subprocess.run(
                [sys.executable] + said.strip().replace("tools/", f"{ROOT}/tools/", 1).split(),
                cwd=tmp,
                capture_output=True,
                text=True,
            )
            lines = [line for line in done.stdout.splitlines() if not line.startswith("    ")]
            if lines[: len(expected.splitlines())] != expected.splitlines():
                faults.append(f"{said.strip()} printed {done.stdout!r}, not {expected!r}")
    return faults


SLOW = changed(
    changed(MAIN, "#include <iostream>", "#include <iostream>\n#include <unistd.h>"),
    "int *pX = &x;\n        std::cout << *pX << std::endl;",
    "int *pX = &x;\n        usleep(5000000);\n        std::cout << *pX << std::endl;",
)
# Limits for SLOW: one its sleep in SIX outlasts, and one it runs to its end within, each with
# seconds to spare for a loaded machine's slower steps.
STOPS_SLOW, LETS_SLOW_END = "4", "10"


def test_regrade():
    """A regrade with another --time-limit, then after a file changed: what it grades again,
    and what history.csv says changed and why."""
    needs_sandbox()
    faults = []
    with tempfile.TemporaryDirectory(dir=os.getcwd(), prefix="gradebook-regrade-") as tmp:
        tmp = Path(tmp)
        (tmp / "subs").mkdir()
        (tmp / "subs" / "alice.cpp").write_text(MAIN)
        (tmp / "subs" / "slow.cpp").write_text(SLOW)
        out = tmp / "out"

        def grade(limit):
            command = [sys.executable, str(ROOT / "tools" / "grade-practice"), "--jobs", "2"]
            command += ["--time-limit", limit, str(tmp / "subs"), str(out)]
            started = time.monotonic()
            said = subprocess.run(command, capture_output=True, text=True).stdout
            print(f"graded with --time-limit {limit} in {time.monotonic() - started:.1f} s")
            return said

        def history(options=False):
            """history.csv's rows less "when" (and the options, unless asked for)."""
            if not (out / "history.csv").exists():
                return []
            with open(out / "history.csv", newline="") as file:
                return [row[1:] if options else row[1:-1] for row in csv.reader(file)][1:]

        said = [grade(STOPS_SLOW), grade(STOPS_SLOW)]
        slow = read_grades(out)["slow"]
        if (slow["status"], slow["reason"][:17]) != ("timed out", "SIX: stopped afte") or history():
            faults.append(f"slow at {STOPS_SLOW} s: {slow}, history {history()}")
        if "(2 kept from an earlier run)" not in said[1]:
            faults.append(f"the same options did not keep both: {said[1]!r}")
        # The problems before SIX ran to their ends before the time limit: they were right.
        stopped = [name for name in PROBLEMS if slow[name] == "0"]
        if stopped != ["SIX", "SEVEN", "EIGHT"]:
            faults.append(f"slow at {STOPS_SLOW} s: {stopped} scored 0, not those from SIX")
        said.append(grade(LETS_SLOW_END))
        if "kept" in said[2] or read_grades(out)["slow"]["total"] != "8":
            faults.append(f"a larger limit: {said[2]!r}, slow {read_grades(out)['slow']}")
        because = f"the options changed: --time-limit from {STOPS_SLOW} to {LETS_SLOW_END}"
        expected = [["slow", name, "0", "1", because] for name in stopped]
        expected.append(["slow", "status", "timed out", "graded", because])
        expected.append(["slow", "total", "5", "8", because])
        # alice's grades did not change, but her regrade is on record, with its options.
        expected.append(["alice", "total", "8", "8", because])
        if sorted(history()) != sorted(expected):
            faults.append(f"history.csv after the larger limit: {history()}")
        if not all(f"--time-limit {LETS_SLOW_END} " in row[-1] + " " for row in history(True)):
            faults.append(f"history.csv does not give the regrade's options: {history(True)}")
        (tmp / "subs" / "alice.cpp").write_text(THREE)
        said.append(grade(LETS_SLOW_END))
        if "(1 kept from an earlier run)" not in said[3]:
            faults.append(f"a changed file: {said[3]!r}")
        later = [["alice", "THREE", "1", "0", "the file changed"]]
        later.append(["alice", "total", "8", "7", "the file changed"])
        if history()[len(expected) :] != later:
            faults.append(f"history.csv after alice changed: {history()[len(expected):]}")
    return faults


# check-practice's feedback in text: (name, the file made from main.cpp by these changes, its
# name, the options, phrases the feedback must hold, how many lines of the file its compiler
# errors must name at least, and how many errors it may list at most). GCC and Clang find
# different numbers of errors, on different lines (GCC names the line after a missing ';'),
# and Clang stops by itself after 20.
MISSING = [
    ("int x = 5;", "int x = 5"),
    ("int x = 3;", "int x = 3"),
    ("double y = 2.2;", "double y = 2.2"),
]
UNDECLARED = "".join(f"void f{n}() {{ undeclared{n}(); }}\n" for n in range(30))
FEEDBACK = [
    (
        "every compile error",
        MISSING,
        "three.cpp",
        ["--exercise", "problems"],
        [],
        (3, 20),
    ),
    (
        "compile errors up to the cap",
        [("int main()", UNDECLARED + "int main()")],
        "thirty.cpp",
        ["--exercise", "problems"],
        [],
        (19, 20),
    ),
    ("a solution named for no exercise", [], "solution.cpp", [], ["8 of 8 problems right"], (0, 0)),
]


def feedback_row(tmp, row):
    name, changes, filename, options, phrases, errors = row
    text = MAIN
    for old, new in changes:
        text = changed(text, old, new)
    (Path(tmp) / filename).write_text(text)
    done = subprocess.run(
        [sys.executable, str(CHECK), *options, filename],
        cwd=tmp,
        capture_output=True,
        text=True,
    )
    found = [f"{name}: lacks {phrase!r}: {done.stdout}" for phrase in phrases]
    found = [fault for fault, phrase in zip(found, phrases) if phrase not in done.stdout]
    listed = re.findall(rf"^{re.escape(filename)}:(\d+): error: ", done.stdout, re.M)
    if len(set(listed)) < errors[0] or len(listed) > errors[1]:
        found.append(f"{name}: {len(listed)} errors listed, not {errors}: {done.stdout}")
    return found


def test_feedback():
    from test_grade import skip

    if shutil.which("gdb") is None:
        skip("check-practice traces the program: install the gdb package")
    faults = []
    with tempfile.TemporaryDirectory(prefix="gradebook-feedback-") as tmp:
        with ThreadPoolExecutor(3) as pool:
            for found in pool.map(lambda row: feedback_row(tmp, row), FEEDBACK):
                faults += found
    # The cap, on a log of more errors than any compiler here goes on to.
    from checker import judge

    log = "".join(f"w.cpp:{n}:1: error: 'u{n}' was not declared in this scope\n" for n in range(30))
    listed = judge.every_error(log)
    if len(listed) != judge.MAX_ERRORS + 1 or listed[-1] != "... and 10 more errors":
        faults.append(f"30 errors are listed as {listed}")
    return faults


SHARDED_CLASS = [
    ("alice.cpp", "main"),
    ("carol.cpp", "three"),
    ("typo.cpp", changed(MAIN, "int x = 5;", "int x = 5")),
    ("dave/main.cpp", "three"),
    ("two/a.cpp", "main"),
    ("two/b.cpp", "main"),
    ("notes.txt", "not a program"),
    ("smithjohn_12345_67890_worksheet", "not a program"),
]


# Slurm's sbatch as the teacher's page uses it, for a test with no cluster: an array runs its
# script once a task, with the variables Slurm sets; --wrap runs its command; each prints a
# job id for --parsable. The real one runs the tasks at once, on the nodes.
FAKE_SBATCH = """import os, re, subprocess, sys
args, env = sys.argv[1:], dict(os.environ)
if "--wrap" in args:
    sys.exit(subprocess.run(["bash", "-c", args[args.index("--wrap") + 1]]).returncode)
(array,) = [a for a in args if a.startswith("--array=")]
count = int(array.rsplit("-", 1)[1])
script = args[-1]
cpus = re.search(r"--cpus-per-task=(\\d+)", open(script).read()).group(1)
for task in range(1, count + 1):
    env.update(SLURM_ARRAY_TASK_ID=str(task), SLURM_ARRAY_TASK_COUNT=str(count))
    env.update(SLURM_CPUS_PER_TASK=str(min(int(cpus), 2)))
    done = subprocess.run(["bash", script], env=env)
    if done.returncode not in (0, 1):
        sys.exit(f"task {task}: status {done.returncode}")
print(4242)
"""


def test_shards():
    """The teacher's page's Slurm array and merge, run as they stand on a small class (with a
    stand-in for sbatch), against one run over the whole class; its memory is the jobs'; and
    the GitHub Actions matrix runs the same commands."""
    from grader.limits import Limits, parse_size
    from test_report import FENCED_BLOCK, section

    needs_sandbox()
    text = section(ROOT / "docs" / "teachers.md", "Grading on several machines")
    shell = [body for kind, body in FENCED_BLOCK.findall(text) if kind == "sh"]
    (workflow,) = [body for kind, body in FENCED_BLOCK.findall(text) if kind == "yaml"]
    if len(shell) != 2 or "per_task=25" not in shell[1]:
        return [f"the page's Slurm blocks: {shell}"]
    grade = [line for line in shell[0].splitlines() if line.startswith("tools/grade-practice")]
    memory = re.search(r"#SBATCH --mem-per-cpu=(\S+)", shell[0])
    faults = []
    if memory is None or parse_size(memory.group(1)) < Limits().job_memory:
        faults.append(f"the Slurm script's memory is less than a job's {Limits().job_memory}")
    actions = re.findall(r"run: (tools/grade-practice .*)", workflow)
    slurm_grade = re.sub(r"--jobs \S+ ", "", grade[0]).replace('"', "")
    slurm_grade = slurm_grade.replace("$SLURM_ARRAY_TASK_ID", "K")
    slurm_grade = slurm_grade.replace("$SLURM_ARRAY_TASK_COUNT", "4")
    merge = "tools/grade-practice --merge grades-1 grades-2 grades-3 grades-4 grades"
    if actions != [slurm_grade.replace("K", "${{ matrix.shard }}"), merge]:
        faults.append(f"the matrix runs {actions}, not the Slurm array's commands")
    with tempfile.TemporaryDirectory(dir=os.getcwd(), prefix="gradebook-shards-") as tmp:
        tmp = Path(tmp)
        make_folder(tmp / "submissions", SHARDED_CLASS)
        tool = [sys.executable, str(ROOT / "tools" / "grade-practice")]
        subprocess.run(tool + ["submissions", "whole"], cwd=tmp, capture_output=True)
        (tmp / "bin").mkdir()
        (tmp / "bin" / "sbatch").write_text(f"#!{sys.executable}\n{FAKE_SBATCH}")
        (tmp / "bin" / "sbatch").chmod(0o755)
        ours = shlex.join(tool)
        (tmp / "grade.sbatch").write_text(shell[0].replace("tools/grade-practice", ours))
        # Seven students, two a task here: an array of four.
        submit = shell[1].replace("per_task=25", "per_task=2")
        submit = submit.replace("tools/grade-practice", ours.replace("'", ""))
        env = dict(os.environ, PATH=f"{tmp / 'bin'}:{os.environ['PATH']}")
        ran = subprocess.run(
            ["bash", "-ec", submit], cwd=tmp, capture_output=True, text=True, env=env
        )
        if ran.returncode != 0:
            return faults + [f"the Slurm commands: status {ran.returncode}: {ran.stderr}"]
        sizes = [len(read_grades(tmp / f"grades-{task}")) for task in range(1, 5)]
        if sum(sizes) != 7 or max(sizes) == 7 or (tmp / "grades-5").exists():
            faults.append(f"the shards hold {sizes} of the 7 students")
        if len(read_grades(tmp / "whole")) != 7:
            faults.append(f"one run graded {sorted(read_grades(tmp / 'whole'))}")
        for name in ("grades.csv", "problems.csv", "summary.html"):
            one, merged = (tmp / "whole" / name).read_text(), (tmp / "grades" / name).read_text()
            if one != merged:
                faults.append(f"the merged {name} is not one run's:\n{merged}\n{one}")
        for student in ("alice", "dave"):
            if not (tmp / "grades" / student / "step-through.html").is_file():
                faults.append(f"the merge lacks {student}'s step-through page")
    return faults


# A class whose files are all refused (no sandbox job, so each run is cheap), named as
# Canvas's download names them where the roster has the student.
MERGED_CLASS = [
    ("smithjohn_12345_67890_notes.txt", "notes"),
    ("leeivy_22222_67891_notes.txt", "notes"),
    ("brownfred_33334_67892_notes.txt", "notes"),
] + [(f"guest{n}.txt", "notes") for n in range(9)]
CANVAS_ROSTER = ROOT / "practice" / "rosters" / "canvas-gradebook.csv"
ASSIGNMENT = "Pointers practice (1002)"


def merge_refusals(tmp):
    """Each way a set of shards cannot make the class's gradebook: (the folders, words of the
    one-line refusal), from parts graded as a teacher would have them by mistake."""
    cut = tmp / "cut-3"
    shutil.copytree(tmp / "part-3", cut)
    first, record = (cut / ".grade-practice").read_text().split("\n", 1)
    record = json.loads(record)
    if isinstance(record, dict):  # its run stopped before its first student's row
        record["rows"] = record["rows"][1:]
    else:  # as an older grade-practice wrote it
        record = record[1:]
    (cut / ".grade-practice").write_text(first + "\n" + json.dumps(record) + "\n")
    garbled = tmp / "garbled-4"
    shutil.copytree(tmp / "part-4", garbled)
    text = (garbled / ".grade-practice").read_text()
    (garbled / ".grade-practice").write_text(text.replace('"shard": [4, 4]', '"shard": "4/4"'))
    parts = [f"part-{n}" for n in range(1, 5)]
    return [
        (parts[:3] + ["garbled-4"], "garbled-4 is not a folder grade-practice graded into"),
        (parts[:3], "part 4/4 of the class is missing"),
        (["half-1"], "part 2/2 of the class is missing"),
        (parts[:3] + parts[2:], "part-3 and part-3 are both part 3/4"),
        (["part-1", "timed-2", *parts[2:]], "(--time-limit 3 against 10)"),
        (["part-1", "other-2", *parts[2:]], "cut from different classes"),
        (parts[:2] + ["cut-3", "part-4"], "lacks 1 of its part's"),
        (["part-1", "half-2", *parts[2:]], "grade every part with one N"),
        (["whole", *parts[1:]], "whole was graded without --shard"),
    ]


def test_merges():
    """The merge refuses, in one line, shards that would lose or mix students; it carries the
    roster and --assignment across; it and a rerun leave no folder of a student gone."""
    needs_sandbox()
    faults = []
    with tempfile.TemporaryDirectory(dir=os.getcwd(), prefix="gradebook-merges-") as tmp:
        tmp = Path(tmp)
        make_folder(tmp / "class", MERGED_CLASS)
        make_folder(tmp / "other", MERGED_CLASS + [("late.txt", "notes")])
        tool = [sys.executable, str(ROOT / "tools" / "grade-practice")]
        roster = ["--roster", str(CANVAS_ROSTER), "--assignment", ASSIGNMENT]

        def run(*words):
            return subprocess.run(tool + list(words), cwd=tmp, capture_output=True, text=True)

        runs = [(*roster, "--shard", f"{n}/4", "class", f"part-{n}") for n in range(1, 5)]
        runs += [(*roster, "--shard", f"{n}/2", "class", f"half-{n}") for n in (1, 2)]
        runs += [(*roster, "--time-limit", "3", "--shard", "2/4", "class", "timed-2")]
        runs += [(*roster, "--shard", "2/4", "other", "other-2"), (*roster, "class", "whole")]
        runs += [(*roster, "other", "reused"), (*roster, "other", "reused-merge")]
        with ThreadPoolExecutor(4) as pool:
            for words, done in zip(runs, pool.map(lambda words: run(*words), runs)):
                if done.returncode != 1 or done.stderr:
                    faults.append(f"{' '.join(words)}: status {done.returncode}: {done.stderr}")
        for number, (folders, words) in enumerate(merge_refusals(tmp)):
            done = run("--merge", *folders, f"refused-{number}")
            lines = done.stderr.splitlines()
            if done.returncode != 2 or len(lines) != 1 or words not in lines[0]:
                faults.append(f"merging {folders}: status {done.returncode}, {done.stderr!r}")
            if (tmp / f"refused-{number}" / "grades.csv").exists():
                faults.append(f"merging {folders} wrote grades.csv")
        # Into one of the parts: refused, the part left as it was.
        before = sorted(p.name for p in (tmp / "part-4").iterdir())
        done = run("--merge", *[f"part-{n}" for n in range(1, 5)], "part-4")
        if done.returncode != 2 or sorted(p.name for p in (tmp / "part-4").iterdir()) != before:
            faults.append(f"a merge into one of its parts: status {done.returncode}")
        # The parts, merged into a folder a larger class was graded into, with no --roster
        # or --assignment: the shards' own, and none of the student gone.
        done = run("--merge", *[f"part-{n}" for n in range(1, 5)], "reused-merge")
        if done.returncode != 0:
            return faults + [f"the merge: status {done.returncode}: {done.stderr}"]
        for name in ("grades.csv", "canvas-import.csv"):
            merged, one = (tmp / "reused-merge" / name), (tmp / "whole" / name)
            if not merged.exists() or merged.read_text() != one.read_text():
                faults.append(f"the merged {name} is not one run's")
        header = (tmp / "reused-merge" / "canvas-import.csv").read_text().splitlines()[0]
        if not header.endswith("," + ASSIGNMENT):
            faults.append(f"the merged import file's header: {header}")
        # The class graded again into the folder it graded with one more student.
        run(*roster, "class", "reused")
        for folder in ("reused", "reused-merge"):
            left = sorted(p.name for p in (tmp / folder).iterdir() if p.is_dir())
            if left != sorted(p.name for p in (tmp / "whole").iterdir() if p.is_dir()):
                faults.append(f"{folder} holds the folders {left}")
            if not (tmp / "other" / "late.txt").exists() or (tmp / folder / "late.txt").exists():
                faults.append(f"{folder} keeps the feedback of a student no longer in the class")
    return faults


# A class of 500 as summary.html shows it: (status, the problems it fails, its reason), in
# turn; long ids and reasons, the links a student gets.
KINDS = [
    ("graded", [], ""),
    ("graded", ["THREE"], ""),
    ("graded", ["THREE", "SEVEN"], ""),
    # A reason with no space to break it at, as a compiler's type names have.
    ("crashed", ["SEVEN", "EIGHT"], "SEVEN:" + "std::basic_string<char,std::allocator<char>>" * 4),
    ("timed out", ["SIX", "SEVEN", "EIGHT"], "SIX: stopped after 10 seconds, in an endless loop"),
    ("does not compile", PROBLEMS, "worksheet.cpp:17: error: expected ';' before 'int' " * 4),
    ("refused", PROBLEMS, "2 C++ files (a.cpp, b.cpp, notes-from-the-lecture-on-pointers.cpp)"),
]
CLASS_SIZE = 500
RAN = ("graded", "timed out", "crashed")


def big_class(folder):
    from grader import grading, summary

    rows = []
    for number in range(CLASS_SIZE):
        status, fails, reason = KINDS[number % len(KINDS)]
        long_name = "_withaverylongnameindeedthatnothingbreaks" * (number % 5 == 0)
        ident = f"student{number:03d}{long_name}"
        scores = {name: int(name not in fails) for name in PROBLEMS}
        rows.append(grading.Graded(ident, status, scores, "", reason=reason))
        (folder / ident).mkdir()
        (folder / ident / "feedback.txt").write_text("feedback\n")
        if status in RAN:
            (folder / ident / "step-through.html").write_text("<!DOCTYPE html><title>s</title>\n")
        if not fails:
            (folder / ident / "predict.html").write_text("<!DOCTYPE html><title>q</title>\n")
    (folder / "summary.html").write_text(summary.page(PROBLEMS, rows, folder))
    return rows


LAYOUT = """
const table = [...document.querySelectorAll('table')].pop();
const rows = [...table.rows].filter(row => row.cells[0].tagName === 'TD');
const shown = rows.filter(row => row.getClientRects().length > 0);
const links = [...table.querySelectorAll('a')].filter(a => a.getClientRects().length);
const clipped = links.filter(a => {
  const cell = a.closest('td').getBoundingClientRect(), box = a.getBoundingClientRect();
  return a.getClientRects().length !== 1 || box.right > cell.right + 1 || box.width < 20;
}).map(a => a.textContent);
const colour = (el, what) => getComputedStyle(el)[what];
return {
  scroll: document.documentElement.scrollWidth, width: document.documentElement.clientWidth,
  shown: shown.map(row => row.cells[0].textContent),
  tallest: Math.max(...shown.map(row => row.getBoundingClientRect().height)),
  clipped: clipped.slice(0, 5),
  background: colour(document.body, 'backgroundColor'), text: colour(document.body, 'color'),
  fail: colour(document.querySelector('td.fail'), 'backgroundColor'),
  rates: [...document.querySelectorAll('table.rate tr')].slice(1).map(row => row.innerText),
};
"""


SHOWN = """
const table = [...document.querySelectorAll('table')].pop();
return [...table.rows].filter(row => row.cells[0].tagName === 'TD' && row.offsetParent !== null)
  .map(row => row.cells[0].textContent);
"""


def lightness(colour):
    red, green, blue = (int(part) for part in re.findall(r"\d+", colour)[:3])
    return (0.2126 * red + 0.7152 * green + 0.0722 * blue) / 255


def test_class_page():
    """summary.html for 500 students in Chromium at 1280 px, light and dark: no sideways
    scroll, one line a student, links whole, a filter by status and failed problem, and
    each problem's figures counted one way."""
    from test_grade import skip

    import test_page

    missing = test_page.browser_missing()
    if missing:
        skip("; ".join(missing))
    from selenium.webdriver.common.by import By

    faults = []
    with tempfile.TemporaryDirectory(dir=os.getcwd(), prefix="gradebook-page-") as tmp:
        tmp = Path(tmp)
        (tmp / "out").mkdir()
        rows = big_class(tmp / "out")
        browser = test_page.start_browser(tmp / "profile")
        try:
            browser.set_window_size(1280, 900)
            seen = {}
            for scheme in ("light", "dark"):
                browser.execute_cdp_cmd(
                    "Emulation.setEmulatedMedia",
                    {"features": [{"name": "prefers-color-scheme", "value": scheme}]},
                )
                browser.get((tmp / "out" / "summary.html").as_uri())
                seen[scheme] = browser.execute_script(LAYOUT)
            light, dark = seen["light"], seen["dark"]
            if light["scroll"] > light["width"]:
                faults.append(f"at 1280 px the page scrolls sideways: {light['scroll']} px wide")
            if light["clipped"]:
                faults.append(f"links shrunk or wrapped at 1280 px: {light['clipped']}")
            if light["tallest"] > 30 or len(light["shown"]) != CLASS_SIZE:
                faults.append(
                    f"{len(light['shown'])} rows shown, the tallest {light['tallest']} px"
                )
            if not lightness(dark["background"]) < 0.2 < 0.7 < lightness(dark["text"]):
                faults.append(f"no dark mode: {dark['background']} behind {dark['text']}")
            if lightness(dark["fail"]) > 0.4 or lightness(light["background"]) < 0.8:
                faults.append(f"a failed mark's cell in the dark is {dark['fail']}")
            ran = [row for row in rows if row.status in RAN]
            for problem, said in zip(PROBLEMS, light["rates"]):
                passed = sum(row.scores[problem] for row in ran)
                wanted = f"{passed} of {len(ran)}, {round(100 * passed / len(ran))}%"
                if wanted not in said:
                    faults.append(f"{problem}'s rate says {said!r}, not {wanted!r}")
            # The filter: a status, then a problem failed among those that ran, then both.
            for status, problem in (("refused", None), (None, "THREE"), ("crashed", "EIGHT")):
                for name, value in (("status", status), ("problem", problem)):
                    want = value or ("all" if name == "status" else "any")
                    path = f"//fieldset[{1 if name == 'status' else 2}]/label"
                    path += f"[normalize-space(.)='{want}' or starts-with(normalize-space(.), '{want} (')]"
                    found = browser.find_elements(By.XPATH, path)
                    if not found:
                        return faults + [f"summary.html has no filter for {name} {want}"]
                    found[0].click()
                shown = browser.execute_script(SHOWN)
                wanted = [
                    row.id
                    for row in rows
                    if (status is None or row.status == status)
                    and (problem is None or row.status in RAN and not row.scores[problem])
                ]
                if shown != wanted or not wanted:
                    faults.append(
                        f"the filter {status}, {problem}: {len(shown)} rows, not {len(wanted)}"
                    )
        finally:
            browser.quit()
    return faults


def html_escape(text):
    import html

    return html.escape(text)


# Runs that stop early, and the problems each must score (a problem whose block ran to its end
# before the stop is graded as it ran; the rest score 0): a crash in SEVEN, a time-out in
# SIX, a file that does not compile, a refused one (the grader's own; the checker builds it).
STOPS = [
    ("crash", changed(MAIN, "double *pX = &x, *pY = &y;", "double *pX = nullptr, *pY = &y;"), 6),
    # An endless loop in SIX before int x = 3 (GCC drops the code after it): a time-out. It
    # sleeps, so that its three runs wait out their limits without spending them.
    (
        "endless",
        changed(
            changed(MAIN, "#include <iostream>", "#include <iostream>\n#include <unistd.h>"),
            "int x = 3;",
            "while (true) {\n            usleep(100000);\n        }\n        int x = 3;",
        ),
        5,
    ),
    ("broken", changed(MAIN, "int x = 5;", "int x"), 0),
    ("hooks", fixture("hooks.cpp"), 0),
]


def same_words(name, feedback, said):
    """Classroom's message for each problem is feedback.txt's part for it, word for word,
    but for the link to step-through.html, which only the grader draws, and the run's error,
    which feedback.txt says above the problems and Classroom after each one's message.
    Addresses are the runs' own (the sandbox's stack is not the checker's)."""
    faults = []
    parts, part, errors = {}, None, []
    for line in re.sub(r"0x[0-9a-f]+", "0x…", feedback).splitlines():
        if not parts and not line.startswith(tuple(f"{p}: " for p in PROBLEMS)):
            errors.append(line)
        if not line.startswith(" "):
            head, colon, rest = line.partition(": ")
            part = parts.setdefault(head, []) if colon and head in PROBLEMS else None
            line = rest
        if part is not None and not line.startswith("    step through it: "):
            part.append(line)
    for problem, message in said.items():
        lines, part = re.sub(r"0x[0-9a-f]+", "0x…", message).splitlines(), parts.get(problem)
        said_first = lines[0].removeprefix(f"{part[0]}: ") if lines and part else None
        # The compiler's words are its own: the grader's, and CXX's for check-practice.
        compiler = re.compile(r"[^:\n]+:\d+: (fatal )?error: ")
        if said_first is not None and said_first != lines[0]:
            if said_first in "\n".join(errors) or (
                compiler.match(said_first) and any(compiler.search(e) for e in errors)
            ):
                lines[0] = part[0]
        if lines != part:
            words = "\n".join(parts.get(problem) or [])
            faults.append(f"{name}: {problem}: Classroom says {message!r}, feedback.txt {words!r}")
    return faults


def test_early_stops():
    """One rule for a run that stops early, the same in all six forms: grades.csv,
    feedback.txt, summary.html, Gradescope's results.json, --classroom and --junit."""
    needs_sandbox()
    faults = []
    with tempfile.TemporaryDirectory(dir=os.getcwd(), prefix="gradebook-stops-") as tmp:
        tmp = Path(tmp)
        (tmp / "class").mkdir()
        for name, text, _ in STOPS:
            (tmp / "class" / f"{name}.cpp").write_text(text)

        def grade_class():
            grade = [sys.executable, str(ROOT / "tools" / "grade-practice"), "--time-limit", TIME]
            subprocess.run(grade + [str(tmp / "class"), str(tmp / "out")], capture_output=True)

        def gradescope(case):
            name, text, _ = case
            root = tmp / f"gradescope-{name}"
            (root / "submission").mkdir(parents=True)
            (root / "submission" / "worksheet.cpp").write_text(text)
            script = ROOT / "practice" / "gradescope" / "run_autograder"
            env = dict(os.environ, AUTOGRADER_ROOT=str(root), AUTOGRADER_TIME=TIME)
            subprocess.run(["bash", str(script)], env=env, capture_output=True)
            results = json.loads((root / "results" / "results.json").read_text())
            return {"results.json": [int(test["score"]) for test in results.get("tests", [])]}

        def check(case):
            name, text, _ = case
            if name == "hooks":  # the checker screens nothing: a student checks their own
                return {}
            source = tmp / f"check-{name}" / "worksheet.cpp"
            source.parent.mkdir()
            source.write_text(text)
            junit = source.parent / "results.xml"
            command = ["python3", str(CHECK), "--classroom", "--junit", str(junit)]
            done = subprocess.run(
                command + ["--time-limit", TIME, str(source)], capture_output=True, text=True
            )
            classroom = json.loads(base64.b64decode(done.stdout.strip() or "e30="))
            suite = ET.parse(junit).getroot() if junit.exists() else ET.Element("none")
            said[name] = {t["name"]: t["message"] for t in classroom.get("tests", [])}
            return {
                "--classroom": [int(t["score"]) for t in classroom.get("tests", [])],
                "--junit": [int(case.find("failure") is None) for case in suite.iter("testcase")],
            }

        said = {}  # case -> problem -> Classroom's message

        # Every run at once: they mostly wait on their time limits.
        with ThreadPoolExecutor(2 * len(STOPS) + 1) as pool:
            graded = pool.submit(grade_class)
            elsewhere = [(pool.submit(gradescope, c), pool.submit(check, c)) for c in STOPS]
            graded.result()
            grades = read_grades(tmp / "out")
            summary = (tmp / "out" / "summary.html").read_text()
            for (name, _, right), runs in zip(STOPS, elsewhere):
                row = grades.get(name, {})
                seen = {"grades.csv": [int(row.get(problem, -1)) for problem in PROBLEMS]}
                feedback = (tmp / "out" / name / "feedback.txt").read_text()
                seen["feedback.txt"] = [int(f"{problem}: ok" in feedback) for problem in PROBLEMS]
                cells = re.search(rf'<td class="id"[^>]*>{name}</td>(.*?)</tr>', summary, re.S)
                marks = re.findall(r'<td class="(pass|fail)"', cells.group(1)) if cells else []
                seen["summary.html"] = [int(mark == "pass") for mark in marks]
                for run in runs:
                    seen.update(run.result())
                for form, scores in seen.items():
                    if len(scores) != len(PROBLEMS) or sum(scores) != right:
                        faults.append(f"{name}: {form} scores {scores}, not {right} right")
                if len({tuple(scores) for scores in seen.values()}) != 1:
                    faults.append(f"{name}: the forms disagree: {seen}")
                # A run the time limit stopped stops where each run's clock ran out: the
                # scores agree above, its words may not.
                if "the time limit" not in feedback:
                    faults += same_words(name, feedback, said.get(name, {}))
    return faults


GROUPS = {
    "Deployed": test_deployed,
    "EarlyStops": test_early_stops,
    "Folders": test_folders,
    "Class": test_class,
    "Spreadsheet": test_spreadsheet,
    "Key": test_key,
    "Regrade": test_regrade,
    "Feedback": test_feedback,
    "Shards": test_shards,
    "Merges": test_merges,
    "ClassPage": test_class_page,
}

if __name__ == "__main__":
    run_group(GROUPS, "test_gradebook.py")
