# memory-trace's command line: builds the student's file, traces it under gdb
# and writes the trace (format 2), its text views, pictures and page.
"""usage: memory-trace SOURCE.cpp [OUTDIR]
       memory-trace PROGRAM [OUTDIR]

Traces one run of a small C++ program under gdb, a line at a time: it steps
into every function defined in the program's own source file and over the
library's, and records at every stop the frames (newest first) with their
parameters and locals, and the heap blocks that the program's own new, new[],
malloc, calloc and realloc made (and std::make_unique and make_shared, called
from it). A block is its object: past the count that new[] keeps before an
array of a class with a destructor, or the counts make_shared keeps before
its object. Given SOURCE.cpp it builds the file itself
(-O0 -g -Wall, with $CXX, else the C++ compiler of the project's CMake build,
else c++); given a PROGRAM, that must be a debug build (-O0 -g).

It empties OUTDIR (default: a folder named after the source, swap.cpp ->
swap-memory) and writes into it:

  trace.json           the trace, format 2, described below
  *.txt, *.svg         a text view and a picture (Graphviz) per block of main,
                       and of the whole of main where it has no blocks, or
                       has variables of its own outside them
  call-NAME.svg        a picture of each function's first call, at its last
                       step: its frame on top of its callers'
  step-through.html    a page stepping through the trace: the source, the
                       output so far, the frames and the heap; self-contained
  .memory-trace        the marker that says memory-trace made this folder: it
                       refuses to empty a non-empty folder without one

options:
  --stdin FILE         feed FILE to standard input (default: no input at all,
                       end of file at once; the trace says if it asked)
  --max-steps N        stop after N steps (default 1000)
  --time-limit S       stop after S seconds of wall time (default 20)
  --output-limit B     stop after B bytes of standard output (default 1000000)
  --memory-limit B     let the program have at most B bytes of address space
                       (default: no limit): past it, new and malloc fail
  --trace-only         write trace.json alone: no views, pictures or page
                       (for a checker, which reads the trace only)

Exit status: 0 when the trace finished (the program's own status is in
end.status), 1 when the tool could not trace (one line says why), 2 when the
traced program failed: crashed, or hit the step budget, the time limit or the
output limit. The trace and the pictures are written all the same.

The trace (JSON; tools/memtrace/schema/trace-v2.json is its schema):
  "format": 2, "source": {"file", "lines"}, "program": {"compiler", "flags"},
  "output"   all the program wrote to standard output, once
  "errors"   all it wrote to standard error
  "input"    {"given", "asked"}: whether --stdin fed it, whether it read it
  "steps"    one per stop, below
  "end"      {"reason", "status"?, "signal"?, "message", "faults"?,
             "leaked"?}; reason is one of "finished", "crashed" (a signal
             ended it), "step budget", "time limit", "output limit",
             "input" (it asked for input, got none, and otherwise
             finished); faults counts the faults the run went on past, by
             kind ({"read freed": 2}); leaked lists the blocks never freed
             once the program ended ({"id", "made_at", "size"})
A step: {"line" (about to run), "output_end" (how much of "output" was
written by then), "frames", "heap", "globals"?, "event"?, "bounds"?}.
  frames   newest first: {"id" (one per call), "function", "line",
           "scopes" (innermost first, the function's own last:
           {"first_line", "locals"}), "ended"? (blocks left since the last
           step, as they were left)}
  heap     blocks {"id", "type", "address", "size", "state": "live" | "freed"
           | "leaked", "path"? (*head, *(*head).next), "made_by", "made_at",
           "freed_by"?, "freed_at"?, "reused_at"? (a newer block has its
           address: drawn once, as the new one), "buffer_of"? (a
           std::vector's elements or a long std::string's characters, made
           by "std::vector" or "std::string"; cells named v[0], ...;
           "grew": true once the vector moved them; a std::list's,
           std::map's or std::set's nodes, each a block made by it, its
           elements' cells the links to them, in order), "counts"? (a
           std::make_shared block's {"use", "weak"}: its shared_ptrs and
           weak_ptrs; freed_by "shared_ptr" once they let it go)}; a freed
           block has no value
  globals  the file's globals and statics, as locals with ids g1, g2, ...
  event    {"kind": "call" | "return" | "error" | "input", "function"?,
           "value"? (what a return returned, as text), "dangling"? (a
           returned reference to what ended with the call), "message"?,
           "signal"?, "fault"? (an error's kind: "read freed", "double free",
           "mismatched delete", "past block end", "past array end",
           "null pointer", ...)}; a fault the program goes on past (a read
           of a freed block) is an error on a step of its own, at the line
           that made it, and the run goes on
  bounds   the line indexes an array outside its cells (the run goes on):
           {"kind": "past end" | "before start", "message", "array",
           "index", "length", "wrote"}
A local: {"id" (the same at every step), "name", "type", "address", "size",
"set", "initialised"?, "value", "parameter"?, "points_to"?, "characters_at"?,
"fields"? [{"name", ...}], "elements"? [{"index", ...}], "length"?}:
  set          its declaration has run; before that, value is null
  initialised  false when its declaration ran without giving it a value
  value        as the program would print it: 5, 1.1, 'A', true, 0x7ffe...
               or "nullptr", "ABCD\\0" (a char array), "ABCD" (std::string);
               null where fields or elements show it
  elements     an array's cells (a char array's, a std::array's, a vector's
               buffer's, where "spare": true marks room to grow into); past
               16 cells, the first 10 and last 3 only
  buffer       a std::vector's or std::string's {"size", "capacity"}; a
               vector points_to its buffer, a short string has its
               "characters" as cells, a long one's characters_at is a block
  view         a std::string_view's or std::span's {"length"}, points_to its
               first char or element; value null once what it views is gone
  use_count    a std::shared_ptr's
  has_value    a std::optional's: false when empty; else its one field,
               value(), is its value
  empty        true for a std::function that holds no function; one that
               does has its closure's captures as fields, or, kept on the
               heap, points_to its target, a block made by "std::function"
  reference    true for a reference member: no value; points_to names
               what it is another name for
  as_text      a library type not drawn as memory (std::unordered_map,
               ...): its value is its elements as text
A reference is {"id", "name", "type", "set", "refers_to" (the id of what it
names; null while not set), "path"}, with no address and no value; set, to
an object no variable is (a temporary), refers_to is null and "unnamed_in"
its region; set to no address (GCC's reference to a local that has ended),
refers_to is null and "dangling" true.
"points_to" is:
  null                                   a null pointer
  {"id", "path"}                         a local or heap block and the part of
                                         it: "x", "a[2]", "pt.y", "(*head).next"
  ... "offset": N                        N bytes inside that part
  ... "dangling": true                   its block or call has ended
  ... "freed": true                      its heap block was freed, with
                                         "freed_at", and "buffer_of" and
                                         "grew" for a vector's old buffer
  ... "past_end": true                   one past an array's end (path: a[5]),
                                         a vector's last element (its end(),
                                         v[4] of a vector of 4, if spare) or
                                         a list's, map's or set's (m[2])
  {"region", "text"?, "path"?}           elsewhere: "read-only data" (a string
                                         literal, with its text), "static
                                         data" (the library's globals),
                                         "code" (a function, with its name), ...
  ... "dangling": true                   a view's, into stack memory no
                                         variable holds: a temporary, ended
  ... "freed": true                      a view's, into memory the library
                                         freed since (a temporary string's),
                                         with "freed_at"

How the trace is made, and what it means:
- Addresses are the traced run's: gdb turns address randomisation off, runs
  the program with its working directory /, and empties its environment, so
  that a trace repeats. Empty is not quite empty: the program gets PWD=/
  (from the shell gdb starts it with), and nothing else.
- Standard output is a terminal, so it is line-buffered as for a student.
- Uninitialised: each call's locals, before its first line runs, and each
  block from new or malloc (not calloc) are filled with the byte 0xA5; a
  value whose bytes all still hold it is "initialised": false. A program that
  reads such a value sees 0xA5 bytes, not leftovers from earlier calls. Only
  storage no declaration has set yet is filled, in the call's own stack
  frame: never a lambda's copy of what it captured, a name bound to another
  object, a static or a thread_local, so a program whose behaviour is
  defined prints the same traced as untraced.
- A block no pointer reaches any more (from any frame's locals, through
  pointers, fields, elements and other blocks), nor a register (a value being
  returned), is "leaked" from that step on.
- A read of a freed block (through hardware watchpoints: the newest one's
  first 32 bytes, the three before it their first word) is an error, and the trace ends there, as it does at a
  signal (a null pointer, a pointer never set, a freed block, a recursion too
  deep, a division by zero, an abort, an exception nothing catches) and at a
  second delete of a block. A caught exception goes on to its catch block.
"""

import argparse
import json
import os
import resource
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

if __package__ in (None, ""):
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from memtrace import errors, isolation  # noqa: E402

TOOL = "memory-trace"
HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
ENTRY = HERE / "inferior" / "entry.py"
MARKER = ".memory-trace"
SOURCES = (".cpp", ".cc", ".cxx", ".c++", ".C")
FLAGS = ["-O0", "-g", "-Wall"]
GDB_GRACE = 30  # seconds gdb gets beyond the time limit before it is killed
EXIT_GRACE = 1  # seconds gdb gets to exit once it has written the trace


class Refusal(Exception):
    """Why the tool could not trace, in words; its kind (errors.REFUSALS's key) as data."""

    def __init__(self, text, kind=None):
        super().__init__(text)
        self.kind = kind
        self.gdb_status = None  # gdb's exit status, where gdb ended without a trace
        self.gdb_peak = None  # bytes, the peak memory of gdb and what it reaped


def refuse(kind, **details):
    raise Refusal(errors.refusal(kind, **details), kind)


def need(command, package):
    path = shutil.which(command)
    if path is None:
        refuse("missing tool", command=command, package=package)
    return path


class Parser(argparse.ArgumentParser):
    def error(self, message):
        refuse("usage", detail=message)

    def print_help(self, file=None):
        print(__doc__.strip(), file=file)


def arguments(argv):
    parser = Parser(prog=TOOL, add_help=True)
    parser.add_argument("target")
    parser.add_argument("outdir", nargs="?")
    parser.add_argument("--stdin", metavar="FILE")
    parser.add_argument("--max-steps", type=positive, default=1000)
    parser.add_argument("--time-limit", type=positive_float, default=20.0)
    parser.add_argument("--output-limit", type=positive, default=1_000_000)
    parser.add_argument("--memory-limit", type=positive)
    parser.add_argument("--trace-only", action="store_true")
    # A grader's job sets these from its limits; run by hand, gdb itself has no cap.
    parser.set_defaults(gdb_grace=GDB_GRACE, gdb_memory=None)
    return parser.parse_args(argv)


def positive(text):
    try:
        number = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text}")
    if number <= 0:
        raise argparse.ArgumentTypeError(f"must be above 0: {text}")
    return number


def positive_float(text):
    try:
        number = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text}")
    if not number > 0:
        raise argparse.ArgumentTypeError(f"must be above 0: {text}")
    return number


def compiler():
    """$CXX, else the project's CMake C++ compiler, else c++."""
    if os.environ.get("CXX"):
        return shlex.split(os.environ["CXX"])
    for cache in (ROOT / "build" / "CMakeCache.txt", ROOT / "build" / "dev" / "CMakeCache.txt"):
        try:
            for line in cache.read_text(errors="replace").splitlines():
                if line.startswith("CMAKE_CXX_COMPILER:"):
                    return [line.split("=", 1)[1].strip()]
        except OSError:
            continue
    return ["c++"]


def build(source, folder):
    """Build the source at -O0 -g into folder: (program, compiler, flags)."""
    cxx = compiler()
    if shutil.which(cxx[0]) is None:
        refuse("no compiler", compiler=cxx[0])
    flags = list(FLAGS)
    version = subprocess.run([*cxx, "--version"], capture_output=True, text=True, check=False)
    if "clang" in version.stdout.lower():
        flags.append("-fstandalone-debug")  # so that gdb sees the library's class layouts
    program = Path(folder, "program")
    result = subprocess.run(
        [*cxx, *flags, "-o", str(program), str(source)], capture_output=True, text=True, check=False
    )
    if result.returncode != 0:
        lines = result.stderr.splitlines()
        first = next(
            (line for line in lines if " error: " in line or "error:" in line),
            lines[0] if lines else f"{cxx[0]} failed",
        )
        refuse("compile error", path=source, detail=first.strip())
    if result.stderr:
        sys.stderr.write(result.stderr)  # the warnings, as the compiler said them
    return program, " ".join(cxx), " ".join(flags)


def advice(given, program):
    if given == "source":
        return errors.ADVICE["source"]
    for folder in Path(program).resolve().parents:
        if (folder / "CMakeCache.txt").exists():
            return errors.ADVICE["cmake"]
    return errors.ADVICE["program"]


def check_outdir(outdir):
    """Refuse early a folder that memory-trace did not make."""
    if outdir.exists() and not outdir.is_dir():
        refuse("cannot write", outdir=outdir, detail="not a folder")
    if outdir.is_dir() and any(outdir.iterdir()) and not (outdir / MARKER).exists():
        refuse("not our folder", outdir=outdir)


def empty_outdir(outdir):
    try:
        outdir.mkdir(parents=True, exist_ok=True)
        for entry in outdir.iterdir():
            if entry.is_dir() and not entry.is_symlink():
                shutil.rmtree(entry)
            else:
                entry.unlink()
        (outdir / MARKER).write_text("made by memory-trace, which empties this folder each run\n")
    except OSError as error:
        refuse("cannot write", outdir=outdir, detail=error.strerror or str(error))


def unnamed(folder, data=b""):
    """A file with no name in any folder, holding data: what the program gets of it is the
    descriptor alone, which it cannot swap for a link or a FIFO, nor use to find a folder."""
    file = tempfile.TemporaryFile(dir=folder)
    file.write(data)
    file.flush()
    file.seek(0)
    os.set_inheritable(file.fileno(), True)
    return file


def run_gdb(gdb, program, options, folder, given):
    data = b""
    if options.stdin:
        try:
            data = Path(options.stdin).read_bytes()
        except OSError as error:
            refuse("bad input file", path=options.stdin, detail=error.strerror or str(error))
    # The program's standard input and error, and gdb's configuration, are files of no
    # folder's: nothing the program can name is read once it has run. The trace comes back
    # on a pipe, which only gdb holds.
    stdin, stderr = unnamed(folder, data), unnamed(folder)
    result_read, result_write = os.pipe()
    config = {
        "result_fd": result_write,
        "stdin": f"/proc/self/fd/{stdin.fileno()}",
        "stdin_given": options.stdin is not None,
        "stderr": f"/proc/self/fd/{stderr.fileno()}",
        "stderr_fd": stderr.fileno(),
        "max_steps": options.max_steps,
        "time_limit": options.time_limit,
        "output_limit": options.output_limit,
        "memory_limit": options.memory_limit,
        "isolate": getattr(options, "isolate", False),
    }
    config_file = unnamed(folder, json.dumps(config).encode())
    # Read-only from here on, to the program as to all of its uid: nothing in it is read
    # after the run, and the program (which could change the mode back) finds none of it.
    os.chmod(folder, 0o500)
    # Without the C library's separate debug information (libc6-dbg), gdb
    # starts in half the time, and steps as on a machine that lacks it.
    command = [
        gdb,
        "-nx",
        "-batch",
        "-iex",
        "set debug-file-directory",
        "-iex",
        "set debuginfod enabled off",
        "-ex",
        f"python import sys; sys.argv = {[str(ENTRY), f'/proc/self/fd/{config_file.fileno()}']!r}",
        "-x",
        str(ENTRY),
        str(program),
    ]
    environment = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "SHELL": "/bin/sh",
        "LANG": "C.UTF-8",
        # Two arenas: else each of gdb's threads may reserve 64 MiB of address space of its
        # own on a busy machine, and its memory limit counts the reservations.
        "MALLOC_ARENA_MAX": "2",
    }
    path = program if given == "program" else options.target
    limit = options.time_limit + options.gdb_grace
    reader = ResultReader(result_read)
    held = (result_write, stdin.fileno(), stderr.fileno(), config_file.fileno())
    try:
        output, status, hung = supervise(
            command, environment, limit, reader, held, options.gdb_memory
        )
    finally:
        reader.join(1)
        stdin.close()
        config_file.close()
    with stderr:
        errors_text = os.pread(stderr.fileno(), 4 * options.output_limit, 0)
    # gdb -batch ends with status 0 even when the script failed: the pipe tells.
    if reader.over:
        refuse("gdb failed", path=path, detail=f"its trace is over {TRACE_CAP >> 20} MiB")
    if hung and not reader.whole:
        refuse("gdb hung", path=path, seconds=int(limit))
    try:
        trace = json.loads(reader.data) if reader.whole else None
    except ValueError:
        trace = None
    if not isinstance(trace, dict):
        lines = [line for line in (output or "").strip().splitlines() if line.strip()]
        detail = lines[-1] if lines else "no trace written"
        try:
            refuse("gdb failed", path=path, detail=detail)
        except Refusal as refusal:
            refusal.gdb_status = status  # negative: the signal that ended gdb
            # The kernel's count of the largest peak among the children reaped so far: gdb's
            # own, or the program's (gdb reaped it), or the compiler's.
            refusal.gdb_peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss << 10
            raise
    kind = trace.get("refusal")
    if kind is not None:
        refuse(kind, path=path, detail=trace.get("detail", ""), advice=advice(given, program))
    trace["errors"] = errors_text.decode("utf-8", "replace")[: options.output_limit]
    return trace


TRACE_CAP = 256 << 20  # bytes of a trace read from gdb


class ResultReader(threading.Thread):
    """Reads gdb's trace from its pipe to the end, within TRACE_CAP."""

    def __init__(self, fd):
        super().__init__(daemon=True)
        self.fd, self.data, self.whole, self.over = fd, b"", False, False
        self.start()

    def run(self):
        chunks, size = [], 0
        with open(self.fd, "rb", buffering=0) as pipe:
            while block := pipe.read(1 << 20):
                size += len(block)
                if size > TRACE_CAP:
                    self.over = True
                    return
                chunks.append(block)
        self.data, self.whole = b"".join(chunks), size > 0


def supervise(command, environment, limit, reader, held, memory):
    """Run gdb for at most limit seconds, and at most EXIT_GRACE once it has
    sent the trace, or ended its pipe without one: (what it printed, or None when it
    had to be killed; its status; whether it ran past limit).
    gdb's group is killed then, and whatever is left of what it started (the
    program, what that started) comes to this process as their parents end,
    and is killed too, so that nothing is left running. Only processes this
    one holds are signalled: gdb, and its own children not yet reaped, whose
    pids no other process can be given meanwhile."""
    isolation.subreaper()

    def limited():
        # gdb's own, apart from the program's, which the stepper's wrapper sets on it: the
        # soft limit alone, so that the wrapper may set the program's above it.
        _, hard = resource.getrlimit(resource.RLIMIT_AS)
        if hard != resource.RLIM_INFINITY:
            memory_now = min(memory, hard)
        else:
            memory_now = memory
        resource.setrlimit(resource.RLIMIT_AS, (memory_now, hard))

    result_write = held[0]
    try:
        gdb = subprocess.Popen(
            command,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
            errors="replace",
            env=environment,
            cwd="/",
            start_new_session=True,
            pass_fds=held,
            preexec_fn=limited if memory else None,
        )
    finally:
        os.close(result_write)  # gdb's copy is the only one: its end is the trace's end
    deadline = time.monotonic() + limit
    written = None  # when the trace was whole
    while True:
        try:
            output = gdb.communicate(timeout=0.25)[0]
            end_children()
            return output, gdb.returncode, False
        except subprocess.TimeoutExpired:
            pass
        now = time.monotonic()
        if written is None and not reader.is_alive():
            written = now
        if now >= deadline or (written is not None and now - written >= EXIT_GRACE):
            break
    kill(lambda: os.killpg(gdb.pid, signal.SIGKILL))
    try:
        gdb.communicate(timeout=1)
    except subprocess.TimeoutExpired:
        pass  # a pipe held open by something that escaped: give up on its output
    end_children()
    return None, gdb.returncode, written is None


def kill(how):
    try:
        how()
    except OSError:
        pass  # gone already


def children():
    """This process's children: each stays ours, its pid its own, until it is reaped."""
    pids = []
    try:
        for task in os.listdir("/proc/self/task"):
            with open(f"/proc/self/task/{task}/children") as file:
                pids += [int(pid) for pid in file.read().split()]
    except (OSError, ValueError):
        pass
    return pids


def end_children():
    """Kill and reap every child of this process, round after round, until none is left:
    orphans come to this process (a subreaper) as the processes above them end."""
    for _ in range(200):
        pids = children()
        if not pids:
            return
        for pid in pids:
            kill(lambda: os.kill(pid, signal.SIGKILL))
        time.sleep(0.01)
        for pid in pids:
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass


def write(trace, outdir, dot, trace_only):
    """trace.json, then the text views, pictures and page; the views to print."""
    try:
        (outdir / "trace.json").write_text(json.dumps(trace, indent=1) + "\n")
    except OSError as error:
        refuse("cannot write", outdir=outdir, detail=error.strerror or str(error))
    if trace_only:
        return ""
    from memtrace import render  # only here: --trace-only starts faster without it

    return render.write_outputs(trace, outdir, dot)


def main(argv):
    options = arguments(argv)
    target = Path(options.target)
    given = "source" if target.suffix in SOURCES else "program"
    if not target.exists():
        refuse("not found", path=options.target)
    if given == "program" and (not target.is_file() or not os.access(target, os.X_OK)):
        refuse("not executable", path=options.target)
    outdir = Path(options.outdir) if options.outdir else Path(f"{target.stem}-memory")
    gdb = need("gdb", "gdb")
    dot = None if options.trace_only else need("dot", "graphviz")
    check_outdir(outdir)
    with tempfile.TemporaryDirectory(prefix="memory-trace-") as folder:
        if given == "source":
            program, cxx, flags = build(target.resolve(), folder)
        else:
            program, cxx, flags = target.resolve(), None, None
        trace = run_gdb(gdb, program, options, folder, given)
    if cxx:
        trace["program"] = {"compiler": cxx, "flags": flags}
    ordered = {
        key: trace[key]
        for key in ("format", "source", "program", "output", "errors", "input", "steps", "end")
        if key in trace
    }
    empty_outdir(outdir)
    views = write(ordered, outdir, dot, options.trace_only)
    if views:
        print(views, end="" if views.endswith("\n") else "\n")
    end = ordered["end"]
    if options.trace_only:
        print(f"{TOOL}: wrote {len(ordered['steps'])} steps into {outdir / 'trace.json'}")
    else:
        print(
            f"{TOOL}: wrote {len(ordered['steps'])} steps into {outdir}; "
            f"the page: {outdir / 'step-through.html'}"
        )
    return 0 if end["reason"] in ("finished", "input") else 2


def entry():
    try:
        sys.exit(main(sys.argv[1:]))
    except Refusal as refusal:
        print(f"{TOOL}: {refusal}", file=sys.stderr)
        sys.exit(1)
    except KeyboardInterrupt:
        sys.exit(130)


if __name__ == "__main__":
    entry()
