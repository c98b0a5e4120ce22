"""The reprint of an order: its confirmation, the POST that starts it (the
page's one write to the server) and the page of its reply."""
import math

from flask import Blueprint, abort, redirect, request, url_for
from werkzeug.exceptions import TooManyRequests

from . import csrf
from .current import can_reprint, line, order_or_404, page
from .reprint_queue import ReprintsBusy
from .reprint_tokens import FIELD as ONCE_FIELD

PENDING_REFRESH_SECONDS = 1   # a reprint's page until its reply came

reprints = Blueprint("reprints", __name__)


def _reprintable(seq):
    row = order_or_404(seq)
    if not can_reprint(row):
        abort(409, "Only a stored print order can be printed again.")
    return row


@reprints.route("/orders/<seq:seq>/reprint", methods=["GET", "POST"])
def reprint_order(seq):
    """GET: the confirmation, which only reads; POST: the reprint."""
    return (_confirmation if request.method == "GET" else _reprint)(_reprintable(seq))


def _confirmation(row):
    return page("reprint.html", row=row, once=line.reprint_tokens.issue(row["seq"]))


def _reprint(row):
    seq = row["seq"]
    csrf.check()
    name, _ = line.reprint_tokens.use(seq, request.form.get(ONCE_FIELD, ""), lambda: _start(row))
    if name is None:
        abort(400, "This confirmation is not one of this order's, or it is too old; "
                   "open the order again.")
    return redirect(url_for("reprints.reprint_reply", seq=seq, name=name), 303)


def _start(row):
    """Starts a reprint of `row`, within the address's rate; its reply's name."""
    wait = line.reprint_buckets.take(request.remote_addr)
    if wait:
        raise TooManyRequests("Reprints from this address come faster than %g a second; "
                              "wait a moment and open the order again."
                              % line.reprint_buckets.rate, retry_after=math.ceil(wait))
    try:
        return line.reprint_queue.start(row)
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
