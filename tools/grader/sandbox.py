# The bubblewrap sandbox that each submission is built and run in.
"""Runs one command on a submission's scratch folder inside bubblewrap.

Inside, the command sees the system read-only (/usr and the few /etc files a
build and gdb need), the scratch folder as /work (its only writable place), a
private /tmp, the project's tools/ read-only as /grader/tools, and nothing
else: no network, no other submission, no answer key, no grader output.
It runs as an unprivileged uid in a pid namespace of its own, so ending the
sandbox ends every process the submission started.
"""

import dataclasses
import fcntl
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from pathlib import Path

WORK = "/work"
TOOLS = "/grader/tools"
NOBODY = 65534
UIDS = range(NOBODY, NOBODY - 256, -1)  # the uids a run as root may claim, one per job slot
LOCKS = Path("/run/lock")  # where a claimed uid's lock file is held
_running = set()
_running_lock = threading.Lock()

# What a build, Debian's python3 and gdb read from /etc; nothing else of it is
# visible (no passwd, no shadow, no ssh keys).
ETC = ["alternatives", "ld.so.cache", "ld.so.conf", "ld.so.conf.d", "gdb", "localtime"]


class Unavailable(Exception):
    """bubblewrap is missing, or cannot make a sandbox on this machine."""


@dataclasses.dataclass
class Limits:
    cpu: int = 60  # seconds of CPU time, per process
    wall: float = 90.0  # seconds for the whole command
    processes: int = 64  # of the sandbox's uid
    # Bytes in any one file it writes: checker/run.py asks for this much itself.
    file_size: int = 256 << 20
    output: int = 1 << 20  # bytes of stdout and of stderr kept; more ends the run
    tmp_size: int = 64 << 20  # bytes of its private /tmp


@dataclasses.dataclass
class Result:
    status: int  # the command's exit status; negative: the signal that ended it
    stdout: bytes
    stderr: bytes
    timed_out: bool = False
    output_limit: bool = False


def uid_for(slot):
    """The uid of the sandbox in job slot `slot`: 65534, then one below it per slot.

    RLIMIT_NPROC counts every process of a uid, so submissions graded side by
    side each get a uid of their own: one's fork loop cannot use up another's
    allowance."""
    return NOBODY - slot


def claim_uids(count):
    """count uids from UIDS that no process runs as and no other grade-practice run holds,
    each locked (its lock file held open) for the rest of this run.

    RLIMIT_NPROC counts a uid's processes machine-wide: two runs at once (two
    teachers on one machine) that shared a uid would let one class's fork loop
    starve the other's submissions of processes, and grade them crashed."""
    folder = LOCKS if LOCKS.is_dir() else Path("/tmp")
    busy = _uids_in_use()
    claimed = []
    for uid in UIDS:
        if len(claimed) == count:
            break
        if uid in busy:
            continue
        path = folder / f"grade-practice-uid-{uid}.lock"
        try:
            fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
        except OSError:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:  # another run holds it
            os.close(fd)
            continue
        _held.append(fd)
        claimed.append(uid)
    if len(claimed) < count:
        raise Unavailable(f"only {len(claimed)} of the uids {UIDS[-1]}-{UIDS[0]} are free")
    return claimed


_held = []  # the lock files of the claimed uids, open until the process ends


class Sandbox:
    """How to start a sandbox here: found once by probe(), used by every job."""

    def __init__(self, tools, enabled=True):
        self.tools = Path(tools)
        self.enabled = enabled
        # As root, a user namespace would map the sandbox's uid back to root on
        # the host, and the kernel skips RLIMIT_NPROC for root; inside a chroot
        # no user namespace can be made at all. So root drops to the uid with
        # setpriv inside, and anyone else gets the uid from a user namespace.
        self.as_root = os.geteuid() == 0
        self.uids = None  # slot -> uid, once claim() has run

    def claim(self, slots):
        """As root, claim a free uid for each of the slots (see claim_uids)."""
        if self.as_root:
            self.uids = claim_uids(slots)

    def uid(self, slot):
        """The uid the sandbox in job slot `slot` runs as."""
        return self.uids[slot] if self.uids else uid_for(slot)

    def work(self, scratch):
        """Where the command sees the scratch folder."""
        return WORK if self.enabled else str(scratch)

    def tools_seen(self):
        """Where the command sees the project's tools/."""
        return TOOLS if self.enabled else str(self.tools)

    def probe(self):
        """Raise Unavailable, saying why, unless a trivial sandbox runs here."""
        if not self.enabled:
            return
        if shutil.which("bwrap") is None:
            raise Unavailable("bwrap was not found: install the bubblewrap package")
        for tool in ("setpriv", "prlimit"):
            if not Path("/usr/bin", tool).exists():
                raise Unavailable(f"/usr/bin/{tool} was not found: install the util-linux package")
        scratch = Path(_mkdtemp())
        try:
            result = self.run(["true"], scratch, slot=0, limits=Limits(wall=30))
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        if result.status != 0:
            reason = result.stderr.decode(errors="replace").strip().splitlines()
            reason = reason[0] if reason else f"exit status {result.status}"
            raise Unavailable(f"bubblewrap cannot make a sandbox here ({reason})")

    def command(self, argv, scratch, slot, limits):
        """The full command line that runs argv inside the sandbox."""
        uid = self.uid(slot)
        inner = [
            "/usr/bin/prlimit",
            f"--cpu={limits.cpu}",
            f"--fsize={limits.file_size}",
            f"--nproc={self._processes(limits, uid)}",
            "--core=0",
            # No --as (RLIMIT_AS) and no --data: AddressSanitizer reserves
            # terabytes of address space for its shadow memory and fails to
            # start under either; valgrind needs room too.
            "--",
        ]
        if self.as_root:  # even with no sandbox, students' code never runs as root
            inner += ["/usr/bin/setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"]
            inner += ["--inh-caps=-all", "--bounding-set=-all", "--"]
        if not self.enabled:
            return inner + list(argv)
        outer = ["bwrap", "--unshare-net", "--unshare-pid", "--unshare-ipc", "--unshare-uts"]
        outer += ["--unshare-cgroup-try", "--hostname", "sandbox"]
        if not self.as_root:
            outer += ["--unshare-user", "--uid", str(NOBODY), "--gid", str(NOBODY)]
        # Without --new-session a program could push keystrokes into the
        # grader's terminal (TIOCSTI).
        outer += ["--new-session", "--die-with-parent"]
        outer += ["--ro-bind", "/usr", "/usr"]
        for top in ("bin", "sbin", "lib", "lib32", "lib64", "libx32"):
            path = Path("/", top)
            if path.is_symlink():
                outer += ["--symlink", os.readlink(path), str(path)]
            elif path.is_dir():
                outer += ["--ro-bind", str(path), str(path)]
        outer += ["--perms", "0755", "--dir", "/etc"]
        for name in ETC:
            if Path("/etc", name).exists():
                outer += ["--ro-bind", f"/etc/{name}", f"/etc/{name}"]
        outer += ["--proc", "/proc", "--dev", "/dev"]
        outer += ["--perms", "1777", "--size", str(limits.tmp_size), "--tmpfs", "/tmp"]
        outer += ["--perms", "0755", "--dir", "/grader"]
        outer += ["--ro-bind", str(self.tools), TOOLS, "--bind", str(scratch), WORK]
        outer += ["--chdir", WORK, "--clearenv", "--setenv", "PATH", "/usr/bin:/bin"]
        outer += ["--setenv", "HOME", "/tmp", "--setenv", "TMPDIR", "/tmp"]
        outer += ["--setenv", "LANG", "C.UTF-8"]
        # The new root and /dev are tmpfs that, in a user namespace, the sandbox's
        # uid owns: left writable, a submission could fill memory with files.
        outer += ["--remount-ro", "/dev", "--remount-ro", "/"]
        return outer + ["--"] + inner + list(argv)

    def _processes(self, limits, uid):
        if self.as_root:
            return limits.processes
        # The uid is shared with everything else its owner runs.
        return limits.processes + _count_processes(os.getuid())

    def run(self, argv, scratch, slot, limits):
        """Run argv in the sandbox on scratch; ends it at the wall or output limit."""
        if self.as_root:
            os.chown(scratch, self.uid(slot), self.uid(slot))
        process = subprocess.Popen(
            self.command(argv, scratch, slot, limits),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            cwd=scratch if not self.enabled else None,
            start_new_session=True,
        )
        with _running_lock:
            _running.add(process)
        over = threading.Event()
        readers = [_Reader(process.stdout, limits.output, over), _Reader(process.stderr, 64 << 10)]
        deadline = time.monotonic() + limits.wall
        timed_out = False
        while process.poll() is None:
            if over.is_set():
                break
            if time.monotonic() > deadline:
                timed_out = True
                break
            over.wait(0.05)
        _kill(process)
        with _running_lock:
            _running.discard(process)
        for reader in readers:
            reader.join()
        return Result(
            process.returncode,
            readers[0].data,
            readers[1].data,
            timed_out=timed_out,
            output_limit=over.is_set(),
        )


class _Reader(threading.Thread):
    """Reads a pipe to its end, keeping at most `cap` bytes; sets `over` past it."""

    def __init__(self, pipe, cap, over=None):
        super().__init__(daemon=True)
        self.pipe, self.cap, self.over = pipe, cap, over
        self.data = b""
        self.start()

    def run(self):
        chunks, size = [], 0
        while block := self.pipe.read1(65536):
            if size < self.cap:
                chunks.append(block[: self.cap - size])
            size += len(block)
            if size > self.cap and self.over is not None:
                self.over.set()
        self.pipe.close()
        self.data = b"".join(chunks)


def _kill(process):
    # bwrap was started in a session of its own: killing its group ends the
    # sandbox's init, and with it every process in its pid namespace.
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def stop_all():
    """End every sandbox still running (on Ctrl-C)."""
    with _running_lock:
        for process in _running:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def _uids_in_use():
    uids = set()
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit():
                uids.add(entry.stat().st_uid)
        except OSError:
            pass
    return uids


def _count_processes(uid):
    count = 0
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and entry.stat().st_uid == uid:
                count += 1
        except OSError:
            pass
    return count


def _mkdtemp():
    return tempfile.mkdtemp(prefix="grade-practice-")
