"""Reprinting the failed print orders of a printer since a time: a form,
a confirmation page that lists what will be reprinted, and a page of each
order's reply.

Each failed order goes once: a failure and the failed reprints of it (its
reprint chain) are one order, sent as its oldest failure in the window since
a reprint of it last printed, and an order that a reprint has printed since
its last failure is left out. The
orders of a batch go through the reprint queue on one worker, one after
another at most the per-address rate (rate_limit.RATE a second), so a batch
takes one token of the address's bucket, not one per order. Times are the
journal's: the local time of the plant's machine."""
import datetime

from flask import Blueprint, abort, redirect, request, url_for

from ordergate_journal.store import TIME_FORMAT

from . import csrf, journal_number, journal_view, stored_order
from .current import journal_rows_or_503, line, page, settings
from .reprint_queue import ReprintsBusy
from .reprint_tokens import FIELD as ONCE_FIELD
from .routes_reprints import PENDING_REFRESH_SECONDS

BATCH_LIMIT = 100   # orders in one batch; the rest wait for the next
CHAIN_LIMIT = 64    # reprints of reprints followed back to the first order
KEEP = 64           # batches whose reply pages are kept, per line
FIELD_FORMAT = "%Y-%m-%dT%H:%M"     # a datetime-local field's value

# The rows a batch looks at: the printer's failures since the time, and its
# printed reprints (only a reprint can settle a failure).
_WINDOW = ("SELECT seq, outcome, reprint_of FROM orders WHERE printer = ? AND kind = 'print' "
           "AND day >= ? AND time >= ? AND (outcome = 'failed' OR "
           "(outcome = 'printed' AND reprint_of IS NOT NULL)) ORDER BY seq")
_REPRINT_OF = "SELECT reprint_of FROM orders WHERE seq = ?"


def start_of_today():
    return datetime.datetime.combine(datetime.date.today(), datetime.time())


def parse_since(text):
    """The time a `since` field names (local; one with an offset is turned
    into local time), the start of today when empty; None when it names none."""
    if not text.strip():
        return start_of_today()
    try:
        since = datetime.datetime.fromisoformat(text.strip())
    except ValueError:
        return None
    return since.astimezone().replace(tzinfo=None) if since.tzinfo else since


def _root(connection, seq, reprint_of, known):
    """The first order of `seq`'s reprint chain."""
    for _ in range(CHAIN_LIMIT):
        if reprint_of is None:
            return seq
        seq = reprint_of
        if seq in known:
            reprint_of = known[seq]
        else:
            row = connection.execute(_REPRINT_OF, (seq,)).fetchone()
            reprint_of = row[0] if row else None
    return seq


def failed_since(connection, printer, since):
    """The journal numbers of the failed print orders of `printer` since
    `since`, each order once, oldest first."""
    window = connection.execute(_WINDOW, (printer, since.date().isoformat(),
                                          since.strftime(TIME_FORMAT))).fetchall()
    known = {seq: reprint_of for seq, _, reprint_of in window}
    first_failure = {}   # the first order of a chain -> its oldest failure since a print
    for seq, outcome, reprint_of in window:
        root = _root(connection, seq, reprint_of, known)
        if outcome == "failed":
            first_failure.setdefault(root, seq)
        else:
            first_failure.pop(root, None)
    return sorted(first_failure.values())


batch = Blueprint("reprint_batch", __name__)


def _page(template, **context):
    return page(template, pending_refresh=PENDING_REFRESH_SECONDS, **context)


def _asked():
    printer = request.values.get("printer", "").strip()
    text = request.values.get("since", "")
    since = parse_since(text)
    if since is None:
        abort(400, "The time %r is no date and time such as 2027-01-04T06:00." % text)
    return printer, since


def _rows_of(seqs):
    return journal_rows_or_503(lambda c: [journal_view.one(c, seq) for seq in seqs])


@batch.route("/reprint-failed")
def form():
    printer, since = _asked()
    names = journal_rows_or_503(journal_view.recent_printers)
    context = {"printer": printer, "since": since.strftime(FIELD_FORMAT),
               "printers": list(settings.printers) or names, "limit": BATCH_LIMIT}
    if printer:
        seqs = journal_rows_or_503(lambda c: failed_since(c, printer, since))
        context.update(rows=_rows_of(seqs[:BATCH_LIMIT]), more=max(0, len(seqs) - BATCH_LIMIT),
                       once=line.reprint_tokens.issue(("batch", printer, tuple(seqs[:BATCH_LIMIT]))))
    return _page("reprint_batch.html", **context)


@batch.route("/reprint-failed", methods=["POST"])
def confirmed():
    csrf.check()
    printer, since = _asked()
    seqs = [journal_number.parse(text) for text in request.form.getlist("seq")]
    if not printer or None in seqs or not seqs:
        abort(400, "This confirmation names no printer or no orders; open the form again.")
    name, _ = line.reprint_tokens.use(("batch", printer, tuple(seqs)),
                                      request.form.get(ONCE_FIELD, ""),
                                      lambda: _start(printer, since, seqs))
    if name is None:
        abort(400, "This confirmation is not one of this batch's, or it is too old; "
                   "open the form again.")
    return redirect(url_for("reprint_batch.reply", name=name), 303)


def _start(printer, since, confirmed_seqs):
    """Starts the confirmed orders that are still failed; the batch's name."""
    still = set(journal_rows_or_503(lambda c: failed_since(c, printer, since)))
    rows = _rows_of([seq for seq in confirmed_seqs if seq in still])
    line.reprint_buckets.take_or_refuse(request.remote_addr, "the form")
    wholes = journal_rows_or_503(lambda c: stored_order.wholes(c, settings.print_log, rows))
    try:
        names = line.reprint_queue.start_batch(list(zip(rows, wholes)))
    except ReprintsBusy as error:
        abort(503, str(error))
    return line.batches.keep((printer, since.strftime(FIELD_FORMAT), list(zip(rows, names))))


@batch.route("/reprint-failed/<name>")
def reply(name):
    kept = line.batches.get(name)
    if kept is None:
        abort(404, "This batch's replies are no longer kept; each order's page lists its "
                   "reprints and their replies.")
    printer, since, items = kept
    shown = [(row, line.replies.get(row["seq"], reply_name)) for row, reply_name in items]
    return _page("reprint_batch_sent.html", printer=printer, since=since, items=shown,
                 pending=any(r is not None and r["pending"] for _, r in shown))
