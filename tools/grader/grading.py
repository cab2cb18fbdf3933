# The grading loop: find the class's submissions, grade each in a sandbox, keep every result.
"""Each submission's result is OUTDIR/ID/result.json, written last into a
folder that is then renamed into place, so an interrupted run leaves either a
whole result or none. A later run keeps a result whose submission and answer
key are unchanged (by content hash) and grades the rest."""

import concurrent.futures
import dataclasses
import hashlib
import json
import os
import shutil
import tempfile
import threading
import time
from pathlib import Path

from . import checking, history, screen, shard, stats, summary, tables
from . import sandbox as sandboxes

VERSION = 1
STATUSES = ("graded", "does not compile", "timed out", "crashed", "refused")
MARKER = ".grade-practice"


class Refusal(Exception):
    """A fault of the command line or of OUTDIR: nothing was graded."""


@dataclasses.dataclass
class Graded:
    id: str
    status: str
    scores: dict  # problem name -> 1 or 0
    feedback: str
    sha256: str = ""
    traced: bool = False
    messages: dict = dataclasses.field(default_factory=dict)  # problem name -> its feedback
    reason: str = ""  # why it was not graded, in one line


def check_outdir(out):
    """Refuse an OUTDIR that is not a folder, or one that grade-practice did not make."""
    if out.exists() and not out.is_dir():
        raise Refusal(f"{out} is not a folder")
    if out.is_dir() and any(out.iterdir()) and not (out / MARKER).exists():
        raise Refusal(f"{out} holds files that grade-practice did not write: choose another")


class Grader:
    def __init__(self, sandbox, outdir, exercise, key_hash, jobs, progress=None):
        self.sandbox, self.outdir, self.exercise = sandbox, Path(outdir), exercise
        self.key_hash, self.jobs, self.progress = key_hash, jobs, progress
        self.problems = [problem["name"] for problem in exercise["problem"]]
        self.slots = list(range(jobs))
        self.limits = sandboxes.Limits()
        self.time_limit = 10.0
        self.roster, self.assignment = None, "Pointers practice"  # an LMS roster, if given
        self.unmatched = []  # the ids of submissions no student of the roster has
        self.previous = {}  # id -> (its stale stored result, why it is graded again)
        self.lock = threading.Lock()
        self.stopping = threading.Event()

    def prepare(self):
        """Make or reuse OUTDIR; refuse one that grade-practice did not make."""
        out = self.outdir
        check_outdir(out)
        out.mkdir(parents=True, exist_ok=True)
        (out / MARKER).write_text("made by tools/grade-practice\n")
        for left in out.glob(".part-*"):
            if left.is_dir():
                shutil.rmtree(left, ignore_errors=True)
            else:
                left.unlink()

    def kept(self, entry):
        """The stored result of entry, if it was graded from the same file, key and options."""
        try:
            stored = json.loads((self.outdir / entry.id / "result.json").read_text())
        except (OSError, ValueError):
            return None
        if stored.get("version") != VERSION:
            return None
        because = history.why(stored, _hash(entry.data), self.key_hash, self.options())
        if because is not None:
            self.previous[entry.id] = (stored, because)
            return None
        graded = Graded(entry.id, stored["status"], stored["scores"], "", stored["sha256"])
        graded.reason = str(stored.get("reason", ""))
        graded.messages = stored.get("messages") or {}
        return graded

    def key_id(self):
        """What a shard's rows must share with another's to be merged: the key and exercise."""
        return f"{self.key_hash} {self.exercise['name']}"

    def options(self):
        """The options a result depends on, stored with it: a change grades it again."""
        return {"time-limit": f"{self.time_limit:g}", "exercise": self.exercise["name"]}

    def grade(self, entry):
        """Grade one entry (or refuse it) and store its result; never raises for its code."""
        if entry.reason is None:
            reason = screen.refusal(entry.data)
            if reason:
                entry.reason = reason
        if entry.reason is not None:
            graded = Graded(entry.id, "refused", self._zeros(), f"refused: {entry.reason}\n")
            graded.reason = entry.reason
            if entry.path is not None:  # a good id: its folder can hold the reason
                self._store(entry, graded, None)
            return graded
        with self.lock:
            slot = self.slots.pop()
        scratch = Path(tempfile.mkdtemp(prefix=f"grade-{entry.id}-"))
        try:
            result = checking.check(
                self.sandbox, scratch, slot, entry.data, self.exercise, self.limits, self.time_limit
            )
            if self.stopping.is_set():  # its sandbox was ended half way: no result
                raise KeyboardInterrupt
            graded = Graded(entry.id, result.status, result.scores, result.feedback)
            graded.messages = result.messages
            graded.reason = tables.reason(graded.status, graded.feedback)
            graded.traced = self._store(entry, graded, result.page)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
            with self.lock:
                self.slots.append(slot)
        return graded

    def _zeros(self):
        return {name: 0 for name in self.problems}

    def _store(self, entry, graded, page):
        """Write OUTDIR/ID whole: into a hidden folder first, then renamed into place."""
        graded.sha256 = _hash(entry.data)
        part = Path(tempfile.mkdtemp(prefix=f".part-{entry.id}-", dir=self.outdir))
        (part / "feedback.txt").write_text(graded.feedback)
        if page is not None:
            (part / "step-through.html").write_bytes(page)
        record = {
            "version": VERSION,
            "id": entry.id,
            "sha256": graded.sha256,
            "key": self.key_hash,
            "status": graded.status,
            "scores": graded.scores,
            "messages": graded.messages,
            "reason": graded.reason,
            "options": self.options(),
        }
        (part / "result.json").write_text(json.dumps(record, indent=1) + "\n")
        part.chmod(0o755)
        final = self.outdir / entry.id
        if final.exists():
            old = Path(tempfile.mkdtemp(prefix=f".part-old-{entry.id}-", dir=self.outdir))
            final.rename(old / "gone")
            shutil.rmtree(old, ignore_errors=True)
        part.rename(final)
        return page is not None

    def run(self, entries):
        """Grade every entry not kept; returns (results by id, how many were kept)."""
        results, todo = {}, []
        for entry in entries:
            kept = self.kept(entry) if entry.reason is None else None
            if kept is not None:
                results[entry.id] = kept
            else:
                todo.append(entry)
        kept_count = len(results)
        start, total = time.monotonic(), len(entries)
        self._show(len(results), total, start)
        pool = concurrent.futures.ThreadPoolExecutor(self.jobs)
        try:
            futures = {pool.submit(self._guarded, entry): entry for entry in todo}
            for future in concurrent.futures.as_completed(futures):
                graded = future.result()
                results[graded.id] = graded
                if graded.id in self.previous:
                    stored, because = self.previous[graded.id]
                    rows = history.changes(stored, graded, self.problems, because)
                    history.append(self.outdir / "history.csv", rows)
                self.write_tables(entries, results)
                self._show(len(results), total, start)
        except KeyboardInterrupt:
            self.stopping.set()
            sandboxes.stop_all()
            pool.shutdown(wait=True, cancel_futures=True)
            self.write_tables(entries, results)
            raise
        finally:
            pool.shutdown(wait=True, cancel_futures=True)
            if self.progress:
                self.progress.write("\n")
        self.write_tables(entries, results)
        return results, kept_count

    def _guarded(self, entry):
        # A fault of the grader on one submission is that submission's row, not
        # the end of the run; it is not stored, so the next run tries again.
        if self.stopping.is_set():
            raise KeyboardInterrupt
        try:
            return self.grade(entry)
        except Exception as error:  # noqa: BLE001 - reported in the row, the run goes on
            if self.stopping.is_set():
                raise KeyboardInterrupt from None
            why = f"the grader failed on it: {error!r}"
            return Graded(entry.id, "crashed", self._zeros(), why + "\n", reason=why)

    def _show(self, done, total, start):
        if self.progress:
            elapsed = int(time.monotonic() - start)
            self.progress.write(f"\rgraded {done}/{total}, {elapsed // 60}:{elapsed % 60:02d}")
            self.progress.flush()

    def write_tables(self, entries, results):
        """grades.csv and summary.html for the results so far, each written atomically."""
        rows = []
        for entry in entries:
            graded = results.get(entry.id)
            if graded is not None:
                rows.append(graded)
        header = ["id", *self.problems, "total", "status", "reason"]
        lines = [header]
        for graded in rows:
            scores = [int(graded.scores.get(name, 0)) for name in self.problems]
            lines.append([graded.id, *scores, sum(scores), graded.status, graded.reason])
        text = tables.csv_text(lines)
        _write_atomic(self.outdir / "grades.csv", text.encode())
        found = stats.problems(self.problems, rows)
        _write_atomic(self.outdir / "problems.csv", tables.csv_text(stats.csv_rows(found)).encode())
        if self.roster is not None:
            matched, self.unmatched = self.roster.match(entries)
            totals = {row.id: sum(int(row.scores.get(n, 0)) for n in self.problems) for row in rows}
            text = self.roster.import_text(self.assignment, totals, matched, len(self.problems))
            _write_atomic(self.outdir / self.roster.filename, text.encode())
        page = summary.page(self.problems, rows, self.outdir, self.unmatched)
        _write_atomic(self.outdir / "summary.html", page.encode())
        by_id = {entry.id: entry for entry in entries}
        marked = [shard.row_of(by_id[row.id], row, self.problems, self.key_id()) for row in rows]
        _write_atomic(self.outdir / MARKER, shard.marker_text(marked).encode())


def _hash(data):
    return hashlib.sha256(data).hexdigest()


def _write_atomic(path, data):
    fd, temporary = tempfile.mkstemp(prefix=f".part-{path.name}-", dir=path.parent)
    with os.fdopen(fd, "wb") as file:
        file.write(data)
    os.chmod(temporary, 0o644)
    os.replace(temporary, path)
