# Reading a memory-trace (format 2) without gdb: objects by id, main's blocks, words for targets.
"""The trace model shared by the renderers and the practice checker.

A trace is the dict that trace-v2.json describes. Nothing here needs gdb:
these functions only read the dict.

    load(path)                   read and check a trace file
    objects(step)                every stored local and heap block at a step, by id
    find(step, id, path=None)    an object (local, field, element, heap block) at a step
    problems(trace)              the steps grouped into main's inner blocks, one per run
    blocks(trace)                the same, a block run again and again (a loop) as one
    end_state(trace, problem)    a block's locals as it left them
    target_words(target)         where a pointer points, in words
"""

import json
import re
from dataclasses import dataclass, field
from pathlib import Path

FORMAT = 2

# A selector at the end of a path: .name, ->name or [index].
_SELECTOR = re.compile(r"(\.[A-Za-z_]\w*|->[A-Za-z_]\w*|\[\d+\])$")


class TraceError(Exception):
    """A file that is not a format-2 trace."""


def read(text, name="trace"):
    """A trace from its JSON text."""
    try:
        trace = json.loads(text)
    except ValueError as error:
        raise TraceError(f"{name} is not JSON: {error}") from None
    if not isinstance(trace, dict) or trace.get("format") != FORMAT:
        found = trace.get("format") if isinstance(trace, dict) else None
        raise TraceError(f"{name} is not a format-{FORMAT} trace (format: {found})")
    for key in ("source", "output", "steps", "end"):
        if key not in trace:
            raise TraceError(f"{name} has no {key!r}")
    return trace


def load(path):
    """A trace from a file."""
    path = Path(path)
    try:
        text = path.read_text()
    except OSError as error:
        raise TraceError(f"cannot read {path}: {error.strerror}") from None
    return read(text, str(path))


# Objects ---------------------------------------------------------------------


def main_frame(step):
    """The oldest frame: main's."""
    return step["frames"][-1]


def locals_of(frame, ended=False):
    """(scope, local) for each local of a frame, innermost scope first; with
    ended, the scopes that ended since the last step too."""
    scopes = frame["scopes"] + (frame.get("ended", []) if ended else [])
    for scope in scopes:
        for local in scope["locals"]:
            yield scope, local


def objects(step, ended=True):
    """Every local and heap block at a step, by id. With ended, also the locals
    of scopes that have just ended (what a dangling pointer last pointed at)."""
    found = {}
    for frame in step["frames"]:
        for _, local in locals_of(frame, ended):
            found.setdefault(local["id"], local)
    for each in step.get("globals", []):
        found.setdefault(each["id"], each)
    for block in step["heap"]:
        found[block["id"]] = block
    return found


def is_reference(local):
    return "refers_to" in local


def _select(owner, selector):
    """The field or element that one selector names in owner, or None."""
    if selector.startswith("["):
        index = int(selector[1:-1])
        cells = owner.get("elements") or owner.get("characters") or []  # a string's, too
        return next((e for e in cells if e.get("index") == index), None)
    name = selector.lstrip(".->")
    return next((f for f in owner.get("fields", []) if f.get("name") == name), None)


def inside(owner, path):
    """The part of owner that path names: path's trailing selectors (.y, [2])
    applied to owner, the longest run of them that leads somewhere. A path whose
    selectors lead nowhere (a cell not shown, one past the end) names owner."""
    selectors = []
    rest = path or ""
    if rest.startswith("*"):  # *(*head).next: the whole of what it follows
        return owner
    while True:
        match = _SELECTOR.search(rest)
        if not match:
            break
        selectors.insert(0, match.group(1))
        rest = rest[: match.start()]
    for first in range(len(selectors) + 1):
        part = owner
        for selector in selectors[first:]:
            part = _select(part, selector)
            if part is None:
                break
        if part is not None:
            return part
    return owner


def find(step, id, path=None):
    """The object with this id at a step (a local, through references, or a heap
    block), or the field or element of it that path names; None if not there."""
    found = objects(step)
    owner = found.get(id)
    seen = set()
    while owner is not None and is_reference(owner) and owner["id"] not in seen:
        seen.add(owner["id"])
        if path is None:
            path = owner.get("path")
        owner = found.get(owner["refers_to"])
    if owner is None:
        return None
    return inside(owner, path) if path else owner


def words_of(step, id):
    """The words (values, each field and element flattened) of an object, by
    name: [(path, text)]: what a text view lists for it."""
    owner = objects(step).get(id)
    if owner is None:
        return []
    return flatten(owner, owner.get("path") or owner.get("name", ""))


def cells_base(obj, name):
    """What an array's cells are named after: a heap array is reached through
    a pointer to its first cell, so the cells of *p are p[0], p[1], ..."""
    if obj.get("buffer_of"):  # a std::vector's buffer: v[0], v[1], ...
        return obj["buffer_of"]
    if "state" in obj and name.startswith("*"):
        rest = name[1:]
        return f"({rest})" if rest.startswith("*") else rest
    return f"({name})" if name.startswith("*") else name


def flatten(obj, name):
    """[(name, shown text)] for an object and, in order, its fields and elements."""
    if is_reference(obj):
        return [(name, shown(obj))]
    parts = obj.get("fields") or obj.get("elements")
    if not parts or not obj.get("set", True):
        return [(name, shown(obj))]
    rows = []
    base = f"({name})" if name.startswith("*") else name  # (*head).next
    cells = cells_base(obj, name)
    previous = None
    for part in parts:
        if "index" in part:
            if previous is not None and part["index"] > previous + 1:
                rows.append((f"{cells}[{previous + 1}..{part['index'] - 1}]", "not shown"))
            previous = part["index"]
            rows.extend(flatten(part, f"{cells}[{part['index']}]"))
        else:
            rows.extend(flatten(part, f"{base}.{part['name']}"))
    return rows


# Words -----------------------------------------------------------------------


def array_of(path):
    """The array a cell's path is in: a[3] -> a."""
    return re.sub(r"\[\d+\]$", "", path)


def target_words(target):
    """Where a pointer points, in words."""
    if target is None:
        return "null"
    if "region" in target:
        if "text" in target and target.get("index"):
            return (
                f'[{target["index"]}] of a string literal, "{target["text"]}", '
                f'in {target["region"]}'
            )
        if "text" in target:
            return f'a string literal, "{target["text"]}", in {target["region"]}'
        if "path" in target:
            return f"{target['path']}, in {target['region']}"
        if target.get("dangling"):  # a view of a temporary
            return f"an address in {target['region']} that no variable holds: what it viewed has ended (dangling)"
        if target.get("freed"):
            at = f" at line {target['freed_at']}" if target.get("freed_at") else ""
            return (
                f"an address in {target['region']}, freed{at}: what it viewed has ended (dangling)"
            )
        return f"an address in {target['region']}"
    path = target["path"]
    if target.get("past_end"):
        where = f"one past the end of {array_of(path)}"
    elif target.get("offset"):
        where = f"byte {target['offset']} of {path}"
    else:
        where = f"the address of {path}"
    if target.get("freed") and target.get("buffer_of"):
        owner = target["buffer_of"]
        how = f"freed when it grew at line {target['freed_at']}" if target.get("grew") else "freed"
        if not target.get("grew") and target.get("freed_at"):
            how += f" at line {target['freed_at']}"
        where = f"{where}, into {owner}'s old buffer, {how} (dangling)"
    elif target.get("freed"):
        where += ", a freed heap block (dangling)"
    elif target.get("dangling"):
        where += ", which has ended (dangling)"
    return where


# An empty std::optional's words, and an empty std::function's.
EMPTY = "empty (std::nullopt)"
NO_FUNCTION = "empty: it holds no function"


def member_words(target):
    """A reference member's words: "another name for total", and whether
    what it names has ended."""
    if target is None:
        return "another name for no object (null)"
    words = target_words(target)
    if words.startswith("the address of "):
        return "another name for " + words[len("the address of ") :]
    return "another name for what is at " + words


def shown(obj):
    """An object's value as a text view shows it."""
    if is_reference(obj):
        if obj.get("set", True) and obj.get("unnamed_in"):
            return f"another name for {unnamed_words(obj)}"
        if obj.get("set", True) and obj.get("refers_to") is None and obj.get("dangling"):
            return "another name for an object that has ended (dangling)"
        if not obj.get("set", True) or obj.get("refers_to") is None:
            return "not set yet"
        named = f"another name for {obj.get('path', obj['refers_to'])}"
        if obj.get("freed"):
            return f"{named}, a freed heap block (dangling)"
        if obj.get("dangling"):
            return f"{named}, which has ended (dangling)"
        return named
    if not obj.get("set", True):
        return "not set yet"
    if obj.get("spare"):
        return "spare: room to grow into, no element yet"
    if obj.get("initialised") is False:
        return "? (uninitialised)"
    if obj.get("reference"):
        return member_words(obj["points_to"])
    if obj.get("has_value") is False:
        return EMPTY
    if obj.get("empty"):
        return NO_FUNCTION
    value = obj.get("value")
    if value is None and "length" in obj:
        value = f"{obj['length']} cells"
    elif value is None and "fields" in obj:
        value = f"{len(obj['fields'])} fields"
    if obj.get("use_count"):
        value = f"{value} (use count {obj['use_count']})"
    if "view" in obj:
        what = "characters" if "string_view" in obj.get("type", "") else "elements"
        value = f"{'?' if value is None else value} (a view of {obj['view']['length']} {what})"
    if obj.get("as_text"):
        value = f"{value} (as text: its memory is not drawn)"
    if "points_to" in obj and not (obj["points_to"] is None and value == "nullptr"):
        return f"{value}, {target_words(obj['points_to'])}"
    if "characters_at" in obj and "buffer" in obj:  # a std::string
        at = obj["characters_at"]["points_to"]
        where = "inside itself" if obj.get("characters") else "in a heap block"
        if at and at.get("freed"):
            where = "in a freed heap block"
        room = f"size {obj['buffer']['size']}, capacity {obj['buffer']['capacity']}"
        return f"{value} ({room}, its characters {where})"
    return "" if value is None else value


def unnamed_words(reference):
    """What a reference names that no variable is: a temporary, on the stack."""
    region = reference["unnamed_in"]
    temporary = " (a temporary)" if region == "stack" else ""
    return f"an object with no name of its own{temporary}, in {region}"


def leaked_words(block):
    """Why a leaked block is lost: no pointer reaches it, or (one a pointer
    still names, at the last step) the program ended without freeing it."""
    if block.get("path"):
        return "leaked: never freed, and the program has ended"
    return "leaked: no pointer reaches it"


def block_words(block):
    """A heap block in words: what it is, how it was made, its state."""
    made = ""
    if block.get("made_by"):
        made = f", made by {block['made_by']}"
        if block.get("made_at"):
            made += f" at line {block['made_at']}"
    made += counts_words(block)
    state = {"live": "live", "freed": "freed (deleted)", "leaked": leaked_words(block)}
    words = state[block["state"]]
    if block["state"] == "freed":
        words = f"freed ({freed_words(block)})"
        if block.get("reused_at"):
            words += f", its address given to a new block at line {block['reused_at']}"
    what = f"{block['buffer_of']}'s buffer, " if block.get("buffer_of") else ""
    return f"{what}a heap block of {block['size']} bytes holding {block['type']}{made}, {words}"


def counts_words(block):
    """A make_shared block's owners: " (use count 2, weak count 1)", or ""."""
    counts = block.get("counts")
    if not counts:
        return ""
    weak = f", weak count {counts['weak']}" if counts["weak"] else ""
    return f" (use count {counts['use']}{weak})"


def freed_words(block):
    """How a freed block was freed: "deleted", "by free() at line 9", "v grew at line 5"."""
    at = f" at line {block['freed_at']}" if block.get("freed_at") else ""
    if block.get("grew"):
        return f"{block['buffer_of']} grew{at}"
    by = block.get("freed_by")
    if by in ("free", "realloc"):
        return f"by {by}(){at}"
    if by == "delete[]":
        return f"deleted by delete[]{at}"
    if by == "shared_ptr":
        return f"its last owner let it go{at}"
    if by is None and block.get("buffer_of"):
        return f"{block['buffer_of']} let it go{at}"
    return f"deleted{at}"


def drawn(heap):
    """The blocks a picture draws: not a freed one whose address a newer block has."""
    return [block for block in heap if not block.get("reused_at")]


def event_words(event):
    """What a step's event says: "fact returned 6", the error's message."""
    if event is None:
        return ""
    kind = event["kind"]
    if kind == "return":
        value = event.get("value")
        if event.get("dangling"):
            value = "a reference to an object that has ended (dangling)"
        return f"{event.get('function', 'the function')} returned" + (
            f" {value}" if value is not None else " (nothing: void)"
        )
    if kind == "call":
        return f"call of {event.get('function', 'a function')}"
    if kind == "error":
        return "error: " + event.get("message", event.get("signal", "the program failed"))
    if kind == "input":
        return event.get("message", "the program asked for input")
    return kind


# main's blocks ---------------------------------------------------------------


@dataclass
class Problem:
    """A run of steps through one block directly inside main."""

    title: str
    slug: str
    first_line: int  # the block's first line
    first: int  # index of its first step
    last: int  # index of its last step
    steps: list = field(repr=False)
    after: dict = field(default=None, repr=False)  # the step after it, if any


def block_line(step):
    """The first line of main's inner block that this step is in, or None."""
    scopes = main_frame(step)["scopes"]
    return scopes[-2]["first_line"] if len(scopes) >= 2 else None


def printed(trace, start, end):
    """What the program wrote between two steps (indices; end may be len(steps))."""
    steps = trace["steps"]
    first = steps[start]["output_end"] if start < len(steps) else len(trace["output"])
    last = steps[end]["output_end"] if end < len(steps) else len(trace["output"])
    return trace["output"][first:last]


def slug_of(title):
    return re.sub(r"[^a-z0-9]+", "-", title.lower()).strip("-")


def problems(trace):
    """The blocks directly inside main, each run of steps through one of them:
    titled by the last line its first line prints ("Problem ONE", slug
    problem-one), or "Block at line N"."""
    steps = trace["steps"]
    runs = []
    for index, step in enumerate(steps):
        line = block_line(step)
        if line is None:
            continue
        if runs and runs[-1][0] == line and runs[-1][2] == index - 1:
            runs[-1][2] = index
        else:
            runs.append([line, index, index])
    result, slugs = [], set()
    for line, first, last in runs:
        header = printed(trace, first, first + 1)
        title = next(
            (text.strip() for text in reversed(header.splitlines()) if text.strip()),
            f"Block at line {line}",
        )
        slug = slug_of(title) or f"block-at-line-{line}"
        if slug in slugs:  # a block run twice (in a loop), or two blocks printing the same
            slug = f"{slug}-at-step-{first + 1}"
        slugs.add(slug)
        after = steps[last + 1] if last + 1 < len(steps) else None
        result.append(Problem(title, slug, line, first, last, steps[first : last + 1], after))
    return result


@dataclass
class Block:
    """One block of main with each run of steps through it (its passes, as a
    loop's body): a loop's passes are one block, not one per pass."""

    title: str
    slug: str
    first_line: int
    passes: list  # [Problem], in order

    @property
    def last(self):
        return self.passes[-1]

    @property
    def named_by_line(self):
        """Whether the title says no more than where the block starts."""
        return self.title.lower() == f"block at line {self.first_line}"


def blocks(trace):
    """main's inner blocks, each with its passes; titled by the header its
    passes print, or "Block at line N" where they print different ones."""
    found = {}
    for problem in problems(trace):
        found.setdefault(problem.first_line, []).append(problem)
    result, slugs = [], set()
    for line, passes in found.items():
        titles = {p.title for p in passes}
        title = passes[0].title if len(titles) == 1 else f"Block at line {line}"
        slug = slug_of(title) or f"block-at-line-{line}"
        if slug in slugs:  # two blocks printing the same header
            slug = f"{slug}-at-line-{line}"
        slugs.add(slug)
        result.append(Block(title, slug, line, passes))
    return result


def calls(trace):
    """[(function, index)]: each function main called, directly or not, with
    the index of its first call's last step, in the order the calls began."""
    last, first_call = {}, {}
    for index, step in enumerate(trace["steps"]):
        for frame in step["frames"][:-1]:
            first_call.setdefault(frame["function"], frame["id"])
            last[frame["id"]] = index
    return [(function, last[id]) for function, id in first_call.items()]


def end_state(trace, problem):
    """The block's scope as it was left: from the main frame's "ended" at the
    step after it, else (the trace stopped inside it) as at its last step."""
    if problem.after is not None:
        for scope in main_frame(problem.after).get("ended", []):
            if scope["first_line"] == problem.first_line:
                return scope
    for scope in main_frame(problem.steps[-1])["scopes"]:
        if scope["first_line"] == problem.first_line:
            return scope
    return {"first_line": problem.first_line, "locals": []}


def ended_together(scopes):
    """Scopes as they were left, where a pointer that ended with its target is
    not dangling: it points at its target to the last (copies; ids kept)."""
    ids = {local["id"] for scope in scopes for local in scope["locals"]}

    def mend(obj):
        obj = dict(obj)
        target = obj.get("points_to")
        if target and target.get("dangling") and target.get("id") in ids:
            obj["points_to"] = {k: v for k, v in target.items() if k != "dangling"}
        for key in ("fields", "elements"):
            if key in obj:
                obj[key] = [mend(part) for part in obj[key]]
        return obj

    return [dict(scope, locals=[mend(local) for local in scope["locals"]]) for scope in scopes]


def error_step(trace):
    """The index of the step the run crashed at, or None. A fault the run went on past (a
    read of a freed block) is marked on its step too, but the run did not stop there."""
    if trace["end"].get("reason") != "crashed":
        return None
    for index in range(len(trace["steps"]) - 1, -1, -1):
        event = trace["steps"][index].get("event")
        if event and event["kind"] == "error":
            return index
    return None


def fault_steps(trace):
    """The indexes of the steps that mark a fault the run went on past."""
    crashed = error_step(trace)
    return [
        index
        for index, step in enumerate(trace["steps"])
        if (step.get("event") or {}).get("kind") == "error" and index != crashed
    ]
