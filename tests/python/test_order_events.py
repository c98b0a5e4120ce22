"""Units: ordergate/order_events.cpp, connection.cpp, orders.cpp (the order hook).
The server module's order hook: one event per answered order, made
before the reply leaves, without keys; a failing hook never changes an
order's handling."""
import ctypes
import json
import logging
import os

import pytest

from fakes import FakeLibrary
from inprocess_server import (FEED_KEY, NOW, PRINT_KEY, PRINT_REPLY, PRINTER, WRONG_KEY,
                              connect, keys, log_lines, og, run_dir)
from support import (PRINTER_LIBRARY, WITH_PRINTER_LIBRARY, assert_handlers_ended_without_exception,
                     free_port)

pytestmark = pytest.mark.portable


@pytest.fixture
def events(og, monkeypatch):
    """The events the hook gets, with the reply already sent or not at that moment."""
    seen = []
    monkeypatch.setattr(og, "ORDER_EVENT_HOOK", seen.append)
    return seen


def message(**members):
    return json.dumps(members, ensure_ascii=False).encode("utf-8")


@pytest.mark.parametrize("data, kind, code", [
    (message(shakekey=PRINT_KEY, id="A1", kh="客户甲"), "print", 1),
    (message(shakekey=PRINT_KEY, id="R1", mzh=[1]), "refused field", 0),
    (message(shakekey=FEED_KEY, id="F1"), "feed", 1),
    (message(shakekey="wrong", id="W1"), "wrong key", 0),
    (b"not json", "not JSON", 0),
    (b"\xff\xfe", "unreadable", 0),
    (b"[1, 2]", "unreadable", 0),
])
def test_one_event_per_answered_order(connect, library, run_dir, events, data, kind, code):
    connection = connect(library)
    reply = connection.ask(data)
    assert len(events) == 1
    event = events[0]
    assert list(event) == ["kind", "id", "time", "peer", "printer", "code", "msg", "printlog",
                           "result", "members", "label", "reason"]
    assert (event["kind"], event["code"], event["peer"], event["printer"]) == (
        kind, code, connection.peer, PRINTER)
    assert reply == str({"code": event["code"], "msg": event["msg"]}).encode("utf-8")
    assert event["time"] == NOW
    expected_id = {"print": "A1", "refused field": "R1", "feed": "F1", "wrong key": "W1"}.get(kind)
    assert event["id"] == expected_id
    if kind == "print":
        assert (event["printlog"], event["result"]) == ("A1_20240305_140709.json", 1)
        assert (run_dir / "printlog" / event["printlog"]).is_file()
    else:
        assert (event["printlog"], event["result"]) == (None, None)


def test_the_probe_and_a_printer_that_does_not_open(connect, run_dir, events):
    connection = connect(FakeLibrary(results={"openportW": 0}))
    assert connection.ask(b"hello tcp") == b"yes tcp"
    assert events == []
    connection.ask(message(shakekey=PRINT_KEY, id="X"))
    assert [(e["kind"], e["code"], e["printlog"], e["result"]) for e in events] == [
        ("print", 0, None, None)]


def test_a_label_that_did_not_print(connect, run_dir, events):
    connection = connect(FakeLibrary(results={"printlabelW": 0}))
    connection.ask(message(shakekey=PRINT_KEY, id="X"))
    assert [(e["kind"], e["code"], e["printlog"], e["result"]) for e in events] == [
        ("print", 0, "X_20240305_140709.json", 0)]


def test_the_event_is_made_before_the_reply_leaves(og, monkeypatch, connect, library, run_dir):
    # A journal that holds the event before the client has its reply loses
    # no answered order when the process dies between the two.
    connection = connect(library)
    replied = []

    def hook(event):
        connection.client.setblocking(False)
        try:
            replied.append(connection.client.recv(10))
        except BlockingIOError:
            replied.append(b"")
        finally:
            connection.client.setblocking(True)
    monkeypatch.setattr(og, "ORDER_EVENT_HOOK", hook)
    assert connection.ask(message(shakekey=PRINT_KEY, id="B")) == PRINT_REPLY
    assert replied == [b""]


def test_keys_never_reach_an_event(connect, library, run_dir, events):
    connection = connect(library)
    connection.ask(message(shakekey=PRINT_KEY, id="id-" + PRINT_KEY + FEED_KEY))
    connection.ask(message(shakekey=PRINT_KEY + "x", id=PRINT_KEY))
    assert len(events) == 2
    for event in events:
        assert PRINT_KEY not in repr(event) and FEED_KEY not in repr(event)
    assert events[0]["id"] == "id-******"


class TextlessError(Exception):
    def __str__(self):
        raise ValueError("no text")


@pytest.mark.parametrize("error, warning", [
    (RuntimeError("journal full"), "RuntimeError: journal full"),
    # an exception that cannot say what it is still changes nothing
    (TextlessError(), "TextlessError: <exception str() failed>"),
])
def test_a_failing_hook_is_logged_once_and_changes_nothing(og, monkeypatch, connect, library,
                                                           run_dir, caplog, error, warning):
    calls = []

    def hook(event):
        calls.append(event["kind"])
        raise error
    monkeypatch.setattr(og, "ORDER_EVENT_HOOK", hook)
    caplog.set_level(logging.INFO, logger="tcp_server")
    connection = connect(library)
    assert connection.ask(message(shakekey=PRINT_KEY, id="A")) == PRINT_REPLY
    assert connection.ask(message(shakekey="nope")) == WRONG_KEY
    assert calls == ["print", "wrong key"]
    warnings = [text for level, text in log_lines(caplog) if level == "WARNING"]
    assert warnings == ["Order event hook failed: " + warning]
    assert_handlers_ended_without_exception(connection)


def test_an_interrupt_in_the_hook_still_ends_the_connection(og, monkeypatch, connect, library,
                                                            run_dir):
    def hook(event):
        raise KeyboardInterrupt
    monkeypatch.setattr(og, "ORDER_EVENT_HOOK", hook)
    connection = connect(library)
    assert connection.ask(message(shakekey="nope")) == b""
    assert isinstance(connection.wait_end(), KeyboardInterrupt)


# The built-in label's contents of ORDER: its members by the member rule, in
# the order they are drawn (the two QR codes, then the twelve texts).
ORDER = {"id": "E1", "mzh": 1012, "bzh": None, "kh": "客户甲", "jzh": 12.5, "pih": "NULL"}


def drawn_contents(order):
    import ordergate_layout
    taken, refused = ordergate_layout.contents(None, order)
    assert refused is None
    return list(taken)


@pytest.mark.parametrize("results, code, reason_expected", [
    ({}, 1, None),                                  # printed
    ({"printlabelW": 0}, 0, None),                  # print failed
    ({"openportW": 0}, 0, None),                    # printer not open
])
def test_a_print_order_keeps_its_members_and_its_label_whatever_its_outcome(
        connect, run_dir, events, results, code, reason_expected):
    connection = connect(FakeLibrary(results=results))
    connection.ask(message(shakekey=PRINT_KEY, **ORDER))
    (event,) = events
    assert event["code"] == code
    assert json.loads(event["members"]) == ORDER
    label = json.loads(event["label"])
    assert label == {"contents": drawn_contents(ORDER), "layout": None}
    assert "1012" in label["contents"] and " " in label["contents"]
    # A library without the reason's export (the vendor's) gives none.
    assert event["reason"] is reason_expected


def test_a_refused_field_keeps_its_members_without_a_label(connect, library, run_dir, events):
    connect(library).ask(message(shakekey=PRINT_KEY, id="R1", mzh=[1]))
    (event,) = events
    assert (event["kind"], json.loads(event["members"]), event["label"]) == (
        "refused field", {"id": "R1", "mzh": [1]}, None)


@pytest.mark.parametrize("data", [
    message(shakekey=FEED_KEY, id="F1"), message(shakekey="wrong", id="W1"), b"not json"])
def test_orders_that_are_no_print_order_have_no_members(connect, library, run_dir, events, data):
    connect(library).ask(data)
    (event,) = events
    assert (event["members"], event["label"], event["reason"]) == (None, None, None)


def test_the_label_names_the_layout_it_was_drawn_by(og, monkeypatch, connect, library, run_dir,
                                                    events):
    import labelpress
    from sample_layout import LAYOUT_TEXT
    monkeypatch.setattr(og, "LABEL_LAYOUT", LAYOUT_TEXT, raising=False)
    monkeypatch.setattr(labelpress, "LABEL_LAYOUT", LAYOUT_TEXT, raising=False)
    connect(library).ask(message(shakekey=PRINT_KEY, QR0="Q", kh=7))
    import ordergate_layout
    assert json.loads(events[0]["label"]) == {
        "contents": list(ordergate_layout.contents(LAYOUT_TEXT, {"QR0": "Q", "kh": 7})[0]),
        "layout": LAYOUT_TEXT}


@WITH_PRINTER_LIBRARY
def test_the_reason_of_an_absent_printer_is_the_librarys(connect, run_dir, events):
    tsclib = ctypes.CDLL(str(PRINTER_LIBRARY))
    printer = "tcp:127.0.0.1:%d" % free_port()   # nothing listens there
    connect(tsclib, printer=printer).ask(message(shakekey=PRINT_KEY, id="A1"))
    connect(tsclib, printer=printer).ask(message(shakekey=PRINT_KEY, id="A2"))
    assert [e["code"] for e in events] == [0, 0]
    assert all("refused" in e["reason"] for e in events), events
    # A printer that opens and prints has no reason, whatever failed before.
    connect(tsclib, printer="virtual:events").ask(message(shakekey=PRINT_KEY, id="A3"))
    assert (events[2]["code"], events[2]["reason"]) == (1, None)


@pytest.mark.slow
@WITH_PRINTER_LIBRARY
def test_the_reason_of_a_stalled_printer_is_the_librarys(connect, run_dir, tmp_path, events):
    # A device that never reads: a FIFO held open, its buffer smaller than a label.
    fifo = tmp_path / "stalled"
    os.mkfifo(fifo)
    import fcntl   # Linux's, as the printer library that the test needs
    from launcher_binary import F_SETPIPE_SZ
    holder = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
    try:
        fcntl.fcntl(holder, F_SETPIPE_SZ, 4096)
        order = dict(id="S1", kh="客户甲乙丙丁" * 10, bzh="加急备注说明" * 10)
        connection = connect(ctypes.CDLL(str(PRINTER_LIBRARY)), printer="dev:%s" % fifo,
                             timeout=60)
        connection.client.settimeout(60)
        connection.ask(message(shakekey=PRINT_KEY, **order))
    finally:
        os.close(holder)
    (event,) = events
    assert event["code"] == 0
    assert event["reason"] == "the printer has not taken the job in 10 s"
