# Reads a lab job's record and draws its trace as memory-trace does: a capped child of the service.
"""usage: draw.py OUTDIR LOG   (the job's record, as JSON, on standard input)

Writes into OUTDIR what memory-trace writes beside it: trace.json, the text
views, the Graphviz pictures and step-through.html, from memtrace.render; or,
for a program that did not build or could not be traced, compile.log, its
first LOG bytes. Last,
drawn.json: {"outcome", "words"}, the outcome traced, does not compile or
not traced (lab.outcome). The record came from a student's job, so the service runs this
under a memory and time limit, apart from itself, and reads drawn.json only."""

import json
import shutil
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from lab.outcome import Outcome  # noqa: E402
from memtrace import render  # noqa: E402

ORDER = ("format", "source", "program", "output", "errors", "input", "steps", "end")


def draw(record, outdir, cap):
    """(Outcome, words) of a record, its files written into outdir."""
    if not isinstance(record, dict):
        return Outcome.NOT_TRACED, "the job's record is not an object"
    log = record.get("compile_log")
    if isinstance(log, str) and log:
        words = log.encode(errors="replace")
        if len(words) > cap:
            words = words[:cap] + b"\n[... the rest cut]\n"
        (outdir / "compile.log").write_bytes(words)
    if not record.get("compiled"):
        return Outcome.DOES_NOT_COMPILE, "it does not compile: the compiler's words are below"
    trace = record.get("trace")
    if not isinstance(trace, dict):
        return Outcome.NOT_TRACED, str(record.get("refusal") or "it could not be traced")
    ordered = {key: trace[key] for key in ORDER if key in trace}
    (outdir / "trace.json").write_text(json.dumps(ordered, indent=1) + "\n")
    dot = shutil.which("dot")
    if dot is None:
        raise render.RenderError("dot was not found: install the graphviz package")
    render.write_outputs(ordered, outdir, dot)
    return Outcome.TRACED, ""


def main():
    outdir, cap = Path(sys.argv[1]), int(sys.argv[2])
    try:
        outcome, words = draw(json.load(sys.stdin), outdir, cap)
    except ValueError:
        outcome, words = Outcome.NOT_TRACED, "the job's record is not JSON"
    except render.RenderError as error:
        print(error, file=sys.stderr)
        return 1
    (outdir / "drawn.json").write_text(json.dumps({"outcome": outcome.value, "words": words}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
