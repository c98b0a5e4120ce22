"""Reprints sent on a few threads of their own, so that no page waits on
the server: the POST of a reprint starts it and redirects at once to its
reply's page. A reprint of an order already on its way is not sent again
(the POST redirects to the reply of the one on its way), and at most
WAITING reprints are on their way or waiting at once. A batch of reprints
goes on one worker, one order after another at most RATE a second, and
counts once against BATCHES, not against WAITING."""
import concurrent.futures
import logging
import threading
import time

from . import reprint
from .rate_limit import RATE

WORKERS = 4    # reprints sent at once
WAITING = 16   # reprints on their way or waiting for a worker
BATCHES = 1    # batches on their way or waiting for a worker

_log = logging.getLogger(__name__)


class ReprintsBusy(Exception):
    """Too many reprints are on their way to take another."""


class ReprintQueue:
    def __init__(self, settings, replies):
        self._settings = settings
        self._replies = replies
        self._pool = concurrent.futures.ThreadPoolExecutor(
            max_workers=WORKERS, thread_name_prefix="ordergate-web-reprint")
        self._on_the_way = {}   # journal row -> the name of its reply
        self._singles = 0       # single reprints on their way
        self._batches = 0
        self._lock = threading.Lock()

    def start(self, row, whole):
        """The name of the reply of a reprint of journal row `row`, stored
        as `whole` (stored_order.Whole): the reprint started, or the one of
        it already on its way."""
        seq = row["seq"]
        with self._lock:
            if seq in self._on_the_way:
                return self._on_the_way[seq]
            if self._singles >= WAITING:
                raise ReprintsBusy("%d reprints are on their way to the server; open the order "
                                   "again in a moment." % WAITING)
            name = self._on_the_way[seq] = self._replies.keep(seq)
            self._singles += 1
        self._pool.submit(self._single, seq, whole, name)
        return name

    def start_batch(self, items):
        """The names of the replies of the reprints of `items`, a list of
        (row, whole): each started, or the one of it already on its way."""
        with self._lock:
            if self._batches >= BATCHES:
                raise ReprintsBusy("A batch of reprints is on its way to the server; open the "
                                   "form again once it is done.")
            names, sent = [], []
            for row, whole in items:
                seq = row["seq"]
                if seq not in self._on_the_way:
                    self._on_the_way[seq] = self._replies.keep(seq)
                    sent.append((seq, whole, self._on_the_way[seq]))
                names.append(self._on_the_way[seq])
            self._batches += 1
        self._pool.submit(self._batch, sent)
        return names

    def _single(self, seq, whole, name):
        try:
            self._send(seq, whole, name)
        finally:
            with self._lock:
                self._singles -= 1

    def _batch(self, sent):
        try:
            for seq, whole, name in sent:
                started = time.monotonic()
                self._send(seq, whole, name)
                time.sleep(max(0.0, started + 1 / RATE - time.monotonic()))
        finally:
            with self._lock:
                self._batches -= 1

    def _send(self, seq, whole, name):
        try:
            reply = self._reply(seq, whole)
        except Exception as error:   # a fault of the page: logged, and told on the reply's page
            _log.exception("the reprint of order %d failed", seq)
            reply = {"code": None, "msg": "the page failed to send it: %s" % error,
                     "problem": None}
        self._replies.settle(name, reply)
        with self._lock:
            del self._on_the_way[seq]

    def _reply(self, seq, whole):
        if whole.order is None:
            return {"code": None, "msg": whole.problem, "problem": None}
        try:
            code, msg, problem = reprint.send(self._settings, seq, whole.order)
        except reprint.ReprintError as error:
            code, msg, problem = None, str(error), None
        return {"code": code, "msg": msg, "problem": problem}
