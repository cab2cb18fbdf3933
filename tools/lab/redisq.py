# The lab's queue on Redis, through RQ: what the web process puts there and its workers run.
"""Redis holds the queue (RQ's queue "lab", its jobs' arguments in JSON, never
pickled) and a few keys of the lab's own, all named lab:...: the jobs waiting
or running for a request (pending:KEY), each client's (client:ADDRESS), the
metrics' counters, and each worker's heartbeat (alive:NAME, a few seconds
long). A job is run(ident, order): the request's id in the store, which every
machine mounts at its --store, and the web process's limits and compiler's
name (the worker compiles with its own, which must be the same). The
worker runs it in the grader's sandbox, as the web process's own workers
would, draws it, and writes the result into the store; Redis keeps nothing of
it. A worker that stops mid-job (killed, its machine down) leaves the job to
the other workers' heartbeats: they run it again once, then say it was lost."""

import os
import shutil
import sys
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path

import redis
from rq import Queue, SimpleWorker
from rq.serializers import JSONSerializer

from . import box, drawing
from .limits import bucket
from .outcome import Outcome
from .store import Store, compiler_identity

QUEUE = "lab"
PREFIX = "lab:"
BEAT = 1.0  # seconds between two heartbeats of a worker
ALIVE = 3.0  # seconds a heartbeat holds: a worker silent that long has stopped
TRIES = 2  # runs of a job whose workers stopped midway, before it is said to be lost
PASSWORD = "LAB_REDIS_PASSWORD"
RUNNING = PREFIX + "running"  # hash: ident -> the name of the worker running it
KEEP = 86400  # seconds the lab's keys of a job outlive it at most, if no one ends them


def connect(url):
    """A Redis client of url, checked: ValueError or redis.RedisError, saying why. The
    password comes from $LAB_REDIS_PASSWORD, never the address: a command line is every
    process's to read, a student's program's among them where no namespace hides it, and
    an environment its own uid's alone."""
    if urllib.parse.urlsplit(url).password:
        raise ValueError(f"give Redis's password in ${PASSWORD}, not in the address")
    password = os.environ.get(PASSWORD) or None
    connection = redis.Redis.from_url(
        url, password=password, socket_connect_timeout=5, health_check_interval=30
    )
    connection.ping()
    return connection


def queue(connection):
    return Queue(QUEUE, connection=connection, serializer=JSONSerializer)


def running(connection):
    """{ident: worker name} of the jobs a worker runs now: the lab's own record, the same
    under every RQ (RQ 2's started registry has no one job's entry to remove)."""
    table = connection.hgetall(RUNNING)
    return {ident.decode(): worker.decode() for ident, worker in table.items()}


def order(limits, compiler, identity, client, digest):
    """What a worker needs of the web process to run a job as its own workers would."""
    return {
        "limits": limits.job.to_json(),
        "log": limits.log,
        "render": limits.render,
        "render_memory": limits.render_memory,
        "compiler": " ".join(compiler),
        "identity": identity,
        "client": client,
        "digest": digest,
        "asked": time.time(),
    }


def job_timeout(limits):
    """RQ's own limit on a job: past the sandbox's and the drawing's, which end it first."""
    return int(limits.job.wall + limits.render + 60)


def ended(connection, ident, order, outcome):
    """A job's end, in the metrics and the keys that held it."""
    with connection.pipeline() as pipe:
        pipe.hincrby(PREFIX + "outcomes", outcome.value, 1)
        pipe.hincrby(PREFIX + "latency", str(bucket(time.time() - order["asked"])), 1)
        pipe.incrbyfloat(PREFIX + "latency_sum", max(0.0, time.time() - order["asked"]))
        if order.get("client"):
            pipe.srem(PREFIX + "client:" + order["client"], ident)
        pipe.execute()
    pending = PREFIX + "pending:" + order["digest"]
    if connection.get(pending) == ident.encode():
        connection.delete(pending)


class Here:
    """The worker process's own: its Redis, the store, its sandbox and its compiler."""

    connection = None
    store = None
    sandbox = None
    compiler = None  # the argv memory-trace would compile with, here
    identity = None  # and the cache's name of it
    name = None  # the worker's, as its heartbeat gives it


def run(ident, order):
    """The RQ job: one request run, drawn and stored. Never raises: a fault of the
    worker's is stored as the service's, never as the student's."""
    store, connection = Here.store, Here.connection
    if store.outcome(ident) is not None or store.folder(ident) is None:
        return None  # done already (a job run twice), or not a request
    connection.hset(RUNNING, ident, Here.name)
    try:
        try:
            outcome, words = job(store, ident, order)
        except Exception as error:
            print(f"lab-service worker: {ident}: {error!r}", file=sys.stderr, flush=True)
            outcome, words = Outcome.SERVICE_FAULT, "the service failed: submit it again"
            try:
                store.finish(ident, outcome, words, None, False)
            except OSError:
                pass
        ended(connection, ident, order, outcome)
    finally:
        connection.hdel(RUNNING, ident)
    return outcome.value


def job(store, ident, order):
    """(outcome, words) of the request, its result written into the store."""
    # The worker's own compiler, never a command read from Redis: the cache's key says
    # which one the web process meant, and a worker with another runs nothing.
    if order["identity"] != Here.identity:
        words = "a worker's compiler is not the web process's: the teacher must make them one"
        store.finish(ident, Outcome.SERVICE_FAULT, words, None, False)
        return Outcome.SERVICE_FAULT, words
    limits = box.Limits.from_json(order["limits"])
    name, source, given, _ = store.request(ident)
    asked = store.check(ident)
    if asked is not None:
        files, outcome, words = check(limits, source, asked)
    else:
        outcome, record, words = box.run(
            Here.sandbox, 0, limits, name, source, given, Here.compiler
        )
        files = None
        if outcome is None:
            files, outcome, words = draw(record, order)
    try:
        store.finish(ident, outcome, words, files, keep=outcome.reused)
    finally:
        if files is not None:
            shutil.rmtree(files, ignore_errors=True)
    return outcome, words


def check(limits, source, asked):
    """The web process's check (server.Lab.check), with this worker's own key: (folder,
    outcome, words)."""
    folder = Path(tempfile.mkdtemp(prefix="lab-worker-"))
    exercise = box.exercises().get(asked)
    if exercise is None:
        return folder, Outcome.SERVICE_FAULT, f"the key has no exercise {asked} here"
    outcome, words = box.check(Here.sandbox, 0, limits, source, exercise, folder)
    return folder, outcome, words


def draw(record, order):
    """The web process's drawing (server.Lab.draw), blocking: (folder or None, outcome, words)."""
    folder = Path(tempfile.mkdtemp(prefix="lab-worker-"))
    return drawing.draw(record, folder, order["log"], order["render_memory"], order["render"])


def reap(connection, store):
    """Run again, once, each job whose worker stopped while it ran; then say it was lost.
    Any worker may call this: the one that takes a job off the record acts on it."""
    lab = queue(connection)
    for ident, worker in running(connection).items():
        if connection.exists(PREFIX + "alive:" + worker):
            continue
        if not connection.hdel(RUNNING, ident):
            continue  # another worker took it
        job = lab.fetch_job(ident)
        if job is None:
            continue
        tries = int(job.meta.get("tries", 1))
        if tries < TRIES:
            job.meta["tries"] = tries + 1
            job.save_meta()
            lab.enqueue_job(job, at_front=True)
            continue
        words = f"its workers stopped {tries} times while running it: submit it again"
        try:
            store.finish(ident, Outcome.LOST, words, None, keep=False)
        except OSError:
            pass
        ended(connection, ident, job.args[1], Outcome.LOST)
        job.delete()


class Heart(threading.Thread):
    """The worker's heartbeat, and its share of the reaping, beside the job it runs."""

    def __init__(self, connection, store, name):
        super().__init__(daemon=True)
        self.connection, self.store, self.name = connection, store, name
        self.stopped = threading.Event()

    def beat(self):
        self.connection.set(PREFIX + "alive:" + self.name, "1", px=int(ALIVE * 1000))

    def run(self):
        while not self.stopped.is_set():
            try:
                self.beat()
                reap(self.connection, self.store)
            except redis.RedisError as error:
                print(f"lab-service worker: Redis: {error}", file=sys.stderr, flush=True)
            self.stopped.wait(BEAT)
        try:
            self.connection.delete(PREFIX + "alive:" + self.name)
        except redis.RedisError:
            pass


def work(url, store_root, compiler, enabled=True, ready=None):
    """A worker until SIGINT or SIGTERM (which let the job running finish): RQ's SimpleWorker,
    so the job runs in this process, beside its heartbeat. Raises what connect() and
    box.open_box() raise, and store.NotAStore."""
    connection = connect(url)
    store = Store(store_root, owner=False)
    sandbox = box.open_box(1, enabled=enabled)
    Here.connection, Here.store, Here.sandbox = connection, store, sandbox
    Here.compiler, Here.identity = compiler, compiler_identity(compiler)
    worker = SimpleWorker([queue(connection)], connection=connection, serializer=JSONSerializer)
    Here.name = worker.name
    heart = Heart(connection, store, worker.name)
    heart.beat()  # alive before it says it takes jobs, not a beat later
    heart.start()
    try:
        if ready:
            ready(sandbox)
        worker.work(logging_level="WARNING")
    finally:
        heart.stopped.set()
        heart.join(10)
        sandbox.close()
