# Text views of a trace: each step's line, what it printed and the memory after it.
"""A text view lists, for each step, the line that ran, its event ("fact
returned 6"), what it printed, and then every frame's variables and the heap
as the next step finds them, marking what changed."""

from .. import model


def memory_rows(frames, heap, globals_=()):
    """[(key, text)] for the frames (newest first), the globals and the heap blocks."""
    rows = []
    several = len(frames) > 1
    for frame in frames:
        if several:
            rows.append((None, f"  in {frame['function']}, at line {frame['line']}:"))
        for scope in frame["scopes"]:
            for local in scope["locals"]:
                for name, shown in model.flatten(local, local["name"]):
                    rows.append(((frame["id"], local["id"], name), f"{name} = {shown}"))
    for each in globals_:
        for name, shown in model.flatten(each, each["name"]):
            rows.append((("globals", each["id"], name), f"global {name} = {shown}"))
    for block in heap:
        name = block.get("path") or f"(block {hex(block['address'])})"
        rows.append(((block["id"],), f"heap {name}: {model.block_words(block)}"))
        if block["state"] != "freed":
            for part, shown in model.flatten(block, name):
                rows.append(((block["id"], part), f"  {part} = {shown}"))
    return rows


def memory_lines(frames, heap, before, globals_=()):
    """The memory's lines, each marked "<- changed" where its text differs from
    before's (a dict key -> text) or is new."""
    lines = []
    rows = memory_rows(frames, heap, globals_)
    width = max(
        (len(text.split(" = ")[0]) for key, text in rows if key and " = " in text), default=0
    )
    for key, text in rows:
        if key is None:
            lines.append("   " + text)
            continue
        name, _, value = text.partition(" = ")
        shown = f"{name:<{width}} = {value}" if value else text
        mark = "  <- changed" if before is not None and before.get(key) != text else ""
        lines.append(f"    {shown}{mark}")
    return lines, {key: text for key, text in rows if key}


def step_lines(trace, index, later, before):
    """A step's lines in a view: the line, its event, its output, the memory after."""
    steps = trace["steps"]
    step = steps[index]
    code = trace["source"]["lines"][step["line"] - 1].strip()
    function = step["frames"][0]["function"]
    lines = [f"step {index + 1}, line {step['line']} in {function}: {code}"]
    event = step.get("event")
    if event:
        lines.append(f"    ({model.event_words(event)})")
    if step.get("bounds"):
        lines.append(f"    (out of bounds: {step['bounds']['message']})")
    for out in model.printed(trace, index, index + 1).splitlines():
        lines.append(f'    prints "{out}"')
    frames, heap, globals_ = later
    memory, now = memory_lines(frames, heap, before, globals_)
    return lines + memory, now


def frames_and_heap(trace, index, main_scopes=None):
    step = trace["steps"][index]
    frames = [dict(frame) for frame in step["frames"]]
    if main_scopes is not None:
        frames[-1]["scopes"] = main_scopes
    return frames, step["heap"], step.get("globals", [])


def block_view(trace, block, source):
    """The text view of one block of main: each of its passes, step by step."""
    count = len(block.passes)
    spans = ", ".join(f"{p.first + 1} to {p.last + 1}" for p in block.passes)
    runs = f"{count} passes: steps {spans}" if count > 1 else f"steps {spans}"
    where = f"the block at line {block.first_line}"
    title = block.title if block.named_by_line else f"{block.title}: {where}"
    lines = [f"{title} of {source}, in main, {runs}", ""]
    for number, problem in enumerate(block.passes, 1):
        if count > 1:
            lines += ["" if number > 1 else None, f"pass {number} of {count}:"]
        lines += pass_lines(trace, problem)
    lines = [line for line in lines if line is not None]
    lines += end_lines(trace, block.last.last)
    lines.append("")
    return "\n".join(lines)


def pass_lines(trace, problem):
    """One run through a block: each step, and the memory after it."""
    steps = trace["steps"]
    lines = []
    first_rows = memory_rows(*frames_and_heap(trace, problem.first))
    before = {key: text for key, text in first_rows if key}
    for index in range(problem.first, problem.last + 1):
        if index < problem.last or problem.after is None:
            later = min(index + 1, len(steps) - 1)
            memory = frames_and_heap(trace, later)
        else:
            main = model.main_frame(problem.after)
            left = model.ended_together(main.get("ended", []) or [model.end_state(trace, problem)])
            memory = frames_and_heap(trace, problem.last + 1, left + main["scopes"][-1:])
        more, before = step_lines(trace, index, memory, before)
        lines += more
    return lines


def main_view(trace, source):
    """The text view of a program with no block inside main: every step."""
    steps = trace["steps"]
    lines = [f"main: the whole run of {source}, steps 1 to {len(steps)}", ""]
    before = {key: text for key, text in memory_rows(*frames_and_heap(trace, 0)) if key}
    for index in range(len(steps)):
        memory = frames_and_heap(trace, min(index + 1, len(steps) - 1))
        more, before = step_lines(trace, index, memory, before)
        lines += more
    lines += end_lines(trace, len(steps) - 1)
    lines.append("")
    return "\n".join(lines)


def end_lines(trace, last):
    """How the run ended, where the view reaches the trace's last step."""
    if last != len(trace["steps"]) - 1:
        return []
    return ["", f"the run ended: {trace['end']['message']}"]
