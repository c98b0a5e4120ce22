"""Units: ordergate/connection.cpp, message.cpp, keys.cpp, hidden_form.cpp,
interpreter_free/redact.cpp, receive.cpp, interpreter_free/json_scan.cpp.
handle_client over loopback: the probe, rejections, keys, timeout, close."""
import binascii
import json
import socket
import struct
import sys
import threading
import time

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from inprocess_server import (FEED_KEY, FEED_REPLY, NOT_UTF8, PRINT_KEY, PRINT_REPLY, WAIT,
                            WRONG_KEY, WRONG_KEY_LINE, WRONG_MESSAGE, connect, keys, log_lines,
                            label_fields, og, run_dir)
from support import assert_handlers_ended_without_exception

pytestmark = pytest.mark.portable

NON_JSON = "Received non-JSON message from {peer}: "
JSON_LINE = "Received JSON data from {peer}: "
HEX = "Received massage in hex: "
# SO_LINGER on, with no time: close() resets the connection. Windows's
# struct linger holds two u_short, other systems' two int.
LINGER_RESET = struct.pack("HH" if sys.platform == "win32" else "ii", 1, 0)


def under_wine():
    if sys.platform != "win32":
        return False
    import ctypes
    return hasattr(ctypes.WinDLL("ntdll"), "wine_get_version")


def hex_lines(message):
    return [("INFO", HEX + binascii.hexlify(message).decode()), ("ERROR", "Decode error ")]


@pytest.mark.parametrize("message, reply, lines", [
    (b"hello tcp", b"yes tcp", [("INFO", NON_JSON + "hello tcp")]),
    (b"hello tcp\n", WRONG_MESSAGE, [("INFO", NON_JSON + "hello tcp\n")]),
    (b"HELLO TCP", WRONG_MESSAGE, [("INFO", NON_JSON + "HELLO TCP")]),
    ("打印 {".encode(), WRONG_MESSAGE, [("INFO", NON_JSON + "打印 {")]),
    (b"\xff\xfe", NOT_UTF8, hex_lines(b"\xff\xfe")),
    (b"[1, 2]", NOT_UTF8, [("INFO", JSON_LINE + "[1, 2]")] + hex_lines(b"[1, 2]")),
    (b'"hello tcp"', NOT_UTF8, [("INFO", JSON_LINE + "hello tcp")] + hex_lines(b'"hello tcp"')),
    (b"42", NOT_UTF8, [("INFO", JSON_LINE + "42")] + hex_lines(b"42")),
    (b"{}", WRONG_KEY, [("INFO", JSON_LINE + "{}"), ("INFO", WRONG_KEY_LINE)]),
    (json.dumps({"shakekey": PRINT_KEY.lower(), "id": "A1"}).encode(), WRONG_KEY,
     [("INFO", JSON_LINE + "{'id': 'A1'}"), ("INFO", WRONG_KEY_LINE)]),
    (json.dumps({"shakekey": PRINT_KEY + " "}).encode(), WRONG_KEY,
     [("INFO", JSON_LINE + "{}"), ("INFO", WRONG_KEY_LINE)]),
    (json.dumps({"shakekey": FEED_KEY[:-1]}).encode(), WRONG_KEY,
     [("INFO", JSON_LINE + "{}"), ("INFO", WRONG_KEY_LINE)]),
    (b'{"shakekey": 5}', WRONG_KEY, [("INFO", JSON_LINE + "{}"), ("INFO", WRONG_KEY_LINE)]),
    (json.dumps({"shakekey": [PRINT_KEY]}).encode(), WRONG_KEY,
     [("INFO", JSON_LINE + "{}"), ("INFO", WRONG_KEY_LINE)]),
    (json.dumps({"Shakekey": PRINT_KEY}).encode(), WRONG_KEY,
     [("INFO", JSON_LINE + "{'Shakekey': '***'}"), ("INFO", WRONG_KEY_LINE)]),
])
def test_probe_and_rejections(connect, library, keys, caplog, message, reply, lines):
    connection = connect(library)
    assert connection.ask(message) == reply
    # The connection stays open: the probe is still answered.
    assert connection.ask(b"hello tcp") == b"yes tcp"
    assert_handlers_ended_without_exception(connection)
    peer = connection.peer
    expected = [(level, text.replace("{peer}", peer)) for level, text in lines]
    assert log_lines(caplog) == expected + [("INFO", NON_JSON.format(peer=peer) + "hello tcp")]
    assert library.calls == []


@pytest.mark.parametrize("print_key, feed_key, shakekey", [
    (None, None, None),                  # unset keys match no order, not even null
    (None, None, "None"),
    (None, FEED_KEY, PRINT_KEY),
    (b"P" * 20, None, "P" * 20),         # only str keys can match
    (5, None, 5),
])
def test_orders_that_match_no_key(og, monkeypatch, connect, library, caplog, print_key,
                                  feed_key, shakekey):
    monkeypatch.setattr(og, "PRINT_ORDER_KEY", print_key)
    monkeypatch.setattr(og, "FEED_ORDER_KEY", feed_key)
    connection = connect(library)
    assert connection.ask(json.dumps({"shakekey": shakekey}).encode()) == WRONG_KEY
    assert library.calls == []


def test_keys_are_read_at_every_message(og, monkeypatch, connect, library, keys):
    feed = json.dumps({"shakekey": FEED_KEY}).encode()
    connection = connect(library)
    assert connection.ask(feed) == FEED_REPLY
    monkeypatch.setattr(og, "FEED_ORDER_KEY", "G" * 35)
    assert connection.ask(feed) == WRONG_KEY
    monkeypatch.setattr(og, "FEED_ORDER_KEY", FEED_KEY)
    assert connection.ask(feed) == FEED_REPLY


def test_the_feed_key_is_compared_first(og, monkeypatch, connect, library):
    monkeypatch.setattr(og, "PRINT_ORDER_KEY", "K" * 20)
    monkeypatch.setattr(og, "FEED_ORDER_KEY", "K" * 20)
    connection = connect(library)
    assert connection.ask(json.dumps({"shakekey": "K" * 20}).encode()) == FEED_REPLY


def test_several_messages_on_one_connection(connect, library, run_dir):
    connection = connect(library)
    print_order = json.dumps({"shakekey": PRINT_KEY, "id": "A1"}).encode()
    feed_order = json.dumps({"shakekey": FEED_KEY}).encode()
    for message, reply in [(b"hello tcp", b"yes tcp"), (b"{}", WRONG_KEY),
                           (print_order, PRINT_REPLY), (feed_order, FEED_REPLY),
                           (print_order, PRINT_REPLY), (b"nope", WRONG_MESSAGE),
                           (b"hello tcp", b"yes tcp")]:
        assert connection.ask(message) == reply
    assert_handlers_ended_without_exception(connection)
    assert library.names().count("printlabelW") == 2


def test_peer_close_ends_quietly(connect, library, caplog):
    silent = connect(library)
    assert_handlers_ended_without_exception(silent)
    assert silent.result is None
    answered = connect(library)
    assert answered.ask(b"hello tcp") == b"yes tcp"
    assert_handlers_ended_without_exception(answered)
    assert log_lines(caplog) == [("INFO", NON_JSON.format(peer=answered.peer) + "hello tcp")]


@pytest.mark.skipif(under_wine(), reason="Wine closes a socket with SO_LINGER 0 without a reset")
def test_peer_reset_propagates_without_a_log_line(connect, library, caplog):
    connection = connect(library)
    assert connection.ask(b"hello tcp") == b"yes tcp"
    connection.client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, LINGER_RESET)
    error = connection.close()
    assert isinstance(error, ConnectionResetError)
    assert len(log_lines(caplog)) == 1


@pytest.mark.parametrize("first", [None, b"hello tcp"])
def test_timeout_closes_the_connection(connect, library, caplog, first):
    connection = connect(library, timeout=0.3)
    if first:
        assert connection.ask(first) == b"yes tcp"
    connection.client.settimeout(WAIT)
    assert connection.client.recv(100) == b""  # the server closed it, no reply
    assert_handlers_ended_without_exception(connection, close=False)
    assert connection.result is None
    assert log_lines(caplog)[-1] == (
        "WARNING", "Client " + connection.peer + " timeout, closing connection.")


def test_no_timeout_with_none(connect, library):
    connection = connect(library, timeout=None)
    connection.client.settimeout(0.5)
    with pytest.raises(socket.timeout):
        connection.client.recv(100)
    assert connection.ask(b"hello tcp") == b"yes tcp"
    assert_handlers_ended_without_exception(connection)


def test_a_full_receive_followed_by_nothing_is_answered_after_the_wait(connect, library, keys,
                                                                      caplog):
    order = json.dumps({"shakekey": PRINT_KEY, "kh": "x" * 1500}).encode()
    connection = connect(library)
    for piece in (order[:1024], b"{" * 1024):
        started = time.monotonic()
        assert connection.ask(piece) == WRONG_MESSAGE
        assert time.monotonic() - started >= 0.9  # the join waited for more
    # The rest of the order, sent after the wait, is a message of its own.
    assert connection.ask(order[1024:]) == WRONG_MESSAGE
    assert_handlers_ended_without_exception(connection)
    assert library.calls == []
    assert len(log_lines(caplog)) == 3


# What a line client may send that is not an order, while holding a key:
# the logged text never shows the key.
@pytest.mark.parametrize("message, shown", [
    # cut inside the shakekey value
    ('{"shakekey": "' + PRINT_KEY[:7], '{"shakekey": "***'),
    ('{"shakekey" :\t"' + PRINT_KEY + '", "id": "A', '{"shakekey" :\t"***", "id": "A'),
    # two orders in one receive
    ('{"shakekey": "%s", "id": 1}{"shakekey": "%s"}' % (PRINT_KEY, FEED_KEY),
     '{"shakekey": "***", "id": 1}{"shakekey": "***"}'),
    # a key in another member, and an escaped quote inside the value
    ('{"kh": "%s %s", "shakekey": "a\\"%s' % (FEED_KEY, PRINT_KEY, PRINT_KEY),
     '{"kh": "*** ***", "shakekey": "***'),
])
def test_keys_hidden_in_non_json_lines(connect, library, keys, caplog, message, shown):
    connection = connect(library)
    assert connection.ask(message.encode()) == WRONG_MESSAGE
    assert log_lines(caplog) == [("INFO", NON_JSON.format(peer=connection.peer) + shown)]


def full_receive_cut_in_key(inside):
    """A 1024-byte receive that ends `inside` characters into the print key."""
    head, tail = '{"id": "cut", "pad": "', '", "shakekey": "'
    return (head + "x" * (1024 - len(head) - len(tail) - inside) + tail + PRINT_KEY[:inside]).encode()


# A shakekey member cut by the end of a message goes on in the next ones:
# (message, what its log line shows) for each message of one connection.
@pytest.mark.parametrize("pieces", [
    [(b'{"id": "A1", "shakekey": ', '{"id": "A1", "shakekey": '),
     (b'"' + PRINT_KEY[:12].encode(), '"***'), (PRINT_KEY[12:].encode() + b'"}', '***"}')],
    [(b'{"shake', '{"shake'), (b'key": "' + FEED_KEY[:30].encode(), 'key": "***'),
     (FEED_KEY[30:].encode() + b'"}', '***"}')],
    [(full_receive_cut_in_key(9), full_receive_cut_in_key(9)[:-9].decode() + "***"),
     (PRINT_KEY[9:].encode() + b'"}', '***"}')],
    [(b'{"shakekey": "abc', '{"shakekey": "***'), (b"hello tcp", "***"),
     (b"x" * 30, "***" + "x" * 7), (b"hello tcp", "hello tcp")],
    [(b'{"shakekey": "abc', '{"shakekey": "***'), (b"\xff\xfe", b"***"),
     (b"plain text", "***")],
    [(b'{"id": 1, "shakekey"', '{"id": 1, "shakekey"'), (b"hello tcp", "hello tcp")],
], ids=["three pieces", "cut name", "full receive", "bounded", "not UTF-8", "no colon"])
def test_keys_hidden_across_pieces(connect, library, keys, caplog, pieces):
    connection = connect(library)
    expected = []
    for message, shown in pieces:
        reply = connection.ask(message)
        if isinstance(shown, bytes):  # not UTF-8: logged in hexadecimal
            assert reply == NOT_UTF8
            expected += hex_lines(shown)
        else:
            assert reply == (b"yes tcp" if message == b"hello tcp" else WRONG_MESSAGE)
            expected.append(("INFO", NON_JSON.format(peer=connection.peer) + shown))
    assert_handlers_ended_without_exception(connection)
    assert log_lines(caplog) == expected


# A piece that goes on with a cut value and parses by itself: its parsed
# form is hidden whole, its bytes as everywhere else.
@pytest.mark.parametrize("first, second, first_shown, second_hex", [
    (b'{"id": "A1", "shakekey": "', b"123456789012", '{"id": "A1", "shakekey": "***',
     b"***"),
    (b'{"shakekey": ', b'"' + PRINT_KEY[:12].encode() + b'"', '{"shakekey": ', b'"***"'),
    (b'{"shakekey": "', b'[1, "abc"]', '{"shakekey": "***', b'***"abc"]'),
], ids=["digits", "string", "list"])
def test_keys_hidden_in_parsed_pieces(connect, library, keys, caplog, first, second,
                                      first_shown, second_hex):
    connection = connect(library)
    assert connection.ask(first) == WRONG_MESSAGE
    assert connection.ask(second) == NOT_UTF8  # JSON, but not an order
    assert_handlers_ended_without_exception(connection)
    assert log_lines(caplog) == [("INFO", NON_JSON.format(peer=connection.peer) + first_shown),
                                 ("INFO", JSON_LINE.format(peer=connection.peer) + "***"),
                                 *hex_lines(second_hex)]


def test_keys_hidden_in_hex_lines(connect, library, keys, caplog):
    message = ('{"shakekey": "%s", "kh": "%s \xff"}' % (PRINT_KEY, FEED_KEY)).encode("latin-1")
    connection = connect(library)
    assert connection.ask(message) == NOT_UTF8
    assert log_lines(caplog) == hex_lines(b'{"shakekey": "***", "kh": "*** \xff"}')


def test_keys_hidden_in_json_lines(connect, library, keys, caplog):
    order = {"shakekey": "wrong", "kh": PRINT_KEY, FEED_KEY: [FEED_KEY + PRINT_KEY]}
    connection = connect(library)
    assert connection.ask(json.dumps(order).encode()) == WRONG_KEY
    assert log_lines(caplog)[0] == (
        "INFO", JSON_LINE.format(peer=connection.peer) + "{'kh': '***', '***': ['******']}")


ASCII = st.characters(min_codepoint=0, max_codepoint=0x7f)


def shown_forms(key):
    """The key, and the key as the text form of a str or JSON shows it."""
    forms = {key, json.dumps(key)[1:-1], repr(key + '"')[1:-2]}
    if '"' not in key:
        forms.add(repr(key + "'")[1:-2])
    return forms


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(print_key=st.text(ASCII, min_size=20, max_size=20),
       feed_key=st.text(ASCII, min_size=35, max_size=35),
       filler=st.text(max_size=40),
       shape=st.sampled_from(["cut", "two", "bad byte", "other member", "json"]),
       data=st.data())
def test_no_key_in_any_log_line(og, monkeypatch, connect, library, caplog, print_key,
                                feed_key, filler, shape, data):
    monkeypatch.setattr(og, "PRINT_ORDER_KEY", print_key)
    monkeypatch.setattr(og, "FEED_ORDER_KEY", feed_key)
    key = data.draw(st.sampled_from([print_key, feed_key]))
    order = json.dumps({"kh": filler, "shakekey": key, "bzh": feed_key + filler + print_key},
                       ensure_ascii=False).encode()
    message = {
        "cut": order[:data.draw(st.integers(order.index(b'"shakekey"') + 14, len(order) - 2))],
        "two": order + order,
        "bad byte": order[:-2] + b"\xff" + order[-2:],
        "other member": order.replace(b'"shakekey"', b'"kh2"'),
        "json": order.replace(b'"shakekey": ', b'"shakekey": 1, "x": '),
    }[shape]
    caplog.clear()
    connection = connect(library)
    connection.ask(message)
    connection.close()
    forms = shown_forms(print_key) | shown_forms(feed_key)
    for _, line in log_lines(caplog):
        for text in (line, bytes.fromhex(line[len(HEX):]).decode("latin-1")
                     if line.startswith(HEX) else ""):
            assert not [form for form in forms if form in text]


@pytest.mark.parametrize("timeout, error", [("30", TypeError), (-1, ValueError)])
def test_a_timeout_that_cannot_be_applied(og, library, timeout, error):
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        with socket.create_connection(listener.getsockname(), timeout=WAIT) as client:
            server_side, _ = listener.accept()
            with pytest.raises(error):
                og.handle_client(server_side, timeout, library, "p")
            assert server_side.fileno() == -1  # closed on the way out
            assert client.recv(10) == b""


def long_order(size, **members):
    """A print order of exactly `size` bytes, as json.dumps writes it (non-ASCII
    text as \\u escapes): a remark of Chinese characters and an ASCII pad."""
    base = {"shakekey": PRINT_KEY, "id": "L%d" % size, **members, "bzh": "", "pad": ""}
    bzh = "备" * ((size - len(json.dumps(base).encode())) // 6)
    pad = "x" * (size - len(json.dumps({**base, "bzh": bzh}).encode()))
    message = json.dumps({**base, "bzh": bzh, "pad": pad}).encode()
    assert len(message) == size
    return message


@pytest.mark.parametrize("size", [1024, 1031, 3000, 65536])
def test_a_long_order_is_one_message(connect, library, run_dir, caplog, size):
    message = long_order(size)
    connection = connect(library)
    connection.send(message)
    connection.client.settimeout(WAIT)
    assert connection.client.recv(65536) == PRINT_REPLY
    assert connection.ask(b"hello tcp") == b"yes tcp"  # no second reply came before it
    assert_handlers_ended_without_exception(connection)
    assert library.names().count("printlabelW") == 1
    received = [line for _, line in log_lines(caplog) if line.startswith(JSON_LINE[:14])]
    assert len(received) == 1 and "'id': 'L%d'" % size in received[0]


def test_an_order_sent_in_parts_is_joined(connect, library, run_dir):
    message = long_order(2500, kh="客户甲")
    connection = connect(library)
    for start, end in [(0, 1024), (1024, 1900), (1900, 2500)]:
        connection.send(message[start:end])
        time.sleep(0.3)  # well within the wait for each part
    connection.client.settimeout(WAIT)
    assert connection.client.recv(65536) == PRINT_REPLY
    assert_handlers_ended_without_exception(connection)
    assert "客户甲".encode("gb18030") in [c[8] for c in library.calls if c[0] == "windowsfont"]


def test_a_message_beyond_the_most_that_joins(connect, library, keys, caplog):
    connection = connect(library)
    sender = threading.Thread(target=connection.send, args=(b"x" * 200000,))
    sender.start()
    connection.client.settimeout(WAIT)
    assert connection.client.recv(65536) == WRONG_MESSAGE
    sender.join(WAIT)
    # What followed was dropped: the next message is answered as it is.
    assert connection.ask(b"hello tcp") == b"yes tcp"
    assert_handlers_ended_without_exception(connection)
    # Its line shows its first 1024 bytes and its length.
    assert log_lines(caplog) == [
        ("INFO", NON_JSON.format(peer=connection.peer) + "x" * 1024 + "... (65536 bytes)"),
        ("INFO", NON_JSON.format(peer=connection.peer) + "hello tcp")]


def test_a_peer_that_closes_during_the_join(connect, library, run_dir):
    message = long_order(3000)
    connection = connect(library)
    connection.send(message[:2000])
    connection.client.shutdown(socket.SHUT_WR)
    connection.client.settimeout(WAIT)
    replies = b""
    for _ in range(10):  # until the server closes its side
        piece = connection.client.recv(65536)
        if not piece:
            break
        replies += piece
    assert replies == WRONG_MESSAGE  # the joined part, answered once
    assert_handlers_ended_without_exception(connection, close=False)
    assert library.calls == []


def test_the_connection_timeout_applies_after_a_join(connect, library, run_dir, caplog):
    connection = connect(library, timeout=0.3)
    assert connection.ask(long_order(1500)) == PRINT_REPLY
    connection.client.settimeout(WAIT)
    assert connection.client.recv(100) == b""
    assert_handlers_ended_without_exception(connection, close=False)
    assert log_lines(caplog)[-1][0] == "WARNING"


# An oversize message's line: its first 1024 bytes as text (bytes that are
# not UTF-8 as escapes, keys hidden) and its length, however long it is.
@pytest.mark.parametrize("message, shown", [
    (b"\xff" * 70000, "\\xff" * 1024),
    (("[" + PRINT_KEY).encode() * 4000, "[***" * 256),
], ids=["not UTF-8", "keys"])
def test_an_oversize_line_shows_the_start_and_the_length(connect, library, keys, caplog,
                                                         message, shown):
    connection = connect(library)
    sender = threading.Thread(target=connection.send, args=(message,))
    sender.start()
    connection.client.settimeout(WAIT)
    assert connection.client.recv(65536) == WRONG_MESSAGE
    sender.join(WAIT)
    assert_handlers_ended_without_exception(connection)
    assert log_lines(caplog) == [
        ("INFO", NON_JSON.format(peer=connection.peer) + shown + "... (65536 bytes)")]


# --- joins: bounded in time, parsed once complete, nesting bounded ----------

# A join ends after the connection's timeout in all, however closely its
# parts follow each other; so does the dropping after an oversize message.
# The byte that trickles in next is a message of its own.
@pytest.mark.parametrize("first, timeout, oversize", [
    (b"x" * 1024, 2, False),
    (b"x" * 70000, 2, True),
    pytest.param(b"x" * 1024, None, False, marks=pytest.mark.slow),
], ids=["join", "oversize", "no timeout"])
def test_a_trickle_ends_the_join_after_the_timeout(connect, library, caplog, first, timeout,
                                                    oversize):
    connection = connect(library, timeout=timeout)
    replied = threading.Event()

    def trickle():
        for _ in range(100):  # a byte every 0.3 s, well within the wait for each part
            if replied.wait(0.3):
                return
            connection.send(b"x")

    connection.send(first)
    sender = threading.Thread(target=trickle)
    sender.start()
    connection.client.settimeout((timeout or 10) + WAIT)
    try:
        replies = [connection.client.recv(len(WRONG_MESSAGE)) for _ in range(2)]
    finally:
        replied.set()
        sender.join(WAIT)
    assert replies == [WRONG_MESSAGE] * 2
    assert library.calls == []
    prefix = NON_JSON.format(peer=connection.peer)
    lines = [line for _, line in log_lines(caplog)][:2]
    # An oversize message's line shows its first 1024 bytes and its length.
    oversize_end = "x" * 1024 + "... (65536 bytes)"
    if oversize:
        assert lines[0] == prefix + oversize_end
    lines = lines[1:] if oversize else lines
    assert all(line.startswith(prefix) and set(line[len(prefix):]) == {"x"} for line in lines)
    texts = [len(line) - len(prefix) for line in lines]
    if not oversize:
        assert 1024 < texts.pop(0) < 65536  # the trickle was joined
    assert texts[0] < 1024


def deep_order(levels):
    """A print order whose brackets nest `levels` deep, its own brace the first."""
    return ('{"shakekey": "%s", "id": "D%d", "deep": %s1%s}' % (
        PRINT_KEY, levels, "[" * (levels - 1), "]" * (levels - 1))).encode()


# Text nested deeper than 500 levels is not a message, however short, with
# or without the print key; brackets in strings are no nesting.
@pytest.mark.parametrize("message, reply", [
    (deep_order(500), PRINT_REPLY),
    (deep_order(501), WRONG_MESSAGE),
    (deep_order(991), WRONG_MESSAGE),
    (deep_order(5000), WRONG_MESSAGE),
    (b"[" * 500 + b"]" * 500, NOT_UTF8),  # JSON, not an object
    (b"[" * 501 + b"]" * 501, WRONG_MESSAGE),  # one receive
    (b"[" * 1000 + b"]" * 1000, WRONG_MESSAGE),
    (json.dumps({"shakekey": PRINT_KEY, "id": "S", "note": "[{" * 600 + '\\"[' * 300}).encode(),
     PRINT_REPLY),
], ids=["500", "501", "991", "5000", "list 500", "list 501", "list 1000", "in strings"])
def test_nesting_deeper_than_a_message_may(connect, library, run_dir, caplog, message, reply):
    connection = connect(library)
    connection.send(message)
    connection.client.settimeout(WAIT)
    assert connection.client.recv(65536) == reply
    assert connection.ask(b"hello tcp") == b"yes tcp"  # the connection goes on
    assert_handlers_ended_without_exception(connection)
    printed = int(reply == PRINT_REPLY)
    assert library.names().count("printlabelW") == printed
    assert len(list((run_dir / "printlog").iterdir())) == printed
    if reply == WRONG_MESSAGE:
        assert log_lines(caplog)[0] == (
            "INFO", NON_JSON.format(peer=connection.peer)
            + message.decode().replace(PRINT_KEY, "***"))


# An order cut where a scan of its outline could go wrong: right after an
# escaping backslash, between the two of an escaped one, before and after
# the closing quote of a value full of quotes and brackets. It is answered
# once its last part came, so the probe sent after it is a message of its own.
TRICKY = 'a"]}\\\\{["'  # as JSON: "a\"]}\\\\{[\""


@pytest.mark.parametrize("cut", [3, 7, 8, 9, 13, 14, 15])
def test_an_order_cut_inside_a_string_is_joined(connect, library, run_dir, cut):
    message = json.dumps({"shakekey": PRINT_KEY, "id": "C", "pad": "x" * 1100,
                          "kh": TRICKY}).encode()
    at = message.index(json.dumps(TRICKY).encode()) + cut
    connection = connect(library)
    for part in (message[:at], message[at:], b"hello tcp"):
        connection.send(part)
        time.sleep(0.3)  # well within the wait for each part
    connection.client.settimeout(WAIT)
    replies = b""
    for _ in range(10):  # until both replies came
        replies += connection.client.recv(65536)
        if len(replies) >= len(PRINT_REPLY + b"yes tcp"):
            break
    assert replies == PRINT_REPLY + b"yes tcp"
    assert_handlers_ended_without_exception(connection)
    assert label_fields(library.calls)["kh"] == TRICKY

