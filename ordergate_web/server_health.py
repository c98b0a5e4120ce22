"""Whether the line's server answers its probe ("hello tcp", answered
"yes tcp"), asked on a thread of its own with a short timeout, never on a
page's request: a page shows the answer kept, at most KEEP_SECONDS old, and
starts a new probe when it is older."""
import datetime
import socket
import threading
import time

from ordergate_common.probe import PROBE, PROBE_ANSWER

PROBE_TIMEOUT = 1.0   # seconds to connect and to get the answer
KEEP_SECONDS = 3.0


def probe(address, timeout=PROBE_TIMEOUT):
    """Whether the server at (host, port) answers the probe."""
    try:
        with socket.create_connection(address, timeout=timeout) as connection:
            connection.sendall(PROBE)
            return connection.recv(64) == PROBE_ANSWER
    except OSError:
        return False


class ServerHealth:
    def __init__(self, address):
        self._address = address
        self._lock = threading.Lock()
        self._asked = None          # monotonic time of the last probe's start
        self._answering = None      # None until a probe came back
        self._down_since = None     # local time the server stopped answering

    def state(self):
        """{"answering": True/False/None, "since": "HH:MM:SS" or None}."""
        with self._lock:
            if self._asked is None or time.monotonic() - self._asked >= KEEP_SECONDS:
                self._asked = time.monotonic()
                threading.Thread(target=self._probe, name="ordergate-web-probe", daemon=True).start()
            return {"answering": self._answering, "since": self._down_since}

    def _probe(self):
        answering = probe(self._address)
        with self._lock:
            if not answering and self._down_since is None:
                self._down_since = datetime.datetime.now().strftime("%H:%M:%S")
            if answering:
                self._down_since = None
            self._answering = answering
