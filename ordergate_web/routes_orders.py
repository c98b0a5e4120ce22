"""The orders' pages, which only read: the list with its filters and
paging, its CSV, an order and its label picture."""
from flask import Blueprint, Response, abort, g, request
from werkzeug.local import LocalProxy

from ordergate_journal import OUTCOMES

from . import export, journal_number, journal_view
from .current import can_reprint as _can_reprint
from .current import journal_or_503, journal_rows, order_or_404, whole_of
from .current import page as _page

orders = Blueprint("orders", __name__)
pictures = LocalProxy(lambda: g.line.pictures)

# The list's filters: their names in journal_view and in the query.
_FILTER_ARGS = {"order_id": "id", "day": "date", "outcome": "outcome", "printer": "printer",
                "kind": "kind"}


def _filters():
    """The list's filters from the query."""
    return {name: request.args.get(arg, "").strip() for name, arg in _FILTER_ARGS.items()}


def _query(filters):
    """The query arguments that keep `filters` in a link."""
    return {arg: filters[name] for name, arg in _FILTER_ARGS.items()}


def _journal_arg(name):
    """The list's "before" or "after" journal number: None when not given."""
    text = request.args.get(name, "")
    if not text:
        return None
    number = journal_number.parse(text)
    if number is None:
        abort(400, "The list goes %s a journal number (up to %d), not %r."
              % ("back from" if name == "before" else "on from", journal_number.LARGEST, text))
    return number


@orders.route("/")
def order_list():
    filters = _filters()
    before, after = _journal_arg("before"), _journal_arg("after")
    day = journal_view.today()

    def read(connection):
        rows = journal_view.recent(connection, before=before, after=after, **filters)
        # Without a start, the first row is the newest that matches.
        paged = before is not None or after is not None
        newest = journal_view.recent(connection, limit=1, **filters) if paged else rows[:1]
        return (rows, journal_view.counts(connection, day), journal_view.total(connection, **filters),
                newest[0]["seq"] if newest else None)
    found, problem = journal_rows(read)
    rows, counts, total, newest = found if found else ([], dict.fromkeys(OUTCOMES, 0), 0, None)
    older = rows[-1]["seq"] if rows and (len(rows) == journal_view.PAGE_SIZE or after) else None
    newer = rows[0]["seq"] if rows and rows[0]["seq"] != newest else None
    return _page("list.html", rows=rows, counts=counts, today=day, problem=problem,
                 filters=filters, older=older, newer=newer, total=total, query=_query(filters))


@orders.route("/orders.csv")
def orders_csv():
    filters = _filters()
    connection = journal_or_503()
    return Response(export.csv_lines(connection, journal_view.every(connection, **filters)),
                    mimetype="text/csv",
                    headers={"Content-Disposition": 'attachment; filename="orders.csv"'})


@orders.route("/orders/<seq:seq>")
def order_page(seq):
    row = order_or_404(seq)
    whole = whole_of(row)
    picture, no_picture = pictures.of(row, lambda: whole)
    reprints, _ = journal_rows(lambda c: journal_view.reprints_of(c, seq))
    return _page("order.html", row=row,
                 fields=list(whole.order.items()) if whole and whole.order else [],
                 label_fields=whole.fields() if whole else [],
                 field_problem=whole and whole.problem, reason=whole and whole.reason,
                 has_picture=picture is not None, no_picture=no_picture,
                 reprints=reprints or [], can_reprint=_can_reprint(row, whole))


@orders.route("/orders/<seq:seq>/label.png")
def label(seq):
    row = order_or_404(seq)
    picture, reason = pictures.of(row, lambda: whole_of(row))
    if picture is None:
        abort(404, reason)
    return Response(picture, mimetype="image/png")
