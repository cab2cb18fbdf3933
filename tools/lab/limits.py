# Every limit of the lab service, in one place; each job's own are the grader's Limits.
"""LabLimits(...) is made once from the command line and handed to the queue,
the store and the web handlers: no other file of the lab holds a number of its
own for any of these. docs/lab.md says what each one means."""

import dataclasses

from .box import Limits

KIB = 1 << 10
MIB = 1 << 20
# The latencies' histogram: seconds from the request to its result.
BUCKETS = (1, 2, 5, 10, 20, 40, 80, 160)


def bucket(seconds):
    """The histogram's bucket of seconds: past the last bound, the last one."""
    return next((n for n, bound in enumerate(BUCKETS) if seconds <= bound), len(BUCKETS))


def job_limits():
    """The grader's Limits with the lab's times: a student waits for the answer."""
    return Limits(
        compile=30.0, trace=10.0, gdb_grace=20.0, memory=512 * MIB, disk=64 * MIB, result=32 * MIB
    )


@dataclasses.dataclass(frozen=True)
class LabLimits:
    workers: int = 2  # jobs running at once, all clients together
    queue: int = 60  # jobs waiting beyond those running; past it, "busy"
    per_client: int = 2  # jobs of one client address waiting or running at once
    source: int = 64 * KIB  # bytes of a program
    input: int = 64 * KIB  # bytes of its standard input
    days: float = 7.0  # days a result is kept, from when it was asked for
    sweep: float = 3600.0  # seconds between two removals of the results past their days
    log: int = 64 * KIB  # bytes of the compiler's words a student is shown
    render: float = 60.0  # seconds to draw a trace's views, pictures and page
    render_memory: int = 1 << 30  # bytes of address space for that drawing
    job: Limits = dataclasses.field(default_factory=job_limits)

    @property
    def body(self):
        """Bytes of a request's body: the program, its input and the form's own words."""
        return self.source + self.input + 16 * KIB

    @property
    def jobs(self):
        """The cap on all jobs together: running and waiting."""
        return self.workers + self.queue

    @property
    def memory(self):
        """The most the running jobs hold at once, their cgroups' caps added up."""
        return self.workers * self.job.job_memory
