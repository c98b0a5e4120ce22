"""The page's application: one line (a working folder) at the site's root,
or a plant's lines each under /lines/NAME/ with the plant's overview at the
root; the login and the security headers of every page; the error pages;
what every page's header shows."""
import hashlib
import os

import flask
from flask import Flask, Response, g, request
from werkzeug.exceptions import HTTPException, NotFound

from ordergate_journal import OUTCOMES

from . import access, csrf, journal_number, journal_view, language
from .current import close_journal, journal_rows, page
from .journal_lag import lag_text
from .storage_state import storage_text
from .line import Line
from .members import MEMBER_NAMES
from .routes_metrics import metrics
from .routes_orders import orders
from .routes_plant import plant
from .routes_printers import printers
from .reprint_batch import batch
from .routes_reprints import reprints

REFRESH_SECONDS = 5
LINE_PREFIX = "/lines/<line>"
LINE_AREAS = (orders, reprints, printers, batch)   # the blueprints each line has

# The views by the short names the templates give them.
VIEWS = {view: "%s.%s" % (area, view) for area, views in (
    ("orders", ("order_list", "orders_csv", "order_page", "label")),
    ("reprints", ("reprint_order", "reprint_reply")),
    ("printers", ("printer_states",)), ("plant", ("overview",)), ("metrics", ("scrape",)))
    for view in views}

_SECURITY_HEADERS = {
    "Content-Security-Policy": "default-src 'self'; img-src 'self'; frame-ancestors 'none'; "
                               "form-action 'self'",
    "X-Content-Type-Options": "nosniff",
    "Referrer-Policy": "no-referrer",
    "Cache-Control": "no-store",
}


def url_for(view, **values):
    """flask.url_for of a view by its short name (or its full one)."""
    return flask.url_for(VIEWS.get(view, view), **values)


def _cookie_name(lines):
    # A cookie name of these folders' own: a browser keeps cookies by host,
    # not by port, and another page on this machine would replace it.
    folders = "\0".join(str(line.settings.folder) for line in lines)
    return "ordergate-web-" + hashlib.sha256(
        folders.encode("utf-8", "surrogateescape")).hexdigest()[:12]


def create_app(settings):
    """The page of one line's Settings, or of a plant's lines (a list of
    Settings, sharing one login)."""
    is_plant = isinstance(settings, (list, tuple))
    lines = [Line(s) for s in (settings if is_plant else [settings])]
    app = Flask(__name__)
    app.secret_key = os.urandom(32)   # a new secret each start: sessions (the form token) end
    app.config.update(SESSION_COOKIE_HTTPONLY=True, SESSION_COOKIE_SAMESITE="Strict",
                      SESSION_COOKIE_NAME=_cookie_name(lines))
    app.url_map.converters["seq"] = journal_number.JournalNumber
    app.extensions["ordergate_lines"] = {line.name: line for line in lines}
    app.jinja_env.globals["url_for"] = url_for
    language.set_up(app)
    _guard(app, lines[0].settings.login)
    _register(app, is_plant)
    _header(app)
    app.teardown_appcontext(close_journal)
    return app


def _register(app, is_plant):
    lines = app.extensions["ordergate_lines"]
    for area in LINE_AREAS:
        app.register_blueprint(area, url_prefix=LINE_PREFIX if is_plant else None)
    app.register_blueprint(metrics)
    if is_plant:
        app.register_blueprint(plant)

    @app.url_value_preprocessor
    def line_of_url(endpoint, values):
        g.line_name = values.pop("line", None) if values else None

    @app.url_defaults
    def line_in_urls(endpoint, values):
        if "line" in g and app.url_map.is_endpoint_expecting(endpoint, "line"):
            values.setdefault("line", g.line.name)

    @app.before_request
    def choose_line():
        # After the login (registered first): a name that is no line's is a
        # 404 only to those who may see the lines.
        if not is_plant:
            g.line = next(iter(lines.values()))
        elif g.get("line_name") is not None:
            g.line = lines.get(g.line_name) or _no_line(g.line_name)

    @app.route("/favicon.ico")
    def favicon():
        return flask.redirect(url_for("static", filename="favicon.svg"))

    @app.route("/language/<locale>")
    def choose_language(locale):
        """Keeps the language in a cookie; back to the page (a path of this
        site only) it was chosen on."""
        if locale not in language.LANGUAGES:
            raise NotFound("The page speaks %s, not %r." % (", ".join(language.LANGUAGES), locale))
        back = request.args.get("next", "")
        local = back.startswith("/") and not back.startswith("//") and "\\" not in back
        answer = flask.redirect(back if local else "/", 303)
        answer.set_cookie(language.COOKIE, locale, max_age=language.COOKIE_DAYS * 86400,
                          samesite="Strict", httponly=True)
        return answer


def _member_name(key):
    name = MEMBER_NAMES.get(key)
    return language.gettext(name) if name else ""


def _no_line(name):
    raise NotFound("This plant has no line %r." % name)


def _guard(app, login):
    @app.before_request
    def require_login():
        if not login and not access.is_loopback_host(request.host):
            return Response("Without a login this page answers only under a loopback "
                            "address, such as 127.0.0.1.\n", 403)
        if login and not access.allowed(login, request.authorization):
            return Response("Log in to see the print orders.\n", 401,
                            {"WWW-Authenticate": 'Basic realm="ordergate", charset="UTF-8"'})
        return None

    @app.after_request
    def secure(response):
        response.headers.update(_SECURITY_HEADERS)
        return response

    @app.errorhandler(HTTPException)
    def error_page(error):
        headers = [(k, v) for k, v in error.get_headers() if k.lower() != "content-type"]
        return page("error.html", error.code, headers, error=error)


def _header(app):
    lines = app.extensions["ordergate_lines"]

    @app.context_processor
    def shared():
        shown = {"csrf_token": csrf.token, "outcomes": OUTCOMES, "kinds": journal_view.KINDS,
                 "refresh": REFRESH_SECONDS, "line_names": list(lines) if "plant" in app.blueprints
                 else [], "line": g.get("line"), "member_name": _member_name,
                 "here": request.full_path.rstrip("?")}
        if "line" not in g:
            return dict(shown, home=url_for("overview"))
        last, _ = journal_rows(journal_view.last_order_time)
        return dict(shown, home=url_for("order_list"), journal_lag=lag_text(g.line.settings.journal),
                    storage=storage_text(g.line.settings.journal),
                    server=g.line.health.state(), last_order=last)
