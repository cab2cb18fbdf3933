# A learning platform's roster: read Canvas's or Moodle's gradebook export, match the class to
# it, and write the file that platform imports, with one column for the assignment.
"""load(path) -> Roster; roster.match(entries) -> {row number: Entry}, [unmatched ids];
roster.import_text(assignment, totals, matched, points) -> the import file's text.

Canvas's gradebook export: Student ("Smith, John"), ID, SIS User ID, SIS Login ID,
Section, then one column per assignment, and perhaps a "Points Possible" row under
the header. A submission is that student's when its Canvas number (from the bulk
download's name) is the ID, or its id is the SIS Login ID or SIS User ID, or its
name is the Student's as the bulk download writes it (smithjohn).

Moodle's grade export: First name, Last name, ID number, Institution, Department,
Email address (those it has), then the grade items. A submission is that student's
when its name is "First Last" (as Moodle's bulk download writes it), or its id is
the ID number, the email address or the part of it before the @.
"""

import csv
import dataclasses
import io
import re

CANVAS = ["Student", "ID", "SIS User ID", "SIS Login ID", "Section"]
MOODLE = ["First name", "Last name", "ID number", "Institution", "Department", "Email address"]
FILES = {"canvas": "canvas-import.csv", "moodle": "moodle-import.csv"}


class BadRoster(Exception):
    """A roster that cannot be read: the message says why, in one line."""


@dataclasses.dataclass
class Roster:
    kind: str  # canvas or moodle
    columns: list  # the columns that name a student, as the export has them
    rows: list  # one dict per student
    points_row: bool = False  # Canvas's export had a "Points Possible" row
    name: str = ""  # the file's name, as given
    text: str = ""  # the file's text, carried by each shard into the merge

    @property
    def filename(self):
        return FILES[self.kind]

    def keys(self, row):
        """The names a submission of this student may come under, each lowercased."""
        if self.kind == "canvas":
            last, _, first = row.get("Student", "").partition(",")
            download = re.sub(r"[\W_]+", "", (last + first).lower())
            names = [row.get("SIS Login ID"), row.get("SIS User ID"), download]
            return {"user": row.get("ID", "").strip(), "names": _clean(names)}
        email = row.get("Email address", "")
        full = f"{row.get('First name', '').strip()} {row.get('Last name', '').strip()}"
        names = [full, row.get("ID number"), email, email.partition("@")[0]]
        return {"user": None, "names": _clean(names)}

    def match(self, entries):
        """{row number: Entry} for the students who handed something in, and the ids of the
        submissions no student of the roster has."""
        matched, taken = {}, set()
        for number, row in enumerate(self.rows):
            keys = self.keys(row)
            for entry in entries:
                if entry.id in taken:
                    continue
                by_user = keys["user"] and entry.user == keys["user"]
                names = {entry.id.lower(), (entry.name or "").lower()} - {""}
                if by_user or names & keys["names"]:
                    matched[number] = entry
                    taken.add(entry.id)
                    break
        return matched, [entry.id for entry in entries if entry.id not in taken]

    def import_text(self, assignment, totals, matched, points):
        """The import file: the roster's own columns, then the assignment's; an empty cell for
        a student who handed nothing in."""
        text = io.StringIO()
        writer = csv.writer(text, lineterminator="\n")
        writer.writerow(self.columns + [assignment])
        if self.points_row:
            writer.writerow(["Points Possible"] + [""] * (len(self.columns) - 1) + [points])
        for number, row in enumerate(self.rows):
            entry = matched.get(number)
            total = totals.get(entry.id, "") if entry is not None else ""
            writer.writerow([row.get(column, "") for column in self.columns] + [total])
        return text.getvalue()


def _clean(names):
    return {name.strip().lower() for name in names if name and name.strip()}


def load(path):
    try:
        with open(path, "rb") as file:
            data = file.read()
    except OSError as error:
        raise BadRoster(f"cannot read the roster {path}: {error.strerror}") from None
    try:
        text = data.decode("utf-8-sig")
    except UnicodeDecodeError as error:
        raise BadRoster(f"the roster {path} is not CSV text in UTF-8 ({error})") from None
    return parse(text, str(path))


def parse(text, path):
    """The roster in text, the file path held."""
    try:
        table = list(csv.reader(io.StringIO(text, newline="")))
    except csv.Error as error:
        raise BadRoster(f"the roster {path} is not CSV text in UTF-8 ({error})") from None
    if not table:
        raise BadRoster(f"the roster {path} is empty")
    header = [cell.strip() for cell in table[0]]
    if header[:2] == CANVAS[:2] and "SIS Login ID" in header:
        kind, columns = "canvas", [name for name in header if name in CANVAS]
    elif header[:2] == MOODLE[:2]:
        kind, columns = "moodle", [name for name in header if name in MOODLE]
    else:
        raise BadRoster(
            f"the roster {path} is neither Canvas's gradebook export (Student, ID, SIS User ID,"
            " SIS Login ID, Section, ...) nor Moodle's grade export (First name, Last name, ...)"
        )
    rows, points_row = [], False
    for cells in table[1:]:
        row = dict(zip(header, cells))
        if not any(cell.strip() for cell in cells):
            continue
        first = cells[0].strip() if cells else ""
        if kind == "canvas" and first in ("Points Possible", "Student, Test"):
            points_row = points_row or first == "Points Possible"
            continue
        rows.append(row)
    return Roster(kind, columns, rows, points_row, path, text)
