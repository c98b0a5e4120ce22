"""Reprints per address: a token bucket for each, RATE tokens a second up to
BURST; a reprint takes one. The buckets of the latest KEEP addresses are
kept (one that is dropped starts full again, as after a pause)."""
import collections
import math
import threading
import time

from werkzeug.exceptions import TooManyRequests

RATE = 3.0   # reprints a second from one address
BURST = 3    # reprints at once from one address
KEEP = 1024


class TokenBuckets:
    def __init__(self, rate=RATE, burst=BURST):
        self.rate = rate
        self.burst = burst
        self._buckets = collections.OrderedDict()   # address -> (tokens, time)
        self._lock = threading.Lock()

    def take(self, address):
        """0 when `address` may reprint now (a token is taken), else the
        seconds until it may."""
        now = time.monotonic()
        with self._lock:
            tokens, then = self._buckets.pop(address, (self.burst, now))
            tokens = min(self.burst, tokens + (now - then) * self.rate)
            wait = 0.0 if tokens >= 1 else (1 - tokens) / self.rate
            self._buckets[address] = (tokens - 1 if wait == 0 else tokens, now)
            while len(self._buckets) > KEEP:
                self._buckets.popitem(last=False)
        return wait

    def take_or_refuse(self, address, again):
        """Takes a token of `address`, else raises the 429 that says how
        long to wait; its words end with what to open again (`again`)."""
        wait = self.take(address)
        if wait:
            raise TooManyRequests("Reprints from this address come faster than %g a second; "
                                  "wait a moment and open %s again." % (self.rate, again),
                                  retry_after=math.ceil(wait))
