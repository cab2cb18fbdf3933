# Grading a class on several machines: --shard K/N picks a fixed part of it, --merge joins the parts.
"""select(entries, "K/N") -> the entries of shard K of N; merge(shards, grader) fills the
grader's OUTDIR from the shards' OUTDIRs, with the tables one run over the whole class writes.

A student's shard is fixed by their id alone (a hash of it), so it does not move when others
join or leave the class. Each OUTDIR's marker file (.grade-practice) holds its rows as JSON
after its first line: what merge reads, since a refused submission has no folder of its own.
"""

import hashlib
import json
import re
import shutil
from pathlib import Path

from .submissions import Entry


class BadShard(Exception):
    """--shard or --merge cannot be done: the message says why, in one line."""


def parse(text):
    match = re.fullmatch(r"(\d+)/(\d+)", text or "")
    if not match or not 1 <= int(match[1]) <= int(match[2]):
        raise BadShard(f"--shard takes K/N, with K from 1 to N (1/4, 2/4, ...), not {text!r}")
    return int(match[1]), int(match[2])


def shard_of(ident, count):
    return int(hashlib.sha256(ident.encode()).hexdigest(), 16) % count + 1


def select(entries, text):
    number, count = parse(text)
    return [entry for entry in entries if shard_of(entry.id, count) == number]


def marker_text(rows):
    """The marker file: its first line says who made the folder, the second holds the rows."""
    return "made by tools/grade-practice\n" + json.dumps(rows, ensure_ascii=False) + "\n"


def row_of(entry, graded, problems, key):
    messages = {
        name: (str(graded.messages.get(name, "")).splitlines() or [""])[0] for name in problems
    }
    return {
        "id": graded.id,
        "status": graded.status,
        "scores": {name: int(graded.scores.get(name, 0)) for name in problems},
        "reason": graded.reason,
        "messages": messages,
        "name": entry.name,
        "user": entry.user,
        "late": entry.late,
        "key": key,
    }


def read_rows(folder, marker):
    try:
        lines = (Path(folder) / marker).read_text(encoding="utf-8").split("\n", 1)
        rows = json.loads(lines[1]) if len(lines) > 1 and lines[1].strip() else None
    except (OSError, ValueError):
        rows = None
    if not isinstance(rows, list):
        raise BadShard(f"{folder} is not a folder grade-practice graded into")
    return rows


def merge(shards, grader, graded_class, marker):
    """Copy each shard's students into the grader's OUTDIR and write its tables; the count."""
    entries, results, seen = [], {}, {}
    (grader.outdir / "history.csv").unlink(missing_ok=True)
    for folder in shards:
        for row in read_rows(folder, marker):
            ident = str(row.get("id"))
            if ident in seen:
                raise BadShard(f"{ident} is in both {seen[ident]} and {folder}")
            if row.get("key") != grader.key_id():
                raise BadShard(f"{folder} was graded with another answer key, or another exercise")
            seen[ident] = folder
            entry = Entry(ident, name=row.get("name", ""), user=row.get("user", ""))
            entry.late = bool(row.get("late"))
            graded = graded_class(ident, row["status"], row["scores"], "")
            graded.reason, graded.messages = row.get("reason", ""), row.get("messages") or {}
            entries.append(entry)
            results[ident] = graded
            student = Path(folder) / ident
            if ident and student.is_dir() and not student.is_symlink():
                target = grader.outdir / ident
                if target.exists():
                    shutil.rmtree(target)
                shutil.copytree(student, target, symlinks=True)
        history = Path(folder) / "history.csv"
        if history.is_file():
            lines = history.read_text(encoding="utf-8").splitlines(keepends=True)
            mine = grader.outdir / "history.csv"
            with open(mine, "a", encoding="utf-8") as file:
                file.writelines(lines[1:] if file.tell() else lines)
    entries.sort(key=lambda entry: entry.id)
    grader.write_tables(entries, results)
    return len(entries)
