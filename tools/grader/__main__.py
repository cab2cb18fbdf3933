# grade-practice's command line: grade a folder of submissions into OUTDIR.
"""usage: grade-practice [--jobs N] [--time SECONDS] [--memory SIZE] [--disk SIZE]
                      [--processes N] [--no-sandbox] [--exercise NAME] [--key FILE]
                      SUBMISSIONS OUTDIR

Grades a class's worksheets. SUBMISSIONS holds one entry per student: a .cpp
file (alice.cpp) or a folder holding worksheet.cpp (alice/worksheet.cpp); the
entry's name is the student's id. Names starting with a dot are skipped;
anything else is refused, and so is a symbolic link, a hard link (a file
with another name elsewhere), a named pipe or a device, saying why.

Each submission is built and traced by tools/check-practice's untrusted half
in a job of its own inside a bubblewrap sandbox: no network, no file of the
machine's but the system's own, an unprivileged uid (run by root, one of its
own per job), a pid namespace whose processes all end with the job, and a
fixed environment. Each job has its limits: wall and CPU time, memory (a
cgroup where the grader can make one, an address-space limit otherwise),
one disk quota for all it writes (a tmpfs of its own), and processes. Its
record comes back on a pipe the program cannot reach, and is judged outside
the sandbox, in a process with limits of its own, against the answer key.

Where bubblewrap cannot run (a container, a chroot), a grader run by root
runs each job as an unprivileged uid of its own instead, in a folder of its
own, without network where a namespace can be made, and ends every process
of that uid with the job; run by anyone else, it refuses. --no-sandbox runs
students' code without bubblewrap (as you, with your files, unless you are
root), says so on screen and in summary.html, and still ends what it started.

It writes, into OUTDIR (made mode 0700; an OUTDIR it did not make is refused):
  grades.csv            a row per student: id, one column per problem (1 or 0),
                        total, status (graded, does not compile, timed out,
                        crashed, used more than ... of memory, could not be
                        traced, refused)
  ID/feedback.txt       the checker's feedback to that student
  ID/step-through.html  the step-through page of their program, where it traced
  summary.html          the class table and each problem's pass rate, offline

A run that stops early (a crash, a time limit) keeps the problems whose
blocks finished before the stop, graded as they ran; the rest score 0.

Run it again after an interruption (Ctrl-C, SIGTERM): it keeps what is done
and grades the rest; a submission whose file changed since, or that was
graded under other limits, is graded again.

Exit status: 0 when every submission was graded, 1 when some could not be
(does not compile, timed out, crashed, a limit, refused), 2 when nothing could
be done (a bad argument, an unusable OUTDIR or answer key, no sandbox, the
grader unable to write its own files), 130 or 143 when interrupted.

options:
  --jobs N          grade N at a time (default: one per core)
  --time SECONDS    wall time for each traced run (default: 10); the whole
                    job, compiling included, gets 100 seconds more
  --memory SIZE     memory for each job (default: 1G)
  --disk SIZE       all the files a job may write, together (default: 256M)
  --processes N     processes a job may have at once (default: 64)
  --no-sandbox      run students' code without bubblewrap (see above)
  --exercise NAME   the answer key's exercise (default: the one for worksheet.cpp)
  --key FILE        the answer key (default: practice/answers.toml)
"""

import argparse
import hashlib
import os
import signal
import sys
from pathlib import Path

from . import grading, sandbox
from .limits import Limits, parse_size

TOOLS = Path(__file__).resolve().parents[1]
PROG = "grade-practice"


class Parser(argparse.ArgumentParser):
    def error(self, message):
        sys.stderr.write(f"{PROG}: {message} (see {PROG} --help)\n")
        sys.exit(2)

    def format_help(self):
        return __doc__


def fail(message):
    sys.stderr.write(f"{PROG}: {message}\n")
    return 2


def main(argv=None):
    parser = Parser(prog=PROG)
    parser.add_argument("submissions", type=Path)
    parser.add_argument("outdir", type=Path)
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--no-sandbox", action="store_true")
    parser.add_argument("--exercise")
    parser.add_argument("--key", type=Path)
    parser.add_argument("--time", type=float, default=10.0)
    parser.add_argument("--memory", default="1G")
    parser.add_argument("--disk", default="256M")
    parser.add_argument("--processes", type=int, default=64)
    args = parser.parse_args(argv)
    try:
        memory, disk = parse_size(args.memory), parse_size(args.disk)
    except ValueError:
        return fail("--memory and --disk take a size: 1G, 512M, 2000000")
    if memory < 64 << 20:
        return fail("--memory takes at least 64M: gdb and the compiler need it")
    if args.processes < 8:
        return fail("--processes takes a number from 8 up")
    if args.jobs < 1:
        return fail("--jobs takes a number from 1 up")
    if args.time <= 0:
        return fail("--time takes a number of seconds above 0")
    if not args.submissions.is_dir():
        return fail(f"{args.submissions} is not a folder of submissions")

    from checker import key

    key_path = args.key or key.DEFAULT
    try:
        data = key.load(key_path)
        exercise = key.choose(data, "worksheet.cpp", args.exercise)
        key_hash = hashlib.sha256(Path(key_path).read_bytes()).hexdigest()
    except key.BadKey as error:
        return fail(str(error))

    # Every refusal of the arguments comes before the sandbox's, wherever it can run.
    try:
        grading.check_outdir(args.outdir)
    except grading.Refusal as error:
        return fail(str(error))

    box = sandbox.Sandbox(TOOLS, enabled=not args.no_sandbox)
    try:
        box.claim(args.jobs)
        box.probe()
    except sandbox.Unavailable as error:
        return fail(str(error))
    except OSError as error:
        return fail(f"cannot prepare the jobs' folder: {error.strerror}")
    try:
        box.guard(key_path, args.submissions)
    except sandbox.Unavailable as error:
        box.close()
        return fail(str(error))
    try:
        return grade(args, box, exercise, key_hash, memory, disk)
    finally:
        box.close()


def grade(args, box, exercise, key_hash, memory, disk):
    warning = box.describe()
    if warning:
        sys.stderr.write(f"{PROG}: {warning}\n")
    progress = sys.stderr if sys.stderr.isatty() else None
    grader = grading.Grader(box, args.outdir, exercise, key_hash, args.jobs, progress)
    grader.limits = Limits(trace=args.time, memory=memory, disk=disk, processes=args.processes)
    grader.warning = warning
    interrupted = []

    def stop(number, _frame):
        interrupted.append(number)
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    try:
        grader.prepare()
        entries = grading.discover(args.submissions)
        results, kept = grader.run(entries)
    except grading.Refusal as error:
        return fail(str(error))
    except grading.CannotWrite as error:
        return fail(f"{error}; nothing was stored for the submissions it was grading")
    except OSError as error:
        return fail(f"cannot write into {args.outdir}: {error.strerror}")
    except KeyboardInterrupt:
        sys.stderr.write(f"\n{PROG}: interrupted; run it again to grade the rest\n")
        return 128 + (interrupted[0] if interrupted else signal.SIGINT)
    counts = {status: 0 for status in grading.STATUSES}
    for graded in results.values():
        counts[graded.status] = counts.get(graded.status, 0) + 1
    said = ", ".join(f"{count} {status}" for status, count in counts.items() if count)
    print(f"{len(entries)} submissions: {said or 'none'}", end="")
    print(f" ({kept} kept from an earlier run)" if kept else "")
    print(f"grades: {args.outdir / 'grades.csv'}; the class: {args.outdir / 'summary.html'}")
    return 0 if counts["graded"] == len(entries) else 1


if __name__ == "__main__":
    sys.exit(main())
