#!/usr/bin/env python3
# Benchmark, not a test: tools/lab-service under a class's load, beside plain memory-trace runs.
"""usage: measure_lab.py [--students N] [--workers N] [--rounds N] [--poll SECONDS]
                      [--cores LIST] [--client-cores LIST]

Makes --students (default 60) programs, each different: real programs of
the corpus (tests/memory/*.cpp but the endless ones, and next-steps/*.cpp),
taken evenly across it, each with its student's number in a last comment
line, so that no two have the same bytes. Then, in one run, each side
pinned to --cores (default 0-3, by `taskset -c`):

  plain    tools/memory-trace on each program, from its source, --workers
           at a time, all started at once;
  service  tools/lab-service started with --workers workers and a queue of
           students - workers (so the students fill it), each student a
           thread of its own, all submitting at once from an address of
           their own (X-Real-IP, as behind nginx), then polling their
           result's page every --poll seconds (default 0.5) as its own
           reload does.

The students' threads stand for their browsers, on laptops of their own:
they run on --client-cores (default 4,5), apart from the service's cores.
The two alternate, plain, service, service, plain, ..., for --rounds rounds
(default 2), so that the machine's other load falls on both alike. Each
service run has a new store: nothing comes from the cache.

It prints each run's wall time and latencies (from the start to each
result: median and 95th percentile), then the throughput of each side in
programs a minute, the web process's peak memory (VmHWM of its pid; its
resident size sampled while the queue was full), and which goals are met:
every request answered and none lost, the service at least 85% of plain's
throughput, and the web process under 200 MB. Exits 1 when a goal is not met.
"""

import argparse
import http.client
import json
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
SERVICE = ROOT / "tools" / "lab-service"
TRACER = ROOT / "tools" / "memory-trace"
CORPUS = [ROOT / "tests" / "memory", ROOT / "next-steps"]
HOST = "127.0.0.1"
ID = re.compile(r"/r/([A-Za-z0-9_-]{43})/")
TIME_LIMIT = "10"  # the traced run's, on both sides: the service's default
THROUGHPUT_GOAL = 0.85
MEMORY_GOAL = 200 << 20
PINNED = ["taskset", "-c", "0-3"]  # set from --cores
# A result that says the service, not the program, failed: lost.
LOST = ("lost", "service fault", "no record", "not drawn", "timed out")


class Student:
    def __init__(self, number, name, source, given):
        self.number = number
        self.name = name  # the corpus program it varies
        self.source = source
        self.given = given  # its standard input's bytes, or None


def students(count):
    """count programs, taken evenly across the corpus, each with its own last line."""
    corpus = []
    for folder in CORPUS:
        for path in sorted(folder.glob("*.cpp")):
            if not path.stem.startswith("endless"):  # each runs to the time limit, by design
                corpus.append(path)
    made = []
    for number in range(count):
        path = corpus[number * len(corpus) // count]
        given = path.with_suffix(".txt")
        source = path.read_bytes() + f"// student {number:02d}\n".encode()
        made.append(
            Student(number, path.stem, source, given.read_bytes() if given.exists() else None)
        )
    return made


def percentile(values, share):
    """The nearest-rank percentile."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(share * len(ordered)) - 1)]


def plain(made, workers, scratch):
    """(wall, latencies, traced numbers) of memory-trace on each program, workers at a time."""
    folder = Path(tempfile.mkdtemp(prefix="plain-", dir=scratch))

    def one(student):
        source = folder / f"student-{student.number:02d}.cpp"
        source.write_bytes(student.source)
        argv = [*PINNED, sys.executable, str(TRACER), "--time-limit", TIME_LIMIT]
        if student.given is not None:
            given = folder / f"student-{student.number:02d}.txt"
            given.write_bytes(student.given)
            argv += ["--stdin", str(given)]
        outdir = folder / f"out-{student.number:02d}"
        ran = subprocess.run(
            [*argv, str(source), str(outdir)],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            check=False,
        )
        # A crash in the traced program is a status of its own; the page is still made.
        traced = ran.returncode in (0, 2) and (outdir / "step-through.html").is_file()
        return time.monotonic(), traced

    start = time.monotonic()
    with ThreadPoolExecutor(max_workers=workers) as pool:
        done = list(pool.map(one, made))
    wall = max(end for end, _ in done) - start
    shutil.rmtree(folder, ignore_errors=True)
    return wall, [end - start for end, _ in done], {s.number for s, d in zip(made, done) if d[1]}


class Service:
    """One lab-service on 127.0.0.1, a free port, a new store."""

    def __init__(self, store, workers, queue):
        self.said = tempfile.TemporaryFile()
        argv = [*PINNED, str(SERVICE), "--host", HOST, "--port", "0", "--store", str(store)]
        argv += ["--workers", str(workers), "--queue", str(queue), "--trust-proxy"]
        argv += ["--time-limit", TIME_LIMIT]
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=self.said, text=True)
        line = self.process.stdout.readline()
        found = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if not found:
            self.process.kill()
            self.process.wait()
            self.said.seek(0)
            sys.exit(f"measure_lab.py: the service did not start: {self.said.read().decode()}")
        self.port = int(found.group(1))

    def request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection(HOST, self.port, timeout=60)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def memory(self):
        """(VmHWM, VmRSS) of the web process, in bytes."""
        found = {}
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                name, _, value = line.partition(":")
                if name in ("VmHWM", "VmRSS"):
                    found[name] = int(value.split()[0]) << 10
        return found["VmHWM"], found["VmRSS"]

    def stop(self):
        self.process.terminate()
        try:
            return self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()


def served(made, workers, scratch, poll):
    """The service's run: wall, latencies, traced numbers, faults, busy answers and memory."""
    queue = len(made) - workers
    service = Service(Path(tempfile.mkdtemp(prefix="store-", dir=scratch)), workers, queue)
    gate = threading.Barrier(len(made) + 1)
    results = {}
    stop = threading.Event()
    full = []  # the web process's resident size at each sample with the queue full

    def student(one):
        fields = {"source": one.source.decode()}
        if one.given is not None:
            fields["input"] = one.given.decode()
        body = urllib.parse.urlencode(fields).encode()
        headers = {"Content-Type": "application/x-www-form-urlencoded"}
        headers["X-Real-IP"] = f"10.{one.number // 250}.{one.number % 250}.1"
        gate.wait()
        start = time.monotonic()
        busy = 0
        while True:
            status, answer, text = service.request("POST", "/trace", body, headers)
            if status != 503:
                break
            busy += 1  # "busy: N ahead of you": a student tries again
            time.sleep(1)
        found = ID.fullmatch(answer.get("Location", ""))
        if status != 303 or not found:
            results[one.number] = (None, f"HTTP {status}: {text[:80]!r}", busy)
            return
        ident = found.group(1)
        while True:
            status, _, page = service.request("GET", f"/r/{ident}/")
            if status != 202:
                break
            time.sleep(poll)
        end = time.monotonic()
        page = page.decode(errors="replace")
        if status == 200 and "step-through.html" in page:
            state = service.request("GET", f"/r/{ident}/step-through.html")[0]
            outcome = "traced" if state == 200 else f"no page (HTTP {state})"
        else:
            alert = re.search(r"<p role=alert>([^:<]*)", page)
            outcome = alert.group(1) if alert else f"HTTP {status}"
        results[one.number] = (end - start, outcome, busy)

    def sample():
        while not stop.is_set():
            health = json.loads(service.request("GET", "/health")[2])
            if health["waiting"] >= queue:
                full.append(service.memory()[1])
            stop.wait(0.2)

    threads = [threading.Thread(target=student, args=(one,)) for one in made]
    for thread in threads:
        thread.start()
    sampler = threading.Thread(target=sample)
    sampler.start()
    gate.wait()
    start = time.monotonic()
    for thread in threads:
        thread.join()
    wall = time.monotonic() - start
    stop.set()
    sampler.join()
    peak, _ = service.memory()
    stopped = service.stop()
    latencies = [seconds for seconds, _, _ in results.values() if seconds is not None]
    traced = {number for number, (_, outcome, _) in results.items() if outcome == "traced"}
    outcomes = {}
    for _, outcome, _ in results.values():
        outcomes[outcome] = outcomes.get(outcome, 0) + 1
    busy = sum(count for _, _, count in results.values())
    return {
        "wall": wall,
        "latencies": latencies,
        "traced": traced,
        "outcomes": outcomes,
        "answered": len(latencies),
        "busy": busy,
        "peak": peak,
        "full": full,
        "stopped": stopped,
    }


def cores(text):
    """The cores of a list such as 4,5 or 0-3."""
    chosen = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        chosen.update(range(int(first), int(last or first) + 1))
    return chosen


def seconds(values):
    return f"median {statistics.median(values):5.1f} s, 95th percentile {percentile(values, 0.95):5.1f} s"


def main(argv):
    parser = argparse.ArgumentParser(prog="measure_lab.py", usage=__doc__.split("\n")[0][7:])
    parser.add_argument("--students", type=int, default=60)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--poll", type=float, default=0.5)
    parser.add_argument("--cores", default="0-3")
    parser.add_argument("--client-cores", default="4,5")
    options = parser.parse_args(argv)
    if options.students <= options.workers or options.workers < 1 or options.rounds < 1:
        parser.error("--students must be above --workers, and both and --rounds above 0")
    PINNED[2] = options.cores
    try:
        os.sched_setaffinity(0, cores(options.client_cores))
        subprocess.run([*PINNED, "true"], check=True, stderr=subprocess.PIPE)
    except (ValueError, OSError, subprocess.CalledProcessError) as error:
        parser.error(f"cannot pin to --cores {options.cores}, --client-cores: {error}")
    made = students(options.students)
    print(
        f"{len(made)} students, {len({s.name for s in made})} corpus programs varied; "
        f"{options.workers} at a time on each side, on cores {options.cores} "
        f"(the students' threads on {options.client_cores})"
    )
    plains, services = [], []
    with tempfile.TemporaryDirectory(prefix="measure-lab-") as scratch:
        order = ["plain", "service", "service", "plain"] * ((options.rounds + 1) // 2)
        for side in order[: 2 * options.rounds]:
            if side == "plain":
                wall, latencies, traced = plain(made, options.workers, scratch)
                plains.append((wall, latencies, traced))
                print(f"plain    {wall:6.1f} s wall, {seconds(latencies)}, {len(traced)} traced")
            else:
                run = served(made, options.workers, scratch, options.poll)
                services.append(run)
                print(
                    f"service  {run['wall']:6.1f} s wall, {seconds(run['latencies'])}, "
                    f"{len(run['traced'])} traced, {run['answered']} answered, "
                    f"{run['busy']} busy answers; peak {run['peak'] / 2**20:.1f} MB",
                    flush=True,
                )
    count = len(made)
    plain_rate = 60 * count * len(plains) / sum(wall for wall, _, _ in plains)
    service_rate = 60 * count * len(services) / sum(run["wall"] for run in services)
    ratio = service_rate / plain_rate
    peak = max(run["peak"] for run in services)
    full = [size for run in services for size in run["full"]]
    everyone = set(range(count))
    faults = []
    for run in services:
        if run["answered"] != count:
            faults.append(f"{count - run['answered']} of {count} had no result")
        for outcome, many in run["outcomes"].items():
            if outcome.startswith(LOST) or outcome.startswith("HTTP") or "no page" in outcome:
                faults.append(f"{many} {outcome}")
        for wall, _, traced in plains:
            differ = traced ^ run["traced"]
            if differ:
                faults.append(f"traced by one side only: students {sorted(differ)}")
        if run["stopped"] != 0:
            faults.append(f"SIGTERM ended the service with {run['stopped']}")
    plain_latencies = [seconds for _, latencies, _ in plains for seconds in latencies]
    service_latencies = [seconds for run in services for seconds in run["latencies"]]
    print(f"plain    {plain_rate:5.1f} programs a minute; {seconds(plain_latencies)}")
    print(f"service  {service_rate:5.1f} programs a minute; {seconds(service_latencies)}")
    outcomes = {}
    for run in services:
        for outcome, many in run["outcomes"].items():
            outcomes[outcome] = outcomes.get(outcome, 0) + many
    print("service outcomes: " + ", ".join(f"{k} {v}" for k, v in sorted(outcomes.items())))
    not_traced = everyone - set.union(*(traced for _, _, traced in plains))
    if not_traced:
        print(f"not traced by plain memory-trace: students {sorted(not_traced)}")
    sampled = f"{max(full) / 2**20:.1f} MB at most" if full else "never sampled"
    print(f"web process: VmHWM {peak / 2**20:.1f} MB; with the queue full, VmRSS {sampled}")
    goals = [
        ("every request answered, none lost", not faults, "; ".join(faults) or "all"),
        (
            f"service at least {THROUGHPUT_GOAL:.0%} of plain",
            ratio >= THROUGHPUT_GOAL,
            f"{ratio:.0%}",
        ),
        (
            f"web process under {MEMORY_GOAL >> 20} MB with the queue full",
            peak < MEMORY_GOAL and bool(full),
            f"{peak / 2**20:.1f} MB" + ("" if full else ", but the queue was never seen full"),
        ),
    ]
    for words, met, figure in goals:
        print(f"{'met' if met else 'NOT MET'}: {words} ({figure})")
    return 0 if all(met for _, met, _ in goals) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
