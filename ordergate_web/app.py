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
from .settings import START_UP_PRINTER
from .rate_limit import TokenBuckets
from .reprint_queue import ReprintQueue, ReprintsBusy
from .reprint_replies import ReprintReplies
from .reprint_tokens import FIELD as ONCE_FIELD
from .reprint_tokens import ReprintTokens
from .server_health import ServerHealth
from . import export
from . import reprint_batch

REFRESH_SECONDS = 5
# Kinds of order that were print orders, printed or not, refused fields too.
PRINT_ORDER_KINDS = ("print", "refused field")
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
    reprint_tokens = ReprintTokens()
    health = ServerHealth(settings.server)
    app.register_blueprint(reprint_batch.blueprint(
        settings, reprint_queue, replies, reprint_tokens, reprint_buckets,
        lambda template, **context: _page(template, pending_refresh=PENDING_REFRESH_SECONDS,
                                          **context)))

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
        last, _ = journal_rows(journal_view.last_order_time)
        return {"csrf_token": csrf.token, "outcomes": OUTCOMES, "kinds": journal_view.KINDS,
                "refresh": REFRESH_SECONDS, "journal_lag": lag_text(settings.journal),
                "server": health.state(), "last_order": last}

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
        filters = _filters()
        before, after = _journal_arg("before"), _journal_arg("after")
        day = journal_view.today()

        def read(connection):
            rows = journal_view.recent(connection, before=before, after=after, **filters)
            newest = journal_view.recent(connection, limit=1, **filters)
            return (rows, journal_view.counts(connection, day), journal_view.total(connection, **filters),
                    newest[0]["seq"] if newest else None)
        found, problem = journal_rows(read)
        rows, counts, total, newest = found if found else ([], dict.fromkeys(OUTCOMES, 0), 0, None)
        older = rows[-1]["seq"] if rows and (len(rows) == journal_view.PAGE_SIZE or after) else None
        newer = rows[0]["seq"] if rows and rows[0]["seq"] != newest else None
        return _page("list.html", rows=rows, counts=counts, today=day, problem=problem,
                     filters=filters, older=older, newer=newer, total=total,
                     query=_query(filters))

    @app.route("/orders.csv")
    def orders_csv():
        filters = _filters()
        try:
            connection = journal_view.connect_reading(settings.journal)
        except sqlite3.Error as error:
            abort(503, "The journal %s cannot be read yet (%s)." % (settings.journal, error))
        return Response(export.csv_lines(connection, journal_view.every(connection, **filters)),
                        mimetype="text/csv",
                        headers={"Content-Disposition": 'attachment; filename="orders.csv"'})

    def whole_of(row):
        """The print order of `row` as stored (stored_order.Whole), or None
        for what is no print order."""
        if row["kind"] not in PRINT_ORDER_KINDS:
            return None
        whole, problem = journal_rows(lambda c: stored_order.whole(c, settings.print_log, row))
        return whole if whole is not None else stored_order.Whole(problem=problem)

    @app.route("/orders/<seq:seq>")
    def order_page(seq):
        row = order_or_404(seq)
        whole = whole_of(row)
        picture, no_picture = pictures.of(row, whole)
        reprints, _ = journal_rows(lambda c: journal_view.reprints_of(c, seq))
        return _page("order.html", row=row, fields=list(whole.order.items()) if whole and whole.order else [],
                     label_fields=whole.fields() if whole else [],
                     field_problem=whole and whole.problem, reason=whole and whole.reason,
                     has_picture=picture is not None, no_picture=no_picture,
                     reprints=reprints or [], can_reprint=_can_reprint(row, whole))

    @app.route("/orders/<seq:seq>/label.png")
    def label(seq):
        row = order_or_404(seq)
        picture, reason = pictures.of(row, whole_of(row))
        if picture is None:
            abort(404, reason)
        return Response(picture, mimetype="image/png")

    @app.route("/orders/<seq:seq>/reprint", methods=["GET", "POST"])
    def reprint_order(seq):
        row = order_or_404(seq)
        whole = whole_of(row)
        if not _can_reprint(row, whole):
            abort(409, "Only a stored print order can be printed again.")
        if request.method == "GET":
            return _page("reprint.html", row=row, once=reprint_tokens.issue(seq))
        csrf.check()
        name, _ = reprint_tokens.use(seq, request.form.get(ONCE_FIELD, ""), lambda: start(row, whole))
        if name is None:
            abort(400, "This confirmation is not one of this order's, or it is too old; "
                       "open the order again.")
        return redirect(url_for("reprint_reply", seq=seq, name=name), 303)

    def start(row, whole):
        """Starts a reprint of `row`, stored as `whole`, within the
        address's rate; its reply's name."""
        wait = reprint_buckets.take(request.remote_addr)
        if wait:
            raise TooManyRequests("Reprints from this address come faster than %g a second; "
                                  "wait a moment and open the order again."
                                  % reprint_buckets.rate, retry_after=math.ceil(wait))
        try:
            return reprint_queue.start(row, whole)
        except ReprintsBusy as error:
            abort(503, str(error))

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
        shown = list(settings.printers) or names or [START_UP_PRINTER]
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


def _filters():
    """The list's filters from the query."""
    names = {"order_id": "id", "day": "date", "outcome": "outcome", "printer": "printer",
             "kind": "kind"}
    return {name: request.args.get(arg, "").strip() for name, arg in names.items()}


def _query(filters):
    """The query arguments that keep `filters` in a link."""
    return {"id": filters["order_id"], "date": filters["day"], "outcome": filters["outcome"],
            "printer": filters["printer"], "kind": filters["kind"]}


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


def _can_reprint(row, whole):
    """A print order whose members are stored, or whose print-log file is
    named (its reprint then says why the file cannot be read)."""
    return whole is not None and (whole.order is not None or bool(row["printlog"]))
