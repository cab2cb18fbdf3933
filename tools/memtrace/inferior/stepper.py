# Runs inside gdb: steps through the student's functions one line at a time,
# over the library's, and records each stop as a step of a format 2 trace.
"""The stepping loop: the program started, stepped and stopped, its signals,
limits and output, and the end; each stop is recorded by frames.Stack."""

import json
import os
import re
import signal
import stat
import threading
import time
import tty

import gdb

from .. import errors, isolation
from . import values
from .frames import Refused, Stack
from .heap import NESTED, WATCHES, Heap, base_name, register
from .memory_map import MemoryMap
from .overflow import CharEndWatch
from .targets import Targets

# The signals gdb waits for in its main thread (gdb.block_signals blocks them
# from gdb 14 on): a thread of ours that took a SIGCHLD could leave gdb
# waiting for it for ever.
GDB_SIGNALS = {signal.SIGINT, signal.SIGCHLD, signal.SIGALRM, signal.SIGWINCH}
SI_KERNEL = 0x80  # a fault's si_code when the kernel knows no address
# An unset pointer holds the fill bytes; near them is a field or cell of what it
# would point at.
FILL_WORD = int.from_bytes(bytes([values.FILL]) * 8, "little")
GENERAL_REGISTERS = [
    *("rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "rsp"),
    *(f"r{number}" for number in range(8, 16)),
    *(f"x{number}" for number in range(31)),
]
# After stopping the program, how long a resume may go on before it is asked
# again, then before the program is killed.
AGAIN_AFTER, KILL_AFTER = 1.0, 3.0
SOURCE_CAP = 16 << 20  # bytes of the source read
LIBRARY_DEPTH = 10_000  # the library's frames in a row that a walk to main reads


def is_fill(value):
    return abs(value - FILL_WORD) < 4096


def start_thread(thread):
    """Start a thread with gdb's signals blocked in it."""
    old = signal.pthread_sigmask(signal.SIG_BLOCK, GDB_SIGNALS)
    try:
        thread.start()
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, old)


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


def at_line_start(frame):
    """Whether frame is at the start of one of its lines: where its line table
    says so, or where gdb stopped at the start of a function inlined there and
    reports the frame's line (GCC 14 at -O0 inlines an allocator's constructor,
    whose code begins before the line's own entry)."""
    sal = frame.find_sal()
    if frame.pc() == sal.pc:
        return True
    if sal.pc != 0 or sal.symtab is None:
        return False
    block = gdb.block_for_pc(frame.pc())
    return (
        block is not None
        and block.function is not None
        and block.start == frame.pc()
        and block.function.name != frame.name()
    )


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


def read_source(path):
    """The source's lines, read before the run: never through a link, never blocking on a
    FIFO, a regular file only (none: the trace then shows no code)."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except OSError:
        return []
    with open(fd, "rb") as file:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return []
        return file.read(SOURCE_CAP).decode("utf-8", "replace").splitlines()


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


class Tracer:
    def __init__(self, config):
        self.config = config
        self.steps = []
        self.stack = Stack(self)
        self.error_kind = None  # the error the step being recorded marks
        self.error_details = {}
        self.pending = []  # (kind, details) of faults seen since the last stop
        self.faults = {}  # kind -> how many steps marked one, in the order first seen
        self.reachable = set()  # ids of blocks a global points at once the program ends
        self.marked = set()  # (kind, line) marked since the last line's start
        self.crashed = False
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
        self.sleeper = None  # the first process of the program's pid namespace, if it has one
        self.student_file = None
        self.source_lines = []
        self.started = time.monotonic()
        self.flags_recorded = False
        self.end_watch = None  # the word past the heap block a pointer is at the end of
        self.char_watches = []  # the word past each char array of the newest frame

    # Hooks for the heap and the breakpoints.

    def step_number(self):
        return len(self.steps)

    def line_run(self):
        """The line running now: the last stop's."""
        return self.steps[-1]["line"] if self.steps else None

    def error(self, kind, **details):
        """A fault seen inside a breakpoint (a read of a freed block, a
        double free): marked once the run has stopped, and the run goes on."""
        self.pending.append((kind, details))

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
            # No expression the tracer evaluates runs the program's code (a[s + 1]
            # with an operator+ of the program's): it would change what it does.
            "may-call-functions off",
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
        # GCC records its flags (the -O level among them); Clang does not, and
        # then a local read as <optimized out> tells of an optimised build.
        self.flags_recorded = (main.symtab.producer or "").startswith("GNU ")
        level = optimisation(main.symtab)
        if level not in (None, "0", "g"):
            raise Refused("optimised", f"-O{level}")
        self.student_file = main.symtab.fullname()
        self.source_lines = read_source(self.student_file)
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
        if config.get("memory_limit"):
            # On the program alone: gdb itself needs room of its own.
            limit = int(config["memory_limit"])
            gdb.execute(f"set exec-wrapper /usr/bin/prlimit --as={limit} --data={limit} --")
        gdb.execute("break main", to_string=True)
        # From the run on: a global's initialiser may loop before main.
        self.watchdog = Watchdog(self, config["time_limit"])
        if config.get("isolate"):
            # Last before the run: once gdb has a pid namespace for its children, it can
            # start no thread of its own.
            self.sleeper = isolation.pid_namespace()
            if self.sleeper is not None:
                isolation.drop_capabilities()
        command = f"run < {config['stdin']} 2> {config['stderr']}"
        self.resumed = time.monotonic()
        try:
            gdb.execute(command, to_string=True)
        except gdb.error as error:
            raise Refused("cannot trace", str(error).strip().splitlines()[-1])
        finally:
            self.resumed = None
        inferior = gdb.selected_inferior()
        if not inferior.pid and self.exited:
            return False  # it ended before main (an exit, a signal): a run with no step
        if not inferior.pid:
            raise Refused("cannot trace", "the program did not start under gdb")
        self.pid = inferior.pid
        gdb.execute("delete", to_string=True)
        self.map = MemoryMap(self.pid, inferior.progspace.filename)
        self.heap = Heap(self.is_student, self)
        self.targets = Targets(self.map, self.heap)
        self.input_breakpoint = InputBreakpoint(self)
        self.catch_breakpoint = CatchBreakpoint()
        self.entries = [CallBreakpoint(address) for address in self.function_entries()]
        return True

    # The loop.

    def run(self):
        self.prepare()
        if not self.start():
            return self.finish_run()
        while True:
            stop = self.last_stop
            self.last_stop = None
            if self.interrupted:
                self.record_if_student()
                return self.end(self.interrupted)
            if self.exited:
                return self.finish_run()
            marked = self.mark_faults(stop) if self.pending else None
            if isinstance(stop, gdb.SignalEvent) and stop.stop_signal != "SIGTRAP":
                return self.crash(stop.stop_signal)
            frames = self.student_frames()
            if not frames or frames[-1].name() != "main":
                self.resume("continue")  # before main, or after it returned
                continue
            newest = gdb.newest_frame()
            if (
                newest != frames[0]
                or not at_line_start(newest)
                or marked == newest.find_sal().line  # a later part of the line just marked
            ):
                # In the library's code, or in the middle of a line: on to a line's start.
                self.leave_library(frames)
                continue
            self.marked = set()
            self.unwatch_end()  # the freed blocks' watches come first
            self.stack.record(frames)
            self.watch_end()
            self.watch_char_arrays()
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
            if not self.exited and not self.interrupted and not self.pending:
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
        """The student's frames, newest first, down to main; none past LIBRARY_DEPTH of the
        library's frames in a row (a recursion in code #line hides, whose every frame gdb
        would otherwise read, to gigabytes of its own memory)."""
        frames = []
        frame = gdb.newest_frame() if gdb.selected_inferior().pid else None
        others = 0
        while frame is not None:
            if self.is_student(frame.find_sal().symtab):
                frames.append(frame)
                others = 0
                if frame.name() == "main":
                    break
            else:
                others += 1
                if others > LIBRARY_DEPTH:
                    return []
            frame = frame.older()
        return frames

    def record_if_student(self, error=False):
        frames = self.student_frames()
        if frames:
            self.stack.record(frames, error=error)
            if error:
                self.steps[-1]["event"]["fault"] = self.error_kind

    def registers_left(self):
        used = sum(watch.words for watch in self.heap.watches.values())
        return WATCHES - used - (self.end_watch is not None) - len(self.char_watches)

    def watch_char_arrays(self):
        """Watch the word past each char array of the newest frame's, as many
        as the debug registers left allow: a copy past one is marked."""
        for scope in self.steps[-1]["frames"][0]["scopes"]:
            for local in scope["locals"]:
                type_ = local.get("type", "")
                if not (type_.startswith("char [") and local.get("size") and "address" in local):
                    continue
                if self.registers_left() <= 0:
                    return
                try:
                    self.char_watches.append(
                        CharEndWatch(self, local["name"], local["address"], local["size"])
                    )
                except (gdb.error, RuntimeError):
                    return

    def watch_end(self):
        """Watch the word past the end of a live heap block that a pointer or
        iterator of the newest frame points at the last cell of, or past: a
        read or write there (*it past a vector's end) is marked. It takes a
        debug register only where the freed blocks' watches leave one."""
        if sum(watch.words for watch in self.heap.watches.values()) >= WATCHES:
            return
        blocks = {block.id: block for block in self.heap.blocks if block.state == "live"}
        for scope in self.steps[-1]["frames"][0]["scopes"]:
            for local in scope["locals"]:
                block = blocks.get((local.get("points_to") or {}).get("id"))
                if block is None or not block.size or not local.get("value"):
                    continue
                try:
                    address = int(local["value"], 16)
                except ValueError:
                    continue
                end = block.address + block.size
                if end - 8 <= address <= end:
                    try:
                        self.end_watch = PastEndWatch(self, block, local["name"])
                    except (gdb.error, RuntimeError):
                        self.end_watch = None
                    return
        # Else a pointer into a call that has ended: its local's memory.
        for scope in self.steps[-1]["frames"][0]["scopes"]:
            for local in scope["locals"]:
                target = local.get("points_to") or {}
                if not (target.get("dangling") and "id" in target and local.get("value")):
                    continue
                try:
                    address = int(local["value"], 16)
                    self.end_watch = DeadCallWatch(self, address, local["name"])
                except (ValueError, gdb.error, RuntimeError):
                    self.end_watch = None
                    continue
                return

    def unwatch_end(self):
        for watch in [self.end_watch, *self.char_watches]:
            if watch is not None and watch.is_valid():
                watch.delete()
        self.end_watch = None
        self.char_watches = []

    def finish_run(self):
        """The program's end: a status, or a signal that gdb passed on (SIGALRM, SIGXCPU)."""
        self.reachable = self.stack.at_exit()
        if self.exit_code is None:
            try:
                number = gdb.parse_and_eval("$_exitsignal")
                name = None if number.type.code == gdb.TYPE_CODE_VOID else int(number)
            except gdb.error:
                name = None
            if name is not None:
                try:
                    name = signal.Signals(name).name
                except ValueError:
                    name = f"signal {name}"
                # No step to mark: the end alone says which signal ended it.
                self.error_kind, self.error_details = "signal", {"signal": name}
                self.signal_name = name
                return self.end("crashed")
        return self.end("finished")

    def mark_faults(self, stop):
        """Each fault seen since the last stop, on a step of its own where
        the student's code made it (once a kind per line run), then on as the
        program goes."""
        pending, self.pending = self.pending, []
        frames = self.student_frames()
        line = frames[0].find_sal().line if frames else None
        watched = isinstance(stop, gdb.BreakpointEvent) and any(
            each.type in (gdb.BP_WATCHPOINT, gdb.BP_ACCESS_WATCHPOINT, gdb.BP_READ_WATCHPOINT)
            for each in stop.breakpoints
        )
        if watched and frames and frames[0] == gdb.newest_frame():
            # A watchpoint stops after the access: the line is the instruction's before.
            line = gdb.find_pc_line(frames[0].pc() - 1).line or line
        for kind, details in pending:
            if (kind, line) in self.marked:
                continue
            self.marked.add((kind, line))
            self.faults[kind] = self.faults.get(kind, 0) + 1
            if frames:
                self.error_kind, self.error_details = kind, details
                self.stack.record(frames, error=True)
                step = self.steps[-1]
                step["event"]["fault"] = kind
                step["line"] = step["frames"][0]["line"] = line
        self.error_kind, self.error_details = None, {}
        return line

    def crash(self, signal_name):
        """A signal: an error step where it happened, worded for a student."""
        kind, details = self.signal_kind(signal_name)
        self.error_kind, self.error_details = kind, details
        self.crashed = True
        self.signal_name = signal_name
        self.record_if_student(error=True)
        return self.end("crashed")

    def signal_kind(self, name):
        address = code = None
        try:
            address = int(gdb.parse_and_eval("$_siginfo._sifields._sigfault.si_addr"))
            code = int(gdb.parse_and_eval("$_siginfo.si_code"))
        except gdb.error:
            pass
        if name in ("SIGSEGV", "SIGBUS"):
            # An address no pointer can hold (x86's non-canonical ones, such as
            # the fill bytes') faults with no address: the kernel's SI_KERNEL.
            if code == SI_KERNEL or (address is not None and is_fill(address)):
                if any(is_fill(value) for value in self.registers()):
                    return "unset pointer", {}
                return "impossible address", {}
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
            lines = self.error_lines()
            for number, line in enumerate(lines):
                thrown = re.fullmatch(
                    r"terminate called after throwing an instance of '(.+)'", line
                )
                if thrown:
                    what = lines[number + 1] if number + 1 < len(lines) else ""
                    if what.startswith("what():"):
                        what = what.removeprefix("what():").strip()
                        return "uncaught exception with what", {"type": thrown[1], "what": what}
                    return "uncaught exception", {"type": thrown[1]}
            if lines:
                return "abort with reason", {"reason": lines[-1]}
            return "abort", {}
        return "signal", {"signal": name}

    @staticmethod
    def registers():
        """The general registers' values, where gdb can read them."""
        found = []
        for name in GENERAL_REGISTERS:
            try:
                found.append(register(f"${name}"))
            except gdb.error:
                pass
        return found

    def error_lines(self):
        """What the program wrote to standard error, a line each, stripped."""
        # Through the descriptor the command opened before the run, never a path the program
        # could have swapped for a FIFO (which would block gdb) or a link.
        try:
            data = os.pread(self.config["stderr_fd"], 4 * self.config["output_limit"], 0)
        except (OSError, KeyError):
            return []
        text = data.decode("utf-8", "replace")
        return [line.strip() for line in text.splitlines() if line.strip()]

    def peak(self):
        """The program's peak address space in bytes, as the kernel counts it (VmPeak)."""
        try:
            with open(f"/proc/{self.pid}/status") as file:
                for line in file:
                    if line.startswith("VmPeak:"):
                        return int(line.split()[1]) << 10
        except (OSError, ValueError, IndexError):
            pass
        return None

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
            signal_name = getattr(self, "signal_name", None) or "a signal"
            if getattr(self, "signal_name", None):
                end["signal"] = self.signal_name
            line = self.steps[-1]["line"] if self.steps and "event" in self.steps[-1] else None
            # The faults it went on past, the one that led to the crash among them.
            after = " " + errors.after_faults(self.faults) if self.faults else ""
            end["message"] = (
                errors.end_message("crashed", line=line, what=what, signal=signal_name, after=after)
                if line
                else errors.end_message(
                    "crashed outside", what=what, signal=signal_name, after=after
                )
            )
        elif reason == "step budget":
            end["message"] = errors.end_message("step budget", steps=len(self.steps))
        elif reason == "time limit":
            end["message"] = errors.end_message("time limit", seconds=self.config["time_limit"])
        elif reason == "output limit":
            end["message"] = errors.end_message("output limit", limit=self.output.limit)
        if self.faults:
            end["faults"] = dict(self.faults)
            if reason in ("finished", "input"):
                end["message"] += " " + errors.after_faults(self.faults)
        if reason in ("finished", "input"):
            # What the program made and never freed, once it has ended: leaked.
            leaked = [
                {"id": block.id, "made_at": block.made_at, "size": block.size}
                for block in self.heap.blocks
                if block.state == "live" and block.made_at and block.id not in self.reachable
            ]
            if leaked:
                end["leaked"] = leaked
                end["message"] += errors.never_freed([block["made_at"] for block in leaked])
        if reason != "finished" and gdb.selected_inferior().pid:
            peak = self.peak()
            if peak is not None:
                end["peak"] = peak
            gdb.execute("kill", to_string=True)
        self.stop_threads()
        return end


class PastEndWatch(gdb.Breakpoint):
    """An access watchpoint on the word just past a live heap block's end:
    memory that is not the program's, though a pointer is about to reach it."""

    def __init__(self, tracer, block, pointer):
        end = block.address + block.size
        # The bytes from the end to the next word, in one debug register: aligned to their length.
        size = 8
        while end % size:
            size //= 2
        super().__init__(
            f"*(char (*)[{size}]) {end}", gdb.BP_WATCHPOINT, gdb.WP_ACCESS, internal=True
        )
        self.tracer = tracer
        self.block = block
        self.pointer = pointer
        self.end = end

    def stop(self):
        heap = self.tracer.heap
        if self.block.state != "live" or self.block.address + self.block.size != self.end:
            return False  # freed, or grown, since the stop that armed it
        made = heap.containing(self.end)
        if made is not None and made.state == "live" and made is not self.block:
            return False  # a block of the program's own begins there
        # The student's code, or a library template's with a source on its behalf;
        # not compiled library code, whose string functions read whole aligned words
        # past a string's end by design (valgrind replaces them).
        frame = gdb.newest_frame()
        for _ in range(16):
            if frame is None or base_name(frame.name()).startswith(NESTED):
                return False
            sal = frame.find_sal()
            if sal.symtab is None:
                return False
            if self.tracer.is_student(sal.symtab):
                owner = self.block.buffer_of or self.block.path or "a heap block"
                self.tracer.error("past block end", pointer=self.pointer, block=owner)
                return True
            frame = frame.older()
        return False


class DeadCallWatch(gdb.Breakpoint):
    """An access watchpoint on the word a pointer holds, where the local it
    pointed at was, in a call that has ended: the student's code using it,
    where no local of its newest call is now, uses memory that is not its own."""

    def __init__(self, tracer, address, pointer):
        word = address & ~7
        super().__init__(f"*(char (*)[8]) {word}", gdb.BP_WATCHPOINT, gdb.WP_ACCESS, internal=True)
        self.tracer = tracer
        self.address = address
        self.pointer = pointer

    def stop(self):
        frame = gdb.newest_frame()
        sal = frame.find_sal()
        if sal.symtab is None or not self.tracer.is_student(sal.symtab):
            return False  # a call of the library's, on its own frame there now
        # A call of the student's whose own local is there now uses its own.
        block = frame.block() if frame.is_valid() else None
        while block is not None:
            for symbol in block:
                if not symbol.is_variable and not symbol.is_argument:
                    continue
                try:
                    value = symbol.value(frame)
                    start = int(value.address) if value.address is not None else None
                except (gdb.error, TypeError, ValueError):
                    continue
                if start is not None and start <= self.address < start + value.type.sizeof:
                    return False
            if block.function is not None:
                break
            block = block.superblock
        # The pointer's own frame, or one below it: an access there, of the ended call's memory.
        if int(gdb.parse_and_eval("$sp")) > self.address:
            self.tracer.error("dead call", pointer=self.pointer)
            return True
        return False


class CallBreakpoint(gdb.Breakpoint):
    """The start of a function of the student's: the run stops there."""

    def __init__(self, address):
        super().__init__(f"*{address}", internal=True)


class CatchBreakpoint(gdb.Breakpoint):
    """Where a catch block begins, in the library: `next` over a line that
    throws would run on to the program's end, so the run stops here and the
    loop goes on to the catch block's first line."""

    def __init__(self):
        super().__init__("__cxa_begin_catch", internal=True)

    def stop(self):
        return not (gdb.newest_frame().name() or "").endswith("@plt")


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
    # The configuration's own descriptor stays gdb's: the program inherits only its input's
    # and error's, which it has as 0 and 2 anyway.
    os.set_inheritable(int(config_path.rsplit("/", 1)[1]), False)
    # Neither the program nor anything it starts may trace gdb or read its /proc files; in
    # a grader's job, where it can, it runs in a pid namespace where gdb has no pid.
    isolation.undumpable()
    # The trace leaves on this pipe, which the program must not inherit.
    result_fd = config["result_fd"]
    os.set_inheritable(result_fd, False)
    tracer = Tracer(config)
    try:
        end = tracer.run()
        # The source as read before the run: the program may have rewritten the file since.
        lines = tracer.source_lines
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
        if tracer.sleeper is not None:  # the namespace's first process: all in it end with it
            try:
                os.kill(tracer.sleeper, signal.SIGKILL)
            except OSError:
                pass
    # Closed at once: its end of file tells the command the trace is whole.
    with open(result_fd, "w", closefd=True) as file:
        file.write(json.dumps(result))  # dumps encodes in C, dump in Python
