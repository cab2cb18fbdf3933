# Questions to ask before a step runs, made from a trace: where a pointer will point, what a line prints.
"""questions(trace) -> [question], at most one per step, for the page's predict mode.
few(trace, count) -> the questions about the count lines that change the most.

Each step that changes something asks about its most telling change, in
this order: an arrow that becomes unsafe (its block freed, its call or
block ended), a heap block that becomes leaked, a pointer that moves, a
line that prints a value, a value that changes. A line the trace marks as
undefined behaviour (an index outside its array, a fault seen as it ran) is
asked about by none, nor is a value it left, printed or read later (as far
as equal values tell). A question is a dict:
- step: the index of the step it is asked at; steps[step + 1] answers it;
- kind: "unsafe", "leak", "pointer", "output" or "value";
- line: the line that runs;
- ask: the question, in words;
- choices: [{"label", "frame"?, "path"?, "block"?}], where frame and path
name a value cell of the page's picture, block a heap block's box;
- answer: the indices of the right choices;
- about: {"frame", "path"}, the pointer or value asked about, where one is;
- explain: what happened, in words;
- hide: {"line", "code", "note"}, where the asked line has a // comment
(which may give the answer away): while asking, the page shows the line as
its code and the note in place of the comment.
"""

import json
import os
import re

from . import model

# A selector at the end of a path: .name, ->name or [index].
_SELECTOR = re.compile(r"(\.[A-Za-z_]\w*|->[A-Za-z_]\w*|\[\d+\])$")
_ADDRESS = re.compile(r"0x[0-9a-f]{4,}")
_NUMBER = re.compile(r"-?\d+(\.\d+)?")
SAFE = "none: every pointer stays safe"
REACHED = "none: a pointer still reaches each"
MOST = 4  # choices for a value or an output line, the right one included
NOTE = "// (its comment, shown once you answer)"


class Part:
    """One value cell of a step: a local, a heap block, or a field or element of one."""

    def __init__(self, key, path, obj, frame, block, owner):
        self.key, self.path, self.obj = key, path, obj
        self.frame, self.block, self.owner = frame, block, owner

    def choice(self, label=None):
        at = self.obj.get("address")  # to tell apart two cells of one name (_distinct)
        if self.block is not None and self.key == self.block:
            return {"label": label or block_label(self.obj), "block": self.block, "_at": at}
        return {"label": label or self.path, "frame": self.frame, "path": self.path, "_at": at}


def _distinct(question):
    """Two choices of one name (a shadowed x, two blocks' .next) told apart by their addresses."""
    labels = [choice["label"] for choice in question["choices"]]
    for choice in question["choices"]:
        at = choice.pop("_at", None)
        if labels.count(choice["label"]) > 1 and at is not None:
            choice["label"] += f" at {hex(at)}"
    return question


def block_label(block):
    name = f" ({block['path']})" if block.get("path") else ""
    return f"the heap block at {hex(block['address'])}{name}"


def _walk(key, path, obj, frame, block, owner):
    yield Part(key, path, obj, frame, block, owner)
    if obj.get("set") is False or obj.get("initialised") is False:
        return
    base = f"({path})" if path.startswith("*") else path
    for part in obj.get("fields") or []:
        yield from _walk(
            f"{key}.{part['name']}", f"{base}.{part['name']}", part, frame, block, owner
        )
    for part in obj.get("elements") or []:
        cells = model.cells_base(obj, path)
        index = part["index"]
        yield from _walk(f"{key}[{index}]", f"{cells}[{index}]", part, frame, block, owner)


def parts(step):
    """{key: Part} for every value cell of a step, in the picture's order;
    a key is an object's id and the selectors into it (x, a[2], h1.next)."""
    found = {}
    for frame in step["frames"]:
        for _, local in model.locals_of(frame):
            if model.is_reference(local):
                continue
            for part in _walk(local["id"], local["name"], local, frame["id"], None, local):
                found.setdefault(part.key, part)
    for block in step["heap"]:
        path = block.get("path") or "*block"
        for part in _walk(block["id"], path, block, None, block["id"], block):
            found.setdefault(part.key, part)
    return found


def target_key(target, cells):
    """The key of the part a pointer points at (as parts() names it), or None
    for null and for places outside the program's objects."""
    if target is None or "id" not in target:
        return None
    selectors, rest = [], target.get("path", "")
    while (match := _SELECTOR.search(rest)) is not None:
        selectors.insert(0, match.group(1).replace("->", "."))
        rest = rest[: match.start()]
    for first in range(len(selectors) + 1):
        key = target["id"] + "".join(selectors[first:])
        if key in cells:
            return key
    return target["id"]


def _where(target, cells):
    """What a pointer's arrow ends on, for comparing two steps."""
    if target is None:
        return ("null",)
    if "id" not in target:
        return ("region", target.get("region"), target.get("text"), target.get("path"))
    return (target_key(target, cells), bool(target.get("past_end")), target.get("offset", 0))


def _pointers(cells):
    # a reference member has an arrow too, but is no pointer to ask about
    return {
        key: part
        for key, part in cells.items()
        if "points_to" in part.obj and not part.obj.get("reference")
    }


def _leaves(cells):
    """The plain values: set, neither pointer nor array nor struct."""
    return {
        key: part
        for key, part in cells.items()
        if "points_to" not in part.obj
        and not part.obj.get("fields")
        and not part.obj.get("elements")
        and part.obj.get("set") is not False
        and part.obj.get("initialised") is not False
        and part.obj.get("value") is not None
    }


def _bad(target):
    return bool(target and (target.get("freed") or target.get("dangling")))


def unsafe(index, line, before, after):
    was = _pointers(before)
    now = _pointers(after)
    newly = [
        key
        for key, part in now.items()
        if _bad(part.obj["points_to"]) and not (key in was and _bad(was[key].obj["points_to"]))
    ]
    if not newly:
        return None
    # The pointers that hold an address once the step has run, picked in the
    # picture as they are drawn before it.
    keys = [key for key, part in now.items() if part.obj["points_to"]]
    choices = [(before[key] if key in before else now[key]).choice() for key in keys]
    choices.append({"label": SAFE})
    words = "; ".join(
        f"{now[key].path} holds {now[key].obj['value']}, "
        f"{model.target_words(now[key].obj['points_to'])}"
        for key in newly
    )
    return {
        "step": index,
        "kind": "unsafe",
        "line": line,
        "ask": f"Once line {line} has run, which pointer will be unsafe to follow?",
        "choices": choices,
        "answer": [keys.index(key) for key in newly],
        "explain": f"After line {line}, {words}: following it is undefined behaviour.",
    }


def leak(index, line, before, after, step_before, step_after):
    states = {block["id"]: block["state"] for block in step_before["heap"]}
    leaked = [
        block["id"]
        for block in step_after["heap"]
        if block["state"] == "leaked" and states.get(block["id"]) == "live"
    ]
    if not leaked:
        return None
    blocks = [block for block in step_before["heap"] if block["state"] == "live"]
    choices = [before[block["id"]].choice() for block in blocks] + [{"label": REACHED}]
    answer = [n for n, block in enumerate(blocks) if block["id"] in leaked]
    which = ", ".join(choices[n]["label"] for n in answer)
    return {
        "step": index,
        "kind": "leak",
        "line": line,
        "ask": f"Once line {line} has run, which heap block will no pointer reach?",
        "choices": choices,
        "answer": answer,
        "explain": f"After line {line}, no pointer reaches {which}: it can never be "
        "deleted now, so it is leaked.",
    }


def pointee_type(pointer_type):
    text = re.sub(r"\s+", " ", pointer_type).strip()
    return text[:-1].strip() if text.endswith("*") else None


def _plain(type_name):
    return re.sub(r"\b(const|volatile)\b|\s+", "", type_name or "")


def pointer(index, line, before, after):
    was, now = _pointers(before), _pointers(after)  # an unset pointer has no points_to
    for key, part in now.items():
        if part.obj.get("set") is False or part.obj.get("initialised") is False:
            continue
        target = part.obj["points_to"]
        old = before.get(key)
        if old is None and not part.obj.get("parameter"):
            continue  # a local that only came into view
        if key in was and old.obj.get("set") is not False:
            if _where(old.obj["points_to"], before) == _where(target, after):
                continue
        if _bad(target) or (target is not None and "id" not in target):
            continue
        if target is not None and (target.get("past_end") or target.get("offset")):
            continue
        question = _pointer_question(index, line, part, before, after)
        if question and len(question["choices"]) > 1:
            return question
    return None


def _pointer_question(index, line, part, before, after):
    target = part.obj["points_to"]
    right = target_key(target, after)
    if right is not None and right not in before and right not in after:
        return None  # a target drawn at neither step: nothing to choose it by
    wanted = _plain(pointee_type(part.obj.get("type", "")))
    # Candidates: the cells of the pointee's type, as drawn before the step
    # (a block made by this very line is not drawn yet: it is named after).
    keys = [
        key
        for key, cell in before.items()
        if key != part.key
        and (_plain(cell.obj.get("type")) == wanted or key == right)
        and not (cell.block is not None and cell.owner.get("state") != "live")
    ]
    if right is not None and right not in keys:
        keys.append(right)
    choices = [
        (before[key] if key in before else after[key]).choice(
            None if key in before else "a new " + block_label(after[key].obj)[4:]
        )
        for key in keys
    ]
    choices.append({"label": "nowhere: a null pointer"})
    answer = [keys.index(right)] if right is not None else [len(choices) - 1]
    return {
        "step": index,
        "kind": "pointer",
        "line": line,
        "ask": f"Where will {part.path} point once line {line} has run?",
        "about": {"frame": part.frame, "path": part.path},
        "choices": choices,
        "answer": answer,
        "explain": f"After line {line}, {part.path} holds {model.shown(part.obj)}.",
    }


def _pool(cells):
    """Every plain value shown, as printed, in order."""
    seen = []
    for part in _leaves(cells).values():
        text = str(part.obj["value"]).strip("'\"")
        if text not in seen:
            seen.append(text)
    return seen


def _alternatives(right, pool, char=False):
    """Up to MOST - 1 wrong answers like right: values shown elsewhere, then neighbours;
    for a char's, only what a char can hold: one character, or an escape."""
    found = [text for text in pool if text != right]
    if char:
        found = [text for text in found if len(text) == 1 or text.startswith("\\")]
        if len(right) == 1:
            found += [chr(ord(right) + 1), chr(ord(right) - 1)]
        found = [text for text in found if text.startswith("\\") or text.isprintable()]
        found = [text for text in found if text not in ("'", "\\")]
    elif _NUMBER.fullmatch(right) and "." not in right:
        found += [str(int(right) + 1), str(int(right) - 1), "0"]
    unique = []
    for text in found:
        if text != right and text not in unique:
            unique.append(text)
    return unique[: MOST - 1]


def _sorted(labels):
    def order(text):
        return (0, float(text), text) if _NUMBER.fullmatch(text) else (1, 0.0, text)

    return sorted(labels, key=order)


def output(index, line, printed, before, after, step_after):
    lines = [text for text in printed.splitlines() if text.strip()]
    if len(lines) != 1:
        return None
    text = lines[0]
    address = _ADDRESS.search(text)
    if address:
        return _address_question(index, line, text, address.group(0), before, step_after)
    if garbage(before, text):
        return None
    if _NUMBER.search(text):
        number = _NUMBER.search(text)
        pool = _pool(before) + _pool(after)
        values = [number.group(0)] + _alternatives(number.group(0), pool)
        labels = [text[: number.start()] + value + text[number.end() :] for value in values]
    elif text in _pool(after):
        labels = [text] + _alternatives(text, _pool(before) + _pool(after))
    else:
        return None  # a fixed text: nothing to work out
    if len(labels) < 2:
        return None
    labels = _sorted(labels)
    return {
        "step": index,
        "kind": "output",
        "line": line,
        "ask": f"What will line {line} print?",
        "choices": [{"label": label} for label in labels],
        "answer": [labels.index(text)],
        "explain": f"Line {line} printed {text}.",
    }


def _address_question(index, line, text, address, before, step_after):
    owners = {}  # address -> the first cell stored there
    for key, cell in parts(step_after).items():
        at = cell.obj.get("address")
        if at is not None and key in before:
            owners.setdefault(hex(at), key)
    right = owners.get(address)
    if right is None:
        return None
    keys = [key for key, cell in before.items() if key == cell.owner["id"] or key == right]
    choices = [before[key].choice("the address of " + before[key].path) for key in keys]
    return {
        "step": index,
        "kind": "output",
        "line": line,
        "ask": f"Line {line} prints an address. Whose?",
        "choices": choices,
        "answer": [keys.index(right)],
        "explain": f"Line {line} printed {text}: the address of {before[right].path}, "
        "where it is stored.",
    }


def value(index, line, before, after):
    was = _leaves(before)
    for key, part in _leaves(after).items():
        # A cell that comes into view with its array, as it is declared, is asked too.
        if key not in before and part.owner.get("id") not in before:
            continue
        old = was.get(key)
        if old is not None and old.obj["value"] == part.obj["value"]:
            continue
        right = str(part.obj["value"])
        plain = right.strip("'\"")
        pool = ([str(old.obj["value"]).strip("'\"")] if old else []) + _pool(before)
        quote = right[: len(right) - len(right.lstrip("'\""))]
        others = _alternatives(plain, pool, char=quote == "'")
        labels = [right] + [quote + text + quote[::-1] for text in others]
        if len(labels) < 2:
            continue
        labels = _sorted(labels)
        held = f"it held {old.obj['value']}" if old else "it was not set yet"
        return {
            "step": index,
            "kind": "value",
            "line": line,
            "ask": f"What will {part.path} hold once line {line} has run?",
            "about": {"frame": part.frame, "path": part.path},
            "choices": [{"label": label} for label in labels],
            "answer": [labels.index(right)],
            "explain": f"After line {line}, {part.path} holds {right} ({held}).",
        }
    return None


def _comment_at(cindex, text):
    """Where a line's // comment starts (its index in text), as libclang's lexer
    reads the line alone, or None. Read alone, a line can include no file."""
    if "//" not in text or "\n" in text or text.lstrip().startswith("#"):
        return None
    unit = cindex.TranslationUnit.from_source(
        "line.cpp", ["-x", "c++", "-nostdinc", "-nostdinc++"], [("line.cpp", text)]
    )
    for token in unit.get_tokens(extent=unit.cursor.extent):
        if token.kind == cindex.TokenKind.COMMENT and token.spelling.startswith("//"):
            # libclang's columns count bytes of UTF-8
            start = len(text.encode()[: token.extent.start.column - 1].decode("utf-8", "ignore"))
            return start if text[start:].startswith("//") else None
    return None


def comments(texts):
    """{text: where its // comment starts} for the lines that have one; lexed by
    libclang in a child of its own, under the checker's limits, for the lines are
    the program's, untrusted. Empty where libclang is not here or fails."""
    from checker import source  # libclang, found and limited as the checker does

    texts = sorted({text for text in texts if "//" in text})
    if not texts:
        return {}
    try:
        cindex = source.cindex()
        reader, writer = os.pipe()
        pid = os.fork()
    except (source.Unavailable, OSError):
        return {}
    if pid == 0:  # the child: lex, answer on the pipe, end without Python's cleanup
        status = 1
        try:
            os.close(reader)
            source.limit_parse()
            found = [_comment_at(cindex, text) for text in texts]
            with os.fdopen(writer, "wb") as pipe:
                pipe.write(json.dumps(found).encode())
            status = 0
        finally:
            os._exit(status)
    os.close(writer)
    try:
        data, status = source.collect(reader, pid)
        found = json.loads(data) if status == 0 else None
    except (source.Refused, ValueError):
        return {}
    if not isinstance(found, list) or len(found) != len(texts):
        return {}
    return {
        text: start
        for text, start in zip(texts, found)
        if isinstance(start, int) and 0 <= start < len(text) and text[start:].startswith("//")
    }


def _hide(found, trace):
    """The questions, each asked line's comment noted to hide."""
    lines = trace["source"]["lines"]
    text = {q["line"]: lines[q["line"] - 1] for q in found if 0 < q["line"] <= len(lines)}
    starts = comments(text.values())
    for question in found:
        start = starts.get(text.get(question["line"]))
        if start is not None:
            line = question["line"]
            question["hide"] = {"line": line, "code": text[line][:start], "note": NOTE}
    return found


def faulted(steps, index):
    """Whether the trace marks the line run from steps[index] as undefined behaviour:
    an index outside its array, or a fault (a read of freed memory, a crash) seen as
    it ran. What it leaves behind is no answer to work out."""
    if steps[index].get("bounds"):
        return True
    return any(
        (step.get("event") or {}).get("kind") == "error" for step in steps[index : index + 2]
    )


def garbage(cells, text):
    """Whether a printed text may hold an uninitialised value's garbage: some cell is
    uninitialised, and a number printed is no value the picture shows."""
    if not any(part.obj.get("initialised") is False for part in cells.values()):
        return False
    shown = {str(part.obj.get("value")).strip("'\"") for part in cells.values()}
    return any(number.group(0) not in shown for number in _NUMBER.finditer(text))


def _set(before, after):
    """{key: value, unquoted} of the plain values a step gave a value or changed."""
    was = _leaves(before)
    return {
        key: str(part.obj["value"]).strip("'\"")
        for key, part in _leaves(after).items()
        if key not in was or was[key].obj["value"] != part.obj["value"]
    }


def _stated(question, printed):
    """The values a value or an output question's answer states, unquoted."""
    if question["kind"] == "value":
        return {question["choices"][question["answer"][0]]["label"].strip("'\"")}
    if question["kind"] == "output" and not question["ask"].endswith("Whose?"):
        text = printed.strip()
        return {number.group(0) for number in _NUMBER.finditer(text)} | {text}
    return set()


def questions(trace):
    steps = trace["steps"]
    found = []
    tainted = {}  # key -> the value a line of undefined behaviour left in it
    after = parts(steps[0]) if steps else {}
    for index in range(len(steps) - 1):
        before, after = after, parts(steps[index + 1])
        line = steps[index]["line"]
        printed = model.printed(trace, index, index + 1)
        changed = _set(before, after)
        if faulted(steps, index):
            tainted.update(changed)
            continue
        question = (
            unsafe(index, line, before, after)
            or leak(index, line, before, after, steps[index], steps[index + 1])
            or pointer(index, line, before, after)
            or output(index, line, printed, before, after, steps[index + 1])
            or value(index, line, before, after)
        )
        # A value that undefined behaviour left, printed or copied on, is no answer either.
        if question and not _stated(question, printed) & set(tainted.values()):
            found.append(_distinct(question))
        for key in changed:
            tainted.pop(key, None)
    return _hide(found, trace)


def _changes(before, after):
    """How many value cells a step changes (set, or given another value), and
    heap blocks it makes; not the cells that only come into view or leave it."""

    def said(cell):
        return (model.shown(cell.obj), cell.obj.get("state"))

    changed = sum(1 for key in set(before) & set(after) if said(before[key]) != said(after[key]))
    made = sum(1 for key, cell in after.items() if key == cell.block and key not in before)
    return changed + made


def few(trace, count=5):
    """Questions about the count lines of the program that change the most
    (value cells changed over all their runs, a printed line counted as one),
    each line's first question, in the order they are asked."""
    steps = trace["steps"]
    weight, first = {}, {}
    asked = {question["step"]: question for question in questions(trace)}
    after = parts(steps[0]) if steps else {}
    for index in range(len(steps) - 1):
        before, after = after, parts(steps[index + 1])
        line = steps[index]["line"]
        printed = 1 if model.printed(trace, index, index + 1) else 0
        weight[line] = weight.get(line, 0) + _changes(before, after) + printed
        if index in asked:
            first.setdefault(line, asked[index])
    lines = sorted(first, key=lambda line: (-weight[line], line))[:count]
    return sorted((first[line] for line in lines), key=lambda question: question["step"])
