"""The line of the request (g.line, set by the app from the URL) and what
every line's view shares: reading its journal, an order or a 404, a
rendered page."""
import sqlite3

from flask import abort, g, render_template, Response
from werkzeug.local import LocalProxy

from . import journal_view, shown

line = LocalProxy(lambda: g.line)
settings = LocalProxy(lambda: g.line.settings)


def journal_rows(read):
    """(read(connection), None) of the line's journal, or (None, why not)."""
    try:
        with journal_view.reading(settings.journal) as connection:
            return read(connection), None
    except sqlite3.Error as error:
        return None, "The journal %s cannot be read yet (%s)." % (settings.journal, error)


def order_or_404(seq):
    row, problem = journal_rows(lambda c: journal_view.one(c, seq))
    if problem:
        abort(503, problem)
    if row is None:
        abort(404, "The journal has no order %d." % seq)
    return row


def page(template, status=200, headers=(), **context):
    """A rendered page; stored text that cannot be sent as it is, escaped."""
    return Response(shown.page_text(render_template(template, **context)), status, list(headers),
                    mimetype="text/html")


def printer_names():
    """The printers whose state the line shows."""
    names, _ = journal_rows(journal_view.recent_printers)
    return settings.shown_printers(names or ())


def can_reprint(row):
    return row["kind"] == "print" and bool(row["printlog"])
