# The drawing child (draw.py) as its parents run it: capped, on a clock, read back.
"""The web process and the Redis workers both draw through draw() here: draw.py
as a child of its own session, under a memory cap, on a clock. Its outcome is
read from drawn.json alone; where there is none, the drawing failed, in the
words of its standard error's last line."""

import json
import os
import resource
import shutil
import signal
import subprocess
import sys
from pathlib import Path

from .outcome import Outcome

DRAW = Path(__file__).resolve().parent / "draw.py"


def draw(record, folder, log, memory, seconds):
    """(folder or None, outcome, words): record (bytes) drawn into folder by draw.py,
    its compile log cut at log bytes, in at most memory bytes and seconds. Blocking;
    the folder is gone where nothing was drawn."""
    process = subprocess.Popen(
        [sys.executable, "-I", "-B", str(DRAW), str(folder), str(log)],
        stdin=subprocess.PIPE,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        preexec_fn=capped(memory),
        start_new_session=True,  # its Graphviz children end with it
    )
    try:
        _, err = process.communicate(record, timeout=seconds)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()
        shutil.rmtree(folder, ignore_errors=True)
        return None, Outcome.NOT_DRAWN, f"drawing took over {seconds:g} s"
    return drawn(folder, err)


def capped(memory):
    """A preexec_fn: the child's address space at most memory bytes."""

    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (memory, memory))

    return cap


def drawn(folder, err):
    """What a drawing that ended left, by its drawn.json."""
    try:
        with open(folder / "drawn.json", "rb") as file:
            said = json.loads(file.read(1 << 16))
        (folder / "drawn.json").unlink()
        return folder, Outcome(said["outcome"]), str(said["words"])
    except (OSError, ValueError, KeyError, TypeError):
        shutil.rmtree(folder, ignore_errors=True)
        lines = err.decode(errors="replace").strip().splitlines()
        return None, Outcome.NOT_DRAWN, lines[-1] if lines else "drawing failed"
