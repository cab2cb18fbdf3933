# history.csv: what each regrade changed, appended run after run, and why.
"""changes(stored, graded, problems, why, options) -> rows; why(stored, sha256, key, options)
-> words; append(path, rows) adds them to OUTDIR/history.csv (its header first, when new).

Each student graded again gets a row for their total (old -> new, the same where nothing
changed, so that every regrade is on record), and one for each problem and for their status
that changed; each row says why it was graded again (the file changed, the key changed, or
the options changed: which, from what to what) and the options it was graded with. The
"when" cell (UTC) is a date to a spreadsheet. A student's first grading changes nothing.
"""

import datetime
import os

from . import tables

HEADER = ["when", "student", "problem", "old", "new", "why", "options"]


def why(stored, sha256, key, options):
    """Why a stored result was graded again, in words; None if it was not stale."""
    reasons = []
    if stored.get("sha256") != sha256:
        reasons.append("the file changed")
    if stored.get("key") != key:
        reasons.append("the key changed")
    old = stored.get("options") or {}
    for name, value in sorted(options.items()):
        if old.get(name) != value:
            reasons.append(
                f"the options changed: --{name} from {old.get(name, 'unset')} to {value}"
            )
    return " and ".join(reasons) or None


def changes(stored, graded, problems, because, options, when=None):
    when = when or datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    when = when.replace(tzinfo=None)
    said = "with " + " ".join(f"--{name} {value}" for name, value in sorted(options.items()))
    rows = []
    old_scores = stored.get("scores") or {}
    for name in problems:
        old, new = old_scores.get(name), graded.scores.get(name)
        if old is not None and old != new:
            rows.append([when, graded.id, name, int(old), int(new or 0), because, said])
    if stored.get("status") not in (None, graded.status):
        rows.append([when, graded.id, "status", stored["status"], graded.status, because, said])
    old_total = sum(int(old_scores.get(name) or 0) for name in problems)
    new_total = sum(int(graded.scores.get(name) or 0) for name in problems)
    rows.append([when, graded.id, "total", old_total, new_total, because, said])
    return rows


def append(path, rows):
    if not rows:
        return
    new = not os.path.exists(path)
    with open(path, "a", encoding="utf-8") as file:
        file.write(tables.csv_text(([HEADER] if new else []) + rows))
