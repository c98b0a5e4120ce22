"""The plant's overview, when the page serves several lines: per line,
whether its server answers, its printers' state, its last order, today's
counts and failures, each a link to the line's own list."""
from flask import Blueprint, current_app

from ordergate_journal import OUTCOMES

from . import journal_view
from .current import journal_rows, page

plant = Blueprint("plant", __name__)


def overview_of(line, day):
    found, problem = journal_rows(lambda c: (journal_view.counts(c, day),
                                             journal_view.last_order_time(c),
                                             journal_view.recent_printers(c)), line.settings)
    counts, last, names = found if found else (dict.fromkeys(OUTCOMES, 0), None, [])
    return {"name": line.name, "server": line.health.state(), "counts": counts,
            "last_order": last, "problem": problem,
            "printers": [line.printers.state(name) for name in line.settings.shown_printers(names)]}


@plant.route("/")
def overview():
    day = journal_view.today()
    return page("plant.html", today=day, lines=[overview_of(line, day) for line in
                                               current_app.extensions["ordergate_lines"].values()])
