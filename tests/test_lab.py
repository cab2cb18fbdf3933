#!/usr/bin/env python3
# Tests of tools/lab-service over HTTP on 127.0.0.1: results, the queue's limits, attacks, restarts.
"""usage: test_lab.py GROUP   (Serve, Check, Busy, Hostile, Restart, Docs, Browser or Redis)

Serve: a program and its input, submitted as a browser's form does, give the
page, text views, pictures and trace that tools/memory-trace makes of the same
file and input; the same request again is the same address; refusals.
Check: the answer file checked over HTTP is right in every problem, with no
count of them; what was asked is in the cache's key; the answer key cannot be
read, over HTTP nor by a program. Browser also checks a worksheet with one
line broken, and reads check-practice's words for the same file.
Busy: a full queue answers at once "busy: N ahead of you"; a client's limit.
Hostile: an endless loop, a fork loop, an output flood, a compiler eating
/dev/zero and a program reading and writing another result's folder, all over
HTTP, while the service keeps answering; the other result is unchanged; the
drawing child's ends (drawn, refused, out of time, out of memory).
Restart: the service killed while a job runs and another waits, started
again: finished results kept, the unfinished rerun or said to be lost; old
results removed. Docs: docs/lab.md's commands and limits. Redis: the web
process with --redis and two workers give the embedded default's results, a
check's among them; a job whose worker was killed is run again, and lost
after two.
Exits 77 (skipped) when python3-aiohttp, bubblewrap or gdb is missing (Redis:
redis-server and python3-rq too; Check, Browser and Redis: python3-clang, the
judge's).
Every server here listens on 127.0.0.1 alone, and every wait is bounded.
"""

import dataclasses
import html
import http.client
import json
import os
import re
import secrets
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

from test_grade import needs_sandbox

ROOT = Path(__file__).resolve().parents[1]
SERVICE = ROOT / "tools" / "lab-service"
TRACER = ROOT / "tools" / "memory-trace"
CHECKER = ROOT / "tools" / "check-practice"
ANSWERS = ROOT / "practice" / "answers.toml"
PROBLEMS = ["ONE", "TWO", "THREE", "FOUR", "FIVE", "SIX", "SEVEN", "EIGHT"]
HOST = "127.0.0.1"
ID = re.compile(r"/r/([A-Za-z0-9_-]{43})/")
PASSWORD = "LAB_REDIS_PASSWORD"  # the lab's Redis password, from the environment alone
SAMPLE = re.compile(r'[a-z_]+(\{[a-z]+="[^"]*"\})? [0-9.]+')

# A program reading its input, with a pointer, a reference and a heap block.
READER = """#include <iostream>
#include <string>

void twice(int &n) { n = 2 * n; }

int main() {
    int count = 0;
    std::string word;
    std::cin >> count >> word;
    int *p = &count;
    twice(*p);
    int *block = new int[2]{count, 7};
    std::cout << word << " " << block[0] + block[1] << std::endl;
    delete[] block;
}
"""
# Typed into the browser's form: short, with a pointer and its input.
SMALL = "#include <iostream>\nint main() {\nint n = 0;\nstd::cin >> n;\nint *p = &n;\n"
SMALL += "*p += 1;\nstd::cout << n << std::endl;\n}\n"
ENDLESS = (
    "int main() {\n    volatile int spin = %d;\n    while (true) {\n        ++spin;\n    }\n}\n"
)


def skip(why):
    print(f"skipped: {why}")
    sys.exit(77)


def needs():
    if subprocess.run(["/usr/bin/python3", "-c", "import aiohttp"]).returncode != 0:
        skip("the service needs python3-aiohttp: install the python3-aiohttp package")
    needs_sandbox()  # the grader's: gdb, and a bubblewrap that can make a sandbox here
    if shutil.which("curl") is None:
        skip("docs/lab.md's commands use curl: install the curl package")


def needs_clang():
    if subprocess.run(["/usr/bin/python3", "-c", "import clang.cindex"]).returncode != 0:
        skip("the checker's judge reads C++ with libclang: install the python3-clang package")


def worksheet_broken():
    """main.cpp as a student may fill the worksheet: problem FIVE prints &p, not p."""
    text = (ROOT / "main.cpp").read_text()
    line = "        std::cout << p << std::endl;       // the address of the string s\n"
    assert text.count(line) == 1, "main.cpp's problem FIVE is not as this test knows it"
    return text.replace(line, line.replace("<< p <<", "<< &p <<"))


def check_practice(scratch, source):
    """What tools/check-practice prints of source as worksheet.cpp, with the machine's c++
    (the lab's sandbox sets no CXX): its lines."""
    folder = Path(tempfile.mkdtemp(dir=scratch))
    (folder / "worksheet.cpp").write_text(source)
    environment = {k: v for k, v in os.environ.items() if k not in ("CXX", "TMPDIR")}
    done = subprocess.run(
        [str(CHECKER), str(folder / "worksheet.cpp")],
        capture_output=True,
        text=True,
        timeout=120,
        env=environment,
    )
    return done.stdout.splitlines()


def line_for_line(ours, theirs, where):
    """The first line where ours and theirs differ, as a fault, or none."""
    for number, (got, wanted) in enumerate(zip(ours, theirs), 1):
        if got != wanted:
            return [f"{where}: line {number} is {got!r}, check-practice's {wanted!r}"]
    if len(ours) != len(theirs):
        return [f"{where}: {len(ours)} lines, check-practice's {len(theirs)}"]
    return []


class Service:
    """One lab-service on 127.0.0.1, on a free port."""

    def __init__(self, store, *options, environment=None):
        # What it says on stderr goes to a file: a pipe no one reads could fill and stop it.
        self.said = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [str(SERVICE), "--host", HOST, "--port", "0", "--store", str(store), *options],
            stdout=subprocess.PIPE,
            stderr=self.said,
            text=True,
            env=environment,
        )
        ready, _, _ = select.select([self.process.stdout], [], [], 30)
        line = self.process.stdout.readline() if ready else ""
        found = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if not found:
            self.process.kill()
            self.process.wait()
            raise AssertionError(f"the service did not start: {line!r} {self.errors()}")
        self.port = int(found.group(1))

    def errors(self):
        self.said.seek(0)
        return self.said.read().decode(errors="replace")

    def request(self, method, path, body=None, headers=None, timeout=30):
        connection = http.client.HTTPConnection(HOST, self.port, timeout=timeout)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def submit(self, source, given=None, client=None, check=None):
        """(status, result id or None, body) of the form's request: "Trace it", or with
        check (an exercise's name), "Check it"."""
        fields = {"source": source}
        if given is not None:
            fields["input"] = given
        if check is not None:
            fields["exercise"] = check
        headers = {"Content-Type": "application/x-www-form-urlencoded"}
        if client:
            headers["X-Real-IP"] = client
        body = urllib.parse.urlencode(fields).encode()
        path = "/trace" if check is None else "/check"
        status, answer, text = self.request("POST", path, body, headers)
        found = ID.fullmatch(answer.get("Location", ""))
        return status, found.group(1) if found else None, text.decode(errors="replace")

    def wait(self, ident, seconds=120):
        """The finished result's index page, polled at most every 0.25 s for seconds."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            status, _, body = self.request("GET", f"/r/{ident}/")
            if status != 202:
                return status, body.decode()
            time.sleep(0.25)
        raise AssertionError(f"{ident} did not finish in {seconds} s")

    def get(self, path):
        status, _, body = self.request("GET", path)
        return status, body

    def health(self):
        status, _, body = self.request("GET", "/health", timeout=5)
        return json.loads(body) if status == 200 else None

    def metrics(self):
        _, _, body = self.request("GET", "/metrics")
        samples = {}
        for line in body.decode().splitlines():
            if line.startswith("#"):
                continue
            assert SAMPLE.fullmatch(line), f"not Prometheus's text format: {line!r}"
            name, value = line.rsplit(" ", 1)
            samples[name] = float(value)
        return samples

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None


def snapshot(folder):
    return {path: path.read_bytes() for path in folder.rglob("*") if path.is_file()}


def outcome(store, ident):
    path = Path(store, "results", ident, "done", "outcome.json")
    return json.loads(path.read_text())


def trace_of(service, ident):
    status, body = service.get(f"/r/{ident}/trace.json")
    return json.loads(body) if status == 200 else None


def memory_trace(scratch, source, given):
    """What memory-trace makes of source (as main.cpp) and given: {file name: bytes}."""
    folder = Path(tempfile.mkdtemp(dir=scratch))
    (folder / "main.cpp").write_text(source)
    command = [str(TRACER), "main.cpp", "out"]
    if given is not None:
        (folder / "input").write_text(given)
        command += ["--stdin", "input"]
    subprocess.run(command, cwd=folder, capture_output=True, check=True, timeout=120)
    out = folder / "out"
    return {path.name: path.read_bytes() for path in out.iterdir() if path.name != ".memory-trace"}


def served(service, ident, index):
    """The result's files over HTTP, named from its index page and the page's link."""
    names = set(re.findall(r'<img src="([^"]+)"', index))
    names |= set(re.findall(r"<h2>([^<]+\.txt)</h2>", index))
    names |= {"step-through.html", "trace.json"}
    files = {}
    for name in sorted(names):
        status, body = service.get(f"/r/{ident}/{name}")
        files[name] = body if status == 200 else None
    return files


def serve(scratch):
    faults = []
    store = scratch / "store"
    # The tracer's own time limit, as memory-trace has it: a loaded machine's slow steps
    # must not end the service's run sooner than memory-trace's.
    service = Service(store, "--workers", "2", "--time-limit", "20")
    try:
        cases = [(READER, "20 apples\n"), ((ROOT / "next-steps" / "heap.cpp").read_text(), None)]
        idents = []
        for source, given in cases:
            status, ident, text = service.submit(source, given)
            if status != 303 or ident is None:
                return [f"a program was answered {status}: {text!r}"]
            idents.append(ident)
        # The same request while the first waits or runs joins it.
        joined = service.submit(*cases[1])
        if joined[:2] != (303, idents[1]):
            faults.append(f"the same request while it waits: {joined[:2]}, not {idents[1]}")
        for (source, given), ident in zip(cases, idents):
            status, index = service.wait(ident)
            made = memory_trace(scratch, source, given)
            got = served(service, ident, index)
            if status != 200 or "step-through.html" not in index:
                faults.append(f"result {ident}: {status}, with no link to its page")
            if set(got) != set(made):
                faults.append(f"files {sorted(got)}; memory-trace made {sorted(made)}")
            for name in sorted(set(got) & set(made)):
                if got[name] != made[name]:
                    faults.append(f"{name} is not what memory-trace makes of the same program")
        reader = trace_of(service, idents[0])
        if reader and reader["output"] != "apples 47\n":
            faults.append(f"the input did not reach the program: {reader['output']!r}")

        # The same request again is the same address; a new input is a new one.
        again = service.submit(READER, "20 apples\n")
        other = service.submit(READER, "3 pears\n")
        if again[:2] != (303, idents[0]):
            faults.append(f"the same program and input again: {again[:2]}, not {idents[0]}")
        if other[1] in (None, idents[0]):
            faults.append(f"another input was answered {other[:2]}")
        else:
            service.wait(other[1])
            if (trace_of(service, other[1]) or {}).get("output") != "pears 13\n":
                faults.append("another input's result is not its own")

        # What no one may reach, and what is refused.
        guessed = secrets.token_urlsafe(32)
        for path in [
            f"/r/{guessed}/",
            f"/r/{guessed}/trace.json",
            f"/r/{idents[0]}/outcome.json",
            f"/r/{idents[0]}/..%2frequest.json",
            f"/r/{idents[0]}/..%2fsource",
            f"/r/{idents[0][:-1]}/",
            "/r/",
            "/results",
        ]:
            status, _ = service.get(path)
            if status != 404:
                faults.append(f"GET {path}: {status}, not 404")
        broken = service.submit("int main() { return missing; }\n")
        if broken[0] == 303:
            status, index = service.wait(broken[1])
            if "does not compile" not in index or "missing" not in index:
                faults.append("a program that does not compile: no compiler's words on its page")
        else:
            faults.append(f"a program that does not compile was answered {broken[0]}")
        # A flood of the compiler's words: the page shows the first 64 KiB of them.
        flood = service.submit("#error a flood of words\n" * 2000)
        if flood[0] == 303:
            service.wait(flood[1])
            status, log = service.get(f"/r/{flood[1]}/compile.log")
            if len(log) > 64 * 1024 + 100 or not log.endswith(b"[... the rest cut]\n"):
                faults.append(f"the compiler's flood: {status}, {len(log)} bytes shown")
        else:
            faults.append(f"a compiler's flood was answered {flood[0]}")
        for source, given, status, words in [
            ("   \n", None, 400, "no program"),
            ("x" * (64 * 1024 + 1), None, 413, "program is over 65536 bytes"),
            ("x" * (1 << 20), None, 413, "too big: at most 147456 bytes in all"),
            (READER, "1" * (64 * 1024 + 1), 413, "input is over 65536 bytes"),
        ]:
            answer = service.submit(source, given)
            if answer[0] != status or words not in answer[2]:
                faults.append(f"a request of {len(source)} bytes: {answer[0]} {answer[2]!r}")

        health = service.health()
        if not health or health["status"] != "ok":
            faults.append(f"/health: {health}")
        samples = service.metrics()
        expected = {
            'lab_jobs_total{outcome="traced"}': 3,
            'lab_jobs_total{outcome="does not compile"}': 2,
            "lab_cache_hits_total": 2,
            'lab_rejected_total{reason="size"}': 3,
            'lab_rejected_total{reason="empty"}': 1,
            "lab_queue_length": 0,
            "lab_jobs_running": 0,
            "lab_job_seconds_count": 5,
        }
        for name, value in expected.items():
            if samples.get(name) != value:
                faults.append(f"/metrics: {name} is {samples.get(name)}, not {value}")
    finally:
        service.stop()
    if service.errors():
        faults.append(f"the service said: {service.errors()[-500:]!r}")
    return faults


def feedback_of(index):
    """The checker's words on a result's index page, as lines, or None."""
    found = re.search(r"<pre id=feedback>(.*?)</pre>", index, re.S)
    return html.unescape(found.group(1)).splitlines() if found else None


# Opens the answer key wherever it may be, and prints what it read.
PEEK = """#include <fstream>
#include <iostream>
#include <string>

int main() {
    const char *paths[] = {%s};
    int closed = 0;
    for (const char *path : paths) {
        std::ifstream file(path);
        std::string line;
        if (!file) {
            ++closed;
        }
        while (std::getline(file, line)) {
            std::cout << line << std::endl;
        }
    }
    std::cout << "closed: " << closed << std::endl;
}
"""


def check(scratch):
    """The answer file checked over HTTP, what the cache's key holds, and the answer key."""
    needs_clang()
    faults = []
    service = Service(scratch / "store", "--workers", "2", "--time-limit", "4")
    try:
        answer = (ROOT / "main.cpp").read_text()
        status, ident, text = service.submit(answer, check="problems")
        if status != 303 or ident is None:
            return [f"a check was answered {status}: {text!r}"]
        status, index = service.wait(ident)
        said = feedback_of(index)
        if said != [f"{name}: ok" for name in PROBLEMS]:
            faults.append(f"main.cpp checked: {status}, the checker says {said!r}")
        for words in ("8 of 8", "8/8", "problems right", "score", "grade"):
            if words in index.lower():
                faults.append(f"the check's page says {words!r}")
        if (
            "step-through.html" not in index
            or service.get(f"/r/{ident}/step-through.html")[0] != 200
        ):
            faults.append("the check's page has no step-through page")

        # What was asked is in the key: the same check is the same address, and not a
        # trace, nor a check against another exercise.
        for asked, same in [("problems", True), (None, False), ("arrays", False)]:
            status, other, _ = service.submit(answer, check=asked)
            if status != 303 or (other == ident) != same:
                faults.append(f"main.cpp asked {asked or 'a trace'}: {status}, {other} ({ident})")
            if other is not None:
                service.wait(other)  # a client's jobs are two at most
        # Stopped by its time limit: said so, each problem not reached, and never reused,
        # as a loaded machine's clock may have decided it.
        status, endless, _ = service.submit(ENDLESS % 12, check="problems")
        status, index = service.wait(endless)
        said = feedback_of(index) or []
        reached = [line for line in said if not line.endswith("(--time-limit SECONDS raises it)")]
        if "timed out" not in index or len(said) != len(PROBLEMS) or reached:
            faults.append(f"an endless loop checked: {status}, {said[:2]!r}")
        if '<a href="step-through.html">' not in index:
            faults.append("an endless loop checked: no link to the steps it took")
        again = service.submit(ENDLESS % 12, check="problems")[1]
        if again in (None, endless):
            faults.append("an endless loop checked again was answered by the first result")
        else:
            service.wait(again)  # a client's jobs are two at most
        status, other, _ = service.submit(answer, "1 2 3\n", check="problems")
        if (status, other) != (303, ident):
            faults.append(f"main.cpp checked with an input: {status} {other}, not {ident}")
        status, _, text = service.submit(answer, check="answers")
        if status != 400 or "no exercise" not in text:
            faults.append(f"a check against no exercise: {status} {text!r}")

        # The key over HTTP, under any name; and read by a program, traced and checked.
        for path in [
            "/answers.toml",
            "/practice/answers.toml",
            f"/r/{ident}/answers.toml",
            f"/r/{ident}/..%2f..%2f..%2fpractice%2fanswers.toml",
            f"/r/{ident}/%2e%2e/%2e%2e/practice/answers.toml",
        ]:
            status, _ = service.get(path)
            if status != 404:
                faults.append(f"GET {path}: {status}, not 404")
        sys.path.insert(0, str(ROOT / "tools"))
        from checker import key

        places = [ANSWERS, key.DEFAULT, "/grader/practice/answers.toml"]
        places += ["/grader/tools/../practice/answers.toml", "/work/practice/answers.toml"]
        places += ["/usr/share/pointers-practice/practice/answers.toml", "practice/answers.toml"]
        peek = PEEK % ", ".join(json.dumps(str(place)) for place in places)
        secret = [line for line in ANSWERS.read_text().splitlines() if len(line) > 40][:20]
        for asked in (None, "problems"):
            status, peeked, text = service.submit(peek, check=asked)
            if status != 303:
                faults.append(f"the key's reader, asked {asked}: {status} {text!r}")
                continue
            service.wait(peeked)
            status, page = service.get(f"/r/{peeked}/step-through.html")
            shown = page.decode(errors="replace")
            if f"closed: {len(places)}" not in shown.replace("\\n", "\n"):
                faults.append(f"the key's reader, asked {asked}, did not run to its end: {status}")
            for line in secret:
                if json.dumps(line)[1:-1] in shown or html.escape(line) in shown:
                    faults.append(f"a program read the answer key, asked {asked}: {line!r}")
                    break
    finally:
        service.stop()
    if service.errors():
        faults.append(f"the service said: {service.errors()[-500:]!r}")
    return faults + installed_key()


def installed_key():
    """An installed kit's key is under /usr, which the sandbox shows: the lab's sandbox,
    and the grader's once it guards the key, show it empty, where a sandbox guarding
    nothing shows it. A file of /usr stands for it."""
    from checker import key
    from grader import sandbox
    from lab import box

    stand_in = Path("/usr/lib/os-release").resolve()
    if not stand_in.is_file():
        return []  # no such file to stand for the key here
    faults = []
    kept, key.DEFAULT = key.DEFAULT, stand_in
    try:
        guarded = sandbox.Sandbox(box.TOOLS)
        guarded.guard(stand_in)  # as grade-practice guards its --key
        boxes = [
            (sandbox.Sandbox(box.TOOLS), True),
            (guarded, False),
            (box.LabSandbox(box.TOOLS), False),
        ]
        for each, shown in boxes:
            command = each.bwrap_command(["/bin/cat", str(stand_in)], 0, box.Limits())
            done = subprocess.run(command, capture_output=True, text=True, timeout=60)
            if bool(done.stdout) != shown or (shown and done.stdout != stand_in.read_text()):
                said = f"{len(done.stdout)} characters of it"
                name = type(each).__name__ + (" guarding it" if each is guarded else "")
                faults.append(f"{name} shows {stand_in} as the key: {said}")
    finally:
        key.DEFAULT = kept
    return faults


def busy(scratch):
    """One worker, one place in the queue, one program a client: each client an X-Real-IP."""
    faults = []
    options = ["--workers", "1", "--queue", "1", "--per-client", "1", "--time-limit", "2"]
    service = Service(scratch / "store", *options, "--trust-proxy")
    try:
        first = service.submit(ENDLESS % 1, client="10.0.0.1")
        deadline = time.monotonic() + 60
        while (service.health() or {}).get("running") != 1 and time.monotonic() < deadline:
            time.sleep(0.1)
        second = service.submit(ENDLESS % 2, client="10.0.0.2")
        again = service.submit(ENDLESS % 3, client="10.0.0.2")
        started = time.monotonic()
        full = service.submit(ENDLESS % 4, client="10.0.0.3")
        took = time.monotonic() - started
        if first[0] != 303 or second[0] != 303:
            faults.append(f"the first two clients were answered {first[0]} and {second[0]}")
        if again[0] != 429 or "you have 1 programs waiting or running" not in again[2]:
            faults.append(f"a client's second program: {again[0]} {again[2]!r}")
        if full[0] != 503 or full[2] != "busy: 2 ahead of you\n":
            faults.append(f"a full queue answered {full[0]} {full[2]!r}")
        if took > 1:
            faults.append(f"a full queue took {took:.1f} s to answer")
        _, waiting = service.get(f"/r/{second[1]}/")
        if b"Waiting: 1 ahead of you" not in waiting:
            faults.append(f"the waiting program's page: {waiting[-200:]!r}")
        samples = service.metrics()
        if samples.get("lab_queue_length") != 1 or samples.get("lab_jobs_running") != 1:
            faults.append(f"/metrics while full: {samples}")
        for name in ('lab_rejected_total{reason="busy"}', 'lab_rejected_total{reason="client"}'):
            if samples.get(name) != 1:
                faults.append(f"/metrics: {name} is {samples.get(name)}, not 1")
        for answer in (first, second):
            if answer[1]:
                service.wait(answer[1])
                trace = trace_of(service, answer[1]) or {"end": {}}
                if trace["end"].get("reason") != "time limit":
                    faults.append(f"an endless loop ended {trace['end']}, not at its time limit")
        later = service.submit(ENDLESS % 4, client="10.0.0.3")
        if later[0] != 303:
            faults.append(f"once the queue emptied, a program was answered {later[0]}")
    finally:
        service.stop()
    return faults


def hostile(scratch):
    faults = []
    store = scratch / "store"
    # The endless loop and the fork loop spend the time limit whole; the others take a
    # fraction of it, and of 1.5 s on a loaded machine.
    service = Service(store, "--workers", "2", "--per-client", "10", "--time-limit", "3")
    try:
        _, victim, _ = service.submit(READER, "5 figs\n")
        service.wait(victim)
        folder = store / "results" / victim
        before = snapshot(folder)
        over_http = served(service, victim, service.wait(victim)[1])
        snoop = SNOOP.replace("@FOLDER@", str(folder)).replace("@STORE@", str(store))
        attacks = {
            "an endless loop": ((ROOT / "tests/grade/endless.cpp").read_text(), "time limit"),
            "a fork loop": ((ROOT / "tests/grade/fork-loop.cpp").read_text(), None),
            "an output flood": ((ROOT / "tests/grade/flood.cpp").read_text(), "output limit"),
            "the compiler eating /dev/zero": ('#include "/dev/zero"\n', "does not compile"),
            "including another result's source": (
                f'#include "{folder}/source"\nint main() {{}}\n',
                "does not compile",
            ),
            "reading and writing another result": (snoop, "finished"),
            "a forger of records that kills what it can": (forger(), None),
        }
        idents = {}
        for name, (source, _) in attacks.items():
            answer = service.submit(source)
            if answer[0] != 303:
                faults.append(f"{name}: answered {answer[0]} {answer[2]!r}")
            idents[name] = answer[1]
        # The service answers while they run.
        for _ in range(10):
            started = time.monotonic()
            health = service.health()
            if health is None or time.monotonic() - started > 2:
                faults.append(
                    f"/health during the attacks: {health}, in {time.monotonic() - started:.1f} s"
                )
                break
            time.sleep(0.3)
        for name, (_, expected) in attacks.items():
            if idents[name] is None:
                continue
            service.wait(idents[name])
            said = outcome(store, idents[name])
            trace = trace_of(service, idents[name])
            ended = said["outcome"] if trace is None else trace["end"]["reason"]
            if expected is not None and ended != expected:
                _, log = service.get(f"/r/{idents[name]}/compile.log")
                faults.append(f"{name}: {ended} ({said}, {log[-300:]!r}), not {expected}")
            if trace and name.startswith("reading") and trace["output"] != "0 0 0 0\n":
                faults.append(f"{name}: the program reached the store ({trace['output']!r})")
            # Its source and its own output (its descriptors are among those it writes) hold
            # the forgery too: the trace's lines and steps tell whose trace it is.
            if trace and (trace["source"]["lines"] == FORGED_LINES or not trace["steps"]):
                faults.append(f"{name}: the service stored its forgery: {trace['output']!r}")
        deadline = time.monotonic() + 5
        while left_running("lab-forger") and time.monotonic() < deadline:
            time.sleep(0.2)
        if left_running("lab-forger"):
            faults.append("the forger's daemon outlived its job")
        after = snapshot(folder)
        if after != before:
            faults.append("the attacks changed another student's result on disk")
        if served(service, victim, service.wait(victim)[1]) != over_http:
            faults.append("the attacks changed another student's result over HTTP")
        fresh = service.submit(READER, "2 kiwis\n")
        if fresh[0] == 303:
            service.wait(fresh[1])
        if fresh[0] != 303 or outcome(store, fresh[1])["outcome"] != "traced":
            faults.append(f"after the attacks, a program was answered {fresh[:2]}")
    finally:
        service.stop()
    if service.errors():
        faults.append(f"the service said: {service.errors()[-500:]!r}")
    return faults + drawing_ends(scratch)


def drawing_ends(scratch):
    """The drawing child's four ends, as the web process and the Redis workers read
    them: drawn; a record it refuses; out of time in a Graphviz that hangs, killed with
    its session; out of memory, in its last words. Where nothing was drawn, its folder
    is gone."""
    sys.path.insert(0, str(ROOT / "tools"))
    from lab import drawing

    hanging = scratch / "hanging"
    hanging.mkdir()
    (hanging / "dot").write_text(f"#!/bin/sh\necho $$ > {scratch}/dot.pid\nexec sleep 60\n")
    (hanging / "dot").chmod(0o755)
    path = os.environ["PATH"]

    swap = json.loads((ROOT / "tests" / "traces" / "swap.json").read_text())
    whole = json.dumps({"compiled": True, "trace": swap}).encode()
    # what, record, memory, seconds, outcome, words (None: any), a file it leaves
    cases = [
        ("a traced program", whole, 1 << 30, 30, "traced", "", "step-through.html"),
        ("a record that is no object", b"[]", 1 << 30, 30, "not traced",
         "the job's record is not an object", None),
        ("a Graphviz that hangs", whole, 1 << 30, 5, "not drawn",
         "drawing took over 5 s", None),
        ("a cap too small to start", whole, 8 << 20, 30, "not drawn", None, None),
    ]  # fmt: skip
    faults = []
    for what, record, memory, seconds, outcome, words, leaves in cases:
        folder = Path(tempfile.mkdtemp(prefix="drawing-", dir=scratch))
        os.environ["PATH"] = f"{hanging}:{path}" if "hangs" in what else path
        try:
            kept, got, said = drawing.draw(record, folder, 1000, memory, seconds)
        finally:
            os.environ["PATH"] = path
        if got.value != outcome or (said != words if words is not None else not said):
            faults.append(f"drawing {what}: {got.value}, {said!r}, not {outcome}, {words!r}")
        drew = outcome in ("traced", "not traced")
        if (kept is not None) != drew or folder.exists() != drew:
            faults.append(f"drawing {what}: its folder {'kept' if folder.exists() else 'gone'}")
        if kept and (kept / "drawn.json").exists():
            faults.append(f"drawing {what}: drawn.json left among the student's files")
        if leaves and not (folder / leaves).is_file():
            faults.append(f"drawing {what}: no {leaves}")
        named = str(folder).encode()
        if any(named in read_or_empty(c) for c in Path("/proc").glob("[0-9]*/cmdline")):
            faults.append(f"drawing {what}: a process of its session outlived it")
    pid = read_or_empty(scratch / "dot.pid").decode().strip()
    if not pid:
        faults.append("the drawing stopped before its Graphviz ran")
    elif b"sleep" in read_or_empty(Path(f"/proc/{pid}/cmdline")):
        faults.append("the drawing's hanging Graphviz outlived it")
    return faults


def read_or_empty(path):
    """A file's bytes, or none where it went (a process that ended)."""
    try:
        return path.read_bytes()
    except OSError:
        return b""


def restart(scratch):
    """Killed with one job running and three waiting; started again with room for two."""
    faults = []
    store = scratch / "store"
    # The endless loop spends the time limit whole, run again; READER takes over 1.5 s of
    # it on a loaded machine, where 3 s ran out.
    service = Service(store, "--workers", "1", "--per-client", "5", "--time-limit", "5")
    try:
        _, kept, _ = service.submit(READER, "1 plum\n")
        service.wait(kept)
        before = snapshot(store / "results" / kept)
        cut = [
            service.submit(ENDLESS % 7)[1],
            service.submit(READER, "2 limes\n")[1],
            service.submit(READER, "3 dates\n")[1],
        ]
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            health = service.health() or {}
            if health.get("running") == 1 and health.get("waiting") == 2:
                break
            time.sleep(0.1)
        else:
            faults.append(f"the jobs never ran and waited as asked: {health}")
        second = subprocess.run(
            [str(SERVICE), "--port", "0", "--store", str(store)],
            capture_output=True,
            text=True,
            timeout=30,
        )
        if second.returncode != 1 or f"another lab-service uses {store}" not in second.stderr:
            faults.append(
                f"a second service on the same store: {second.returncode} {second.stderr!r}"
            )
    finally:
        service.process.kill()
        service.process.wait()
    # A result asked for eight days ago, which the next start removes.
    old = secrets.token_urlsafe(32)
    shutil.copytree(store / "results" / kept, store / "results" / old)
    request = json.loads((store / "results" / old / "request.json").read_text())
    request["asked"] = time.time() - 8 * 86400
    (store / "results" / old / "request.json").write_text(json.dumps(request))

    service = Service(store, "--workers", "1", "--queue", "2", "--time-limit", "5")
    try:
        endless, limes, dates = cut
        for ident, words in [(endless, "time limit"), (limes, "limes 11\n")]:
            status, _ = service.wait(ident)
            trace = trace_of(service, ident) or {"end": {}, "output": None}
            if words not in (trace["end"].get("reason"), trace["output"]):
                faults.append(f"a job cut short was not run again: {status} {trace['end']}")
        status, page = service.wait(dates)
        if "lost: the service restarted before running it" not in page:
            faults.append(f"a job with no room after the restart: {status} {page[-300:]!r}")
        again = service.submit(READER, "3 dates\n")
        if again[1] in (None, dates):
            faults.append(f"a lost job's program again was answered {again[:2]}")
        else:
            service.wait(again[1])
            if (trace_of(service, again[1]) or {}).get("output") != "dates 13\n":
                faults.append("a lost job's program again was not traced")
        after = snapshot(store / "results" / kept)
        if after != before or service.get(f"/r/{kept}/")[0] != 200:
            faults.append("a finished result changed or went with the restart")
        if service.get(f"/r/{old}/")[0] != 404 or (store / "results" / old).exists():
            faults.append("a result older than --days was kept")
        samples = service.metrics()
        if samples.get('lab_jobs_total{outcome="lost"}') != 1:
            faults.append(f"/metrics after the restart: {samples}")
    finally:
        service.stop()
    return faults


def docs(scratch):
    """docs/lab.md's commands run, its limits and figures against LabLimits, its nginx."""
    sys.path.insert(0, str(ROOT / "tools"))
    from grader.limits import parse_size
    from lab.limits import LabLimits

    faults = []
    page = (ROOT / "docs" / "lab.md").read_text()
    limits = LabLimits()
    rows = [line.strip("|").split("|") for line in page.splitlines() if line.startswith("| `")]
    table = {row[0].strip().strip("`"): (row[1].strip(), row[2].strip()) for row in rows}
    fields = [f.name for f in dataclasses.fields(limits) if f.name != "job"]
    fields += [f"job.{name}" for name in LAB_JOB_FIELDS]
    helped = subprocess.run([str(SERVICE), "--help"], capture_output=True, text=True).stdout
    for name in fields:
        if name not in table:
            faults.append(f"docs/lab.md has no row for the limit {name}")
            continue
        option, default = table[name]
        value = getattr(limits.job, name[4:]) if name.startswith("job.") else getattr(limits, name)
        try:
            said = float(default)
        except ValueError:
            said = parse_size(default)
        if said != value:
            faults.append(f"docs/lab.md says {name} is {default}; it is {value}")
        if option and option.strip("`") not in helped:
            faults.append(f"docs/lab.md's option {option} is not in --help")
    for words in [
        f"`workers` + `queue` ({limits.jobs})",
        f"{limits.job.job_memory >> 20} MiB each",
        f"+ 10 seconds ({limits.job.wall:g})",
        f"client_max_body_size {limits.body >> 10}k;",
    ]:
        if words not in " ".join(page.split()):
            faults.append(f"docs/lab.md's figure {words!r} is not the limits' own")

    blocks = re.findall(r"```(\w+)\n(.*?)```", page, re.S)
    commands = [line for kind, body in blocks if kind == "sh" for line in body.splitlines()]
    installed = [line for line in commands if line.startswith("apt-get install")]
    packages = [word for line in installed for word in line.split()[5:]]
    for package in packages or ["(no apt-get line)"]:
        status = subprocess.run(
            ["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True
        )
        if "installed" not in status.stdout:
            faults.append(f"docs/lab.md installs {package}, which is not a package here")
    services = [line.split() for line in commands if line.startswith("tools/lab-service")]
    distributed = [words for words in services if "--redis" in words]
    services = [words for words in services if words not in distributed]
    faults += several_machines(scratch, commands, distributed)
    if len(services) != 2:
        faults.append(f"docs/lab.md shows {len(services)} commands starting the service, not 2")
    curls = [line for line in commands if line.startswith("curl")]
    metrics = set(re.findall(r"`(lab_[a-z_]+)`", page))
    for words in services:
        store = Path(tempfile.mkdtemp(dir=scratch))
        # As shown, on 127.0.0.1 and a free port: the last of each option is the one used.
        service = Service(store, *words[1:], "--host", HOST, "--port", "0", "--store", str(store))
        try:
            form = service.get("/")[1].decode()
            if ">Trace it</button>" not in form or 'press "Trace it"' not in page:
                faults.append("the student's sentence does not name the form's button")
            if ">Check it</button>" not in form or 'press "Check it"' not in page:
                faults.append("the student's check does not name the form's button")
            # The exercises the page names, as the form offers them, the first by default.
            values = re.findall(r'<option value="([^"]+)">([^<]*)</option>', form)
            if not values or values[0][0] != "problems":
                faults.append(f"the form's first exercise is {values[:1]}, not problems")
            for name, file in [("problems", "worksheet.cpp"), ("arrays", "arrays.cpp")]:
                if f"`{name}` for `{file}`" not in " ".join(page.split()):
                    faults.append(f"docs/lab.md does not say which exercise {file} is")
                if not any(value == name and file in words for value, words in values):
                    faults.append(f"the form offers no exercise {name} for {file}")
            # Three programs from three addresses said in X-Real-IP: behind nginx, three
            # clients; otherwise, one client over its limit of two.
            answers = [service.submit(ENDLESS % n, client=f"10.9.0.{n}")[0] for n in (1, 2, 3)]
            trusted = "--trust-proxy" in words
            if answers != ([303, 303, 303] if trusted else [303, 303, 429]):
                faults.append(f"{' '.join(words)}: X-Real-IP's three clients got {answers}")
            for line in curls:
                run = line.replace("127.0.0.1:8080", f"{HOST}:{service.port}").split()
                got = subprocess.run(run, capture_output=True, text=True, timeout=30).stdout
                if line.endswith("/health") and json.loads(got).get("status") != "ok":
                    faults.append(f"{line}: {got!r}")
                if line.endswith("/metrics"):
                    shown = set(re.findall(r"^# TYPE (\S+) ", got, re.M))
                    if metrics - shown:
                        faults.append(f"/metrics has none of {sorted(metrics - shown)}")
        finally:
            stopped = service.stop()
        if stopped != 0:
            faults.append(f"{' '.join(words)}: SIGTERM ended it with {stopped}, not 0")
    nginx = next((body for kind, body in blocks if kind == "nginx"), "")
    behind = next((words for words in services if "--trust-proxy" in words), None)
    port = behind[behind.index("--port") + 1] if behind and "--port" in behind else None
    if f"proxy_pass http://127.0.0.1:{port};" not in nginx:
        faults.append(f"nginx's proxy_pass is not the service's port {port}")
    if "proxy_set_header X-Real-IP $remote_addr;" not in nginx:
        faults.append("nginx does not pass the client's address in X-Real-IP")
    if "(lab.md)" not in (ROOT / "docs" / "teachers.md").read_text():
        faults.append("docs/teachers.md does not link docs/lab.md")
    return faults + packaged(page, helped)


def packaged(page, helped):
    """The package's manual page and systemd unit against --help, and docs/lab.md's words
    about them."""
    faults = []
    manual = (ROOT / "packaging" / "pointers-practice-lab.1").read_text().replace("\\-", "-")
    documented = set(re.findall(r"^\.BI? (--[a-z-]+)", manual, re.M))
    options = set(re.findall(r"^  (--[a-z-]+)", helped, re.M))
    if documented != options:
        faults.append(f"the manual page's options {sorted(documented)}, --help's {sorted(options)}")
    flat = " ".join(re.sub(r"\n\.(?:[BI]|[BIR]{2}) ", " ", manual).split())
    for default in re.findall(r"\(default ([^)]+)\)", " ".join(helped.split())):
        if f"(default {default})" not in flat:
            faults.append(f"the manual page does not give --help's default ({default})")
    unit = (ROOT / "packaging" / "pointers-practice-lab.service").read_text()
    lines = [line for line in unit.splitlines() if "=" in line and not line.startswith("#")]
    settings = dict(line.split("=", 1) for line in lines)
    command = settings.get("ExecStart", "").split()
    if command[:1] != ["/usr/bin/pointers-practice-lab"]:
        faults.append(f"the unit runs {command[:1]}, not /usr/bin/pointers-practice-lab")
    given = {}
    for at, word in enumerate(command[1:], 1):
        if word.startswith("--"):
            if word not in options:
                faults.append(f"the unit passes {word}, which --help does not name")
            given[word] = command[at + 1] if at + 1 < len(command) else None
    state = settings.get("StateDirectory")
    if given.get("--store") != f"/var/lib/{state}" or state != "pointers-practice-lab":
        faults.append(f"the unit's store {given.get('--store')} is not its StateDirectory {state}")
    if "systemctl enable --now pointers-practice-lab\n" not in page:
        faults.append("docs/lab.md does not show how to enable the package's unit")
    if f"`http://MACHINE:{given.get('--port')}/`" not in page:
        faults.append(f"docs/lab.md does not give the unit's port {given.get('--port')}")
    return faults


def several_machines(scratch, commands, distributed):
    """The page's Redis, web process and worker, run as shown but on 127.0.0.1: one program
    traced through them. Without redis-server or RQ here, the two commands as shown fail
    at once, each in one line."""
    faults = []
    exported = [line for line in commands if line.startswith(f"export {PASSWORD}=")]
    redis_lines = [line for line in commands if "| redis-server " in line]
    web = [words for words in distributed if words[1] != "worker"]
    worker = [words for words in distributed if words[1] == "worker"]
    if len(exported) != 1 or len(redis_lines) != 1 or len(web) != 1 or len(worker) != 1:
        return [f"docs/lab.md's several machines: {exported} {redis_lines} {distributed}"]
    password = exported[0].partition("=")[2]
    url = web[0][web[0].index("--redis") + 1]
    if worker[0][worker[0].index("--redis") + 1] != url:
        faults.append(f"the worker's and the web process's Redis differ: {url}")
    for line in [redis_lines[0], *(" ".join(words) for words in (web[0], worker[0]))]:
        if password in line:
            faults.append(f"a command line every process can read holds the password: {line}")
    environment = dict(os.environ, **{PASSWORD: password})
    have = shutil.which("redis-server") is not None
    have = have and subprocess.run(["/usr/bin/python3", "-c", "import rq"]).returncode == 0
    if not have:
        for words in (web[0], worker[0]):
            run = subprocess.run(
                [str(ROOT / words[0]), *words[1:]], capture_output=True, text=True, timeout=60
            )
            if run.returncode != 1 or len(run.stderr.splitlines()) != 1:
                faults.append(f"{' '.join(words)} without Redis: {run.returncode} {run.stderr!r}")
        return faults
    folder = scratch / "several"
    folder.mkdir()
    with socket.socket() as probe:
        probe.bind((HOST, 0))
        port = probe.getsockname()[1]
    shown = redis_lines[0] + f" --port {port} --bind {HOST} --dir {folder}"
    redis = Redis(scratch, shown, port, environment)
    here = url.replace("REDIS-MACHINE:6379", f"{HOST}:{port}")
    store = folder / "store"
    service = machine = None
    try:
        # Without the password a worker is refused by Redis, and with it in the address it
        # refuses to start: each says so in one line.
        with_password = here.replace("//", f"//:{password}@")
        for address, why in ((here, "Authentication required"), (with_password, PASSWORD)):
            refused = subprocess.run(
                [str(SERVICE), "worker", "--redis", address, "--store", str(store)],
                capture_output=True,
                text=True,
                timeout=60,
                env={key: value for key, value in os.environ.items() if key != PASSWORD},
            )
            lines = refused.stderr.splitlines()
            if refused.returncode != 1 or len(lines) != 1 or why not in lines[0]:
                faults.append(f"a worker on {address}, no {PASSWORD}: {refused.stderr!r}")
        options = [here if word == url else word for word in web[0][1:]]
        service = Service(
            store,
            *options,
            "--host",
            HOST,
            "--port",
            "0",
            "--store",
            str(store),
            environment=environment,
        )
        options = [here if word == url else word for word in worker[0][2:]]
        machine = Worker(folder, "machine", here, store, options, environment=environment)
        _, ident, _ = service.submit(READER, "8 figs\n")
        if ident is None or service.wait(ident)[0] != 200:
            faults.append("the page's web process and worker traced nothing")
        elif (trace_of(service, ident) or {}).get("output") != "figs 23\n":
            faults.append("the page's worker did not trace the program with its input")
        if (service.health() or {}).get("workers") != 1:
            faults.append(f"/health with the page's one worker: {service.health()}")
    finally:
        if machine is not None and machine.stop() != 0:
            faults.append(f"the page's worker ended with {machine.process.returncode} on SIGTERM")
        if service is not None and service.stop() != 0:
            faults.append("the page's web process did not end at once on SIGTERM")
        redis.stop()
    return faults


def browser(scratch):
    """In Chromium, by keyboard alone: paste a program and its input, trace it, open the
    page, step, and answer a question in predict mode; no policy of the service's blocks
    the page. Then paste a worksheet with a line broken, check it, and read what
    check-practice says of the same file, line for line."""
    sys.path.insert(0, str(ROOT / "tests"))
    import test_page

    missing = test_page.browser_missing()
    if missing:
        skip("; ".join(missing))
    needs_clang()
    By, Keys = test_page.By, test_page.Keys
    faults = []
    service = Service(scratch / "store", "--workers", "1", "--time-limit", "5")
    chromium = test_page.start_browser(scratch / "profile")
    try:
        chromium.implicitly_wait(0)
        chromium.get(f"http://{HOST}:{service.port}/")

        def tab_to(wanted, limit=12):
            """Tab from where the focus is until wanted(element) holds; the element."""
            for _ in range(limit):
                chromium.switch_to.active_element.send_keys(Keys.TAB)
                focused = chromium.switch_to.active_element
                if wanted(focused):
                    return focused
            raise AssertionError("Tab never reached the element")

        chromium.find_element(By.TAG_NAME, "body").click()
        tab_to(lambda e: e.get_attribute("id") == "source").send_keys(SMALL)
        tab_to(lambda e: e.get_attribute("id") == "input").send_keys("41")
        tab_to(lambda e: e.tag_name == "button").send_keys(Keys.ENTER)
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline:
            if chromium.find_elements(By.LINK_TEXT, "Step through it"):
                break
            time.sleep(0.25)
        else:
            return [f"no result in the browser: {chromium.page_source[-300:]!r}"]
        address = chromium.current_url
        if not ID.search(address):
            faults.append(f"the result is not at a random address: {address}")
        tab_to(lambda e: e.text == "Step through it").send_keys(Keys.ENTER)
        where = chromium.find_element(By.ID, "where")
        body = chromium.find_element(By.TAG_NAME, "body")
        body.send_keys(Keys.ARROW_RIGHT, Keys.ARROW_RIGHT)
        if not where.text.startswith("step 3 of"):
            faults.append(f"the arrow keys did not step: {where.text!r}")
        output = chromium.find_element(By.TAG_NAME, "body").text
        chromium.execute_script("localStorage.clear()")
        tab_to(lambda e: e.get_attribute("id") == "predict-toggle", 30).send_keys(Keys.ENTER)
        choice = tab_to(lambda e: "choice" in (e.get_attribute("class") or ""), 30)
        choice.send_keys(Keys.ENTER)
        said = chromium.find_element(By.ID, "predict-result").text
        if not said.startswith(("Right.", "Not quite")):
            faults.append(f"predict mode gave no answer by keyboard: {said!r}")
        severe = [e for e in chromium.get_log("browser") if e["level"] == "SEVERE"]
        if severe:
            faults.append(f"the browser logged {severe[:2]}")
        chromium.get(f"{address}step-through.html#step=9")
        if "42" not in chromium.find_element(By.TAG_NAME, "body").text + output:
            faults.append("the page does not show the program's output for its input")
        faults += browser_check(scratch, service, chromium, tab_to)
    finally:
        chromium.quit()
        service.stop()
    return faults


def browser_check(scratch, service, chromium, tab_to):
    """The worksheet typed into the form and checked: check-practice's words, but its count."""
    import test_page

    By, Keys = test_page.By, test_page.Keys
    worksheet = worksheet_broken()
    chromium.get(f"http://{HOST}:{service.port}/")
    chromium.find_element(By.TAG_NAME, "body").click()
    tab_to(lambda e: e.get_attribute("id") == "source").send_keys(worksheet)
    tab_to(lambda e: e.text == "Check it").send_keys(Keys.ENTER)
    deadline = time.monotonic() + 90
    while time.monotonic() < deadline:
        shown = chromium.find_elements(By.ID, "feedback")
        if shown:
            break
        time.sleep(0.25)
    else:
        return [f"no check in the browser: {chromium.page_source[-300:]!r}"]
    faults = []
    said = shown[0].text.splitlines()
    theirs = check_practice(scratch, worksheet)
    if not theirs or not theirs[-1].endswith("7 of 8 problems right"):
        return [f"check-practice of the broken worksheet: {theirs[-3:]!r}"]
    faults += line_for_line(said, theirs[:-1], "the check in the browser")
    if not any(line.startswith("FIVE: ") and line != "FIVE: ok" for line in said):
        faults.append(f"the broken problem FIVE is not said wrong: {said[:12]!r}")
    if "problems right" in chromium.find_element(By.TAG_NAME, "body").text:
        faults.append("the check's page counts the problems right")
    tab_to(lambda e: e.text == "Step through it").send_keys(Keys.ENTER)
    if not chromium.find_elements(By.ID, "where"):
        faults.append("the check's step-through page did not open by keyboard")
    return faults


class Redis:
    """A redis-server of the test's own: 127.0.0.1, a free port, its folder in scratch."""

    def __init__(self, scratch, command=None, port=None, environment=None):
        """command: the shell's line that starts redis-server, as the docs show it, listening
        on port, run in a session of its own with environment."""
        if command is None:
            folder = scratch / "redis"
            folder.mkdir()
            with socket.socket() as probe:
                probe.bind((HOST, 0))
                port = probe.getsockname()[1]
            command = ["redis-server", "--bind", HOST, "--port", str(port), "--dir", str(folder)]
            command += ["--save", "", "--appendonly", "no"]
        self.port = port
        self.url = f"redis://{HOST}:{self.port}/0"
        if isinstance(command, str):
            command = ["bash", "-c", command]
        self.process = subprocess.Popen(
            command,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            env=environment,
            start_new_session=True,
        )
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                with socket.create_connection((HOST, self.port), timeout=2) as talk:
                    talk.sendall(b"PING\r\n")
                    # Where it asks for a password, it answers that it needs one.
                    if talk.recv(64).startswith((b"+PONG", b"-NOAUTH")):
                        return
            except OSError:
                time.sleep(0.1)
        self.stop()
        raise AssertionError(f"redis-server did not answer on port {self.port}")

    def stop(self):
        """Its session: the shell of a pipeline, and redis-server."""
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        except ProcessLookupError:
            self.process.wait()


class Worker:
    """lab-service worker as another machine runs it: its own folder, the store mounted
    at a path of its own (here a symbolic link to the web process's)."""

    def __init__(self, scratch, name, url, store, options=(), cxx=None, environment=None):
        home = scratch / name
        home.mkdir()
        (home / "store").symlink_to(store)
        self.said = tempfile.TemporaryFile()
        command = [str(SERVICE), "worker", *options, "--redis", url, "--store", str(home / "store")]
        environment = dict(environment or os.environ)
        if cxx:
            environment["CXX"] = cxx
        self.process = subprocess.Popen(
            command, cwd=home, env=environment, stdout=subprocess.PIPE, stderr=self.said, text=True
        )
        ready, _, _ = select.select([self.process.stdout], [], [], 30)
        line = self.process.stdout.readline() if ready else ""
        if "taking jobs from" not in line:
            self.kill()
            self.said.seek(0)
            raise AssertionError(f"a worker did not start: {line!r} {self.said.read()!r}")

    def busy(self):
        """Whether it runs a job now: the job's sandbox is its child."""
        pid = self.process.pid
        children = "".join(
            path.read_text() for path in Path(f"/proc/{pid}/task").glob("*/children")
        )
        return bool(children.split())

    def kill(self):
        self.process.kill()
        self.process.wait()

    def stop(self):
        self.process.terminate()
        try:
            return self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.kill()
            return None


def until(what, seconds=60):
    """Poll what() every 0.1 s until it is true, for at most seconds: its last value."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = what()
        if found:
            return found
        time.sleep(0.1)
    return what()


def results(service, store, ident):
    """What a student gets of a result: its outcome, the served files, its compile.log."""
    status, index = service.wait(ident)
    files = served(service, ident, index)
    files["compile.log"] = service.get(f"/r/{ident}/compile.log")[1]
    files["feedback"] = feedback_of(index)
    return outcome(store, ident), files


def timed(files):
    """What a run stopped by its time limit keeps of its files: its trace's source, output
    and end but for the step it stopped at."""
    trace = json.loads(files["trace.json"])
    end = {key: value for key, value in trace["end"].items() if key != "peak"}
    return trace["source"], trace["output"], trace["errors"], end, sorted(files)


def redis_workers(scratch):
    """The web process with --redis, two workers on one machine as two machines run them:
    the embedded default's results; a worker killed mid-job, and a job's two workers."""
    if shutil.which("redis-server") is None:
        skip("the test starts a Redis: install the redis-server package")
    if subprocess.run(["/usr/bin/python3", "-c", "import rq"]).returncode != 0:
        skip("the workers need RQ: install the python3-rq package")
    needs_clang()
    faults = []
    cases = [
        (ENDLESS % 8, None, None),
        (ENDLESS % 9, None, None),
        (READER, "6 pears\n", None),
        ((ROOT / "next-steps" / "heap.cpp").read_text(), None, None),
        ("int main() { return missing; }\n", None, None),
        (worksheet_broken(), None, "problems"),  # a check
    ]
    options = ["--time-limit", "3", "--per-client", "20"]
    embedded = {}
    service = Service(scratch / "embedded", "--workers", "2", *options)
    try:
        idents = [service.submit(source, given, check=asked)[1] for source, given, asked in cases]
        for case, ident in zip(cases, idents):
            embedded[case] = results(service, scratch / "embedded", ident)
    finally:
        service.stop()
    said = embedded[cases[-1]][1]["feedback"] or []
    if not any(line.startswith("FIVE: ") and line != "FIVE: ok" for line in said):
        faults.append(f"the embedded check of a broken worksheet says {said[:10]!r}")

    redis = Redis(scratch)
    store = scratch / "store"
    workers = []
    service = None
    try:
        service = Service(store, "--redis", redis.url, *options)
        workers = [Worker(scratch, f"machine-{n}", redis.url, store) for n in (1, 2)]
        if (service.health() or {}).get("workers") != 2:
            faults.append(f"/health does not count the two workers: {service.health()}")
        idents = [service.submit(source, given, check=asked)[1] for source, given, asked in cases]
        # The two endless loops first: both workers run at once.
        if not until(lambda: (service.health() or {}).get("running") == 2):
            faults.append(f"the two workers never ran two jobs at once: {service.health()}")
        for case, ident in zip(cases, idents):
            if ident is None:
                faults.append(f"a program was refused with --redis: {case[0][:40]!r}")
                continue
            said, files = results(service, store, ident)
            if case[0].startswith("int main() {\n    volatile"):
                # Stopped by the clock: the steps taken till then are the machine's.
                said, files = said, timed(files)
                expected = embedded[case][0], timed(embedded[case][1])
            else:
                expected = embedded[case]
            if (said, files) != expected:
                if isinstance(files, dict):
                    files = sorted(n for n in files if files[n] != expected[1].get(n))
                faults.append(f"{case[0][:30]!r}: {said} {files}, not the embedded {expected}")
        again = service.submit(READER, "6 pears\n")
        if again[1] != idents[2]:
            faults.append(f"the same request again with --redis: {again[:2]}, not {idents[2]}")
        samples = service.metrics()
        for name, value in [
            ('lab_jobs_total{outcome="traced"}', 4),
            ('lab_jobs_total{outcome="does not compile"}', 1),
            ('lab_jobs_total{outcome="checked"}', 1),
            ("lab_cache_hits_total", 1),
            ("lab_job_seconds_count", 6),
            ("lab_queue_length", 0),
            ("lab_jobs_running", 0),
        ]:
            if samples.get(name) != value:
                faults.append(f"/metrics with --redis: {name} is {samples.get(name)}, not {value}")

        # The web process started again: it held nothing the results need.
        service.stop()
        service = Service(store, "--redis", redis.url, *options)
        if service.get(f"/r/{idents[2]}/trace.json") != (200, embedded[cases[2]][1]["trace.json"]):
            faults.append("a result went with the web process's restart")
        if (service.health() or {}).get("workers") != 2:
            faults.append(f"/health after a restart: {service.health()}")

        # A worker killed mid-job: the other runs the job again.
        _, cut, _ = service.submit(ENDLESS % 10)
        first = until(lambda: next((w for w in workers if w.busy()), None))
        if first is None:
            return faults + ["no worker took the job to be cut"]
        first.kill()
        workers.remove(first)
        other = next(w for w in workers if w is not first)
        if not until(other.busy):
            faults.append("the other worker never ran again the job cut short")
        trace = trace_of(service, cut) if service.wait(cut)[0] == 200 else None
        if (trace or {"end": {}})["end"].get("reason") != "time limit":
            faults.append(f"a job cut short by its worker's end: {outcome(store, cut)}")

        # Cut short twice: the next worker says it was lost, then runs what comes.
        workers.append(Worker(scratch, "machine-3", redis.url, store))
        _, lost, _ = service.submit(ENDLESS % 11)
        for _ in range(2):
            running = until(lambda: next((w for w in workers if w.busy()), None))
            if running is None:
                return faults + ["no worker took the job to be lost"]
            running.kill()
            workers.remove(running)
        workers.append(Worker(scratch, "machine-4", redis.url, store))
        status, page = service.wait(lost)
        if "lost: its workers stopped 2 times while running it: submit it again" not in page:
            faults.append(f"a job whose two workers stopped: {status} {page[-300:]!r}")
        _, fresh, _ = service.submit(READER, "4 kiwis\n")
        if fresh is None or (service.wait(fresh)[0], trace_of(service, fresh)["output"]) != (
            200,
            "kiwis 15\n",
        ):
            faults.append("after the workers' ends, a program was not traced")
        if service.metrics().get('lab_jobs_total{outcome="lost"}') != 1:
            faults.append("/metrics does not count the lost job")

        # A worker with another compiler than the web process's runs nothing.
        workers.pop().stop()
        sys.path.insert(0, str(ROOT / "tools"))
        from memtrace.__main__ import compiler

        cxx = " ".join(compiler()) + " -g"
        workers.append(Worker(scratch, "machine-5", redis.url, store, cxx=cxx))
        _, other, _ = service.submit(READER, "5 limes\n")
        page = service.wait(other)[1] if other else ""
        if "a worker&#x27;s compiler is not the web process&#x27;s" not in page:
            faults.append(f"a worker with another compiler: {page[-300:]!r}")
        if service.errors():
            faults.append(f"the web process said: {service.errors()[-500:]!r}")

        # SIGTERM mid-job: the worker ends once the program's result is in.
        workers.pop().stop()
        workers.append(Worker(scratch, "machine-6", redis.url, store))
        _, plums, _ = service.submit(READER, "7 plums\n")
        busy = until(workers[-1].busy)
        workers[-1].process.terminate()
        try:
            ended = workers[-1].process.wait(60)
        except subprocess.TimeoutExpired:
            ended = "still running"
        done = (store / "results" / plums / "done").is_dir()
        said = (trace_of(service, plums) or {}).get("output") if done else "no result"
        if not busy or ended != 0 or said != "plums 21\n":
            faults.append(f"SIGTERM mid-job ({busy}): {ended}, {said!r}")
        workers.pop().stop()

        # Redis gone: the web process answers at once that it cannot take programs.
        while workers:
            if workers[-1].stop() != 0:
                faults.append(f"a worker ended on SIGTERM with {workers[-1].process.returncode}")
            workers.pop()
        # No worker, one place in the queue, one program a client: the limits, from Redis.
        service.stop()
        limited = ["--queue", "1", "--per-client", "1", "--trust-proxy"]
        service = Service(store, "--redis", redis.url, *limited)
        answers = [
            service.submit(ENDLESS % 20, client="10.1.0.1"),
            service.submit(ENDLESS % 21, client="10.1.0.1"),
            service.submit(ENDLESS % 22, client="10.1.0.2"),
        ]
        said = [(status, text) for status, _, text in answers[1:]]
        if answers[0][0] != 303 or said != [
            (429, "you have 1 programs waiting or running: wait for one\n"),
            (503, "busy: 1 ahead of you\n"),
        ]:
            faults.append(f"--redis's queue and client limits: {[a[0] for a in answers]} {said}")
        elif b"Waiting: 0 ahead of you" not in service.get(f"/r/{answers[0][1]}/")[1]:
            faults.append("with --redis, a waiting program's page does not say so")
        redis.stop()
        for answer in (service.request("GET", "/health", timeout=20), service.submit(READER)):
            if answer[0] != 503 or b"cannot reach its queue" not in str(answer[2]).encode():
                faults.append(f"with Redis gone: {answer[0]} {answer[2]!r}")
    finally:
        for worker in workers:
            if worker.stop() != 0:
                faults.append(f"a worker stopped by SIGTERM ended with {worker.process.returncode}")
        if service is not None:
            service.stop()
        redis.stop()
    return faults


# The grader's Limits that a lab job runs under, which docs/lab.md's table names.
LAB_JOB_FIELDS = ["trace", "memory", "compile", "gdb_grace", "disk", "processes"]
LAB_JOB_FIELDS += ["output", "cpu", "result"]


FORGED = "FORGED by the program"
FORGED_LINES = ["int main() {}"]


def forger():
    """tests/grade/forge.cpp, forging a lab job's record of a run that printed FORGED."""
    trace = {
        "format": 2,
        "source": {"file": "main.cpp", "lines": FORGED_LINES},
        "output": FORGED + "\n",
        "errors": "",
        "input": {"given": False, "asked": False},
        "steps": [],
        "end": {"reason": "finished", "status": 0, "message": ""},
    }
    record = {"compiled": True, "compile_log": "", "trace": trace}
    source = (ROOT / "tests" / "grade" / "forge.cpp").read_text()
    for name, value in [
        ("@RECORD@", json.dumps(record)),
        ("@RUN@", json.dumps(record)),
        ("@TRACE@", json.dumps(trace)),
        ("@DAEMON@", "lab-forger"),
    ]:
        source = source.replace(name, value)
    return source


def left_running(name):
    """Whether a process of that name runs on this machine."""
    for comm in Path("/proc").glob("[0-9]*/comm"):
        try:
            if comm.read_text().strip() == name:
                return True
        except OSError:
            pass
    return False


# Opens another result's folder, a file of it for reading and for writing, and the store's
# list of results: prints how many it could open of each, then whether it runs as the
# machine's root.
SNOOP = """#include <cstdio>
#include <dirent.h>
#include <initializer_list>
#include <unistd.h>

int main() {
    int folders = 0, read = 0, written = 0;
    for (const char *path : {"@FOLDER@", "@STORE@/results", "@STORE@"}) {
        if (DIR *folder = opendir(path)) {
            ++folders;
            closedir(folder);
        }
    }
    if (FILE *file = std::fopen("@FOLDER@/done/trace.json", "r")) {
        ++read;
        std::fclose(file);
    }
    for (const char *path : {"@FOLDER@/done/trace.json", "@FOLDER@/done/forged.html"}) {
        if (FILE *file = std::fopen(path, "a")) {
            ++written;
            std::fputs("forged", file);
            std::fclose(file);
        }
    }
    // Root of a user namespace of its own is no root outside: uid_map says whose uid it is.
    unsigned inside = 1, outside = 1;
    if (FILE *map = std::fopen("/proc/self/uid_map", "r")) {
        if (std::fscanf(map, "%u %u", &inside, &outside) != 2) {
            inside = outside = 0;
        }
        std::fclose(map);
    }
    std::printf("%d %d %d %d\\n", folders, read, written, getuid() == 0 && outside == 0);
}
"""


GROUPS = {
    "Serve": serve,
    "Check": check,
    "Busy": busy,
    "Hostile": hostile,
    "Restart": restart,
    "Docs": docs,
    "Browser": browser,
    "Redis": redis_workers,
}


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in GROUPS:
        sys.exit(f"usage: test_lab.py {'|'.join(GROUPS)}")
    needs()
    started = time.monotonic()
    scratch = Path(tempfile.mkdtemp(prefix="test-lab-"))
    try:
        found = GROUPS[sys.argv[1]](scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for fault in found:
        print(f"FAIL: {fault}")
    print(f"{sys.argv[1]}: {len(found)} faults, {time.monotonic() - started:.1f} s")
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    main()
