# The checker's UNTRUSTED half: builds a student's file and traces it, writing only into a work folder.
"""usage: run.py SOURCE WORKDIR [--time-limit SECONDS] [--output-limit BYTES]
       run.py --job --limits JSON [--build-in DIR]

Compiles SOURCE once (-std=c++17 -O0 -g -Wall -Wextra) into WORKDIR/program,
then traces that program with tools/memory-trace into WORKDIR/trace/ under a
time limit and an output cap. It writes only into WORKDIR:

    compile.log    everything the compiler said
    program        the build
    trace/         the tracer's trace.json (alone: the judge and the grader draw
                   what they show from it)
    tracer.log     what the tracer printed
    run.json       {"format": 1, "file", "compiler", "compiled", "compile_log",
                    "compile_status", "compile_peak" (bytes, the kernel's count
                    of the compiler's peak memory), "traced", "tracer_status",
                    "tracer_error", "stopped", "refused"}

With --job (a grader's sandbox runs it so, as the sandbox's first process),
the grader's limits come as JSON (--limits), the source on standard input,
the work is done in the current folder (or, with --build-in DIR, in a new
folder of DIR named as check-practice names its own), and the record, with the trace under
"trace", goes to standard output alone (where the tracer refused, with
"tracer_refusal", its kind, and gdb's "gdb_status" and "gdb_peak"):
nothing the program can reach holds that pipe, and this process and gdb are
undumpable, so a process of the program's uid can neither read nor write
what they hold.

This half runs the student's code (and compiles it, which reads files), so a
grader runs it in a sandbox; judge.py reads what it left, and trusts none of it.
"""

import argparse
import json
import os
import resource
import shutil
import signal
import stat
import subprocess
import sys
import threading
from pathlib import Path

FORMAT = 1
TOOLS = Path(__file__).resolve().parents[1]
TRACER = TOOLS / "memory-trace"
sys.path.insert(0, str(TOOLS))
from grader.limits import Limits  # noqa: E402

LIMITS = Limits()  # check-practice's defaults; a grader's job is handed its own
TIME_LIMIT = LIMITS.trace
OUTPUT_LIMIT = LIMITS.output
FLAGS = ["-std=c++17", "-O0", "-g", "-Wall", "-Wextra"]


def compiler():
    """The C++ compiler: $CXX if set, else c++ (on Debian, g++ by default)."""
    return os.environ.get("CXX") or "c++"


MEMORY_LIMIT = None  # bytes of address space for the compiler, set by --job's limits
ISOLATED = False  # a job in a user namespace of its own, as its root (see memtrace.isolation)


def limited():
    """In the child, before it starts: no core files, no file beyond FILE_LIMIT."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    if ISOLATED:  # the compiler gets none of the namespace root's capabilities
        from memtrace import isolation

        isolation.drop_capabilities()
    if MEMORY_LIMIT:
        resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))
    # Never above a limit already set (a grader's sandbox may set a lower one).
    _, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    limit = LIMITS.file if hard == resource.RLIM_INFINITY else min(LIMITS.file, hard)
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))


def launch(command, log, timeout, **options):
    """Run command in a session of its own, output into the file log; the exit status, or
    None when it overran timeout and its whole process group was killed."""
    with open(log, "wb") as out:
        process = subprocess.Popen(
            command,
            stdin=subprocess.DEVNULL,
            stdout=out,
            stderr=subprocess.STDOUT,
            start_new_session=True,
            preexec_fn=limited,
            **options,
        )
        overran = threading.Event()

        def kill():
            overran.set()
            killpg(process.pid)

        # A timer rather than wait(timeout), which polls and so adds up to 50 ms to each run.
        timer = threading.Timer(timeout, kill)
        timer.start()
        try:
            status = process.wait()
        finally:
            timer.cancel()
            killpg(process.pid)  # whatever it left running (a fork, gdb's inferior) goes with it
        return None if overran.is_set() else status


def killpg(pid):
    try:
        os.killpg(pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def tail(path):
    """A log, never through a link nor blocking on a FIFO, a regular file only."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except OSError:
        return ""
    with open(fd, "rb") as file:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return ""
        text = file.read(4 * LIMITS.log).decode("utf-8", "replace")
    cap = LIMITS.log
    return text if len(text) <= cap else text[:cap] + "\n[... cut]\n"


def is_clang(cxx):
    try:
        version = subprocess.run([cxx, "--version"], capture_output=True, text=True, timeout=20)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return "clang" in version.stdout.lower()


def run(source, workdir, time_limit=TIME_LIMIT, output_limit=OUTPUT_LIMIT, cxx=None):
    """Build and trace source in workdir; the record, also written to workdir/run.json."""
    source, workdir = Path(source).resolve(), Path(workdir)
    workdir.mkdir(parents=True, exist_ok=True)
    cxx = cxx or compiler()
    record = {
        "format": FORMAT,
        "file": source.name,
        "compiler": cxx,
        "compiled": False,
        "compile_log": "",
        "traced": False,
        "tracer_status": None,
        "tracer_error": None,
        "stopped": None,
        "refused": None,
    }
    for old in ("program", "trace"):
        path = workdir / old
        if path.is_dir():
            shutil.rmtree(path)
        elif path.exists():
            path.unlink()
    try:
        record.update(build(source, workdir, cxx))
        if record["compiled"]:
            record.update(trace(workdir, time_limit, output_limit))
    except OSError as error:
        record["refused"] = f"cannot run {error.filename or cxx}: {error.strerror}"
    (workdir / "run.json").write_text(json.dumps(record, indent=1) + "\n")
    return record


def build(source, workdir, cxx):
    flags = FLAGS + (["-fstandalone-debug"] if is_clang(cxx) else [])
    command = [cxx, *flags, str(source), "-o", str(workdir / "program")]
    if shutil.which(cxx) is None:
        return {"refused": f"no C++ compiler {cxx}: install the g++ package (or set CXX)"}
    status = launch(command, workdir / "compile.log", LIMITS.compile)
    log = tail(workdir / "compile.log")
    if status is None:
        log += f"\n{source.name}: error: compiling took over {LIMITS.compile:.0f} seconds\n"
    # The kernel's count of the compiler's peak memory (the largest of the children waited
    # for so far), never what it said: its log quotes the source.
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss << 10
    record = {"compiled": status == 0, "compile_log": log, "flags": " ".join(flags)}
    return dict(record, compile_status=status, compile_peak=peak)


def trace(workdir, time_limit, output_limit):
    command = [
        sys.executable,
        str(TRACER),
        "--trace-only",
        str(workdir / "program"),
        str(workdir / "trace"),
        "--time-limit",
        f"{time_limit:g}",
        "--output-limit",
        str(output_limit),
    ]
    # The tracer stops the program itself at time_limit; the margin is for gdb's own start
    # and end, and this outer limit is the last resort.
    wall = time_limit + LIMITS.gdb_grace
    status = launch(command, workdir / "tracer.log", wall)
    record = {"traced": status in (0, 2), "tracer_status": status}
    if status is None:
        record["stopped"] = f"stopped after {wall:g} seconds: the tracer did not finish"
    elif status not in (0, 2):
        lines = [line for line in tail(workdir / "tracer.log").splitlines() if line.strip()]
        record["tracer_error"] = lines[-1] if lines else f"the tracer failed with status {status}"
    return record


def job(limits, build_in=None):
    """The grader's job: the source on stdin, the record and trace on stdout. build_in: a
    folder to build and trace in a new folder of, named as check-practice names its own."""
    global MEMORY_LIMIT, ISOLATED, LIMITS
    LIMITS = limits
    from memtrace import isolation

    # While this process has one thread, and before it is undumpable (which makes its /proc
    # files root's, its uid_map among them): gdb then can give the program a pid namespace.
    ISOLATED = isolation.user_namespace()
    isolation.undumpable()
    data = sys.stdin.buffer.read(limits.source)
    channel = os.fdopen(os.dup(1), "w")
    # Nothing started from here may hold the channel, or the sandbox's stdin.
    null = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1):
        os.dup2(null, fd)
    os.close(null)
    os.set_inheritable(channel.fileno(), False)
    MEMORY_LIMIT = limits.memory
    workdir = Path.cwd()
    source = workdir / "worksheet.cpp"
    source.write_bytes(data)
    if build_in is not None:
        workdir = scratch_like_checker(build_in)
    cxx = compiler()
    record = {"format": FORMAT, "file": source.name, "compiler": cxx, "compiled": False}
    record.update(compile_log="", traced=False, tracer_error=None, stopped=None, refused=None)
    record.update(isolated=ISOLATED)
    try:
        record.update(build(source, workdir, cxx))
        if record["compiled"]:
            record.update(trace_here(workdir, limits))
    except OSError as error:
        record["refused"] = f"cannot run {error.filename or cxx}: {error.strerror}"
    finally:
        if build_in is not None:
            shutil.rmtree(workdir, ignore_errors=True)
    channel.write(json.dumps(record))
    channel.close()
    return 0


def scratch_like_checker(where):
    """A new folder in where, its real path as long as check-practice's own on a machine
    without TMPDIR (/tmp/check-practice-XXXXXXXX): the program's stack starts where a
    student's check-practice has it, and its addresses are the same."""
    import tempfile

    base = Path(where).resolve()
    wanted = len("/tmp/check-practice-") + 8  # tempfile's names end in 8 random characters
    prefix = "check-practice-"[: max(1, wanted - len(str(base)) - 1 - 8)]
    return Path(tempfile.mkdtemp(prefix=prefix, dir=base))


def trace_here(workdir, limits):
    """Trace workdir/program in this process; the trace comes back on gdb's pipe."""
    import importlib
    import tempfile

    tracer = importlib.import_module("memtrace.__main__")
    argv = [str(workdir / "program"), "--trace-only", "--time-limit", f"{limits.trace:g}"]
    argv += ["--output-limit", str(limits.output), "--memory-limit", str(limits.memory)]
    try:
        options = tracer.arguments(argv)
        options.isolate = ISOLATED
        options.gdb_grace, options.gdb_memory = limits.gdb_grace, limits.gdb_memory
        gdb = tracer.need("gdb", "gdb")
        with tempfile.TemporaryDirectory(prefix="trace-", dir=workdir) as folder:
            trace = tracer.run_gdb(gdb, workdir / "program", options, folder, "program")
    except tracer.Refusal as refusal:
        record = {"tracer_error": f"memory-trace: {refusal}", "tracer_refusal": refusal.kind}
        return dict(record, gdb_status=refusal.gdb_status, gdb_peak=refusal.gdb_peak)
    trace["program"] = {"compiler": compiler(), "flags": " ".join(FLAGS)}
    return {"traced": True, "tracer_status": 0, "trace": trace}


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="run.py",
        description=__doc__.split("\n\n")[1],
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("source", nargs="?")
    parser.add_argument("workdir", nargs="?")
    parser.add_argument("--job", action="store_true")
    parser.add_argument("--limits", help="the grader's limits, as JSON (with --job)")
    parser.add_argument("--build-in", help="with --job, build in a new folder there")
    parser.add_argument("--time-limit", type=float, default=TIME_LIMIT)
    parser.add_argument("--output-limit", type=int, default=OUTPUT_LIMIT)
    args = parser.parse_args(argv)
    if args.job:
        try:
            limits = Limits.from_json(args.limits or "{}")
        except (ValueError, TypeError):
            parser.error("--limits takes the grader's limits as JSON")
        return job(limits, args.build_in)
    if args.source is None or args.workdir is None:
        parser.error("give SOURCE and WORKDIR, or --job")
    record = run(args.source, args.workdir, args.time_limit, args.output_limit)
    return 0 if record["traced"] else 1


if __name__ == "__main__":
    sys.exit(main())
