"""The lines' figures for Prometheus, read at each scrape: the orders by
kind and outcome, the time of the last order, whether the server answers,
the printers' state and the journal's lag. A line whose journal cannot be
read has no order figures; a printer whose state is unknown (tcp:, dev:)
and a server not yet probed have none either, rather than a guess."""
import datetime
import sqlite3

from prometheus_client.core import CounterMetricFamily, GaugeMetricFamily

from ordergate_journal.store import TIME_FORMAT

from . import journal_view
from .journal_lag import behind_rows

_UP_LEVELS = {"ok": 1, "busy": 1, "problem": 0}


def _journal_figures(settings):
    """({(kind, outcome): count}, last order's time or None, printer names)."""
    with journal_view.reading(settings.journal) as connection:
        counts = {(kind, outcome): n for kind, outcome, n in connection.execute(
            "SELECT kind, outcome, COUNT(*) FROM orders GROUP BY kind, outcome")}
        return counts, journal_view.last_order_time(connection), \
            journal_view.recent_printers(connection)


def _timestamp(text):
    return datetime.datetime.strptime(text, TIME_FORMAT).timestamp()


class LinesCollector:
    """A prometheus_client collector of the lines {name: Line}."""

    def __init__(self, lines):
        self._lines = lines

    def collect(self):
        orders = CounterMetricFamily("ordergate_orders", "Orders in the journal, by kind and outcome",
                                     labels=["line", "kind", "outcome"])
        last = GaugeMetricFamily("ordergate_last_order_timestamp_seconds",
                                 "Time of the line's last order", labels=["line"])
        server = GaugeMetricFamily("ordergate_server_up", "1 while the line's server answers its probe",
                                   labels=["line"])
        printer = GaugeMetricFamily("ordergate_printer_up", "1 while the printer is ready or printing",
                                    labels=["line", "printer"])
        behind = GaugeMetricFamily("ordergate_journal_behind_rows",
                                   "Rows the server's writer holds that the journal does not yet",
                                   labels=["line"])
        for name, line in self._lines.items():
            self._line(name, line, orders, last, server, printer, behind)
        return [orders, last, server, printer, behind]

    def _line(self, name, line, orders, last, server, printer, behind):
        settings = line.settings
        try:
            counts, last_time, names = _journal_figures(settings)
        except sqlite3.Error:
            counts, last_time, names = {}, None, []
        for (kind, outcome), count in sorted(counts.items()):
            orders.add_metric([name, kind, outcome], count)
        if last_time:
            try:
                last.add_metric([name], _timestamp(last_time))
            except ValueError:
                pass   # a damaged row's time: no figure rather than a wrong one
        answering = line.health.state()["answering"]
        if answering is not None:
            server.add_metric([name], int(answering))
        for printer_name in settings.shown_printers(names):
            level = _UP_LEVELS.get(line.printers.state(printer_name)["level"])
            if level is not None:
                printer.add_metric([name, printer_name], level)
        rows = behind_rows(settings.journal)
        if rows is not None:
            behind.add_metric([name], rows)
