# The lab's web process: the form, the results, the queue and its workers, health and metrics.
"""One asyncio process (aiohttp). A request is stored, then queued; each of
the limits' workers takes the oldest, runs it in the grader's sandbox (in a
thread, as the sandbox blocks), then draws its trace in a capped child
(draw.py), and stores what the student sees. The queue never waits for room:
past it the answer is at once "busy: N ahead of you" (HTTP 503)."""

import asyncio
import collections
import html
import shutil
import signal
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from aiohttp import web

from . import box, drawing
from .limits import BUCKETS, bucket
from .outcome import Outcome
from .store import Store, compiler_identity, key

NAME = "main.cpp"
TYPES = {
    ".html": "text/html",
    ".svg": "image/svg+xml",
    ".txt": "text/plain",
    ".json": "application/json",
}
# A result's files draw nothing from elsewhere and send nothing anywhere.
POLICY = (
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "img-src 'self' data:; form-action 'none'; frame-ancestors 'none'; base-uri 'none'"
)
FORM_POLICY = "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; base-uri 'none'"
# A result's index shows its pictures, and nothing else from anywhere.
INDEX_POLICY = "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; base-uri 'none'"


class Lab:
    def __init__(self, limits, store_root, sandbox, compiler, trust_proxy=False):
        self.limits = limits
        self.store = Store(store_root)
        self.box = sandbox
        self.compiler = compiler  # the argv memory-trace would compile with
        self.identity = compiler_identity(compiler)
        # A check builds as check-practice does, with the sandbox's c++ (no CXX there).
        self.check_identity = compiler_identity(["c++"])
        try:
            self.exercises = box.exercises()
        except (OSError, box.key.BadKey) as error:
            print(f"lab-service: no checks: {error}", file=sys.stderr, flush=True)
            self.exercises = {}
        self.trust_proxy = trust_proxy
        self.waiting = collections.OrderedDict()  # id -> client, in the queue's order
        self.running = {}  # id -> client
        self.clients = collections.Counter()  # client -> its jobs waiting or running
        self.pending = {}  # key -> id of a job waiting or running: the same request joins it
        self.outcomes = collections.Counter()
        self.rejected = collections.Counter()
        self.hits = 0
        self.latency = [0] * (len(BUCKETS) + 1)
        self.latency_sum = 0.0
        self.queue = None
        self.threads = ThreadPoolExecutor(max_workers=limits.workers)
        self.tasks = []

    # The queue.

    async def start(self, _app=None):
        self.queue = asyncio.Queue(maxsize=self.limits.queue)
        self.store.expire(self.limits.days)
        # A restart: what was asked for and has no result is run again, oldest first.
        for ident in self.store.unfinished():
            if self.queue.full():
                self.finish_now(ident, Outcome.LOST, "the service restarted before running it")
                continue
            self.waiting[ident] = None
            self.pending[self.store.request(ident)[3]] = ident
            self.queue.put_nowait((ident, time.time()))
        for slot in range(self.limits.workers):
            self.tasks.append(asyncio.create_task(self.worker(slot)))
        self.tasks.append(asyncio.create_task(self.sweep()))

    async def stop(self, _app=None):
        for task in self.tasks:
            task.cancel()
        box.stop_all()
        self.threads.shutdown(wait=True, cancel_futures=True)

    def finish_now(self, ident, outcome, words):
        self.store.finish(ident, outcome, words, None, keep=False)
        self.outcomes[outcome] += 1

    async def sweep(self):
        while True:
            await asyncio.sleep(self.limits.sweep)
            await asyncio.get_running_loop().run_in_executor(
                None, self.store.expire, self.limits.days
            )

    async def worker(self, slot):
        loop = asyncio.get_running_loop()
        while True:
            ident, asked = await self.queue.get()
            client = self.waiting.pop(ident, None)
            self.running[ident] = client
            try:
                outcome = await self.job(loop, slot, ident)
            except Exception as error:  # the service's own fault: never the student's result
                outcome = Outcome.SERVICE_FAULT
                print(f"lab-service: {ident}: {error!r}", file=sys.stderr, flush=True)
                try:
                    self.store.finish(
                        ident, outcome, "the service failed: submit it again", None, False
                    )
                except OSError:
                    pass  # the worker goes on all the same
            finally:
                self.running.pop(ident, None)
                for digest in [d for d, waiting in self.pending.items() if waiting == ident]:
                    del self.pending[digest]
                if client is not None:
                    self.clients[client] -= 1
                    if self.clients[client] <= 0:
                        del self.clients[client]
                self.queue.task_done()
            self.outcomes[outcome] += 1
            self.observe(time.time() - asked)

    async def job(self, loop, slot, ident):
        name, source, given, _ = self.store.request(ident)
        asked = self.store.check(ident)
        if asked is not None:
            return await self.check(loop, slot, ident, source, asked)
        outcome, record, words = await loop.run_in_executor(
            self.threads,
            box.run,
            self.box,
            slot,
            self.limits.job,
            name,
            source,
            given,
            self.compiler,
        )
        files = None
        if outcome is None:
            files, outcome, words = await self.draw(record)
        self.store.finish(ident, outcome, words, files, keep=outcome.reused)
        return outcome

    async def check(self, loop, slot, ident, source, asked):
        folder = Path(tempfile.mkdtemp(prefix="lab-", dir=self.store.root))
        try:
            exercise = self.exercises.get(asked)
            if exercise is None:
                outcome, words = Outcome.SERVICE_FAULT, f"the key has no exercise {asked} now"
            else:
                outcome, words = await loop.run_in_executor(
                    self.threads,
                    box.check,
                    self.box,
                    slot,
                    self.limits.job,
                    source,
                    exercise,
                    folder,
                )
            self.store.finish(ident, outcome, words, folder, keep=outcome.reused)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        return outcome

    async def draw(self, record):
        """(folder of the drawn files or None, outcome, words)."""
        folder = Path(tempfile.mkdtemp(prefix="lab-", dir=self.store.root))
        limits = self.limits
        return await asyncio.get_running_loop().run_in_executor(
            self.threads,
            drawing.draw,
            record,
            folder,
            limits.log,
            limits.render_memory,
            limits.render,
        )

    def observe(self, seconds):
        self.latency_sum += seconds
        self.latency[bucket(seconds)] += 1

    def ahead(self, ident=None):
        """Jobs before this one (all of them, for a new one): waiting, then running."""
        order = list(self.waiting)
        before = order.index(ident) if ident in order else len(order)
        return before + len(self.running)

    # The web.

    def client(self, request):
        peer = request.remote or "?"
        if self.trust_proxy and peer in ("127.0.0.1", "::1"):
            return request.headers.get("X-Real-IP", peer)
        return peer

    async def form(self, request):
        choices = "".join(
            f'<option value="{html.escape(name)}">{html.escape(name)}: '
            f'{html.escape(", ".join(exercise.get("files", [])))}</option>'
            for name, exercise in self.exercises.items()
        )
        return page("Trace a program", FORM % choices, status=200, policy=FORM_POLICY)

    async def check_it(self, request):
        return await self.submit(request, check=True)

    async def submit(self, request, check=False):
        try:
            fields = await request.post()
        except web.HTTPRequestEntityTooLarge:
            return self.refuse("size", 413, f"too big: at most {self.limits.body} bytes in all")
        source = field(fields, "source")
        given = field(fields, "input")
        if source is None or not source.strip():
            return self.refuse("empty", 400, "no program: paste one into the form")
        if len(source) > self.limits.source:
            return self.refuse("size", 413, f"the program is over {self.limits.source} bytes")
        if given is not None and len(given) > self.limits.input:
            return self.refuse("size", 413, f"the input is over {self.limits.input} bytes")
        if not given or check:
            given = None  # a check runs the program as check-practice does: no input
        asked = None
        if check:
            asked = (field(fields, "exercise") or b"problems").decode(errors="replace")
            if asked not in self.exercises:
                return self.refuse("exercise", 400, f"no exercise {asked!r} to check against")
            digest = key(source, None, self.check_identity, asked)
        else:
            digest = key(source, given, self.identity)
        done = self.store.cached(digest) or self.joined(digest)
        if done is not None:
            self.count_hit()
            raise web.HTTPSeeOther(f"/r/{done}/")
        client = self.client(request)
        held = self.held(client)
        if held >= self.limits.per_client:
            words = f"you have {held} programs waiting or running: wait for one"
            return self.refuse("client", 429, words)
        if self.full():
            return self.refuse("busy", 503, f"busy: {self.ahead()} ahead of you", retry=True)
        try:
            ident = self.store.add(NAME, source, given, digest, asked)
        except OSError as error:
            print(f"lab-service: cannot store a request: {error}", file=sys.stderr, flush=True)
            return self.refuse("store", 503, "the service cannot take programs now: try later")
        self.enqueue(ident, client, digest)
        raise web.HTTPSeeOther(f"/r/{ident}/")

    # What the web knows of the queue: here, this process's own; RemoteLab's, Redis's.

    def joined(self, digest):
        """The id of a job waiting or running for this key, or None."""
        return self.pending.get(digest)

    def held(self, client):
        """The client's jobs waiting or running."""
        return self.clients[client]

    def full(self):
        return self.queue.full()

    def enqueue(self, ident, client, digest):
        self.clients[client] += 1
        self.waiting[ident] = client
        self.pending[digest] = ident
        self.queue.put_nowait((ident, time.time()))

    def is_running(self, ident):
        return ident in self.running

    def count_hit(self):
        self.hits += 1

    def count_refusal(self, reason):
        self.rejected[reason] += 1

    def counts(self):
        """{"waiting", "running", "outcomes" (value: n), "rejected", "hits", "latency"
        (per bucket, the last past them all), "latency_sum"} for /health and /metrics."""
        return {
            "waiting": len(self.waiting),
            "running": len(self.running),
            "workers": self.limits.workers,
            "outcomes": {outcome.value: n for outcome, n in self.outcomes.items()},
            "rejected": dict(self.rejected),
            "hits": self.hits,
            "latency": list(self.latency),
            "latency_sum": self.latency_sum,
        }

    def refuse(self, reason, status, words, retry=False):
        self.count_refusal(reason)
        headers = {"Retry-After": "10"} if retry else None
        return web.Response(status=status, text=words + "\n", headers=headers)

    async def result(self, request):
        ident = request.match_info["id"]
        folder = self.store.folder(ident)
        if folder is None or not folder.is_dir():
            raise web.HTTPNotFound(text="no such result: it may have been removed\n")
        outcome = self.store.outcome(ident)
        if outcome is None:
            if self.is_running(ident):
                where = "Running now"
            else:
                where = f"Waiting: {self.ahead(ident)} ahead of you"
            words = f"<p role=status>{where}. This page reloads itself.</p>"
            return page("Waiting", words, status=202, refresh=2)
        return page("Your program", self.index(ident, outcome), status=200, policy=INDEX_POLICY)

    def index(self, ident, outcome):
        files = self.store.files(ident)
        parts = []
        if outcome["outcome"] not in (Outcome.TRACED.value, Outcome.CHECKED.value):
            words = f"{outcome['outcome']}: {outcome['words']}"
            parts.append(f"<p role=alert>{html.escape(words)}</p>")
        if "step-through.html" in files:  # a trace's, or a check's that ran
            parts.append('<p><a href="step-through.html">Step through it</a> (predict mode there)')
        if "feedback.txt" in files:
            text = (self.store.results / ident / "done" / "feedback.txt").read_text(
                errors="replace"
            )
            parts.append(f"<h2>The checker says</h2><pre id=feedback>{html.escape(text)}</pre>")
        for name in files:
            if (name.endswith(".txt") or name == "compile.log") and name != "feedback.txt":
                text = (self.store.results / ident / "done" / name).read_text(errors="replace")
                parts.append(f"<h2>{html.escape(name)}</h2><pre>{html.escape(text)}</pre>")
        for name in files:
            if name.endswith(".svg"):
                quoted = html.escape(name)
                parts.append(f'<h2>{quoted}</h2><img src="{quoted}" alt="the picture {quoted}">')
        return "\n".join(parts)

    async def file(self, request):
        ident, name = request.match_info["id"], request.match_info["name"]
        path = self.store.file(ident, name) if self.store.folder(ident) else None
        if path is None or name == "outcome.json":
            raise web.HTTPNotFound(text="no such file\n")
        kind = TYPES.get(Path(name).suffix, "text/plain")
        headers = {"Content-Security-Policy": POLICY, "X-Content-Type-Options": "nosniff"}
        return web.Response(
            body=path.read_bytes(), content_type=kind, charset="utf-8", headers=headers
        )

    async def health(self, request):
        counts = self.counts()
        body = {"status": "ok", "waiting": counts["waiting"], "running": counts["running"]}
        body.update(workers=counts["workers"], queue=self.limits.queue)
        return web.json_response(body)

    async def metrics(self, request):
        counts = self.counts()
        lines = [
            "# HELP lab_queue_length Jobs waiting for a worker.",
            "# TYPE lab_queue_length gauge",
            f"lab_queue_length {counts['waiting']}",
            "# HELP lab_jobs_running Jobs running in a sandbox now.",
            "# TYPE lab_jobs_running gauge",
            f"lab_jobs_running {counts['running']}",
            "# HELP lab_jobs_total Jobs finished, by outcome.",
            "# TYPE lab_jobs_total counter",
        ]
        for outcome, count in sorted(counts["outcomes"].items()):
            lines.append(f'lab_jobs_total{{outcome="{outcome}"}} {count}')
        lines += ["# HELP lab_rejected_total Requests refused, by reason."]
        lines += ["# TYPE lab_rejected_total counter"]
        for reason, count in sorted(counts["rejected"].items()):
            lines.append(f'lab_rejected_total{{reason="{reason}"}} {count}')
        lines += [
            "# HELP lab_cache_hits_total Requests answered by the same one's result, done or on its way.",
            "# TYPE lab_cache_hits_total counter",
            f"lab_cache_hits_total {counts['hits']}",
            "# HELP lab_job_seconds Seconds from a request to its result.",
            "# TYPE lab_job_seconds histogram",
        ]
        total = 0
        for bound, count in zip(BUCKETS, counts["latency"]):
            total += count
            lines.append(f'lab_job_seconds_bucket{{le="{bound}"}} {total}')
        total += counts["latency"][-1]
        lines.append(f'lab_job_seconds_bucket{{le="+Inf"}} {total}')
        lines.append(f"lab_job_seconds_sum {counts['latency_sum']:.3f}")
        lines.append(f"lab_job_seconds_count {total}")
        return web.Response(
            text="\n".join(lines) + "\n", content_type="text/plain", charset="utf-8"
        )

    def app(self):
        application = web.Application(client_max_size=self.limits.body)
        application.add_routes(
            [
                web.get("/", self.form),
                web.post("/trace", self.submit),
                web.post("/check", self.check_it),
                web.get("/health", self.health),
                web.get("/favicon.ico", lambda _: web.Response(status=204)),
                web.get("/metrics", self.metrics),
                web.get(r"/r/{id}/", self.result),
                web.get(r"/r/{id}/{name}", self.file),
            ]
        )
        application.on_startup.append(self.start)
        application.on_cleanup.append(self.stop)
        return application


def field(fields, name):
    """A form field's bytes (text or an uploaded file's), or None."""
    value = fields.get(name)
    if value is None:
        return None
    if isinstance(value, str):
        return value.replace("\r\n", "\n").encode()
    return value.file.read()


def page(title, body, status, refresh=None, policy=FORM_POLICY):
    head = f'<meta http-equiv="refresh" content="{refresh}">' if refresh else ""
    text = (
        f'<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">'
        f'<meta name="viewport" content="width=device-width, initial-scale=1">{head}'
        f"<title>{html.escape(title)}</title><style>{STYLE}</style></head>"
        f"<body><main><h1>{html.escape(title)}</h1>\n{body}\n</main></body></html>\n"
    )
    headers = {"Content-Security-Policy": policy, "X-Content-Type-Options": "nosniff"}
    headers["Referrer-Policy"] = "no-referrer"  # a result's address is its only key
    return web.Response(
        text=text, status=status, content_type="text/html", charset="utf-8", headers=headers
    )


STYLE = (
    "body{font-family:sans-serif;max-width:60rem;margin:auto;padding:1rem}"
    "textarea{width:100%;font-family:monospace}pre{overflow:auto;background:#f4f4f4}"
    "img{max-width:100%}"
)
FORM = """<form method="post" action="/trace" enctype="multipart/form-data">
<p><label for="source">Your program (C++)</label>
<textarea id="source" name="source" rows="20" required></textarea>
<p><label for="input">Its standard input, if it reads any</label>
<textarea id="input" name="input" rows="4"></textarea>
<p><button type="submit">Trace it</button>
<p><label for="exercise">Or check it as a worksheet of the exercise</label>
<select id="exercise" name="exercise">%s</select>
<button type="submit" formaction="/check">Check it</button>
</form>
<p>Keep the address of the page you get: it is the only way back to your result.</p>"""


def serve(lab, host, port, ready=None):
    """Run until SIGINT or SIGTERM; ready(port) is called once it listens."""

    async def main():
        runner = web.AppRunner(lab.app(), handle_signals=False, access_log=None)
        await runner.setup()
        site = web.TCPSite(runner, host, port, reuse_address=True)
        await site.start()
        bound = site._server.sockets[0].getsockname()[1]
        if ready:
            ready(bound)
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        for number in (signal.SIGINT, signal.SIGTERM):
            loop.add_signal_handler(number, stop.set)
        await stop.wait()
        await runner.cleanup()

    asyncio.run(main())
