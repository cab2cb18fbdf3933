# Tests of the checker's source reader (tools/checker/source.py) on C++ text alone: no build, no gdb.
"""usage: test_source.py

Each case is a few lines of a function's body, read by libclang in this process:
what each line reads and writes through a pointer, which names one declaration
declares, each delete's form, and the #line directives refused. Then main.cpp
as it is, with its headers, in the parse's own process as the judge reads it, and
code that crashes libclang. Exits 77 when libclang's Python bindings
(python3-clang) are missing.
"""

import os
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools"))

from checker import source  # noqa: E402

# No header, so that each case parses in milliseconds: out stands in for std::cout.
PRELUDE = """\
struct Out { template <class T> Out &operator<<(const T &); };
Out out;
struct Point { int x; int y; };
int main()
{
    int x = 5, a[3] = {1, 2, 3};
    int *p = &x, *q = a;
    Point pt{1, 2};
    Point *pp = &pt;
"""
FIRST = PRELUDE.count("\n") + 1  # the first line of a case


def parser_depth():
    """How deep an expression the case nests: 3,000, past Python's own recursion; but
    libclang 19 (Debian 13's) parses on a thread whose stack its parser overflows past about
    a thousand nested minus signs (900 parse, 1,200 crash), so 900 there."""
    try:
        library = Path(source.cindex().conf.get_filename()).name  # libclang-19.so
    except source.Unavailable:
        return 3000
    digits = "".join(c if c.isdigit() else " " for c in library).split()
    return 900 if digits and int(digits[0]) >= 19 else 3000


DEPTH = parser_depth()

# (what the case shows, its lines, {line of the case (from 0): (pointers read, pointers written)})
# Every line of a case not listed reads and writes through no pointer.
THROUGH = [
    ("a comment is not code", ["out << x /* *p */;", "x = 30; // ; *p = 30"], {}),
    ("nor is a string", ['out << "*p = 30";'], {}),
    ("a read", ["out << *p;", "out << (*p);"], {0: ({"p"}, set()), 1: ({"p"}, set())}),
    ("a store does not read", ["*p = 30;", "(*p) = 31;"], {0: (set(), {"p"}), 1: (set(), {"p"})}),
    (
        "a store that reads",
        ["*p += 1;", "++*p;", "(*p)--;"],
        {0: ({"p"}, {"p"}), 1: ({"p"}, {"p"}), 2: ({"p"}, {"p"})},
    ),
    (
        "arithmetic and indexing",
        ["out << *(q + 2) << q[1];", "q[0] = 7;", "*(1 + q) = 8;"],
        {0: ({"q"}, set()), 1: (set(), {"q"}), 2: (set(), {"q"})},
    ),
    (
        "a struct through its pointer",
        ["pp->y = 5;", "(*pp).x = 4;", "out << pp->y;"],
        {0: (set(), {"pp"}), 1: (set(), {"pp"}), 2: ({"pp"}, set())},
    ),
    (
        "no pointer of the key's",
        ["out << *&x;", "int *r = p;", "a[1] = 3;", "out << p << x;", "pt.x = 2;"],
        {},
    ),
    (
        "a statement over two lines",
        ["out << x", "    << *p;"],
        {0: ({"p"}, set()), 1: ({"p"}, set())},
    ),
    ("a loop's parts", ["for (int i = 0; i < 3; i++)", "    out << q[i];"], {1: ({"q"}, set())}),
    # Deeper than Python recurses, and each level's tokens read once, not again at each level.
    ("a deep expression", ["out << " + "- " * DEPTH + "*p;"], {0: ({"p"}, set())}),
]


def through_row(what, lines, expected):
    code = source.parsed(PRELUDE + "\n".join(lines) + "\n}\n")
    faults = []
    for number, line in enumerate(lines):
        want = expected.get(number, (set(), set()))
        got = tuple(
            {name for name in ("p", "q", "pp") if check(FIRST + number, name)}
            for check in (code.reads, code.writes)
        )
        if got != want:
            faults.append(f"{what}: {line!r} reads, writes {got}, not {want}")
    return faults


# (what the case shows, its lines, the names one declaration must declare, whether one does)
DECLARATIONS = [
    ("one declaration", ["double *pX = &x0, *pY = &y0;"], ["pX", "pY"], True),
    ("two declarations", ["double *pX = &x0;", "double *pY = &y0;"], ["pX", "pY"], False),
    ("one of them a double", ["double *pX = &x0, pY = y0;"], ["pX", "pY"], True),
]


def declaration_row(what, lines, names, together):
    text = "int main()\n{\n    double x0 = 1.1, y0 = 2.2;\n" + "\n".join(lines) + "\n}\n"
    code = source.parsed(text)
    got = code.declared(names, 1, text.count("\n"))
    return [] if got == together else [f"{what}: declared together is {got}"]


# (the source, the refusal's line or None where it is read)
LINE_DIRECTIVES = [
    ("#line 100\nint main() {}\n", 1),
    ('int x;\n# 7 "main.cpp"\nint main() {}\n', 2),
    ("int x;\n  #  line 9\nint main() {}\n", 2),
    ("%:line 3\nint main() {}\n", 1),  # the digraph of #
    ("#\\\nline 3\nint main() {}\n", 1),  # spliced
    ('int main() { const char *s = "#line 3"; } // #line 4\n', None),
    ("#define L line\nint main() {}\n", None),
]


def directive_row(text, line):
    try:
        source.parsed(text)
    except source.Refused as error:
        if error.line == line and "#line is refused" in str(error):
            return []
        return [f"{text!r}: refused: {error}"]
    return [] if line is None else [f"{text!r}: read, though it has a #line directive"]


def main_cpp():
    """main.cpp, with its headers: each problem's reads and writes on its own lines."""
    text = (ROOT / "main.cpp").read_text()
    lines = text.splitlines()
    code = source.read(text.encode())  # in a process of its own, as the judge reads it
    faults = [] if code == source.parsed(text) else ["main.cpp: its own process reads it otherwise"]

    def line_of(snippet, after=0):
        return next(n for n, line in enumerate(lines, 1) if n > after and snippet in line)

    three = line_of('"Problem THREE"')
    seven = line_of('"Problem SEVEN"')
    for line, pointer, reads, writes in [
        (line_of("std::cout << *pX << std::endl; // the int"), "pX", True, False),
        (line_of('"x is also "'), "pX", True, False),
        (line_of('"x is "'), "pX", False, False),
        (line_of("*p = 30;"), "p", False, True),
        (line_of("std::cout << *p << std::endl;", three), "p", True, False),
        (line_of("p = &y;"), "p", False, False),
        (line_of("(*p)[0]"), "p", True, False),
    ]:
        if (code.reads(line, pointer), code.writes(line, pointer)) != (reads, writes):
            faults.append(f"main.cpp:{line} through {pointer}: not {(reads, writes)}")
    block = code.block(seven + 1)
    if block is None or not block[0] < seven < block[1]:
        faults.append(f"main.cpp: SEVEN's block is {block}")
    elif not code.declared(["pX", "pY"], *block) or code.declared(["x", "y"], *block):
        faults.append("main.cpp: SEVEN's declarations misread")
    return faults


DELETES = """\
int main()
{
    int *a = new int[3];
    int *b = new int;
    delete a;
    delete[] a;
    delete (b);
}
"""


def deletes():
    got = source.parsed(DELETES).deletes
    want = [(5, "a", False), (6, "a", True), (7, "b", False)]
    return [] if got == want else [f"deletes: {got}, not {want}"]


def crashing():
    """Code that kills clang 14 (a comma chain 60,000 long; GCC builds it): refused in words."""
    text = "int main() { int x = 1; int *p = &x;\n(void)(0" + ",*p" * 60000 + ");\n}\n"
    try:
        source.read(text)
    except source.Refused as error:
        return [] if error.line is None and "libclang" in str(error) else [f"crash: {error}"]
    return []  # a clang that reads it is right to


def hanging(scratch):
    """Code whose parse blocks (it includes a FIFO no one writes): refused after the limit."""
    fifo = scratch / "fifo"
    os.mkfifo(fifo)
    saved, source.PARSE_TIME = source.PARSE_TIME, 1
    try:
        source.read(f'#include "{fifo}"\nint main() {{}}\n')
    except source.Refused as error:
        return [] if "took over 1 s" in str(error) else [f"hang: {error}"]
    finally:
        source.PARSE_TIME = saved
    return ["a parse that blocks was waited for"]


def unavailable():
    """Without the bindings, one line that names the package, not a traceback."""
    saved = source._cindex, source.DEBIAN, sys.modules.get("clang"), sys.modules.get("clang.cindex")
    source._cindex, source.DEBIAN = None, "/nonexistent/clang"
    sys.modules["clang"] = sys.modules["clang.cindex"] = None  # import clang fails
    try:
        why = source.available()
    finally:
        source._cindex, source.DEBIAN = saved[0], saved[1]
        for name, module in (("clang", saved[2]), ("clang.cindex", saved[3])):
            sys.modules[name] = module
    return [] if why and "python3-clang" in why else [f"without the bindings: {why!r}"]


def precompiled(scratch):
    """The library's headers precompiled in the user's cache change no fact; a broken one is
    not used (and goes); a cache folder others may write is not used."""
    text, faults = (ROOT / "main.cpp").read_text(), []
    shared = scratch / "shared"
    (shared / "pointers-practice").mkdir(parents=True)
    (shared / "pointers-practice").chmod(0o777)
    os.environ["XDG_CACHE_HOME"] = str(shared)
    plain = source.parsed(text)
    if list((shared / "pointers-practice").iterdir()):
        faults.append("a cache folder that others may write was used")
    os.environ["XDG_CACHE_HOME"] = str(scratch / "own")
    made = source.parsed(text)
    [pch] = (scratch / "own" / "pointers-practice").glob("*.pch")
    if made != plain or source.parsed(text) != plain:
        faults.append("main.cpp read with the precompiled headers differs")
    pch.write_bytes(b"CPCH" + bytes(64))
    if source.parsed(text) != plain or pch.exists() and pch.read_bytes().startswith(b"CPCH\0"):
        faults.append("a broken precompiled header was used, or kept")
    return faults


def main():
    missing = source.available()
    if missing:
        print(f"skipped: {missing}")
        return 77
    with tempfile.TemporaryDirectory(prefix="test-source-") as scratch:
        faults = precompiled(Path(scratch))  # then main.cpp with a cache of the test's own
        faults += main_cpp() + hanging(Path(scratch))
        # The tables' cases need no header: without the precompiled ones they parse in 6 ms.
        os.environ["XDG_CACHE_HOME"] = str(Path(scratch) / "shared")
        return report(faults)


def report(faults):
    for row in THROUGH:
        faults += through_row(*row)
    for row in DECLARATIONS:
        faults += declaration_row(*row)
    for row in LINE_DIRECTIVES:
        faults += directive_row(*row)
    faults += deletes() + crashing() + unavailable()
    for fault in faults:
        print("FAIL", fault)
    print("ok" if not faults else f"{len(faults)} failed")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
