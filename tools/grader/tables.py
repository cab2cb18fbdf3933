# The grader's CSV files, safe to open in a spreadsheet, and the one-line reason of a row.
"""csv_text(rows) -> the CSV text: numbers as numbers, dates as dates, every text cell
imported as text.

A spreadsheet runs a cell starting with = + - @ (or a tab or a carriage return)
as a formula, and reads 00123, 1e5, 1/2, 12:30 or TRUE as a number, a date or
a truth value. Such a text cell is written with a leading apostrophe, which
LibreOffice and Excel import as part of the text. A spreadsheet whose list
separator is `;` splits a cell there, so each part after a `;` is guarded the
same way; line breaks and other control characters are written as U+FFFD.
A text cell holding `,`, `;` or a quote is quoted. A date (a datetime, which only the
grader makes) is written as 2026-12-31 19:00:00, which a spreadsheet reads as a date.
"""

import datetime
import re

FORMULA = ("=", "+", "-", "@", "\t", "\r")
NUMBER_LIKE = re.compile(r"[\s\d.,:/%eE+-]*\d[\s\d.,:/%eE+-]*|true|false", re.I)
MAX_REASON = 300
_CONTROL = re.compile(r"[\x00-\x08\x0a-\x1f\x7f]")  # all but the tab, which the apostrophe guards


def cell(value):
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return str(value)
    if isinstance(value, datetime.datetime):
        return value.strftime("%Y-%m-%d %H:%M:%S")
    text = _CONTROL.sub("\ufffd", str(value))
    if _risky(text):
        text = "'" + text
    # Split at ';', each part after one must be text too.
    parts = text.split(";")
    text = ";".join(parts[:1] + ["'" + part if _risky(part) else part for part in parts[1:]])
    if any(char in text for char in ',;"') or text != text.strip():
        text = '"' + text.replace('"', '""') + '"'
    return text


def one_line(text):
    """Text with its line breaks and control characters as U+FFFD."""
    return _CONTROL.sub("\ufffd", str(text))


def _risky(text):
    return bool(text[:1] in FORMULA or text.lstrip()[:1] in FORMULA or NUMBER_LIKE.fullmatch(text))


def csv_text(rows):
    """The rows (the first, the header) as CSV lines ending in \\n."""
    return "".join(",".join(cell(value) for value in row) + "\n" for row in rows)


def reason(status, feedback):
    """Why a run was not graded, in one line: the feedback's first line that is not a problem's
    "NAME: ok" (where a run stopped, the problem it stopped in); none when graded."""
    if status == "graded":
        return ""
    lines = [line.strip() for line in feedback.splitlines() if line.strip() and line[:1] != " "]
    line = next((line for line in lines if not re.fullmatch(r"\S+: ok", line)), status)
    return line if len(line) <= MAX_REASON else line[: MAX_REASON - 3] + "..."
