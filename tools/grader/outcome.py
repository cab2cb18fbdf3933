# How a submission's run ended, and the one table of words for it.
"""Outcome: decided only from exit codes and signals (the compiler's, the
program's as gdb saw it, the job's), the grader's own clock and the kernel's
counters (the cgroup's, the compiler's peak, the program's peak address
space). Never from text: a compiler's log, a program's output or error, and a
tracer's message all can quote what the student wrote. The words are written
into grades.csv and never read back to decide anything.

A fault of the grader's own (the sandbox could not start, gdb or the job
failed on their own, the judge gave no verdict) is GRADER_FAULT: never a
score, never stored, and the run exits non-zero saying so.
"""

import enum


class Outcome(enum.Enum):
    GRADED = "graded"
    DOES_NOT_COMPILE = "does not compile"
    TIMED_OUT = "timed out"
    CRASHED = "crashed"
    OUT_OF_MEMORY = "out of memory"
    NOT_TRACED = "could not be traced"
    REFUSED = "refused"
    GRADER_FAULT = "grader fault: rerun"

    def words(self, limits):
        """The status column's words for this outcome, under these limits."""
        if self is Outcome.OUT_OF_MEMORY:
            return limits.words("memory")
        return self.value


# In the order the screen counts them.
ORDER = list(Outcome)
