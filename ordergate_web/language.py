"""The page's language: Simplified Chinese or English, from the language
cookie the page's switch sets, else the browser's Accept-Language. The
catalogs are the .po files of translations/, compiled in memory at the
first page in a language, so that every install (wheel, Debian package,
Windows zip, a source tree) needs nothing built. Flask-Babel chooses the
locale; Debian's 2.0 takes the selector by a decorator, 3.0 and later as
an argument."""
import datetime
import io
import threading
from pathlib import Path

import flask_babel
from babel.messages.mofile import write_mo
from babel.messages.pofile import read_po
from babel.support import Translations
from flask import request

from ordergate_journal.store import TIME_FORMAT

LANGUAGES = {"zh_CN": "zh-CN", "en": "en"}   # locale -> <html lang>
DEFAULT = "en"
COOKIE = "ordergate-lang"
COOKIE_DAYS = 365
CATALOGS = Path(__file__).parent / "translations"

_compiled = {}
_lock = threading.Lock()


def chosen():
    """The request's locale: the cookie's, else the best of Accept-Language."""
    kept = request.cookies.get(COOKIE)
    if kept in LANGUAGES:
        return kept
    best = request.accept_languages.best_match(["zh-CN", "zh", "en"], default=DEFAULT)
    return "zh_CN" if best.startswith("zh") else "en"


def _catalog(locale):
    path = CATALOGS / locale / "LC_MESSAGES" / "messages.po"
    with open(str(path), "rb") as file:
        catalog = read_po(file, locale=locale)
    compiled = io.BytesIO()
    write_mo(compiled, catalog)
    compiled.seek(0)
    return Translations(compiled)


def current():
    """The page's locale (a key of LANGUAGES) of Flask-Babel's choice,
    which Babel writes with its script (zh_Hans_CN)."""
    locale = flask_babel.get_locale()
    return "zh_CN" if locale is not None and locale.language == "zh" else DEFAULT


def translations():
    locale = current()
    with _lock:
        if locale not in _compiled:
            _compiled[locale] = _catalog(locale)
        return _compiled[locale]


def gettext(text, **values):
    translated = translations().ugettext(text)
    return translated % values if values else translated


def ngettext(singular, plural, n, **values):
    values.setdefault("num", n)
    return translations().ungettext(singular, plural, n) % values


def html_lang():
    return LANGUAGES[current()]


def zoned(text):
    """A journal time with the plant's zone (the host's), as the journal
    wrote it; a text that is no such time, as it is."""
    try:
        moment = datetime.datetime.strptime(text, TIME_FORMAT).astimezone()
    except (TypeError, ValueError):
        return text
    return "%s %s" % (text, moment.strftime("%Z"))


def set_up(app):
    """Flask-Babel on `app`, the templates' _() and the filters."""
    try:
        babel = flask_babel.Babel(app, locale_selector=chosen)
    except TypeError:                 # Flask-Babel 2.0
        babel = flask_babel.Babel(app)
        babel.localeselector(chosen)
    app.jinja_env.add_extension("jinja2.ext.i18n")
    app.jinja_env.install_gettext_callables(gettext, ngettext, newstyle=True)
    app.jinja_env.filters["zoned"] = zoned
    app.jinja_env.globals.update(html_lang=html_lang, languages=LANGUAGES)
    return babel
