# The lab's job, the sandbox's first process: builds one pasted program and traces it.
"""usage: job.py --time S --output B --memory B --compile S

Reads one request on standard input, a JSON object {"name", "source",
"input", "compiler"} (source and input in base64, input null for none; the
compiler's command as a list), and writes one record on standard output:

    {"compiled": bool, "compile_log": str, "trace": {...}}   traced
    {"compiled": bool, "compile_log": str, "refusal": str}   not traced

The build is memory-trace's own (its flags, the compiler the service names),
and the trace is memory-trace's run_gdb, so the service renders from it what
memory-trace would. The compiler runs under the job's memory limit and
compile time; the program under the tracer's limits. Nothing this starts holds
the record's pipe, and this process is undumpable (see memtrace.isolation).
"""

import argparse
import base64
import json
import os
import resource
import subprocess
import sys
import tempfile
from pathlib import Path

TOOLS = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TOOLS))

from memtrace import __main__ as tracer  # noqa: E402
from memtrace import isolation  # noqa: E402


def compile_program(cxx, source, program, memory, seconds):
    """memory-trace's build of source with the command cxx, capped: (compiled, log, flags)."""
    flags = list(tracer.FLAGS)
    try:
        version = subprocess.run([*cxx, "--version"], capture_output=True, text=True, timeout=20)
        if "clang" in version.stdout.lower():
            flags.append("-fstandalone-debug")
    except (OSError, subprocess.TimeoutExpired):
        return False, f"cannot run the compiler {cxx[0]}", flags

    def capped():
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        resource.setrlimit(resource.RLIMIT_AS, (memory, memory))

    command = [*cxx, *flags, "-o", str(program), str(source)]
    try:
        done = subprocess.run(
            command,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=seconds,
            preexec_fn=capped,
        )
    except subprocess.TimeoutExpired:
        return False, f"{source.name}: error: compiling took over {seconds:g} seconds\n", flags
    log = done.stderr.decode(errors="replace")
    return done.returncode == 0, log, flags


def job(options):
    isolated = isolation.user_namespace()
    isolation.undumpable()
    request = json.loads(sys.stdin.buffer.read())  # the service's own, of its limits' size
    channel = os.fdopen(os.dup(1), "w")
    null = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1):
        os.dup2(null, fd)
    os.close(null)
    os.set_inheritable(channel.fileno(), False)
    name = Path(request["name"]).name
    record = {"compiled": False, "compile_log": ""}
    # Where memory-trace builds on a machine without TMPDIR: the same path, so the
    # program's stack starts where the teacher's own run of memory-trace has it.
    with tempfile.TemporaryDirectory(prefix="memory-trace-", dir="/tmp") as folder:
        source = Path.cwd() / name
        source.write_bytes(base64.b64decode(request["source"]))
        program = Path(folder, "program")
        cxx = request["compiler"]
        compiled, log, flags = compile_program(
            cxx, source, program, options.memory, options.compile
        )
        record.update(compiled=compiled, compile_log=log)
        if compiled:
            record.update(trace(options, request, program, folder, isolated))
            if "trace" in record:
                record["trace"]["program"] = {"compiler": " ".join(cxx), "flags": " ".join(flags)}
    channel.write(json.dumps(record))
    channel.close()
    return 0


def trace(options, request, program, folder, isolated):
    argv = [str(program), "--time-limit", f"{options.time:g}"]
    argv += ["--output-limit", str(options.output), "--memory-limit", str(options.memory)]
    if request.get("input") is not None:
        given = Path(folder, "given-input")
        given.write_bytes(base64.b64decode(request["input"]))
        argv += ["--stdin", str(given)]
    try:
        arguments = tracer.arguments(argv)
        arguments.isolate = isolated
        gdb = tracer.need("gdb", "gdb")
        return {"trace": tracer.run_gdb(gdb, program, arguments, folder, "program")}
    except tracer.Refusal as refusal:
        return {"refusal": str(refusal)}


def main():
    parser = argparse.ArgumentParser(prog="job.py", description=__doc__.split("\n\n")[1])
    parser.add_argument("--time", type=float, required=True)
    parser.add_argument("--output", type=int, required=True)
    parser.add_argument("--memory", type=int, required=True)
    parser.add_argument("--compile", type=float, required=True)
    return job(parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
