"""The journal's tables, and how an order's kind and reply make its outcome.

orders: one row per answered order, in the order the server answered them.
An order's row of a print order also keeps its members (the order without
its shakekey, as a JSON text), the label's contents as drawn (a JSON list,
NULL for a refused field), the key of the layout they were drawn by (NULL:
the built-in label) and the printer library's reason for a failure.
layouts: each layout text once, keyed by its SHA-256 in hex, so that rows
never each hold one.
reprints: one row per reprint the operator's page sent; `order_seq` is the
order it became once the server has answered it (matched by the sending
connection's address).
"""
import hashlib
import sqlite3
import urllib.parse

JOURNAL_FILE = "journal.sqlite3"
# Beside the journal while the server's writer is behind: how many rows it
# keeps in memory that the journal does not hold yet (lag.py).
LAG_SUFFIX = "-lag"
# Beside the journal while the working folder is low on space or inodes
# (storage.py).
STORAGE_SUFFIX = "-storage"
# The time of a row (orders.time, reprints.time), in the local time of the
# plant's machine: as the server's writer and the page's reprint marks write
# it, and as the page reads it.
TIME_FORMAT = "%Y-%m-%d %H:%M:%S"
# How long a connection waits for another writer, unless told otherwise.
WAIT_SECONDS = 5.0
# The page size of a new journal, in bytes.
PAGE_SIZE = 1024

# Outcomes as the page shows them, with the kinds of order that have them.
OUTCOMES = ("printed", "failed", "fed", "refused")

SCHEMA = """
CREATE TABLE IF NOT EXISTS orders (
    seq INTEGER PRIMARY KEY,
    time TEXT NOT NULL,
    day TEXT NOT NULL,
    kind TEXT NOT NULL,
    outcome TEXT NOT NULL,
    order_id TEXT,
    peer TEXT,
    printer TEXT,
    code INTEGER,
    msg TEXT,
    printlog TEXT,
    result TEXT,
    reprint_of INTEGER REFERENCES orders(seq)
);
CREATE INDEX IF NOT EXISTS orders_by_day ON orders(day, outcome);
CREATE INDEX IF NOT EXISTS orders_by_outcome ON orders(outcome, seq);
CREATE INDEX IF NOT EXISTS orders_by_id ON orders(order_id, seq);
CREATE TABLE IF NOT EXISTS layouts (
    key TEXT PRIMARY KEY,
    text TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS reprints (
    seq INTEGER PRIMARY KEY,
    of_order INTEGER NOT NULL REFERENCES orders(seq),
    time TEXT NOT NULL,
    peer TEXT NOT NULL,
    order_seq INTEGER REFERENCES orders(seq),
    code INTEGER,
    msg TEXT
);
CREATE INDEX IF NOT EXISTS reprints_waiting ON reprints(peer) WHERE order_seq IS NULL;
"""

# Columns of orders added since the first journals, in the order they were
# added: a journal made before gets them on open, its rows NULL there.
ADDED_COLUMNS = (("members", "TEXT"), ("label_contents", "TEXT"), ("layout_key", "TEXT"),
                 ("reason", "TEXT"))


def layout_key(text):
    """The key of a layout text in the layouts table."""
    return hashlib.sha256(text.encode("utf-8", "backslashreplace")).hexdigest()


def add_columns(connection):
    """Adds the columns an older journal's orders table lacks (idempotent)."""
    def missing():
        present = {row[1] for row in connection.execute("PRAGMA table_info(orders)")}
        return [(name, kind) for name, kind in ADDED_COLUMNS if name not in present]

    if not missing():
        return
    # Under the write lock, looked at again: another process may have added them.
    connection.execute("BEGIN IMMEDIATE")
    try:
        for name, kind in missing():
            connection.execute("ALTER TABLE orders ADD COLUMN %s %s" % (name, kind))
        connection.execute("COMMIT")
    except BaseException:
        if connection.in_transaction:
            connection.execute("ROLLBACK")
        raise


# Kinds of order that the server carried out; every other kind was refused.
_CARRIED_OUT = {"print": "printed", "feed": "fed"}


def outcome_of(kind, code):
    """The outcome in words of an order of `kind` answered with `code`."""
    if kind not in _CARRIED_OUT:
        return "refused"
    return _CARRIED_OUT[kind] if code == 1 else "failed"


def connect(path, mode="create", timeout=WAIT_SECONDS):
    """A connection in autocommit mode that waits up to `timeout` seconds
    for a writer. mode "ro" reads and "rw" writes an existing journal;
    "create" (the server's) creates the journal and its tables as needed, in
    WAL mode."""
    if mode in ("ro", "rw"):
        # Quoted: a '#', '?' or '%' in a folder's name is part of the path.
        uri = "file:%s?mode=%s" % (urllib.parse.quote(str(path)), mode)
        return sqlite3.connect(uri, uri=True, timeout=timeout,
                               isolation_level=None, check_same_thread=False)
    connection = sqlite3.connect(str(path), timeout=timeout, isolation_level=None,
                                 check_same_thread=False)
    # WAL: readers never block the server; NORMAL: a commit survives the
    # process's end at any moment (only a power loss can take the last ones).
    # A new journal gives freed pages back in steps (retention.py); an
    # existing one keeps its setting until retention switches it. Its pages
    # are small: each commit writes every page it changed to the WAL whole
    # (the row's and each index's), so a small page writes a fraction of
    # the bytes; an existing journal keeps its page size.
    connection.execute("PRAGMA page_size=%d" % PAGE_SIZE)
    connection.execute("PRAGMA auto_vacuum=INCREMENTAL")
    connection.execute("PRAGMA journal_mode=WAL")
    connection.execute("PRAGMA synchronous=NORMAL")
    connection.executescript(SCHEMA)
    add_columns(connection)
    return connection
