"""The line of the request (g.line, set by the app from the URL) and what
every line's view shares: reading its journal (one connection for the
request), an order or a 404, a rendered page."""
import sqlite3

from flask import abort, g, render_template, Response
from werkzeug.local import LocalProxy

from . import journal_view, shown, stored_order

line = LocalProxy(lambda: g.line)
settings = LocalProxy(lambda: g.line.settings)


def _unreadable(journal, error):
    return "The journal %s cannot be read yet (%s)." % (journal, error)


def _request_journal():
    """The request's read-only connection to its line's journal, opened at
    its first read and closed at the request's end (close_journal). It is in
    autocommit mode: each statement reads the journal as it is then."""
    connection = g.get("journal_connection")
    if connection is None:
        connection = g.journal_connection = journal_view.connect_reading(settings.journal)
    return connection


def close_journal(error=None):
    """Closes the request's connection to the journal, if it opened one."""
    connection = g.pop("journal_connection", None)
    if connection is not None:
        connection.close()


def journal_rows(read, of=None):
    """(read(connection), None) of the journal of the line settings `of`
    (default: the request's line, on the request's one connection), or
    (None, why not)."""
    journal = (of or settings).journal
    try:
        if of is None:
            return read(_request_journal()), None
        with journal_view.reading(journal) as connection:
            return read(connection), None
    except sqlite3.Error as error:
        return None, _unreadable(journal, error)


def journal_rows_or_503(read):
    """read(connection) of the request's line's journal; a 503 that says
    why when it cannot be read."""
    rows, problem = journal_rows(read)
    if problem:
        abort(503, problem)
    return rows


def journal_or_503():
    """A read-only connection to the request's line's journal, which the
    caller closes (for a response read as it is sent); a 503 that says why
    when it cannot be opened."""
    try:
        return journal_view.connect_reading(settings.journal)
    except sqlite3.Error as error:
        abort(503, _unreadable(settings.journal, error))


def order_or_404(seq):
    row = journal_rows_or_503(lambda c: journal_view.one(c, seq))
    if row is None:
        abort(404, "The journal has no order %d." % seq)
    return row


def line_overview(served, counts, no_counts):
    """What the plant's overview and the figures show of the Line `served`
    (any of the page's lines, not only the request's): counts(connection) of
    its journal (no_counts when it cannot be read, and why not), its last
    order's time, whether its server answers and its printers' state."""
    found, problem = journal_rows(lambda c: (counts(c), journal_view.last_order_time(c),
                                             journal_view.recent_printers(c)), served.settings)
    counted, last, names = found if found else (no_counts, None, [])
    return {"name": served.name, "server": served.health.state(), "counts": counted,
            "last_order": last, "problem": problem,
            "printers": [served.printers.state(name)
                         for name in served.settings.shown_printers(names)]}


def page(template, status=200, headers=(), **context):
    """A rendered page; stored text that cannot be sent as it is, escaped."""
    return Response(shown.page_text(render_template(template, **context)), status, list(headers),
                    mimetype="text/html")


def printer_names():
    """The printers whose state the line shows."""
    names, _ = journal_rows(journal_view.recent_printers)
    return settings.shown_printers(names or ())


# Kinds of order that were print orders, printed or not, refused fields too.
PRINT_ORDER_KINDS = ("print", "refused field")


def whole_of(row):
    """The print order of `row` as stored (stored_order.Whole), or None for
    what is no print order."""
    if row["kind"] not in PRINT_ORDER_KINDS:
        return None
    whole, problem = journal_rows(lambda c: stored_order.whole(c, settings.print_log, row))
    return whole if whole is not None else stored_order.Whole(problem=problem)


def can_reprint(row, whole):
    """A print order whose members are stored, or whose print-log file is
    named (its reprint then says why the file cannot be read)."""
    return whole is not None and (whole.order is not None or bool(row["printlog"]))
