"""Units: ordergate_web/reprint_batch.py and the reprint queue's batches (through Flask's test client).
Reprinting the failed print orders of a printer since a time: which orders
a batch takes (each once), its confirmation, its single-use token and form
token, the per-address rate, and each order's reply in its reprints."""
import datetime
import re
import sqlite3
import types

import pytest
from werkzeug.datastructures import MultiDict

from inprocess_server import NOW, keys, og, run_dir  # noqa: F401
from ordergate_journal import Journal, connect
from ordergate_web import rate_limit, reprint_batch
from test_web import (client_of, confirmation, folder, journal, print_order, server,  # noqa: F401
                      settled, styled, text)

SINCE = (NOW - datetime.timedelta(hours=1)).strftime(reprint_batch.FIELD_FORMAT)


def fail_next(server):
    server.library.results["openportW"] = 0


def print_next(server):
    server.library.results["openportW"] = 1


def orders(server, *steps):
    """Sends a print order for each (id, printed) step."""
    for id_, printed in steps:
        (print_next if printed else fail_next)(server)
        server.ask(print_order(id=id_))
    print_next(server)


def batch_form(web, printer="Line 1", since=SINCE):
    return web.get("/reprint-failed", query_string={"printer": printer, "since": since})


def fields_of(page):
    """What the confirmation's form sends."""
    form = page[page.index('id="reprint-form"'):]
    return [(name, value.replace("&#34;", '"').replace("&amp;", "&"))
            for name, value in re.findall(r'name="([^"]+)" value="([^"]*)"', form)]


def listed(page):
    return [int(seq) for seq in re.findall(r'<tr id="order-(\d+)">', page)]


def batch_settled(web, location):
    """The batch's page at `location` once every order's reply came."""
    return settled(web, location, pending='class="pending"', seconds=30, what="the batch's replies")


def test_the_failed_orders_are_listed_reprinted_once_and_their_replies_kept(folder, server):
    orders(server, ("P1", True), ("F1", False), ("F2", False), ("F3", False), ("OLD", False))
    with sqlite3.connect(str(folder / "journal.sqlite3")) as connection:
        connection.execute("UPDATE orders SET time = '2024-03-04 23:59:59', day = '2024-03-04' "
                           "WHERE order_id = 'OLD'")
        connection.execute("UPDATE orders SET printer = 'Line 2' WHERE order_id = 'F3'")
    web = client_of(folder, server=server.address)
    assert 'id="reprint-failed"' in text(web.get("/orders/2"))

    confirm = styled(batch_form(web), 200)
    assert listed(confirm) == [2, 3]
    sent = web.post("/reprint-failed", data=MultiDict(fields_of(confirm)))
    assert sent.status_code == 303
    done = batch_settled(web, sent.location)
    assert done.count("code 1: Receive print order, start to print.") == 2
    assert journal(folder, "SELECT of_order, order_seq, code FROM reprints ORDER BY seq") == [
        (2, 6, 1), (3, 7, 1)]
    assert "Receive print order" in text(web.get("/orders/2")).split("<h2>Reprints</h2>")[1]

    # The same confirmation again sends nothing; the form now finds none.
    assert web.post("/reprint-failed", data=MultiDict(fields_of(confirm))).location == sent.location
    assert 'id="none"' in text(batch_form(web))
    assert journal(folder, "SELECT COUNT(*) FROM orders") == [(7,)]
    assert listed(text(batch_form(web, "Line 2"))) == [4]


def test_a_batch_takes_one_token_of_the_rate_and_is_paced_by_its_worker(folder, server,
                                                                         monkeypatch):
    # The buckets' clock stands still: no token comes back.
    monkeypatch.setattr(rate_limit, "time", types.SimpleNamespace(monotonic=lambda: 1000.0))
    ids = ["F%d" % n for n in range(rate_limit.BURST + 2)]
    orders(server, *[(id_, False) for id_ in ids])
    web = client_of(folder, server=server.address)
    sent = web.post("/reprint-failed", data=MultiDict(fields_of(text(batch_form(web)))))
    assert sent.status_code == 303
    assert batch_settled(web, sent.location).count("code 1:") == len(ids)
    assert journal(folder, "SELECT COUNT(*) FROM reprints WHERE code = 1") == [(len(ids),)]
    singles = [web.post("/orders/1/reprint", data=confirmation(web, 1)).status_code
               for _ in range(rate_limit.BURST)]
    assert singles == [303] * (rate_limit.BURST - 1) + [429]


@pytest.mark.parametrize("change, status, shown", [
    (lambda f: [(n, "forged" if n == "csrf_token" else v) for n, v in f], 400, "The form has expired"),
    (lambda f: [(n, "x" if n == "once" else v) for n, v in f], 400, "not one of this batch"),
    (lambda f: f + [("seq", "1")], 400, "not one of this batch"),
    (lambda f: [(n, v) for n, v in f if n != "seq"], 400, "names no printer or no orders"),
    (lambda f: [(n, "Line 2" if n == "printer" else v) for n, v in f], 400, "not one of this batch"),
    (lambda f: [(n, "yesterday" if n == "since" else v) for n, v in f], 400, "no date and time"),
])
def test_a_confirmation_that_was_not_issued_sends_nothing(folder, server, change, status, shown):
    orders(server, ("P1", True), ("F1", False))
    web = client_of(folder, server=server.address)
    answer = web.post("/reprint-failed", data=MultiDict(change(fields_of(text(batch_form(web))))))
    assert shown in styled(answer, status)
    assert journal(folder, "SELECT COUNT(*) FROM reprints") == [(0,)]


def test_a_form_time_that_is_none_is_a_400(tmp_path):
    connect(tmp_path / "journal.sqlite3").close()
    page = styled(batch_form(client_of(tmp_path), since="3 o'clock"), 400)
    assert "no date and time such as" in page


def _row(connection, outcome, reprint_of=None, printer="Line 1", time="2024-03-05 10:00:00"):
    return connection.execute(
        "INSERT INTO orders (time, day, kind, outcome, printer, reprint_of) "
        "VALUES (?, ?, 'print', ?, ?, ?)", (time, time[:10], outcome, printer, reprint_of)).lastrowid


# Each case: rows as (outcome, index of the row it reprints or None), and the
# rows (1-based) a batch takes.
@pytest.mark.parametrize("rows, taken", [
    ([("failed", None), ("printed", None), ("failed", None)], [1, 3]),
    ([("failed", None), ("failed", 1), ("failed", 2)], [1]),          # a chain is one order
    ([("failed", None), ("failed", 1), ("printed", 2)], []),          # printed by a reprint
    ([("failed", None), ("printed", 1), ("failed", 2)], [3]),         # failed again since
    ([("printed", None), ("failed", 1)], [2]),                        # an extra label that failed
    ([("printed", None), ("refused", None)], []),
])
def test_which_orders_a_batch_takes(tmp_path, rows, taken):
    connection = connect(tmp_path / "journal.sqlite3")
    seqs = []
    for outcome, of in rows:
        seqs.append(_row(connection, outcome, None if of is None else seqs[of - 1]))
    since = datetime.datetime(2024, 3, 5)
    assert reprint_batch.failed_since(connection, "Line 1", since) == [seqs[n - 1] for n in taken]


def test_a_batch_looks_at_its_printer_and_time_only(tmp_path):
    connection = connect(tmp_path / "journal.sqlite3")
    old = _row(connection, "failed", time="2024-03-04 23:59:59")
    _row(connection, "failed", printer="Line 2")
    day_before, day = datetime.datetime(2024, 3, 4), datetime.datetime(2024, 3, 5)
    assert reprint_batch.failed_since(connection, "Line 1", day) == []
    assert reprint_batch.failed_since(connection, "Line 1", day_before) == [old]
    # A reprint of the old failure printed, then one failed: the chain is
    # found from before the window, and the new failure is the one to take.
    _row(connection, "printed", reprint_of=old)
    later = _row(connection, "failed", reprint_of=old)
    assert reprint_batch.failed_since(connection, "Line 1", day) == [later]
    assert reprint_batch.failed_since(connection, "Line 1", day_before) == [later]


@pytest.mark.parametrize("field, since", [
    ("", datetime.datetime.combine(datetime.date.today(), datetime.time())),
    ("2027-01-04T06:00", datetime.datetime(2027, 1, 4, 6, 0)),
    ("2027-01-04 06:00:30", datetime.datetime(2027, 1, 4, 6, 0, 30)),
    ("2027-01-04T06:00+00:00", datetime.datetime(2027, 1, 4, 6, 0, tzinfo=datetime.timezone.utc)
     .astimezone().replace(tzinfo=None)),
    ("04.01.2027", None), ("2027-13-01T00:00", None),
])
def test_the_since_field(field, since):
    assert reprint_batch.parse_since(field) == since
