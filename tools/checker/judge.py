# The checker's TRUSTED half: reads what run.py left in a work folder and grades each problem.
"""judge(workdir, exercise, text) -> results

Reads workdir/run.json and workdir/trace/trace.json (written by the untrusted
half, so read as untrusted data: any fault in them is a graded error, never a
traceback), the exercise's facts from the answer key, and the code: text, the
source as read before the build, parsed by source.read (the trace's copy of the
source where there is no text; a #line directive is refused). The results:

    {"format": 1, "file", "exercise", "status", "passed", "total",
     "warnings": [compiler lines], "error": one line or null,
     "errors": [every compiler error, up to MAX_ERRORS], where it does not compile,
     "page": the step-through page's name, where there is a trace,
     "problems": [{"name", "passed", "line", "step", "message", "messages", "memory"}]}

step is the page's step (#step=N) that shows the problem.

status: graded, does not compile, crashed, timed out, output limit, error.
"""

import json
import re
from pathlib import Path

from checker import source
from memtrace import model

FORMAT = 1
PAGE = "step-through.html"
MAX_ERRORS = 20  # compiler errors shown

ORDINALS = ["first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth"]
ENDS = {
    "crashed": "crashed",
    "time limit": "timed out",
    "step budget": "timed out",
    "output limit": "output limit",
}
# One compiler diagnostic: file:line:column: error: message (GCC and Clang alike).
DIAGNOSTIC = re.compile(
    r"^(?P<file>[^:\n]+):(?P<line>\d+):(?:\d+:)? (?P<kind>fatal error|error|warning): (?P<text>.*)$"
)
ADDRESS = re.compile(r"0x[0-9a-fA-F]+|0")
HOLE = re.compile(r"\{&([^{}]+)\}")
SELECTOR = re.compile(r"(\.[A-Za-z_]\w*|->[A-Za-z_]\w*|\[\d+\])$")


class Unreadable(Exception):
    """What the run left cannot be read: a missing or malformed file."""


def ordinal(number):
    return ORDINALS[number] if number < len(ORDINALS) else f"line {number + 1}'s"


def article(type_):
    return "an" if type_[:1] in "aeiou" else "a"


# Types and values ------------------------------------------------------------


def plain_type(type_):
    """A type as written, spaced one way: "int*" and "int *" alike."""
    type_ = type_.replace(
        "std::__cxx11::basic_string<char, std::char_traits<char>, " "std::allocator<char> >",
        "std::string",
    )
    type_ = re.sub(r"\s*([*&])\s*", r" \1", type_.strip())
    type_ = re.sub(r"([*&]) (?=[*&])", r"\1", type_)
    type_ = re.sub(r"\s*\[\s*(\w*)\s*\]", r" [\1]", type_)  # as gdb spells it: int [3]
    type_ = re.sub(r"\] \[", "][", type_)
    return re.sub(r"\s+", " ", type_)


def plain_value(value):
    """A value without the quotes that mark text: "ABCD" and ABCD alike."""
    value = value.strip()
    if len(value) >= 2 and value[0] == value[-1] == '"':
        return value[1:-1]
    return value


def same_value(actual, expected):
    actual, expected = plain_value(actual), plain_value(expected)
    if actual == expected:
        return True
    try:
        return float(actual) == float(expected)
    except ValueError:
        return False


def described(obj):
    """What an object holds, in words, for feedback."""
    if obj.get("initialised") is False:
        return "is never given a value"
    if "points_to" in obj:
        target = obj["points_to"]
        if target is None:
            return "is null"
        if target.get("freed"):
            return "points at a heap block that was freed (it dangles)"
        return "points at " + model.target_words(target).removeprefix("the address of ")
    return f"holds {plain_value(obj.get('value') or '')}"


# Finding what a fact names ---------------------------------------------------


def lookup_of(scopes):
    """name -> local, innermost scope first."""
    found = {}
    for scope in scopes:
        for local in scope.get("locals", []):
            found.setdefault(local.get("name"), local)
    return found


def resolve(expr, names, step, together=()):
    """The object a C++ expression names ("x", "*p", "a[2]", "(*head).next"), or None."""
    expr = expr.strip()
    if expr.startswith("(") and expr.endswith(")") and balanced(expr[1:-1]):
        return resolve(expr[1:-1], names, step, together)
    match = SELECTOR.search(expr)
    if match and balanced(expr[: match.start()]):
        selector, base = match.group(1), expr[: match.start()]
        if selector.startswith("->"):
            owner, selector = resolve("*" + base, names, step, together), "." + selector[2:]
        else:
            owner = resolve(base, names, step, together)
        return None if owner is None else model.inside(owner, "_" + selector)
    if expr.startswith("*"):
        pointer = resolve(expr[1:], names, step, together)
        target = (pointer or {}).get("points_to")
        if not target or "id" not in target or target.get("freed"):
            return None
        if target.get("dangling") and target["id"] not in together:
            return None
        return model.find(step, target["id"], target["path"])
    local = names.get(expr)
    if local is not None and "refers_to" in local:
        return model.find(step, local["id"])
    return local


def balanced(text):
    depth = 0
    for char in text:
        depth += {"(": 1, ")": -1, "[": 1, "]": -1}.get(char, 0)
        if depth < 0:
            return False
    return depth == 0


class State:
    """The memory a fact is checked against: the variables in view, at a step. together: the
    ids of a block's variables as it ends, which end together (so pointing at one is fine)."""

    def __init__(self, names, step, index, together=()):
        self.names, self.step, self.index = names, step, index
        self.together = set(together)

    def get(self, expr):
        obj = resolve(expr, self.names, self.step, self.together)
        if obj is None or obj.get("set") is False:
            return None
        if self.together and (obj.get("points_to") or {}).get("id") in self.together:
            obj = dict(
                obj, points_to={k: v for k, v in obj["points_to"].items() if k != "dangling"}
            )
        return obj


def fact_faults(fact, obj):
    """What is wrong with obj against a fact: a list of (kind, words)."""
    name, faults = fact["name"], []
    if obj is None:
        return [("missing", None)]
    if "type" in fact and plain_type(obj.get("type", "")) != plain_type(fact["type"]):
        actual = plain_type(obj.get("type", "?"))
        return [
            (
                "type",
                f"{name} is {article(actual)} {actual}, not {article(fact['type'])} "
                f"{plain_type(fact['type'])}",
            )
        ]
    if "value" in fact:
        value = obj.get("value")
        if obj.get("initialised") is False or value is None or not same_value(value, fact["value"]):
            faults.append(("value", f"{name} {described(obj)} at the end"))
    if "points_to" in fact and not points_right(obj, fact["points_to"], None):
        faults.append(("points_to", f"{name} {described(obj)} at the end"))
    return faults


def points_right(obj, expected, step):
    if obj.get("initialised") is False or "points_to" not in obj:
        return False
    target = obj["points_to"]
    if expected == "null":
        return target is None
    if target is None or "id" not in target:
        return False
    if (
        target.get("freed")
        or target.get("dangling")
        or target.get("past_end")
        or target.get("offset")
    ):
        return False
    if expected == "heap":
        return (
            True if step is None else any(b.get("id") == target["id"] for b in step.get("heap", []))
        )
    return target.get("path", "").replace(" ", "") == expected.replace(" ", "")


def holds(fact, obj, step):
    if obj is None or obj.get("initialised") is False:
        return False
    if "type" in fact and plain_type(obj.get("type", "")) != plain_type(fact["type"]):
        return False
    if "value" in fact and (
        obj.get("value") is None or not same_value(obj["value"], fact["value"])
    ):
        return False
    if "points_to" in fact and not points_right(obj, fact["points_to"], step):
        return False
    return True


def wanted(fact):
    """A fact in words: "x, an int holding 5"."""
    words = fact["name"]
    if "type" in fact:
        words += f", {article(fact['type'])} {plain_type(fact['type'])}"
    if "value" in fact:
        words += f" holding {plain_value(fact['value'])}"
    if "points_to" in fact:
        target = fact["points_to"]
        words += {"null": " holding the null pointer", "heap": " pointing at a heap block"}.get(
            target, f" pointing at {target}"
        )
    return words


# The problems of a trace -----------------------------------------------------


class Block:
    """The steps of a trace a problem covers: a block of main, or all of main; parsed: what the
    parser read in the source (source.Code)."""

    def __init__(self, trace, problem=None, parsed=None):
        self.trace, self.problem, self.parsed = trace, problem, parsed
        steps = trace["steps"]
        if problem is None:
            self.first, self.last, self.after = 0, len(steps) - 1, None
        else:
            self.first, self.last, self.after = problem.first, problem.last, problem.after

    def first_line(self):
        return self.problem.first_line if self.problem is not None else None

    def output(self):
        return model.printed(self.trace, self.first, self.last + 1)

    def state(self, index, function=None):
        """The memory in view at step index (last + 1: as the block was left); with function,
        that function's variables, or None where the newest frame is not its."""
        steps = self.trace["steps"]
        if function is not None:
            frame = steps[min(index, len(steps) - 1)]["frames"][0]
            if index > self.last or frame.get("function") != function:
                return None
            return State(lookup_of(frame["scopes"]), steps[index], index)
        if self.problem is not None and index > self.last:
            scope = model.end_state(self.trace, self.problem)
            step = self.after if self.after is not None else steps[self.last]
            ids = [local.get("id") for local in scope.get("locals", [])]
            return State(lookup_of([scope]), step, index, ids)
        step = steps[min(index, len(steps) - 1)]
        return State(lookup_of(model.main_frame(step)["scopes"]), step, index)

    def end(self):
        return self.state(self.last + 1)

    def in_function(self, function):
        """The state of the block's last call of function, as it is about to return."""
        steps = self.trace["steps"]
        for index in range(self.last, self.first - 1, -1):
            frame = steps[index]["frames"][0]
            if frame.get("function") == function:
                return State(lookup_of(frame["scopes"]), steps[index], index)
        return None

    def indices(self):
        return range(self.first, self.last + 2)

    def code(self, index):
        line = self.trace["steps"][index]["line"]
        lines = self.trace["source"]["lines"]
        return lines[line - 1].strip() if 0 < line <= len(lines) else ""

    def line(self, index):
        return self.trace["steps"][index]["line"]

    def lines(self):
        """The first and last lines of the source's block this problem is."""
        if self.problem is None:
            return 1, len(self.trace["source"]["lines"])
        return self.parsed.block(self.problem.first_line) or (self.problem.first_line,) * 2


def hint_for(fact, kind):
    """The key's hint for a kind of fault: a string fits every kind; a table names the kinds
    it fits (type, value, unchanged, points_to, missing)."""
    hint = fact.get("hint")
    if isinstance(hint, dict):
        return hint.get(kind) or (hint.get("value") if kind == "unchanged" else None)
    return hint


def first_value(block, name):
    """The value name first held in the block, or None."""
    for index in range(block.first, block.last + 1):
        obj = block.state(index).get(name)
        if obj is not None and obj.get("initialised") is not False and "value" in obj:
            return obj["value"]
    return None


def check_locals(block, facts):
    """Messages for the facts about variables as the block ends, worst first."""
    missing, types, others = [], [], []
    for fact in facts:
        state = block.end() if "in" not in fact else block.in_function(fact["in"])
        if state is None:
            missing.append(f"{fact['in']} is never called here: call it")
            continue
        obj = state.get(fact["name"])
        for kind, words in fact_faults(fact, obj):
            if kind == "value" and "in" not in fact and obj is not None:
                # Left as it started, or changed to a wrong value: different slips.
                if first_value(block, fact["name"]) == obj.get("value"):
                    kind = "unchanged"
            hint = hint_for(fact, kind)
            if kind == "missing":
                where = f" in {fact['in']}" if "in" in fact else ""
                base = re.match(r"[*(\s]*(\w*)", fact["name"]).group(1)
                if base == fact["name"]:
                    hint = f"; {hint}" if hint else ""
                    missing.append(f"there is no {base}{where}: declare {wanted(fact)}{hint}")
                elif state.get(base) is None:
                    missing.append(
                        f"there is no {base}{where}, so no {fact['name']}: "
                        f"declare {base}, with {wanted(fact)}"
                    )
                else:
                    missing.append(f"{fact['name']} cannot be reached{where}: {wanted(fact)}")
            elif kind == "type":
                types.append(words + (f": {hint}" if hint else ""))
            else:
                if not hint and kind in ("value", "unchanged"):
                    hint = f"it should hold {plain_value(fact['value'])}"
                elif not hint:
                    target = fact["points_to"]
                    hint = {"null": "it should be null", "heap": "it should point at a heap block"}
                    hint = hint.get(target, f"it should point at {target}")
                others.append(f"{words}; {hint}")
    return missing + types + others


def check_changes(block, changes):
    """Messages for the changes that never happen, or happen out of order."""
    position = block.first
    for change in changes:
        found = None
        for index in block.indices():
            if index < position:
                continue
            state = block.state(index, change.get("in"))
            if state is None:
                continue
            if not holds(change, state.get(change["name"]), state.step):
                continue
            if "through" in change:
                why = not_through(block, change, index)
                if why:
                    if found is None:
                        found = why
                    continue
            found = index
            break
        says = change.get("says") or f"{wanted(change)} at some point"
        if not isinstance(found, int):
            return [f"{found}; {says}" if found else says]
        position = found
    return []


def not_through(block, change, index):
    """Why the change at index was not made through its pointer, or None if it was."""
    if index <= block.first:
        return f"{change['name']} already held it at the start"
    before = block.state(index - 1, change.get("in"))
    if before is None or holds(change, before.get(change["name"]), before.step):
        return f"{change['name']} held it before"
    code, line = block.code(index - 1), block.line(index - 1)
    # The pointer may be the running function's own (a parameter), or main's.
    newest = block.trace["steps"][index - 1]["frames"][0]
    pointer = State(lookup_of(newest["scopes"]), before.step, index - 1).get(change["through"])
    aimed = pointer is not None and bool((pointer.get("points_to") or {}).get("id"))
    if not block.parsed.writes(line, change["through"]) or not aimed:
        return f"{change['name']} was changed without going through {change['through']} (line {line}: {code})"
    return None


def check_output(block, lines, header):
    """Messages for the lines printed after the header."""
    printed = block.output().split("\n")
    if printed and printed[-1] == "":
        printed.pop()
    skipped = 0  # the lines printed before the first one checked
    if header is not None:
        if header in printed:
            skipped = printed.index(header) + 1
            printed = printed[skipped:]
    objects = every_object(block)
    for number, expected in enumerate(lines):
        template = expected if isinstance(expected, str) else expected["line"]
        says = None if isinstance(expected, str) else expected.get("says")
        says = says or HOLE.sub(lambda m: "&" + m.group(1), template)
        if number >= len(printed):
            return [
                f"the {ordinal(number)} line should be {says}; you printed no {ordinal(number)} line"
            ]
        fault = line_fault(printed[number], template, block.end(), objects)
        if fault:
            return [f"the {ordinal(number)} line should be {says}; you printed {fault}"]
        pointer = None if isinstance(expected, str) else expected.get("through")
        if pointer is not None:
            fault = not_read_through(block, pointer, skipped + number, printed[number])
            if fault:
                return [fault]
    if len(printed) > len(lines):
        count = f"{len(lines)} line{'s' if len(lines) != 1 else ''}" if lines else "nothing"
        return [f'print {count} after the header; you printed more: "{printed[len(lines)]}"']
    return []


def printing_steps(block):
    """For each line the block printed, the step whose line of code printed its end."""
    found = []
    for index in range(block.first, block.last + 1):
        chunk = model.printed(block.trace, index, index + 1)
        found += [index] * chunk.count("\n")
    return found


def not_read_through(block, pointer, number, printed):
    """Why line number of the block's output (printed) was not read through pointer, or None."""
    steps = printing_steps(block)
    if number >= len(steps):
        return None
    index = steps[number]
    if block.parsed.reads(block.line(index), pointer):
        return None
    name, through = read_target(block, index, pointer, printed)
    return (
        f"print {name} through {pointer} ({through}): line {block.line(index)} does not"
        f" read through {pointer} ({block.code(index)})"
    )


def read_target(block, index, pointer, printed):
    """What a line should have read through pointer, and how: what the pointer points at as
    the line runs (THREE's p moves from x to y after it), or, in an array, the element on
    from it that holds what the line printed (a[1], by *(p + 1))."""
    target = (block.state(index).get(pointer) or {}).get("points_to") or {}
    path = target.get("path")
    if not path or "id" not in target:
        return "what it points at", f"*{pointer}"
    base, start = model.array_of(path), path[len(model.array_of(path)) :]
    array = model.find(block.trace["steps"][index], target["id"]) if start else None
    cells = [(c.get("index", 0) - int(start[1:-1]), c) for c in (array or {}).get("elements", [])]
    for offset, cell in sorted(cells, key=lambda pair: abs(pair[0])):  # what p points at first
        if offset and same_value(str(cell.get("value") or ""), printed):
            sign = "+" if offset > 0 else "-"
            return f"{base}[{cell['index']}]", f"*({pointer} {sign} {abs(offset)})"
        if not offset and same_value(str(cell.get("value") or ""), printed):
            break
    return path, f"*{pointer}"


def line_fault(printed, template, state, objects):
    """What is wrong with one printed line, in words, or None."""
    holes = HOLE.findall(template)
    parts = HOLE.split(template)[::2]
    pattern = "(0x[0-9a-fA-F]+|0)".join(re.escape(part) for part in parts)
    match = re.fullmatch(pattern, printed)
    if not holes:
        return None if printed == template else f'"{printed}"'
    if not match:
        return f'"{printed}"'
    for hole, text in zip(holes, match.groups()):
        obj = state.get(hole)
        address = int(text, 16) if text != "0" else 0
        if obj is not None and obj.get("address") == address:
            continue
        if address == 0:
            return "0, a null pointer"
        owner = objects.get(address)
        return f"the address of {owner}" if owner else f"{text}, which is not the address of {hole}"
    return None


def every_object(block):
    """address -> name, for every variable (and field, element, heap block) the block saw."""
    found = {}
    for index in block.indices():
        if index >= len(block.trace["steps"]):
            break
        step = block.trace["steps"][index]
        for frame in step["frames"]:
            for _, local in model.locals_of(frame, ended=True):
                if local.get("set") is not False and "address" in local:
                    for name, part in parts_of(local, local.get("name", "?")):
                        found.setdefault(part["address"], name)
        for heap in step.get("heap", []):
            found.setdefault(heap.get("address"), heap.get("path") or "a heap block")
    return found


def parts_of(obj, name):
    yield name, obj
    for part in obj.get("fields", []) or []:
        if "address" in part:
            yield from parts_of(part, f"{name}.{part.get('name')}")
    for part in obj.get("elements", []) or []:
        if "address" in part:
            yield from parts_of(part, f"{name}[{part.get('index')}]")


def check_returns(block, returns):
    events = [
        block.trace["steps"][index].get("event") or {}
        for index in block.indices()
        if index < len(block.trace["steps"])
    ]
    faults = []
    for call in returns:
        values = [
            e.get("value")
            for e in events
            if e.get("kind") == "return" and e.get("function") == call["function"]
        ]
        if not values:
            faults.append(f"{call['function']} is never called here: call it")
        elif "value" in call and not any(
            v is not None and same_value(v, call["value"]) for v in values
        ):
            faults.append(
                f"{call['function']} returned {values[-1]}; it should return {call['value']}"
            )
    return faults


def check_heap(block, counts):
    heap = block.end().step.get("heap", [])
    faults = []
    for state, count in counts.items():
        have = sum(1 for b in heap if b.get("state") == state)
        if have != count:
            faults.append(
                f"{have} heap block{'s' if have != 1 else ''} {state} at the end; "
                f"there should be {count}"
            )
    return faults


def check_code(block, facts):
    """Messages for the facts about the code as written: one declaration of several names, the
    form of delete that frees a pointer's block."""
    first, last = block.lines()
    faults = []
    for fact in facts:
        if "declares" in fact and not block.parsed.declared(fact["declares"], first, last):
            names = " and ".join(fact["declares"])
            faults.append(f"{names} are not declared in one declaration; {fact['says']}")
        if "deletes" in fact:
            wrong = [
                line
                for line, name, array in block.parsed.deletes
                if name == fact["deletes"]
                and first <= line <= last
                and array != fact.get("array", False)
            ]
            if wrong:
                used = "delete" if fact.get("array", False) else "delete[]"
                faults.append(
                    f"line {wrong[0]} frees {fact['deletes']} with {used}; {fact['says']}"
                )
    return faults


def judge_block(block, problem):
    return (
        check_locals(block, problem.get("locals", []))
        + check_changes(block, problem.get("changes", []))
        + check_output(block, problem.get("output", []), problem.get("header"))
        + check_returns(block, problem.get("returns", []))
        + check_heap(block, problem.get("heap", {}))
        + check_code(block, problem.get("code", []))
    )


# The whole run ---------------------------------------------------------------


def read_json(path):
    try:
        return json.loads(Path(path).read_text(errors="replace"))
    except (OSError, ValueError):
        raise Unreadable(f"{Path(path).name} is missing or is not JSON") from None


def first_error(log, source):
    """The compiler's first error as file:line: message, or its first line."""
    for line in log.splitlines():
        match = DIAGNOSTIC.match(line)
        if match and match["kind"] != "warning":
            return f"{Path(match['file']).name}:{match['line']}: {match['kind']}: {match['text']}"
    for line in log.splitlines():
        if "undefined reference to" in line:  # the linker's, with no line of the file
            return f"{source}: cannot link: undefined reference to {line.split(' to ', 1)[1]}"
    for line in log.splitlines():
        if "error" in line:
            return line.strip()
    return next((line for line in log.splitlines() if line.strip()), f"{source} does not compile")


def every_error(log, cap=MAX_ERRORS):
    """Each of the compiler's errors as file:line: message, up to cap, then how many more."""
    found = []
    for line in log.splitlines():
        match = DIAGNOSTIC.match(line)
        if match and match["kind"] != "warning":
            found.append(
                f"{Path(match['file']).name}:{match['line']}: {match['kind']}: {match['text']}"
            )
    if len(found) > cap:
        found = found[:cap] + [f"... and {len(found) - cap} more errors"]
    return found


def warnings_of(log):
    return [
        line
        for line in log.splitlines()
        if (m := DIAGNOSTIC.match(line)) and m["kind"] == "warning"
    ]


def result(run, exercise, status, problems, error=None, unchecked=None):
    """The results; with no problems, each is failed with unchecked (or error) as its message."""
    unchecked = unchecked or error
    problems = problems or [
        {
            "name": p["name"],
            "passed": False,
            "line": None,
            "message": unchecked,
            "messages": [unchecked],
            "memory": None,
        }
        for p in exercise["problem"]
    ]
    return {
        "format": FORMAT,
        "file": run.get("file"),
        "exercise": exercise["name"],
        "status": status,
        "passed": sum(1 for p in problems if p["passed"]),
        "total": len(problems),
        "warnings": warnings_of(run.get("compile_log", "")),
        "error": error,
        "problems": problems,
    }


def judge(workdir, exercise, text=None):
    """Grade what run.run left in workdir against one exercise of the key; text: the source as
    read before the build (else the trace's copy of it)."""
    workdir = Path(workdir)
    try:
        run = read_json(workdir / "run.json")
        if not isinstance(run, dict):
            raise Unreadable("run.json is not a record of a run")
    except Unreadable as error:
        return result({}, exercise, "error", None, f"the run left no record: {error}")
    source_text = text
    try:
        text = (workdir / "trace" / "trace.json").read_text(errors="replace")
    except OSError as error:
        text = error
    return judge_run(run, text, exercise, source_text)


def judge_run(run, trace, exercise, text=None):
    """Grade a run's record and its trace (JSON text, a loaded trace, or the error that
    kept it from being read) against one exercise of the key. The code is read from text,
    the source as read before the build, or else from the trace's copy of it."""
    source_name = run.get("file") or "the file"
    if not run.get("compiled"):
        if run.get("refused"):
            return result(run, exercise, "error", None, str(run["refused"]))
        error = first_error(str(run.get("compile_log", "")), source_name)
        results = result(
            run, exercise, "does not compile", None, error, "not checked: the file does not compile"
        )
        results["errors"] = every_error(str(run.get("compile_log", "")))
        return results
    try:
        if isinstance(trace, Exception):
            raise model.TraceError(str(trace))
        if not isinstance(trace, dict):
            trace = model.read(trace, "trace.json")
    except model.TraceError as error:
        reason = run.get("stopped") or run.get("tracer_error") or f"no trace: {error}"
        status = "timed out" if run.get("stopped") == "time limit" else "error"
        return result(run, exercise, status, None, reason)
    if text is None:
        try:
            text = "\n".join(trace["source"]["lines"]) + "\n"
        except (KeyError, TypeError):
            return result(run, exercise, "error", None, "the trace has no source lines")
    try:
        parsed = source.read(text)
    except source.Refused as error:
        where = f"{source_name}:{error.line}" if error.line else source_name
        return result(run, exercise, "error", None, f"{where}: {error}")
    except source.Unavailable as error:
        return result(run, exercise, "error", None, str(error))
    try:
        problems, status = judge_trace(trace, exercise, parsed)
    except (KeyError, TypeError, ValueError, AttributeError, IndexError) as error:
        return result(run, exercise, "error", None, f"the trace could not be read ({error!r})")
    results = result(run, exercise, status, problems)
    results["page"] = PAGE  # the step-through page drawn from this trace, beside the feedback
    return results


def judge_trace(trace, exercise, parsed):
    """[per-problem results], status, for a loaded trace and what the parser read in its
    source."""
    blocks = {}
    for problem in model.problems(trace):
        blocks.setdefault(problem.title, problem)
    headers = [p.get("header") for p in exercise["problem"] if p.get("header") is not None]
    for header, problem in printed_blocks(trace, headers).items():
        blocks.setdefault(header, problem)
    end = trace["end"]
    status = ENDS.get(end.get("reason"), "graded")
    failed_at = model.error_step(trace)
    if failed_at is None and status != "graded":
        failed_at = len(trace["steps"]) - 1
    stopped_in = None
    results = []
    for facts in exercise["problem"]:
        header = facts.get("header")
        problem = blocks.get(header) if header is not None else None
        if header is not None and problem is None:
            block = None
        else:
            block = Block(trace, problem, parsed)
        messages, memory = [], None
        if (
            block is not None
            and failed_at is not None
            and block.first <= failed_at <= block.last + (1 if problem is None else 0)
        ):
            stopped_in = facts["name"]
            messages.append(stop_words(trace, failed_at))
        elif block is None and stopped_in is not None:
            messages.append(f"not reached: the program stopped in {stopped_in}")
        elif block is None and status != "graded":
            messages.append(f"not reached: {end.get('message', 'the program stopped')}")
        elif block is None:
            messages.append(
                f'no block prints "{header}": keep its header line at the top of its block'
            )
        else:
            messages += judge_block(block, facts)
            messages += fault_words(trace, block, messages)
        # A block with no variables has no memory worth a view.
        if messages and block is not None and (problem is None or block.end().names):
            memory = memory_view(trace, problem)
        results.append(
            {
                "name": facts["name"],
                "passed": not messages,
                "line": block.first_line() if block is not None else None,
                "step": page_step(trace, block, failed_at) if block is not None else None,
                "message": messages[0] if messages else "ok",
                "messages": messages,
                "memory": memory,
            }
        )
    return results, status


def fault_words(trace, block, said):
    """A fault the run went on past, marked inside the block: its line and the tracer's
    words for it, unless a fact's words already name that line."""
    words = []
    for index in model.fault_steps(trace):
        line = trace["steps"][index]["line"]
        named = any(re.search(rf"\bline {line}\b", each) for each in said + words)
        if block.first <= index <= block.last and not named:
            words.append(f"line {line}: {trace['steps'][index]['event']['message']}")
    return words


def page_step(trace, block, failed_at):
    """The step-through page's step (#step=N, from 1) to show a problem at: where the run
    stopped, if it stopped in the problem; else its own last step (the step after it is the
    next block's first)."""
    if failed_at is not None and block.first <= failed_at <= block.last:
        return failed_at + 1
    return block.last + 1


def printed_blocks(trace, headers):
    """header -> a Problem running from the step that prints the header to the step before the
    next one: how a block with no variables, which has no scope to find it by, is found."""
    steps, starts = trace["steps"], []
    for index in range(len(steps)):
        lines = model.printed(trace, index, index + 1).split("\n")
        for header in headers:
            if header in lines and header not in [h for h, _ in starts]:
                starts.append((header, index))
    found = {}
    for number, (header, first) in enumerate(starts):
        end = starts[number + 1][1] if number + 1 < len(starts) else len(steps) - 1
        last = max(first, end - 1)
        after = steps[last + 1] if last + 1 < len(steps) else None
        found[header] = model.Problem(
            header,
            model.slug_of(header),
            steps[first]["line"],
            first,
            last,
            steps[first : last + 1],
            after,
        )
    return found


def stop_words(trace, index):
    """How the run stopped at a step, in words: the tracer's message, and the line."""
    end = trace["end"]
    step = trace["steps"][index] if 0 <= index < len(trace["steps"]) else None
    event = (step or {}).get("event") or {}
    message = end.get("message") or event.get("message") or end.get("reason", "it stopped")
    signal = end.get("signal") or event.get("signal")
    if signal and signal not in message:
        message += f" ({signal})"
    if step is not None and f"line {step['line']}" not in message:
        lines = trace["source"]["lines"]
        code = lines[step["line"] - 1].strip() if 0 < step["line"] <= len(lines) else ""
        message += f" (line {step['line']}: {code})"
    return message


def memory_view(trace, problem):
    """The text view of a problem's memory (B's renderer), or None if it cannot be drawn."""
    try:
        from memtrace.render import text

        source = trace["source"]["file"]
        if problem is None:
            return text.main_view(trace, source)
        # The view takes a block with its passes; the problem is the pass this checks.
        block = model.Block(problem.title, problem.slug, problem.first_line, [problem])
        return text.block_view(trace, block, source)
    except Exception:  # a view is a help, never a reason to fail the grading
        return None
