"""The lines' figures for Prometheus, read at each scrape: the orders by
kind and outcome, the time of the last order, whether the server answers,
the printers' state and the journal's lag. A line whose journal cannot be
read has no order figures; a printer whose state is unknown (tcp:, dev:)
and a server not yet probed have none either, rather than a guess."""
import datetime

from prometheus_client.core import CounterMetricFamily, GaugeMetricFamily

from ordergate_journal.store import TIME_FORMAT

from .current import line_overview
from .journal_lag import behind_rows

_UP_LEVELS = {"ok": 1, "busy": 1, "problem": 0}


def _counts(connection):
    """{(kind, outcome): count} of the journal's orders."""
    return {(kind, outcome): n for kind, outcome, n in connection.execute(
        "SELECT kind, outcome, COUNT(*) FROM orders GROUP BY kind, outcome")}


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
        shown = line_overview(line, _counts, {})
        for (kind, outcome), count in sorted(shown["counts"].items()):
            orders.add_metric([name, kind, outcome], count)
        if shown["last_order"]:
            try:
                last.add_metric([name], _timestamp(shown["last_order"]))
            except ValueError:
                pass   # a damaged row's time: no figure rather than a wrong one
        answering = shown["server"]["answering"]
        if answering is not None:
            server.add_metric([name], int(answering))
        for state in shown["printers"]:
            level = _UP_LEVELS.get(state["level"])
            if level is not None:
                printer.add_metric([name, state["name"]], level)
        rows = behind_rows(line.settings.journal)
        if rows is not None:
            behind.add_metric([name], rows)
