# Where a submission is built and traced: a bubblewrap sandbox, or, as root where
# bubblewrap cannot run, an unprivileged uid of its own.
"""Sandbox.run(data, slot, limits) -> Result: one job, from the source to the record.

Inside bubblewrap a job sees the system read-only (/usr and the few /etc
files a build and gdb need), the project's tools/ read-only, and a tmpfs of
its own as /work (its only writable place, /tmp included, capped at the disk
limit): no network, no other submission, no answer key, no grader output.
It runs as an unprivileged uid in a pid namespace of its own, whose first
process is the job (tools/checker/run.py --job): it reads the source on its
standard input and sends the record back on its standard output, and ending
it ends every process the submission started. Where the grader can make a
cgroup (as root), the job's memory and processes are counted there too.

As root where bubblewrap cannot run (a container, a chroot), a job runs as an
unprivileged uid of its own in a folder of its own, under the same limits,
without network where a namespace can be made, and every process of that uid
is ended with it. With --no-sandbox and not root, it runs as the teacher.
"""

import contextlib
import dataclasses
import fcntl
import json
import os
import random
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time
from pathlib import Path

TOOLS = "/grader/tools"
NOBODY = 65534
# The uids a run as root may claim, one per job slot, drawn at random: graders in separate
# roots on one kernel (containers) share no lock file and may not see each other's
# processes, and a random draw from a billion uids makes two of them picking one uid
# (and so one process count) all but impossible. Where the uids that exist here (a user
# namespace's map) hold none of these, the 256 below nobody instead.
UIDS = range(1 << 30, 1 << 31)
FEW_UIDS = range(NOBODY - 256, NOBODY)
LOCKS = Path("/run/grade-practice")  # root's lock files, in a folder only root can write
CGROUPS = Path("/sys/fs/cgroup")
# The job's whole environment: nothing of the grader's reaches it.
ENVIRONMENT = {"PATH": "/usr/bin:/bin", "HOME": "/work", "TMPDIR": "/work/tmp", "LANG": "C.UTF-8"}
_running = set()
_running_lock = threading.Lock()
_stopped = threading.Event()  # set by stop_all(): a job started after it ends at once

# What a build, Debian's python3 and gdb read from /etc; nothing else of it is
# visible (no passwd, no shadow, no ssh keys).
ETC = ["alternatives", "ld.so.cache", "ld.so.conf", "ld.so.conf.d", "gdb", "localtime"]


class Unavailable(Exception):
    """No sandbox can be made here, or none that this user may use."""


@dataclasses.dataclass
class Result:
    status: int  # the job's exit status; negative: the signal that ended it
    record: bytes  # what it sent back: the record, with the trace
    stderr: bytes
    timed_out: bool = False
    over_cap: bool = False  # it sent more than limits.result
    memory: bool = False  # its cgroup ran out of memory
    processes: bool = False  # its cgroup refused a process


def claim_uids(count):
    """count uids, drawn at random from UIDS, that no process runs as and no other
    grade-practice run holds, each locked (its lock file held open) for the rest of this run.

    RLIMIT_NPROC counts a uid's processes kernel-wide: two runs at once (two teachers on
    one machine, two containers on one host) that shared a uid would let one class's fork
    loop starve the other's submissions of processes, and grade them crashed. The lock
    file keeps two runs in one root apart; the draw keeps apart runs that share no file."""
    folder = _lock_folder()
    busy = _uids_in_use()
    ranges = _mapped(UIDS) or _mapped(FEW_UIDS)
    claimed = []
    for uid in _drawn(ranges, count):
        if len(claimed) == count:
            break
        if uid in busy or uid in claimed:
            continue
        path = folder / f"uid-{uid}.lock"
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
        where = ", ".join(f"{each[0]}-{each[-1]}" for each in ranges) or "none mapped here"
        raise Unavailable(f"only {len(claimed)} of {count} uids are free (uids {where})")
    return claimed


def _drawn(ranges, count):
    """Uids from ranges in a random order: each of them where they are few, else a bounded
    number of draws."""
    draw = random.SystemRandom()
    sizes = [len(each) for each in ranges]
    if sum(sizes) <= 4096:
        every = [uid for each in ranges for uid in each]
        draw.shuffle(every)
        yield from every
        return
    for _ in range(64 * count + 64):
        yield draw.choice(draw.choices(ranges, weights=sizes)[0])


def _mapped(uids):
    """The parts of the range uids that exist here: all of it, or in a user namespace,
    what its uid map maps."""
    text = _read("/proc/self/uid_map")
    if not text.strip():  # no /proc to say: the uids are as they are
        return [uids]
    found = []
    for line in text.splitlines():
        try:
            inside, _, length = (int(word) for word in line.split())
        except ValueError:
            continue
        low, high = max(inside, uids.start), min(inside + length, uids.stop)
        if low < high:
            found.append(range(low, high))
    return found


def _lock_folder():
    """Root's folder for the uid locks: made 0700, and refused if anyone else could write it."""
    try:
        LOCKS.mkdir(mode=0o700, exist_ok=True)
        info = os.lstat(LOCKS)
    except OSError as error:
        raise Unavailable(f"cannot make {LOCKS}: {error.strerror}") from None
    if not stat.S_ISDIR(info.st_mode) or info.st_uid != 0 or info.st_mode & 0o022:
        raise Unavailable(f"{LOCKS} is not a folder that only root can write: remove it")
    return LOCKS


_held = []  # the lock files of the claimed uids, open until the process ends


class Cgroup:
    """A job's own cgroup (v1's memory and pids hierarchies, or v2's), where root can make one."""

    def __init__(self, name, limits):
        self.folders = []
        self.name, self.limits = name, limits

    @staticmethod
    def available():
        if os.geteuid() != 0:
            return False
        v1 = (CGROUPS / "memory" / "memory.limit_in_bytes").exists()
        v2 = (CGROUPS / "cgroup.controllers").exists()
        return v1 or (v2 and "memory" in (CGROUPS / "cgroup.subtree_control").read_text())

    @staticmethod
    def own(controller):
        """The grader's own cgroup folder for a controller ("" for v2's): jobs go inside it,
        so that a limit set on the grader from outside holds for its jobs too."""
        for line in _read("/proc/self/cgroup").splitlines():
            _, names, path = line.split(":", 2)
            if controller in names.split(","):
                return CGROUPS / controller / path.lstrip("/")
            if controller == "" and names == "":
                return CGROUPS / path.lstrip("/")
        return CGROUPS / controller

    def make(self):
        try:
            if (CGROUPS / "memory" / "memory.limit_in_bytes").exists():
                memory = self.own("memory") / self.name
                memory.mkdir()
                self.folders.append(memory)
                (memory / "memory.limit_in_bytes").write_text(str(self.limits.job_memory))
                if (CGROUPS / "pids" / "cgroup.procs").exists():
                    pids = self.own("pids") / self.name
                    pids.mkdir()
                    self.folders.append(pids)
                    (pids / "pids.max").write_text(str(self.limits.job_processes))
            else:
                folder = self.own("") / self.name
                folder.mkdir()
                self.folders.append(folder)
                (folder / "memory.max").write_text(str(self.limits.job_memory))
                (folder / "memory.swap.max").write_text("0")
                if (folder / "pids.max").exists():
                    (folder / "pids.max").write_text(str(self.limits.job_processes))
        except OSError:
            self.remove()
            return False
        return True

    def join(self):
        """In the child, before it starts: into every folder of the cgroup."""
        for folder in self.folders:
            with open(folder / "cgroup.procs", "w") as file:
                file.write(str(os.getpid()))

    def ran_out(self):
        """(memory, processes): whether the job hit either limit."""
        memory = processes = False
        for folder in self.folders:
            events = _read(folder / "memory.events") + _read(folder / "memory.oom_control")
            for line in events.splitlines():
                name, _, count = line.partition(" ")
                if name in ("oom_kill", "max") and count.strip() not in ("", "0"):
                    memory = True
            if _read(folder / "memory.failcnt").strip() not in ("", "0"):
                memory = True
            events = _read(folder / "pids.events")
            if any(line.split()[-1] != "0" for line in events.splitlines() if line.strip()):
                processes = True
        return memory, processes

    def remove(self):
        """End every process still in it, then remove it."""
        for folder in self.folders:
            for _ in range(50):
                pids = _read(folder / "cgroup.procs").split()
                if not pids:
                    break
                for pid in pids:
                    _signal(int(pid), signal.SIGKILL)
                time.sleep(0.02)
            try:
                folder.rmdir()
            except OSError:
                pass
        self.folders = []


def _read(path):
    try:
        return Path(path).read_text()
    except OSError:
        return ""


def _signal(pid, number):
    try:
        os.kill(pid, number)
    except OSError:
        pass


class Sandbox:
    """How jobs run here: found once by probe(), used by every job.

    mode is "bwrap"; "uid" (root without bubblewrap: an unprivileged uid of
    its own per job); or "none" (--no-sandbox run by anyone but root: the
    teacher's own uid)."""

    def __init__(self, tools, enabled=True):
        self.tools = Path(tools)
        self.enabled = enabled
        # As root, a user namespace would map the sandbox's uid back to root on
        # the host, and the kernel skips RLIMIT_NPROC for root; inside a chroot
        # no user namespace can be made at all. So root drops to the uid with
        # setpriv inside, and anyone else gets the uid from a user namespace.
        self.as_root = os.geteuid() == 0
        self.mode = "bwrap" if enabled else ("uid" if self.as_root else "none")
        self.uids = None  # slot -> uid, once claim() has run
        self.cgroups = False
        self.unshare = []  # the namespaces a job without bubblewrap still gets
        self.base = None  # without bubblewrap: the folder of the jobs' folders
        self.why = None  # why bubblewrap could not be used, where it could not
        self.private = []  # files no job may read: the key, the roster

    def claim(self, slots):
        """As root, claim a free uid for each of the slots (see claim_uids)."""
        if self.as_root:
            self.uids = claim_uids(slots)

    def uid(self, slot):
        """The uid the job in slot `slot` runs as."""
        if self.uids:
            return self.uids[slot]
        return NOBODY if self.mode == "bwrap" else os.getuid()

    def probe(self):
        """Choose how jobs run here. Raise Unavailable, saying why, where none may."""
        self.cgroups = Cgroup.available()
        if not self.enabled:
            self._without_bwrap()
            return
        for tool in ("setpriv", "prlimit"):
            if not Path("/usr/bin", tool).exists():
                raise Unavailable(f"/usr/bin/{tool} was not found: install the util-linux package")
        why = None
        if shutil.which("bwrap") is None:
            why = "bwrap was not found: install the bubblewrap package"
        else:
            result = self._bwrap_true()
            if result.returncode != 0:
                lines = result.stderr.decode(errors="replace").strip().splitlines()
                why = f"bubblewrap cannot make a sandbox here ({lines[0] if lines else 'failed'})"
        if why is None:
            return
        if not self.as_root:
            raise Unavailable(
                f"{why}; refusing to run students' code as you: run grade-practice as root "
                "(each job then runs as a uid of its own), or where bubblewrap can make a "
                "user namespace, or pass --no-sandbox to run it as you with your files"
            )
        self.why, self.mode = why, "uid"
        self._without_bwrap()

    def _bwrap_true(self):
        argv = self.bwrap_command(["/usr/bin/true"], 0, _probe_limits())
        return subprocess.run(argv, capture_output=True, env=ENVIRONMENT, timeout=30)

    def _without_bwrap(self):
        """The jobs' folder, and the namespaces a job can still be given here."""
        if self.mode == "none":
            # What a job leaves running when its parent ends comes to the grader, which can
            # then end it: no pid namespace does that here.
            import ctypes

            PR_SET_CHILD_SUBREAPER = 36
            ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        # Not under /tmp, which a job with a mount namespace gets a tmpfs of its own for.
        where = "/var/lib" if self.as_root and os.access("/var/lib", os.W_OK) else None
        self.base = Path(tempfile.mkdtemp(prefix="grade-practice-jobs-", dir=where))
        os.chmod(self.base, 0o711)  # each job finds its own folder, and lists none
        # The tools, copied where the jobs' uids can reach them and nothing else beside. Each
        # file keeps its mode: one kept private there (a key) stays private in the copy.
        shutil.copytree(
            self.tools, self.base / "tools", ignore=shutil.ignore_patterns("__pycache__")
        )
        for folder, _, _ in os.walk(self.base / "tools"):
            os.chmod(folder, 0o755)
        if self.as_root and Path("/usr/bin/unshare").exists():
            pid = ["--net", "--pid", "--fork", "--kill-child", "--mount-proc"]
            for option in (pid, ["--net"]):
                probe = subprocess.run(
                    ["/usr/bin/unshare", *option, "/usr/bin/true"],
                    capture_output=True,
                    env=ENVIRONMENT,
                )
                if probe.returncode == 0:
                    self.unshare = ["/usr/bin/unshare", *option]
                    break

    def guard(self, *paths):
        """Without bubblewrap, a job's uid reads what any user can: refuse to start where
        that includes the answer key or the class's files. With it, those of them that lie
        in what the sandbox shows (an installed key, under /usr) are shown empty."""
        self.private += [Path(path).resolve() for path in paths]
        if self.mode != "uid":
            return
        for path in paths:
            if readable_by_others(path):
                raise Unavailable(
                    f"{path} can be read by any user, and so by students' code run without "
                    f"bubblewrap: make it or a folder above it private (chmod o-rwx)"
                )

    def close(self):
        if self.base is not None:
            remove_tree(self.base)
            self.base = None

    def describe(self):
        """How students' code runs, in one line for the screen and summary.html."""
        if self.mode == "bwrap":
            return None
        if self.mode == "uid":
            network = "without network" if "--net" in self.unshare else "WITH network"
            return (
                f"no sandbox ({self.why or '--no-sandbox'}): each job ran as an unprivileged "
                f"uid of its own, {network}, and could read what any user can read"
            )
        return "--no-sandbox: students' code ran as you, with your files and your network"

    def bwrap_command(self, argv, slot, limits, info_fd=None):
        uid = self.uid(slot)
        outer = ["bwrap", "--unshare-net", "--unshare-pid", "--unshare-ipc", "--unshare-uts"]
        if info_fd is not None:  # where bubblewrap says the job's pid, to end it by
            outer += ["--info-fd", str(info_fd)]
        outer += ["--unshare-cgroup-try", "--hostname", "sandbox"]
        if not self.as_root:
            outer += ["--unshare-user", "--uid", str(NOBODY), "--gid", str(NOBODY)]
        # The job is the namespace's first process: no bubblewrap process is
        # left in there for the program to read. Without --new-session a
        # program could push keystrokes into the grader's terminal (TIOCSTI).
        outer += ["--as-pid-1", "--new-session", "--die-with-parent"]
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
        # One tmpfs for all the job writes, /tmp included: its size is the disk limit.
        outer += ["--perms", "1777", "--size", str(limits.disk), "--tmpfs", "/work"]
        outer += ["--perms", "1777", "--dir", "/work/tmp", "--symlink", "work/tmp", "/tmp"]
        outer += ["--perms", "0755", "--dir", "/grader"]
        outer += ["--ro-bind", str(self.tools), TOOLS]
        outer += ["--chdir", "/work", "--clearenv"]
        for name, value in ENVIRONMENT.items():
            outer += ["--setenv", name, value]
        outer += self.masks()
        # The new root and /dev are tmpfs that, in a user namespace, the sandbox's
        # uid owns: left writable, a submission could fill memory with files.
        outer += ["--remount-ro", "/dev", "--remount-ro", "/"]
        return outer + ["--"] + self.limited(argv, uid, limits)

    def masks(self):
        """bubblewrap's binds of an empty file over each private file the sandbox shows."""
        shown = [(Path("/usr"), Path("/usr")), (self.tools.resolve(), Path(TOOLS))]
        binds = []
        for path in self.private:
            for outside, inside in shown:
                if path.is_file() and path.is_relative_to(outside):
                    binds += ["--ro-bind", "/dev/null", str(inside / path.relative_to(outside))]
        return binds

    def limited(self, argv, uid, limits):
        inner = ["/usr/bin/prlimit", f"--cpu={limits.cpu}", f"--fsize={limits.disk}"]
        # Counted per job: as root each job has a uid of its own, and in a user
        # namespace the kernel counts a uid's processes in that namespace alone. Run as
        # the teacher with neither, the count starts from all the teacher runs.
        processes = limits.processes
        if self.mode == "none":
            # The kernel counts every thread of the uid (gdb's and a browser's among them),
            # and they come and go: a margin on top.
            processes += _threads_of(os.getuid()) + limits.teacher_threads
        inner += [f"--nproc={processes}", "--core=0", "--"]
        if self.as_root:  # students' code never runs as root
            inner += ["/usr/bin/setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"]
            inner += ["--inh-caps=-all", "--bounding-set=-all", "--"]
        return inner + list(argv)

    def job_argv(self, tools, limits):
        # Debian's python3: the tools run on it, and it is inside the sandbox's /usr.
        return ["/usr/bin/python3", "-B", f"{tools}/checker/run.py", "--job"] + [
            "--limits",
            limits.to_json(),
        ]

    def run(self, data, slot, limits):
        """Build and trace one source in a job of its own; ends it at the wall or result cap."""
        cgroup = None
        if self.cgroups:
            cgroup = Cgroup(f"grade-practice-{os.getpid()}-{slot}-{time.monotonic_ns()}", limits)
            if not cgroup.make():
                cgroup = None
        folder, info = None, None
        uid = self.uid(slot)
        if self.mode == "bwrap":
            info, info_fd = os.pipe()
            argv = self.job_argv(TOOLS, limits)
            command, cwd = self.bwrap_command(argv, slot, limits, info_fd), None
        else:
            folder = self.base / f"job-{slot}"
            remove_tree(folder)
            folder.mkdir(mode=0o700)
            (folder / "tmp").mkdir(mode=0o700)
            if self.as_root:
                for path in (folder, folder / "tmp"):
                    os.chown(path, uid, uid)
            argv = self.job_argv(self.base / "tools", limits)
            command, cwd = self.unshare + self.limited(argv, uid, limits), folder
            if "--mount-proc" in self.unshare:  # a mount namespace: the folder can be a tmpfs
                quota = [*_QUOTA, "sh", str(limits.disk), str(uid), str(folder)]
                command = self.unshare + quota + self.limited(argv, uid, limits)
        environment = dict(ENVIRONMENT)
        if folder is not None:
            environment.update(HOME=str(folder), TMPDIR=str(folder / "tmp"))
        # Started and counted as running at once: a job that another job's end (without
        # namespaces) found running and not counted would be taken for a stray.
        with _running_lock:
            try:
                process = subprocess.Popen(
                    command,
                    stdin=subprocess.PIPE,
                    stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE,
                    cwd=cwd,
                    env=environment,
                    start_new_session=True,
                    preexec_fn=cgroup.join if cgroup else None,
                    pass_fds=() if info is None else (info_fd,),
                )
            except OSError:
                if cgroup:
                    cgroup.remove()
                raise
            finally:
                if info is not None:
                    os.close(info_fd)
            _running.add(process)
        process.inner = _Info(info) if info is not None else None
        over = threading.Event()
        readers = [
            _Reader(process.stdout, limits.result, over),
            _Reader(process.stderr, limits.job_log),
        ]
        try:
            process.stdin.write(data)
            process.stdin.close()
        except OSError:  # it ended before reading its source
            pass
        deadline = time.monotonic() + limits.wall
        timed_out = False
        while process.poll() is None:
            if over.is_set() or _stopped.is_set():
                break
            if time.monotonic() > deadline:
                timed_out = True
                break
            over.wait(0.05)
        _kill(process)
        memory = processes = False
        if cgroup:
            memory, processes = cgroup.ran_out()
            cgroup.remove()
        if self.mode == "uid":
            self._end_uid(uid)
        elif self.mode == "none":
            _end_strays(process.pid)
        if folder is not None:
            remove_tree(folder)
        with _running_lock:
            _running.discard(process)
        for reader in readers:
            reader.join()
        return Result(
            process.returncode,
            readers[0].data,
            readers[1].data,
            timed_out=timed_out,
            over_cap=over.is_set(),
            memory=memory,
            processes=processes,
        )

    def _end_uid(self, uid):
        """Without bubblewrap's pid namespace: end every process of the job's uid."""
        if not self.as_root:
            return  # the teacher's own uid: its processes are not all the job's
        for _ in range(50):
            pids = _processes_of(uid)
            if not pids:
                return
            for pid in pids:
                _signal(pid, signal.SIGKILL)
            time.sleep(0.02)


def _stat(pid):
    """(parent, session) of a process, from /proc/PID/stat, or None."""
    text = _read(f"/proc/{pid}/stat")
    fields = text[text.rfind(")") + 2 :].split()
    return (int(fields[1]), int(fields[3])) if len(fields) > 3 else None


def _end_strays(session):
    """Without namespaces, as the teacher: end what is left of a job's session, and every
    process that came to the grader as a subreaper and is no job's (a daemon's setsid)."""
    own = os.getsid(0)
    for _ in range(50):
        strays = []
        with _running_lock:  # no job starts meanwhile
            jobs = {process.pid for process in _running}
            for entry in Path("/proc").iterdir():
                if not entry.name.isdigit():
                    continue
                found = _stat(entry.name)
                if found is None:
                    continue
                parent, its_session = found
                orphan = parent == os.getpid() and its_session not in (own, *jobs)
                if its_session == session or orphan:
                    strays.append(int(entry.name))
            for pid in strays:
                _signal(pid, signal.SIGKILL)
        if not strays:
            return
        time.sleep(0.02)
        for pid in strays:  # reap those that came to the grader, and no other child of its
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass


# Without bubblewrap but with a mount namespace: every mount but /proc made read-only, then
# the job's folder a tmpfs of the disk limit's size, owned by the job's uid, and its tmp/
# the job's /tmp, /var/tmp and /dev/shm: all a job writes counts against that one size.
_QUOTA = (
    "awk '$5 != \"/proc\" {print $5}' /proc/self/mountinfo | while read -r point; do "
    'mount -o remount,bind,ro "$point" 2>/dev/null; done; '
    'mount -t tmpfs -o "size=$1,mode=0700,uid=$2,gid=$2,nosuid,nodev" tmpfs "$3" && '
    'mkdir -m 1777 "$3/tmp" && for shared in /tmp /var/tmp /dev/shm; do '
    '[ -d "$shared" ] && mount --bind "$3/tmp" "$shared"; done; '
    'cd "$3" && shift 3 && exec "$@"'
)
_QUOTA = ["/bin/sh", "-c", _QUOTA]


def _probe_limits():
    from .limits import Limits

    return Limits(compile=10, trace=5, gdb_grace=5)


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


class _Info(threading.Thread):
    """Reads bubblewrap's --info-fd: the pid, as the grader sees it, of the job's first
    process, whose end ends its pid namespace."""

    def __init__(self, fd):
        super().__init__(daemon=True)
        self.fd, self.pid = fd, None
        self.start()

    def run(self):
        # Read up to the object's end: bubblewrap holds the pipe open for as long as it runs.
        text = b""
        with open(self.fd, "rb", buffering=0) as pipe:
            while b"}" not in text and len(text) < 4096:
                block = pipe.read(4096)
                if not block:
                    break
                text += block
        try:
            self.pid = int(json.loads(text)["child-pid"])
        except (ValueError, KeyError, TypeError):
            pass


def _kill(process):
    # The job was started in a session of its own: killing its group ends
    # bubblewrap; and its first process, in a session of its own, ends with it every
    # process in its pid namespace.
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    inner = getattr(process, "inner", None)
    if inner is not None:
        inner.join(1)
        if inner.pid is not None:
            _signal(inner.pid, signal.SIGKILL)
    process.wait()


@contextlib.contextmanager
def tracked(process):
    """A child of the grader's own (the judge), ended with the jobs by stop_all()."""
    with _running_lock:
        _running.add(process)
        if _stopped.is_set():
            _signal(process.pid, signal.SIGKILL)
    try:
        yield process
    finally:
        with _running_lock:
            _running.discard(process)


def stop_all():
    """End every job still running, and any started after (on Ctrl-C or SIGTERM)."""
    with _running_lock:
        _stopped.set()
        for process in _running:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            inner = getattr(process, "inner", None)
            if inner is not None and inner.pid is not None:
                _signal(inner.pid, signal.SIGKILL)


def remove_tree(path):
    """Remove a folder whatever the modes a job left on it (a folder of mode 0, say)."""
    if path is None or not os.path.lexists(path):
        return

    def unlock(function, name, _):
        try:
            os.chmod(os.path.dirname(name), 0o700)
            os.chmod(name, 0o700)
        except OSError:
            pass
        try:
            if os.path.isdir(name) and not os.path.islink(name):
                shutil.rmtree(name, ignore_errors=True)
            else:
                os.unlink(name)
        except OSError:
            pass

    shutil.rmtree(path, onerror=unlock)


def readable_by_others(path):
    """Whether a user who is neither the owner nor in the group can reach and read path."""
    path = Path(path).resolve()
    try:
        if not os.stat(path).st_mode & 0o004:
            return False
        return all(os.stat(folder).st_mode & 0o001 for folder in path.parents)
    except OSError:
        return False


def _processes():
    """(pid, uid, its /proc folder) of every process now running."""
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit():
                yield int(entry.name), entry.stat().st_uid, entry
        except OSError:  # ended meanwhile
            pass


def _uids_in_use():
    return {uid for _, uid, _ in _processes()}


def _threads_of(uid):
    count = 0
    for _, owner, entry in _processes():
        if owner == uid:
            try:
                count += len(os.listdir(entry / "task"))
            except OSError:
                pass
    return count


def _processes_of(uid):
    return [pid for pid, owner, _ in _processes() if owner == uid]
