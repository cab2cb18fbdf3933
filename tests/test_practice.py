# Tests of tools/check-practice: a table of submissions made from main.cpp, runs that fail, the forms.
"""usage: test_practice.py GROUP

GROUP is Submissions (the table: each row main.cpp with a few changes, and the
result expected for every problem, then the next steps' own), Failures (does not
compile, crash, endless loop, huge output) or Readme (the README's Practise commands and quotes).
Exits 77 when gdb is missing. Each group runs its checks side by side.
"""

import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from test_report import FENCED_BLOCK, section

ROOT = Path(__file__).resolve().parents[1]
CHECK = ROOT / "tools" / "check-practice"
NAMES = ["ONE", "TWO", "THREE", "FOUR", "FIVE", "SIX", "SEVEN", "EIGHT"]
CLANG = "clang" in Path(os.environ.get("CXX", "c++")).name  # the compiler under test

# Each row: the changes to main.cpp (old text, new text), the problems that must pass ("+") or
# fail ("-"), in order ONE..EIGHT, and for each failing problem a phrase its feedback must hold;
# a fifth element, where there is one, names another program to change (next-steps/heap.cpp),
# whose exercise in the key is named after it.
SUBMISSIONS = [
    (
        "right answers written differently",
        [
            ("int *pX = nullptr;", "int *pX = 0;"),  # ONE: 0 is the null pointer too
            (
                'int *pX = &x;\n        std::cout << "x is "',
                "int *pX;\n        pX = &x;\n" '        std::cout << "x is "',
            ),  # TWO: declared, then aimed
            ("*p = 30; // stores 30 in x, through p", "(*p)   =   30 ;"),  # THREE
            (
                "std::cout << *p << std::endl;      // the string itself",
                'std::cout << *p << "\\n";',
            ),  # FIVE: "\n" for std::endl
            ("*p = &s;", "*p{&s};"),  # FIVE: braces
            ("double *pX = &x, *pY = &y;", "double *pX{&x}, *pY{&y};"),  # SEVEN: braces
            ("char arr2[11] = {};", 'char arr2[11] = "";'),  # EIGHT: eleven '\0' another way
        ],
        "++++++++",
        {},
    ),
    (
        "a fault the run goes on past fails its own problem only",
        [
            (
                "int *pX = &x;\n        std::cout << *pX << std::endl;",
                "int *pX = &x;\n        int *spare = new int[2];\n        delete spare;\n"
                "        std::cout << *pX << std::endl;",
            ),
        ],
        "+++++-++",
        {"SIX": "frees with delete a block that new[] made: it needs delete[]"},
    ),
    (
        "wrong answers whose output looks right",
        [
            ("std::cout << &pX << std::endl;", "std::cout << &x << std::endl;"),
            ("*p = 30; // stores 30 in x, through p", "x = 30;"),
            ("[[maybe_unused]] int *p2 = &y;", "[[maybe_unused]] int *p2 = nullptr;"),
            ("double *pX = &x, *pY = &y;", "double* pX = &x, pY = y;"),
            ("std::cout << *pY << std::endl;", "std::cout << pY << std::endl;"),
        ],
        "-+--++-+",
        {
            "ONE": "the first line should be where pX itself is stored (&pX); you printed the "
            "address of x",
            "THREE": "x was changed without going through p (line 36: x = 30;)",
            "FOUR": "p2 is null at the end; it should point at y",
            "SEVEN": "pY is a double, not a double *: each name needs its own *",
        },
    ),
    (
        "wrong answers, some of them plain to see",
        [
            ("*p = 30; // stores 30 in x, through p", ""),
            (
                "std::cout << p << std::endl;       // the address of the string s",
                "std::cout << &p << std::endl;",
            ),
            ('char arr3[5] = "ABCD";', 'char arr3[5] = "ABC";'),
            ("int x = 3;", "int x = 3;\n        int y = 3;"),  # an extra local does no harm
        ],
        "++-+-++-",
        {
            "THREE": "x holds 0 at the end; store 30 in it through p",
            "FIVE": "you printed the address of p",
            "EIGHT": "arr3 holds ABC\\0\\0 at the end; it should hold ABCD\\0",
        },
    ),
    (
        "common slips, each with the hint that fits it",
        [
            ('std::cout << "x is also " << *pX', 'std::cout << "x is also " << x'),
            ("*p = 30; // stores 30 in x, through p", "*p = 31;"),
            (
                "std::cout << *p << std::endl;      // the string itself",
                "std::cout << s << std::endl;",
            ),
            ("double *pX = &x, *pY = &y;", "double *pX = &y, *pY = &x;"),
        ],
        "+--+-+-+",
        {
            "TWO": "print x through pX (*pX): line 29 does not read through pX",
            "THREE": "x holds 31 at the end; it should hold 30",
            "FIVE": "print s through p (*p)",
            "SEVEN": "pX points at y at the end; it should point at x",
        },
    ),
    # Wrong, though the output is right: each problem's point missed, which the code shows.
    (
        "the output right, the point of the problem missed",
        [
            (
                "std::cout << *pX << std::endl; // the int",
                "std::cout << x << std::endl; // the int",
            ),
            (
                "*p = 30; // stores 30 in x, through p\n        std::cout << *p",
                "*p = 30;\n        std::cout << x",
            ),  # THREE: p points at x here, not yet at y
            ("double *pX = &x, *pY = &y;", "double *pX = &x;\n        double *pY = &y;"),
        ],
        "-+-+++-+",
        {
            "ONE": "print x through pX (*pX): line 21 does not read through pX",
            "THREE": "print x through p (*p): line 37 does not read through p",
            "SEVEN": "pX and pY are not declared in one declaration; declare both in one"
            " declaration: double *pX = &x, *pY = &y;",
        },
    ),
    (
        "comments that say the point, code that misses it",
        [
            ('"x is also " << *pX', '"x is also " << x /* *pX */'),
            ("*p = 30; // stores 30 in x, through p", "x = 30; // ; *p = 30"),
            ("std::cout << (*p)[0] << std::endl;", "std::cout << s[0] /* (*p)[0] */ << std::endl;"),
        ],
        "+--+-+++",
        {
            "TWO": "print x through pX (*pX): line 29 does not read through pX",
            "THREE": "x was changed without going through p (line 36: x = 30; // ; *p = 30)",
            "FIVE": "print s through p (*p): line 59 does not read through p",
        },
    ),
]


def skip_without_tools():
    for tool, package in (("gdb", "gdb"), ("dot", "graphviz")):
        if shutil.which(tool) is None:
            print(f"skipped: the checker's tracer needs {tool}: install the {package} package")
            sys.exit(77)
    sys.path.insert(0, str(ROOT / "tools"))
    from checker import source

    missing = source.available()
    if missing:
        print(f"skipped: the checker's judge: {missing}")
        sys.exit(77)


def submission(folder, name, changes, base="main.cpp"):
    text = (ROOT / base).read_text()
    for old, new in changes:
        assert old in text, f"{name}: {base} has no {old!r}"
        text = text.replace(old, new, 1)
    path = folder / (re.sub(r"\W+", "-", name) + ".cpp")
    path.write_text(text)
    return path


def check(*args, timeout=120):
    return subprocess.run(
        [sys.executable, str(CHECK), *map(str, args)],
        capture_output=True,
        text=True,
        timeout=timeout,
    )


def run_all(jobs):
    """Run (label, function) pairs side by side; the failures, as text."""
    # As many at once as the cores this may use: more only crowd gdb and the time limits.
    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        futures = [(label, pool.submit(job)) for label, job in jobs]
    failures = []
    for label, future in futures:
        try:
            future.result()
        except AssertionError as error:
            failures.append(f"FAIL {label}: {error}")
    return failures


def grade_row(folder, row):
    name, changes, expected, phrases, base = (*row, "main.cpp")[:5]
    exercise = "problems" if base == "main.cpp" else Path(base).stem
    path = submission(folder, name, changes, base)
    junit = folder / (path.stem + ".xml")
    quiz = folder / (path.stem + "-predict.html")
    keep = folder / (path.stem + "-kept")
    done = check(
        "--exercise",
        exercise,
        "--json",
        "--junit",
        junit,
        "--predict-page",
        quiz,
        "--keep",
        keep,
        path,
    )
    results = json.loads(done.stdout)
    got = "".join("+" if p["passed"] else "-" for p in results["problems"])
    messages = {p["name"]: p["message"] for p in results["problems"]}
    assert got == expected, f"{got} != {expected}: {messages}"
    assert done.returncode == (0 if "-" not in expected else 1), done.returncode
    assert results["format"] == 1 and results["status"] == "graded", results["status"]
    for problem, phrase in phrases.items():
        assert phrase in messages[problem], f"{problem}: {messages[problem]!r} lacks {phrase!r}"
    # Only a worksheet right throughout gets its predict page: a few questions about its own lines.
    assert quiz.exists() == ("-" not in expected), done.stderr
    if quiz.exists():
        assert f"{quiz}: 5 questions about your program" in done.stderr, done.stderr
        text = quiz.read_text()
        data = json.loads(
            re.search(r'<script type="application/json" id="trace">(.*?)</script>', text, re.S)[1]
        )
        trace, questions = data["trace"], data["questions"]
        assert trace["source"]["lines"] == path.read_text().splitlines(), "the page of this file"
        assert len(questions) == 5 and len({q["line"] for q in questions}) == 5, questions
        assert [q["step"] for q in questions] == sorted(q["step"] for q in questions)
        for q in questions:
            assert trace["steps"][q["step"]]["line"] == q["line"], q
            assert f"line {q['line']} " in q["ask"].lower() + " ", q
    for problem in results["problems"]:  # a failing problem shows its memory, by its names
        if not problem["passed"]:
            assert problem["memory"] and "step " in problem["memory"], problem["name"]
    # Its step on the page is one of its own: main's steps there are in its block, on its lines.
    steps = json.loads((keep / "trace" / "trace.json").read_text())["steps"]
    starts = [p["line"] for p in results["problems"]]
    for problem, end in zip(results["problems"], starts[1:] + [None]):
        if not problem["passed"] and problem["line"] is not None:
            step = steps[problem["step"] - 1]
            scopes = [scope["first_line"] for scope in step["frames"][-1]["scopes"]]
            below = end is None or step["frames"][-1]["line"] < end
            assert problem["line"] in scopes and below, f"{problem['name']}: {problem['step']}"
    # The same results as JUnit XML: a testcase per problem, a failure where it failed.
    suite = ET.parse(junit).getroot()
    cases = suite.findall("testcase")
    assert [c.get("name") for c in cases] == list(messages), [c.get("name") for c in cases]
    assert suite.get("failures") == str(expected.count("-")), suite.get("failures")
    for case, mark in zip(cases, expected):
        failure = case.find("failure")
        assert (failure is None) == (mark == "+"), case.get("name")
        if failure is not None:
            assert failure.get("message") == messages[case.get("name")], case.get("name")


# The next steps: each row a step, the changes to its program next-steps/STEP.cpp (None: the
# untouched worksheet practice/next-steps/STEP.cpp), whether its one problem must pass, and a
# phrase of the feedback where it must not; and, where a fifth is True, that phrase is in every
# message (--json lists them all). The key picks the exercise by the file's name.
NEXT_STEPS = [
    ("arrays", [("int *p = a;", "int *p = &a[0];"), ("*(p + 1)", "p[1]")], True, None),
    ("arrays", None, False, "there is no a"),
    (  # the element printed, not the one p points at
        "arrays",
        [("*(p + 1) <<", "a[1] <<")],
        False,
        "print a[1] through p (*(p + 1)): line 11 does not read through p",
        True,
    ),
    (
        "parameters",
        [("    swap_by_pointer(&x, &y);", "    int t = x;\n    x = y;\n    y = t;")],
        False,
        "swap_by_pointer is never called",
    ),
    ("arrow", [("p->x = 30;", "pt.x = 30;")], False, "pt.x was changed without going through p"),
    ("const", [("const int *p = &x;", "int *p = &x;")], False, "p is an int *, not a const int *"),
    (
        "heap",
        [
            ("new int(5);", "new int{5};"),
            ("std::make_unique<int>(7)", "std::unique_ptr<int>(new int(7))"),
        ],
        True,
        None,
    ),
    ("heap", [("    delete p;", "")], False, "heap blocks freed"),  # a leak: 5, 6, 7 all the same
    ("heap", [("    delete p;", "    delete[] p;")], False, "line 13 frees p with delete[]", True),
    # The essentials' worksheets: a right answer written another way, or one slip whose fault
    # is the only one (alone: every other fact of the key holds).
    ("null", [("    if (p != nullptr) {", "    if (p) {")], True, None),
    ("declarations", [("*p = 6;", "x = 6;")], False, "x was changed without going through p", True),
    # An array parameter is a pointer all the same: a is a const int *.
    ("decay", [("int sum(const int *a,", "int sum(const int a[4],")], True, None),
    ("compare", [("int *q = &y;", "const int *q = &y;")], False, "q is a const int *, not", True),
    ("heap-arrays", [("    delete[] a;", "")], False, "heap block", True),  # 1 leaked, 0 freed
    (
        "heap-arrays",
        [("    delete[] a;", "    delete a;")],
        False,
        "line 13 frees a with delete; end an array made by new[] with delete[] a;",
        True,
    ),
    # Pointers to pointers: main aims p itself, or aim is handed another pointer's address.
    ("pointer-to-pointer", None, False, "there is no x"),
    (
        "pointer-to-pointer",
        [
            ("{ *pp = to; }", "{ (void)pp, (void)to; }"),
            ("    std::cout << *p << std::endl;", "    p = &y;\n    std::cout << *p << std::endl;"),
        ],
        False,
        "p was changed without going through pp",
        True,
    ),
    (
        "pointer-to-pointer",
        [
            ("int **pp = &p;", "int **pp = &p;\n    int *q = &x;"),
            ("aim(&p, &y);", "aim(&q, &y);\n    p = q;"),
        ],
        False,
        "give aim p's address",
    ),
    (
        "pointer-to-pointer",
        [("std::cout << **pp <<", "std::cout << x <<")],
        False,
        "through pp",
        True,
    ),
    # Pointers into a vector: p kept across push_back, or the second line read from v itself.
    ("vector", None, False, "there is no v"),
    ("vector", [("    p = &v[0]; ", "    ")], False, "after push_back, take p again: p = &v[0];"),
    (
        "vector",
        [
            (
                "    std::cout << *p << std::endl;\n    std::size_t",
                "    std::cout << v[0] << std::endl;\n    std::size_t",
            )
        ],
        False,
        "does not read through p",
        True,
    ),
    # The modern answer: a raw new[] kept beside u, or the view's value printed, not read.
    ("modern", None, False, "there is no a"),
    (
        "modern",
        [("    show(&a[0]);", "    int *raw = new int[3]{4, 5, 6};\n    show(raw);")],
        False,
        "1 heap block leaked at the end",
    ),
    (
        "modern",
        [("    show(&a[0]);", "    std::cout << a[0] << std::endl;")],
        False,
        "line 28 does not read through p",
        True,
    ),
    (
        "modern",
        [("std::unique_ptr<int[]> u(new int[3]{7, 8, 9});", "std::vector<int> u = {7, 8, 9};")],
        False,
        "u is a std::vector<int>, not a std::unique_ptr<int [], std::default_delete<int []> >",
    ),
    # Copies: the compiler's copies, or an assignment that makes a new int and loses its own.
    ("copies", None, False, 'double free detected in tcache 2"'),
    (
        "copies",
        [("        *p = *other.p;", "        p = new int(*other.p);")],
        False,
        "1 heap block leaked at the end",
        True,
    ),
    ("copies", [("        *p = *other.p;", "        (void)other;")], False, "*p = *other.p;"),
    # Iterators: ++ after an erase skips the 4, or v made with its answer.
    ("iterators", None, False, "there is no v"),
    (
        "iterators",
        [
            (
                "            it = v.erase(it); // it points at the next element, moved down",
                "            v.erase(it);\n            ++it;",
            )
        ],
        False,
        'you printed "4"',
    ),
    (
        "iterators",
        [("    std::vector<int> v = {1, 2, 4, 5};", "    std::vector<int> v = {1, 5};")],
        False,
        "walk v with an iterator",
        True,
    ),
    # References: y set without larger, or larger given copies, whose reference GCC makes null
    # (the run crashes) and Clang leaves aimed at the ended copy (y is never set).
    ("references", None, False, "there is no name"),
    ("references", [("    larger(x, y) = 5; ", "    y = 5; ")], False, "larger is never called"),
    (
        "references",
        [("int &larger(int &a, int &b)", "int &larger(int a, int b)")],
        False,
        "store 5 through the reference" if CLANG else "it followed a null pointer",
    ),
]


def next_step_row(folder, number, row):
    step, changes, passes, phrase, *alone = row
    if changes is None:
        path = ROOT / "practice" / "next-steps" / f"{step}.cpp"
    else:
        text = (ROOT / "next-steps" / f"{step}.cpp").read_text()
        for old, new in changes:
            assert old in text, f"next-steps/{step}.cpp has no {old!r}"
            text = text.replace(old, new, 1)
        path = folder / f"next-step-{number}" / f"{step}.cpp"
        path.parent.mkdir()
        path.write_text(text)
    done = check("--json", path)
    [problem] = json.loads(done.stdout)["problems"]
    assert (problem["name"], problem["passed"]) == (step, passes), problem["message"]
    assert done.returncode == (0 if passes else 1), done.returncode
    if phrase:
        assert phrase in problem["message"], f"{problem['message']!r} lacks {phrase!r}"
    for message in problem["messages"] if alone else ():
        assert phrase in message, f"another fault than {phrase!r}: {message!r}"


def test_submissions(folder):
    return [(row[0], lambda row=row: grade_row(folder, row)) for row in SUBMISSIONS] + [
        (f"{row[0]} #{number}", lambda number=number, row=row: next_step_row(folder, number, row))
        for number, row in enumerate(NEXT_STEPS, 1)
    ]


# Runs that fail: (name, changes, options, the form to read, status, the problem it stops in,
# a regular expression its feedback must match). Every problem before it passes; every one after
# it is not reached. A file that does not compile blocks every problem. Of a missing ';', GCC names
# the line after it (where it meets int), Clang the line itself.
MISSING_SEMICOLON = 64 if CLANG else 65
FAILURES = [
    (
        "does not compile",
        [("int x = 3;", "int x = 3")],
        [],
        "--classroom",
        "does not compile",
        None,
        rf"does-not-compile\.cpp:{MISSING_SEMICOLON}: error: expected",
    ),
    ("a crash", [("pX = &x;\n", "")], [], "--classroom", "crashed", "ONE", "SIGSEGV"),
    (
        "an endless loop",
        [("int *pX = nullptr;", "int *pX = nullptr;\n        while (x) {}")],
        ["--time-limit", "1"],  # in ONE, so that the limit is reached early: it burns a core
        "--json",
        "timed out",
        "ONE",
        "time limit",
    ),
    (
        "huge output",
        [
            (
                "int x = 3;",
                "int x = 3;\n        for (long i = 0; i < 100000000; i++)"
                ' std::cout << "0123456789012345678901234567890123456789\\n";',
            )
        ],
        # The time limit only as a net: on a loaded machine 8 s ran out before SIX's flood.
        ["--output-limit", "20000", "--time-limit", "60"],
        "--json",
        "output limit",
        "SIX",
        "output limit",
    ),
]


def classroom_results(stdout, status):
    """GitHub Classroom's result, read back as the --json form's problems."""
    result = json.loads(base64.b64decode(stdout))
    assert result["version"] == 1 and result["max_score"] == 8, result
    assert result["status"] == ("error" if status == "does not compile" else "fail"), result
    tests = result["tests"]
    for test in tests:
        assert test["score"] == (1 if test["status"] == "pass" else 0), test
        assert test["filename"].endswith(".cpp") and "message" in test, test
    return [
        {"name": t["name"], "passed": t["status"] == "pass", "message": t["message"]} for t in tests
    ]


def fail_row(folder, row):
    name, changes, options, form, status, problem, phrase = row
    path = submission(folder, name, changes)
    keep = folder / (path.stem + "-kept")
    done = check("--exercise", "problems", form, "--keep", keep, *options, path)
    assert done.returncode == 1, (done.returncode, done.stderr)
    assert "Traceback" not in done.stderr, done.stderr
    if form == "--json":
        results = json.loads(done.stdout)
        assert results["status"] == status, results["status"]
        problems = results["problems"]
        # The problem it stopped in links the step where it stopped: the trace's last.
        steps = json.loads((keep / "trace" / "trace.json").read_text())["steps"]
        stop = problems[NAMES.index(problem)]["step"]
        assert stop == len(steps), (stop, len(steps))
    else:
        problems = classroom_results(done.stdout, status)
    assert [p["name"] for p in problems] == NAMES, problems
    at = NAMES.index(problem) if problem else 0
    assert re.search(phrase, problems[at]["message"]), problems[at]["message"]
    for number, result in enumerate(problems):
        assert result["passed"] == (number < at), (result["name"], result["message"])
        if number > at:
            blocked = "does not compile" if problem is None else "not reached"
            assert blocked in result["message"], result["message"]


# Sources the judge will not read: every problem failed with the reason, status "error".
REFUSED = [
    (
        "a #line directive",
        [("int x = 5;\n        int *pX = nullptr;", "#line 200\n        int x = 5; int *pX{};")],
        "a-line-directive.cpp:16: #line is refused",
    ),
]


def refused_row(folder, name, changes, phrase):
    path = submission(folder, name, changes)
    done = check("--exercise", "problems", "--json", path)
    assert done.returncode == 1, (done.returncode, done.stderr)
    results = json.loads(done.stdout)
    assert results["status"] == "error" and phrase in results["error"], results["error"]
    assert [p["name"] for p in results["problems"]] == NAMES, results["problems"]
    for problem in results["problems"]:
        assert not problem["passed"] and phrase in problem["message"], problem


# Uses the checker refuses, each in one line and with status 2: (arguments, a phrase of it).
REFUSALS = [
    (["no-such.cpp"], "check-practice: no-such.cpp: no such file"),
    (["--exercise", "nine", "main.cpp"], "no exercise 'nine' in the key; there are problems,"),
    (["tests/locale_probe.cpp"], "no exercise in the key is for locale_probe.cpp"),
    (["--key", "CMakeLists.txt", "main.cpp"], "CMakeLists.txt is not valid TOML"),
    (["--key", "pyproject.toml", "main.cpp"], "pyproject.toml: format should be 1"),
    (["--time-limit", "0", "main.cpp"], "the limits must be above 0"),
]


def refusal_row(arguments, phrase):
    done = subprocess.run(
        [sys.executable, str(CHECK), *arguments],
        cwd=ROOT,
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert done.returncode == 2, (done.returncode, done.stderr)
    assert done.stdout == "" and len(done.stderr.strip().splitlines()) <= 3, done.stderr
    assert phrase in done.stderr and "Traceback" not in done.stderr, done.stderr


# A key whose facts about the code cannot be used: every fault named, in one line, status 2.
BAD_CODE_KEY = """\
format = 1
[[exercise]]
name = "problems"
files = ["main.cpp"]
[[exercise.problem]]
name = "SEVEN"
code = [
  { declares = ["pX"], says = "one name" },
  { declares = ["pX", "pY"], deletes = "a", says = "both" },
  { deletes = "a" },
  { deletes = "a", array = "yes", says = "not a bool" },
]
"""


def bad_code_key_row(folder):
    path = folder / "bad-code-key.toml"
    path.write_text(BAD_CODE_KEY)
    done = check("--key", path, ROOT / "main.cpp", timeout=60)
    assert done.returncode == 2 and done.stdout == "", (done.returncode, done.stdout)
    [line] = done.stderr.strip().splitlines()
    for fault in [
        "code #1: declares is a list of two names or more",
        "code #2 needs one of declares and deletes",
        "code #3 takes declares or deletes, array and says",
        "code #4: array is true or false",
    ]:
        assert fault in line, f"{line!r} lacks {fault!r}"


# check-practice where libclang's bindings cannot be found: Python told that clang is not there.
WITHOUT_CLANG = """\
import runpy, sys
sys.modules["clang"] = None
sys.path.insert(0, sys.argv[1] + "/tools")
from checker import source
source.DEBIAN = "/nonexistent"
sys.argv = sys.argv[2:]
runpy.run_path(sys.argv[0], run_name="__main__")
"""


def without_clang_row(form):
    arguments = [str(CHECK), *form, "main.cpp"]
    done = subprocess.run(
        [sys.executable, "-c", WITHOUT_CLANG, str(ROOT), *arguments],
        cwd=ROOT,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert done.returncode == 2 and "Traceback" not in done.stderr, (done.returncode, done.stderr)
    [line] = done.stderr.strip().splitlines()
    assert line.startswith("check-practice: ") and "install python3-clang" in line, line
    if form:  # the form asked for is written all the same, every problem failed with the reason
        assert done.stdout.startswith("{"), done.stdout
        results = json.loads(done.stdout)
        assert results["status"] == "error" and results["passed"] == 0, results
        assert all("python3-clang" in p["message"] for p in results["problems"]), results
    else:
        assert done.stdout == "", done.stdout


# What the untrusted half leaves is read as untrusted: a work folder with a missing, broken or
# forged record is graded "error" with a reason, never a traceback. (files, a phrase of it)
WORKDIRS = [
    ({}, "the run left no record"),
    ({"run.json": "[1, 2]"}, "not a record of a run"),
    ({"run.json": '{"compiled": true}'}, "no trace"),
    ({"run.json": '{"compiled": true}', "trace/trace.json": '{"format": 2}'}, "has no 'source'"),
    (
        {
            "run.json": '{"compiled": true}',
            "trace/trace.json": '{"format": 2, "source": {"file": "a.cpp", "lines": []}, '
            '"output": "", "end": {"reason": "finished"}, "steps": [{"line": "x"}]}',
        },
        "the trace could not be read",
    ),
]


def workdir_row(folder, number, files, phrase):
    sys.path.insert(0, str(ROOT / "tools"))
    from checker import judge, key

    workdir = folder / f"workdir-{number}"
    for name, text in files.items():
        (workdir / name).parent.mkdir(parents=True, exist_ok=True)
        (workdir / name).write_text(text)
    workdir.mkdir(exist_ok=True)
    results = judge.judge(workdir, key.choose(key.load(), "main.cpp"))
    assert results["status"] == "error" and results["passed"] == 0, results
    assert phrase in results["error"], results["error"]
    assert all(phrase in p["message"] for p in results["problems"]), results["problems"]


def test_failures(folder):
    jobs = [(row[0], lambda row=row: fail_row(folder, row)) for row in FAILURES]
    jobs += [(row[0], lambda row=row: refused_row(folder, *row)) for row in REFUSED]
    jobs += [("a key's bad code facts", lambda: bad_code_key_row(folder))]
    jobs += [
        (f"without python3-clang {f}", lambda f=f: without_clang_row(f)) for f in ([], ["--json"])
    ]
    jobs += [
        (" ".join(args), lambda a=args, p=phrase: refusal_row(a, p)) for args, phrase in REFUSALS
    ]
    jobs += [
        (f"work folder {n}", lambda n=n, f=files, p=phrase: workdir_row(folder, n, f, p))
        for n, (files, phrase) in enumerate(WORKDIRS)
    ]
    return jobs


README = ROOT / "README.md"
ADDRESS = re.compile(r"0x[0-9a-f]+")


def practise_blocks():
    """The (command, quoted output) pairs of the README's Practise section."""
    blocks = FENCED_BLOCK.findall(section(README, "Practise"))
    return [
        (body.strip(), quoted)
        for (kind, body), (next_kind, quoted) in zip(blocks, blocks[1:])
        if kind == "sh" and next_kind == "output"
    ]


def readme_row(command, quoted):
    done = subprocess.run(
        command, shell=True, cwd=ROOT, capture_output=True, text=True, timeout=120
    )
    assert ADDRESS.sub("0x...", done.stdout) == ADDRESS.sub("0x...", quoted), done.stdout
    # The worksheet as given passes nothing; main.cpp passes everything.
    assert done.returncode == (0 if " 8 of 8 " in quoted else 1), done.returncode


def test_readme(folder):
    sys.path.insert(0, str(ROOT / "tools"))
    from checker import run

    # The limits the section names are the checker's own defaults.
    said = " ".join(README.read_text().split())
    assert run.TIME_LIMIT == 10 and "after 10 seconds (`--time-limit`)" in said, run.TIME_LIMIT
    assert run.OUTPUT_LIMIT == 10**6 and "a million bytes of output" in said, run.OUTPUT_LIMIT
    pairs = practise_blocks()
    shown = [command for command, _ in pairs]
    assert shown == ["tools/check-practice", "tools/check-practice main.cpp"], shown
    return [(command, lambda c=command, q=quoted: readme_row(c, q)) for command, quoted in pairs]


GROUPS = {"Submissions": test_submissions, "Failures": test_failures, "Readme": test_readme}


def main(argv):
    if len(argv) != 2 or argv[1] not in GROUPS:
        print(__doc__, file=sys.stderr)
        return 2
    skip_without_tools()
    with tempfile.TemporaryDirectory(prefix="test-practice-") as scratch:
        try:
            failures = run_all(GROUPS[argv[1]](Path(scratch)))
        except AssertionError as error:  # a check made before any run
            failures = [f"FAIL {argv[1]}: {error}"]
    for failure in failures:
        print(failure)
    print("ok" if not failures else f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
