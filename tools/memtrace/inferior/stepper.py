# Runs inside gdb: steps through the student's functions one line at a time,
# over the library's, and records each stop as a step of a format 2 trace.
"""The stepping loop: frames, scopes, locals, heap, events and the end."""

import json
import os
import signal
import threading
import time
import tty

import gdb

from .. import errors
from . import values
from .heap import Heap
from .memory_map import MemoryMap
from .targets import Root, Targets

ENDED_KEPT = 400  # ended locals kept, to name what a dangling pointer aims at
# The signals gdb waits for in its main thread (gdb.block_signals blocks them
# from gdb 14 on): a thread of ours that took a SIGCHLD could leave gdb
# waiting for it for ever.
GDB_SIGNALS = {signal.SIGINT, signal.SIGCHLD, signal.SIGALRM, signal.SIGWINCH}
# After stopping the program, how long a resume may go on before it is asked
# again, then before the program is killed.
AGAIN_AFTER, KILL_AFTER = 1.0, 3.0


def start_thread(thread):
    """Start a thread with gdb's signals blocked in it."""
    old = signal.pthread_sigmask(signal.SIG_BLOCK, GDB_SIGNALS)
    try:
        thread.start()
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, old)


class Refused(Exception):
    """The program cannot be traced faithfully: (kind, detail)."""


def optimisation(symtab):
    """The last -O level the compiler recorded (the one in force), or None."""
    levels = [flag[2:] or "1" for flag in (symtab.producer or "").split() if flag.startswith("-O")]
    return levels[-1] if levels else None


class Output:
    """The program's standard output: a terminal, so that it is line-buffered
    as it would be for a student, drained by a thread so that a program
    writing a lot never blocks, and read up to date at each stop."""

    def __init__(self, limit, on_limit):
        self.controller, self.terminal = os.openpty()
        tty.setraw(self.terminal)  # bytes as written: no "\n" to "\r\n"
        os.set_blocking(self.controller, False)
        self.data = bytearray()
        self.limit = limit
        self.on_limit = on_limit
        self.over = False
        self.lock = threading.Lock()
        self.done = False
        self.wake, self.waker = os.pipe()  # close() wakes the thread at once
        self.thread = threading.Thread(target=self.drain, daemon=True)
        start_thread(self.thread)

    def drain(self):
        import select

        while not self.done:
            ready, _, _ = select.select([self.controller, self.wake], [], [], 1)
            if self.controller in ready:
                self.read()

    def read(self):
        with self.lock:
            while True:
                try:
                    chunk = os.read(self.controller, 65536)
                except (BlockingIOError, OSError):
                    break
                if not chunk:
                    break
                room = self.limit - len(self.data)
                if len(chunk) > room and not self.over:
                    self.over = True
                    self.on_limit()
                self.data += chunk[: max(room, 0)]
            return len(self.text())

    def text(self):
        return self.data.decode("utf-8", "replace")

    def close(self):
        """Stop the thread before gdb exits: Python's threads must not
        outlive it."""
        self.done = True
        os.write(self.waker, b"x")
        self.thread.join(1)
        self.read()


class Watchdog:
    """The time limit, and a guard on every resume once the program was told
    to stop (time or output limit): asked again, then killed, so that no
    resume waits for ever."""

    def __init__(self, tracer, time_limit):
        self.tracer = tracer
        self.deadline = time.monotonic() + time_limit
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        start_thread(self.thread)

    def watch(self):
        tracer = self.tracer
        asked = None  # when the program was last asked to stop
        while not self.done.wait(0.1):
            now = time.monotonic()
            if tracer.interrupted is None and now >= self.deadline:
                tracer.interrupt("time limit")
            if tracer.interrupted is None or tracer.resumed is None:
                continue
            since = now - max(tracer.resumed, tracer.interrupted_at)
            if since >= KILL_AFTER:
                tracer.signal_program(signal.SIGKILL)
            elif since >= AGAIN_AFTER and (asked is None or now - asked >= AGAIN_AFTER):
                asked = now
                tracer.signal_program(signal.SIGINT)

    def stop(self):
        self.done.set()
        self.thread.join(1)


def children():
    """The processes gdb started: the program (or the shell that starts it)."""
    pids = []
    try:
        for task in os.listdir(f"/proc/{os.getpid()}/task"):
            with open(f"/proc/{os.getpid()}/task/{task}/children") as file:
                pids += [int(pid) for pid in file.read().split()]
    except OSError:
        pass
    return pids


class Instance:
    """One run of a block of a call: its locals, with ids."""

    def __init__(self, tracer, key, block, frame_id, is_function):
        self.key = key
        self.first_line = gdb.find_pc_line(block.start).line or 1
        self.last_line = self.first_line
        self.symbols = [
            symbol
            for symbol in block
            if (symbol.is_variable or symbol.is_argument) and symbol.type is not None
        ]
        self.is_function = is_function
        self.records = {}  # symbol name and line -> local record
        self.roots = {}
        self.frame_id = frame_id
        self.tracer = tracer
        self.ended = False


class Call:
    def __init__(self, number, frame):
        self.id = f"f{number}"
        self.frame = frame
        self.function = frame.name() or "?"
        self.instances = {}  # block key -> Instance
        self.returned = False
        self.return_value = None
        self.finish = None


class ReturnBreakpoint(gdb.FinishBreakpoint):
    """Where a call of the student's returns: its value, and that it ended."""

    def __init__(self, call):
        super().__init__(call.frame, internal=True)
        self.call = call

    def stop(self):
        self.call.returned = True
        value = self.return_value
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
            data, length = values.string_data(value)
            memory = gdb.selected_inferior().read_memory(data, min(length, 4096))
            return '"' + values.char_text(bytes(memory)) + '"'
        return " ".join(value.format_string(pretty_structs=False).split())[: values.OTHER_TEXT]
    except (gdb.error, gdb.MemoryError):
        return None


class Tracer:
    def __init__(self, config):
        self.config = config
        self.steps = []
        self.calls = []  # the student's calls on the stack, oldest first
        self.call_count = 0
        self.local_count = 0
        self.ended_roots = []  # newest first
        self.error_kind = None
        self.error_details = {}
        self.interrupted = None  # why the tool stopped the program
        self.interrupted_at = None
        self.resumed = None  # when the running resume began, if one is running
        self.output = None
        self.watchdog = None
        self.asked_input = False
        self.input_now = False
        self.exit_code = None
        self.exited = False
        self.last_stop = None
        self.pid = None
        self.student_file = None
        self.source_lines = []
        self.started = time.monotonic()

    # Hooks for the heap and the breakpoints.

    def step_number(self):
        return len(self.steps)

    def error(self, kind, **details):
        if self.error_kind is None:
            self.error_kind = kind
            self.error_details = details

    def interrupt(self, why):
        if self.interrupted is None:
            self.interrupted_at = time.monotonic()
            self.interrupted = why
            self.signal_program(signal.SIGINT)

    def signal_program(self, number):
        """Signal the program: gdb's child (found in /proc before `run` has
        returned, as no gdb call is safe outside gdb's thread)."""
        pids = [self.pid] if self.pid else children()
        for pid in pids:
            try:
                os.kill(pid, number)
            except OSError:
                pass

    def stop_threads(self):
        if self.watchdog is not None:
            self.watchdog.stop()
        if self.output is not None:
            self.output.close()

    def is_student(self, symtab):
        return symtab is not None and symtab.fullname() == self.student_file

    # Setting up.

    def prepare(self):
        for setting in (
            "pagination off",
            "confirm off",
            "print thread-events off",
            "suppress-cli-notifications on",
            "step-mode off",
            "disable-randomization on",
            "print inferior-events off",
        ):
            try:
                gdb.execute("set " + setting)
            except gdb.error:
                pass
        main = gdb.lookup_global_symbol("main")
        if main is None:
            functions = gdb.execute("info functions ^main$", to_string=True)
            raise Refused("no debug information" if "main" in functions else "no main", "")
        if main.symtab is None:
            raise Refused("no debug information", "")
        level = optimisation(main.symtab)
        if level not in (None, "0", "g"):
            raise Refused("optimised", f"-O{level}")
        self.student_file = main.symtab.fullname()
        with open(self.student_file, encoding="utf-8", errors="replace") as file:
            self.source_lines = file.read().splitlines()
        self.symtab = main.symtab
        gdb.events.stop.connect(self.on_stop)
        gdb.events.exited.connect(self.on_exit)

    def on_stop(self, event):
        self.last_stop = event

    def on_exit(self, event):
        self.exited = True
        if hasattr(event, "exit_code"):
            self.exit_code = event.exit_code

    def start(self):
        config = self.config
        gdb.execute("unset environment")
        gdb.execute("set cwd /")
        self.output = Output(config["output_limit"], lambda: self.interrupt("output limit"))
        gdb.execute(f"set inferior-tty {os.ttyname(self.output.terminal)}")
        gdb.execute("break main", to_string=True)
        # From the run on: a global's initialiser may loop before main.
        self.watchdog = Watchdog(self, config["time_limit"])
        command = f"run < {config['stdin']} 2> {config['stderr']}"
        self.resumed = time.monotonic()
        try:
            gdb.execute(command, to_string=True)
        except gdb.error as error:
            raise Refused("cannot trace", str(error).strip().splitlines()[-1])
        finally:
            self.resumed = None
        inferior = gdb.selected_inferior()
        if not inferior.pid:
            raise Refused("cannot trace", "the program did not start under gdb")
        self.pid = inferior.pid
        if config.get("pid"):
            with open(config["pid"], "w") as file:
                file.write(str(self.pid))  # for the command, should gdb have to be killed
        gdb.execute("delete", to_string=True)
        self.map = MemoryMap(self.pid, inferior.progspace.filename)
        self.targets = Targets(self.map)
        self.heap = Heap(self.is_student, self)
        self.input_breakpoint = InputBreakpoint(self)
        self.entries = [CallBreakpoint(address) for address in self.function_entries()]

    # The loop.

    def run(self):
        self.prepare()
        self.start()
        while True:
            stop = self.last_stop
            self.last_stop = None
            if self.interrupted:
                self.record_if_student()
                return self.end(self.interrupted)
            if self.exited:
                return self.finish_run()
            if isinstance(stop, gdb.SignalEvent) and stop.stop_signal != "SIGTRAP":
                return self.crash(stop.stop_signal)
            if self.error_kind:
                self.record_if_student(error=True)
                return self.end("crashed")
            frames = self.student_frames()
            if not frames or frames[-1].name() != "main":
                self.resume("continue")  # before main, or after it returned
                continue
            newest = gdb.newest_frame()
            if newest != frames[0] or newest.pc() != newest.find_sal().pc:
                # In the library's code, or in the middle of a line: on to a line's start.
                self.leave_library(frames)
                continue
            self.record(frames)
            if len(self.steps) >= self.config["max_steps"]:
                return self.end("step budget")
            self.resume("next")

    def function_entries(self):
        """Where each function of the student's file (but main) starts, past
        its prologue: `next` stops there, so a call of the student's is
        stepped into and the library's stepped over. (`step` with `skip` for
        the library's files took 12 times as long a step.)"""
        lines = {}
        for entry in self.symtab.linetable():
            block = gdb.block_for_pc(entry.pc)
            while block is not None and block.function is None:
                block = block.superblock
            if block is None or block.function.name.startswith(("main(", "_GLOBAL__", "__static")):
                continue
            lines.setdefault(block.start, set()).add(entry.pc)
        # The prologue ends where the function's second line entry starts.
        return [
            min((pc for pc in pcs if pc > start), default=start) for start, pcs in lines.items()
        ]

    def resume(self, command):
        self.resumed = time.monotonic()
        try:
            gdb.execute(command, to_string=True)
        except gdb.error as error:
            if not self.exited and not self.interrupted and self.error_kind is None:
                text = str(error)
                if "not being run" in text or "exited" in text:
                    self.exited = True
                elif self.last_stop is None:
                    raise
        finally:
            self.resumed = None

    def leave_library(self, frames):
        if gdb.newest_frame() == frames[0]:
            self.resume("next")  # the middle of a line of the student's
        else:
            self.resume("finish")  # a library function with a source of its own

    def student_frames(self):
        """The student's frames, newest first, down to main."""
        frames = []
        frame = gdb.newest_frame() if gdb.selected_inferior().pid else None
        while frame is not None:
            if self.is_student(frame.find_sal().symtab):
                frames.append(frame)
                if frame.name() == "main":
                    break
            frame = frame.older()
        return frames

    def record_if_student(self, error=False):
        frames = self.student_frames()
        if frames:
            self.record(frames, error=error)

    def finish_run(self):
        return self.end("finished")

    def crash(self, signal_name):
        """A signal: an error step where it happened, worded for a student."""
        kind, details = self.signal_kind(signal_name)
        self.error(kind, **details)
        self.signal_name = signal_name
        self.record_if_student(error=True)
        return self.end("crashed")

    def signal_kind(self, name):
        address = None
        try:
            address = int(gdb.parse_and_eval("$_siginfo._sifields._sigfault.si_addr"))
        except gdb.error:
            pass
        if name in ("SIGSEGV", "SIGBUS"):
            if address is not None and address < 4096:
                return "null pointer", {}
            if address is not None:
                block = self.heap.containing(address)
                if block is not None and block.state == "freed":
                    return "freed block", {}
                stack = self.map.stack()
                sp = int(gdb.parse_and_eval("$sp"))
                if (stack and stack[0] - (1 << 20) <= address < stack[0] + 65536) or abs(
                    address - sp
                ) < 65536:
                    return "stack overflow", {}
                return "bad address", {"address": hex(address)}
            return "bad address", {"address": "?"}
        if name == "SIGFPE":
            return "divide by zero", {}
        if name == "SIGABRT":
            self.output.read()
            reason = self.last_error_line()
            if reason:
                return "abort with reason", {"reason": reason}
            return "abort", {}
        return "signal", {"signal": name}

    def last_error_line(self):
        try:
            with open(self.config["stderr"], errors="replace") as file:
                lines = [line.strip() for line in file.read().splitlines() if line.strip()]
        except OSError:
            return None
        return lines[-1] if lines else None

    def end(self, reason):
        self.watchdog.stop()
        end = {"reason": reason}
        if reason == "finished":
            end["status"] = self.exit_code if self.exit_code is not None else 0
            if self.asked_input and not self.config["stdin_given"]:
                end["reason"] = "input"
                end["message"] = errors.end_message("input", status=end["status"])
            else:
                end["message"] = errors.end_message("finished", status=end["status"])
        elif reason == "crashed":
            what = errors.runtime(self.error_kind, **self.error_details)
            if getattr(self, "signal_name", None):
                end["signal"] = self.signal_name
            line = self.steps[-1]["line"] if self.steps and "event" in self.steps[-1] else None
            end["message"] = (
                errors.end_message("crashed", line=line, what=what)
                if line
                else errors.end_message("crashed outside", what=what)
            )
        elif reason == "step budget":
            end["message"] = errors.end_message("step budget", steps=len(self.steps))
        elif reason == "time limit":
            end["message"] = errors.end_message("time limit", seconds=self.config["time_limit"])
        elif reason == "output limit":
            end["message"] = errors.end_message("output limit", limit=self.output.limit)
        if reason != "finished" and gdb.selected_inferior().pid:
            gdb.execute("kill", to_string=True)
        self.stop_threads()
        return end

    # One stop.

    def record(self, frames, error=False):
        self.map.refresh()
        self.heap.arm()
        event = self.match_calls(frames)
        if self.input_now:
            event = event or {"kind": "input", "message": "reads standard input"}
            self.input_now = False
        frame_records = []
        live_roots = []
        ended_now = []
        line = frames[0].find_sal().line
        for depth, (frame, call) in enumerate(zip(frames, reversed(self.calls[-len(frames) :]))):
            frame_line = frame.find_sal().line
            chain = self.blocks(frame)
            keys = [(block.start, block.end) for block in chain]
            ended = [instance for key, instance in call.instances.items() if key not in keys]
            for instance in ended:
                del call.instances[instance.key]
                instance.ended = True
                for root in instance.roots.values():
                    root.ended = True
                self.ended_roots[:0] = list(instance.roots.values())
            for key, block in zip(keys, chain):
                if key not in call.instances:
                    instance = Instance(self, key, block, call.id, block.function is not None)
                    call.instances[key] = instance
                    self.enter(instance, frame, block)
            scopes = []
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
        for block in self.heap.blocks:
            root = getattr(block, "root", None)
            if root is None:
                root = block.root = Root(
                    block.id, None, block.type, block.address, block.size, block
                )
            root.size = block.size
            heap_roots.append(root)
        ran = self.steps[-1]["line"] if self.steps else 0
        hint = self.source_lines[ran - 1] if 0 < ran <= len(self.source_lines) else ""
        self.targets.begin(live_roots, self.ended_roots, heap_roots, hint)
        reader = values.Reader(self.targets)
        out_frames = []
        for frame, call, frame_line, scopes, ended in frame_records:
            out_frames.append(
                {
                    "id": call.id,
                    "function": call.function,
                    "line": frame_line,
                    "scopes": [self.scope(reader, instance) for instance in scopes],
                }
            )
        # The heap, breadth first from the locals: the first pointer to reach
        # a block names it.
        done = 0
        blocks = {}
        while done < len(self.targets.reached):
            root = self.targets.reached[done]
            done += 1
            blocks[root.id] = self.read_block(reader, root, "live")
        self.targets.counting = False
        for out, (_, _, _, _, ended) in zip(out_frames, frame_records):
            if ended:
                out["ended"] = [self.scope(reader, instance, ended=True) for instance in ended]
        heap = []
        for root in heap_roots:
            block = root.block
            if root.id in blocks:
                heap.append(blocks[root.id])
            elif block.state == "freed":
                heap.append(self.freed_block(block))
            else:
                state = "live" if block.made_in_step == len(self.steps) else "leaked"
                heap.append(self.read_block(reader, root, state))
        step = {"line": line, "output_end": self.output.read(), "frames": out_frames, "heap": heap}
        if error:
            kind = self.error_kind
            event = {"kind": "error", "message": errors.runtime(kind, **self.error_details)}
            if getattr(self, "signal_name", None):
                event["signal"] = self.signal_name
        if event:
            step["event"] = event
        self.steps.append(step)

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
        """A block seen for the first time: its locals get ids, and their
        storage the fill byte, since none of its declarations has run yet."""
        inferior = gdb.selected_inferior()
        for symbol in instance.symbols:
            value = frame.read_var(symbol, block)
            if value.is_optimized_out:
                raise Refused("optimised", f"{symbol.name} reads as <optimized out>")
            self.local_count += 1
            record = {
                "id": f"v{self.local_count}",
                "name": symbol.name,
                "type": str(symbol.type),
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
            static = symbol.addr_class == gdb.SYMBOL_LOC_STATIC
            if not symbol.is_argument and not static and symbol.type.sizeof:
                try:
                    inferior.write_memory(address, bytes([values.FILL]) * symbol.type.sizeof)
                except gdb.MemoryError:
                    pass

    def update(self, instance, frame, block, line, newest):
        for symbol in instance.symbols:
            record = instance.records[(symbol.name, symbol.line)]
            static = symbol.addr_class == gdb.SYMBOL_LOC_STATIC
            if symbol.is_argument or static or symbol.line < line:
                record["set"] = True
            if "refers_to" in record and record["set"] and record["refers_to"] is None:
                record["_frame"] = (frame, block, symbol)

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
                read = reader.read(symbol.type, record["address"], symbol.name, record["id"])
                read.pop("type", None)
                record["_last"] = read
                out.update(read)
            locals_.append(out)
        return {"first_line": instance.first_line, "locals": locals_}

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
        target = self.targets.points_to(
            address, values.plain(symbol.type).target(), (record["id"], 0), record["name"]
        )
        if target and "id" in target:
            out["refers_to"] = target["id"]
            out["path"] = target["path"]
        else:
            out["refers_to"] = None
        return out

    def read_block(self, reader, root, state):
        block = root.block
        out = {
            "id": block.id,
            "type": "void",
            "address": block.address,
            "size": block.size,
            "state": state,
            "made_by": block.made_by,
            "made_at": block.made_at,
        }
        if block.path:
            out["path"] = block.path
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
        block.last = read
        out.update(read)
        out["state"] = state
        return out

    def freed_block(self, block):
        out = {
            "id": block.id,
            "type": "void",
            "address": block.address,
            "size": block.size,
            "state": "freed",
            "made_by": block.made_by,
            "made_at": block.made_at,
        }
        if block.last:
            out.update({k: v for k, v in block.last.items() if k not in ("address", "size")})
        out["state"] = "freed"
        return out


class CallBreakpoint(gdb.Breakpoint):
    """The start of a function of the student's: the run stops there."""

    def __init__(self, address):
        super().__init__(f"*{address}", internal=True)


class InputBreakpoint(gdb.Breakpoint):
    """libc's read of standard input: the program asked for input."""

    def __init__(self, tracer):
        super().__init__("read", internal=True)
        self.tracer = tracer
        self.register = tracer.heap.registers[0] if tracer.heap.registers else None

    def stop(self):
        if self.register and int(gdb.parse_and_eval(self.register)) == 0:
            self.tracer.asked_input = True
            self.tracer.input_now = True
        return False


def main(config_path):
    with open(config_path) as file:
        config = json.load(file)
    tracer = Tracer(config)
    try:
        end = tracer.run()
        with open(tracer.student_file, encoding="utf-8", errors="replace") as file:
            lines = file.read().splitlines()
        result = {
            "format": 2,
            "source": {"file": os.path.basename(tracer.student_file), "lines": lines},
            "output": tracer.output.text(),
            "steps": tracer.steps,
            "end": end,
        }
        if tracer.asked_input or config["stdin_given"]:
            result["input"] = {"given": config["stdin_given"], "asked": tracer.asked_input}
    except Refused as refusal:
        result = {"refusal": refusal.args[0], "detail": refusal.args[1]}
    except gdb.error as error:
        result = {"refusal": "gdb failed", "detail": str(error).strip()}
    finally:
        tracer.stop_threads()
    # Whole or not at all: the command may read it while gdb is still ending.
    with open(config["result"] + ".part", "w") as file:
        file.write(json.dumps(result))  # dumps encodes in C, dump in Python
    os.replace(config["result"] + ".part", config["result"])
