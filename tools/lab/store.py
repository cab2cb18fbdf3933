# The lab's results on disk: one folder per request, named by a long random id.
"""STORE/results/ID/ holds a request (request.json, the program and its input)
and, once its job has run, done/: what the student sees, with outcome.json.
done/ is written whole in a folder beside it, then renamed, so a result is
there in full or not at all; a folder without it is a job still to run, and
the service runs it again when it starts. STORE/keys/KEY names the result
of a program, input and compiler already traced, so the same request is
answered from disk. Only the service's user can read STORE."""

import fcntl
import hashlib
import json
import os
import re
import secrets
import shutil
import subprocess
import time
from pathlib import Path

ID = re.compile(r"[A-Za-z0-9_-]{43}")
FILE = re.compile(r"[A-Za-z0-9_.+-]{1,200}")


def key(source, given, compiler, check=None):
    """The cache's key: the program's bytes, its input (or none), the compiler's identity,
    and what was asked: a trace, or a check against the exercise named check."""
    digest = hashlib.sha256()
    parts = [source, b"\0" if given is None else b"1" + given, compiler.encode()]
    if check is not None:
        parts.append(b"check " + check.encode())
    for part in parts:
        digest.update(len(part).to_bytes(8, "big") + part)
    return digest.hexdigest()


def compiler_identity(compiler):
    """The compiler as the cache knows it: its command and what it says it is."""
    try:
        said = subprocess.run(
            [*compiler, "--version"], capture_output=True, text=True, timeout=20
        ).stdout
    except (OSError, subprocess.TimeoutExpired):
        said = ""
    return " ".join(compiler) + "\n" + said


class InUse(Exception):
    """Another service holds the store."""


class NotAStore(Exception):
    """A worker's --store that no web process has made."""


class Store:
    def __init__(self, root, owner=True):
        """owner: the web process, which holds the store; a worker (owner False) writes
        results into the web process's store, wherever it is mounted."""
        self.root = Path(root)
        self.results = self.root / "results"
        self.keys = self.root / "keys"
        if not owner:
            if not (self.results.is_dir() and self.keys.is_dir()):
                raise NotAStore(f"{self.root} is not a lab-service store: start the web first")
            return
        self.root.mkdir(mode=0o700, exist_ok=True)
        os.chmod(self.root, 0o700)
        # One service a store: two would each run again what the other is running.
        self.lock = os.open(self.root / "lock", os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
        try:
            fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(self.lock)
            raise InUse(f"another lab-service uses {self.root}") from None
        for folder in (self.results, self.keys):
            folder.mkdir(mode=0o700, exist_ok=True)
        # What a run stopped midway left half written.
        for part in [*self.root.glob("lab-*"), *self.results.glob(".*.new")]:
            shutil.rmtree(part, ignore_errors=True)
        for part in self.results.glob("*/done.new"):
            shutil.rmtree(part, ignore_errors=True)

    def folder(self, ident):
        if not ID.fullmatch(ident or ""):
            return None
        return self.results / ident

    def cached(self, digest):
        """The id of a finished result for this key, or None."""
        try:
            ident = (self.keys / digest).read_text().strip()
        except OSError:
            return None
        folder = self.folder(ident)
        return ident if folder is not None and (folder / "done").is_dir() else None

    def add(self, name, source, given, digest, check=None):
        """A new request's folder, written before it is queued: its id. check: the name of
        the exercise to check it against, or None for a trace."""
        ident = secrets.token_urlsafe(32)
        folder = self.results / ident
        part = self.results / f".{ident}.new"
        part.mkdir(mode=0o700)
        (part / "source").write_bytes(source)
        if given is not None:
            (part / "input").write_bytes(given)
        request = {"name": name, "key": digest, "input": given is not None, "asked": time.time()}
        if check is not None:
            request["check"] = check
        (part / "request.json").write_text(json.dumps(request))
        part.rename(folder)
        return ident

    def request(self, ident):
        """(name, source, input or None, key) of a stored request."""
        folder = self.results / ident
        request = json.loads((folder / "request.json").read_text())
        given = (folder / "input").read_bytes() if request["input"] else None
        return request["name"], (folder / "source").read_bytes(), given, request["key"]

    def check(self, ident):
        """The exercise a stored request is to be checked against, or None for a trace."""
        return json.loads((self.results / ident / "request.json").read_text()).get("check")

    def finish(self, ident, outcome, words, files, keep):
        """Write done/ whole: outcome.json (an Outcome's value and its words) and files, a folder made by the drawing (or None).
        keep: the outcome is the program's own, so the same request may be answered by it."""
        folder = self.results / ident
        if not folder.is_dir():
            return  # removed meanwhile, as too old
        part = folder / "done.new"
        shutil.rmtree(part, ignore_errors=True)
        if files is not None:
            shutil.move(str(files), part)
        else:
            part.mkdir()
        (part / "outcome.json").write_text(json.dumps({"outcome": outcome.value, "words": words}))
        part.rename(folder / "done")
        if keep:
            digest = json.loads((folder / "request.json").read_text())["key"]
            temporary = self.keys / f".{digest}.{ident}"
            temporary.write_text(ident)
            temporary.rename(self.keys / digest)

    def outcome(self, ident):
        """The finished result's {"outcome", "words"}, or None while it waits."""
        try:
            return json.loads((self.results / ident / "done" / "outcome.json").read_text())
        except (OSError, ValueError):
            return None

    def file(self, ident, name):
        """The path of one of a finished result's files, or None."""
        if not FILE.fullmatch(name) or name.startswith("."):
            return None
        path = self.results / ident / "done" / name
        return path if path.is_file() and not path.is_symlink() else None

    def files(self, ident):
        done = self.results / ident / "done"
        return sorted(entry.name for entry in done.iterdir() if entry.is_file())

    def unfinished(self):
        """The ids of stored requests with no result, oldest first."""
        found = []
        for entry in self.results.iterdir():
            if ID.fullmatch(entry.name) and not (entry / "done").is_dir():
                try:
                    found.append((json.loads((entry / "request.json").read_text())["asked"], entry))
                except (OSError, ValueError, KeyError):
                    shutil.rmtree(entry, ignore_errors=True)
        return [entry.name for _, entry in sorted(found)]

    def expire(self, days, now=None):
        """Remove the results asked for more than days ago, and the keys naming them: how many."""
        limit = (now or time.time()) - days * 86400
        removed = 0
        for entry in list(self.results.iterdir()):
            try:
                asked = json.loads((entry / "request.json").read_text())["asked"]
            except (OSError, ValueError, KeyError):
                asked = entry.stat().st_mtime if entry.exists() else 0
            if asked < limit:
                shutil.rmtree(entry, ignore_errors=True)
                removed += 1
        for entry in list(self.keys.iterdir()):
            try:
                ident = entry.read_text().strip()
            except OSError:
                continue
            if not (self.results / ident).is_dir():
                entry.unlink(missing_ok=True)
        return removed
