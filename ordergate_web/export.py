"""The orders a filter shows as CSV, UTF-8 with a byte-order mark (so that
a spreadsheet opens Chinese texts right), written row by row as the journal
gives them: an export of every order holds no more than a row in memory."""
import csv
import io

COLUMNS = ("seq", "time", "kind", "outcome", "order_id", "printer", "code", "msg", "result",
           "printlog", "reprint_of", "peer")
BOM = "\ufeff"


def _line(values):
    out = io.StringIO()
    csv.writer(out).writerow(values)
    return out.getvalue()


def _cell(value):
    """A cell a spreadsheet shows as text: one that would start a formula
    gets a leading apostrophe."""
    text = "" if value is None else str(value)
    return "'" + text if text[:1] in ("=", "+", "-", "@", "\t", "\r") else text


def csv_lines(connection, rows):
    """The CSV text of `rows`, line by line; closes `connection` at the end."""
    try:
        yield BOM + _line(COLUMNS)
        for row in rows:
            yield _line([_cell(row[name]) for name in COLUMNS])
    finally:
        connection.close()
