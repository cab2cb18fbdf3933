#!/usr/bin/env python3
"""Tests of tools/memory-trace, format 2: trace the fixtures in tests/memory/
and main.cpp, check the facts each trace must hold on its JSON, validate every
trace against the schema, and check that each refusal is one line.

Usage: test_trace.py BINARY_DIR [Fixtures|Program|Refusals ...]

BINARY_DIR holds what tests/CMakeLists.txt builds: memory-FIXTURE for each
fixture (-O0 -g), memory-main (main.cpp at -O0 -g), memory-optimised (-O2 -g)
and memory-no-debug (no -g). Run it with Debian's /usr/bin/python3, which
imports python3-jsonschema. Exits 77 (skipped) when a package is missing.
"""

import concurrent.futures
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TOOL = ROOT / "tools" / "memory-trace"
FIXTURES = Path(__file__).resolve().parent / "memory"
SCHEMA = ROOT / "tools" / "memtrace" / "schema" / "trace-v2.json"
BINARIES = Path()  # from the command line
SKIP = 77
# The compiler the fixtures were built with, as CMake gives it.
CLANG = "clang" in Path(os.environ.get("CXX", "c++")).name


validator = None  # a jsonschema validator of format 2


def run_tool(*args, env=None, wrapper=(), outdir=None):
    """Run the tool; (result, trace or None). outdir defaults to a new folder."""
    with tempfile.TemporaryDirectory() as tmp:
        outdir = outdir or Path(tmp, "out")
        command = [*wrapper, sys.executable, str(TOOL), *map(str, args), str(outdir)]
        result = subprocess.run(
            command, capture_output=True, text=True, timeout=120, env=env, check=False
        )
        trace_file = Path(outdir, "trace.json")
        trace = json.loads(trace_file.read_text()) if trace_file.exists() else None
    return result, trace


def trace_all(jobs):
    """Trace {name: (args...)} side by side: {name: (result, trace, seconds)}."""

    def one(args):
        start = time.perf_counter()
        result, trace = run_tool(*args)
        return result, trace, time.perf_counter() - start

    # One more than the cores, for the run that sleeps.
    with concurrent.futures.ThreadPoolExecutor(max(os.cpu_count() or 2, 2) + 1) as pool:
        return dict(zip(jobs, pool.map(one, jobs.values())))


class View:
    """A trace, read as the facts need it."""

    def __init__(self, trace):
        self.trace = trace
        self.steps = trace["steps"]

    def code(self, step):
        return self.trace["source"]["lines"][step["line"] - 1].strip()

    def at(self, code, nth=0):
        """The nth stop at which the line `code` is about to run."""
        found = [step for step in self.steps if self.code(step) == code]
        return found[nth]

    def last(self):
        return self.steps[-1]

    @staticmethod
    def local(step, name, frame=0):
        """The innermost local of that name in a frame (0: the newest)."""
        for scope in step["frames"][frame]["scopes"]:
            for each in scope["locals"]:
                if each["name"] == name:
                    return each
        raise AssertionError(f"no local {name} at line {step['line']}")

    @staticmethod
    def find_value(step, name):
        """The value of what a local's points_to names: the node's key."""
        target = View.local(step, name)["points_to"]
        block = View.block(step, target["id"])
        return field(block, "first")["value"] if "fields" in block else block["value"]

    @staticmethod
    def block(step, id_):
        return next(block for block in step["heap"] if block["id"] == id_)

    def events(self, kind):
        return [step["event"] for step in self.steps if step.get("event", {}).get("kind") == kind]

    def marks(self):
        """(the line's code, the message) of each error marked, in order."""
        return [
            (self.code(step), step["event"]["message"])
            for step in self.steps
            if step.get("event", {}).get("kind") == "error"
        ]


def field(owner, name):
    return next(each for each in owner["fields"] if each["name"] == name)


def element(owner, index):
    return next(each for each in owner["elements"] if each["index"] == index)


def aims(pointer, target, path, **flags):
    """The pointer points at `path` of target (a local or block), its value is
    that part's address, and its points_to says so."""
    points_to = pointer["points_to"]
    return (
        points_to == {"id": target["id"], "path": path, **flags}
        and int(pointer["value"], 16) >= target["address"]
    )


# fixture, tool options, exit status, end reason, the facts its trace holds:
# (what it says, a function of a View that is true).
CASES = [
    # First: it mostly sleeps, through the 3 s before the program is killed. Its limit, and
    # the other endless loops', counts from the run on: gdb's own start, slow on a loaded
    # machine, must leave the program time to reach its loop (0.5 s did not, on CI).
    (
        "endless_masked",
        ["--time-limit", "2"],
        2,
        "time limit",
        [
            (
                "killed at the time limit, though it blocks SIGINT",
                lambda v: v.code(v.last()) == "while (true) sleep(1);",
            ),
        ],
    ),
    (
        "pointer_to_pointer",
        [],
        0,
        "finished",
        [
            (
                "pp points at p, p at x",
                lambda v: aims(v.local(v.last(), "pp"), v.local(v.last(), "p"), "p")
                and aims(v.local(v.last(), "p"), v.local(v.last(), "x"), "x"),
            ),
            (
                "pp's value is p's address",
                lambda v: int(v.local(v.last(), "pp")["value"], 16)
                == v.local(v.last(), "p")["address"],
            ),
        ],
    ),
    (
        "swap",
        [],
        0,
        "finished",
        [
            (
                "swap's frame is on top of main's, its parameters marked",
                lambda v: [f["function"] for f in v.at("int t = *a;")["frames"]] == ["swap", "main"]
                and v.local(v.at("int t = *a;"), "a").get("parameter") is True
                and "parameter" not in v.local(v.at("*b = t;"), "t"),
            ),
            (
                "a and b point at main's x and y",
                lambda v: aims(
                    v.local(v.at("*a = *b;"), "a"), v.local(v.at("*a = *b;"), "x", frame=1), "x"
                )
                and aims(
                    v.local(v.at("*a = *b;"), "b"), v.local(v.at("*a = *b;"), "y", frame=1), "y"
                ),
            ),
            (
                "x and y swapped",
                lambda v: (v.local(v.last(), "x")["value"], v.local(v.last(), "y")["value"])
                == ("2", "1"),
            ),
            (
                "one call and its return, with no value",
                lambda v: len(v.events("call")) == 1
                and v.events("return")
                == [
                    {
                        "kind": "return",
                        "function": "swap",
                        "value": None,
                        "message": "swap returned",
                    }
                ],
            ),
        ],
    ),
    (
        "dangling_return",
        [],
        0,
        "finished",
        [
            (
                "p aims at make's local, which has ended",
                lambda v: v.local(v.last(), "p")["points_to"]
                == {
                    "id": v.local(v.at("return where;"), "local")["id"],
                    "path": "local",
                    "dangling": True,
                },
            ),
        ],
    ),
    (
        "new_delete",
        [],
        0,
        "finished",
        [
            (
                "kept points at its block, typed int and valued 5",
                lambda v: aims(
                    v.local(v.at("delete kept;"), "kept"), v.at("delete kept;")["heap"][0], "*kept"
                )
                and v.at("delete kept;")["heap"][0]["type"] == "int"
                and v.at("delete kept;")["heap"][0]["value"] == "5",
            ),
            (
                "after delete, the block is freed and kept says so",
                lambda v: v.at("int *lost = new int[3];")["heap"][0]["state"] == "freed"
                and v.local(v.at("int *lost = new int[3];"), "kept")["points_to"].get("freed")
                is True,
            ),
            (
                "new[] makes three uninitialised cells",
                lambda v: [
                    (b["made_by"], b["length"], [e["initialised"] for e in b["elements"]])
                    for b in v.at("lost = nullptr; // the last pointer to the array: a leak")[
                        "heap"
                    ]
                    if b["state"] == "live"
                ]
                == [("new[]", 3, [False] * 3)],
            ),
            (
                "the array is leaked once lost is null, to the end",
                lambda v: [b["state"] for b in v.last()["heap"]] == ["freed", "leaked"]
                and [b["state"] for b in v.at("return 0;")["heap"]] == ["freed", "leaked"],
            ),
            (
                "the freed block is marked as reused by new[], at its address; kept still dangles",
                lambda v: [b.get("reused_at") for b in v.last()["heap"]] == [9, None]
                and v.last()["heap"][0]["address"] == v.last()["heap"][1]["address"]
                and v.local(v.last(), "kept")["points_to"].get("freed") is True,
            ),
            (
                "a freed block shows no value, and says which line freed it",
                lambda v: [
                    (b["value"], b.get("elements"), b["freed_by"], b["freed_at"])
                    for b in v.at("int *lost = new int[3];")["heap"]
                ]
                == [(None, None, "delete", 8)],
            ),
        ],
    ),
    (
        "linked_list",
        [],
        0,
        "finished",
        [
            (
                "three nodes, named from head",
                lambda v: [
                    (b["path"], field(b, "value")["value"])
                    for b in v.at("for (Node *n = head; n != nullptr; n = n->next) {")["heap"]
                ]
                == [("*(*(*head).next).next", "3"), ("*(*head).next", "2"), ("*head", "1")],
            ),
            (
                "each next points at the next node",
                lambda v: all(
                    field(b, "next")["points_to"]
                    in (None, {"id": other["id"], "path": other["path"]})
                    for step in [v.at("for (Node *n = head; n != nullptr; n = n->next) {")]
                    for b in step["heap"]
                    for other in step["heap"]
                    if field(b, "next")["value"] == "nullptr"
                    or int(field(b, "next")["value"], 16) == other["address"]
                ),
            ),
            (
                "all freed at the end, none leaked",
                lambda v: [b["state"] for b in v.last()["heap"]] == ["freed"] * 3,
            ),
            ("prints the list", lambda v: v.trace["output"] == "1\n2\n3\n"),
        ],
    ),
    (
        "walk_array",
        [],
        0,
        "finished",
        [
            (
                "p walks a[0], a[1], a[2], then one past the end",
                lambda v: [
                    v.local(step, "p")["points_to"]["path"]
                    for step in v.steps
                    if v.code(step) == "sum += *p;"
                ]
                == ["a[0]", "a[1]", "a[2]"]
                and v.local(v.last(), "p")["points_to"]
                == {"id": v.local(v.last(), "a")["id"], "path": "a[3]", "past_end": True},
            ),
            (
                "a's cells",
                lambda v: [e["value"] for e in v.local(v.last(), "a")["elements"]]
                == ["10", "20", "30"]
                and v.local(v.last(), "a")["length"] == 3,
            ),
        ],
    ),
    (
        "past_end",
        [],
        0,
        "finished",
        [
            (
                "end is one past a's end, not the local that starts there",
                lambda v: v.local(v.last(), "end")["points_to"]
                == {"id": v.local(v.last(), "a")["id"], "path": "a[4]", "past_end": True},
            ),
            (
                "an int ** there points at that local",
                lambda v: aims(v.local(v.last(), "at_end"), v.local(v.last(), "end"), "end"),
            ),
            (
                "box.after is one past box.cells, the field it sits in",
                lambda v: int(field(v.local(v.last(), "box"), "after")["value"], 16)
                == field(v.local(v.last(), "box"), "after")["address"]
                and field(v.local(v.last(), "box"), "after")["points_to"]
                == {"id": v.local(v.last(), "box")["id"], "path": "box.cells[2]", "past_end": True},
            ),
            (
                "an int ** there points at box.after",
                lambda v: aims(
                    v.local(v.last(), "at_after"), v.local(v.last(), "box"), "box.after"
                ),
            ),
        ],
    ),
    (
        "vector_grows",
        [],
        0,
        "finished",
        [
            (
                "v's size and capacity; its elements in a heap block of their own, its buffer",
                lambda v: v.local(v.at("[[maybe_unused]] int *p = &v[1];"), "v")["buffer"]
                == {"size": 2, "capacity": 2}
                and [
                    (b["made_by"], b["buffer_of"], b["type"], [e["value"] for e in b["elements"]])
                    for b in v.at("[[maybe_unused]] int *p = &v[1];")["heap"]
                ]
                == [("std::vector", "v", "int [2]", ["1", "2"])]
                and v.local(v.at("[[maybe_unused]] int *p = &v[1];"), "v")["points_to"]
                == {
                    "id": v.at("[[maybe_unused]] int *p = &v[1];")["heap"][0]["id"],
                    "path": "v[0]",
                },
            ),
            (
                "p points at v[1], in the buffer",
                lambda v: aims(
                    v.local(v.at("v.push_back(3);"), "p"),
                    v.at("v.push_back(3);")["heap"][0],
                    "v[1]",
                ),
            ),
            (
                "push_back moved the elements: the old buffer freed as v grew, with no value",
                lambda v: [
                    (b["state"], b.get("grew"), b.get("freed_at"), b["value"])
                    for b in v.at("v.push_back(4);")["heap"]
                ]
                == [("freed", True, 10, None), ("live", None, None, None)],
            ),
            (
                "p dangles into v's old buffer, freed when it grew at line 10",
                lambda v: v.local(v.last(), "p")["points_to"]
                == {
                    "id": v.at("v.push_back(3);")["heap"][0]["id"],
                    "path": "v[1]",
                    "freed": True,
                    "freed_at": 10,
                    "buffer_of": "v",
                    "grew": True,
                },
            ),
            (
                "the new buffer's fourth cell is spare, then holds 4",
                lambda v: [
                    (e.get("spare", False), e["value"])
                    for e in v.at("v.push_back(4);")["heap"][1]["elements"]
                ]
                == [(False, "1"), (False, "2"), (False, "3"), (True, None)]
                and v.local(v.at("return 0;"), "v")["buffer"] == {"size": 4, "capacity": 4},
            ),
        ],
    ),
    (
        "vector_iterator",
        [],
        0,
        "finished",
        [
            (
                "an iterator is a pointer to its element, v[1]; after push_back it dangles",
                lambda v: v.local(v.at("v.push_back(3);"), "it")["points_to"]
                == {"id": v.at("v.push_back(3);")["heap"][0]["id"], "path": "v[1]"}
                and v.local(v.last(), "it")["points_to"]
                == {
                    "id": v.at("v.push_back(3);")["heap"][0]["id"],
                    "path": "v[1]",
                    "freed": True,
                    "freed_at": 11,
                    "buffer_of": "v",
                    "grew": True,
                },
            ),
            (
                "a reference to v[0] names it, then is marked dangling with it",
                lambda v: {
                    k: v.local(v.at("v.push_back(3);"), "first").get(k)
                    for k in ("refers_to", "path", "freed")
                }
                == {
                    "refers_to": v.at("v.push_back(3);")["heap"][0]["id"],
                    "path": "v[0]",
                    "freed": None,
                }
                and v.local(v.last(), "first").get("freed") is True,
            ),
        ],
    ),
    (
        "vector_structs",
        [],
        0,
        "finished",
        [
            (
                "a pointer to a field of an element: points[1].y, and *y = 5 stored there",
                lambda v: v.local(v.last(), "y")["points_to"]
                == {"id": v.last()["heap"][0]["id"], "path": "points[1].y"}
                and [(f["name"], f["value"]) for f in v.last()["heap"][0]["elements"][1]["fields"]]
                == [("x", "3"), ("y", "5")],
            ),
        ],
    ),
    (
        "unique_list",
        [],
        0,
        "finished",
        [
            (
                "each node owned by the one before it",
                lambda v: [
                    (b["path"], field(b, "value")["value"])
                    for b in v.at("std::cout << head->value + head->next->value << std::endl;")[
                        "heap"
                    ]
                ]
                == [("*head", "1"), ("*(*head).next", "2")],
            ),
            (
                "both nodes freed once head ends, none ever leaked",
                lambda v: [b["state"] for b in v.at('std::cout << "freed" << std::endl;')["heap"]]
                == ["freed", "freed"]
                and all(b["state"] != "leaked" for step in v.steps for b in step["heap"]),
            ),
        ],
    ),
    (
        "shallow_copy",
        [],
        2,
        "crashed",
        [
            (
                "the copy holds the same block as the original",
                lambda v: field(v.local(v.last(), "a", frame=1), "data")["points_to"]["id"]
                == field(v.local(v.last(), "b", frame=1), "data")["points_to"]["id"]
                == v.last()["heap"][0]["id"],
            ),
            (
                "the second destructor deletes it again: marked on its step, then the library "
                "aborts the program there, as it does untraced",
                lambda v: v.last()["frames"][0]["function"] == "Buffer::~Buffer"
                and len(v.marks()) == 2
                and v.marks()[0] == ("delete data;", "deletes a block that was already freed")
                and v.marks()[1][0] == "delete data;"
                and v.marks()[1][1].startswith("aborted, ")
                and v.trace["end"]["signal"] == "SIGABRT"
                and v.trace["output"] == "1\n",
            ),
        ],
    ),
    (
        "destructor",
        [],
        0,
        "finished",
        [
            (
                "while its destructor runs, b is alive: this points at it, not dangling",
                lambda v: v.local(v.at("delete data;"), "this")["points_to"]
                == {"id": v.local(v.at("delete data;"), "b", frame=1)["id"], "path": "b"},
            ),
            (
                "the block its constructor made is freed by its destructor, at line 10",
                lambda v: [
                    (b["state"], b["made_at"], b["freed_at"])
                    for b in v.at('std::cout << "done" << std::endl;')["heap"]
                ]
                == [("freed", 7, 10)],
            ),
        ],
    ),
    (
        "vector_strings",
        [],
        0,
        "finished",
        [
            (
                "before it is made, the vector has no value and no buffer (GCC: its fill bytes "
                "read as uninitialised, not as a buffer)",
                lambda v: v.local(v.steps[0], "names")["value"] is None
                and "buffer" not in v.local(v.steps[0], "names")
                and v.steps[0]["heap"] == [],
            ),
            (
                "its buffer's cells are strings; the long one's characters in a block of "
                "their own, named after it; the old buffer freed as it grew",
                lambda v: [
                    (b["state"], b.get("buffer_of"), b["made_by"], b["type"])
                    for b in v.last()["heap"]
                ]
                == [("freed", "names", "std::vector", "std::string [2]")]
                + [
                    ("live", "names", "std::vector", "std::string [4]"),
                    ("live", "names[2]", "std::string", "char [30]"),
                ]
                and [e.get("value") for e in v.last()["heap"][-2]["elements"]]
                == ['"Ada"', '"Bob"', '"a name too long to fit inside"', None]
                and v.last()["heap"][-2]["elements"][2]["characters_at"]["points_to"]
                == {"id": v.last()["heap"][-1]["id"], "path": "names[2][0]"},
            ),
        ],
    ),
    (
        "deep_copy",
        [],
        0,
        "finished",
        [
            (
                "the copy constructor made a block of b's own, holding a copy",
                lambda v: [
                    (b["made_at"], b["value"])
                    for b in v.at("std::cout << *a.data << *b.data << std::endl;")["heap"]
                ]
                == [(7, "1"), (8, "2")]
                and field(v.local(v.last(), "b", frame=1), "data")["points_to"]["id"]
                != field(v.local(v.last(), "a", frame=1), "data")["points_to"]["id"],
            ),
            (
                "each deleted once, by its own destructor",
                lambda v: [(b["state"], b["freed_at"]) for b in v.last()["heap"]]
                == [("freed", 12), ("freed", 12)]
                and v.events("error") == [],
            ),
        ],
    ),
    (
        "pass_by_reference",
        [],
        0,
        "finished",
        [
            (
                "the reference parameter names main's count, and changes it",
                lambda v: {
                    k: v.local(v.at("n = n + 1;"), "n").get(k)
                    for k in ("refers_to", "path", "parameter")
                }
                == {
                    "refers_to": v.local(v.at("n = n + 1;"), "count", frame=1)["id"],
                    "path": "count",
                    "parameter": True,
                }
                and v.trace["output"] == "2\n",
            ),
        ],
    ),
    (
        "span",
        [],
        0,
        "finished",
        [
            (
                "a span points at the first element it views, a[1], and counts 2; so does "
                "the parameter it is passed as",
                lambda v: [
                    (v.local(step, name)["points_to"], v.local(step, name)["view"])
                    for step, name in (
                        (v.at("std::cout << total(middle) << std::endl;"), "middle"),
                        (v.at("int sum = 0;"), "values"),
                    )
                ]
                == [({"id": v.local(v.last(), "a")["id"], "path": "a[1]"}, {"length": 2})] * 2
                and v.trace["output"] == "5\n",
            ),
        ],
    ),
    (
        "library_reuse",
        [],
        0,
        "finished",
        [
            (
                "the library's string at the deleted int's address is no double delete; the "
                "freed block is marked as reused at that line",
                lambda v: v.events("error") == []
                and v.trace["output"] == "x" * 17 + "\n"
                and [(b["state"], b.get("reused_at")) for b in v.last()["heap"]] == [("freed", 11)],
            ),
        ],
    ),
    (
        "range_for",
        [],
        0,
        "finished",
        [
            (
                "x names arr[0], then arr[1], then arr[2], pass by pass",
                lambda v: [
                    (v.local(step, "x")["refers_to"], v.local(step, "x")["path"])
                    for step in v.steps
                    if v.code(step) == "x = x + 1;"
                ]
                == [(v.local(v.last(), "arr")["id"], f"arr[{n}]") for n in range(3)],
            ),
            (
                "a std::array's cells, as a built-in array's",
                lambda v: [e["value"] for e in v.local(v.last(), "arr")["elements"]]
                == ["3", "5", "7"]
                and v.local(v.last(), "arr")["length"] == 3,
            ),
            (
                "none of the compiler's own variables (__for_range, __for_begin, __for_end)",
                lambda v: {
                    each["name"]
                    for step in v.steps
                    for frame in step["frames"]
                    for scope in frame["scopes"]
                    for each in scope["locals"]
                }
                == {"arr", "x"},
            ),
        ],
    ),
    (
        "string_return",
        [],
        0,
        "finished",
        [
            (
                "the function named as written, with no ABI tag",
                lambda v: {f["function"] for step in v.steps for f in step["frames"]}
                == {"makeName()", "main"}
                and [e["message"] for e in v.events("call")] == ["calls makeName()"],
            ),
            (
                "a short string's characters are cells inside it, its '\\0' last",
                lambda v: [e["value"] for e in v.local(v.last(), "name")["characters"]]
                == ["'A'", "'d'", "'a'", "'\\0'"]
                and v.local(v.last(), "name")["buffer"] == {"size": 3, "capacity": 15}
                and v.local(v.last(), "name")["characters_at"]["points_to"]
                == {"id": v.local(v.last(), "name")["id"], "path": "name[0]"}
                and v.last()["heap"] == [],
            ),
        ],
    ),
    (
        "c_string",
        [],
        0,
        "finished",
        [
            (
                "a char array's cells, each '\\0' shown",
                lambda v: [e["value"] for e in v.local(v.last(), "word")["elements"]]
                == ["'h'", "'i'"] + ["'\\0'"] * 4,
            ),
            (
                "p walks word[0], word[1], and stops at its '\\0', word[2]",
                lambda v: [
                    v.local(step, "p")["points_to"]["path"]
                    for step in v.steps
                    if v.code(step) == "while (*p != '\\0') {"
                ]
                == ["word[0]", "word[1]", "word[2]"],
            ),
        ],
    ),
    (
        "pointer_array",
        [],
        0,
        "finished",
        [
            (
                "an arrow per element",
                lambda v: [e["points_to"]["id"] for e in v.local(v.last(), "all")["elements"]]
                == [v.local(v.last(), name)["id"] for name in ("x", "y", "z")],
            ),
        ],
    ),
    (
        "struct_pointer",
        [],
        0,
        "finished",
        [
            (
                "a row per field",
                lambda v: [f["name"] for f in v.local(v.last(), "pt")["fields"]]
                == ["x", "y", "chosen"],
            ),
            (
                "chosen points at pt.y, pp at pt",
                lambda v: aims(
                    field(v.local(v.last(), "pt"), "chosen"), v.local(v.last(), "pt"), "pt.y"
                )
                and aims(v.local(v.last(), "pp"), v.local(v.last(), "pt"), "pt"),
            ),
            (
                "-> stored 11 in pt.x",
                lambda v: field(v.local(v.last(), "pt"), "x")["value"] == "11",
            ),
        ],
    ),
    (
        "member_function",
        [],
        0,
        "finished",
        [
            (
                "birthday's this points at pet",
                lambda v: aims(
                    v.local(v.at("void birthday() { ++age; }"), "this"),
                    v.local(v.at("void birthday() { ++age; }"), "pet", frame=1),
                    "pet",
                ),
            ),
            (
                "in other's birthday the block is still *other, this points at it",
                lambda v: [b["path"] for b in v.at("void birthday() { ++age; }", 1)["heap"]]
                == ["*other"]
                and aims(
                    v.local(v.at("void birthday() { ++age; }", 1), "this"),
                    v.at("void birthday() { ++age; }", 1)["heap"][0],
                    "*other",
                ),
            ),
            (
                "pet's fields, its age one more; then the destructor the compiler wrote",
                lambda v: [
                    (f["name"], f["value"]) for f in v.local(v.at("return 0;"), "pet")["fields"]
                ]
                == [("name", '"Rex"'), ("age", "4")]
                and v.last()["frames"][0]["function"] == "Pet::~Pet",
            ),
        ],
    ),
    (
        "reference",
        [],
        0,
        "finished",
        [
            (
                "r names x, with no box of its own",
                lambda v: v.local(v.last(), "r")
                == {
                    "id": v.local(v.last(), "r")["id"],
                    "name": "r",
                    "type": "int &",
                    "set": True,
                    "refers_to": v.local(v.last(), "x")["id"],
                    "path": "x",
                },
            ),
            (
                "before its line has run, r names nothing",
                lambda v: v.local(v.at("int &r = x;"), "r")["set"] is False
                and v.local(v.at("int &r = x;"), "r")["refers_to"] is None,
            ),
            ("r = 6 changed x", lambda v: v.local(v.last(), "x")["value"] == "6"),
        ],
    ),
    (
        "recursion",
        [],
        0,
        "finished",
        [
            (
                "one frame per call",
                lambda v: max(
                    [f["function"] for f in step["frames"]].count("fact") for step in v.steps
                )
                == 3
                and len({f["id"] for step in v.steps for f in step["frames"]}) == 4,
            ),
            (
                "the deepest call's n is 1, under 2 and 3",
                lambda v: [v.local(v.at("return 1;"), "n", frame)["value"] for frame in range(3)]
                == ["1", "2", "3"],
            ),
            (
                "returns 1, 2, then 6",
                lambda v: [e["message"] for e in v.events("return")]
                == ["fact returned 1", "fact returned 2", "fact returned 6"],
            ),
        ],
    ),
    (
        "string_literal",
        [],
        0,
        "finished",
        [
            (
                "the literal's text, in read-only data",
                lambda v: v.local(v.last(), "greeting")["points_to"]
                == {"region": "read-only data", "text": "hello"},
            ),
            (
                "a pointer into its middle points at its cell [1], in the whole literal",
                lambda v: v.local(v.last(), "rest")["points_to"]
                == {"region": "read-only data", "text": "hello", "index": 1},
            ),
        ],
    ),
    (
        "uninitialised",
        [],
        0,
        "finished",
        [
            (
                "p is set but uninitialised, with no value and no target",
                lambda v: {
                    k: v.local(v.at("p = &x;"), "p").get(k)
                    for k in ("set", "initialised", "value", "points_to")
                }
                == {"set": True, "initialised": False, "value": None, "points_to": None},
            ),
            (
                "then it points at x",
                lambda v: aims(v.local(v.last(), "p"), v.local(v.last(), "x"), "x"),
            ),
        ],
    ),
    (
        "unset_pointer",
        [],
        2,
        "crashed",
        [
            (
                "following next, never set, is marked as that, not as a null pointer",
                lambda v: v.code(v.last()) == "first->next->value = 2;"
                and v.last()["event"]["message"] == "followed a pointer that was never set"
                and field(v.last()["heap"][0], "next")["initialised"] is False,
            ),
        ],
    ),
    (
        "read_input",
        [],
        0,
        "input",
        [
            (
                "asked, got none",
                lambda v: v.trace["input"] == {"given": False, "asked": True}
                and len(v.events("input")) == 1
                and "--stdin" in v.trace["end"]["message"],
            ),
        ],
    ),
    (
        "read_input",
        ["--stdin", FIXTURES / "read_input.txt"],
        0,
        "finished",
        [
            (
                "fed",
                lambda v: v.trace["input"] == {"given": True, "asked": True}
                and v.trace["output"] == "42\n",
            ),
        ],
    ),
    (
        "endless",
        ["--max-steps", "40"],
        2,
        "step budget",
        [
            ("stops at the budget", lambda v: len(v.steps) == 40),
        ],
    ),
    (
        "endless_line",
        ["--time-limit", "2"],
        2,
        "time limit",
        [
            (
                "stopped inside the one line",
                lambda v: v.code(v.last()) == "while (true) i = i + 1;",
            ),
        ],
    ),
    (
        "endless_dropped",
        ["--time-limit", "2"],
        2,
        "time limit",
        [
            (
                "traced to the time limit, not refused as optimised; x, dropped, not shown",
                lambda v: v.code(v.last()) == "while (true) {"
                and all(not s["frames"][0]["scopes"][0]["locals"] for s in v.steps),
            ),
        ],
    ),
    (
        "endless_before_main",
        ["--time-limit", "2"],
        2,
        "time limit",
        [
            (
                "stopped in a global's initialiser, before main",
                lambda v: v.code(v.last()) == "while (true) i = i + 1;"
                and v.last()["frames"][0]["function"] == "forever"
                and v.trace["output"] == "",
            ),
        ],
    ),
    (
        "null",
        [],
        2,
        "crashed",
        [
            (
                "the marked step is the null write",
                lambda v: v.code(v.last()) == "*p = 1;"
                and v.last()["event"]
                == {
                    "kind": "error",
                    "message": "followed a null pointer",
                    "signal": "SIGSEGV",
                    "fault": "null pointer",
                }
                and v.trace["end"]["signal"] == "SIGSEGV"
                and v.trace["end"]["message"]
                == f"the program crashed with SIGSEGV at line {v.last()['line']}: it followed "
                "a null pointer",
            ),
            ("what it printed before", lambda v: v.trace["output"] == "before\n"),
        ],
    ),
    (
        "exception",
        [],
        2,
        "crashed",
        [
            (
                "the throw goes on to the catch block, and the run on after it",
                lambda v: [v.code(step) for step in v.steps if step["line"] in (20, 22)]
                == [
                    'std::cout << "caught " << error.what() << std::endl;',
                    "got = checked(2);",
                ]
                and v.trace["output"] == "caught negative\n2\n",
            ),
            (
                "one nothing catches ends the run, its type and what() said",
                lambda v: v.code(v.last()) == 'throw std::invalid_argument("negative");'
                and v.last()["event"]["message"]
                == "threw std::invalid_argument, which nothing caught: negative",
            ),
        ],
    ),
    (
        "library_blocks",
        [],
        2,
        "crashed",
        [
            (
                "names points at the first of three strings, in a block of just those",
                lambda v: [
                    (b["type"], b["length"], [e["value"] for e in b["elements"]])
                    for b in v.at("delete[] names;")["heap"]
                ]
                == [("std::string [3]", 3, ['"Ada"', '""', '""'])]
                and aims(
                    v.local(v.at("delete[] names;"), "names"),
                    v.at("delete[] names;")["heap"][0],
                    "names[0]",
                ),
            ),
            (
                "delete[] frees it, once",
                lambda v: [b["state"] for b in v.at("*shared = 6;")["heap"]] == ["freed", "live"],
            ),
            (
                "make_shared makes one block, the int, which shared reaches",
                lambda v: [
                    (b["type"], b["value"]) for b in v.last()["heap"] if b["state"] == "live"
                ]
                == [("int", "6")]
                and aims(v.local(v.last(), "shared"), v.last()["heap"][1], "*shared"),
            ),
            (
                "realloc's block holds 64 chars, with what malloc's held",
                lambda v: [
                    (b["type"], b["value"][:6])
                    for b in v.at("std::free(word);")["heap"]
                    if b["state"] == "live" and b["type"].startswith("char")
                ]
                == [("char [64]", '"abc\\0')],
            ),
            (
                "free() freed the char block, and says so: by free, at line 20",
                lambda v: [
                    (b["freed_by"], b["freed_at"])
                    for b in v.last()["heap"]
                    if b["type"].startswith("char")
                ]
                == [("free", 20)],
            ),
            (
                "std::cout reading the freed names[0] is marked, and the run goes on to "
                "the real crash on that line",
                lambda v: v.marks()
                == [
                    ("std::cout << names[0] << std::endl;", "reads a block that was freed"),
                    (
                        "std::cout << names[0] << std::endl;",
                        "used an address that no memory can have",
                    ),
                ]
                and v.trace["end"]["signal"] == "SIGSEGV",
            ),
        ],
    ),
    (
        "use_after_free",
        [],
        0,
        "finished",
        [
            (
                "the marked step reads the freed block, and the run goes on to its end",
                lambda v: v.marks() == [("int v = *p;", "reads a block that was freed")]
                and v.code(v.last()) in ("return 0;", "}")
                and v.trace["end"]["message"]
                == "the program finished with status 0 after one read of freed memory",
            ),
        ],
    ),
    (
        "freed_field",
        [],
        0,
        "finished",
        [
            (
                "reading the freed node's second word is caught, on its step",
                lambda v: v.marks()
                == [("Node *after = first->next;", "reads a block that was freed")],
            ),
        ],
    ),
    (
        "old_buffer",
        [],
        0,
        "finished",
        [
            (
                "both reads through the pointer into the old buffer are marked, and the run "
                "goes on to its end, as the program does",
                lambda v: v.marks()
                == [
                    ("int first = *second;", "reads a block that was freed"),
                    ("int again = *second + 1;", "reads a block that was freed"),
                ]
                and v.trace["end"]["message"]
                == "the program finished with status 0 after two reads of freed memory"
                and v.trace["end"]["faults"] == {"read freed": 2},
            ),
        ],
    ),
    (
        "view_of_freed",
        [],
        0,
        "finished",
        [
            (
                "the read through the view of the deleted string is marked",
                lambda v: v.marks() == [("char first = view[0];", "reads a block that was freed")],
            ),
        ],
    ),
    (
        "mismatched_delete",
        [],
        0,
        "finished",
        [
            (
                "delete of new[]'s block is marked where it runs",
                lambda v: v.marks()
                == [
                    (
                        "delete scores;",
                        "frees with delete a block that new[] made: it needs delete[]",
                    )
                ]
                and v.trace["end"]["faults"] == {"mismatched delete": 1},
            ),
        ],
    ),
    (
        "tree_leak",
        [],
        0,
        "finished",
        [
            (
                "the tree's four nodes are made at one line",
                lambda v: [b["made_at"] for b in v.at("return 0;")["heap"]] == [14] * 4
                and v.trace["output"] == "6\n",
            ),
            (
                "none is freed: all four leak once the program has ended, and the end says so",
                lambda v: sorted(b["id"] for b in v.trace["end"]["leaked"])
                == sorted(b["id"] for b in v.last()["heap"])
                and {b["made_at"] for b in v.trace["end"]["leaked"]} == {14}
                and v.trace["end"]["message"] == "the program finished with status 0, "
                "leaving four blocks it never freed (made at line 14)",
            ),
        ],
    ),
    (
        "strcpy_overflow",
        [],
        0,
        "finished",
        [
            (
                "the copy's last seven bytes land in room, which prints a space",
                lambda v: v.trace["output"] == "6  \n",
            ),
            (
                "the copy past small's end is marked on its line, room's own start is not",
                lambda v: v.marks()
                == [
                    (
                        'std::strcpy(small, "Hello, world");',
                        "writes past the end of small (6 cells), into memory that is not its own",
                    )
                ],
            ),
        ],
    ),
    (
        "erase_in_loop",
        [],
        0,
        "finished",
        [
            (
                "the loop visits five cells, the last two past the size",
                lambda v: len(
                    [s for s in v.steps if v.code(s) == "if (*it == 8)" and "event" not in s]
                )
                == 5
                and v.trace["output"] == "3 11\n",
            ),
            (
                "the read, then the read and write, through it past the buffer's end are "
                "marked on their lines",
                lambda v: v.marks()
                == [
                    (
                        "if (*it == 8)",
                        "uses it, which is past the end of values: memory that is not its own",
                    ),
                    (
                        "*it += 10;",
                        "uses it, which is past the end of values: memory that is not its own",
                    ),
                ],
            ),
        ],
    ),
    (
        "copy_then_free",
        [],
        2,
        "crashed",
        [
            (
                "the read of the block the copy freed is marked, and the run goes on to the "
                "original's destructor: the double free marked, then the library's abort, "
                "whose end counts both",
                lambda v: v.marks()[:2]
                == [
                    ("std::cout << *first.count << std::endl;", "reads a block that was freed"),
                    ("~Counter() { delete count; }", "deletes a block that was already freed"),
                ]
                and len(v.marks()) == 3
                and v.trace["end"]["message"].startswith(
                    "the program crashed with SIGABRT at line 8 after one read of freed memory "
                    "and one double free: it aborted, "
                )
                and v.trace["end"]["faults"] == {"read freed": 1, "double free": 1},
            ),
        ],
    ),
    (
        "strlen_at_end",
        [],
        0,
        "finished",
        [
            (
                "strlen's reads past the block, with last at its end, are not the program's",
                lambda v: v.marks() == []
                and "faults" not in v.trace["end"]
                and v.trace["output"] == "5 0\n",
            ),
        ],
    ),
    (
        "use_after_return",
        [],
        0,
        "finished",
        [
            (
                "the read through p, into make's ended call, is marked on its line",
                lambda v: v.marks()
                == [
                    (
                        "[[maybe_unused]] int got = *p;",
                        "uses p, which points into a call that has ended: memory that is not "
                        "its own",
                    )
                ]
                and v.trace["output"] == "read\n",
            ),
        ],
    ),
    (
        "tree_insert",
        [],
        0,
        "finished",
        [
            (
                "a node being made is typed from its new expression, with its fields",
                lambda v: [
                    (b["type"], [(f["name"], f["value"]) for f in b["fields"]])
                    for b in v.steps[
                        v.steps.index(v.at("return new Node{key, nullptr, nullptr};", 1)) + 1
                    ]["heap"]
                ]
                == [
                    ("Node", [("key", "50"), ("left", "nullptr"), ("right", "nullptr")]),
                    ("Node", [("key", "70"), ("left", "nullptr"), ("right", "nullptr")]),
                ],
            ),
            (
                "never leaked while it is being returned, nor at the end",
                lambda v: all(b["state"] != "leaked" for step in v.steps for b in step["heap"]),
            ),
        ],
    ),
    (
        "out_of_bounds",
        [],
        0,
        "finished",
        [
            (
                "a[i] = 0 with i 5 is marked on its step, naming the local it wrote into",
                lambda v: v.at("a[i] = 0;")["bounds"]
                == {
                    "kind": "past end",
                    # GCC puts a local there; Clang, past them all, nothing of the program's
                    "message": "a[5] is past the end of a (5 cells): this wrote into "
                    + next(
                        (
                            each["name"]
                            for each in v.at("a[i] = 0;")["frames"][0]["scopes"][0]["locals"]
                            if each["address"] == v.local(v.last(), "a")["address"] + 20
                        ),
                        "memory that is not its own",
                    ),
                    "array": "a",
                    "index": 5,
                    "length": 5,
                    "wrote": True,
                },
            ),
            (
                "a read there too; the declaration int a[5] is not one; the run goes on",
                lambda v: v.at("int got = a[i];")["bounds"]["wrote"] is False
                and "read from" in v.at("int got = a[i];")["bounds"]["message"]
                and [step["line"] for step in v.steps if "bounds" in step] == [10, 11, 13]
                and v.trace["end"]["status"] == 0,
            ),
            (
                "p[3] with p at a[2] is a[5]: past a's end, through a pointer",
                lambda v: {
                    k: v.at("p[3] = 9;")["bounds"][k] for k in ("array", "index", "length", "wrote")
                }
                == {"array": "a", "index": 5, "length": 5, "wrote": True}
                and v.at("p[3] = 9;")["bounds"]["message"].startswith(
                    "p[3] is past the end of a (5 cells): this wrote into "
                ),
            ),
        ],
    ),
    (
        "array_sum",
        [],
        0,
        "finished",
        [
            (
                "sum's values is another name for main's marks, and p walks its cells",
                lambda v: (
                    lambda step: v.local(step, "values")["refers_to"]
                    == v.local(step, "marks", frame=1)["id"]
                    and v.local(step, "p")["points_to"]
                    == {"id": v.local(step, "marks", frame=1)["id"], "path": "marks[2]"}
                )(v.at("total += *p;", 2)),
            ),
            (
                "marks drawn as its four cells, and sum's 24 returned",
                lambda v: [e["value"] for e in v.local(v.last(), "marks")["elements"]]
                == ["3", "5", "7", "9"]
                and v.local(v.last(), "total")["value"] == "24",
            ),
        ],
    ),
    (
        "vector_of_pointers",
        [],
        0,
        "finished",
        [
            (
                "each used cell of the vector's buffer points at its own int of main's, then "
                "one spare; the two buffers before it freed as it grew",
                lambda v: (
                    lambda heap: [
                        element.get("points_to", {}).get("id") for element in heap[-1]["elements"]
                    ]
                    == [v.local(v.last(), name)["id"] for name in ("a", "b", "c")] + [None]
                    and heap[-1]["elements"][3].get("spare") is True
                    and [(b["state"], b.get("grew")) for b in heap[:-1]] == [("freed", True)] * 2
                )(v.last()["heap"]),
            ),
            (
                "*all[1] = 20 changed b",
                lambda v: [v.local(v.last(), name)["value"] for name in ("a", "b", "c")]
                == ["1", "20", "3"],
            ),
        ],
    ),
    (
        "c_string_copy",
        [],
        0,
        "finished",
        [
            (
                "the copy's cells, with its '\\0'; out at it, from at the literal's",
                lambda v: [e["value"] for e in v.local(v.last(), "to")["elements"][:3]]
                == ["'h'", "'i'", "'\\0'"]
                and aims(v.local(v.last(), "out"), v.local(v.last(), "to"), "to[2]")
                and v.local(v.last(), "from")["points_to"]
                == {"region": "read-only data", "text": "hi", "index": 2},
            ),
            (
                "out moves a cell each pass",
                lambda v: [
                    v.local(step, "out")["points_to"]["path"]
                    for step in v.steps
                    if v.code(step) == "*out = *from;"
                ]
                == ["to[0]", "to[1]"],
            ),
        ],
    ),
    (
        "doubly_linked",
        [],
        0,
        "finished",
        [
            (
                "first.next points at second, second.prev back at first",
                lambda v: aims(
                    field(v.local(v.last(), "first"), "next"), v.local(v.last(), "second"), "second"
                )
                and aims(
                    field(v.local(v.last(), "second"), "prev"), v.local(v.last(), "first"), "first"
                )
                and field(v.local(v.last(), "first"), "prev")["value"] == "nullptr",
            ),
        ],
    ),
    (
        "counted",
        [],
        0,
        "finished",
        [
            (
                "the static member is a global, counting 2 while b lives and 1 once it ended",
                lambda v: [
                    step["globals"][0]["value"]
                    for step in (
                        v.at("std::cout << Counted::live << std::endl;", n) for n in (0, 1)
                    )
                ]
                == ["2", "1"]
                and v.last()["globals"][0]["name"] == "Counted::live",
            ),
            (
                "each destructor's this points at its own object, b's first",
                lambda v: [
                    v.local(step, "this")["points_to"]["path"]
                    for step in v.steps
                    if step["frames"][0]["function"] == "Counted::~Counted"
                ]
                == ["b", "a"],
            ),
        ],
    ),
    (
        "matrix_rows",
        [],
        0,
        "finished",
        [
            (
                "row points at grid's second row, cell at grid[1][2]",
                lambda v: aims(v.local(v.last(), "row"), v.local(v.last(), "grid"), "grid[1]")
                and aims(v.local(v.last(), "cell"), v.local(v.last(), "grid"), "grid[1][2]"),
            ),
        ],
    ),
    (
        "swap_pointers",
        [],
        0,
        "finished",
        [
            (
                "inside the swap, a and b point at main's p and q",
                lambda v: (
                    lambda step: aims(v.local(step, "a"), v.local(step, "p", frame=1), "p")
                    and aims(v.local(step, "b"), v.local(step, "q", frame=1), "q")
                )(v.at("*b = t;")),
            ),
            (
                "after it, p points at y and q at x; x and y unchanged",
                lambda v: aims(v.local(v.last(), "p"), v.local(v.last(), "y"), "y")
                and aims(v.local(v.last(), "q"), v.local(v.last(), "x"), "x")
                and [v.local(v.last(), n)["value"] for n in ("x", "y")] == ["1", "2"],
            ),
        ],
    ),
    (
        "view_of_temporary",
        [],
        0,
        "finished",
        [
            (
                "a short string's view dangles once its line ends, its bytes shown as no value",
                lambda v: (
                    lambda view: view["points_to"] == {"region": "stack", "dangling": True}
                    and view["value"] is None
                )(v.local(v.at("std::string_view longView = make(40);"), "shortView")),
            ),
            (
                "a long string's view: its characters freed by the line that made them",
                lambda v: v.local(v.at("const std::string &kept = make(4);"), "longView")
                == {
                    **v.local(v.at("const std::string &kept = make(4);"), "longView"),
                    "points_to": {
                        "region": "heap",
                        "freed": True,
                        "freed_at": v.at("std::string_view longView = make(40);")["line"],
                    },
                    "value": None,
                },
            ),
            (
                "and they stay so, in count's call too (main's temporaries may live there)",
                lambda v: [
                    sorted(v.local(step, name, frame=len(step["frames"]) - 1)["points_to"])
                    for step in v.steps[-3:] + [v.at("return text.size();", 1)]
                    for name in ("shortView", "longView")
                ]
                == [["dangling", "region"], ["freed", "freed_at", "region"]] * 4,
            ),
            (
                "a reference to a temporary names it, unnamed, on the stack: kept, and a "
                "parameter given its caller's (not 'not set yet')",
                lambda v: [
                    {k: ref.get(k) for k in ("set", "refers_to", "unnamed_in")}
                    for ref in (
                        v.local(v.last(), "kept"),
                        v.local(v.at("return text.size();", 2), "text"),
                    )
                ]
                == [{"set": True, "refers_to": None, "unnamed_in": "stack"}] * 2,
            ),
            (
                "no other view dangles: kept's temporary, a literal, argv[0], a map's string, "
                "a parameter viewing its caller's temporary, a range-for's list",
                lambda v: not [
                    (step["line"], local["name"])
                    for step in v.steps
                    for frame in step["frames"]
                    for scope in frame["scopes"]
                    for local in scope["locals"]
                    if local["name"] not in ("shortView", "longView")
                    and {"dangling", "freed"} & set(local.get("points_to") or {})
                ]
                and all(
                    v.local(v.last(), name)["value"].startswith(start)
                    for name, start in (
                        ("fromKept", '"aaaa"'),
                        ("literal", '"literal"'),
                        ("program", '"/'),
                        ("name", '"nnn'),
                    )
                )
                and [v.local(v.at("return text.size();", n), "text")["value"] for n in (0, 1)]
                == ['"aaaaa"', '"' + "a" * 50 + '"']
                and [v.local(v.at("std::cout << each;", n), "each")["value"] for n in (0, 1)]
                == ['"x"', '"y"'],
            ),
        ],
    ),
    (
        "return_local_reference",
        [],
        0,
        "finished",
        [
            (
                "once makeText returned, g dangles: naming its text (Clang's), or nothing "
                "(GCC makes it null); never 'not set yet'",
                lambda v: (
                    lambda seen: seen
                    and all(
                        ref["set"]
                        and ref.get("dangling") is True
                        and ref["refers_to"] in (None, v.local(v.steps[1], "text")["id"])
                        for ref in seen
                    )
                )(
                    [
                        v.local(step, "g")
                        for step in v.steps[
                            v.steps.index(v.at('std::cout << "made" << std::endl;')) :
                        ]
                    ]
                ),
            ),
            (
                "the return says so, with no value (not the freed characters, nor gdb's error)",
                lambda v: v.events("return")
                == [
                    {
                        "kind": "return",
                        "function": "makeText()",
                        "value": None,
                        "dangling": True,
                        "message": "makeText() returned a reference to an object that has ended "
                        "(dangling)",
                    }
                ],
            ),
            (
                "text's characters are one block, freed as it ends, never grown, and no other",
                lambda v: {b["id"] for step in v.steps for b in step["heap"]} == {"h1"}
                and [(b["state"], b.get("buffer_of"), b.get("grew")) for b in v.last()["heap"]]
                == [("freed", "text", None)],
            ),
        ],
    ),
    (
        "block_buffers",
        [],
        0,
        "finished",
        [
            (
                "past the inner block v and s are gone, ended as they were left",
                lambda v: (
                    lambda step: not [
                        local["name"]
                        for scope in step["frames"][0]["scopes"]
                        for local in scope["locals"]
                        if local["name"] in ("v", "s")
                    ]
                    and [
                        (local["name"], local["value"])
                        for scope in step["frames"][0]["ended"]
                        for local in scope["locals"]
                    ]
                    == [
                        ("v", "size 3, capacity 3"),
                        ("s", '"a string too long to fit inside itself"'),
                    ]
                )(v.steps[v.steps.index(v.at("}")) + 1]),
            ),
            (
                "both buffers freed at the closing brace, never leaked; n's int a block of its own",
                lambda v: [
                    (b["made_by"], b["state"], b.get("buffer_of"), b.get("freed_at"), b.get("path"))
                    for b in v.at("std::cout << *n << std::endl;")["heap"]
                ]
                == [
                    ("std::vector", "freed", "v", v.at("}")["line"], None),
                    ("std::string", "freed", "s", v.at("}")["line"], None),
                    ("new", "live", None, None, "*n"),
                ]
                and all(b["state"] != "leaked" for step in v.steps for b in step["heap"]),
            ),
        ],
    ),
    (
        "by_value_destructor",
        [],
        0,
        "finished",
        [
            (
                "each destructor's this points at its object, alive: show's copy t, then first",
                lambda v: [
                    (local["points_to"]["path"], local["points_to"].get("dangling"))
                    for step in v.steps
                    if step["frames"][0]["function"] == "Ticket::~Ticket"
                    for local in [v.local(step, "this")]
                ]
                == [("t", None)] * 2 + [("first", None)] * 2,
            ),
        ],
    ),
    (
        "function_table",
        [],
        0,
        "finished",
        [
            (
                "the declaration int (*ops[3])(int, int) indexes nothing: no step says so",
                lambda v: not [step["line"] for step in v.steps if "bounds" in step]
                and v.trace["output"] == "9\n3\n18\n",
            ),
        ],
    ),
    (
        "move_members",
        [],
        0,
        "finished",
        [
            (
                "no block ever leaked, inside the move constructor or the compiler's copy and "
                "destructor; all six freed at the end",
                lambda v: all(b["state"] != "leaked" for step in v.steps for b in step["heap"])
                and [b["state"] for b in v.last()["heap"]] == ["freed"] * 6,
            ),
            (
                "the buffers are the strings' and vector's own: none made of a destroyed one",
                lambda v: {b["id"] for step in v.steps for b in step["heap"]}
                == {f"h{n}" for n in range(1, 7)}
                and not any(b.get("grew") for b in v.last()["heap"]),
            ),
        ],
    ),
    (
        "shared_in_block",
        [],
        0,
        "finished",
        [
            (
                "past the inner block first and second are gone, and their block freed at "
                "its closing brace",
                lambda v: (
                    lambda step: not [
                        local["name"]
                        for scope in step["frames"][0]["scopes"]
                        for local in scope["locals"]
                    ]
                    and [(b["state"], b.get("freed_at")) for b in step["heap"]]
                    == [("freed", v.at("}")["line"])]
                )(v.at('std::cout << "after" << std::endl;')),
            ),
            (
                "each use count is 1 or 2, never a freed block's bytes",
                lambda v: {
                    local["use_count"]
                    for step in v.steps
                    for scope in step["frames"][0]["scopes"] + step["frames"][0].get("ended", [])
                    for local in scope["locals"]
                    if "use_count" in local
                }
                == {1, 2},
            ),
        ],
    ),
    (
        "never_freed",
        [],
        0,
        "finished",
        [
            (
                "both nodes live while the program runs, leaked once it ends, though head "
                "still points at the first",
                lambda v: {b["state"] for step in v.steps[:-1] for b in step["heap"]} == {"live"}
                and [b["state"] for b in v.steps[-2]["heap"]] == ["live"] * 2
                and [b["state"] for b in v.last()["heap"]] == ["leaked"] * 2
                and aims(v.local(v.last(), "head"), v.last()["heap"][0], "*head"),
            ),
        ],
    ),
    (
        "library_views",
        [],
        0,
        "finished",
        [
            (
                "the view points at the first character it views, word[2], three of them",
                lambda v: v.local(v.last(), "part")["points_to"]
                == {"id": v.local(v.last(), "word")["id"], "path": "word[2]"}
                and v.local(v.last(), "part")["view"] == {"length": 3}
                and v.local(v.last(), "part")["value"] == '"int"',
            ),
            (
                "both shared_ptrs point at one int, with a use count of 2",
                lambda v: [
                    (
                        v.local(v.last(), name)["points_to"]["path"],
                        v.local(v.last(), name)["use_count"],
                    )
                    for name in ("first", "second")
                ]
                == [("*first", 2), ("*first", 2)],
            ),
            (
                "a std::map is its nodes, in key order, each a heap block of a pair",
                lambda v: [
                    [f["value"] for f in v.block(v.last(), e["points_to"]["id"])["fields"]]
                    for e in v.local(v.last(), "squares")["elements"]
                ]
                == [["1", "1"], ["2", "4"]]
                and "as_text" not in v.local(v.last(), "squares"),
            ),
        ],
    ),
    (
        "offset",
        [],
        0,
        "finished",
        [
            (
                "a char pointer at a cell",
                lambda v: aims(v.local(v.last(), "p"), v.local(v.last(), "word"), "word[2]"),
            ),
            (
                "a byte inside an int",
                lambda v: aims(
                    v.local(v.last(), "byte"), v.local(v.last(), "number"), "number", offset=1
                ),
            ),
        ],
    ),
    (
        "shadow",
        [],
        0,
        "finished",
        [
            (
                "the inner x hides the outer one",
                lambda v: (
                    lambda step: v.local(step, "q")["points_to"]["id"]
                    == step["frames"][0]["scopes"][0]["locals"][0]["id"]
                    != step["frames"][0]["scopes"][1]["locals"][0]["id"]
                )(v.at("std::cout << *q << std::endl;")),
            ),
        ],
    ),
    (
        "dangling",
        [],
        0,
        "finished",
        [
            (
                "p keeps aiming at x once its block ended",
                lambda v: v.local(v.last(), "p")["points_to"]
                == {"id": v.local(v.at("p = &x;"), "x")["id"], "path": "x", "dangling": True},
            ),
        ],
    ),
    (
        "environment",
        [],
        0,
        "finished",
        [("emptied, but for PWD", lambda v: v.trace["output"] == "PWD=/\n")],
    ),
    (
        "regions",
        [],
        0,
        "finished",
        [
            (
                "a literal, a global, a global array's cell, a function, a heap block",
                lambda v: [
                    v.local(v.at("delete onHeap;"), name)["points_to"]
                    for name in ("literal", "pCounter", "pCell", "pTwice")
                ]
                == [
                    {"region": "read-only data", "text": "ABCD"},
                    {"id": "g1", "path": "counter"},
                    {"id": "g2", "path": "table[2]"},
                    {"region": "code", "path": "twice(int)"},
                ]
                and v.local(v.at("delete onHeap;"), "onHeap")["points_to"]["path"] == "*onHeap",
            ),
            (
                "the globals listed in a region of their own, at every step, with their values",
                lambda v: all(
                    [(g["id"], g["name"], g["type"]) for g in step["globals"]]
                    == [("g1", "counter", "int"), ("g2", "table", "int [3]")]
                    for step in v.steps
                )
                and [e["value"] for e in v.last()["globals"][1]["elements"]] == ["1", "2", "3"]
                and v.last()["globals"][0]["value"] == "0",
            ),
            (
                "a long std::string's characters: a heap block of their own, text's buffer, "
                "its '\\0' last",
                lambda v: [
                    (b["made_by"], b["buffer_of"], b["state"], b["length"])
                    for b in v.at("delete onHeap;")["heap"]
                    if b.get("buffer_of")
                ]
                == [("std::string", "text", "live", 38)]
                and v.local(v.at("delete onHeap;"), "text")["characters_at"]["points_to"]
                == {
                    "id": v.at("delete onHeap;")["heap"][1]["id"],
                    "path": "text[0]",
                }
                and v.local(v.at("delete onHeap;"), "text")["buffer"]
                == {"size": 37, "capacity": 37}
                and [e["value"] for e in v.at("delete onHeap;")["heap"][1]["elements"]][-2:]
                == ["'m'", "'\\0'"],
            ),
        ],
    ),
    (
        "make_shared",
        [],
        0,
        "finished",
        [
            (
                "one block all run, made by make_shared on its own line, never by new",
                lambda v: {
                    (b["id"], b["type"], b["made_by"], b["made_at"])
                    for step in v.steps
                    for b in step["heap"]
                }
                == {("h1", "Named", "std::make_shared", v.at("first.reset();")["line"] - 3)},
            ),
            (
                "its counts: a weak_ptr, a second owner, then the first one reset",
                lambda v: [
                    v.at(code)["heap"][0].get("counts")
                    for code in (
                        "std::shared_ptr<Named> second = first;",
                        "first.reset();",
                        "std::cout << second->x << ' ' << second.use_count() << std::endl;",
                    )
                ]
                == [{"use": 1, "weak": 1}, {"use": 2, "weak": 1}, {"use": 1, "weak": 1}],
            ),
            (
                "freed by its last owner at the inner block's closing brace, not at the "
                "struct's line where its destructor ran",
                lambda v: [
                    (b["state"], b.get("freed_by"), b.get("freed_at"), "counts" in b)
                    for b in v.at('std::cout << "done" << std::endl;')["heap"]
                ]
                == [
                    (
                        "freed",
                        "shared_ptr",
                        v.at('std::cout << "done" << std::endl;')["line"] - 1,
                        False,
                    )
                ]
                and v.trace["output"] == "3 1\ndone\n",
            ),
        ],
    ),
    (
        "reference_member",
        [],
        0,
        "finished",
        [
            (
                "counter.total is another name for sum: its own 8 bytes, no value, an arrow",
                lambda v: (
                    lambda step: {
                        k: field(v.local(step, "counter"), "total").get(k)
                        for k in ("address", "size", "value", "reference", "points_to")
                    }
                    == {
                        "address": v.local(step, "counter")["address"],
                        "size": 8,
                        "value": None,
                        "reference": True,
                        "points_to": {"id": v.local(step, "sum")["id"], "path": "sum"},
                    }
                )(v.at("Counter *kept = nullptr;")),
            ),
            (
                "the heap block's total names inner, and dangles once inner's block ends",
                lambda v: [
                    field(v.at(code)["heap"][0], "total")["points_to"]
                    for code in (
                        "kept->total += kept->step;",
                        "std::cout << sum << ' ' << kept->step << std::endl;",
                    )
                ]
                == [
                    {"id": v.local(v.at("kept->total += kept->step;"), "inner")["id"], "path": p}
                    | extra
                    for p, extra in (("inner", {}), ("inner", {"dangling": True}))
                ]
                and v.trace["output"] == "2 1\n",
            ),
        ],
    ),
    (
        "optional",
        [],
        0,
        "finished",
        [
            (
                "empty until set, and again once reset: no cell of a value",
                lambda v: [
                    (
                        v.local(v.at(code), name).get("has_value"),
                        "fields" in v.local(v.at(code), name),
                    )
                    for code, name in (
                        ("std::optional<int> some = find(4);", "none"),
                        ("where = Point{1, 2};", "where"),
                        ("return 0;", "where"),
                    )
                ]
                == [(False, False)] * 3,
            ),
            (
                "a held value is a cell named value(), at the optional's own address",
                lambda v: (
                    lambda step: [
                        (
                            v.local(step, name)["has_value"],
                            field(v.local(step, name), "value()")["address"]
                            - v.local(step, name)["address"],
                            field(v.local(step, name), "value()").get("value"),
                        )
                        for name in ("some", "name")
                    ]
                    == [(True, 0, "9"), (True, 0, '"ada"')]
                    and [f["value"] for f in field(v.local(step, "where"), "value()")["fields"]]
                    == ["1", "2"]
                )(v.at("where.reset();")),
            ),
            (
                "a pointer to the held int aims at some.value()",
                lambda v: v.local(v.at("where.reset();"), "inside")["points_to"]
                == {"id": v.local(v.at("where.reset();"), "some")["id"], "path": "some.value()"}
                and v.trace["output"] == "0 9 2 ada\n",
            ),
        ],
    ),
    (
        "list_erase",
        [],
        0,
        "finished",
        [
            (
                "each element in a node of its own, a heap block made by std::list, linked in order",
                lambda v: (
                    lambda step: [(b["made_by"], b["type"], b["value"]) for b in step["heap"]]
                    == [("std::list", "int", n) for n in ("1", "2", "3")]
                    and [e["points_to"]["id"] for e in v.local(step, "values")["elements"]]
                    == [b["id"] for b in step["heap"]]
                )(v.at("values.erase(std::next(values.begin()));")),
            ),
            (
                "erase frees the middle node on its line; second, kept to its element, dangles",
                lambda v: (
                    lambda step, before: [(b["state"], b.get("freed_at")) for b in step["heap"]]
                    == [("live", None), ("freed", before["line"]), ("live", None)]
                    and v.local(step, "second")["points_to"]
                    == {
                        "id": step["heap"][1]["id"],
                        "path": v.local(before, "second")["points_to"]["path"],
                        "freed": True,
                        "freed_at": before["line"],
                    }
                    and [e["points_to"]["id"] for e in v.local(step, "values")["elements"]]
                    == [step["heap"][0]["id"], step["heap"][2]["id"]]
                )(v.at("values.push_back(4);"), v.at("values.erase(std::next(values.begin()));")),
            ),
            (
                "push_back's node is a new block, the erased one still freed",
                lambda v: [(b["state"], b.get("value")) for b in v.at("return 0;")["heap"]]
                == [("live", "1"), ("freed", None), ("live", "3"), ("live", "4")]
                and v.trace["output"] == "3 1 4\n",
            ),
        ],
    ),
    (
        "map_erase",
        [],
        0,
        "finished",
        [
            (
                "each element in a node of its own, made by its container, linked in key order",
                lambda v: (
                    lambda step: [
                        (b["made_by"], field(b, "first")["value"] if "fields" in b else b["value"])
                        for b in step["heap"]
                    ]
                    == [("std::map", f'"{k}"') for k in ("al", "bo", "cy")]
                    + [("std::set", str(n)) for n in range(1, 5)]
                    and [
                        e["points_to"]["id"]
                        for name in ("ages", "seen")
                        for e in v.local(step, name)["elements"]
                    ]
                    == [b["id"] for b in step["heap"]]
                )(v.at('[[maybe_unused]] int *bos = &ages["bo"];')),
            ),
            (
                "erase frees bo's node on its line; bos, kept to its value, dangles",
                lambda v: (
                    lambda step, line: [
                        (b["state"], b.get("freed_at"))
                        for b in step["heap"]
                        if b["state"] != "live"
                    ]
                    == [("freed", line)]
                    and v.local(step, "bos")["points_to"]
                    == {"id": step["heap"][1]["id"], "path": "(*ages[1]).second"}
                    | {"freed": True, "freed_at": line}
                )(v.at("seen.erase(3);"), v.at('ages.erase("bo");')["line"]),
            ),
            (
                "the set's erase frees the node of 3, on its line",
                lambda v: [
                    (b["id"], b.get("freed_at"))
                    for b in v.at("return 0;")["heap"]
                    if b["state"] == "freed"
                ]
                == [
                    (v.at("seen.erase(3);")["heap"][1]["id"], v.at('ages.erase("bo");')["line"]),
                    (v.at("seen.erase(3);")["heap"][5]["id"], v.at("seen.erase(3);")["line"]),
                ]
                and v.at("seen.erase(3);")["heap"][5]["value"] == "3"
                and v.trace["output"] == "2 3 1\n",
            ),
        ],
    ),
    (
        "node_iterators",
        [],
        0,
        "finished",
        [
            (
                "a map's, set's and list's iterator points at the element in its node",
                lambda v: (
                    lambda step: [
                        (
                            v.block(step, v.local(step, name)["points_to"]["id"])["made_by"],
                            v.find_value(step, name),
                            v.local(step, name)["points_to"]
                            == {
                                "id": v.local(step, name)["points_to"]["id"],
                                "path": v.block(step, v.local(step, name)["points_to"]["id"])[
                                    "path"
                                ],
                            },
                        )
                        for name in ("mi", "si", "li")
                    ]
                    == [("std::map", "1", True), ("std::set", "7", True), ("std::list", "4", True)]
                )(v.at("m.erase(gone);")),
            ),
            (
                "end() is one past the container's last element, named after it, as it shrinks",
                lambda v: [
                    v.local(step, name)["points_to"]
                    for step in (v.at("m.erase(gone);"), v.at("return 0;"))
                    for name in ("mend", "lend")
                ]
                == [
                    {"id": v.local(v.last(), c)["id"], "path": f"{c}[{n}]", "past_end": True}
                    for c, n in (("m", 2), ("l", 2), ("m", 1), ("l", 1))
                ],
            ),
            (
                "an iterator kept to an erased node dangles, freed on erase's line",
                lambda v: [
                    (
                        v.local(v.at("return 0;"), name)["points_to"]["id"],
                        v.local(v.at("return 0;"), name)["points_to"].get("freed"),
                        v.local(v.at("return 0;"), name)["points_to"].get("freed_at"),
                    )
                    for name in ("gone", "li")
                ]
                == [
                    (v.local(v.at("m.erase(gone);"), "gone")["points_to"]["id"], True, line)
                    for line in (v.at("m.erase(gone);")["line"],)
                ]
                + [
                    (v.local(v.at("m.erase(gone);"), "li")["points_to"]["id"], True, line)
                    for line in (v.at("l.erase(li);")["line"],)
                ]
                and v.trace["output"] == "10 7 1 1 11\n",
            ),
        ],
    ),
    (
        "vector_end",
        [],
        0,
        "finished",
        [
            (
                "end() and a pointer one past the last element are past v's end, not at v[4]",
                lambda v: (
                    lambda step: [v.local(step, name)["points_to"] for name in ("end", "after")]
                    == [
                        {"id": v.local(step, "v")["points_to"]["id"], "path": "v[4]"}
                        | {"past_end": True}
                    ]
                    * 2
                    and v.local(step, "v")["buffer"] == {"size": 4, "capacity": 6}
                )(v.at("return 0;")),
            ),
            (
                "the vectors' own arrows and begin() are at their first cells",
                lambda v: (
                    lambda step: [
                        set(v.local(step, name)["points_to"]) for name in ("v", "none", "first")
                    ]
                    == [{"id", "path"}] * 3
                    and v.local(step, "first")["points_to"]["path"] == "v[0]"
                )(v.at("return 0;")),
            ),
            (
                "an empty vector's end() with room is past its end, none[0]",
                lambda v: v.local(v.at("return 0;"), "empty")["points_to"]
                == {
                    "id": v.local(v.at("return 0;"), "none")["points_to"]["id"],
                    "path": "none[0]",
                    "past_end": True,
                }
                and v.trace["output"] == "4 4 1 6\n",
            ),
        ],
    ),
    (
        "lambda_capture",
        [],
        0,
        "finished",
        [
            (
                "prints what it prints untraced: each closure's copy keeps its value",
                lambda v: v.trace["output"] == "1 2\n6\n51 0\n",
            ),
            (
                "the closure's copy of count counts, main's stays 0",
                lambda v: [
                    (
                        v.local(v.at(code), "next")["fields"][0]["value"],
                        v.local(v.at(code), "count")["value"],
                    )
                    for code in ("std::cout << next() << std::endl;", "int k = 5;")
                ]
                == [("1", "0"), ("2", "0")],
            ),
        ],
    ),
    (
        "lambda_reference",
        [],
        0,
        "finished",
        [
            (
                "add's captures: total by reference (an arrow, no value), step a copy of its own",
                lambda v: (
                    lambda step: [
                        (f["name"], f.get("reference"), f.get("points_to"), f["value"])
                        for f in v.local(step, "add")["fields"]
                    ]
                    == [
                        (
                            "total",
                            True,
                            {"id": v.local(step, "total")["id"], "path": "total"},
                            None,
                        ),
                        ("step", None, None, "3"),
                    ]
                    and field(v.local(step, "add"), "step")["address"]
                    != v.local(step, "step")["address"]
                )(v.at("add(2);")),
            ),
            (
                "[&] names both of main's locals",
                lambda v: (
                    lambda step: [
                        (f["name"], f["points_to"]["path"], f["points_to"]["id"])
                        for f in v.local(step, "all")["fields"]
                    ]
                    == [(n, n, v.local(step, n)["id"]) for n in ("total", "step")]
                )(v.at("return 0;")),
            ),
            (
                "no closure pointer among the call's locals, no compiler's name among the fields",
                lambda v: not [
                    each["name"]
                    for step in v.steps
                    for frame in step["frames"]
                    for scope in frame["scopes"]
                    for each in scope["locals"]
                    if each["name"] in ("__closure", "this")
                    or any(f["name"].startswith("__") for f in each.get("fields", []))
                ]
                and v.trace["output"] == "6 9\n",
            ),
        ],
    ),
    (
        "function_object",
        [],
        0,
        "finished",
        [
            (
                "the copies in the heap block keep their values",
                lambda v: v.trace["output"] == "hihi\n",
            ),
            (
                "repeat points at its target, a block made by std::function holding the copies",
                lambda v: (
                    lambda step: (
                        lambda block: block["made_by"] == "std::function"
                        and block["state"] == "live"
                        and [(f["name"], f["value"]) for f in block["fields"]]
                        == [("word", '"hi"'), ("times", "2")]
                        and field(block, "word")["address"] != v.local(step, "word")["address"]
                    )(v.block(step, v.local(step, "repeat")["points_to"]["id"]))
                    and "fields" not in v.local(step, "repeat")
                )(v.at("std::cout << repeat() << std::endl;")),
            ),
        ],
    ),
    (
        "function_targets",
        [],
        0,
        "finished",
        [
            (
                "a closure kept inside the std::function: its own copy of k, a reference to total",
                lambda v: (
                    lambda step: [
                        (f["name"], f.get("value"), f.get("reference"), f.get("points_to"))
                        for name in ("add", "count")
                        for f in v.local(step, name)["fields"]
                    ]
                    == [
                        ("k", "3", None, None),
                        (
                            "total",
                            None,
                            True,
                            {"id": v.local(step, "total")["id"], "path": "total"},
                        ),
                    ]
                    and v.local(step, "add")["address"]
                    <= field(v.local(step, "add"), "k")["address"]
                    < v.local(step, "add")["address"] + v.local(step, "add")["size"]
                    and step["heap"] == []
                )(v.at("count(add(1));")),
            ),
            (
                "a pointer to a function, kept inside, points at it in code",
                lambda v: field(v.local(v.at("count(add(1));"), "named"), "target")["points_to"]
                == {"region": "code", "path": "twice(int)"},
            ),
            (
                "none is empty, then holds a copy of add's closure of its own",
                lambda v: (
                    lambda before, after: before.get("empty") is True
                    and "fields" not in before
                    and "empty" not in after
                    and [(f["name"], f["value"]) for f in after["fields"]] == [("k", "3")]
                    and field(after, "k")["address"] >= after["address"]
                    and field(after, "k")["address"] < after["address"] + after["size"]
                )(
                    v.local(v.at("none = add;"), "none"),
                    v.local(v.at("return 0;"), "none"),
                )
                and v.trace["output"] == "4 10 5\n",
            ),
        ],
    ),
    (
        "kept_counts",
        [],
        0,
        "finished",
        [
            (
                "the thread_local and the static keep their values from call to call",
                lambda v: v.trace["output"] == "111 213\n",
            ),
        ],
    ),
    (
        "for_line",
        [],
        0,
        "finished",
        [
            (
                "no index is read on a for line before the loop sets it, and none is past "
                "the end",
                lambda v: [step for step in v.steps if "bounds" in step] == []
                and v.trace["output"] == "1 4 1 3 9\n",
            ),
        ],
    ),
    (
        "bindings",
        [],
        0,
        "finished",
        [
            (
                "the names bound to pair's cells are its cells, and hold their values (Clang "
                "14 describes no structured binding)",
                lambda v: CLANG
                or (
                    lambda step: [
                        (v.local(step, name)["address"], v.local(step, name)["value"])
                        for name in ("first", "second")
                    ]
                    == [
                        (v.local(step, "pair")["address"] + offset, value)
                        for offset, value in ((0, "3"), (4, "4"))
                    ]
                )(v.at("second = first + second;")),
            ),
            (
                "the copy's names hold its fields",
                lambda v: (
                    CLANG
                    or [v.local(v.at("return 0;"), name)["value"] for name in ("x", "y")]
                    == ["1", "2"]
                )
                and v.trace["output"] == "7 3\n",
            ),
        ],
    ),
    (
        "unset_local",
        [],
        0,
        "finished",
        [
            (
                "declared with no value, in a function that calls none and in an inner "
                "block: uninitialised until set",
                lambda v: [
                    {k: v.local(v.at(code), name).get(k) for k in ("set", "initialised")}
                    for code, name in (("if (n < 0) {", "result"), ("extra = 4;", "extra"))
                ]
                == [{"set": True, "initialised": False}] * 2
                and v.local(v.at("return result;"), "result")["value"] == "3"
                and v.local(v.at("sum += extra;"), "extra")["value"] == "4",
            ),
        ],
    ),
    (
        "index_operator",
        [],
        0,
        "finished",
        [
            (
                "the program's operator+ in a[s + 1] runs once, as the program calls it",
                lambda v: v.trace["output"] == "3 1\n",
            ),
        ],
    ),
]


# The fixtures whose behaviour C++ leaves undefined, or that never end, with why:
# left out of the check that a traced program prints what it prints untraced.
NOT_COMPARED = {
    "endless": "never ends: stopped at the step budget",
    "endless_before_main": "never ends: stopped at the time limit",
    "endless_dropped": "never ends: stopped at the time limit",
    "endless_line": "never ends: stopped at the time limit",
    "endless_masked": "never ends: stopped at the time limit",
    "freed_field": "reads a freed block",
    "library_blocks": "the library reads a freed string",
    "null": "follows a null pointer",
    "out_of_bounds": "writes and reads past an array's end",
    "shallow_copy": "deletes a block twice",
    "unset_pointer": "follows a pointer that was never set",
    "use_after_free": "reads a freed block",
    "old_buffer": "reads a vector's freed buffer",
    "view_of_freed": "reads a freed string through a view",
    "mismatched_delete": "frees new[]'s block with delete",
    "strcpy_overflow": "copies past an array's end",
    "erase_in_loop": "reads and writes past a vector's buffer",
    "copy_then_free": "reads a freed block and frees it twice",
    "use_after_return": "reads an ended call's local",
}


class Fixtures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The pictures are the renderers' to test: the trace alone here.
        jobs = {
            (name, tuple(map(str, options))): (
                "--trace-only",
                *options,
                BINARIES / f"memory-{name}",
            )
            for name, options, *_ in CASES
        }
        start = time.perf_counter()
        cls.runs = trace_all(jobs)
        print(f"\n{len(jobs)} traces in {time.perf_counter() - start:.1f} s", file=sys.stderr)
        # Kept for the oracles' test (test_oracles.py): each fixture's trace with no options.
        kept = os.environ.get("FIXTURE_TRACES")
        if kept:
            Path(kept).mkdir(parents=True, exist_ok=True)
            for (name, options), (_, trace, _) in cls.runs.items():
                if not options and trace is not None:
                    Path(kept, f"{name}.json").write_text(json.dumps(trace))

    def test_each_trace_holds_its_facts(self):
        for name, options, status, reason, facts in CASES:
            result, trace, _ = self.runs[(name, tuple(map(str, options)))]
            with self.subTest(f"{name} {' '.join(map(str, options))}"):
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIsNotNone(trace, result.stderr)
                self.assertEqual(trace["end"]["reason"], reason, trace["end"])
                view = View(trace)
                for what, holds in facts:
                    with self.subTest(what):
                        self.assertTrue(holds(view), what)

    def test_every_trace_is_valid(self):
        for key, (result, trace, _) in self.runs.items():
            with self.subTest(" ".join(key[:1] + key[1])):
                errors = [
                    f"{'/'.join(map(str, e.absolute_path))}: {e.message}"
                    for e in validator.iter_errors(trace)
                ]
                self.assertEqual(errors[:5], [])

    def test_traced_programs_print_what_they_print_untraced(self):
        """Each fixture whose behaviour is defined, run without the tracer as
        the tracer runs it (working directory /, only PWD=/ in its
        environment, the same input), prints what its trace records and ends
        the same way: nothing the tracer writes changes what it reads."""
        self.assertLessEqual(set(NOT_COMPARED), {name for name, *_ in CASES})
        compared = 0
        for (name, options), (_, trace, _) in self.runs.items():
            if name in NOT_COMPARED:
                continue
            with self.subTest(" ".join((name, *options))):
                given = options[options.index("--stdin") + 1] if "--stdin" in options else None
                with open(given or os.devnull, "rb") as stdin:
                    plain = subprocess.run(
                        [str((BINARIES / f"memory-{name}").resolve())],
                        stdin=stdin,
                        capture_output=True,
                        env={"PWD": "/"},
                        cwd="/",
                        timeout=30,
                        check=False,
                    )
                self.assertEqual(trace["output"], plain.stdout.decode(errors="replace"))
                end = trace["end"]
                if plain.returncode < 0:
                    killed = signal.Signals(-plain.returncode).name
                    self.assertEqual(end.get("signal"), killed, end)
                else:
                    self.assertEqual(end.get("status"), plain.returncode, end)
                compared += 1
        self.assertGreater(compared, 40)

    def test_no_value_before_its_declaration_runs(self):
        unset = 0
        for result, trace, _ in self.runs.values():
            for step in trace["steps"]:
                for frame in step["frames"]:
                    for scope in frame["scopes"]:
                        for each in scope["locals"]:
                            if not each["set"]:
                                unset += 1
                                self.assertIsNone(each.get("value"), each)
                                self.assertNotIn("points_to", each)
        self.assertGreater(unset, 20)


class Program(unittest.TestCase):
    """main.cpp's trace agrees with what it prints; a source file is built."""

    @classmethod
    def setUpClass(cls):
        # memory-main traced once for this and MemoryDocs, by the TraceMain
        # fixture ($MAIN_TRACE); run alone, this traces it itself.
        shared = os.environ.get("MAIN_TRACE")
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            if not shared:
                main = pool.submit(run_tool, "--trace-only", BINARIES / "memory-main")
            source = pool.submit(cls.trace_source)
            cls.source = source.result()
            if shared:
                trace = json.loads(Path(shared, "trace.json").read_text())
            else:
                result, trace = main.result()
                if result.returncode != 0:
                    raise AssertionError(result.stderr)
        cls.view = View(trace)

    @staticmethod
    def trace_source():
        """swap.cpp traced from source with no OUTDIR, where a stale picture
        sits in the folder it made last time: (result, trace, files left)."""
        with tempfile.TemporaryDirectory() as tmp:
            outdir = Path(tmp, "swap-memory")
            outdir.mkdir()
            Path(outdir, ".memory-trace").write_text("")
            Path(outdir, "stale.svg").write_text("")
            result = subprocess.run(
                [sys.executable, str(TOOL), str(FIXTURES / "swap.cpp")],
                cwd=tmp,
                capture_output=True,
                text=True,
                check=False,
            )
            trace_file = outdir / "trace.json"
            trace = json.loads(trace_file.read_text()) if trace_file.exists() else None
            return result, trace, sorted(path.name for path in outdir.iterdir())

    def printed(self, step):
        """What the line about to run at step printed."""
        steps = self.view.steps
        after = steps[steps.index(step) + 1]
        return self.view.trace["output"][step["output_end"] : after["output_end"]]

    def test_printed_addresses_are_the_traced_ones(self):
        v = self.view
        for code, name in [
            ("std::cout << &pX << std::endl; // where pX itself is stored", "pX"),
            ("std::cout << p << std::endl;       // the address of the string s", "s"),
        ]:
            with self.subTest(code):
                step = v.at(code)
                self.assertEqual(self.printed(step), hex(v.local(step, name)["address"]) + "\n")

    def test_pointers_hold_their_targets_addresses(self):
        v = self.view
        for code, pointer, target in [
            ("pX = &x;", "pX", None),
            ("std::cout << *pX << std::endl; // the int that pX points at", "pX", "x"),
            ("p = &y; // p now points at y; x still holds 30", "p", "x"),
            ("std::cout << *p << std::endl;      // the string itself", "p", "s"),
            ("std::cout << *pY << std::endl;", "pY", "y"),
        ]:
            with self.subTest(f"{pointer} at {code}"):
                step = v.at(code)
                aimed = v.local(step, pointer)
                if target is None:
                    self.assertEqual((aimed["value"], aimed["points_to"]), ("nullptr", None))
                else:
                    self.assertTrue(aims(aimed, v.local(step, target), target), aimed)
                    self.assertEqual(int(aimed["value"], 16), v.local(step, target)["address"])

    def test_three_keeps_30_in_x_once_p_moves(self):
        v = self.view
        step = v.at("std::cout << *p << std::endl;", nth=1)  # THREE's second print
        self.assertEqual(v.local(step, "x")["value"], "30")
        self.assertEqual(v.local(step, "p")["points_to"]["path"], "y")

    def test_a_source_file_is_built_into_a_folder_named_after_it(self):
        result, trace, files = self.source
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(trace["source"]["file"], "swap.cpp")
        self.assertIn("-O0 -g", trace["program"]["flags"])
        self.assertIn("swap-memory/step-through.html", result.stdout)
        self.assertIn("step-through.html", files)
        self.assertIn(".memory-trace", files)
        self.assertNotIn("stale.svg", files)

    def test_help_describes_the_format(self):
        result = subprocess.run(
            [sys.executable, str(TOOL), "--help"], capture_output=True, text=True, check=False
        )
        self.assertEqual(result.returncode, 0)
        for words in (
            '"format": 2',
            '"points_to"',
            '"refers_to"',
            '"dangling": true',
            '"past_end": true',
            '"faults"?',
            '"leaked"?',
            '"fault"?',
            "0xA5",
            "PWD=/",
            "--stdin FILE",
            "--max-steps N",
            "--time-limit S",
            "--output-limit B",
        ):
            self.assertIn(words, result.stdout)


class Refusals(unittest.TestCase):
    """Every failure a user can meet ends with one line and status 1."""

    def path_without(self, command):
        """A PATH holding every tool the tracer uses but `command`."""
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        for name in ("gdb", "dot", "sh", "c++", "g++"):
            if name != command and shutil.which(name):
                os.symlink(shutil.which(name), Path(folder, name))
        return folder

    def test_each_refusal_says_why_in_one_line(self):
        work = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, work)
        broken = work / "broken.cpp"
        broken.write_text("int main() { return missing; }\n")
        text = work / "notes.txt"
        text.write_text("not a program\n")
        ours_not = work / "full"
        ours_not.mkdir()
        (ours_not / "keep.txt").write_text("mine\n")
        # A build outside any CMake folder, with no -g.
        plain = work / "plain"
        subprocess.run(["c++", "-O0", "-o", str(plain), str(FIXTURES / "swap.cpp")], check=True)
        strace = shutil.which("strace")
        cases = [
            # what, arguments, options, words the line holds
            (
                "an optimised build",
                [BINARIES / "memory-optimised"],
                {},
                # GCC records the -O level in the debug information; Clang does
                # not, and then a local that reads as <optimized out> tells.
                [
                    re.compile(r"is an optimised build \((-O2|\w+ reads as <optimized out>)\)"),
                    "dev preset",
                ],
            ),
            (
                "a CMake build without -g",
                [BINARIES / "memory-no-debug"],
                {},
                ["has no debug information", "dev preset"],
            ),
            (
                "a build without -g, no CMake",
                [plain],
                {},
                ["has no debug information", "-O0 -g", "source file"],
            ),
            ("not a program", [text], {}, ["not an executable file"]),
            ("no such file", [work / "nothing.cpp"], {}, ["no such file"]),
            ("a compile error", [broken], {}, ["does not compile", "missing"]),
            (
                "a folder it did not make",
                [FIXTURES / "swap.cpp"],
                {"outdir": ours_not},
                ["not made by memory-trace"],
            ),
            (
                "gdb missing",
                [FIXTURES / "swap.cpp"],
                {"env": {"PATH": self.path_without("gdb")}},
                ["gdb not found: install the gdb"],
            ),
            (
                "dot missing",
                [FIXTURES / "swap.cpp"],
                {"env": {"PATH": self.path_without("dot")}},
                ["install the graphviz package"],
            ),
            ("a bad option", ["--max-steps", "0", FIXTURES / "swap.cpp"], {}, ["must be above 0"]),
        ]
        if strace:
            # A process that strace already traces cannot be traced by gdb.
            cases.append(
                (
                    "tracing not allowed",
                    [BINARIES / "memory-main"],
                    {"wrapper": (strace, "-f", "-o", os.devnull)},
                    ["gdb is not allowed to trace"],
                )
            )
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            results = list(pool.map(lambda case: run_tool(*case[1], **case[2])[0], cases))
        for (what, _, _, words), result in zip(cases, results):
            with self.subTest(what):
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, "")
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith("memory-trace: "), lines[0])
                for word in words:
                    if isinstance(word, str):
                        self.assertIn(word, lines[0])
                    else:
                        self.assertRegex(lines[0], word)
        self.assertEqual(sorted(p.name for p in ours_not.iterdir()), ["keep.txt"])

    @classmethod
    def setUpClass(cls):
        # The stuck gdb mostly waits: it runs beside the refusals.
        cls.pool = concurrent.futures.ThreadPoolExecutor(1)
        cls.stuck = cls.pool.submit(cls.trace_with_stuck_gdb)

    @classmethod
    def tearDownClass(cls):
        cls.pool.shutdown()

    @staticmethod
    def trace_with_stuck_gdb():
        folder = Path(tempfile.mkdtemp())
        try:
            for name in ("sh", "sed", "setsid", "sleep", "dirname"):
                os.symlink(shutil.which(name), folder / name)
            Path(folder, "gdb").write_text(STUCK_GDB)
            Path(folder, "gdb").chmod(0o755)
            start = time.perf_counter()
            result, trace = run_tool(
                "--trace-only", BINARIES / "memory-swap", env={"PATH": str(folder)}
            )
            seconds = time.perf_counter() - start
            child = folder / "child"
            if child.exists():
                try:
                    os.kill(int(child.read_text()), 9)
                except OSError:
                    pass
            return result, trace, seconds, child.exists()
        finally:
            shutil.rmtree(folder)

    def test_stuck_gdb_is_stopped(self):
        """A gdb that writes its trace and then hangs, with a child of its
        own holding its output open, costs two short waits, not a hang."""
        result, trace, seconds, had_child = self.stuck.result()
        self.assertTrue(had_child, result.stderr)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(trace["end"]["reason"], "finished")
        self.assertLess(seconds, 10)


# A gdb that sends the trace, then never ends, nor does its child, which has
# a session of its own and holds gdb's output open.
STUCK_GDB = """#!/bin/sh
config=$(printf '%s\\n' "$@" | sed -n "s/.*'\\(\\/proc\\/self\\/fd\\/[0-9]*\\)'.*/\\1/p")
fd=$(sed 's/.*"result_fd": \\([0-9]*\\).*/\\1/' "$config")
eval "exec 9>&$fd $fd>&-"
printf '%s' '{"format": 2, "source": {"file": "swap.cpp", "lines": []}, "output": "",
 "steps": [], "end": {"reason": "finished", "status": 0, "message": "finished"}}' >&9
exec 9>&-
setsid sleep 300 &
echo $! > "$(dirname "$0")/child"
sleep 300
"""


if __name__ == "__main__":
    BINARIES = Path(sys.argv.pop(1))
    for command, package in (("gdb", "gdb"), ("dot", "graphviz")):
        if shutil.which(command) is None:
            print(f"skipped: {command} not found; install the {package} package")
            sys.exit(SKIP)
    try:
        import jsonschema
    except ImportError:
        print(
            "skipped: jsonschema not found; install the python3-jsonschema package "
            "(and run this with /usr/bin/python3)"
        )
        sys.exit(SKIP)
    validator = jsonschema.Draft202012Validator(json.loads(SCHEMA.read_text()))
    unittest.main()
