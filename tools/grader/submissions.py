# Finding a class's submissions in a folder: plain names, Canvas's and Moodle's bulk downloads.
"""discover(folder) -> [Entry], one per student, sorted by id.

Each student is one of:
  alice.cpp, Jo.CPP, gina.cc, o'brien.cxx      a C++ file; its name less the suffix is the id
  ivy lee/worksheet.cpp, fred/main.cpp         a folder holding one C++ file of any name
  smithjohn_12345_67890_worksheet.cpp          Canvas: lastfirst_USERID_SUBMISSIONID_FILE,
  smithjohn_LATE_12345_67890_worksheet-1.cpp   with _LATE for late work (id smithjohn_12345)
  John Smith_12345_assignsubmission_file_/     Moodle: FULL NAME_PARTICIPANTID_assignsubmission_
                                               file_, a folder (or its files flat, the name as
                                               a prefix); id John Smith_12345
Several Canvas or Moodle files of one student count as one entry: its one C++ file, the rest
left alone. Names starting with a dot are skipped. What cannot be graded is an Entry with a
reason, said to the teacher.
"""

import dataclasses
import os
import re
import stat
from pathlib import Path

from .limits import Limits

SUFFIXES = (".cpp", ".cc", ".cxx", ".c++")
# What grade-practice writes at the top of OUTDIR, so no student may be called it.
RESERVED = {
    "grades.csv",
    "summary.html",
    "problems.csv",
    "history.csv",
    "canvas-import.csv",
    "moodle-import.csv",
}
MAX_ID = 100
CANVAS = re.compile(r"(?P<name>[^_]+?)(?P<late>_LATE)?_(?P<user>\d+)_(?P<sub>\d+)_(?P<file>.+)")
MOODLE = re.compile(r"(?P<name>.+?)_(?P<user>\d+)_assignsubmission_[a-z]+_(?P<file>.*)")


@dataclasses.dataclass
class Entry:
    id: str
    path: Path = None  # the C++ file to grade; None when refused
    reason: str = None  # why it is refused
    data: bytes = b""
    name: str = ""  # the student's name as the download gives it ("smithjohn", "John Smith")
    user: str = ""  # the learning platform's number for the student, where the name has one
    late: bool = False  # Canvas marked it late


def is_cpp(name):
    return name.lower().endswith(SUFFIXES)


def stem(name):
    for suffix in SUFFIXES:
        if name.lower().endswith(suffix):
            return name[: -len(suffix)]
    return name


def platform(name):
    """(id, name, user, late, the file's own name) from a Canvas or Moodle name, or None."""
    moodle = MOODLE.fullmatch(name)
    if moodle:
        student = moodle["name"]
        return f"{student}_{moodle['user']}", student, moodle["user"], False, moodle["file"]
    canvas = CANVAS.fullmatch(name)
    if canvas and not canvas["name"].isdigit():
        student = canvas["name"]
        late = canvas["late"] is not None
        return f"{student}_{canvas['user']}", student, canvas["user"], late, canvas["file"]
    return None


def id_fault(name):
    """Why name cannot be a student's id (a folder of OUTDIR), or None."""
    if not name.strip():
        return "the name is empty"
    if name in RESERVED:
        return f"{name} is the name of a file grade-practice writes"
    if any(ord(char) < 32 or ord(char) == 127 for char in name) or "\\" in name:
        return "the name holds a control character or a backslash"
    if len(name) > MAX_ID:
        return f"the name is over {MAX_ID} characters"
    return None


def discover(folder):
    """One Entry per student in folder, sorted by id; hidden names are skipped."""
    groups = {}  # id -> [(item, name, user, late, own name)]
    for item in sorted(Path(folder).iterdir()):
        if item.name.startswith("."):
            continue
        found = platform(item.name)
        if found is not None:
            ident, name, user, late, own = found
            groups.setdefault(ident, []).append((item, name, user, late, own))
        else:
            ident = stem(item.name) if is_cpp(item.name) else item.name
            groups.setdefault(ident, []).append((item, ident, "", False, None))
    entries = [_entry(ident, items) for ident, items in groups.items()]
    return sorted(entries, key=lambda entry: entry.id)


def _entry(ident, items):
    _, name, user, _, own = items[0]
    shown = ident.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
    entry = Entry(shown, name=name, user=user, late=any(item[3] for item in items))
    fault = id_fault(ident) or ("the name is not UTF-8" if shown != ident else None)
    if fault:
        entry.reason = f"{fault}: it cannot be a student's id"
        return entry
    if own is None and len(items) > 1:
        names = ", ".join(item.name + ("/" if item.is_dir() else "") for item, *_ in items)
        entry.reason = f"two entries are named {ident} ({names})"
        return entry
    candidates = []  # (path shown, path)
    for item, _, _, _, own in items:
        if item.is_dir() and not item.is_symlink():
            try:
                inside = sorted(os.scandir(item), key=lambda found: found.name)
            except OSError as error:
                entry.reason = f"cannot read the folder: {error.strerror}"
                return entry
            candidates += [
                (f"{item.name}/{found.name}", Path(found.path))
                for found in inside
                if is_cpp(found.name) and not found.name.startswith(".")
            ]
        elif own is None or is_cpp(own):  # a plain entry; a download's C++ file
            candidates.append((item.name, item))
    if not candidates:
        entry.reason = "no C++ file (.cpp, .cc or .cxx) in it"
        return entry
    if len(candidates) > 1:
        names = ", ".join(shown for shown, _ in candidates[:4])
        entry.reason = f"{len(candidates)} C++ files ({names}): hand in one"
        return entry
    shown, path = candidates[0]
    if path.is_symlink():
        entry.reason = "a symbolic link: hand in the file itself"
        return entry
    if not path.is_dir() and not is_cpp(path.name):
        entry.reason = "neither a C++ file (.cpp, .cc, .cxx) nor a folder holding one"
        return entry
    try:
        entry.data = read_regular(path, Limits().source + 1)
    except OSError as error:
        entry.reason = f"cannot read {shown}: {error.strerror or 'not a regular file'}"
        return entry
    entry.path = path
    return entry


def read_regular(path, cap):
    """Up to cap bytes of a regular file, never through a symbolic link, nor a hard link:
    a file with another name elsewhere (a classmate's, the key) is not this student's."""
    fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    with os.fdopen(fd, "rb") as file:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise OSError(0, f"not a regular file but {kind(info.st_mode)}")
        if info.st_nlink > 1:
            raise OSError(0, "it is a hard link to a file with another name: hand in a copy")
        return file.read(cap)


def kind(mode):
    if stat.S_ISFIFO(mode):
        return "a named pipe (FIFO)"
    if stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
        return "a device"
    if stat.S_ISSOCK(mode):
        return "a socket"
    return "a folder" if stat.S_ISDIR(mode) else "not a file"
