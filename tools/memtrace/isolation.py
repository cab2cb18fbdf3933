# Keeping a traced program away from its tracer: undumpable processes, and a pid namespace of its own.
"""What a grader's job does so that the program it traces cannot reach the
tracer: the job and gdb are undumpable (a process of the same uid can then
neither trace them nor open their /proc files), and where the system allows
a user namespace, gdb starts the program in a pid namespace of its own, from
which gdb cannot even be named, so not signalled either.

The job calls user_namespace() first, while it has one thread; gdb, which has
several, then has the capabilities that pid_namespace() needs there.
"""

import ctypes
import os

CLONE_NEWUSER = 0x10000000
CLONE_NEWPID = 0x20000000
PR_SET_DUMPABLE = 4
PR_SET_CHILD_SUBREAPER = 36
PR_CAPBSET_DROP = 24
PR_CAP_AMBIENT = 47
PR_CAP_AMBIENT_CLEAR_ALL = 4
LAST_CAPABILITY = 63

_libc = ctypes.CDLL(None, use_errno=True)


def undumpable():
    """No process of this uid (without CAP_SYS_PTRACE) may trace this one or read its /proc."""
    _libc.prctl(PR_SET_DUMPABLE, 0, 0, 0, 0)


def subreaper():
    """Orphans among this process's descendants come to it, not to init: it can end them."""
    _libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def user_namespace():
    """Enter a user namespace of our own, as its root over our own uid alone; False where the
    system allows none (a chroot, a container). Only while the process has one thread, and
    is dumpable: an undumpable process's /proc files, its uid_map among them, are root's."""
    uid, gid = os.geteuid(), os.getegid()
    if _libc.unshare(CLONE_NEWUSER) != 0:
        return False
    try:
        with open("/proc/self/setgroups", "w") as file:
            file.write("deny")
        with open("/proc/self/uid_map", "w") as file:
            file.write(f"0 {uid} 1")
        with open("/proc/self/gid_map", "w") as file:
            file.write(f"0 {gid} 1")
    except OSError:
        return False
    return True


def drop_capabilities():
    """Empty this thread's bounding and ambient sets: what it starts from now on, though it
    runs as the namespace's root, execs with no capabilities at all."""
    for capability in range(LAST_CAPABILITY + 1):
        _libc.prctl(PR_CAPBSET_DROP, capability, 0, 0, 0)
    _libc.prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0)


def pid_namespace():
    """Make the next child start a pid namespace of its own, whose first process (a
    sleeper, which only a signal from outside can end) this starts now: the pid to kill at
    the end, or None where it cannot be made."""
    if _libc.unshare(CLONE_NEWPID) != 0:
        return None
    try:
        return os.posix_spawn("/usr/bin/sleep", ["sleep", "infinity"], {})
    except OSError:
        return None
