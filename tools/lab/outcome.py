# The one vocabulary of a lab job's outcomes: the sandbox's counters, then the job's record.
"""Outcome(value) reads one back from a result's outcome.json or the drawing's
drawn.json; the metrics and the student's page say its value."""

import enum


class Outcome(enum.Enum):
    TRACED = "traced"
    CHECKED = "checked"  # a check's feedback, whatever it says of the program
    DOES_NOT_COMPILE = "does not compile"
    NOT_TRACED = "not traced"  # the tracer refused it, and said why
    TIMED_OUT = "timed out"  # the job's whole time, past the traced run's own limit
    OUT_OF_MEMORY = "out of memory"  # the job's cgroup
    TOO_MANY_PROCESSES = "too many processes"  # the job's cgroup
    TOO_BIG = "too big"  # the record it sent back
    NO_RECORD = "no record"  # the job ended without one
    NOT_DRAWN = "not drawn"  # the drawing failed or overran
    LOST = "lost"  # no room in the queue when the service started again
    SERVICE_FAULT = "service fault"

    @property
    def reused(self):
        """Surely the program's own, so that the same request may be answered by it: not
        the service's faults, nor the job's whole time, which a loaded machine may use up."""
        return self not in _NOT_REUSED


_NOT_REUSED = {
    Outcome.TIMED_OUT,
    Outcome.NO_RECORD,
    Outcome.NOT_DRAWN,
    Outcome.LOST,
    Outcome.SERVICE_FAULT,
}
