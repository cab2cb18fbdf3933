# Runs inside gdb: catches an index past an array's end on the line about to
# run (a[5] = 0 on int a[5]), from the line's text and the index's value now.
"""past_end(code, targets, unset) -> the words for the first a[i] on a line
whose i is outside a's cells, or None. Only indices without side effects are
evaluated: names, numbers and arithmetic, never a call or i++; and none that
names a variable in unset, which holds no value yet."""

import re

import gdb

from .. import errors
from .values import is_library, plain

INDEXED = re.compile(r"(\+\+|--)?\s*\b([A-Za-z_]\w*)\s*\[([^\[\]]+)\]")
SAFE = re.compile(r"[\w\s+\-*/%()]*")
CALL = re.compile(r"[A-Za-z_]\w*\s*\(")
NAME = re.compile(r"[A-Za-z_]\w*")
# The words that may stand before an expression: anything else is a type.
KEYWORDS = {"return", "case", "delete", "else", "sizeof", "throw", "co_return"}
ASSIGNED = re.compile(r"\s*(=(?!=)|\+=|-=|\*=|/=|%=|\+\+|--)")


def names_type(name):
    try:
        gdb.lookup_type(name)
    except gdb.error:
        return False
    return True


def declared(before):
    """Whether the text before a name ends with a type (int, int *, Node &,
    std::array<int, 3>, int (*): the name is being declared."""
    before = before.rstrip().rstrip("*&").rstrip()
    if before.endswith("("):
        # a declarator in parentheses, int (*ops[3])(int, int), where a type
        # stands before it; not a call, f(*a[5])
        word = re.search(r"([A-Za-z_][\w:]*|>)$", before[:-1].rstrip())
        return bool(word) and (word.group(1) == ">" or names_type(word.group(1)))
    word = re.search(r"([A-Za-z_]\w*|>)$", before)
    return bool(word) and word.group(1) not in KEYWORDS


def cells(value, name, targets):
    """(first cell's address, cell size, count, the array's name, the first
    index the value names) of an array or std::array value, or of the array
    a pointer points into (a local's or a heap block's), else None."""
    type_ = plain(value.type)
    if is_library("std::array<")(type_) and type_.fields():
        value = value[type_.fields()[0]]
        type_ = plain(value.type)
    if type_.code == gdb.TYPE_CODE_ARRAY and value.address is not None:
        size = plain(type_.target()).sizeof
        return (int(value.address), size, type_.sizeof // size, name, 0) if size else None
    if type_.code == gdb.TYPE_CODE_PTR and plain(type_.target()).sizeof:
        address, size = int(value), plain(type_.target()).sizeof
        for root in targets.live + targets.heap:
            if root.holds(address) and root.is_array() and (address - root.address) % size == 0:
                array = root.name or (root.block.elements_base if root.block else None)
                if array is None:
                    return None
                count = root.size // size
                return root.address, size, count, array, (address - root.address) // size
    return None


def past_end(code, targets, unset=frozenset()):
    for match in INDEXED.finditer(code):
        before, name, index_text = match.groups()
        if declared(code[: match.start(2)]):
            continue  # int a[5]: its size, not a cell
        if not SAFE.fullmatch(index_text) or "++" in index_text or "--" in index_text:
            continue
        if CALL.search(index_text):
            continue
        if unset.intersection([name, *NAME.findall(index_text)]):
            continue  # for (int i = 0; ...) a[i], before i = 0 has run
        try:
            found = cells(gdb.parse_and_eval(name), name, targets)
            if found is None:
                continue
            index = int(gdb.parse_and_eval(index_text))
        except (gdb.error, gdb.MemoryError, RuntimeError, ValueError, OverflowError):
            continue
        start, size, count, array, first = found
        cell = first + index  # the cell of the array that name[index] is
        if 0 <= cell < count:
            continue
        address = start + cell * size
        wrote = bool(before) or bool(ASSIGNED.match(code[match.end() :]))
        into = "memory that is not its own"
        for root in targets.live + targets.heap:
            if root.holds(address) and not (root.address <= start < root.address + root.size):
                into = root.name or (root.block.path if root.block else None) or into
                break
        kind = "past end" if cell >= count else "before start"
        return {
            "kind": kind,
            "message": errors.runtime(
                f"{kind} {'write' if wrote else 'read'}",
                cell=f"{name}[{index}]",
                array=array,
                length=count,
                into=into,
            ),
            "array": array,
            "index": cell,
            "length": count,
            "wrote": wrote,
        }
    return None
