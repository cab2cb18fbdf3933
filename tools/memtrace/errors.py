# The one list of what can go wrong: refusals (the tool could not trace) and
# the errors a traced program makes, each a kind and its message.
"""Refusals and runtime errors by kind. The part inside gdb reports a kind and
its details; the command words it from here."""

# The tool could not trace: one line, status 1.
REFUSALS = {
    "usage": "{detail} (see --help)",
    "missing tool": "{command} not found: install the {package} package "
    "(apt-get install {package})",
    "not found": "{path}: no such file",
    "not executable": "{path}: not an executable file, nor a C++ source file (.cpp)",
    "compile error": "{path} does not compile: {detail}",
    "no compiler": "{compiler} not found: install the g++ package, or set CXX",
    "no debug information": "{path} has no debug information: {advice}",
    "optimised": "{path} is an optimised build ({detail}), whose locals gdb cannot read "
    "faithfully: {advice}",
    "no main": "{path} has no main function to trace",
    "cannot trace": "gdb is not allowed to trace {path} here ({detail}); tracing needs ptrace, "
    "see /proc/sys/kernel/yama/ptrace_scope",
    "gdb failed": "gdb failed on {path}: {detail}",
    "gdb hung": "gdb did not finish tracing {path} within {seconds} s, and was stopped",
    "not our folder": "{outdir} is not empty and was not made by memory-trace: "
    "name a new folder, or empty this one",
    "cannot write": "cannot write to {outdir}: {detail}",
    "bad input file": "cannot read the input file {path}: {detail}",
}

# What the advice says, by what the tool was given.
ADVICE = {
    "source": "this should not happen for a source file the tool built; please report it",
    "cmake": "build it with the dev preset: cmake --preset dev && cmake --build --preset dev",
    "program": "build it with -O0 -g (g++ -O0 -g FILE.cpp), or pass memory-trace the source "
    "file itself",
}

# Errors the traced program makes: an error event's message, said to a student.
RUNTIME = {
    "null pointer": "followed a null pointer",
    "unset pointer": "followed a pointer that was never set",
    "impossible address": "used an address that no memory can have",
    "freed block": "used a freed block",
    "stack overflow": "ran out of stack (a recursion too deep)",
    "bad address": "used an address that is not its own ({address})",
    "divide by zero": "divided by zero",
    "abort": "aborted",
    # The program's own words, quoted as its: never the tool's.
    "abort with reason": 'aborted, its last line on standard error being "{reason}"',
    "uncaught exception": "threw {type}, which nothing caught",
    "uncaught exception with what": "threw {type}, which nothing caught: {what}",
    "signal": "was stopped by the signal {signal}",
    "double free": "deletes a block that was already freed",
    "read freed": "reads a block that was freed",
    "past block end": "uses {pointer}, which is past the end of {block}: memory that is not "
    "its own",
    "dead call": "uses {pointer}, which points into a call that has ended: memory that is "
    "not its own",
    "past array end": "writes past the end of {array} ({length} cells), into memory that is "
    "not its own",
    "mismatched delete": "frees with {freed_by} a block that {made_by} made: it needs {right}",
    # Not a crash: said on the step, and the run goes on.
    "past end write": "{cell} is past the end of {array} ({length} cells): this wrote into {into}",
    "past end read": "{cell} is past the end of {array} ({length} cells): this read from {into}",
    "before start write": "{cell} is before the start of {array} ({length} cells): this wrote "
    "into {into}",
    "before start read": "{cell} is before the start of {array} ({length} cells): this read "
    "from {into}",
}

# How a run ended: end.message, by end.reason.
ENDS = {
    "finished": "the program finished with status {status}",
    "crashed": "the program crashed with {signal} at line {line}{after}: it {what}",
    "crashed outside": "the program crashed with {signal}{after}: it {what}",
    "step budget": "stopped after {steps} steps, the step budget: is there an endless loop? "
    "(--max-steps N raises it)",
    "time limit": "stopped after {seconds} s, the time limit: is there an endless loop? "
    "(--time-limit SECONDS raises it)",
    "output limit": "stopped after {limit} bytes of output, the output limit "
    "(--output-limit BYTES raises it)",
    "input": "the program asked for input and got none (end of file): give it some with "
    "--stdin FILE; it finished with status {status}",
    "killed": "the program was ended by the signal {signal}",
}

# The faults a run went on past, counted in its end's message: one and many.
FAULT_COUNTS = {
    "read freed": ("read of freed memory", "reads of freed memory"),
    "double free": ("double free", "double frees"),
    "mismatched delete": ("mismatched delete", "mismatched deletes"),
    "past block end": ("use of memory past a block's end", "uses of memory past a block's end"),
    "past array end": ("write past an array's end", "writes past an array's end"),
    "dead call": ("use of an ended call's memory", "uses of an ended call's memory"),
}
NUMBERS = ["no", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"]


def after_faults(counts):
    """'after two reads of freed memory and one double free'."""
    parts = []
    for kind, count in counts.items():
        one, many = FAULT_COUNTS.get(kind, ("fault", "faults"))
        number = NUMBERS[count] if count < len(NUMBERS) else str(count)
        parts.append(f"{number} {one if count == 1 else many}")
    return "after " + listed(parts)


def listed(words):
    return ", ".join(words[:-1]) + " and " + words[-1] if len(words) > 1 else words[0]


def never_freed(lines):
    """', leaving four blocks it never freed (made at lines 9 and 14)'."""
    count = len(lines)
    number = NUMBERS[count] if count < len(NUMBERS) else str(count)
    blocks = "a block" if count == 1 else f"{number} blocks"
    made = sorted(set(lines))
    at = ("line " if len(made) == 1 else "lines ") + listed([str(line) for line in made])
    return f", leaving {blocks} it never freed (made at {at})"


def refusal(kind, **details):
    """A refusal's one line, without the tool's name."""
    return REFUSALS[kind].format(**details)


def runtime(kind, **details):
    return RUNTIME[kind].format(**details)


def end_message(reason, **details):
    return ENDS[reason].format(**details)
