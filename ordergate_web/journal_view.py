"""The page's reading of the journal: the recent orders with filters, the
counts of a day, one order with its reprints, and the reprint marks that
the page itself writes."""
import contextlib
import datetime

from ordergate_journal import OUTCOMES, connect
from ordergate_journal.store import TIME_FORMAT

PAGE_SIZE = 100

_COLUMNS = ("seq, time, kind, outcome, order_id, peer, printer, code, msg, printlog, result, "
            "reprint_of")


def _dicts(cursor):
    """The cursor's rows as dicts by column name, one by one."""
    names = [column[0] for column in cursor.description]
    return (dict(zip(names, row)) for row in cursor)


def _as_dicts(cursor):
    return list(_dicts(cursor))


def _text(data):
    return data.decode("utf-8", "replace")


def connect_reading(path):
    """A read-only connection to the journal; see reading()."""
    connection = connect(path, "ro")
    connection.text_factory = _text
    return connection


@contextlib.contextmanager
def reading(path):
    """A read-only connection to the journal (sqlite3.OperationalError when
    there is none yet). A text that is not UTF-8 is read with U+FFFD for its
    bad bytes, so that one damaged row does not hide the others."""
    connection = connect_reading(path)
    try:
        yield connection
    finally:
        connection.close()


KINDS = ("print", "feed")
FILTERS = ("order_id", "day", "outcome", "printer", "kind")


def _where(also=(), order_id="", day="", outcome="", printer="", kind=""):
    """The WHERE clause (empty without a condition) and its arguments of the
    list's filters: an id that contains `order_id`, the date `day`
    (YYYY-MM-DD), an outcome, a printer, a kind; then the (condition,
    argument) pairs `also`."""
    where, args = [], []
    if order_id:
        where.append("instr(order_id, ?) > 0")
        args.append(order_id)
    for column, value, known in (("day", day, None), ("outcome", outcome, OUTCOMES),
                                 ("printer", printer, None), ("kind", kind, KINDS)):
        if value and (known is None or value in known):
            where.append("%s = ?" % column)
            args.append(value)
    for condition, value in also:
        where.append(condition)
        args.append(value)
    return (" WHERE " + " AND ".join(where) if where else ""), args


def recent(connection, before=None, after=None, limit=PAGE_SIZE, **filters):
    """The newest orders that match the filters, newest first: older than
    `before`, or the oldest of those newer than `after`."""
    also = []
    if before is not None:
        also.append(("seq < ?", before))
    if after is not None:
        also.append(("seq > ?", after))
    where, args = _where(also, **filters)
    sql = "SELECT %s FROM orders%s ORDER BY seq %s LIMIT ?" % (
        _COLUMNS, where, "ASC" if after is not None else "DESC")
    rows = _as_dicts(connection.execute(sql, args + [limit]))
    return rows[::-1] if after is not None else rows


def every(connection, **filters):
    """Every order that matches the filters, newest first, row by row."""
    where, args = _where(**filters)
    yield from _dicts(connection.execute("SELECT %s FROM orders%s ORDER BY seq DESC"
                                         % (_COLUMNS, where), args))


def total(connection, **filters):
    """How many orders match the filters."""
    where, args = _where(**filters)
    return connection.execute("SELECT COUNT(*) FROM orders" + where, args).fetchone()[0]


def last_order_time(connection):
    """The time of the newest order, or None."""
    row = connection.execute("SELECT time FROM orders ORDER BY seq DESC LIMIT 1").fetchone()
    return row[0] if row else None


def counts(connection, day):
    """The orders of `day` by outcome, every outcome present."""
    found = dict(connection.execute(
        "SELECT outcome, COUNT(*) FROM orders WHERE day = ? GROUP BY outcome", (day,)))
    return {outcome: found.get(outcome, 0) for outcome in OUTCOMES}


def today():
    return datetime.date.today().isoformat()


def one(connection, seq):
    """The order with journal number `seq`, or None."""
    rows = _as_dicts(connection.execute("SELECT %s FROM orders WHERE seq = ?" % _COLUMNS, (seq,)))
    return rows[0] if rows else None


def reprints_of(connection, seq):
    """The reprints the page sent of order `seq`, newest first."""
    return _as_dicts(connection.execute(
        "SELECT seq, time, order_seq, code, msg FROM reprints WHERE of_order = ? ORDER BY seq DESC",
        (seq,)))


def recent_printers(connection, limit=50):
    """The printer names of the latest orders, the newest's first."""
    return [row[0] for row in connection.execute(
        "SELECT printer FROM (SELECT printer, seq FROM orders ORDER BY seq DESC LIMIT ?) "
        "WHERE printer IS NOT NULL GROUP BY printer ORDER BY MAX(seq) DESC", (limit,))]


def mark_reprint(path, of_order, peer):
    """Writes the mark of a reprint about to be sent from the address `peer`
    (the server's journal ties the order it answers to it); its number."""
    connection = connect(path, "rw")
    try:
        return connection.execute(
            "INSERT INTO reprints (of_order, time, peer) VALUES (?, ?, ?)",
            (of_order, datetime.datetime.now().strftime(TIME_FORMAT), peer)).lastrowid
    finally:
        connection.close()


def note_reprint_reply(path, reprint, code, msg):
    """Keeps the reply (or the reason there was none) of a reprint."""
    connection = connect(path, "rw")
    try:
        connection.execute("UPDATE reprints SET code = ?, msg = ? WHERE seq = ?",
                           (code, msg, reprint))
    finally:
        connection.close()
