"""The page's routes: the order list, an order, its label picture, the
reprint (a confirmation, then a POST that redirects to its reply), and the
printers' state."""
import hashlib
import json
import math
import os
import sqlite3

from flask import Flask, Response, abort, redirect, render_template, request, url_for
from werkzeug.exceptions import HTTPException, TooManyRequests

from ordergate_journal import OUTCOMES

from . import access, csrf, journal_number, journal_view, shown, stored_order
from .journal_lag import lag_text
from .pictures import Pictures
from .printer_state import PrinterStates
from .rate_limit import TokenBuckets
from .reprint_queue import ReprintQueue, ReprintsBusy
from .reprint_replies import ReprintReplies

REFRESH_SECONDS = 5
PENDING_REFRESH_SECONDS = 1   # a reprint's page until its reply came

_SECURITY_HEADERS = {
    "Content-Security-Policy": "default-src 'self'; img-src 'self'; frame-ancestors 'none'; "
                               "form-action 'self'",
    "X-Content-Type-Options": "nosniff",
    "Referrer-Policy": "no-referrer",
    "Cache-Control": "no-store",
}


def create_app(settings):
    app = Flask(__name__)
    # A new secret each start: sessions (only the form token) end with it.
    app.secret_key = os.urandom(32)
    # A cookie name of this folder's own: a browser keeps cookies by host,
    # not by port, and another line's page on this machine would replace it.
    app.config.update(SESSION_COOKIE_HTTPONLY=True, SESSION_COOKIE_SAMESITE="Strict",
                      SESSION_COOKIE_NAME="ordergate-web-" + hashlib.sha256(
                          str(settings.folder).encode("utf-8", "surrogateescape")).hexdigest()[:12])
    app.url_map.converters["seq"] = journal_number.JournalNumber
    pictures = Pictures(settings)
    printers = PrinterStates(settings.library)
    replies = ReprintReplies()
    reprint_queue = ReprintQueue(settings, replies)
    reprint_buckets = TokenBuckets()

    @app.before_request
    def require_login():
        if not settings.login and not access.is_loopback_host(request.host):
            return Response("Without a login this page answers only under a loopback "
                            "address, such as 127.0.0.1.\n", 403)
        if settings.login and not access.allowed(settings.login, request.authorization):
            return Response("Log in to see the print orders.\n", 401,
                            {"WWW-Authenticate": 'Basic realm="ordergate", charset="UTF-8"'})
        return None

    @app.after_request
    def secure(response):
        response.headers.update(_SECURITY_HEADERS)
        return response

    @app.context_processor
    def shared():
        return {"csrf_token": csrf.token, "outcomes": OUTCOMES, "refresh": REFRESH_SECONDS,
                "journal_lag": lag_text(settings.journal)}

    @app.errorhandler(HTTPException)
    def error_page(error):
        headers = [(k, v) for k, v in error.get_headers() if k.lower() != "content-type"]
        return _page("error.html", error.code, headers, error=error)

    def journal_rows(read):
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

    @app.route("/")
    def order_list():
        filters = {"order_id": request.args.get("id", "").strip(),
                   "day": request.args.get("date", "").strip(),
                   "outcome": request.args.get("outcome", "")}
        before = _before(request.args.get("before", ""))
        day = journal_view.today()

        def read(connection):
            return (journal_view.recent(connection, before=before, **filters),
                    journal_view.counts(connection, day))
        found, problem = journal_rows(read)
        rows, counts = found if found else ([], dict.fromkeys(OUTCOMES, 0))
        older = rows[-1]["seq"] if len(rows) == journal_view.PAGE_SIZE else None
        return _page("list.html", rows=rows, counts=counts, today=day, problem=problem,
                     filters=filters, older=older)

    @app.route("/orders/<seq:seq>")
    def order_page(seq):
        row = order_or_404(seq)
        fields, field_problem = [], None
        if row["printlog"]:
            try:
                fields = list(stored_order.read(settings.print_log, row["printlog"]).items())
            except stored_order.StoredOrderError as error:
                field_problem = str(error)
        picture, no_picture = pictures.of(row)
        reprints, _ = journal_rows(lambda c: journal_view.reprints_of(c, seq))
        return _page("order.html", row=row, fields=fields, field_problem=field_problem,
                     has_picture=picture is not None, no_picture=no_picture,
                     reprints=reprints or [], can_reprint=_can_reprint(row))

    @app.route("/orders/<seq:seq>/label.png")
    def label(seq):
        picture, reason = pictures.of(order_or_404(seq))
        if picture is None:
            abort(404, reason)
        return Response(picture, mimetype="image/png")

    @app.route("/orders/<seq:seq>/reprint", methods=["GET", "POST"])
    def reprint_order(seq):
        row = order_or_404(seq)
        if not _can_reprint(row):
            abort(409, "Only a stored print order can be printed again.")
        if request.method == "GET":
            return _page("reprint.html", row=row)
        csrf.check()
        wait = reprint_buckets.take(request.remote_addr)
        if wait:
            raise TooManyRequests("Reprints from this address come faster than %g a second; "
                                  "wait a moment and open the order again."
                                  % reprint_buckets.rate, retry_after=math.ceil(wait))
        try:
            name = reprint_queue.start(row)
        except ReprintsBusy as error:
            abort(503, str(error))
        return redirect(url_for("reprint_reply", seq=seq, name=name), 303)

    @app.route("/orders/<seq:seq>/reprints/<name>")
    def reprint_reply(seq, name):
        row = order_or_404(seq)
        reply = replies.get(seq, name)
        if reply is None:
            abort(404, "This reprint's reply is no longer kept; the order's page lists its "
                       "reprints and their replies.")
        return _page("reprinted.html", row=row, pending_refresh=PENDING_REFRESH_SECONDS, **reply)

    @app.route("/printers")
    def printer_states():
        names, _ = journal_rows(journal_view.recent_printers)
        shown = list(dict.fromkeys(list(settings.printers) + (names or [])))
        return Response(json.dumps([printers.state(name) for name in shown]),
                        mimetype="application/json")

    @app.route("/favicon.ico")
    def favicon():
        return redirect(url_for("static", filename="favicon.svg"))

    return app


def _page(template, status=200, headers=(), **context):
    """A rendered page; stored text that cannot be sent as it is, escaped."""
    return Response(shown.page_text(render_template(template, **context)), status, list(headers),
                    mimetype="text/html")


def _before(text):
    """The list's "before" journal number: None when not given."""
    if not text:
        return None
    number = journal_number.parse(text)
    if number is None:
        abort(400, "The list goes back from a journal number (up to %d), not from %r."
              % (journal_number.LARGEST, text))
    return number


def _can_reprint(row):
    return row["kind"] == "print" and bool(row["printlog"])
