# The script gdb runs (gdb -x entry.py PROGRAM): puts tools/ on sys.path and
# traces the program, as the command's configuration file (sys.argv[1]) says.
import sys
from pathlib import Path

# No bytecode beside the sources: an installed copy's folder is not ours to write.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(sys.argv[0]).resolve().parents[2]))

from memtrace.inferior import stepper  # noqa: E402

stepper.main(sys.argv[1])
