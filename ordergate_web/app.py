"""The page's routes: the order list, an order, its label picture, the
reprint (a confirmation, then a POST that redirects to its reply), and the
printers' state."""
import hashlib
import json
import os
import sqlite3

from flask import Flask, Response, abort, redirect, render_template, request, url_for

from ordergate_journal import OUTCOMES

from . import access, csrf, journal_view, reprint, stored_order
from .journal_lag import lag_text
from .pictures import Pictures
from .printer_state import PrinterStates
from .reprint_replies import ReprintReplies

REFRESH_SECONDS = 5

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
    pictures = Pictures(settings)
    printers = PrinterStates(settings.library)
    replies = ReprintReplies()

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
        before = request.args.get("before", type=int)
        day = journal_view.today()

        def read(connection):
            return (journal_view.recent(connection, before=before, **filters),
                    journal_view.counts(connection, day))
        found, problem = journal_rows(read)
        rows, counts = found if found else ([], dict.fromkeys(OUTCOMES, 0))
        older = rows[-1]["seq"] if len(rows) == journal_view.PAGE_SIZE else None
        return render_template("list.html", rows=rows, counts=counts, today=day, problem=problem,
                               filters=filters, older=older)

    @app.route("/orders/<int:seq>")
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
        return render_template("order.html", row=row, fields=fields, field_problem=field_problem,
                               has_picture=picture is not None, no_picture=no_picture,
                               reprints=reprints or [], can_reprint=_can_reprint(row))

    @app.route("/orders/<int:seq>/label.png")
    def label(seq):
        picture, reason = pictures.of(order_or_404(seq))
        if picture is None:
            abort(404, reason)
        return Response(picture, mimetype="image/png")

    @app.route("/orders/<int:seq>/reprint", methods=["GET", "POST"])
    def reprint_order(seq):
        row = order_or_404(seq)
        if not _can_reprint(row):
            abort(409, "Only a stored print order can be printed again.")
        if request.method == "GET":
            return render_template("reprint.html", row=row)
        csrf.check()
        try:
            order = stored_order.read(settings.print_log, row["printlog"])
            code, msg, problem = reprint.send(settings, seq, order)
        except (stored_order.StoredOrderError, reprint.ReprintError) as error:
            code, msg, problem = None, str(error), None
        name = replies.keep(seq, {"code": code, "msg": msg, "problem": problem})
        return redirect(url_for("reprint_reply", seq=seq, name=name), 303)

    @app.route("/orders/<int:seq>/reprints/<name>")
    def reprint_reply(seq, name):
        row = order_or_404(seq)
        reply = replies.get(seq, name)
        if reply is None:
            abort(404, "This reprint's reply is no longer kept; the order's page lists its "
                       "reprints and their replies.")
        return render_template("reprinted.html", row=row, **reply)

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


def _can_reprint(row):
    return row["kind"] == "print" and bool(row["printlog"])
