# A learning platform's roster: read Canvas's or Moodle's gradebook export, match the class to
# it, and write the file that platform imports, into the roster's own column for the assignment.
"""load(path) -> Roster; roster.choose(assignment) picks its column; roster.match(entries) ->
({row number: Entry}, [unmatched ids], [Shared]); roster.import_text(totals, matched, points,
notes) -> the import file's text.

Canvas's gradebook export: Student ("Smith, John"), ID, SIS User ID, SIS Login ID,
Section (the SIS columns only for those allowed to see them), then one column per
assignment, "Name (id)", and perhaps a "Points Possible" row under the header and a
"Student, Test" row. A submission is that student's when its Canvas number (from the
bulk download's name) is the ID, or its id is the SIS Login ID or SIS User ID, or its
name is the Student's as the bulk download writes it (smithjohn).

Moodle's grade export: First name, Last name, ID number, Institution, Department,
Email address (those it has), then the grade items, "Assignment: Name (Real)". A
submission is that student's when its name is "First Last" (as Moodle's bulk download
writes it), or its id is the ID number, the email address or the part of it before the @.

A name that two students of the roster share matches neither: they are listed (Shared), so
that the teacher names those submissions by something of their own (an email, a number).
"""

import csv
import dataclasses
import io
import re

CANVAS = ["Student", "ID", "SIS User ID", "SIS Login ID", "Integration ID", "Section"]
MOODLE = ["First name", "Last name", "ID number", "Institution", "Department", "Email address"]
FILES = {"canvas": "canvas-import.csv", "moodle": "moodle-import.csv"}
# An assignment's column as each platform exports it: its name, then its id or kind.
ASSIGNMENT = {
    "canvas": re.compile(r"(?P<name>.+) \(\d+\)"),
    "moodle": re.compile(r"(?:[^:]+: )?(?P<name>.+) \((?:Real|Percentage|Letter|Scale)\)"),
}
NOT_ASSIGNMENTS = re.compile(r"course total\b.*", re.I)


class BadRoster(Exception):
    """A roster that cannot be read or used: the message says why, in one line."""


@dataclasses.dataclass
class Shared:
    """A name that several students of the roster have: those students, and the submissions
    under that name, matched to none of them."""

    name: str
    students: list  # what tells them apart in the roster: their ID number, SIS User ID
    submissions: list  # ids

    def said(self):
        """What became of the submissions under that name, in words."""
        if not self.submissions:
            return "a submission under that name would match none of them"
        return (
            f"{', '.join(self.submissions)} matched to none of them; name it by something"
            " only that student has (an email, an ID number)"
        )


@dataclasses.dataclass
class Roster:
    kind: str  # canvas or moodle
    columns: list  # the columns that name a student, as the export has them
    rows: list  # one dict per student
    points_row: bool = False  # Canvas's export had a "Points Possible" row
    name: str = ""  # the file's name, as given
    text: str = ""  # the file's text, carried by each shard into the merge
    assignments: list = dataclasses.field(default_factory=list)  # the assignments' columns
    points: dict = dataclasses.field(default_factory=dict)  # column -> its Points Possible
    column: str = ""  # the assignment's column that the import file fills
    scale: bool = False  # totals scaled to the column's points, where they differ

    @property
    def filename(self):
        return FILES[self.kind]

    def choose(self, assignment):
        """The assignment's column: the one named (in full, or its name without the id or
        kind), or the roster's only one; BadRoster when there is none, or several."""
        names = ", ".join(f'"{column}"' for column in self.assignments)
        if assignment is None:
            if len(self.assignments) == 1:
                self.column = self.assignments[0]
                return self.column
            if not self.assignments:
                raise BadRoster(
                    f"the roster {self.name} has no assignment: add it to the gradebook,"
                    " export the gradebook again and give that"
                )
            raise BadRoster(
                f"the roster {self.name} has {len(self.assignments)} assignments ({names}):"
                " name the one to fill with --assignment"
            )
        wanted = assignment.strip().casefold()
        found = [c for c in self.assignments if c.casefold() == wanted]
        found = found or [c for c in self.assignments if self.bare(c).casefold() == wanted]
        if len(found) != 1:
            have = f"its assignments are {names}" if self.assignments else "it has none"
            raise BadRoster(
                f"the roster {self.name} has {'several' if found else 'no'} assignment"
                f" {assignment!r} ({have}): add it to the gradebook and export it again,"
                " or give --assignment one of those in full"
            )
        self.column = found[0]
        return self.column

    def bare(self, column):
        match = ASSIGNMENT[self.kind].fullmatch(column)
        return match["name"] if match else column

    def feedback_column(self):
        """Moodle's name for the assignment's feedback, as its export with feedback has it."""
        return re.sub(r"\((Real|Percentage|Letter|Scale)\)$", "(Feedback)", self.column)

    def out_of(self, kit):
        """The points the import file's totals are out of: the column's where scaled."""
        points = self.points.get(self.column)
        return points if self.scale and points else kit

    def label(self, row):
        """(the student's name as the roster writes it, what tells them apart)."""
        if self.kind == "canvas":
            tell = row.get("SIS User ID") or row.get("ID") or ""
            return row.get("Student", "").strip(), tell.strip()
        full = f"{row.get('First name', '').strip()} {row.get('Last name', '').strip()}"
        return full, (row.get("ID number") or row.get("Email address") or "").strip()

    def keys(self, row):
        """The names a submission of this student may come under, each lowercased, and the
        one that is a person's name (which two students may share)."""
        if self.kind == "canvas":
            last, _, first = row.get("Student", "").partition(",")
            download = re.sub(r"[\W_]+", "", (last + first).lower())
            names = [row.get("SIS Login ID"), row.get("SIS User ID"), download]
            return {"user": row.get("ID", "").strip(), "names": _clean(names), "name": download}
        email = row.get("Email address", "")
        full = f"{row.get('First name', '').strip()} {row.get('Last name', '').strip()}"
        names = [full, row.get("ID number"), email, email.partition("@")[0]]
        return {"user": None, "names": _clean(names), "name": full.strip().lower()}

    def match(self, entries):
        """{row number: Entry} for the students who handed something in, the ids of the
        submissions no student of the roster has, and the names several students share."""
        index, users = {}, {}
        for number, row in enumerate(self.rows):
            keys = self.keys(row)
            for name in keys["names"]:
                index.setdefault(name, set()).add(number)
            if keys["user"]:
                users.setdefault(keys["user"], set()).add(number)
        shared = {}
        for number, row in enumerate(self.rows):
            name = self.keys(row)["name"]
            if name and len(index.get(name, ())) > 1:
                shown, tell = self.label(row)
                shared.setdefault(name, Shared(shown, [], [])).students.append(tell)
        matched, unmatched = {}, []
        for entry in entries:
            found = users.get(entry.user, set()) if entry.user else set()
            names = {entry.id.lower(), (entry.name or "").lower()} - {""}
            if not found:
                found = set().union(*(index.get(name, set()) for name in names))
            if len(found) == 1 and next(iter(found)) not in matched:
                matched[next(iter(found))] = entry
            elif len(found) > 1:
                hit = next((shared[name] for name in names if name in shared), None)
                if hit is None:  # names of different students: none of them
                    tells = [self.label(self.rows[number])[1] for number in sorted(found)]
                    hit = shared.setdefault(entry.id.lower(), Shared(entry.id, tells, []))
                hit.submissions.append(entry.id)
            else:
                unmatched.append(entry.id)
        return matched, unmatched, list(shared.values())

    def import_text(self, totals, matched, kit, notes=None):
        """The import file: the roster's own columns, then the assignment's (and, for Moodle,
        its feedback: `notes`, id -> words); an empty cell for a student who handed nothing
        in. `kit` is the points the totals are out of."""
        out_of = self.out_of(kit)
        text = io.StringIO()
        writer = csv.writer(text, lineterminator="\n")
        feedback = self.kind == "moodle"
        header = self.columns + [self.column]
        writer.writerow(header + ([self.feedback_column()] if feedback else []))
        if self.points_row:
            writer.writerow(
                ["Points Possible"] + [""] * (len(self.columns) - 1) + [_number(out_of)]
            )
        for number, row in enumerate(self.rows):
            entry = matched.get(number)
            total = totals.get(entry.id, "") if entry is not None else ""
            if total != "":
                total = _number(total * out_of / kit)
            cells = [row.get(column, "") for column in self.columns] + [total]
            if feedback:
                cells.append((notes or {}).get(entry.id, "") if entry is not None else "")
            writer.writerow(cells)
        return text.getvalue()


def _number(value):
    value = round(float(value), 2)
    return str(int(value)) if value == int(value) else f"{value:g}"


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
    if header[:2] == CANVAS[:2]:
        kind, known = "canvas", CANVAS
    elif header[:2] == MOODLE[:2]:
        kind, known = "moodle", MOODLE
    else:
        raise BadRoster(
            f"the roster {path} is neither Canvas's gradebook export (Student, ID, Section, ...)"
            " nor Moodle's grade export (First name, Last name, ...)"
        )
    columns = [name for name in header if name in known]
    assignments = [
        name
        for name in header
        if name not in known
        and ASSIGNMENT[kind].fullmatch(name)
        and not NOT_ASSIGNMENTS.fullmatch(name)
    ]
    rows, points_row, points = [], False, {}
    for cells in table[1:]:
        row = dict(zip(header, cells))
        if not any(cell.strip() for cell in cells):
            continue
        first = cells[0].strip() if cells else ""
        if kind == "canvas" and first in ("Points Possible", "Student, Test"):
            if first == "Points Possible":
                points_row = True
                points = {name: _points(row.get(name, "")) for name in assignments}
            continue
        rows.append(row)
    return Roster(kind, columns, rows, points_row, path, text, assignments, points)


def _points(cell):
    try:
        return float(cell.strip())
    except ValueError:
        return None
