# The forms of the checker's results: text for a student, JSON, JUnit XML, GitHub Classroom's.
"""Each function takes the results that judge.judge returns.

text(results, memory=True, views=None)
                             one line per problem, the memory under a failing one, and the
                             step-through page's step where results name a page (or, for a
                             problem in views, that step's text picture instead of the link)
problem_text(results, problem, memory=True, views=None)
                             one problem's part of text(), without its name: what every
                             form says of that problem
json_text(results)           the results as one JSON object ({"format": 1, ...})
junit(results, seconds)      JUnit XML: a testsuite, one testcase per problem
classroom(results, command)  base64 of GitHub Classroom's result (version 1)
"""

import base64
import json
import xml.etree.ElementTree as ET


def indented(view, prefix="    | "):
    return "\n".join(prefix + line if line else prefix.rstrip() for line in view.splitlines())


def problem_text(results, problem, memory=True, views=None):
    lines = [str(problem.get("message", ""))]
    if not problem.get("passed"):
        view = (views or {}).get(problem.get("name"))
        page = results.get("page")
        if view:
            lines.append(f"    step {problem['step']}, drawn as text:")
            lines.append(indented(view.rstrip("\n"), "    : "))
        elif page and problem.get("step"):
            lines.append(f"    step through it: {page}#step={problem['step']}")
        if memory and problem.get("memory"):
            lines.append(indented(str(problem["memory"]).rstrip("\n")))
    return "\n".join(lines)


def text(results, memory=True, views=None):
    lines = []
    errors = results.get("errors") or ([results["error"]] if results["error"] else [])
    lines += errors
    for problem in results["problems"]:
        lines.append(f"{problem['name']}: {problem_text(results, problem, memory, views)}")
    total, passed = results["total"], results["passed"]
    lines.append(f"{results['file']}: {passed} of {total} problem{'s' if total != 1 else ''} right")
    return "\n".join(lines) + "\n"


def json_text(results):
    return json.dumps(results, indent=1) + "\n"


def junit(results, seconds=0.0):
    """JUnit XML as ctest --output-junit writes it: a testsuite of testcases, each failed one
    with a failure (its message, the memory as its text)."""
    failures = sum(1 for p in results["problems"] if not p["passed"])
    suite = ET.Element(
        "testsuite",
        name=f"check-practice {results['exercise']}",
        tests=str(results["total"]),
        failures=str(failures),
        errors="0",
        skipped="0",
        time=f"{seconds:.3f}",
    )
    for problem in results["problems"]:
        case = ET.SubElement(
            suite,
            "testcase",
            name=problem["name"],
            classname=f"{results['exercise']}.{results['file']}",
            time=f"{seconds / max(results['total'], 1):.3f}",
            status="run",
        )
        if not problem["passed"]:
            failure = ET.SubElement(case, "failure", message=problem["message"])
            failure.text = "\n".join(problem["messages"][1:] + [problem.get("memory") or ""])
    ET.indent(suite)
    return '<?xml version="1.0" encoding="UTF-8"?>\n' + ET.tostring(suite, "unicode") + "\n"


def classroom(results, command="tools/check-practice", seconds=0.0):
    """GitHub Classroom's result, base64: {"version": 1, "status", "max_score", "tests"}."""
    unchecked = results["status"] in ("does not compile", "error")
    tests = []
    for problem in results["problems"]:
        status = "pass" if problem["passed"] else ("error" if unchecked else "fail")
        # The words feedback.txt gives the problem (its message, then the memory), and the
        # run's error where its first line lacks it (feedback.txt says it above them all).
        first, *rest = problem_text(results, problem).split("\n")
        if results["error"] and not problem["passed"] and results["error"] not in first:
            first = f"{first}: {results['error']}"
        message = "\n".join([first] + rest)
        test = {
            "name": problem["name"],
            "status": status,
            "score": 1 if problem["passed"] else 0,
            "message": message,
            "test_code": f"{command} {results['file']}",
            "filename": results["file"],
            "line_no": problem.get("line") or 0,
            "duration": round(seconds * 1000 / max(results["total"], 1)),
        }
        tests.append(test)
    if unchecked:
        status = "error"
    else:
        status = "pass" if results["passed"] == results["total"] else "fail"
    result = {"version": 1, "status": status, "max_score": results["total"], "tests": tests}
    return base64.b64encode(json.dumps(result).encode()).decode() + "\n"
