"""The server's side of the journal: Journal.record is the server module's
order hook and stores each event as one row, committed before the reply
leaves. A journal that cannot be written never fails an order: the first
failure is said on standard error and the server goes on."""
import datetime
import sys
import threading

from .store import connect, outcome_of

_INSERT = """INSERT INTO orders (time, day, kind, outcome, order_id, peer, printer, code, msg,
                                 printlog, result)
             VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"""
# The reprint that the operator's page sent from this address in the ten
# minutes before the order and that no order answers yet. A mark whose
# reprint never reached the journal (no server, --no-journal) is left alone,
# so that a later order from the same address and port is not taken for it.
_WAITING_REPRINT = """SELECT seq, of_order FROM reprints
                      WHERE peer = ? AND order_seq IS NULL AND time >= datetime(?, '-10 minutes')
                      ORDER BY seq DESC LIMIT 1"""


def _text(value):
    return None if value is None else str(value)


def _time_texts(value):
    """The event's time as 'YYYY-MM-DD HH:MM:SS' and its day."""
    if isinstance(value, datetime.datetime):
        text = value.strftime("%Y-%m-%d %H:%M:%S")
    else:
        text = str(value)
    return text, text[:10]


def _row(event):
    time, day = _time_texts(event.get("time"))
    kind = str(event.get("kind"))
    code = event.get("code")
    return (time, day, kind, outcome_of(kind, code), _text(event.get("id")),
            _text(event.get("peer")), _text(event.get("printer")),
            code if isinstance(code, int) else None, _text(event.get("msg")),
            _text(event.get("printlog")), _text(event.get("result")))


class Journal:
    """The journal at `path`, opened (and created) at once."""

    def __init__(self, path):
        self._path = str(path)
        self._lock = threading.Lock()
        self._failed = False
        self._connection = connect(self._path)
        # One cursor for every statement, used under the lock: a cursor per
        # statement costs as much again as a small statement itself.
        self._cursor = self._connection.cursor()

    def record(self, event):
        """Stores one order event; never raises for a journal that fails."""
        try:
            row = _row(event)
            with self._lock:
                self._store(row)
        except Exception as error:  # noqa: BLE001 - any failure leaves the order alone
            self._say_once(error)

    def _store(self, row):
        cursor = self._cursor
        cursor.execute("BEGIN IMMEDIATE")
        try:
            seq = cursor.execute(_INSERT, row).lastrowid
            if row[2] == "print":
                self._mark_reprint(seq, row[5], row[0])
            cursor.execute("COMMIT")
        except BaseException:
            # SQLite ends the transaction itself on some errors (a full disk):
            # a ROLLBACK then would hide the error that said why.
            if self._connection.in_transaction:
                cursor.execute("ROLLBACK")
            raise

    def _mark_reprint(self, seq, peer, time):
        cursor = self._cursor
        waiting = cursor.execute(_WAITING_REPRINT, (peer, time)).fetchone()
        if waiting is None:
            return
        reprint, of_order = waiting
        cursor.execute("UPDATE reprints SET order_seq = ? WHERE seq = ?", (seq, reprint))
        cursor.execute("UPDATE orders SET reprint_of = ? WHERE seq = ?", (of_order, seq))

    def _say_once(self, error):
        if self._failed:
            return
        self._failed = True
        print("ordergate-server: the journal %s cannot be written (%s); orders go on "
              "without it" % (self._path, error), file=sys.stderr, flush=True)
