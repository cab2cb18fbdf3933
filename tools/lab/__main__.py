# lab-service's command line: serves the tracer to a class's browsers.
"""usage: lab-service [--host ADDRESS] [--port N] [--store DIR] [--workers N]
                   [--queue N] [--per-client N] [--source-limit BYTES]
                   [--input-limit BYTES] [--days DAYS] [--time-limit SECONDS]
                   [--memory SIZE] [--trust-proxy] [--no-sandbox] [--redis URL]
       lab-service worker --redis URL --store DIR [--no-sandbox]

A web service for a class: a student opens its address, pastes a C++ program
(and its standard input, if it reads any) and gets what memory-trace makes of
it: the step-through page with predict mode, the pictures and the text views.
"Check it" checks it as a worksheet of the exercise chosen in the form: the
page says what check-practice says of it, problem by problem (never a score),
with the step-through page; the answer key stays on the service's machine.
Each result has an address of its own, a long random id, which no one can
list or guess; it is kept --days days from when it was asked for, then removed.

Each program is built and traced in the class grader's sandbox
(tools/grade-practice's: bubblewrap, an unprivileged uid, no network, its
limits), --workers at a time. Others wait in a queue of --queue; past it the
service answers at once "busy: N ahead of you" (HTTP 503). A client address
has at most --per-client programs waiting or running. The same program with
the same input and compiler is answered from the results on disk.

  --host ADDRESS       listen there (default 127.0.0.1; 0.0.0.0 for a class)
  --port N             listen on port N (default 8080; 0: a free one)
  --store DIR          results, requests and the cache (default lab-store),
                       made mode 0700
  --workers N          programs traced at once (default 2)
  --queue N            programs waiting beyond those (default 60)
  --per-client N       programs of one address waiting or running (default 2)
  --source-limit BYTES a program's size (default 65536)
  --input-limit BYTES  its standard input's size (default 65536)
  --days DAYS          days a result is kept (default 7)
  --time-limit SECONDS the traced run's time (default 10)
  --memory SIZE        each program's memory, and its compiler's (default 512M)
  --trust-proxy        behind nginx on this machine: the client is the
                       X-Real-IP header of a request from 127.0.0.1
  --no-sandbox         run students' code without bubblewrap (as the
                       grader's --no-sandbox does); never for a class
  --redis URL          run no job here: queue each on Redis (redis://HOST:PORT/0)
                       for lab-service worker, which writes into --store;
                       each worker runs one job at a time (no --workers)

lab-service worker, on each machine of the class's (as many as it has cores,
say), runs the jobs queued on --redis URL, one at a time, in the same sandbox
and with the limits the web process was started with, and writes each result
into --store DIR: the web process's store, mounted there at any path (NFS, for
one). It needs python3-rq and the same compiler as the web process; it stops
on SIGINT or SIGTERM once its job is done. A job whose worker stopped midway is
run again by another worker, once, then said to be lost. Both take Redis's
password from $LAB_REDIS_PASSWORD, never from the address, which every process
on the machine can read.

GET /health answers {"status": "ok", ...}; GET /metrics gives the queue, the
jobs, their outcomes and latencies in Prometheus's text format. It prints one
line once it listens, and stops on SIGINT or SIGTERM; a job cut short then is
run again at the next start. docs/lab.md is the teacher's guide.
"""

import argparse
import dataclasses
import importlib.util
import sys
from pathlib import Path

PROG = "lab-service"


def fail(words):
    print(f"{PROG}: {words}", file=sys.stderr)
    return 1


class Parser(argparse.ArgumentParser):
    def error(self, message):
        sys.exit(fail(message))

    def print_help(self, file=None):
        print(__doc__.strip(), file=file)


def count(text):
    try:
        number = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text}") from None
    if number <= 0:
        raise argparse.ArgumentTypeError(f"must be above 0: {text}")
    return number


def amount(text):
    try:
        number = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text}") from None
    if not number > 0:
        raise argparse.ArgumentTypeError(f"must be above 0: {text}")
    return number


def arguments(argv):
    parser = Parser(prog=PROG)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8080)
    parser.add_argument("--store", default="lab-store")
    parser.add_argument("--workers", type=count)
    parser.add_argument("--queue", type=count)
    parser.add_argument("--per-client", type=count)
    parser.add_argument("--source-limit", type=count)
    parser.add_argument("--input-limit", type=count)
    parser.add_argument("--days", type=amount)
    parser.add_argument("--time-limit", type=amount)
    parser.add_argument("--memory")
    parser.add_argument("--trust-proxy", action="store_true")
    parser.add_argument("--no-sandbox", action="store_true")
    parser.add_argument("--redis")
    return parser.parse_args(argv)


def missing_rq():
    for module in ("redis", "rq"):  # python3-rq depends on python3-redis
        if importlib.util.find_spec(module) is None:
            return f"the Python package {module} was not found: install python3-rq"
    return None


def shown(url):
    """The Redis address as printed: without its password."""
    scheme, _, rest = url.partition("://")
    return f"{scheme}://{rest.rpartition('@')[2]}" if rest else url


def connect(url):
    """(Redis client, None) or (None, why not)."""
    import redis

    from . import redisq

    try:
        return redisq.connect(url), None
    except ValueError as error:
        return None, f"--redis takes an address such as redis://HOST:6379/0: {error}"
    except redis.RedisError as error:
        return None, f"cannot reach Redis at {shown(url)}: {error}"


def worker(argv):
    parser = Parser(prog=f"{PROG} worker")
    parser.add_argument("--redis", required=True)
    parser.add_argument("--store", required=True)
    parser.add_argument("--no-sandbox", action="store_true")
    options = parser.parse_args(argv)
    why = missing_rq()
    if why:
        return fail(why)
    from memtrace.__main__ import compiler

    from . import box, redisq
    from .store import NotAStore

    connection, why = connect(options.redis)
    if connection is None:
        return fail(why)
    connection.close()

    def ready(sandbox):
        warning = sandbox.describe()
        if warning:
            print(f"{PROG} worker: {warning}", file=sys.stderr)
        print(
            f"{PROG} worker: taking jobs from {shown(options.redis)}, results in {options.store}",
            flush=True,
        )

    try:
        redisq.work(options.redis, options.store, compiler(), not options.no_sandbox, ready)
    except NotAStore as error:
        return fail(str(error))
    except box.Unavailable as error:
        return fail(str(error))
    except OSError as error:
        return fail(f"cannot prepare the jobs' folder: {error.strerror}")
    return 0


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv[:1] == ["worker"]:
        return worker(argv[1:])
    options = arguments(argv)
    if importlib.util.find_spec("aiohttp") is None:
        return fail("the Python package aiohttp was not found: install python3-aiohttp")
    if options.redis:
        why = missing_rq()
        if why:
            return fail(why)
    from grader.limits import parse_size
    from memtrace.__main__ import compiler

    from . import box, server, store
    from .limits import LabLimits

    limits = LabLimits()
    chosen = {
        "workers": options.workers,
        "queue": options.queue,
        "per_client": options.per_client,
        "source": options.source_limit,
        "input": options.input_limit,
        "days": options.days,
    }
    limits = dataclasses.replace(limits, **{k: v for k, v in chosen.items() if v is not None})
    job = {}
    if options.time_limit is not None:
        job["trace"] = options.time_limit
    if options.memory is not None:
        try:
            job["memory"] = parse_size(options.memory)
        except (ValueError, IndexError):
            return fail(f"--memory takes a size such as 512M, not {options.memory!r}")
    limits = dataclasses.replace(limits, job=dataclasses.replace(limits.job, **job))
    if not 0 <= options.port < 65536:
        return fail(f"--port takes 0 to 65535, not {options.port}")
    if options.redis:
        return remote(options, limits, compiler())
    try:
        sandbox = box.open_box(limits.workers, enabled=not options.no_sandbox)
    except box.Unavailable as error:
        return fail(str(error))
    except OSError as error:
        return fail(f"cannot prepare the jobs' folder: {error.strerror}")
    warning = sandbox.describe()
    if warning:
        print(f"{PROG}: {warning}", file=sys.stderr)
    try:
        lab = server.Lab(limits, Path(options.store), sandbox, compiler(), options.trust_proxy)
    except store.InUse as error:
        sandbox.close()
        return fail(str(error))
    except OSError as error:
        sandbox.close()
        return fail(f"cannot use {options.store} for the results: {error.strerror}")

    try:
        return listen(lab, options, f"{limits.workers} at once, {limits.queue} waiting at most")
    finally:
        sandbox.close()


def listen(lab, options, said):
    from . import server

    def ready(port):
        print(
            f"{PROG}: listening on http://{options.host}:{port}/ ({said}), "
            f"results in {options.store}",
            flush=True,
        )

    try:
        server.serve(lab, options.host, options.port, ready)
    except OSError as error:
        return fail(f"cannot listen on {options.host}:{options.port}: {error.strerror}")
    return 0


def remote(options, limits, cxx):
    """The web process alone, its jobs queued on Redis for lab-service worker."""
    from . import store
    from .remote import RemoteLab

    connection, why = connect(options.redis)
    if connection is None:
        return fail(why)
    try:
        lab = RemoteLab(limits, Path(options.store), cxx, options.trust_proxy, connection)
    except store.InUse as error:
        return fail(str(error))
    except OSError as error:
        return fail(f"cannot use {options.store} for the results: {error.strerror}")
    return listen(lab, options, f"jobs on {shown(options.redis)}, {limits.queue} waiting at most")


if __name__ == "__main__":
    sys.exit(main())
