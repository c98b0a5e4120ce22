"""What keeps the server's writer from writing a row, in kinds, and the
lines on standard error that say each kind once when it starts and once
when it clears, with the rows caught up (and dropped) meanwhile."""
import sqlite3
import sys
import threading

LOCKED = "locked"
UNWRITABLE = "cannot be written"
INVALID_TEXT = "text that is not valid"
GONE = "deleted or replaced"
DROPPING = "too many rows kept"

_STARTED = {
    LOCKED: "ordergate-server: the journal {path} is locked by another process ({error}); "
            "its rows are kept in memory and written once it is free",
    UNWRITABLE: "ordergate-server: the journal {path} cannot be written ({error}); "
                "orders go on without it",
    INVALID_TEXT: "ordergate-server: the journal {path} got an id or member that is not valid "
                  "text ({error}); it is stored escaped",
    GONE: "ordergate-server: WARNING: the journal {path} was deleted or replaced while the "
          "server ran; a new one is made",
    DROPPING: "ordergate-server: the journal {path} keeps at most {cap} rows in memory; "
              "later rows are dropped",
}
_CLEARED = "ordergate-server: journal written again after: {kinds}; {rows} rows caught up"
_DROPPED = "; {dropped} rows dropped"
_NOT_WRITTEN = "ordergate-server: the journal {path} stopped with {rows} rows not written"


def kind_of(error):
    """The kind of a failure of SQLite or of the file system."""
    if isinstance(error, sqlite3.OperationalError) and "locked" in str(error):
        return LOCKED
    return UNWRITABLE


def _say(line):
    print(line, file=sys.stderr, flush=True)


def say_not_written(path, rows):
    """At the stop: the rows kept (or dropped) that the journal never got."""
    _say(_NOT_WRITTEN.format(path=path, rows=rows))


class Notices:
    """The kinds of failure going on. Counts are the writer's (rows caught
    up, rows dropped) since its start; a clearing line says how far they
    moved since the first of its kinds started."""

    def __init__(self, path, cap):
        self._path = path
        self._cap = cap
        self._lock = threading.Lock()   # the writer and a reply that drops a row
        self._active = set()
        self._since = (0, 0)

    @property
    def active(self):
        return bool(self._active)

    def started(self, kind, error, counts):
        with self._lock:
            if kind in self._active:
                return
            if not self._active:
                self._since = counts
            self._active.add(kind)
            _say(_STARTED[kind].format(path=self._path, error=error, cap=self._cap))

    def cleared(self, counts, still=()):
        """Every kind but those in `still` is over: one line says so."""
        with self._lock:
            ended = self._active.difference(still)
            if not ended:
                return
            rows, dropped = counts[0] - self._since[0], counts[1] - self._since[1]
            self._active -= ended
            self._since = counts
            _say(_CLEARED.format(kinds=", ".join(sorted(ended)), rows=rows) +
                 (_DROPPED.format(dropped=dropped) if dropped else ""))
