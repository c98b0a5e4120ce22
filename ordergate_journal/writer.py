"""The server's side of the journal: Journal.record is the server module's
order hook and stores each event as one row. A row that can be written at
once is committed before the reply leaves; one that cannot (the journal
locked by another process, a full disk, the journal gone) is kept in
memory, in order, and written by a writer thread off the reply path as soon
as it can be, so that the journal never holds a reply up by more than a few
milliseconds. A journal that cannot be written never fails an order: each
kind of failure is said on standard error when it starts and when it clears
(failures.py); the lag shows beside the journal (lag.py)."""
import collections
import datetime
import itertools
import json
import os
import sqlite3
import threading
import time

from . import failures
from .lag import LagFile
from .store import connect, layout_key, outcome_of

# Rows kept in memory at most while the journal cannot be written; later
# ones are dropped and counted.
KEPT_ROWS_CAP = 100000
# How long a write waits for another process's write lock.
BUSY_WAIT_SECONDS = 0.005
# How often at most the journal's file is compared with the one open.
IDENTITY_CHECK_SECONDS = 1.0
# The writer thread's waits between attempts: doubled from the first to the last.
RETRY_SECONDS = (0.01, 0.5)
# Kept rows written in one transaction: the reply path waits at most one.
CATCH_UP_BATCH = 100
# How long the kept rows get to be written at a stop.
STOP_SECONDS = 1.0

_INSERT = """INSERT INTO orders (time, day, kind, outcome, order_id, peer, printer, code, msg,
                                 printlog, result, members, label_contents, layout_key, reason)
             VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"""
_INSERT_LAYOUT = "INSERT OR IGNORE INTO layouts (key, text) VALUES (?, ?)"
# Where a row holds its layout's key, and the layout text that rides after
# the columns until it is stored.
_LAYOUT_KEY, _LAYOUT_TEXT = 13, 15
# The reprint that the operator's page sent from this address in the ten
# minutes before the order and that no order answers yet. A mark whose
# reprint never reached the journal (no server, --no-journal) is left alone,
# so that a later order from the same address and port is not taken for it.
# The order's own time counts, so a row written late finds its mark too.
_WAITING_REPRINT = """SELECT seq, of_order FROM reprints
                      WHERE peer = ? AND order_seq IS NULL AND time >= datetime(?, '-10 minutes')
                      ORDER BY seq DESC LIMIT 1"""


def _text(value):
    return None if value is None else str(value)


def _escaped(row):
    """The row with every text made valid UTF-8 (lone surrogates as \\udc80)."""
    return tuple(value.encode("utf-8", "backslashreplace").decode("utf-8")
                 if isinstance(value, str) else value for value in row)


def _time_texts(value):
    """The event's time as 'YYYY-MM-DD HH:MM:SS' and its day."""
    if isinstance(value, datetime.datetime):
        text = value.strftime("%Y-%m-%d %H:%M:%S")
    else:
        text = str(value)
    return text, text[:10]


def _label(event):
    """(the contents as a JSON list, the layout's key, the layout text) of
    the event's label; Nones without one (a refused field) and for one that
    is not the server's JSON."""
    try:
        label = json.loads(event.get("label") or "null")
        contents, layout = label["contents"], label["layout"]
    except (ValueError, TypeError, KeyError):
        return None, None, None
    if not isinstance(contents, list) or not (layout is None or isinstance(layout, str)):
        return None, None, None
    text = json.dumps(contents, ensure_ascii=False)
    return text, (None if layout is None else layout_key(layout)), layout


def _row(event):
    """The row of the event, then the layout text it was drawn by."""
    time_text, day = _time_texts(event.get("time"))
    kind = str(event.get("kind"))
    code = event.get("code")
    contents, key, layout = _label(event)
    return (time_text, day, kind, outcome_of(kind, code), _text(event.get("id")),
            _text(event.get("peer")), _text(event.get("printer")),
            code if isinstance(code, int) else None, _text(event.get("msg")),
            _text(event.get("printlog")), _text(event.get("result")),
            _text(event.get("members")), contents, key, _text(event.get("reason")), layout)


# SQLite's files beside a journal in WAL mode.
_SIDE_FILES = ("-wal", "-shm")


def _identity(path):
    status = os.stat(path)
    return status.st_dev, status.st_ino


def _identity_or_none(path):
    try:
        return _identity(path)
    except FileNotFoundError:
        return None


class Journal:
    """The journal at `path`, opened (and created) at once; close() at the
    stop gives the kept rows their last second."""

    def __init__(self, path, cap=KEPT_ROWS_CAP):
        self._path = str(path)
        self._cap = cap
        # _writing: the connection and the notices, held for one attempt at
        # most; _queue: the kept rows and counts, held for moments. A thread
        # that holds both took _writing first. A reply waits for _writing
        # only while no row is kept, so never for the writer thread.
        self._writing = threading.Lock()
        self._queue = threading.Lock()
        self._wake = threading.Condition(self._queue)      # the writer thread's
        self._drained = threading.Condition(self._queue)   # no row kept any more
        self._kept = collections.deque()
        self._caught_up = 0
        self._dropped = 0
        self._notices = failures.Notices(self._path, cap)
        self._lag = LagFile(self._path)
        self._thread = None
        self._closed = False
        self._escaped_last = False
        self._connection = None
        # The start may wait for a lock as long as any journal connection.
        self._use(connect(self._path))
        self._lag.clear()   # one left by a server that was killed

    def record(self, event):
        """Stores one order event, or keeps it when it cannot be stored at
        once or rows are kept already; never raises for a journal that fails."""
        row = _row(event)
        if self._kept_or_closed(row):
            return
        with self._writing:
            if self._kept_or_closed(row):   # kept by another reply meanwhile
                return
            if not self._attempt([row]):
                with self._queue:
                    self._keep(row)
            elif self._notices.active:
                self._notices.cleared(self._counts(), self._still_escaping())

    def wait_written(self, timeout):
        """Waits up to `timeout` seconds for every kept row to be written;
        the number of rows still kept."""
        deadline = time.monotonic() + timeout
        with self._queue:
            self._wake.notify()   # an attempt now, not at the end of a retry wait
            while self._kept and not self._closed:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    break
                self._drained.wait(remaining)
            return len(self._kept)

    def close(self, timeout=STOP_SECONDS):
        """Gives the kept rows up to `timeout` seconds, then closes the
        journal and says how many rows were not written. Later events are
        not recorded."""
        self.wait_written(timeout)
        with self._writing, self._queue:
            if self._closed:
                return
            self._closed = True
            lost = len(self._kept) + self._dropped
            self._kept.clear()
            self._wake.notify()
            self._drop_connection()
        if self._thread is not None:
            self._thread.join(timeout)   # its last showing of the lag comes before the removal
        self._lag.show(0, 0)
        if lost:
            failures.say_not_written(self._path, lost)

    # The steps below run with _writing held, but for _keep (_queue).

    def _kept_or_closed(self, row):
        """Keeps the row behind those kept already; True when it is kept or
        the journal is closed."""
        with self._queue:
            if self._kept:
                self._keep(row)
            return self._closed or bool(self._kept)

    def _counts(self):
        return self._caught_up, self._dropped

    def _still_escaping(self):
        return (failures.INVALID_TEXT,) if self._escaped_last else ()

    def _keep(self, row):
        if len(self._kept) >= self._cap:
            self._dropped += 1
            self._notices.started(failures.DROPPING, None, self._counts())
            return
        self._kept.append(row)
        if self._thread is None:
            self._thread = threading.Thread(target=self._catch_up, name="ordergate-journal",
                                            daemon=True)
            self._thread.start()
        elif len(self._kept) == 1:
            self._wake.notify()

    def _attempt(self, rows):
        """Writes `rows` in one transaction; False when they stay unwritten."""
        self._check_identity(time.monotonic() >= self._next_check)
        if self._connection is None and not self._reopen():
            return False
        try:
            self._escaped_last = self._store_escaping(rows)
        except (sqlite3.Error, OSError) as error:
            # A journal deleted since the last check fails its writes: the
            # new one gets them at once.
            if self._check_identity(True):
                return self._connection is not None and self._attempt(rows)
            self._notices.started(failures.kind_of(error), error, self._counts())
            return False
        return True

    def _store_escaping(self, rows):
        """Stores the rows, escaped when a text is not valid UTF-8; True then."""
        try:
            self._store(rows)
            return False
        except UnicodeEncodeError as error:
            self._notices.started(failures.INVALID_TEXT, error, self._counts())
        self._store([_escaped(row) for row in rows])
        return True

    def _store(self, rows):
        cursor = self._cursor
        cursor.execute("BEGIN IMMEDIATE")
        try:
            for row in rows:
                if row[_LAYOUT_TEXT] is not None:
                    cursor.execute(_INSERT_LAYOUT, (row[_LAYOUT_KEY], row[_LAYOUT_TEXT]))
                seq = cursor.execute(_INSERT, row[:_LAYOUT_TEXT]).lastrowid
                if row[2] == "print":
                    self._mark_reprint(seq, row[5], row[0])
            cursor.execute("COMMIT")
        except BaseException:
            # SQLite ends the transaction itself on some errors (a full disk):
            # a ROLLBACK then would hide the error that said why.
            if self._connection.in_transaction:
                cursor.execute("ROLLBACK")
            raise

    def _mark_reprint(self, seq, peer, time_text):
        cursor = self._cursor
        waiting = cursor.execute(_WAITING_REPRINT, (peer, time_text)).fetchone()
        if waiting is None:
            return
        reprint, of_order = waiting
        cursor.execute("UPDATE reprints SET order_seq = ? WHERE seq = ?", (seq, reprint))
        cursor.execute("UPDATE orders SET reprint_of = ? WHERE seq = ?", (of_order, seq))

    def _use(self, connection):
        self._connection = connection
        connection.execute("PRAGMA busy_timeout = %d" % (BUSY_WAIT_SECONDS * 1000))
        # One cursor for every statement, used under the lock: a cursor per
        # statement costs as much again as a small statement itself.
        self._cursor = connection.cursor()
        self._identity = _identity(self._path)
        self._side_files = {self._path + suffix: _identity_or_none(self._path + suffix)
                            for suffix in _SIDE_FILES}
        self._next_check = time.monotonic() + IDENTITY_CHECK_SECONDS

    def _drop_connection(self):
        connection, self._connection = self._connection, None
        if connection is None:
            return
        try:
            connection.close()
        except sqlite3.Error as error:   # its last checkpoint failed: the file is gone anyway
            self._notices.started(failures.UNWRITABLE, error, self._counts())

    def _check_identity(self, due):
        """A journal file deleted or replaced since it was opened is closed
        and made anew (a deleted one takes rows without a word otherwise);
        True then."""
        if not due or self._connection is None:
            return False
        self._next_check = time.monotonic() + IDENTITY_CHECK_SECONDS
        try:
            same = _identity(self._path) == self._identity
        except FileNotFoundError:
            same = False
        except OSError as error:
            self._notices.started(failures.UNWRITABLE, error, self._counts())
            return False
        if same:
            return False
        self._notices.started(failures.GONE, None, self._counts())
        self._drop_connection()
        self._remove_old_side_files()
        self._reopen()
        return True

    def _remove_old_side_files(self):
        """The old journal's -wal and -shm files, which SQLite leaves when
        its file was moved: the new journal would read their pages as its
        own. Files that another journal made since are left alone."""
        for name, identity in self._side_files.items():
            if identity is None or _identity_or_none(name) != identity:
                continue
            try:
                os.remove(name)
            except FileNotFoundError:
                pass   # gone already: what was wanted
            except OSError as error:
                self._notices.started(failures.UNWRITABLE, error, self._counts())

    def _reopen(self):
        try:
            self._use(connect(self._path, timeout=BUSY_WAIT_SECONDS))
        except (sqlite3.Error, OSError) as error:
            self._drop_connection()
            self._notices.started(failures.kind_of(error), error, self._counts())
            return False
        return True

    # The writer thread.

    def _catch_up(self):
        """Writes the kept rows, oldest first, a batch at a time; waits
        before an attempt unless the last one wrote a batch, longer after
        each failure; shows the lag after each attempt."""
        delay = RETRY_SECONDS[0]
        wait = True   # the row just kept could not be written
        while True:
            with self._queue:
                if wait and not self._closed:
                    self._wake.wait(delay)
                while not self._kept and not self._closed:
                    self._wake.wait()
                if self._closed:
                    return
            with self._writing:
                written, lag = self._catch_up_batch()
            self._lag.show(*lag)   # file work, outside the locks
            wait = not written or not lag[0]
            delay = RETRY_SECONDS[0] if written else min(2 * delay, RETRY_SECONDS[1])

    def _catch_up_batch(self):
        """(whether a batch was written, (rows kept, rows dropped))."""
        with self._queue:
            if self._closed:
                return False, (0, 0)
            batch = list(itertools.islice(self._kept, CATCH_UP_BATCH))
        written = self._attempt(batch)
        with self._queue:
            if written:
                for _ in batch:
                    self._kept.popleft()
                self._caught_up += len(batch)
                if not self._kept:
                    self._drained.notify_all()
            lag = len(self._kept), self._dropped
        if written and not lag[0]:
            self._notices.cleared(self._counts(), self._still_escaping())
        return written, lag
