"""Units: ordergate/order_events.cpp, connection.cpp, orders.cpp (the order hook).
The server module's order hook: one event per answered order, made
before the reply leaves, without keys; a failing hook never changes an
order's handling."""
import json
import logging

import pytest

from fakes import FakeLibrary
from inprocess_server import (FEED_KEY, NOW, PRINT_KEY, PRINT_REPLY, PRINTER, WRONG_KEY,
                              connect, keys, log_lines, og, run_dir)
from support import assert_handlers_ended_without_exception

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
    assert set(event) == {"kind", "id", "time", "peer", "printer", "code", "msg", "printlog",
                          "result"}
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
