# Every limit a grading job runs under, in one place, with those derived from them.
"""Limits(...) is handed to the sandbox, the job inside it (as JSON, on its command
line) and the judge: no other file of the grader, the job or the tracer it runs holds
a number of its own for any of these."""

import dataclasses
import json

GIB = 1 << 30
MIB = 1 << 20


@dataclasses.dataclass(frozen=True)
class Limits:
    compile: float = 60.0  # seconds to compile
    trace: float = 10.0  # seconds of the traced run (--time)
    gdb_grace: float = 30.0  # gdb's own start and end, beyond the traced run
    gdb_memory: int = GIB  # bytes of address space for gdb, apart from the program's
    memory: int = GIB  # bytes for the program, and for the compiler (--memory)
    disk: int = 256 * MIB  # bytes the job can write, all its files together (--disk)
    processes: int = 64  # at once, in the job (--processes)
    output: int = 1_000_000  # bytes of the program's standard output
    cpu: int = 120  # seconds of CPU time, per process
    result: int = 64 * MIB  # bytes of the record the job sends back
    steps: int = 20_000  # steps of a trace the judge reads (the tracer stops at 1,000)
    judge: float = 30.0  # seconds the judge may take over one record
    judge_memory: int = 2 * GIB  # bytes of address space for the judge
    source: int = 256 << 10  # bytes of a submission's file
    log: int = 64_000  # characters of the compiler's log kept in a record
    file: int = 256 * MIB  # bytes in any one file the compiler or the program writes
    # Beyond the job's own: bubblewrap, the job's Python, gdb's threads, and the wall's
    # seconds for the sandbox to start and end.
    process_margin: int = 64
    teacher_threads: int = 256  # run as the teacher: beyond the threads they already run
    job_log: int = 64 << 10  # bytes of the job's own standard error kept, for the grader's log
    wall_margin: float = 10.0
    python_memory: int = 512 * MIB  # the job's Python and the tmpfs's bookkeeping, in the cgroup

    @property
    def job_memory(self):
        """The job's cgroup: the program's or the compiler's memory and gdb's (each held to
        its own by an address-space limit), with room beside for the job's Python and the
        tmpfs of the job's files. The cgroup is the last resort: each inner limit meets
        its own first."""
        return self.memory + self.gdb_memory + self.python_memory + self.disk

    @property
    def job_processes(self):
        return self.processes + self.process_margin

    @property
    def trace_wall(self):
        """The traced run with gdb's start and end: past it, the job kills gdb."""
        return self.trace + self.gdb_grace

    @property
    def wall(self):
        """The sandbox's own limit: every inner one fits inside it."""
        return self.compile + self.trace_wall + self.wall_margin

    def to_json(self):
        return json.dumps(dataclasses.asdict(self))

    @classmethod
    def from_json(cls, text):
        """The limits a stage was handed; ValueError for any other text."""
        data = json.loads(text)
        if not isinstance(data, dict) or set(data) - {f.name for f in dataclasses.fields(cls)}:
            raise ValueError("not a Limits")
        return cls(**data)

    def words(self, which):
        """The row's words for a job stopped by one of the limits."""
        if which == "memory":
            return f"used more than {size(self.memory)} of memory"
        if which == "disk":
            return f"wrote more than {size(self.disk)} of files"
        if which == "processes":
            return f"started more than {self.processes} processes at once"
        raise KeyError(which)


def size(count):
    """1 GiB, 256 MiB: a byte count as a teacher would write it."""
    for unit, name in ((GIB, "GiB"), (MIB, "MiB"), (1 << 10, "KiB")):
        if count >= unit and count % unit == 0:
            return f"{count // unit} {name}"
    return f"{count} bytes"


def parse_size(text):
    """'1G', '512M', '1GiB', '2000000' -> bytes; ValueError otherwise."""
    text = text.strip().upper().removesuffix("IB").removesuffix("B")
    scale = {"K": 1 << 10, "M": MIB, "G": GIB}.get(text[-1:], 1)
    number = float(text[:-1] if scale != 1 else text)
    if not number > 0:
        raise ValueError(text)
    return int(number * scale)
