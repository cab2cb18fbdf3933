# The lab's web process with its queue on Redis (--redis): it runs no job, and holds no state.
"""RemoteLab is server.Lab with what it knows of the jobs read from Redis
(lab.redisq) and the store, never held in this process: its jobs run on the
workers (lab-service worker), which write their results into the same store.
Started again, it has lost nothing of them."""

import asyncio
import sys

import redis
from aiohttp import web

from . import redisq
from .outcome import Outcome
from .server import Lab


class RemoteLab(Lab):
    def __init__(self, limits, store_root, compiler, trust_proxy, connection):
        super().__init__(limits, store_root, None, compiler, trust_proxy)
        self.redis = connection
        self.rq = redisq.queue(connection)

    def app(self):
        application = super().app()
        application.middlewares.append(unreachable)
        return application

    async def start(self, _app=None):
        self.store.expire(self.limits.days)
        # A request stored while Redis never heard of it (the web process stopped between
        # the two, or Redis lost its data): queued again, or said to be lost.
        known = set(self.rq.get_job_ids()) | set(redisq.running(self.redis))
        for ident in self.store.unfinished():
            if ident in known or self.rq.fetch_job(ident) is not None:
                continue
            digest = self.store.request(ident)[3]
            if self.full():
                words = "the service restarted before running it"
                self.store.finish(ident, Outcome.LOST, words, None, False)
                continue
            self.enqueue(ident, None, digest)
        self.tasks.append(asyncio.create_task(self.sweep()))

    async def stop(self, _app=None):
        for task in self.tasks:
            task.cancel()

    def unfinished(self, ident):
        return self.store.folder(ident) is not None and self.store.outcome(ident) is None

    def joined(self, digest):
        ident = self.redis.get(redisq.PREFIX + "pending:" + digest)
        ident = ident.decode() if ident else None
        return ident if ident and self.unfinished(ident) else None

    def held(self, client):
        key = redisq.PREFIX + "client:" + client
        members = [m.decode() for m in self.redis.smembers(key)]
        # The store says what is done, whatever became of the worker that ran it.
        done = [m for m in members if not self.unfinished(m)]
        if done:
            self.redis.srem(key, *done)
        return len(members) - len(done)

    def full(self):
        return self.rq.count >= self.limits.queue

    def enqueue(self, ident, client, digest):
        order = redisq.order(self.limits, self.compiler, self.identity, client, digest)
        with self.redis.pipeline() as pipe:
            pipe.set(redisq.PREFIX + "pending:" + digest, ident, ex=redisq.KEEP)
            if client is not None:
                pipe.sadd(redisq.PREFIX + "client:" + client, ident)
                pipe.expire(redisq.PREFIX + "client:" + client, redisq.KEEP)
            pipe.execute()
        self.rq.enqueue_call(
            func="lab.redisq.run",
            args=(ident, order),
            job_id=ident,
            timeout=redisq.job_timeout(self.limits),
            result_ttl=0,
            failure_ttl=redisq.KEEP,
            meta={"tries": 1},
        )

    def is_running(self, ident):
        return bool(self.redis.hexists(redisq.RUNNING, ident))

    def ahead(self, ident=None):
        order = self.rq.get_job_ids()
        before = order.index(ident) if ident in order else len(order)
        return before + self.redis.hlen(redisq.RUNNING)

    def count_hit(self):
        self.redis.incr(redisq.PREFIX + "hits")

    def count_refusal(self, reason):
        self.redis.hincrby(redisq.PREFIX + "rejected", reason, 1)

    def counts(self):
        def table(name):
            return {k.decode(): int(v) for k, v in self.redis.hgetall(redisq.PREFIX + name).items()}

        latency = table("latency")
        alive = self.redis.scan_iter(match=redisq.PREFIX + "alive:*", count=1000)
        return {
            "waiting": self.rq.count,
            "running": self.redis.hlen(redisq.RUNNING),
            "workers": len(list(alive)),
            "outcomes": table("outcomes"),
            "rejected": table("rejected"),
            "hits": int(self.redis.get(redisq.PREFIX + "hits") or 0),
            "latency": [latency.get(str(n), 0) for n in range(len(self.latency))],
            "latency_sum": float(self.redis.get(redisq.PREFIX + "latency_sum") or 0),
        }


@web.middleware
async def unreachable(request, handler):
    """Redis gone: each request told at once to come back, never a server's error."""
    try:
        return await handler(request)
    except redis.RedisError as error:
        print(f"lab-service: Redis: {error}", file=sys.stderr, flush=True)
        return web.Response(status=503, text="the service cannot reach its queue: try later\n")
