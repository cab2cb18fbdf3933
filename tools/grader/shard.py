# Grading a class on several machines: --shard K/N picks a fixed part of it, --merge joins the parts.
"""select(entries, "K/N") -> the entries of shard K of N; merge(shards, grader) fills the
grader's OUTDIR from the shards' OUTDIRs, with the tables one run over the whole class writes.

A student's shard is fixed by their id alone (a hash of it), so it does not move when others
join or leave the class. Each OUTDIR's marker file (.grade-practice) holds, as JSON after its
first line, what merge reads: the rows (a refused submission has no folder of its own), the
shard's K/N, the whole class it was cut from (each id with its file's hash), the options
that change grades, and the roster and assignment. The merge refuses shards that are missing,
doubled, unfinished, cut from different classes or graded under different options.
"""

import dataclasses
import hashlib
import json
import re
import shutil
from pathlib import Path

from . import roster as rosters
from .submissions import Entry

FORMAT = 2  # 2: the marker is an object: the rows, the shard, the class, options, roster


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


def fingerprint(entries):
    """The class as a merge compares it: each id with its file's hash, or why it is refused."""
    found = []
    for entry in entries:
        mark = hashlib.sha256(entry.data).hexdigest() if entry.reason is None else entry.reason
        found.append([entry.id, mark])
    return found


def marker_text(grader, rows):
    """The marker file: its first line says who made the folder, the second holds the record."""
    held = grader.roster
    record = {
        "format": FORMAT,
        "shard": list(grader.shard) if grader.shard else None,
        "class": grader.fingerprint,
        "options": grader.recorded or grader.options(),
        "key": grader.key_id(),
        "assignment": grader.assignment,
        "roster": None if held is None else dataclasses.asdict(held, dict_factory=_carried),
        "rows": rows,
    }
    return "made by tools/grade-practice\n" + json.dumps(record, ensure_ascii=False) + "\n"


def _carried(fields):
    """What of a roster a merge needs: the file, its column and whether totals are scaled."""
    return {name: value for name, value in fields if name in ("name", "text", "column", "scale")}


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


def read_record(folder, marker):
    try:
        lines = (Path(folder) / marker).read_text(encoding="utf-8").split("\n", 1)
        record = json.loads(lines[1]) if len(lines) > 1 and lines[1].strip() else None
    except (OSError, ValueError):
        record = None
    if isinstance(record, list):
        raise BadShard(f"{folder} was graded by an older grade-practice: grade its shard again")
    if not isinstance(record, dict) or not _well_formed(record):
        raise BadShard(f"{folder} is not a folder grade-practice graded into")
    return record


def _well_formed(record):
    shard, students = record.get("shard"), record.get("class")
    return (
        isinstance(record.get("rows"), list)
        and all(
            isinstance(row, dict) and isinstance(row.get("scores"), dict) for row in record["rows"]
        )
        and (shard is None or _part(shard))
        and isinstance(students, list)
        and all(isinstance(pair, list) and len(pair) == 2 for pair in students)
        and isinstance(record.get("options"), dict)
        and (record.get("roster") is None or _carries(record["roster"]))
    )


def _part(shard):
    return (
        isinstance(shard, list)
        and [type(n) for n in shard] == [int, int]
        and 1 <= shard[0] <= shard[1]
    )


def _carries(held):
    return isinstance(held, dict) and all(
        isinstance(held.get(k), str) for k in ("name", "text", "column")
    )


def check(records):
    """Refuse shards that cannot make one class's gradebook; the count of parts."""
    (first, head), count = records[0], None
    by_number = {}
    for folder, record in records:
        if not record.get("shard"):
            raise BadShard(f"{folder} was graded without --shard: it is not a part to merge")
        number, count = record["shard"]
        if count != head["shard"][1]:
            raise BadShard(
                f"{folder} is part {number}/{count} but {first} is part of {head['shard'][1]}:"
                " grade every part with one N"
            )
        if number in by_number:
            raise BadShard(f"{by_number[number]} and {folder} are both part {number}/{count}")
        by_number[number] = folder
        if record.get("key") != head.get("key"):
            raise BadShard(f"{folder} was graded with another answer key, or another exercise")
        if record.get("class") != head.get("class"):
            ours = {ident: mark for ident, mark in head.get("class") or []}
            theirs = {ident: mark for ident, mark in record.get("class") or []}
            differ = sorted(set(ours.items()) ^ set(theirs.items()))
            named = differ[0][0] if differ else "their order"
            raise BadShard(
                f"{folder} and {first} were cut from different classes (they differ in"
                f" {named}): grade every part from one class folder"
            )
        if record.get("options") != head.get("options"):
            ours, theirs = head.get("options") or {}, record.get("options") or {}
            names = sorted(
                name for name in set(ours) | set(theirs) if ours.get(name) != theirs.get(name)
            )
            said = ", ".join(
                f"--{name} {theirs.get(name, 'unset')} against {ours.get(name, 'unset')}"
                for name in names
            )
            raise BadShard(
                f"{folder} and {first} were graded with different options ({said}):"
                " grade every part with the same options"
            )
        if (record.get("roster"), record.get("assignment")) != (
            head.get("roster"),
            head.get("assignment"),
        ):
            raise BadShard(
                f"{folder} and {first} were graded with different --roster or --assignment"
            )
        part = {ident for ident, _ in record["class"] if shard_of(ident, count) == number}
        missing = sorted(part - {str(row.get("id")) for row in record["rows"]})
        if missing:
            names = ", ".join(missing[:3]) + (", ..." if len(missing) > 3 else "")
            raise BadShard(
                f"{folder} lacks {len(missing)} of its part's {len(part)} students ({names}):"
                " its run did not finish; run it again"
            )
    absent = [f"{number}/{count}" for number in range(1, count + 1) if number not in by_number]
    if absent:
        raise BadShard(
            f"part{'s' if len(absent) > 1 else ''} {', '.join(absent)} of the class"
            f" {'are' if len(absent) > 1 else 'is'} missing: give all {count} parts' OUTDIRs"
        )
    return count


def prune(outdir, ids, written=None):
    """Remove what in OUTDIR belongs to no student of the class now: their folders, and an
    import file that this run did not write (`written`: the one it did, or None)."""
    from .sandbox import remove_tree

    for name in rosters.FILES.values():
        if name != written:
            (Path(outdir) / name).unlink(missing_ok=True)
    for item in Path(outdir).iterdir():
        if item.name.startswith(".") or item.name in ids:
            continue
        if item.is_dir() and not item.is_symlink() and (item / "result.json").is_file():
            remove_tree(item)


def merge(shards, grader, graded_class, marker):
    """Copy each shard's students into the grader's OUTDIR and write its tables; the count."""
    for folder in shards:
        if Path(folder).resolve() == grader.outdir.resolve():
            raise BadShard(f"{folder} is one of the parts: merge them into another folder")
    records = [(folder, read_record(folder, marker)) for folder in shards]
    check(records)
    head = records[0][1]
    grader.fingerprint, grader.recorded = head["class"], head["options"]
    if grader.roster is None and head.get("roster"):  # the shards' own, unless given again
        grader.roster = rosters.parse(head["roster"]["text"], head["roster"]["name"])
        grader.roster.choose(head["roster"]["column"])
        grader.roster.scale = bool(head["roster"].get("scale"))
        grader.assignment = head.get("assignment")
    entries, results = [], {}
    (grader.outdir / "history.csv").unlink(missing_ok=True)
    for folder, record in records:
        for row in record["rows"]:
            ident = str(row.get("id"))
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
    prune(grader.outdir, {entry.id for entry in entries}, grader.roster and grader.roster.filename)
    grader.write_tables(entries, results)
    return len(entries)
