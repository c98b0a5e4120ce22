"""Reprints sent on a few threads of their own, so that no page waits on
the server: the POST of a reprint starts it and redirects at once to its
reply's page. A reprint of an order already on its way is not sent again
(the POST redirects to the reply of the one on its way), and at most
WAITING reprints are on their way or waiting at once."""
import concurrent.futures
import logging
import threading

from . import reprint

WORKERS = 4    # reprints sent at once
WAITING = 16   # reprints on their way or waiting for a worker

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
        self._lock = threading.Lock()

    def start(self, row, whole):
        """The name of the reply of a reprint of journal row `row`, stored
        as `whole` (stored_order.Whole): the reprint started, or the one of
        it already on its way."""
        seq = row["seq"]
        with self._lock:
            if seq in self._on_the_way:
                return self._on_the_way[seq]
            if len(self._on_the_way) >= WAITING:
                raise ReprintsBusy("%d reprints are on their way to the server; open the order "
                                   "again in a moment." % WAITING)
            name = self._on_the_way[seq] = self._replies.keep(seq)
        self._pool.submit(self._send, seq, whole, name)
        return name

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
