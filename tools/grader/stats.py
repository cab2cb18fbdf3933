# Each problem's statistics: the pass rate among the runs that ran, and the commonest failures.
"""problems(names, rows) -> [Problem]; csv_rows(stats) -> problems.csv's rows.

A run that ran is one that compiled and was started: graded, timed out or
crashed. A file that does not compile, or that was refused, never ran, so it
counts in no problem's rate. A failure is the first line of the problem's
feedback, with the line of the student's code it quotes left out, so that one
mistake made on different lines counts once.
"""

import dataclasses
import re

RAN = ("graded", "timed out", "crashed")
TOP = 5
_QUOTED_LINE = re.compile(r" \(line \d+: .*?\)(?=;|$)")


@dataclasses.dataclass
class Problem:
    name: str
    submissions: int
    ran: int
    passed: int
    failures: list  # [(message, [student ids])], commonest first

    @property
    def rate(self):
        return self.passed / self.ran if self.ran else None


def failure_of(message):
    first = (str(message).strip().splitlines() or [""])[0]
    return _QUOTED_LINE.sub("", first)


def problems(names, rows):
    ran = [row for row in rows if row.status in RAN]
    found = []
    for name in names:
        passed = sum(int(row.scores.get(name, 0)) for row in ran)
        failures = {}
        for row in ran:
            if not int(row.scores.get(name, 0)):
                message = failure_of(row.messages.get(name) or row.reason or row.status)
                failures.setdefault(message, []).append(row.id)
        commonest = sorted(failures.items(), key=lambda item: (-len(item[1]), item[0]))
        found.append(Problem(name, len(rows), len(ran), passed, commonest[:TOP]))
    return found


def csv_rows(stats):
    """problems.csv: a row per problem and failure (the commonest first), one for a problem
    with none."""
    rows = [
        ["problem", "passed", "ran", "submissions", "pass rate", "failure", "count", "students"]
    ]
    for problem in stats:
        rate = "" if problem.rate is None else round(problem.rate, 3)
        head = [problem.name, problem.passed, problem.ran, problem.submissions, rate]
        for message, students in problem.failures or [("", [])]:
            count = len(students) if students else ""
            rows.append(head + [message, count, "; ".join(students)])
    return rows
