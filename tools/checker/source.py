# Reads a C++ source with libclang: what each line reads and writes through, and its declarations.
"""read(text) -> Code, or Refused (a #line directive) or Unavailable (no libclang)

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

import bisect
import dataclasses
import glob
import hashlib
import importlib.util
import json
import os
import resource
import select
import signal
import stat
import sys
import tempfile
import time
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
# The parse runs in a process of its own, so that libclang crashing on a student's code (clang
# 14 overflows its stack on a comma chain 60,000 long), or a hang, is a refusal, not ours.
PARSE_TIME = 15  # seconds
PARSE_MEMORY = 2 << 30  # bytes of address space


class Unavailable(Exception):
    """libclang's Python bindings, or libclang itself, cannot be loaded."""


class Refused(Exception):
    """The source cannot be read as it is written: a #line directive, at line; or libclang
    fails on it (line None)."""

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
    found = importlib.util.spec_from_file_location(
        "clang", f"{DEBIAN}/__init__.py", submodule_search_locations=[DEBIAN]
    )
    if found is None:
        raise Unavailable("reading C++ needs libclang's Python bindings: install python3-clang")
    try:
        package = importlib.util.module_from_spec(found)
        sys.modules["clang"] = package
        found.loader.exec_module(package)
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

    # (first, last) lines of a statement -> the names of the pointers it reads through
    reading: dict = dataclasses.field(default_factory=dict)
    writing: dict = dataclasses.field(default_factory=dict)
    declarations: list = dataclasses.field(default_factory=list)  # (first, last, [names])
    deletes: list = dataclasses.field(default_factory=list)  # (line, name, array)
    blocks: list = dataclasses.field(default_factory=list)  # (first, last)

    def reads(self, line, pointer):
        return any(a <= line <= b and pointer in names for (a, b), names in self.reading.items())

    def writes(self, line, pointer):
        return any(a <= line <= b and pointer in names for (a, b), names in self.writing.items())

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

    def to_json(self):
        return {
            "reading": [[a, b, sorted(names)] for (a, b), names in self.reading.items()],
            "writing": [[a, b, sorted(names)] for (a, b), names in self.writing.items()],
            "declarations": self.declarations,
            "deletes": self.deletes,
            "blocks": self.blocks,
        }

    @classmethod
    def from_json(cls, data):
        return cls(
            {(a, b): set(names) for a, b, names in data["reading"]},
            {(a, b): set(names) for a, b, names in data["writing"]},
            [(a, b, list(names)) for a, b, names in data["declarations"]],
            [(line, name, bool(array)) for line, name, array in data["deletes"]],
            [(a, b) for a, b in data["blocks"]],
        )


def read(text):
    """The Code of a C++ source (str or bytes), read in a process of its own; Refused for a
    #line directive, or where libclang fails on it."""
    cindex()  # loaded here, so that the child forked for each source has it already
    if isinstance(text, bytes):
        text = text.decode("utf-8", "replace")
    try:
        reader, writer = os.pipe()
        pid = os.fork()
    except OSError as error:
        raise Unavailable(f"cannot start the C++ parser: {error.strerror}") from None
    if pid == 0:  # the child: parse, answer on the pipe, and end without Python's cleanup
        status = 1
        try:
            os.close(reader)
            nothing = os.open(os.devnull, os.O_RDONLY)
            os.dup2(nothing, 0)  # what the code includes cannot read the checker's input
            limit_parse()
            with os.fdopen(writer, "wb") as pipe:
                pipe.write(json.dumps(answer(text)).encode())
            status = 0
        finally:
            os._exit(status)
    os.close(writer)
    data, status = collect(reader, pid)
    try:
        found = json.loads(data) if status == 0 else None
    except ValueError:
        found = None
    if not isinstance(found, dict):
        raise Refused(None, f"the C++ parser (libclang) failed on it ({ended(status)})")
    if "unavailable" in found:
        raise Unavailable(found["unavailable"])
    if "refused" in found:
        raise Refused(*found["refused"])
    return Code.from_json(found["code"])


def collect(reader, pid):
    """What the child wrote, and how it ended (its status, or minus its signal); Refused,
    the child killed, after PARSE_TIME."""
    deadline, chunks = time.monotonic() + PARSE_TIME, []
    with os.fdopen(reader, "rb", buffering=0) as pipe:
        while True:
            ready, _, _ = select.select([pipe], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                os.kill(pid, signal.SIGKILL)  # our own child, not yet waited for
                os.waitpid(pid, 0)
                raise Refused(None, f"the C++ parser (libclang) took over {PARSE_TIME} s on it")
            chunk = pipe.read(1 << 16)
            if not chunk:
                break
            chunks.append(chunk)
    _, status = os.waitpid(pid, 0)
    status = -os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status)
    return b"".join(chunks), status


def answer(text):
    """The child's answer: the Code, or why there is none."""
    try:
        return {"code": parsed(text).to_json()}
    except Refused as error:
        return {"refused": [error.line, str(error)]}
    except Unavailable as error:
        return {"unavailable": str(error)}


def ended(status):
    return f"killed by signal {-status}" if status < 0 else f"status {status}"


def limit_parse():
    for limit, value in ((resource.RLIMIT_AS, PARSE_MEMORY), (resource.RLIMIT_CPU, PARSE_TIME)):
        _, hard = resource.getrlimit(limit)
        value = value if hard == resource.RLIM_INFINITY else min(value, hard)
        resource.setrlimit(limit, (value, hard))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def parsed(text):
    """The Code of a C++ source, read in this process."""
    ci = cindex()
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
    tokens = list(unit.get_tokens(extent=unit.cursor.extent))
    refuse_line_directives(ci, tokens)
    return Reader(ci, tokens).code(unit)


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
        os.chmod(made, 0o600)  # libclang writes it anew, by the umask: 002 on Debian 13's users
        os.replace(made, path)  # whole or not at all, beside another checker making it too
    except (OSError, ci.TranslationUnitSaveError):
        if made is not None:
            made.unlink(missing_ok=True)
        return None
    return path


def refuse_line_directives(ci, tokens):
    """Refused at a #line (or GNU's "# 12 file"): it would make the program's lines lie."""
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


def place(cursor):
    """A cursor as a key: where its text starts and ends, and its kind."""
    return cursor.extent.start.offset, cursor.extent.end.offset, cursor.kind


class Reader:
    """One walk over the file's own cursors (the headers' are skipped)."""

    def __init__(self, ci, tokens):
        self.ci, self.kinds = ci, ci.CursorKind
        # The file's tokens by where each starts: an operator is found from its operands'
        # ends, and never by reading a whole expression's tokens again at each level.
        self.starts = [t.extent.start.offset for t in tokens]
        self.spellings = [t.spelling for t in tokens]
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
        self.found, self.targets = Code(), {}
        # Depth first, by hand: a student's expression may nest deeper than Python recurses.
        stack = [
            (cursor, None, None)
            for cursor in unit.cursor.get_children()
            if cursor.location.file is not None and cursor.location.file.name == NAME
        ]
        stack.reverse()
        while stack:
            cursor, parent, statement = stack.pop()
            statement = self.visit(cursor, parent, statement)
            children = [(child, cursor, statement) for child in cursor.get_children()]
            stack += reversed(children)
        return self.found

    def visit(self, cursor, parent, statement):
        """Note what cursor shows; the statement (first, last lines) its children are in."""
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
            stores = self.targets.get(place(cursor), set())
            tables = [self.found.writing] if stores else []
            if not stores or "=" not in stores:  # ++*p and *p += n read it too
                tables.append(self.found.reading)
            for table in tables:
                table.setdefault(statement, set()).add(pointer)
        return statement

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
            self.targets.setdefault(place(target), set()).add(kind)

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
        kind = cursor.kind if cursor is not None else None
        if kind not in (k.UNARY_OPERATOR, k.ARRAY_SUBSCRIPT_EXPR, k.MEMBER_REF_EXPR):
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

    def token_at(self, offset, before=None):
        """The spelling of the first token from offset on (and before before), or None."""
        index = bisect.bisect_left(self.starts, offset)
        if index == len(self.starts) or before is not None and self.starts[index] >= before:
            return None
        return self.spellings[index]

    def unary(self, cursor):
        """A unary operator's spelling: its first token, or its last for p++ and p--."""
        extent = cursor.extent
        first = self.token_at(extent.start.offset, extent.end.offset)
        last = bisect.bisect_left(self.starts, extent.end.offset) - 1
        last = self.spellings[last] if last >= 0 else None
        if last in ("++", "--") and first not in ("++", "--"):
            return last
        return first

    def after_first(self, cursor):
        """The token after a cursor's first child: a binary operator, or . and -> ."""
        children = list(cursor.get_children())
        if not children:
            return None
        return self.token_at(children[0].extent.end.offset, cursor.extent.end.offset)

    def binary(self, cursor):
        """A binary operator's spelling: the first token after its left operand."""
        return self.after_first(cursor) if len(list(cursor.get_children())) == 2 else None

    def arrow(self, cursor):
        """Whether a member reference is p->f (not s.f)."""
        return self.after_first(cursor) == "->"

    def delete(self, cursor):
        index = bisect.bisect_left(self.starts, cursor.extent.start.offset)
        array = self.spellings[index + 1 : index + 3] == ["[", "]"]
        children = list(cursor.get_children())
        name = self.name(children[0]) if children else None
        if name is not None:
            self.found.deletes.append((cursor.extent.start.line, name, array))
