"""Units: ordergate_web/ (app.py, reprint_tokens.py, server_health.py, export.py, cli.py).
What the shift lead relies on: one confirmation prints one label however
often it is sent, a failed reprint is marked, the header tells whether the
server answers, the paging and its total, the CSV of a filter, and the
command line's ports."""
import csv
import datetime
import io
import re
import threading

import pytest

from ordergate_journal import Journal
from ordergate_web import cli, journal_view, server_health
from inprocess_server import keys, og, run_dir  # noqa: F401
from support import wait_for
from test_web import (client_of, confirmation, folder, journal, print_order, server,  # noqa: F401
                      settled, text)


def test_one_confirmation_prints_one_label_however_often_it_is_sent(folder, server):
    server.ask(print_order(id="T1"))
    web = client_of(folder, server=server.address)
    form = confirmation(web, 1)
    answers = []
    posts = [threading.Thread(target=lambda: answers.append(web.post("/orders/1/reprint", data=form)))
             for _ in range(2)]
    for post in posts:
        post.start()
    for post in posts:
        post.join(15)
    assert [a.status_code for a in answers] == [303, 303]
    assert answers[0].location == answers[1].location        # the second sees the first's reply
    assert "The server answered: code 1" in settled(web, answers[0].location)
    again = web.post("/orders/1/reprint", data=form)         # the back button, later
    assert again.location == answers[0].location
    assert journal(folder, "SELECT COUNT(*) FROM orders") == [(2,)]
    assert journal(folder, "SELECT COUNT(*) FROM reprints") == [(1,)]


@pytest.mark.parametrize("change", [
    lambda form: dict(form, once="made-up"),
    lambda form: {"csrf_token": form["csrf_token"]},
])
def test_a_confirmation_not_issued_for_the_order_prints_nothing(folder, server, change):
    server.ask(print_order(id="T1"))
    server.ask(print_order(id="T2"))
    web = client_of(folder, server=server.address)
    assert web.post("/orders/1/reprint", data=change(confirmation(web, 1))).status_code == 400
    other = web.post("/orders/1/reprint", data=confirmation(web, 2))   # row 2's token
    assert other.status_code == 400
    assert journal(folder, "SELECT COUNT(*) FROM reprints") == [(0,)]


def test_a_failed_reprint_is_marked_in_the_orders_reprints(folder, server):
    server.ask(print_order(id="T1"))
    web = client_of(folder, server=server.address)
    sent = web.post("/orders/1/reprint", data=confirmation(web, 1))
    settled(web, sent.location)
    server.close()
    sent = web.post("/orders/1/reprint", data=confirmation(web, 1))
    assert "Not reprinted" in settled(web, sent.location)
    rows = re.findall(r'<tr class="reprint( reprint-failed)?">', text(web.get("/orders/1")))
    assert rows == [" reprint-failed", ""]                  # newest first


def test_the_header_tells_whether_the_server_answers(folder, server, monkeypatch):
    monkeypatch.setattr(server_health, "KEEP_SECONDS", 0.0)
    server.ask(print_order(id="T1"))
    web = client_of(folder, server=server.address)
    wait_for(lambda: "server answering" in text(web.get("/")), 10, "the probe's answer")
    page = text(web.get("/"))
    [last] = re.findall(r"last order (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)", page)
    server.close()
    wait_for(lambda: "server not answering since" in text(web.get("/")), 10, "the failed probe")
    assert re.search(r"server not answering since \d\d:\d\d:\d\d", text(web.get("/orders/1")))


def test_the_paging_goes_newest_newer_older_with_a_total(tmp_path):
    journal_ = Journal(tmp_path / "journal.sqlite3")
    now = datetime.datetime.now()
    for n in range(journal_view.PAGE_SIZE * 2 + 5):
        journal_.record({"kind": "print", "id": "P%03d" % n, "time": now, "peer": "p",
                         "printer": "L", "code": 1, "msg": "m", "printlog": None, "result": None})
    web = client_of(tmp_path)
    first = text(web.get("/"))
    assert "205 orders" in first and 'id="newer"' not in first
    older = re.search(r'id="older" href="([^"]+)"', first).group(1).replace("&amp;", "&")
    second = text(web.get(older))
    assert "P104" in second and "P105" not in second
    newer = re.search(r'id="newer" href="([^"]+)"', second).group(1).replace("&amp;", "&")
    assert re.findall(r">(P\d{3})</a>", text(web.get(newer))) == \
        re.findall(r">(P\d{3})</a>", first)
    assert re.search(r'id="newest" href="/\?', second)


def test_the_csv_holds_what_the_filter_shows_with_chinese_intact(tmp_path):
    journal_ = Journal(tmp_path / "journal.sqlite3")
    for id_, msg in [("甲-1", "打印成功"), ("乙-1", "=HYPERLINK(\"x\")"), ("甲-2", "纸张用完")]:
        journal_.record({"kind": "print", "id": id_, "time": datetime.datetime.now(), "peer": "p",
                         "printer": "一号线", "code": 1, "msg": msg, "printlog": None,
                         "result": None})
    answer = client_of(tmp_path).get("/orders.csv?id=%E7%94%B2")   # 甲
    assert answer.mimetype == "text/csv" and answer.data.startswith(b"\xef\xbb\xbf")
    rows = list(csv.DictReader(io.StringIO(answer.data.decode("utf-8-sig"))))
    assert [(r["order_id"], r["msg"], r["printer"]) for r in rows] == [
        ("甲-2", "纸张用完", "一号线"), ("甲-1", "打印成功", "一号线")]
    every = list(csv.DictReader(io.StringIO(client_of(tmp_path).get("/orders.csv").data
                                            .decode("utf-8-sig"))))
    assert every[1]["msg"] == "'=HYPERLINK(\"x\")"            # no formula when opened


@pytest.mark.parametrize("args", [["--port", "99999"], ["--port", "-1"], ["--port", "0"],
                                  ["--port", "x"], ["--server", "127.0.0.1:70000"],
                                  ["--server", ":12345"]])
def test_ports_out_of_range_are_refused_in_one_line(args, capsys):
    with pytest.raises(SystemExit) as exited:
        cli.main(args)
    assert exited.value.code == 2
    assert len(capsys.readouterr().err.splitlines()) == 1
