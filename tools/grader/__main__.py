# grade-practice's command line: grade a folder of submissions into OUTDIR.
r"""usage: grade-practice [--jobs N] [--time-limit SECONDS] [--memory SIZE] [--disk SIZE]
                      [--processes N] [--no-sandbox] [--exercise NAME] [--key FILE]
                      [--roster FILE [--assignment NAME] [--points HOW]]
                      [--shard K/N] [--step-text]
                      SUBMISSIONS OUTDIR
       grade-practice --merge [--exercise NAME] [--key FILE] [--roster FILE ...]
                      SHARD_OUTDIR... OUTDIR

Grades a class's worksheets. SUBMISSIONS holds one entry per student: a C++
file (alice.cpp, Jo.CPP, gina.cc, o'brien.cxx) or a folder holding one C++
file of any name (ivy lee/worksheet.cpp, fred/main.cpp); the entry's name is
the student's id. Canvas's and Moodle's bulk downloads are read as they come
(smithjohn_12345_67890_worksheet.cpp, smithjohn_LATE_12345_67890_worksheet-1.cpp,
John Smith_12345_assignsubmission_file_/worksheet.cpp): the id is the name and
the number, smithjohn_12345. Names starting with a dot are skipped; anything
else is refused, and so is a symbolic link, a hard link (a file with another
name elsewhere), a named pipe or a device, the reason said on screen, in
grades.csv and summary.html.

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
                        traced, refused, grader fault: rerun), reason (why,
                        where not graded);
                        a text cell a spreadsheet could take for a formula
                        or a number starts with an apostrophe
  problems.csv          each problem's pass rate among the runs that ran, and
                        its commonest failures with their counts and students
  history.csv           what each regrade changed: when (UTC, a date to a
                        spreadsheet), the student, the problem (and their
                        total, changed or not), old and new, why (the file,
                        the key or the options changed) and the options it
                        was graded with; appended run after run
  ID/feedback.txt       the checker's feedback to that student, control
                        characters shown as escapes (\x1b, \r); a failing
                        problem links its step in step-through.html, or with
                        --step-text (where no page is shown: Gradescope) draws
                        that step as text
  ID/step-through.html  the step-through page of their program, where it traced
  ID/predict.html       for a worksheet right in every problem, its own page
                        asking a few questions about it before it shows them
  summary.html          the class table, each problem's pass rate and
                        commonest failures, offline, light or dark, with a
                        filter by status and by a problem failed
  canvas-import.csv     with --roster, the roster's students and the
  moodle-import.csv     assignment's column of totals (empty for a student
                        who handed nothing in), to import into the gradebook;
                        Moodle's with its feedback column: refused, does not
                        compile, timed out, crashed (and why), or late

A run that stops early (a crash, a time limit) keeps the problems whose
blocks finished before the stop, graded as they ran; the rest score 0.

Run it again after an interruption (Ctrl-C, SIGTERM): it keeps what is done
and grades the rest; a submission whose file changed since, or that was
graded under other options (limits, exercise), is graded again. Once a run
(or a merge) is done, the folders of students no longer in the class, and an
import file it did not write, are removed from OUTDIR.

Exit status: 0 when every submission was graded, 1 when some could not be
(does not compile, timed out, crashed, a limit, refused), 2 when nothing could
be done (a bad argument, an unusable OUTDIR or answer key, no sandbox, the
grader unable to write its own files), 3 when the grader itself failed on
some (the sandbox, gdb or the judge: their rows say "grader fault: rerun",
nothing is stored for them, and the next run grades them), 130 or 143 when
interrupted.

options:
  --jobs N          grade N at a time (default: one per core)
  --time-limit SECONDS
                    wall time for each traced run (default: 10), as
                    check-practice's --time-limit (--time is the same); the
                    whole job, compiling included, gets 100 seconds more
  --memory SIZE     memory for each job's compiler and program (default: 1G)
  --disk SIZE       all the files a job may write, together (default: 256M)
  --processes N     processes a job may have at once (default: 64)
  --no-sandbox      run students' code without bubblewrap (see above)
  --exercise NAME   the answer key's exercise (default: the one for worksheet.cpp)
  --key FILE        the answer key (default: practice/answers.toml)
  --roster FILE     the gradebook exported from Canvas (Student, ID, SIS User
                    ID, SIS Login ID, Section, ..., the SIS columns where it
                    has them) or Moodle (First name, Last name, ID number,
                    ..., Email address, ...): match the class to it and write
                    the import file for it; students who share a name are
                    named on screen and in summary.html, and matched by
                    nothing but what only each has
  --shard K/N       grade only the K-th of N fixed parts of the class (a
                    student's part is fixed by their id), on one machine of N
  --merge           join the OUTDIRs of the N parts into the last one: the
                    same grades.csv, summary.html and problems.csv as one run;
                    refused, in one line, when a part is missing, doubled or
                    unfinished, or the parts were cut from different classes
                    or graded under different options; the parts' --roster
                    and --assignment carry across
  --assignment NAME the roster's column to fill, in full ("Pointers practice
                    (1002)") or by its name ("Pointers practice"); without
                    it, the roster's only assignment: a roster with several,
                    or none of that name, is refused, naming its assignments
  --points refuse|scale
                    when the roster's assignment is worth other points than
                    the worksheet's problems: refuse (the default), or scale
                    the import file's totals to them
"""

import argparse
import hashlib
import os
import signal
import sys
from pathlib import Path

from . import grading, roster, sandbox, shard, submissions
from .limits import Limits, size, parse_size
from .outcome import Outcome

GRADER_FAULT = Outcome.GRADER_FAULT
DEFAULTS = Limits()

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
    parser.add_argument("paths", type=Path, nargs="*")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--no-sandbox", action="store_true")
    parser.add_argument("--exercise")
    parser.add_argument("--key", type=Path)
    parser.add_argument("--time-limit", "--time", dest="time", type=float, default=DEFAULTS.trace)
    parser.add_argument("--roster", type=Path)
    parser.add_argument("--assignment")
    parser.add_argument("--points", choices=["refuse", "scale"], default="refuse")
    parser.add_argument("--shard")
    parser.add_argument("--merge", action="store_true")
    parser.add_argument("--step-text", action="store_true")
    parser.add_argument("--memory", default=size(DEFAULTS.memory))
    parser.add_argument("--disk", default=size(DEFAULTS.disk))
    parser.add_argument("--processes", type=int, default=DEFAULTS.processes)
    args = parser.parse_args(argv)
    try:
        memory, disk = parse_size(args.memory), parse_size(args.disk)
    except ValueError:
        return fail("--memory and --disk take a size: 1G, 512M, 2000000")
    if memory < 64 << 20:
        return fail("--memory takes at least 64M: gdb and the compiler need it")
    if args.processes < 8:
        return fail("--processes takes a number from 8 up")
    if args.merge and len(args.paths) < 2:
        return fail("--merge takes the shards' OUTDIRs, then the OUTDIR to fill (see --help)")
    if not args.merge and len(args.paths) != 2:
        return fail(f"give SUBMISSIONS and OUTDIR (see {PROG} --help)")
    args.submissions, args.outdir = args.paths[0], args.paths[-1]
    try:
        shard.parse(args.shard) if args.shard is not None else None
    except shard.BadShard as error:
        return fail(str(error))
    if args.jobs < 1:
        return fail("--jobs takes a number from 1 up")
    if args.time <= 0:
        return fail("--time-limit takes a number of seconds above 0")
    if not args.merge and not args.submissions.is_dir():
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
    if args.assignment is not None and not args.assignment.strip():
        return fail("--assignment takes the gradebook column's name")
    args.assignment = args.assignment.strip() if args.assignment else None
    try:
        class_roster = roster.load(args.roster) if args.roster else None
        if class_roster is not None:
            points(args, class_roster, len(exercise["problem"]))
        grading.check_outdir(args.outdir)
    except (grading.Refusal, roster.BadRoster) as error:
        return fail(str(error))
    if args.merge:
        return merged(args, exercise, key_hash, class_roster)
    box = sandbox.Sandbox(TOOLS, enabled=not args.no_sandbox)
    try:
        box.claim(args.jobs)
        box.probe()
        # The roster too: other students' names and marks.
        box.guard(key_path, args.submissions, *([args.roster] if args.roster else []))
    except sandbox.Unavailable as error:
        box.close()
        return fail(str(error))
    except OSError as error:
        box.close()
        return fail(f"cannot prepare the jobs' folder: {error.strerror}")
    limits = Limits(trace=args.time, memory=memory, disk=disk, processes=args.processes)
    try:
        return grade(args, box, exercise, key_hash, limits, class_roster)
    finally:
        box.close()


def points(args, class_roster, kit):
    """Choose the roster's column; BadRoster where its points are not the kit's, unless
    --points scale (said on screen)."""
    column = class_roster.choose(args.assignment)
    worth = class_roster.points.get(column)
    if worth is None or worth == kit:
        return
    said = f"the roster's {column} is worth {worth:g} points, the worksheet {kit}"
    if args.points != "scale":
        raise roster.BadRoster(
            f"{said}: give --points scale to scale the totals to {worth:g}, or make the"
            f" assignment worth {kit} points and export the roster again"
        )
    class_roster.scale = True
    sys.stderr.write(f"{PROG}: {said}: the import file's totals are scaled to {worth:g}\n")


def said_roster(grader, outdir):
    """The import file's line on screen, and each name several students of the roster share."""
    print(f"for the gradebook: {outdir / grader.roster.filename}", end="")
    unmatched = [shown(name) for name in grader.unmatched]
    print(f"; no student in the roster for {', '.join(unmatched)}" if unmatched else "")
    for shared in grader.shared:
        students = ", ".join(shown(student) for student in shared.students)
        print(
            f"{len(shared.students)} students of the roster are named {shown(shared.name)}"
            f" ({students}): {shown(shared.said())}"
        )


def grade(args, box, exercise, key_hash, limits, class_roster):
    warning = box.describe()
    if warning:
        sys.stderr.write(f"{PROG}: {warning}\n")
    progress = sys.stderr if sys.stderr.isatty() else None
    grader = grading.Grader(box, args.outdir, exercise, key_hash, args.jobs, progress)
    grader.limits, grader.warning = limits, warning
    grader.step_text = args.step_text
    grader.roster, grader.assignment = class_roster, args.assignment
    interrupted = []

    def stop(number, _frame):
        interrupted.append(number)
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    try:
        grader.prepare()
        entries = submissions.discover(args.submissions)
        grader.fingerprint = shard.fingerprint(entries)
        if args.shard is not None:
            grader.shard = shard.parse(args.shard)
            entries = shard.select(entries, args.shard)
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
    for entry in entries:
        graded = results.get(entry.id)
        if graded is not None and graded.status == "refused":
            print(f"refused {shown(entry.id)}: {shown(graded.reason)}")
    if class_roster is not None:
        said_roster(grader, args.outdir)
    print(f"grades: {args.outdir / 'grades.csv'}; the class: {args.outdir / 'summary.html'}")
    if grader.faults:
        count = len(grader.faults)
        first = shown(sorted(grader.faults)[0])
        fail(
            f"{GRADER_FAULT.value}: the grader failed on {count} on its own ({first}); nothing "
            "was stored for them: run it again"
        )
        return 3
    return 0 if counts["graded"] == len(entries) else 1


def shown(text):
    """Text for the terminal: every control character (newlines too) as an escape."""
    return grading.visible(str(text)).replace("\n", "\\n").replace("\t", "\\t")


def merged(args, exercise, key_hash, class_roster):
    """--merge: the shards' OUTDIRs joined into the last path, as one run would grade them."""
    grader = grading.Grader(None, args.outdir, exercise, key_hash, 1)
    grader.roster, grader.assignment = class_roster, args.assignment
    try:
        grader.prepare()
        count = shard.merge(args.paths[:-1], grader, grading.Graded, grading.MARKER)
    except (grading.Refusal, shard.BadShard, roster.BadRoster) as error:
        return fail(str(error))
    except OSError as error:
        return fail(f"cannot merge: {error.strerror}: {error.filename}")
    print(f"{count} submissions from {len(args.paths) - 1} shards")
    if grader.roster is not None:
        said_roster(grader, args.outdir)
    print(f"grades: {args.outdir / 'grades.csv'}; the class: {args.outdir / 'summary.html'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
