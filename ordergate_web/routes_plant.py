"""The plant's overview, when the page serves several lines: per line,
whether its server answers, its printers' state, its last order, today's
counts and failures, each a link to the line's own list."""
from flask import Blueprint, current_app
import sqlite3

from ordergate_journal import OUTCOMES

from . import journal_view
from .current import page

plant = Blueprint("plant", __name__)


def _journal_of(settings, day):
    try:
        with journal_view.reading(settings.journal) as connection:
            return (journal_view.counts(connection, day), journal_view.last_order_time(connection),
                    journal_view.recent_printers(connection)), None
    except sqlite3.Error as error:
        return (dict.fromkeys(OUTCOMES, 0), None, []), \
            "The journal %s cannot be read yet (%s)." % (settings.journal, error)


def overview_of(line, day):
    (counts, last, names), problem = _journal_of(line.settings, day)
    return {"name": line.name, "server": line.health.state(), "counts": counts,
            "last_order": last, "problem": problem,
            "printers": [line.printers.state(name) for name in line.settings.shown_printers(names)]}


@plant.route("/")
def overview():
    day = journal_view.today()
    return page("plant.html", today=day, lines=[overview_of(line, day) for line in
                                               current_app.extensions["ordergate_lines"].values()])
