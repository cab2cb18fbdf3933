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
import re
import stat
import tempfile
import threading
import time
from pathlib import Path

from . import checking, history, screen, shard, stats, submissions, summary, tables
from . import sandbox as sandboxes
from .limits import Limits
from .outcome import Outcome

VERSION = 2  # 2: a job's limits are among the options a result was graded under
STATUSES = checking.STATUSES
MARKER = ".grade-practice"
# Control characters a program may print, but feedback must not carry to a terminal:
# every one but the newline and the tab, shown as \x1b, \r, ...
_CONTROL = re.compile(r"[\x00-\x08\x0b-\x1f\x7f-\x9f]")


class Refusal(Exception):
    """A fault of the command line or of OUTDIR: nothing was graded."""


class CannotWrite(Exception):
    """The grader could not write its own files: the run stops, and nothing is stored for
    the jobs it affected, which the next run grades."""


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


def visible(text):
    """Text with every control character but the newline and the tab shown as an escape."""
    text = text.replace("\r\n", "\n").replace("\r", "\\r")
    return _CONTROL.sub(lambda match: f"\\x{ord(match.group()):02x}", text)


def check_outdir(out):
    """Refuse an OUTDIR that is not a folder, or one that this user's grade-practice did not
    make (looked at without following links: a link planted there is refused)."""
    try:
        info = os.lstat(out)
    except FileNotFoundError:
        return
    except OSError as error:
        raise Refusal(f"{out}: {error.strerror}") from None
    if not stat.S_ISDIR(info.st_mode):
        raise Refusal(f"{out} is not a folder")
    if info.st_uid != os.geteuid():
        raise Refusal(f"{out} belongs to another user: choose another")
    if not any(os.scandir(out)):
        return
    try:
        marker = os.lstat(Path(out) / MARKER)
    except OSError:
        marker = None
    if marker is None or not stat.S_ISREG(marker.st_mode) or marker.st_uid != os.geteuid():
        raise Refusal(f"{out} holds files that grade-practice did not write: choose another")
    if info.st_mode & 0o077:
        raise Refusal(f"{out} can be read or written by others (mode {info.st_mode & 0o777:o})")


class Grader:
    def __init__(self, sandbox, outdir, exercise, key_hash, jobs, progress=None):
        self.sandbox, self.outdir, self.exercise = sandbox, Path(outdir), exercise
        self.key_hash, self.jobs, self.progress = key_hash, jobs, progress
        self.problems = [problem["name"] for problem in exercise["problem"]]
        self.step_text = False  # feedback draws failing steps as text, for a page never shown
        self.slots = list(range(jobs))
        self.limits = Limits()
        self.warning = None  # how students' code ran, where it was not in bubblewrap
        self.roster, self.assignment = None, None  # an LMS roster and its column, if given
        self.unmatched = []  # the ids of submissions no student of the roster has
        self.shared = []  # [roster.Shared]: names several students of the roster have
        self.shard = None  # (K, N) of --shard
        self.fingerprint = []  # the whole class, as shard.fingerprint gives it
        self.recorded = None  # a merge's: the options its shards were graded under
        self.previous = {}  # id -> (its stale stored result, why it is graded again)
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.faults = []  # the grader's own faults, "ID: why", for the run's last line

    def prepare(self):
        """Make or reuse OUTDIR (mode 0700); refuse one that grade-practice did not make."""
        out = self.outdir
        check_outdir(out)
        out.mkdir(mode=0o700, parents=True, exist_ok=True)
        os.chmod(out, 0o700)
        marker = out / MARKER
        if not marker.exists():
            fd = os.open(marker, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
            with os.fdopen(fd, "w") as file:
                file.write("made by tools/grade-practice\n")
        for left in out.glob(".part-*"):
            sandboxes.remove_tree(left)

    def kept(self, entry):
        """The stored result of entry, if it was graded from the same file, key and options."""
        try:
            path = self.outdir / entry.id / "result.json"
            stored = json.loads(submissions.read_regular(path, 1 << 20))
        except (OSError, ValueError):
            return None
        if not isinstance(stored, dict) or stored.get("version") != VERSION:
            return None
        if stored.get("status") == "refused":  # looked at again: it costs no job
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
        limits = self.limits
        options = {"time-limit": f"{limits.trace:g}", "exercise": self.exercise["name"]}
        options.update(memory=limits.memory, disk=limits.disk, processes=limits.processes)
        if self.step_text:  # other feedback, so graded again; left out otherwise, as it was
            options["step-text"] = True
        return options

    def grade(self, entry):
        """Grade one entry (or refuse it) and store its result; never raises for its code."""
        if entry.reason is None:
            reason = screen.refusal(entry.data)
            if reason:
                entry.reason = reason
        if entry.reason is not None:
            graded = Graded(entry.id, "refused", self._zeros(), f"refused: {entry.reason}\n")
            graded.reason = entry.reason
            if submissions.id_fault(entry.id) is None:  # a good id: its folder holds why
                self._store(entry, graded, None)
            return graded
        with self.lock:
            slot = self.slots.pop()
        try:
            result = checking.check(
                self.sandbox, slot, entry.data, self.exercise, self.limits, self.step_text
            )
            if self.stopping.is_set():  # its job was ended half way: no result
                raise KeyboardInterrupt
            if result.outcome is Outcome.GRADER_FAULT:
                return self._fault(entry, result.fault)
            graded = Graded(entry.id, result.status, result.scores, visible(result.feedback))
            graded.messages = {name: visible(words) for name, words in result.messages.items()}
            graded.reason = tables.reason(graded.status, graded.feedback)
            graded.traced = self._store(entry, graded, result.page, result.quiz)
        finally:
            with self.lock:
                self.slots.append(slot)
        return graded

    def _fault(self, entry, why):
        """The grader's own fault on entry: said in its row, never stored as a score (the
        next run grades it again), and kept for the run's last line."""
        words = Outcome.GRADER_FAULT.value
        why = visible(why).replace("\n", " ")
        with self.lock:
            self.faults.append(f"{entry.id}: {why}")
        return Graded(entry.id, words, self._zeros(), f"{words}: {why}\n", reason=why)

    def _zeros(self):
        return {name: 0 for name in self.problems}

    def _store(self, entry, graded, page, quiz=None):
        """Write OUTDIR/ID whole: into a hidden folder first, then renamed into place."""
        try:
            return self._write(entry, graded, page, quiz)
        except OSError as error:
            raise CannotWrite(f"cannot write into {self.outdir}: {error.strerror}") from None

    def _write(self, entry, graded, page, quiz):
        graded.sha256 = _hash(entry.data)
        part = Path(tempfile.mkdtemp(prefix=f".part-{entry.id}-", dir=self.outdir))
        (part / "feedback.txt").write_text(graded.feedback)
        if page is not None:
            (part / "step-through.html").write_bytes(page)
        if quiz is not None:
            (part / "predict.html").write_bytes(quiz)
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
        part.chmod(0o700)
        final = self.outdir / entry.id
        if final.exists():
            old = Path(tempfile.mkdtemp(prefix=f".part-old-{entry.id}-", dir=self.outdir))
            final.rename(old / "gone")
            sandboxes.remove_tree(old)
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
                    rows = history.changes(stored, graded, self.problems, because, self.options())
                    history.append(self.outdir / "history.csv", rows)
                self.write_tables(entries, results)
                self._show(len(results), total, start)
        except (KeyboardInterrupt, CannotWrite):
            self.stopping.set()
            sandboxes.stop_all()
            pool.shutdown(wait=True, cancel_futures=True)
            try:
                self.write_tables(entries, results)
            except OSError:
                pass
            raise
        finally:
            pool.shutdown(wait=True, cancel_futures=True)
            if self.progress:
                self.progress.write("\n")
        self.write_tables(entries, results)
        written = self.roster.filename if self.roster is not None else None
        shard.prune(self.outdir, {entry.id for entry in entries}, written)
        return results, kept_count

    def _guarded(self, entry):
        # A fault of the grader on one submission is that submission's row, not
        # the end of the run; it is not stored, so the next run tries again.
        if self.stopping.is_set():
            raise KeyboardInterrupt
        try:
            return self.grade(entry)
        except CannotWrite:
            self.stopping.set()
            raise
        except Exception as error:  # noqa: BLE001 - reported in the row, the run goes on
            if self.stopping.is_set():
                raise KeyboardInterrupt from None
            return self._fault(entry, f"the grader failed on it ({error!r})")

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
            matched, self.unmatched, self.shared = self.roster.match(entries)
            totals = {row.id: sum(int(row.scores.get(n, 0)) for n in self.problems) for row in rows}
            late = {entry.id for entry in entries if entry.late}
            notes = {row.id: _note(row, row.id in late) for row in rows}
            text = self.roster.import_text(totals, matched, len(self.problems), notes)
            _write_atomic(self.outdir / self.roster.filename, text.encode())
        page = summary.page(
            self.problems, rows, self.outdir, self.unmatched, self.warning, self.shared
        )
        _write_atomic(self.outdir / "summary.html", page.encode())
        by_id = {entry.id: entry for entry in entries}
        marked = [shard.row_of(by_id[row.id], row, self.problems, self.key_id()) for row in rows]
        _write_atomic(self.outdir / MARKER, shard.marker_text(self, marked).encode())


def _note(graded, late):
    """The feedback cell of an import file: why a run was not graded, and late work."""
    words = []
    if graded.status != "graded":
        why = graded.reason
        said = why if why.startswith(graded.status) else f"{graded.status}: {why}".rstrip(": ")
        words.append(tables.one_line(said))
    if late:
        words.append("late")
    return "; ".join(words)


def _hash(data):
    return hashlib.sha256(data).hexdigest()


def _write_atomic(path, data):
    fd, temporary = tempfile.mkstemp(prefix=f".part-{path.name}-", dir=path.parent)
    with os.fdopen(fd, "wb") as file:
        file.write(data)
    os.chmod(temporary, 0o644)
    os.replace(temporary, path)
