# Reads a C++ source with libclang: what each line reads and writes through, and its declarations.
"""read(text, name) -> Code, or Refused (a #line directive) or Unavailable (no libclang)

Pure: the source's bytes in, facts out. The file is parsed from memory, so
comments and the text of strings are never code, and a name is what the
parser resolved it to, not what a pattern matched. The facts, by line of the
file (1-based):

    Code.reads(line, p)    an expression of the statement on line reads through
                           the pointer named p: *p, *(p + n), p[i], p->f
    Code.writes(line, p)   it stores through p: *p = v, p[i] += v, p->f = v, ++*p
    Code.declared(names, first, last)
                           one declaration between those lines declares them all
    Code.deletes           (line, name, array) for each delete of a variable
    Code.block(line)       (first, last) lines of the block directly in a
                           function's body that holds line
"""

import dataclasses
import glob
import hashlib
import importlib.util
import os
import stat
import sys
import tempfile
from pathlib import Path

# Where Debian's python3-clang puts the bindings, for an interpreter that does not look there
# (the grader's judge runs with -S; a Python of one's own never does).
DEBIAN = "/usr/lib/python3/dist-packages/clang"
LIBRARIES = ["/usr/lib/llvm-*/lib/libclang.so*", "/usr/lib/*-linux-gnu/libclang-*.so*"]
NAME = "/submission/source.cpp"  # the parser's name for the text: no folder of the grader's
ARGS = ["-x", "c++", "-std=c++17", "-fsyntax-only", "-w"]
# The library's headers that the worksheets include, parsed once into a precompiled header in
# the user's own cache: a source then parses in a fifth of the time. Never the student's text.
HEADERS = "".join(
    f"#include <{name}>\n"
    for name in ("cerrno", "cstddef", "cstring", "iostream", "iterator", "memory", "string")
)
HEADER_NAME = "/submission/library.hpp"


class Unavailable(Exception):
    """libclang's Python bindings, or libclang itself, cannot be loaded."""


class Refused(Exception):
    """The source cannot be read as it is written: a #line directive, at line."""

    def __init__(self, line, words):
        super().__init__(words)
        self.line = line


_cindex = None


def cindex():
    """clang.cindex, loaded once, with libclang found as Debian installs it."""
    global _cindex
    if _cindex is not None:
        return _cindex
    try:
        import clang.cindex as module
    except ImportError:
        module = _debian_bindings()
    try:
        module.Index.create()
    except Exception:  # the bindings' own LibclangError, or ctypes': libclang is elsewhere
        for pattern in LIBRARIES:
            for path in sorted(glob.glob(pattern)):
                try:
                    module.Config.loaded = False
                    module.Config.library_file = path
                    module.Index.create()
                    break
                except Exception:
                    continue
            else:
                continue
            break
        else:
            raise Unavailable(
                "reading C++ needs libclang: install the python3-clang package"
            ) from None
    _cindex = module
    return module


def _debian_bindings():
    spec = importlib.util.spec_from_file_location(
        "clang", f"{DEBIAN}/__init__.py", submodule_search_locations=[DEBIAN]
    )
    if spec is None:
        raise Unavailable("reading C++ needs libclang's Python bindings: install python3-clang")
    try:
        package = importlib.util.module_from_spec(spec)
        sys.modules["clang"] = package
        spec.loader.exec_module(package)
        import clang.cindex as module
    except (ImportError, OSError):
        sys.modules.pop("clang", None)
        raise Unavailable(
            "reading C++ needs libclang's Python bindings: install python3-clang"
        ) from None
    return module


def available():
    """None when C++ can be read here, else why not."""
    try:
        cindex()
    except Unavailable as error:
        return str(error)
    return None


@dataclasses.dataclass
class Code:
    """What the parser found in one file."""

    reading: dict = dataclasses.field(default_factory=dict)  # line -> {pointer names}
    writing: dict = dataclasses.field(default_factory=dict)
    declarations: list = dataclasses.field(default_factory=list)  # (first, last, [names])
    deletes: list = dataclasses.field(default_factory=list)  # (line, name, array)
    blocks: list = dataclasses.field(default_factory=list)  # (first, last)

    def reads(self, line, pointer):
        return pointer in self.reading.get(line, ())

    def writes(self, line, pointer):
        return pointer in self.writing.get(line, ())

    def declared(self, names, first, last):
        """Whether one declaration statement between the lines declares every name."""
        return any(
            first <= start and end <= last and set(names) <= set(declared)
            for start, end, declared in self.declarations
        )

    def block(self, line):
        """The (first, last) lines of the smallest block holding line, or None."""
        holding = [b for b in self.blocks if b[0] <= line <= b[1]]
        return min(holding, key=lambda b: b[1] - b[0]) if holding else None


def read(text):
    """The Code of a C++ source (str or bytes); Refused for a #line directive."""
    ci = cindex()
    if isinstance(text, bytes):
        text = text.decode("utf-8", "replace")
    unit, pch = None, precompiled(ci)
    if pch is not None:
        try:
            unit = parse(ci, text, ["-include-pch", str(pch)])
        except ci.TranslationUnitLoadError:
            unit = None
        if unit is not None and fatal(ci, unit):
            unit = None
    if unit is None:
        try:
            unit = parse(ci, text, [])
        except ci.TranslationUnitLoadError:
            raise Unavailable("libclang could not parse the source") from None
        if pch is not None and not fatal(ci, unit):  # a header or clang changed since
            pch.unlink(missing_ok=True)
    refuse_line_directives(ci, unit)
    return Reader(ci).code(unit)


def parse(ci, text, extra):
    return ci.Index.create().parse(NAME, args=ARGS + extra, unsaved_files=[(NAME, text)])


def fatal(ci, unit):
    return any(d.severity >= ci.Diagnostic.Fatal for d in unit.diagnostics)


def cache():
    """The user's own cache folder for the precompiled header, or None where it is not safely
    the user's alone (another user could plant a header that changes what code means)."""
    base = Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache")
    folder = base / "pointers-practice"
    try:
        folder.mkdir(mode=0o700, parents=True, exist_ok=True)
        info = folder.lstat()
    except (OSError, RuntimeError):
        return None
    mine = stat.S_ISDIR(info.st_mode) and info.st_uid == os.getuid()
    return folder if mine and not info.st_mode & 0o022 else None


def precompiled(ci):
    """The library's headers precompiled, made on first use; None where that cannot be."""
    folder = cache()
    if folder is None:
        return None
    key = hashlib.sha256(f"{ci.conf.get_filename()}\n{ARGS}\n{HEADERS}".encode()).hexdigest()
    path = folder / f"library-{key[:16]}.pch"
    try:
        info = path.lstat()
        if stat.S_ISREG(info.st_mode) and info.st_uid == os.getuid():
            return None if info.st_mode & 0o022 else path
        return None
    except FileNotFoundError:
        pass
    except OSError:
        return None
    args = ["-x", "c++-header", *ARGS[2:]]
    unit = ci.Index.create().parse(
        HEADER_NAME,
        args=args,
        unsaved_files=[(HEADER_NAME, HEADERS)],
        options=ci.TranslationUnit.PARSE_INCOMPLETE,
    )
    if any(d.severity >= ci.Diagnostic.Error for d in unit.diagnostics):
        return None
    made = None
    try:
        with tempfile.NamedTemporaryFile(dir=folder, suffix=".pch", delete=False) as file:
            made = Path(file.name)
        unit.save(str(made))
        os.replace(made, path)  # whole or not at all, beside another checker making it too
    except (OSError, ci.TranslationUnitSaveError):
        if made is not None:
            made.unlink(missing_ok=True)
        return None
    return path


def refuse_line_directives(ci, unit):
    """Refused at a #line (or GNU's "# 12 file"): it would make the program's lines lie."""
    tokens = list(unit.get_tokens(extent=unit.cursor.extent))
    for number, (hash_, after) in enumerate(zip(tokens, tokens[1:])):
        if hash_.spelling not in ("#", "%:") or hash_.kind != ci.TokenKind.PUNCTUATION:
            continue
        line = hash_.location.line
        if number > 0 and tokens[number - 1].location.line == line:
            continue  # not a directive: # starts one only at the start of a line
        if after.spelling == "line" or after.kind == ci.TokenKind.LITERAL:
            raise Refused(
                line, "#line is refused: the checker reads the program by its own line numbers"
            )


class Reader:
    """One walk over the file's own cursors (the headers' are skipped)."""

    def __init__(self, ci):
        self.ci, self.kinds = ci, ci.CursorKind
        k = ci.CursorKind
        self.containers = {
            k.COMPOUND_STMT,
            k.IF_STMT,
            k.FOR_STMT,
            k.WHILE_STMT,
            k.DO_STMT,
            k.SWITCH_STMT,
            k.CASE_STMT,
            k.DEFAULT_STMT,
            k.LABEL_STMT,
            k.CXX_FOR_RANGE_STMT,
        }
        self.functions = {
            k.FUNCTION_DECL,
            k.CXX_METHOD,
            k.CONSTRUCTOR,
            k.DESTRUCTOR,
            k.FUNCTION_TEMPLATE,
            k.LAMBDA_EXPR,
        }

    def code(self, unit):
        self.found, self.targets = Code(), []
        for cursor in unit.cursor.get_children():
            if cursor.location.file is not None and cursor.location.file.name == NAME:
                self.visit(cursor, None, None)
        return self.found

    def visit(self, cursor, parent, statement):
        k = self.kinds
        if parent is not None and parent.kind in self.containers:
            if cursor.kind not in self.containers:
                statement = (cursor.extent.start.line, cursor.extent.end.line)
        if cursor.kind == k.COMPOUND_STMT and parent is not None and parent.kind in self.functions:
            for inner in cursor.get_children():
                if inner.kind == k.COMPOUND_STMT:
                    self.found.blocks.append((inner.extent.start.line, inner.extent.end.line))
            self.found.blocks.append((cursor.extent.start.line, cursor.extent.end.line))
        if cursor.kind == k.DECL_STMT:
            names = [c.spelling for c in cursor.get_children() if c.kind == k.VAR_DECL]
            self.found.declarations.append(
                (cursor.extent.start.line, cursor.extent.end.line, names)
            )
        elif cursor.kind == k.CXX_DELETE_EXPR:
            self.delete(cursor)
        if cursor.kind in (k.BINARY_OPERATOR, k.COMPOUND_ASSIGNMENT_OPERATOR, k.UNARY_OPERATOR):
            self.store(cursor)
        pointer = self.through(cursor)
        if pointer is not None and statement is not None:
            stores = [kind for target, kind in self.targets if target == cursor]
            tables = [self.found.writing] if stores else []
            if not stores or "=" not in stores:  # ++*p and *p += n read it too
                tables.append(self.found.reading)
            for table in tables:
                for line in range(statement[0], statement[1] + 1):
                    table.setdefault(line, set()).add(pointer)
        for child in cursor.get_children():
            self.visit(child, cursor, statement)

    def store(self, cursor):
        """Note a store's target (=, +=, ++, --): it is written, not (for =) read."""
        k = self.kinds
        children = list(cursor.get_children())
        if not children:
            return
        if cursor.kind == k.UNARY_OPERATOR:
            kind = self.unary(cursor)
            if kind not in ("++", "--"):
                return
        elif cursor.kind == k.BINARY_OPERATOR:
            kind = self.binary(cursor)
            if kind != "=":
                return
        else:
            kind = "+="
        target = self.lvalue_base(children[0])
        if target is not None:
            self.targets.append((target, kind))

    def lvalue_base(self, cursor):
        """The expression a store's target is part of: (*p).x and (*p) are *p."""
        k = self.kinds
        cursor = self.strip(cursor)
        while cursor is not None and cursor.kind == k.MEMBER_REF_EXPR and not self.arrow(cursor):
            cursor = self.strip(next(iter(cursor.get_children()), None))
        return cursor

    def through(self, cursor):
        """The pointer's name where cursor is *p, *(p + n), p[i] or p->f; else None."""
        k = self.kinds
        if cursor is None:
            return None
        children = list(cursor.get_children())
        if cursor.kind == k.UNARY_OPERATOR and children and self.unary(cursor) == "*":
            operand = self.strip(children[0])
            if operand is not None and operand.kind == k.BINARY_OPERATOR:
                if self.binary(operand) in ("+", "-"):
                    names = [self.name(c) for c in operand.get_children()]
                    pointers = [
                        n for n, c in zip(names, operand.get_children()) if n and self.is_pointer(c)
                    ]
                    return pointers[0] if pointers else None
                return None
            return self.name(operand)
        if cursor.kind == k.ARRAY_SUBSCRIPT_EXPR and children:
            base = self.strip(children[0])
            return self.name(base) if base is not None and self.is_pointer(base) else None
        if cursor.kind == k.MEMBER_REF_EXPR and children and self.arrow(cursor):
            return self.name(self.strip(children[0]))
        return None

    def is_pointer(self, cursor):
        cursor = self.strip(cursor)
        return cursor is not None and cursor.type.get_canonical().kind == self.ci.TypeKind.POINTER

    def strip(self, cursor):
        """cursor without its parentheses and implicit conversions."""
        k = self.kinds
        while cursor is not None and cursor.kind in (k.PAREN_EXPR, k.UNEXPOSED_EXPR):
            children = list(cursor.get_children())
            if len(children) != 1:
                break
            cursor = children[0]
        return cursor

    def name(self, cursor):
        """The variable's name where cursor names a variable or parameter; else None."""
        k = self.kinds
        cursor = self.strip(cursor)
        if cursor is None or cursor.kind != k.DECL_REF_EXPR:
            return None
        target = cursor.referenced
        if target is None or target.kind not in (k.VAR_DECL, k.PARM_DECL):
            return None
        return target.spelling

    def tokens(self, cursor):
        return [t.spelling for t in cursor.get_tokens()]

    def unary(self, cursor):
        """A unary operator's spelling: the first token, or the last for p++ and p--."""
        tokens = self.tokens(cursor)
        if not tokens:
            return None
        if tokens[-1] in ("++", "--") and tokens[0] not in ("++", "--"):
            return tokens[-1]
        return tokens[0]

    def binary(self, cursor):
        """A binary operator's spelling: the first token after its left operand."""
        children = list(cursor.get_children())
        if len(children) != 2:
            return None
        end = children[0].extent.end.offset
        for token in cursor.get_tokens():
            if token.extent.start.offset >= end:
                return token.spelling
        return None

    def arrow(self, cursor):
        """Whether a member reference is p->f (not s.f)."""
        children = list(cursor.get_children())
        if not children:
            return False
        end = children[0].extent.end.offset
        for token in cursor.get_tokens():
            if token.extent.start.offset >= end:
                return token.spelling == "->"
        return False

    def delete(self, cursor):
        tokens = self.tokens(cursor)
        array = tokens[1:3] == ["[", "]"]
        children = list(cursor.get_children())
        name = self.name(children[0]) if children else None
        if name is not None:
            self.found.deletes.append((cursor.extent.start.line, name, array))
