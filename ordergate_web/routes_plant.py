"""The plant's overview, when the page serves several lines: per line,
whether its server answers, its printers' state, its last order, today's
counts and failures, each a link to the line's own list."""
from flask import Blueprint, current_app

from ordergate_journal import OUTCOMES

from . import journal_view
from .current import line_overview, page

plant = Blueprint("plant", __name__)


@plant.route("/")
def overview():
    day = journal_view.today()
    lines = [line_overview(line, lambda c: journal_view.counts(c, day), dict.fromkeys(OUTCOMES, 0))
             for line in current_app.extensions["ordergate_lines"].values()]
    return page("plant.html", today=day, lines=lines)
