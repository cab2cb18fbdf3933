# Runs inside gdb: makes each stop of the stepper a step of the trace: the
# student's calls matched to gdb's frames, their blocks' locals, and the heap.
"""Calls, block instances and locals, kept from stop to stop, and a step's
frames and heap read from them."""

import re

import gdb

from .. import errors
from . import values
from .bounds import past_end
from .targets import Root

OBJECT_READ = 1 << 16  # the most of an object read for a block's address, in bytes
# How far past the caller's end of the stack a returned reference is taken for
# one to the ended call's own storage (or a call's it made), in bytes.
ENDED_FRAMES = 1 << 20
ENDED_KEPT = 400  # ended locals kept, to name what a dangling pointer aims at
# The bytes below the stack pointer that a function calling no other may use
# (the System V ABI's red zone); AArch64's Linux ABI has none.
RED_ZONE = {"i386:x86-64": 128}
# The parameters GCC adds to constructors and destructors: not the program's,
# and optimised out even at -O0.
ARTIFICIAL = ("__in_chrg", "__vtt_parm")
# The variables a range-for is made of (GCC's __for_range, Clang's __range1):
# the compiler's, not the program's.
COMPILER_MADE = re.compile(r"__(for_)?(range|begin|end)\d*")
# A call of a destructor, as gdb disassembles it: demangled, or mangled
# (Itanium's D0, D1 or D2 with no parameters), as a PLT stub's name is.
DESTRUCTOR_CALL = re.compile(r"\bcall\b.*<[^>]*(::~|D[012]Ev\b)")
# How gdb's `info scope` describes a local kept at a fixed offset in its frame
# (GCC's DW_OP_fbreg N alone, Clang's frame base register and offset); any
# other location is computed, from a pointer that may not be set yet.
FRAME_OFFSET = re.compile(
    r"is a complex DWARF expression:\s*0: DW_OP_fbreg -?\d+\s*, length \d+\.\s*$"
    r"|is a variable at frame base reg \$\w+ offset [-+0-9]+, length \d+\.\s*$"
)
# The type a new expression names: new Node{...}, new int(5), new char[8].
NEW_EXPRESSION = re.compile(r"\bnew\s+((?:struct\s+|class\s+)?[A-Za-z_][\w:]*(?:<[^;]*?>)?)")


def is_closure_pointer(symbol):
    """A lambda's own pointer to its closure (GCC's __closure, Clang's this):
    the compiler's; its captures are shown in the closure itself."""
    if symbol.name not in ("__closure", "this"):
        return False
    type_ = values.plain(symbol.type)
    if symbol.name == "__closure":  # a name no program may use: GCC's own
        return type_.code == gdb.TYPE_CODE_PTR
    if type_.code != gdb.TYPE_CODE_PTR:
        return False
    # Clang's closure is a class with no name (a program's own has one)
    target = values.plain(type_.target())
    return values.is_closure(target) or (
        target.code == gdb.TYPE_CODE_STRUCT and target.name is None
    )


class Refused(Exception):
    """The program cannot be traced faithfully: (kind, detail). Raised here
    for a local read as optimised out, and by the stepper."""


class Instance:
    """One run of a block of a call: its locals, with ids."""

    def __init__(self, key, block, frame_id, is_function):
        self.key = key
        self.block = block
        self.first_line = gdb.find_pc_line(block.start).line or 1
        self.last_line = self.first_line
        self.symbols = [
            symbol
            for symbol in block
            if (symbol.is_variable or symbol.is_argument)
            and symbol.type is not None
            and symbol.name not in ARTIFICIAL
            and not COMPILER_MADE.fullmatch(symbol.name)
            and not is_closure_pointer(symbol)
        ]
        self.is_function = is_function
        self.records = {}  # symbol name and line -> local record
        self.roots = {}
        self.frame_id = frame_id
        self.ended = False
        self.dying_line = None  # where its frame left it, its objects still to be destroyed
        # Where the block's own code begins (a function's: past its prologue):
        # stopped there, none of its declarations has run.
        self.code_start = block.start
        if is_function:
            sal = gdb.find_pc_line(block.start)
            self.code_start = sal.last + 1 if sal.last else None

    def untouched(self, frame):
        """Whether none of the block's code has run in this frame yet."""
        return self.code_start is not None and frame.pc() <= self.code_start


class Call:
    def __init__(self, number, frame):
        self.id = f"f{number}"
        self.frame = frame
        self.function = written(frame.name() or "?")
        self.instances = {}  # block key -> Instance
        self.returned = False
        self.return_value = None
        self.return_ended = False  # a reference to what ended with it
        self.finish = None
        self.own = None  # (where its caller's stack begins, its saved registers' slots)


def overlaps(address, size, spans):
    """Whether [address, address + size) meets any of spans, [(address, size)]."""
    return any(address < start + length and start < address + size for start, length in spans)


def together(obj, ids):
    """obj without the dangling mark on a target among ids (copies)."""
    target = obj.get("points_to")
    if target and target.get("dangling") and target.get("id") in ids:
        obj = dict(obj, points_to={k: v for k, v in target.items() if k != "dangling"})
    for key in ("fields", "elements"):
        if key in obj:
            obj = dict(obj, **{key: [together(part, ids) for part in obj[key]]})
    return obj


def stack_end():
    """The stack pointer the process started with (glibc's __libc_stack_end),
    past which lie argv's and the environment's strings; None where it
    cannot be read."""
    try:
        return int(gdb.parse_and_eval("*(unsigned long *) &__libc_stack_end"))
    except gdb.error:
        return None


def written(name):
    """A function's name as the program wrote it: without the ABI tags that
    gdb shows (makeName[abi:cxx11]() -> makeName())."""
    return re.sub(r"\[abi:\w+\]", "", name)


def destructors_ahead(frame):
    """Whether the code of the frame's line still to run, from where it is
    on, calls a destructor (Clang's closing brace, outside its block)."""
    sal = frame.find_sal()
    try:
        end = sal.last if sal.last is not None else sal.pc
        code = frame.architecture().disassemble(frame.pc(), end)
    except (gdb.error, ValueError, RuntimeError):
        return True  # unknown: as before, alive through the line
    return any(DESTRUCTOR_CALL.search(each["asm"]) for each in code)


def ended_reference(value):
    """Whether a returned reference names an object that ended with the
    call: on the stack just past the caller's end, or null (GCC's for a
    reference to a local)."""
    if values.plain(value.type).code not in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
        return False
    try:
        address = int(value.referenced_value().address)
        sp = int(gdb.newest_frame().read_register("sp"))
    except (gdb.error, gdb.MemoryError, RuntimeError, TypeError, ValueError):
        return False
    return address == 0 or sp - ENDED_FRAMES <= address < sp


class ReturnBreakpoint(gdb.FinishBreakpoint):
    """Where a call of the student's returns: its value, and that it ended."""

    def __init__(self, call):
        super().__init__(call.frame, internal=True)
        self.call = call

    def stop(self):
        self.call.returned = True
        value = self.return_value
        if value is not None and ended_reference(value):
            self.call.return_ended = True  # its bytes are no one's now: no value
            return False
        self.call.return_value = None if value is None else values_text(value)
        return False

    def out_of_scope(self):
        self.call.returned = True


def values_text(value):
    """A returned value as text, as the program would print it."""
    type_ = values.plain(value.type)
    try:
        if type_.code == gdb.TYPE_CODE_PTR:
            address = int(value)
            return hex(address) if address else "nullptr"
        if values.is_char(type_):
            return "'" + values.char_text(bytes([int(value) & 0xFF])) + "'"
        if type_.code == gdb.TYPE_CODE_BOOL:
            return "true" if bool(value) else "false"
        if type_.code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_ENUM):
            return str(int(value))
        if type_.code == gdb.TYPE_CODE_FLT:
            return format(float(value), "g")
        if values.is_string(type_):
            return values.string_text(*values.string_data(value))
        return " ".join(value.format_string(pretty_structs=False).split())[: values.OTHER_TEXT]
    except (gdb.error, gdb.MemoryError):
        return None


class Stack:
    """The student's calls on the stack and their blocks' locals, kept from
    stop to stop; record makes a stop a step, with the tracer's heap, targets
    and output."""

    def __init__(self, tracer):
        self.tracer = tracer
        self.calls = []  # the student's calls on the stack, oldest first
        self.call_count = 0
        self.local_count = 0
        self.ended_roots = []  # newest first
        self.fills = []  # (address, size) of new blocks' locals, filled once a stop is read
        self.offsets = {}  # block's (start, end) -> its locals kept at a fixed frame offset
        self.line_tables = {}  # file name -> its gdb.LineTable
        self.left_now = []
        self.globals = None  # [(symbol, record, Root)]: the file's globals and statics
        self.stack_end = None  # [where the process's own stack starts], once read

    def record(self, frames, error=False):
        tracer = self.tracer
        tracer.map.refresh()
        tracer.heap.arm()
        event = self.match_calls(frames)
        if tracer.input_now:
            event = event or {"kind": "input", "message": "reads standard input"}
            tracer.input_now = False
        frame_records = []
        live_roots = []
        ended_now = []
        self.left_now = []  # the roots of the blocks left at this stop
        line = frames[0].find_sal().line
        for depth, (frame, call) in enumerate(zip(frames, reversed(self.calls[-len(frames) :]))):
            frame_line = frame.find_sal().line
            chain = self.blocks(frame)
            keys = [(block.start, block.end) for block in chain]
            left = [instance for key, instance in call.instances.items() if key not in keys]
            # A block left while its objects are still to be destroyed (Clang
            # leaves the block before calling their destructors) lives on.
            dying = [i for i in left if self.dying(i, frame, frame_line, frames[:depth])]
            ended = [instance for instance in left if instance not in dying]
            for instance in ended:
                del call.instances[instance.key]
                instance.ended = True
                for root in instance.roots.values():
                    root.ended = True
                self.ended_roots[:0] = list(instance.roots.values())
                self.left_now.extend(instance.roots.values())
            new = []
            for key, block in zip(keys, chain):
                if key not in call.instances:
                    instance = Instance(key, block, call.id, block.function is not None)
                    call.instances[key] = instance
                    self.enter(instance, frame, block)
                    new.append(instance)
            if depth == 0 and new:
                self.fill_fresh(call, frame, new)
            scopes = list(dying)  # innermost first
            live_roots.extend(root for instance in dying for root in instance.roots.values())
            for key, block in zip(keys, chain):
                instance = call.instances[key]
                instance.last_line = frame_line
                self.update(instance, frame, block, frame_line, depth == 0)
                live_roots.extend(instance.roots.values())
                scopes.append(instance)
            frame_records.append((frame, call, frame_line, scopes, ended))
            ended_now.extend(ended)
        del self.ended_roots[ENDED_KEPT:]
        heap_roots = []
        for block in tracer.heap.blocks:
            root = getattr(block, "root", None)
            if root is None:
                root = block.root = Root(
                    block.id, None, block.type, block.address, block.size, block
                )
            root.size = block.size
            heap_roots.append(root)
        if self.globals is None:
            self.globals = self.find_globals()
        live_roots.extend(root for _, _, root in self.globals)
        ran = tracer.steps[-1]["line"] if tracer.steps else 0
        hint = tracer.source_lines[ran - 1] if 0 < ran <= len(tracer.source_lines) else ""
        tracer.targets.destroying = self.destroyed_now(frames)
        tracer.targets.begin(
            live_roots,
            self.ended_roots,
            heap_roots,
            hint,
            frames_top=lambda: self.frames_top(frames[0]),
            referents=lambda: self.referents(frame_records),
        )
        reader = values.Reader(tracer.targets)
        # Read oldest first, so that a block keeps main's name for it (*box)
        # while a function it calls runs (where this, or a parameter, reaches it too).
        out_frames = []
        for frame, call, frame_line, scopes, ended in reversed(frame_records):
            out_frames.insert(
                0,
                {
                    "id": call.id,
                    "function": call.function,
                    "line": frame_line,
                    "scopes": [self.scope(reader, instance) for instance in scopes],
                },
            )
        globals_ = []
        for symbol, record, _ in self.globals:
            read = reader.read(symbol.type, record["address"], symbol.name, record["id"])
            read.pop("type", None)
            globals_.append({**record, **read})
        # The heap, breadth first from the locals: the first pointer to reach
        # a block names it.
        done = 0
        blocks = {}
        while done < len(tracer.targets.reached):
            root = tracer.targets.reached[done]
            done += 1
            blocks[root.id] = self.read_block(reader, root, "live")
        tracer.targets.counting = False
        for out, (_, _, _, _, ended) in zip(out_frames, frame_records):
            if ended:
                out["ended"] = [self.scope(reader, instance, ended=True) for instance in ended]
        self.fill()
        heap = []
        held = None  # the registers' values, read once a block seems lost
        for root in heap_roots:
            block = root.block
            if root.id in blocks:
                heap.append(blocks[root.id])
            elif block.state == "freed":
                heap.append(self.freed_block(block))
            else:
                if held is None and block.made_in_step != len(tracer.steps):
                    held = set(tracer.registers()) | self.unread_words(frame_records, frames)
                # Not lost while a register holds its address (a value being
                # returned, return new Node{...}, or about to be stored), nor
                # an object that no local shows: one being made, moved into
                # or destroyed.
                lost = block.made_in_step != len(tracer.steps) and not any(
                    block.raw <= value < block.raw + max(block.size, 1) for value in held
                )
                heap.append(self.read_block(reader, root, "leaked" if lost else "live"))
        step = {
            "line": line,
            "output_end": tracer.output.read(),
            "frames": out_frames,
            "heap": heap,
        }
        if globals_:
            step["globals"] = globals_
        code = tracer.source_lines[line - 1] if 0 < line <= len(tracer.source_lines) else ""
        if "[" in code and not error:
            newest, _, _, scopes, _ = frame_records[0]
            bounds = past_end(code, tracer.targets, self.not_set_yet(newest, scopes))
            if bounds:
                step["bounds"] = bounds
        if error:
            kind = tracer.error_kind
            event = {"kind": "error", "message": errors.runtime(kind, **tracer.error_details)}
            if getattr(tracer, "signal_name", None):
                event["signal"] = tracer.signal_name
        if event:
            step["event"] = event
        tracer.steps.append(step)

    def at_exit(self):
        """The program has ended: a block it never freed is leaked at the last
        step (valgrind's lost blocks), but for one a global still points at.
        Returns the ids of those a global points at (valgrind's still reachable)."""
        if not self.tracer.steps:
            return set()
        last = self.tracer.steps[-1]
        kept = set()
        pending = list(last.get("globals", []))
        while pending:
            obj = pending.pop()
            target = obj.get("points_to") or (obj.get("characters_at") or {}).get("points_to")
            if target and "id" in target:
                kept.add(target["id"])
            pending.extend(obj.get("fields", []) + obj.get("elements", []))
        never_freed = {block.id for block in self.tracer.heap.blocks if block.state != "freed"}
        for block in last["heap"]:
            if block["state"] == "live" and block["id"] in never_freed - kept:
                block["state"] = "leaked"
        return kept

    @staticmethod
    def not_set_yet(frame, scopes):
        """The names on the newest frame's line that hold no value yet: its
        locals whose block has run none of its code (a for line's loop
        variable, before the loop sets it), where no inner local hides them."""
        seen, names = set(), set()
        for instance in scopes:
            if instance.dying_line is not None:
                continue  # left, its objects being destroyed: no name of the line's
            for symbol in instance.symbols:
                if symbol.name in seen:
                    continue
                seen.add(symbol.name)
                record = instance.records[(symbol.name, symbol.line)]
                if not record["set"] and instance.untouched(frame):
                    names.add(symbol.name)
        return names

    def find_globals(self):
        """The variables the student's file defines outside any function
        (global or static), each with an id and a root: [(symbol, record, root)]."""
        found = []
        symtab = self.tracer.symtab
        for block in (symtab.global_block(), symtab.static_block()):
            for symbol in block:
                if (
                    not symbol.is_variable
                    or symbol.addr_class != gdb.SYMBOL_LOC_STATIC
                    or symbol.name.startswith("_")
                    or not self.tracer.is_student(symbol.symtab)
                    or symbol.type is None
                ):
                    continue
                try:
                    address = int(symbol.value().address)
                except (gdb.error, TypeError):
                    continue
                record = {
                    "id": f"g{len(found) + 1}",
                    "name": symbol.name,
                    "type": values.type_name(symbol.type),
                    "address": address,
                    "size": symbol.type.sizeof,
                    "set": True,
                }
                root = Root(record["id"], symbol.name, symbol.type, address, symbol.type.sizeof)
                found.append((symbol, record, root))
        return sorted(found, key=lambda each: each[0].line)

    @staticmethod
    def dying(instance, frame, line, newer):
        """Whether a block the frame has left still holds objects being
        destroyed: at the line past its own where it was left (its closing
        brace, whose code calls their destructors), or while a destructor of
        the student's runs in a newer frame (an object is alive until its
        destructor returns). Only a block with a class-type local."""
        if not any(
            values.plain(symbol.type).code == gdb.TYPE_CODE_STRUCT for symbol in instance.symbols
        ):
            return False
        if instance.dying_line is None:
            if line <= instance.last_line:
                return False  # back to a loop's head, say: its objects are gone
            if not destructors_ahead(frame):
                return False  # GCC's brace is the block's own: the next line runs after it
            instance.dying_line = line  # on to its closing brace
        return line == instance.dying_line or any("::~" in (f.name() or "") for f in newer)

    @staticmethod
    def destroyed_now(frames):
        """The objects whose destructors of the student's run at this stop
        (the address each one's this holds): alive until they return."""
        found = []
        for frame in frames:
            if "::~" in (frame.name() or ""):
                try:
                    found.append(int(frame.read_var("this")))
                except (gdb.error, ValueError, RuntimeError):
                    pass
        return found

    def match_calls(self, frames):
        """Match the student's frames to calls; a call or return event."""
        event = None
        returned = []
        while self.calls and (
            self.calls[-1].returned
            or not self.calls[-1].frame.is_valid()
            or self.calls[-1].frame not in frames
        ):
            call = self.calls.pop()
            returned.append(call)
            self.end_call(call)
        # The frames not matched yet are new calls, oldest first.
        known = len(self.calls)
        for frame in reversed(frames[: len(frames) - known]):
            self.call_count += 1
            call = Call(self.call_count, frame)
            self.calls.append(call)
            if frame.name() != "main":
                try:
                    call.finish = ReturnBreakpoint(call)
                except (ValueError, gdb.error):
                    pass
                event = {
                    "kind": "call",
                    "function": call.function,
                    "message": f"calls {call.function}",
                }
        if returned and event is None:
            call = returned[0]
            value = call.return_value
            event = {
                "kind": "return",
                "function": call.function,
                "value": value,
                "message": f"{call.function} returned" + (f" {value}" if value else ""),
            }
            if call.return_ended:
                event["dangling"] = True
                event["message"] += " a reference to an object that has ended (dangling)"
        return event

    def end_call(self, call):
        for instance in call.instances.values():
            instance.ended = True
            for root in instance.roots.values():
                root.ended = True
            self.ended_roots[:0] = list(instance.roots.values())
        if call.finish is not None and call.finish.is_valid():
            call.finish.delete()

    @staticmethod
    def blocks(frame):
        """The frame's blocks, innermost first, up to the function's own."""
        try:
            block = frame.block()
        except RuntimeError:
            return []
        chain = []
        while block is not None:
            chain.append(block)
            if block.function is not None:
                break
            block = block.superblock
        return chain

    def enter(self, instance, frame, block):
        """A block seen for the first time: its locals get ids and records."""
        for symbol in list(instance.symbols):
            value = frame.read_var(symbol, block)
            if value.is_optimized_out:
                if self.tracer.flags_recorded:
                    # Not an optimised build (the compiler says so): a local of
                    # code it dropped, as after an endless loop, even at -O0.
                    instance.symbols.remove(symbol)
                    continue
                raise Refused("optimised", f"{symbol.name} reads as <optimized out>")
            self.local_count += 1
            record = {
                "id": f"v{self.local_count}",
                "name": symbol.name,
                "type": values.type_name(symbol.type),
                "set": False,
            }
            if symbol.is_argument:
                record["parameter"] = True
            instance.records[(symbol.name, symbol.line)] = record
            if values.plain(symbol.type).code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
                record["refers_to"] = None
                continue
            if value.address is None:
                continue
            address = int(value.address)
            record["address"] = address
            record["size"] = symbol.type.sizeof
            instance.roots[(symbol.name, symbol.line)] = Root(
                record["id"], symbol.name, symbol.type, address, symbol.type.sizeof
            )

    def fill_fresh(self, call, frame, new):
        """Give the fill byte (see fill()) to the storage of the new blocks'
        locals that is provably fresh, so that a value never given shows. Only
        the newest frame's, in its own stack (a capture of a lambda is the
        closure's, in its caller's frame; a thread_local or an extern is not
        on the stack), clear of its parameters, its saved registers and the
        locals of its blocks already entered (a structured binding's storage
        may be one of theirs), and only a local whose declaration has not run:
        one declared on a later line, or in a block that has run none of its
        code: a function's (GCC's first stop in main may be at its closing
        brace's line), or another's on this line or on an earlier one that has
        no code at all (int x;). A declaration with code before the block's start ran there
        (Clang sets a range-for's variable on the for line, then stops in its
        body)."""
        if frame != gdb.newest_frame() or frame != gdb.selected_frame():
            return
        own = self.own_stack(call, frame)
        if own is None:
            return
        low, high, taken = own
        taken = list(taken)
        for instance in call.instances.values():
            for symbol in instance.symbols:
                root = instance.roots.get((symbol.name, symbol.line))
                if root is not None and (instance not in new or symbol.is_argument):
                    taken.append((root.address, root.size))
        line = frame.find_sal().line
        fills = []
        for instance in new:
            untouched = instance.untouched(frame)
            fixed = self.at_frame_offsets(instance.block)
            for symbol in instance.symbols:
                root = instance.roots.get((symbol.name, symbol.line))
                if (
                    root is None
                    or (symbol.name, symbol.line) not in fixed
                    or not root.size
                    or symbol.is_argument
                    or symbol.addr_class == gdb.SYMBOL_LOC_STATIC
                    or not (
                        symbol.line > line
                        or untouched
                        and (
                            instance.is_function or symbol.line == line or not self.has_code(symbol)
                        )
                    )
                    # A variable-length array: where and how long it is are
                    # computed from a pointer and a count not set yet.
                    or getattr(symbol.type, "dynamic", False)
                    # A std::string is always constructed, so it is left as it is:
                    # filled first, GCC 14's build of tests/memory/library_views.cpp
                    # crashed, following the fill bytes as a pointer.
                    or values.is_library("std::basic_string<")(symbol.type)
                ):
                    continue
                address, size = root.address, root.size
                if low <= address and address + size <= high and not overlaps(address, size, taken):
                    fills.append((address, size))
        # Now, but for storage a block left at this stop had: that waits until the left
        # block is read as it was left (the release build's blocks share storage).
        left = [(root.address, root.size) for root in self.left_now]
        now = [(a, n) for a, n in fills if not overlaps(a, n, left)]
        self.fill(now)
        self.fills.extend(fill for fill in fills if fill not in now)

    def has_code(self, symbol):
        """Whether the line a symbol is declared on has code of its own."""
        symtab = symbol.symtab
        if symtab is None:
            return True
        if symtab.filename not in self.line_tables:
            self.line_tables[symtab.filename] = symtab.linetable()
        return self.line_tables[symtab.filename].has_line(symbol.line)

    def at_frame_offsets(self, block):
        """The keys (name, line) of the block's own symbols that gdb locates at
        a fixed offset in their frame, read once per block from `info scope`,
        which lists the block's symbols first, in the order Python walks them:
        a structured binding of a reference (*hidden), a lambda's capture
        (__closure->count) or a variable-length array is elsewhere."""
        key = (block.start, block.end)
        if key not in self.offsets:
            found = set()
            try:
                text = gdb.execute(f"info scope *{block.start}", to_string=True)
            except gdb.error:
                text = ""
            described = re.split(r"^Symbol ", text, flags=re.MULTILINE)[1:]
            for symbol, words in zip(block, described):
                if not words.startswith(symbol.name + " is "):
                    found = set()  # not the listing expected: none is known to be fixed
                    break
                if FRAME_OFFSET.search(words):
                    found.add((symbol.name, symbol.line))
            self.offsets[key] = found
        return self.offsets[key]

    @staticmethod
    def own_stack(call, frame):
        """(lowest, end, slots): the stack the newest frame owns, from its stack
        pointer (less the red zone below it, which a function that calls none
        uses) to where its caller's begins, and the slots of the registers it
        saved there; None where gdb cannot say."""
        if call.own is None:
            try:
                text = gdb.execute("info frame", to_string=True)
            except gdb.error:
                return None
            top = re.match(r"Stack level \d+, frame at (0x[0-9a-f]+)", text)
            if top is None:
                return None
            word = gdb.lookup_type("void").pointer().sizeof
            saved = re.findall(r"\w+ at (0x[0-9a-f]+)", text.partition("Saved registers:")[2])
            call.own = (int(top.group(1), 16), [(int(slot, 16), word) for slot in saved])
        end, slots = call.own
        try:
            sp = int(frame.read_register("sp"))
        except (gdb.error, ValueError):
            return None
        return sp - RED_ZONE.get(frame.architecture().name(), 0), end, slots

    def fill(self, fills=None):
        """Write the fill byte over the storage given (by default, what waits for it)."""
        inferior = gdb.selected_inferior()
        for address, size in self.fills if fills is None else fills:
            try:
                inferior.write_memory(address, bytes([values.FILL]) * size)
            except gdb.MemoryError:
                pass
        if fills is None:
            self.fills = []

    def update(self, instance, frame, block, line, newest):
        fixed = self.at_frame_offsets(block)
        for symbol in instance.symbols:
            key = (symbol.name, symbol.line)
            record = instance.records[key]
            static = symbol.addr_class == gdb.SYMBOL_LOC_STATIC
            if symbol.is_argument or static or symbol.line < line:
                record["set"] = True
            if "refers_to" in record and record["set"] and record["refers_to"] is None:
                record["_frame"] = (frame, block, symbol)
            if record["set"] and key in instance.roots and key not in fixed and not static:
                # Found through a pointer (a structured binding of a reference):
                # where it is, once that pointer is set.
                try:
                    address = int(frame.read_var(symbol, block).address)
                except (gdb.error, TypeError, ValueError):
                    continue
                record["address"] = instance.roots[key].address = address

    def scope(self, reader, instance, ended=False):
        locals_ = []
        for symbol in instance.symbols:
            key = (symbol.name, symbol.line)
            record = instance.records[key]
            if ended and symbol.line <= instance.last_line:
                record["set"] = True
            if "refers_to" in record:
                locals_.append(self.reference(record))
                continue
            out = {k: v for k, v in record.items() if not k.startswith("_")}
            if not record["set"] or "address" not in record:
                out["value"] = None
                locals_.append(out)
                continue
            kept = record.get("_last")
            if (
                ended
                and kept is not None
                and values.plain(symbol.type).code == gdb.TYPE_CODE_STRUCT
            ):
                out.update(kept)  # destroyed by now: as last read
            else:
                released = self.tracer.targets.released
                read = reader.read(symbol.type, record["address"], symbol.name, record["id"])
                read.pop("type", None)
                if self.tracer.targets.released != released and kept is not None:
                    read = kept  # its destructor has freed its buffer: as it was before
                record["_last"] = read
                out.update(read)
            locals_.append(out)
        if ended:
            # As it was left: a pointer to a local that ended with it did not dangle.
            ids = {local["id"] for local in locals_}
            locals_ = [together(local, ids) for local in locals_]
        return {"first_line": instance.first_line, "locals": locals_}

    def unread_words(self, frame_records, frames):
        """The aligned words of objects that no local shows at this stop: the
        locals whose declarations have not run (one being made, a move's
        target), and the objects whose constructors or destructors of the
        student's run (their this). What may hold a block's address."""
        storage = [
            (record["address"], record["size"])
            for _, _, _, scopes, _ in frame_records
            for instance in scopes
            for record in instance.records.values()
            if not record["set"] and "address" in record
        ]
        for frame in frames:
            name = (frame.name() or "").split("(")[0].split("::")
            if len(name) < 2 or name[-1].lstrip("~") != name[-2].split("<")[0]:
                continue  # not a constructor or destructor
            try:
                this = frame.read_var("this")
                storage.append((int(this), values.plain(this.type).target().sizeof))
            except (gdb.error, ValueError, RuntimeError):
                pass
        words = set()
        for address, size in storage:
            if not 0 < size <= OBJECT_READ:
                continue
            try:
                data = values.read_bytes(address - address % 8, size + address % 8)
            except gdb.MemoryError:
                continue
            words.update(
                int.from_bytes(data[i : i + 8], "little") for i in range(0, len(data) - 7, 8)
            )
        return words

    def frames_top(self, newest):
        """Where the newest frame ends: its caller's stack pointer, or for main
        where the process's own stack starts. Only there are a full
        expression's temporaries over at a stop: a caller's, for the call in
        its expression, may still live (f(std::string("x")) with a view)."""
        try:
            older = newest.older()
            if older is not None:
                return int(older.read_register("sp"))
        except (gdb.error, ValueError):
            return None
        if self.stack_end is None:
            self.stack_end = [stack_end()]  # the same for the whole run: read once
        return self.stack_end[0]

    @staticmethod
    def referents(frame_records):
        """[(address, size)] of what each live reference names: the program's,
        and a range-for's own (__for_range), with an initializer list's array."""
        found = []
        for frame, _, _, scopes, _ in frame_records:
            for instance in scopes:
                named = [
                    record["_frame"]
                    for record in instance.records.values()
                    if "refers_to" in record and record.get("_frame") is not None
                ]
                made = [
                    (frame, instance.block, symbol)
                    for symbol in instance.block
                    if COMPILER_MADE.fullmatch(symbol.name)
                ]
                for where, block, symbol in named + made:
                    try:
                        value = where.read_var(symbol, block)
                        if values.plain(value.type).code == gdb.TYPE_CODE_REF:
                            value = value.referenced_value()
                        found.append((int(value.address), value.type.sizeof))
                        if str(values.plain(value.type)).startswith("std::initializer_list<"):
                            element = values.plain(value.type).template_argument(0)
                            count = int(value["_M_len"])
                            found.append((int(value["_M_array"]), count * element.sizeof))
                    except (gdb.error, gdb.MemoryError, RuntimeError, TypeError, ValueError):
                        pass
        return found

    def reference(self, record):
        out = {k: v for k, v in record.items() if not k.startswith("_")}
        where = record.get("_frame")
        if not record["set"] or where is None:
            out["refers_to"] = None
            return out
        frame, block, symbol = where
        try:
            value = frame.read_var(symbol, block).referenced_value()
            address = int(value.address)
        except (gdb.error, gdb.MemoryError, RuntimeError, TypeError):
            out["refers_to"] = None
            return out
        if not address:
            # Set, to nothing: GCC returns a reference to a local that has
            # ended as null. What it named is gone.
            out["refers_to"] = None
            out["dangling"] = True
            return out
        target = self.tracer.targets.points_to(
            address, values.plain(symbol.type).target(), (record["id"], 0), record["name"]
        )
        if target and "id" in target:
            out["refers_to"] = target["id"]
            out["path"] = target["path"]
            for flag in ("dangling", "freed"):  # what it names is gone: a dangling reference
                if target.get(flag):
                    out[flag] = True
        else:
            out["refers_to"] = None
            if target:  # set, to an object no variable is: a temporary it keeps, or a caller's
                out["unnamed_in"] = target["region"]
        return out

    def read_block(self, reader, root, state):
        block = root.block
        out = {
            "id": block.id,
            "type": "void",
            "address": block.address,
            "size": block.size,
            "state": state,
            "made_by": made_by(block),
            "made_at": block.made_at,
        }
        counts = shared_counts(block)
        if counts is not None:
            out["counts"] = counts
        if block.path:
            out["path"] = block.path
        if block.type is None:
            block.type = self.new_type(block)
        if block.type is None:
            out["value"] = None
            return out
        read = reader.read(
            block.type,
            block.address,
            block.path or f"*({hex(block.address)})",
            block.id,
            elements_base=block.elements_base,
        )
        read["size"] = block.size
        read["address"] = block.address
        if block.buffer_of is not None:
            out["buffer_of"] = block.buffer_of
            for cell in read.get("elements", []):
                if cell["index"] >= block.used:  # room to grow into: no value yet
                    for key in ("value", "initialised", "fields", "elements", "points_to"):
                        cell.pop(key, None)
                    cell["value"] = None
                    cell["spare"] = True
        block.last = read
        out.update(read)
        out["state"] = state
        return out

    def new_type(self, block):
        """The type a new expression on the block's line names (new Node{...}),
        where it fits the block: its type before a pointer holds it."""
        if block.made_by not in ("new", "new[]") or not block.made_at:
            return None
        lines = self.tracer.source_lines
        text = lines[block.made_at - 1] if block.made_at <= len(lines) else ""
        for name in NEW_EXPRESSION.findall(text):
            try:
                type_ = gdb.lookup_type(name.strip())
            except gdb.error:
                continue
            if type_.sizeof and block.made_by == "new" and type_.sizeof == block.size:
                return type_
            if type_.sizeof and block.made_by == "new[]" and block.size % type_.sizeof == 0:
                return type_.array(block.size // type_.sizeof - 1)
        return None

    def freed_block(self, block):
        out = {
            "id": block.id,
            "type": "void",
            "address": block.address,
            "size": block.size,
            "state": "freed",
            "made_by": made_by(block),
            "made_at": block.made_at,
        }
        # What it held is the allocator's now: no value.
        if block.last:
            out["type"] = block.last["type"]
        out["value"] = None
        for key, value in (
            ("freed_at", block.freed_at),
            ("freed_by", block.freed_by),
            ("buffer_of", block.buffer_of),
            ("reused_at", block.reused_at),
        ):
            if value is not None:
                out[key] = value
        if block.grew:
            out["grew"] = True
        return out


def made_by(block):
    """What made a block, as the trace names it: make_shared's one block of
    counts and object is make_shared's, not its operator new's."""
    return "std::make_shared" if block.helper == "std::make_shared" else block.made_by


def shared_counts(block):
    """A live make_shared block's {"use", "weak"}: libstdc++'s _Sp_counted_base,
    at the allocation's start, keeps its vtable pointer, the use count, then
    the weak count (one more than the weak_ptrs while any shared_ptr owns)."""
    if block.helper != "std::make_shared" or block.address == block.raw:
        return None
    try:
        data = values.read_bytes(block.raw + 8, 8)
    except gdb.MemoryError:
        return None
    use = int.from_bytes(data[:4], "little", signed=True)
    weak = int.from_bytes(data[4:], "little", signed=True) - (1 if use > 0 else 0)
    if use < 0 or weak < 0 or use > 1 << 30 or weak > 1 << 30:
        return None  # not counts yet: the block is being built
    return {"use": use, "weak": weak}
