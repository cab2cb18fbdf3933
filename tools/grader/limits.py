# Every limit a grading job runs under, in one place, with those derived from them.
"""Limits(...) is handed to the sandbox, the job inside it and the judge: no
other file of the grader holds a number of its own for any of these."""

import dataclasses

GIB = 1 << 30
MIB = 1 << 20


@dataclasses.dataclass(frozen=True)
class Limits:
    compile: float = 60.0  # seconds to compile
    trace: float = 10.0  # seconds of the traced run (--time)
    gdb_grace: float = 30.0  # gdb's own start and end, beyond the traced run
    memory: int = GIB  # bytes, for the whole job (--memory)
    disk: int = 256 * MIB  # bytes the job can write, all its files together (--disk)
    processes: int = 64  # at once, in the job (--processes)
    output: int = 1_000_000  # bytes of the program's standard output
    cpu: int = 120  # seconds of CPU time, per process
    result: int = 64 * MIB  # bytes of the record the job sends back
    steps: int = 20_000  # steps of a trace the judge reads (the tracer stops at 1,000)
    judge: float = 30.0  # seconds the judge may take over one record
    judge_memory: int = 2 * GIB  # bytes of address space for the judge

    @property
    def job_memory(self):
        """The job's cgroup: the program's and the compiler's memory (each held to
        `memory` by an address-space limit), with room beside for gdb, its Python and the
        tmpfs of the job's files."""
        return self.memory + 512 * MIB + self.disk

    @property
    def wall(self):
        """The sandbox's own limit: every inner one fits inside it."""
        return self.compile + self.trace + self.gdb_grace + 10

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
