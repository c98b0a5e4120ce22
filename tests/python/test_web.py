"""Units: ordergate_web/ (through Flask's test client).
The operator's page through Flask's test client: the order list and its
filters, an order's page and label picture, the reprint (confirmation,
form token, the journal's mark, a server that is down), the login, the
printers' state, and escaping and keys on every page."""
import base64
import ctypes
import datetime
import html
import json
import os
import re
import shutil
import socket
import sqlite3
import threading

import pytest

from fakes import FakeLibrary
from inprocess_server import FEED_KEY, PRINT_KEY, connect, keys, og, run_dir
from ordergate_journal import Journal
from ordergate_web import (Settings, access, cli, create_app, journal_view, printer_state,
                           rate_limit, reprint_queue, server_health)
from support import (PRINTER_LIBRARY, WITH_PRINTER_LIBRARY, LoopbackListener, free_port, read_png,
                     wait_for)

SCRIPT = "<script>alert(1)</script>"
ESCAPED = "&lt;script&gt;alert(1)&lt;/script&gt;"


class LoopbackServer:
    """The server module serving on a loopback port, each connection on a
    thread of its own, its orders journaled in the working folder."""

    def __init__(self, og, folder):
        self.og = og
        self.library = FakeLibrary()
        self.threads = []
        self._listener = LoopbackListener(self._serve, backlog=8)
        self.address = self._listener.address

    def _serve(self, connection):
        thread = threading.Thread(target=self.og.handle_client,
                                  args=(connection, 5, self.library, "Line 1"))
        self.threads.append(thread)
        thread.start()

    def ask(self, message):
        with socket.create_connection(self.address, timeout=5) as connection:
            connection.sendall(message)
            return connection.recv(1024)

    def close(self):
        self._listener.close()
        for thread in self.threads:
            thread.join(5)


@pytest.fixture
def folder(og, run_dir, monkeypatch):
    """The server's working folder with its journal, keys file and (where it
    is built) the printer library."""
    monkeypatch.setattr(og, "ORDER_EVENT_HOOK", Journal(run_dir / "journal.sqlite3").record)
    monkeypatch.delenv("ORDERGATE_PRINT_KEY", raising=False)
    (run_dir / "keys.env").write_text("ORDERGATE_PRINT_KEY=%s\nORDERGATE_FEED_KEY=%s\n"
                                      % (PRINT_KEY, FEED_KEY))
    if PRINTER_LIBRARY.exists():
        (run_dir / "libs").mkdir()
        shutil.copyfile(PRINTER_LIBRARY, run_dir / "libs" / "TSCLIB.dll")
    return run_dir


@pytest.fixture
def server(og, folder):
    running = LoopbackServer(og, folder)
    yield running
    running.close()


def client_of(folder, **settings):
    app = create_app(Settings(folder=folder, **settings))
    app.testing = True
    return app.test_client()


def text(response):
    body = response.get_data(as_text=True)
    assert PRINT_KEY not in body and FEED_KEY not in body
    return body


def form_token(page):
    return re.search(r'name="csrf_token" value="([^"]+)"', page).group(1)


def form_of(page):
    """The fields a confirmation page's form sends: the session's form
    token and the confirmation's single-use one."""
    return {"csrf_token": form_token(page),
            "once": re.search(r'name="once" value="([^"]+)"', page).group(1)}


def confirmation(web, seq):
    """The form of a fresh confirmation of row `seq`'s reprint."""
    return form_of(text(web.get("/orders/%d/reprint" % seq)))


def settled(web, location, pending='id="pending"', seconds=15, what="the reprint's reply"):
    """The reply page at `location` once it no longer shows `pending`, the
    mark of a reply still to come: by default a reprint's."""
    pages = []
    wait_for(lambda: pages.append(text(web.get(location))) or pending not in pages[-1],
             seconds, what)
    return pages[-1]


def reprinted(web, seq=1):
    """The reply page of a confirmed reprint of row `seq`, once the reply came."""
    sent = web.post("/orders/%d/reprint" % seq, data=confirmation(web, seq))
    assert sent.status_code == 303
    return settled(web, sent.location)


def print_order(**members):
    return json.dumps(dict({"shakekey": PRINT_KEY}, **members), ensure_ascii=False).encode()


def journal(folder, sql):
    with sqlite3.connect(str(folder / "journal.sqlite3")) as connection:
        return connection.execute(sql).fetchall()


def test_an_order_printed_then_reprinted(folder, server):
    assert server.ask(print_order(id="A" + SCRIPT, kh=SCRIPT, gg="2.0×1250")).startswith(b"{'code': 1")
    web = client_of(folder, server=server.address)

    listing = text(web.get("/"))
    assert "A" + ESCAPED in listing and SCRIPT not in listing
    assert 'class="outcome outcome-printed">printed' in listing

    page = text(web.get("/orders/1"))
    assert SCRIPT not in page
    assert "<th>kh</th><td>%s</td>" % ESCAPED in page and "2.0×1250" in page
    assert "Receive print order, start to print.Please check printout result!" in page

    confirm = text(web.get("/orders/1/reprint"))
    assert "again?" in confirm
    assert web.post("/orders/1/reprint", data={"csrf_token": "forged"}).status_code == 400
    assert journal(folder, "SELECT COUNT(*) FROM orders") == [(1,)]

    sent = web.post("/orders/1/reprint", data=form_of(confirm))
    assert sent.status_code == 303
    done = settled(web, sent.location)
    assert "The server answered: code 1: Receive print order" in done
    assert journal(folder, "SELECT seq, order_id, reprint_of FROM orders") == [
        (1, "A" + SCRIPT, None), (2, "A" + SCRIPT, 1)]
    # A refresh shows the reply again and sends nothing.
    assert text(web.get(sent.location)) == done
    assert journal(folder, "SELECT COUNT(*) FROM orders") == [(2,)]
    assert web.get(sent.location.replace("/orders/1/", "/orders/2/")).status_code == 404
    assert journal(folder, "SELECT of_order, order_seq, code FROM reprints") == [(1, 2, 1)]
    assert "reprint of" in text(web.get("/"))
    assert "#2" in text(web.get("/orders/1"))
    stored = sorted((folder / "printlog").iterdir())
    assert len(stored) == 2 and json.loads(stored[1].read_text()) == json.loads(stored[0].read_text())


def test_a_reprint_when_the_server_is_down_shows_why(folder, server):
    server.ask(print_order(id="D1"))
    web = client_of(folder, server=("127.0.0.1", free_port()))
    assert re.search(r"Not reprinted: the server 127\.0\.0\.1:\d+ cannot be reached: "
                     r"Connection refused", reprinted(web))
    assert journal(folder, "SELECT of_order, order_seq, code FROM reprints") == [(1, None, None)]


def test_a_reprint_without_a_key_shows_why(folder, server):
    server.ask(print_order(id="K1"))
    (folder / "keys.env").unlink()
    web = client_of(folder, server=server.address)
    assert "Not reprinted: no print-order key" in reprinted(web)


@pytest.mark.parametrize("size, reply", [
    (3000, "The server answered: code 1: Receive print order"),   # joined by the server
    (70000, "Not reprinted: the order takes"),                    # more than it joins
])
def test_a_long_order_is_reprinted_as_one_message(folder, server, size, reply):
    server.ask(print_order(id="L1"))
    # The reprint sends the members the journal keeps.
    with sqlite3.connect(str(folder / "journal.sqlite3")) as connection:
        connection.execute("UPDATE orders SET members = ? WHERE seq = 1",
                           (json.dumps({"id": "L1", "bzh": "x" * size}),))
    web = client_of(folder, server=server.address)
    done = reprinted(web)
    assert reply in done
    assert journal(folder, "SELECT COUNT(*) FROM orders") == [(2 if size < 65536 else 1,)]


def test_only_stored_print_orders_are_reprinted(folder, server):
    server.ask(json.dumps({"shakekey": FEED_KEY}).encode())
    web = client_of(folder, server=server.address)
    assert 'id="reprint"' not in text(web.get("/orders/1"))
    assert web.get("/orders/1/reprint").status_code == 409
    assert web.get("/orders/99").status_code == 404


@WITH_PRINTER_LIBRARY
def test_the_label_picture_is_the_label_the_server_composes(folder, server):
    server.ask(print_order(id="P1", kh="客户甲", QR0="https://example.com/1"))
    web = client_of(folder)
    assert 'id="label" src="/orders/1/label.png"' in text(web.get("/orders/1"))
    picture = web.get("/orders/1/label.png")
    assert picture.mimetype == "image/png" and picture.data.startswith(b"\x89PNG")
    # The library's own rendering of the same fields, from a second order.
    server.ask(print_order(id="P2", kh="客户甲", QR0="https://example.com/1"))
    assert web.get("/orders/2/label.png").data == picture.data


def _forget_kept_label(folder):
    with sqlite3.connect(str(folder / "journal.sqlite3")) as connection:
        connection.execute("UPDATE orders SET members = NULL, label_contents = NULL")


@pytest.mark.parametrize("damage, note", [
    (lambda folder: shutil.rmtree(folder / "libs", ignore_errors=True),
     "No picture: the printer library %s is missing"),
    # A row from before the journal kept the label: the print-log file is all there is.
    (lambda folder: [_forget_kept_label(folder)] + [p.unlink() for p in (folder / "printlog").iterdir()],
     "No picture: the print-log file P1_20240305_140709.json cannot be read"),
])
def test_no_picture_and_the_reason(folder, server, damage, note):
    server.ask(print_order(id="P1"))
    damage(folder)
    page = text(client_of(folder).get("/orders/1"))
    assert note.replace("%s", str(folder / "libs" / "TSCLIB.dll")) in page
    assert 'id="label"' not in page


@WITH_PRINTER_LIBRARY
def test_a_label_that_could_not_be_drawn_is_drawn_once_it_can_be(folder, server):
    server.ask(print_order(id="P1"))
    (folder / "libs").rename(folder / "libs-away")
    web = client_of(folder)
    assert 'id="label"' not in text(web.get("/orders/1"))
    (folder / "libs-away").rename(folder / "libs")
    assert 'id="label"' in text(web.get("/orders/1"))


def fill(folder, today):
    journal_ = Journal(folder / "journal.sqlite3")
    yesterday = today - datetime.timedelta(days=1)
    for id_, kind, code, at in [("A-1", "print", 1, yesterday), ("A-2", "print", 0, today),
                                ("B-1", "feed", 1, today), ("B-2", "wrong key", 0, today),
                                ("A-3", "print", 1, today)]:
        journal_.record({"kind": kind, "id": id_, "time": at, "peer": "p", "printer": "Line 1",
                         "code": code, "msg": "m", "printlog": None, "result": None})


@pytest.mark.parametrize("query, shown", [
    ("", ["A-3", "B-2", "B-1", "A-2", "A-1"]),
    ("?id=A-", ["A-3", "A-2", "A-1"]),
    ("?id=%25", []),                                   # no wildcard in an id filter
    ("?outcome=printed", ["A-3", "A-1"]),
    ("?outcome=refused", ["B-2"]),
    ("?date={yesterday}", ["A-1"]),
    ("?date={today}&outcome=failed", ["A-2"]),
    ("?before=3", ["A-2", "A-1"]),
    ("?after=3", ["A-3", "B-2"]),                      # the page of the next newer ones
    ("?kind=feed", ["B-1"]),
    ("?printer=Line+1&kind=print", ["A-3", "A-2", "A-1"]),
    ("?printer=Line+2", []),
])
def test_the_list_newest_first_with_filters(tmp_path, query, shown):
    today = datetime.datetime.now().replace(microsecond=0)
    fill(tmp_path, today)
    query = query.format(today=today.date(), yesterday=(today - datetime.timedelta(days=1)).date())
    page = text(client_of(tmp_path).get("/" + query))
    assert re.findall(r'<td class="order-id"><a href="/orders/\d+">([^<]*)</a>', page) == shown


def test_the_counts_of_today(tmp_path):
    fill(tmp_path, datetime.datetime.now())
    page = text(client_of(tmp_path).get("/"))
    counts = dict((outcome, int(n)) for n, outcome in
                  re.findall(r"<strong>(\d+)</strong> (\w+)</a>", page))
    assert counts == {"printed": 1, "failed": 1, "fed": 1, "refused": 1}


def test_a_folder_without_a_journal_says_so(tmp_path):
    page = text(client_of(tmp_path).get("/"))
    assert "cannot be read yet" in page and "No orders." in page


def basic(user, password):
    return {"Authorization": "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()}


@pytest.mark.parametrize("headers, status", [
    ({}, 401), (basic("shift", "wrong"), 401), (basic("other", "s3cret pass"), 401),
    (basic("shift", "s3cret pass"), 200),
])
def test_a_login_guards_every_page(tmp_path, headers, status):
    line = access.password_line("shift", "s3cret pass")
    assert "s3cret" not in line
    (tmp_path / "password").write_text(line + "\n")
    web = client_of(tmp_path, login=access.read_password_file(tmp_path / "password"))
    for path in ("/", "/printers", "/orders/1/reprint"):
        got = web.get(path, headers=headers).status_code
        assert got == status if status == 401 else got != 401


@pytest.mark.parametrize("args, error", [
    (["--host", "0.0.0.0"], "--host 0.0.0.0 is reachable from other machines: give --password-file"),
    (["--password-file", "/nonexistent/pw"], "cannot read /nonexistent/pw"),
])
def test_an_open_address_needs_a_password_file(args, error, capsys):
    with pytest.raises(SystemExit) as stop:
        cli.main(args)
    assert stop.value.code == 2 and error in capsys.readouterr().err


class _RefusingLibrary:
    """A printer library whose every open fails."""
    def __init__(self):
        self.opens = 0

    def openportW(self, name):
        self.opens += 1
        return 0


def test_a_printer_that_cannot_be_opened_is_asked_again_only_after_a_minute(monkeypatch):
    states = printer_state.PrinterStates("unused")
    library = states._library = _RefusingLibrary()
    now = [1000.0]
    monkeypatch.setattr(printer_state.time, "monotonic", lambda: now[0])
    for step in (0, 10, 59):  # each failed open writes a line to the unit's log
        now[0] = 1000.0 + step
        assert states.state("Line 1")["state"] == "cannot be opened"
    assert library.opens == 1
    now[0] = 1061.0
    states.state("Line 1")
    assert library.opens == 2


def test_the_printers_state(tmp_path, monkeypatch):
    monkeypatch.setenv("CUPS_SERVER", str(tmp_path / "no-cups.sock"))
    if PRINTER_LIBRARY.exists():
        (tmp_path / "libs").mkdir()
        shutil.copyfile(PRINTER_LIBRARY, tmp_path / "libs" / "TSCLIB.dll")
    web = client_of(tmp_path, printers=("virtual:Line 1", "Line 1", "tcp:192.0.2.1:9100"))
    states = {p["name"]: (p["state"], p["level"]) for p in web.get("/printers").get_json()}
    assert states["tcp:192.0.2.1:9100"] == ("unknown (not asked while it may be printing)", "unknown")
    if PRINTER_LIBRARY.exists():
        assert states["virtual:Line 1"] == ("ready", "ok")
        assert states["Line 1"] == ("cannot be opened", "problem")   # a CUPS queue, no daemon
    else:
        assert states["Line 1"][1] == "unknown"


def test_pages_forbid_scripts_from_elsewhere(tmp_path):
    headers = client_of(tmp_path).get("/").headers
    assert "default-src 'self'" in headers["Content-Security-Policy"]
    assert headers["X-Content-Type-Options"] == "nosniff"


def test_a_journal_that_cannot_mark_a_reprint_does_not_stop_it(folder, server, monkeypatch):
    server.ask(print_order(id="M1"))

    def read_only(*args):
        raise sqlite3.OperationalError("attempt to write a readonly database")
    monkeypatch.setattr(journal_view, "mark_reprint", read_only)
    web = client_of(folder, server=server.address)
    done = reprinted(web)
    assert "The server answered: code 1" in done
    assert "the journal cannot mark the reprint: attempt to write a readonly database" in done
    assert journal(folder, "SELECT order_id, reprint_of FROM orders") == [("M1", None)] * 2


@pytest.mark.parametrize("base_url, status", [
    ("http://127.0.0.1:8631", 200), ("http://localhost:8631", 200), ("http://[::1]:8631", 200),
    ("http://LOCALHOST", 200),
    ("http://attacker.example:8631", 403), ("http://192.0.2.7:8631", 403),
    ("http://127.0.0.1.attacker.example", 403),
])
def test_without_a_login_the_page_answers_only_under_a_loopback_name(tmp_path, base_url, status):
    """A site whose name is made to point at 127.0.0.1 would otherwise read
    the orders and send reprints from the operator's own browser."""
    web = client_of(tmp_path)
    for path in ("/", "/printers", "/orders/1/reprint"):
        got = web.get(path, base_url=base_url).status_code
        assert got == status if status == 403 else got != 403


def test_with_a_login_the_page_answers_under_any_name(tmp_path):
    (tmp_path / "password").write_text(access.password_line("shift", "pw") + "\n")
    web = client_of(tmp_path, login=access.read_password_file(tmp_path / "password"))
    assert web.get("/", base_url="http://line-pc.plant:8631",
                   headers=basic("shift", "pw")).status_code == 200


def journal_printed(folder, id_, printer):
    """A print order of `id_` in the journal of `folder`, printed, with the
    print-log file <id_>.json."""
    Journal(folder / "journal.sqlite3").record(
        {"kind": "print", "id": id_, "time": datetime.datetime.now(), "peer": "p",
         "printer": printer, "code": 1, "msg": "m", "printlog": id_ + ".json", "result": 1})


def test_a_print_log_file_that_is_not_utf8_is_named_not_a_server_error(tmp_path):
    journal_printed(tmp_path, "P1", "Line 1")
    (tmp_path / "printlog").mkdir()
    (tmp_path / "printlog" / "P1.json").write_bytes(b'{"id": "P1", "kh": "\xff"}')
    web = client_of(tmp_path)
    page = web.get("/orders/1")
    assert page.status_code == 200
    assert "the print-log file P1.json cannot be read" in text(page)
    assert web.get("/orders/1/label.png").status_code == 404


@pytest.mark.parametrize("line", ["shift:md5$x$y", "shift:pbkdf2:sha256:many$salt$00",
                                  "shift:scrypt:x$a$b"])
def test_a_password_file_whose_hash_cannot_be_checked_is_refused_at_start(tmp_path, line, capsys,
                                                                          monkeypatch):
    """Else every request would end in a server error."""
    def serve(*args, **kwargs):
        raise AssertionError("served with a password file it cannot check")
    monkeypatch.setattr("waitress.serve", serve)
    (tmp_path / "password").write_text(line + "\n")
    with pytest.raises(SystemExit) as stop:
        cli.main(["--password-file", str(tmp_path / "password")])
    assert stop.value.code == 2 and "holds no USER:HASH line" in capsys.readouterr().err


def test_a_reprint_form_outlives_a_second_lines_page_on_the_same_host(folder, server):
    """A browser keeps cookies by host, not by port: the page of another
    line, on another port of the same machine, sends its own cookie to it."""
    server.ask(print_order(id="P1"))
    line1 = client_of(folder, server=server.address)
    (folder / "line2").mkdir()
    journal_printed(folder / "line2", "Q1", "Line 2")
    line2 = client_of(folder / "line2")
    token = form_of(text(line1.get("/orders/1/reprint")))
    line2.get("/orders/1/reprint")
    cookie = line2.get_cookie(create_app(Settings(folder=folder / "line2")).config[
        "SESSION_COOKIE_NAME"])
    line1.set_cookie(cookie.key, cookie.value)   # as the browser stores it
    assert line1.post("/orders/1/reprint", data=token).status_code == 303


# Hostile input: damaged rows and files, links in the print log, bad numbers,
# a server that does not answer, bursts of reprints.

def stored(folder, id_, content=None):
    """A printed order `id_` in the journal of `folder`, its print-log file
    holding `content` (else a plain order)."""
    journal_printed(folder, id_, "Line 1")
    (folder / "printlog").mkdir(exist_ok=True)
    if content is None:
        content = json.dumps({"id": id_, "kh": "k-" + id_}).encode()
    (folder / "printlog" / (id_ + ".json")).write_bytes(content)


def styled(response, status):
    """The body of a page of the page's own look with `status`."""
    body = text(response)
    assert response.status_code == status, body
    assert '<a class="home" href="/">' in body and "Traceback" not in body
    return body


TOO_LARGE = "9" * 20


@pytest.mark.parametrize("url, status", [
    ("/orders/%s" % TOO_LARGE, 404), ("/orders/9223372036854775808", 404),
    ("/orders/9223372036854775807", 404),                          # the largest: no such order
    ("/orders/-1", 404), ("/orders/1x", 404), ("/orders/%D9%A3", 404),   # an Arabic three
    ("/orders/%s/label.png" % TOO_LARGE, 404), ("/orders/%s/reprint" % TOO_LARGE, 404),
    ("/orders/%s/reprints/x" % TOO_LARGE, 404),
    ("/?before=%s" % TOO_LARGE, 400), ("/?before=-1", 400), ("/?before=abc", 400),
    ("/?before=%D9%A3", 400), ("/?before=9223372036854775807", 200),
])
def test_bad_numbers_are_a_404_or_a_400_never_a_server_error(tmp_path, url, status):
    stored(tmp_path, "P1")
    styled(client_of(tmp_path).get(url), status)


def test_a_reprint_of_a_bad_number_is_a_404(tmp_path):
    stored(tmp_path, "P1")
    web = client_of(tmp_path)
    token = form_token(text(web.get("/orders/1/reprint")))
    styled(web.post("/orders/%s/reprint" % TOO_LARGE, data={"csrf_token": token}), 404)


@pytest.mark.parametrize("content, shown", [
    (b'{"id": "X1", "kh": "a\\ud800b"}', "<th>kh</th><td>a\\ud800b</td>"),        # lone surrogate
    (b'{"id": "X1", "kh": "a\\u0000b\\u001bc"}', "<th>kh</th><td>a\\x00b\\x1bc</td>"),
    (b'{"\\udfff": "' + SCRIPT.encode() + b'"}', "<th>\\udfff</th><td>%s</td>" % ESCAPED),
    (b'{"id": "X1", "kh": "a\x00b"}', "the print-log file X1.json holds no JSON"),  # a raw NUL
    (b'{"id": "X1", "kh": ', "the print-log file X1.json holds no JSON"),
    (b"[" * 100000, "the print-log file X1.json holds no JSON"),
    (b'["X1"]', "the print-log file X1.json holds no order"),
])
def test_a_damaged_print_log_file_shows_what_can_be_shown(tmp_path, content, shown):
    stored(tmp_path, "X1", content)
    page = styled(client_of(tmp_path).get("/orders/1"), 200)
    assert shown in page and SCRIPT not in page


def test_damaged_journal_rows_are_shown_with_the_rest(tmp_path):
    stored(tmp_path, "P1")
    journal_printed(tmp_path, "N\x00", "Line 1")         # a NUL in the print-log file's name
    stored(tmp_path, "B1")
    journal(tmp_path, "UPDATE orders SET order_id = CAST(X'42FF31' AS TEXT) WHERE seq = 3")
    web = client_of(tmp_path)
    listing = styled(web.get("/"), 200)
    assert re.findall(r'<td class="order-id"><a href="/orders/\d+">([^<]*)</a>', listing) == [
        "B\ufffd1", "N\\x00", "P1"]
    assert "the journal names no print-log file" in styled(web.get("/orders/2"), 200)
    assert web.get("/orders/2/label.png").status_code == 404
    assert "<td>k-B1</td>" in styled(web.get("/orders/3"), 200)
    assert "Not reprinted: the journal names no print-log file" in reprinted(web, 2)


def _link_outside(folder):
    (folder / "outside.json").write_text(json.dumps({"id": "P1", "kh": "OUTSIDE-SECRET"}))
    (folder / "printlog" / "P1.json").symlink_to(folder / "outside.json")


def _link_inside(folder):
    (folder / "printlog" / "kept.json").write_text(json.dumps({"id": "P1", "kh": "OUTSIDE-SECRET"}))
    (folder / "printlog" / "P1.json").symlink_to("kept.json")


def _linked_folder(folder):
    (folder / "printlog" / "P1.json").mkdir()


def _fifo(folder):
    os.mkfifo(str(folder / "printlog" / "P1.json"))


@pytest.mark.parametrize("put, reason", [
    (_link_outside, "it is a link or lies outside the print-log folder"),
    (_link_inside, "it is a link or lies outside the print-log folder"),
    (_linked_folder, "no regular file"),
    (_fifo, "no regular file"),                   # would hold the page at its open
])
def test_only_regular_files_of_the_print_log_are_read(folder, server, put, reason):
    journal_printed(folder, "P1", "Line 1")
    (folder / "printlog").mkdir(exist_ok=True)
    put(folder)
    web = client_of(folder, server=server.address)
    page = styled(web.get("/orders/1"), 200)
    assert "the print-log file P1.json cannot be read: " + reason in page
    assert "OUTSIDE-SECRET" not in page
    assert web.get("/orders/1/label.png").status_code == 404
    assert "Not reprinted: the print-log file P1.json cannot be read: " + reason in reprinted(web)
    assert journal(folder, "SELECT COUNT(*) FROM orders") == [(1,)]   # nothing sent


class SilentServer:
    """A loopback listener that accepts connections and answers none, until
    released: then it closes those it holds and each one it accepts."""

    def __init__(self):
        self.accepted = 0
        self._held = []
        self._released = False
        self._lock = threading.Lock()
        self._listener = LoopbackListener(self._hold)
        self.address = self._listener.address

    def _hold(self, connection):
        with self._lock:
            self.accepted += 1
            if self._released:
                connection.close()
            else:
                self._held.append(connection)

    def release(self):
        with self._lock:
            self._released = True
            for connection in self._held:
                connection.close()

    def close(self):
        self.release()
        self._listener.close()


@pytest.fixture
def silent():
    server = SilentServer()
    yield server
    server.close()


def test_reprints_to_a_silent_server_hold_no_page(tmp_path, silent, monkeypatch):
    """The reprints wait on worker threads of their own; the POSTs, the
    list and the reply pages answer at once, and an order on its way is
    not sent twice."""
    clock = iter(range(1000, 2000))                       # a second between reprints
    monkeypatch.setattr(rate_limit.time, "monotonic", lambda: float(next(clock)))
    monkeypatch.setattr(server_health, "probe", lambda address: True)   # only reprints connect
    monkeypatch.setenv("ORDERGATE_PRINT_KEY", PRINT_KEY)
    ids = ["S%02d" % n for n in range(1, reprint_queue.WAITING + 2)]
    for id_ in ids:
        stored(tmp_path, id_)
    web = client_of(tmp_path, server=silent.address, reply_timeout=60.0)

    def post(seq):
        return web.post("/orders/%d/reprint" % seq, data=confirmation(web, seq))
    try:
        replies = []
        for seq in range(1, 9):
            sent = post(seq)
            assert sent.status_code == 303
            replies.append(sent.location)
        assert post(1).location == replies[0]             # on its way already: the same reply
        assert styled(web.get("/"), 200).count('<td class="order-id">') == len(ids)
        assert all('id="pending"' in text(web.get(reply)) for reply in replies)
        replies += [post(seq).location for seq in range(9, len(ids))]
        assert "%d reprints are on their way" % reprint_queue.WAITING in styled(
            post(len(ids)), 503)
    finally:
        silent.release()
    for reply in replies:
        page = settled(web, reply)
        assert "Not reprinted: " in page, page
    assert silent.accepted == reprint_queue.WAITING
    assert post(len(ids)).status_code == 303              # room again


def test_a_burst_of_reprints_sends_at_most_the_limit(folder, server, monkeypatch):
    now = [1000.0]
    monkeypatch.setattr(rate_limit.time, "monotonic", lambda: now[0])
    server.ask(print_order(id="R1"))
    web = client_of(folder, server=server.address)
    answers = [web.post("/orders/1/reprint", data=confirmation(web, 1)) for _ in range(100)]
    started = [a.location for a in answers if a.status_code == 303]
    refused = [a for a in answers if a.status_code == 429]
    assert len(started) == rate_limit.BURST and len(refused) == 100 - rate_limit.BURST
    assert refused[0].headers["Retry-After"] == "1"
    assert "Reprints from this address come faster than 3 a second" in styled(refused[0], 429)
    for location in started:
        assert "The server answered: code 1" in settled(web, location)
    [(orders,)] = journal(folder, "SELECT COUNT(*) FROM orders")
    assert 2 <= orders <= 1 + rate_limit.BURST
    now[0] += 1 / rate_limit.RATE                         # one more token
    assert web.post("/orders/1/reprint", data=confirmation(web, 1)).status_code == 303
    assert web.post("/orders/1/reprint", data=confirmation(web, 1)).status_code == 429


@WITH_PRINTER_LIBRARY
def test_an_order_whose_printer_did_not_open_has_fields_a_picture_and_a_reprint_that_prints(
        folder, server):
    server.library.results["openportW"] = 0
    server.ask(print_order(id="N1", mzh=1012, bzh=None))
    server.library.results["openportW"] = 1
    web = client_of(folder, server=server.address)
    page = styled(web.get("/orders/1"), 200)
    assert "<th>mzh</th><td>1012</td>" in page and "<th>bzh</th><td>未找到备注内容</td>" in page
    assert 'id="label"' in page and 'id="reprint"' in page
    assert web.get("/orders/1/label.png").data.startswith(b"\x89PNG")
    assert "The server answered: code 1: Receive print order" in reprinted(web)
    assert journal(folder, "SELECT outcome, reprint_of, members FROM orders") == [
        ("failed", None, '{"id": "N1", "mzh": 1012, "bzh": null}'),
        ("printed", 1, '{"id": "N1", "mzh": 1012, "bzh": null}')]


def test_the_page_shows_the_librarys_reason(folder, server):
    server.ask(print_order(id="F1"))
    with sqlite3.connect(str(folder / "journal.sqlite3")) as connection:
        connection.execute("UPDATE orders SET reason = 'the printer has not taken the job in 10 s'")
    page = styled(client_of(folder).get("/orders/1"), 200)
    assert '<td class="reason">the printer has not taken the job in 10 s</td>' in page


# The page's picture and reason of orders a real server printed with the
# real printer library, its events kept by the journal.

def real_library():
    return ctypes.CDLL(str(PRINTER_LIBRARY))


@WITH_PRINTER_LIBRARY
def test_the_page_draws_numbers_and_nulls_with_the_dots_that_were_printed(folder, connect):
    connection = connect(real_library(), printer="virtual:Dots")
    members = dict(id="D1", QR0="QR-D1", mzh=1012, bzh=None, pzh=12.5, kh="客户甲", pih="NULL")
    assert connection.ask(print_order(**members)).startswith(b"{'code': 1")
    assert connection.close() is None
    printed = folder / "labels" / "Dots" / "00000001-0001.png"
    shown = client_of(folder).get("/orders/1/label.png")
    assert shown.status_code == 200, text(shown)
    assert read_png(shown.data) == read_png(printed.read_bytes())


@WITH_PRINTER_LIBRARY
def test_the_reason_of_an_absent_network_printer_reaches_the_journal_and_the_page(folder, connect):
    port = free_port()
    printer = "tcp:127.0.0.1:%d" % port
    connection = connect(real_library(), printer=printer)
    assert connection.ask(print_order(id="T1")) == (
        "{'code': 0, 'msg': 'Printer %s conncet failed,check printer name!'}" % printer).encode()
    assert connection.close() is None
    [(outcome, reason)] = journal(folder, "SELECT outcome, reason FROM orders")
    assert outcome == "failed" and "127.0.0.1:%d" % port in reason, reason
    page = styled(client_of(folder).get("/orders/1"), 200)
    assert '<td class="reason">%s</td>' % html.escape(reason, quote=False) in page
    assert 'id="label"' in page and 'id="reprint"' in page
