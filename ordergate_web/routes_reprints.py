"""The reprint of an order: its confirmation, the POST that starts it (the
page's one write to the server) and the page of its reply."""
from flask import Blueprint, abort, redirect, request, url_for

from . import csrf
from .current import can_reprint, line, order_or_404, page, whole_of
from .reprint_queue import ReprintsBusy
from .reprint_tokens import FIELD as ONCE_FIELD

PENDING_REFRESH_SECONDS = 1   # a reprint's page until its reply came

reprints = Blueprint("reprints", __name__)


def _reprintable(seq):
    """The order and its stored form, when it can be printed again."""
    row = order_or_404(seq)
    whole = whole_of(row)
    if not can_reprint(row, whole):
        abort(409, "Only a stored print order can be printed again.")
    return row, whole


@reprints.route("/orders/<seq:seq>/reprint", methods=["GET", "POST"])
def reprint_order(seq):
    """GET: the confirmation, which only reads; POST: the reprint."""
    return (_confirmation if request.method == "GET" else _reprint)(*_reprintable(seq))


def _confirmation(row, whole):
    return page("reprint.html", row=row, once=line.reprint_tokens.issue(row["seq"]))


def _reprint(row, whole):
    seq = row["seq"]
    csrf.check()
    name, _ = line.reprint_tokens.use(seq, request.form.get(ONCE_FIELD, ""),
                                      lambda: _start(row, whole))
    if name is None:
        abort(400, "This confirmation is not one of this order's, or it is too old; "
                   "open the order again.")
    return redirect(url_for("reprints.reprint_reply", seq=seq, name=name), 303)


def _start(row, whole):
    """Starts a reprint of `row`, stored as `whole`, within the address's
    rate; its reply's name."""
    line.reprint_buckets.take_or_refuse(request.remote_addr, "the order")
    try:
        return line.reprint_queue.start(row, whole)
    except ReprintsBusy as error:
        abort(503, str(error))


@reprints.route("/orders/<seq:seq>/reprints/<name>")
def reprint_reply(seq, name):
    row = order_or_404(seq)
    reply = line.replies.get(seq, name)
    if reply is None:
        abort(404, "This reprint's reply is no longer kept; the order's page lists its "
                   "reprints and their replies.")
    return page("reprinted.html", row=row, pending_refresh=PENDING_REFRESH_SECONDS, **reply)
