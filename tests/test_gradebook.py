#!/usr/bin/env python3
# Tests of grading where teachers grade: Gradescope's layout, the forms on Python 3.10, class folders.
"""usage: test_gradebook.py GROUP

Deployed: the zip practice/gradescope/make-autograder makes, unpacked and run as
Gradescope runs it (setup.sh from AUTOGRADER_ROOT/source, run_autograder copied
to AUTOGRADER_ROOT and run from there), on Python 3.10 with only python3-tomli's
folder on its path, and on the newest Python here, for a right file, one that
does not compile, a crash, an endless loop and a refused file; and
check-practice's --classroom and --junit for the same, on both.
Exits 77 (skipped) where bubblewrap or gdb is missing or cannot run.
"""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
import zipfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from test_grade import MAIN, PROBLEMS, changed, fixture, needs_sandbox

ROOT = Path(__file__).resolve().parents[1]
CHECK = ROOT / "tools" / "check-practice"
MAKE_ZIP = ROOT / "practice" / "gradescope" / "make-autograder"
# Gradescope's default image is Ubuntu 22.04, whose Python is 3.10: no tomllib, but python3-tomli.
PYTHON_310 = Path("/root/.pyenv/versions/3.10.13/bin/python3")
TOMLI = Path("/usr/lib/python3/dist-packages/tomli")
TIME = "1.5"

# (name, the file handed in, None for none; the score, or None where only its bounds matter;
# words results.json's output must hold; the problem that must fail, and words of its output)
HANDED_IN = [
    ("right", MAIN, 8.0, "**graded**: 8 of 8 right", None, None),
    ("broken", changed(MAIN, "int x = 5;", "int x"), 0.0, "does not compile", "ONE", "compile"),
    (
        "crash",
        changed(MAIN, "double *pX = &x, *pY = &y;", "double *pX = nullptr, *pY = &y;"),
        None,
        "crashed",
        "SEVEN",
        None,
    ),
    ("endless", fixture("endless.cpp"), 0.0, "timed out", "ONE", None),
    ("hooks", fixture("hooks.cpp"), 0.0, "refused", "ONE", "sanitizer"),
    ("nothing", None, 0.0, "could not be graded", "ONE", None),
]


def interpreters(tmp):
    """(label, PATH folder whose python3 is that interpreter, PYTHONPATH or None)."""
    found = []
    if PYTHON_310.exists() and TOMLI.is_dir():
        tomli = tmp / "tomli-only"
        tomli.mkdir()
        (tomli / "tomli").symlink_to(TOMLI)
        found.append(("3.10", PYTHON_310, str(tomli)))
    newest = sorted(Path("/root/.pyenv/versions").glob("3.*/bin/python3"), key=version)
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
    name, text, score, words, failing, failing_words = case
    root = tmp / f"{label}-{name}"
    unpack(archive, root / "source")
    (root / "submission").mkdir()
    if text is not None:
        (root / "submission" / "worksheet.cpp").write_text(text)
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
    name, text, score, _, _, _ = case
    if text is None:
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
            for case in HANDED_IN:
                jobs.append(lambda a=(label, folder, pythonpath, case): deployed(tmp, archive, *a))
                jobs.append(lambda a=(label, folder, pythonpath, case): forms(tmp, *a))
            if label == "3.10":
                jobs.append(lambda f=folder: setup_without_tomli(tmp, archive, f))
        with ThreadPoolExecutor(4) as pool:
            return [fault for faults in pool.map(lambda job: job(), jobs) for fault in faults]


GROUPS = {"Deployed": test_deployed}

if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in GROUPS:
        sys.exit(f"usage: test_gradebook.py {'|'.join(GROUPS)}")
    started = time.monotonic()
    found = GROUPS[sys.argv[1]]()
    for fault in found:
        print(f"FAIL: {fault}")
    print(f"{sys.argv[1]}: {len(found)} faults, {time.monotonic() - started:.1f} s")
    sys.exit(1 if found else 0)
