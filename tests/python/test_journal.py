"""Units: ordergate_journal/, launcher/journal.cpp (the journal the launcher keeps).
The order journal: rows and outcomes from the server's events, reprint
marks, a journal that fails without failing orders, and the launcher that
keeps it (on by default, --no-journal, a SIGKILL in a burst of orders)."""
import contextlib
import datetime
import json
import signal
import sqlite3
import threading
import time

import pytest

from launcher_binary import Launcher
from ordergate_journal import Journal, connect
from support import wait_for

PRINT_KEY = "journal-print-key-01"                  # 20 characters
FEED_KEY = "journal-feed-order-key-000000000001"   # 35 characters
KEYS = {"ORDERGATE_PRINT_KEY": PRINT_KEY, "ORDERGATE_FEED_KEY": FEED_KEY}
AT = datetime.datetime(2024, 3, 5, 14, 7, 9)
WAIT = 5.0   # the bound of every wait; a healthy run is far below it


def event(kind="print", code=1, id_="A1", peer="('127.0.0.1', 40000)", **more):
    return dict({"kind": kind, "id": id_, "time": AT, "peer": peer, "printer": "P1",
                 "code": code, "msg": "reply text", "printlog": None, "result": None}, **more)


def rows(path, columns="kind, outcome, order_id, code, reprint_of"):
    with sqlite3.connect(str(path)) as connection:
        return connection.execute("SELECT %s FROM orders ORDER BY seq" % columns).fetchall()


@pytest.mark.parametrize("kind, code, outcome", [
    ("print", 1, "printed"), ("print", 0, "failed"), ("feed", 1, "fed"), ("feed", 0, "failed"),
    ("wrong key", 0, "refused"), ("not JSON", 0, "refused"), ("unreadable", 0, "refused"),
    ("refused field", 0, "refused"),
])
def test_each_event_is_one_row_with_its_outcome(tmp_path, kind, code, outcome):
    journal = Journal(tmp_path / "journal.sqlite3")
    journal.record(event(kind, code, printlog="A1_20240305_140709.json", result=1))
    assert rows(tmp_path / "journal.sqlite3", "time, day, kind, outcome, order_id, peer, printer, "
                "code, msg, printlog, result") == [
        ("2024-03-05 14:07:09", "2024-03-05", kind, outcome, "A1", "('127.0.0.1', 40000)", "P1",
         code, "reply text", "A1_20240305_140709.json", "1")]
    with sqlite3.connect(str(tmp_path / "journal.sqlite3")) as connection:
        assert connection.execute("PRAGMA journal_mode").fetchone() == ("wal",)


def test_a_reprint_mark_names_the_order_it_repeats(tmp_path):
    path = tmp_path / "journal.sqlite3"
    journal = Journal(path)
    journal.record(event(id_="A1"))
    with sqlite3.connect(str(path)) as connection:
        connection.execute("INSERT INTO reprints (of_order, time, peer) VALUES (1, 't', 'page')")
    journal.record(event("wrong key", 0, peer="page"))   # only a print order answers a reprint
    journal.record(event(id_="A1", peer="line"))          # another client's order
    journal.record(event(id_="A1", peer="page"))
    journal.record(event(id_="A1", peer="page"))          # the mark is used once
    assert [row[4] for row in rows(path)] == [None, None, None, 1, None]
    with sqlite3.connect(str(path)) as connection:
        assert connection.execute("SELECT of_order, order_seq FROM reprints").fetchall() == [(1, 4)]


@pytest.mark.parametrize("marked_before, tied", [
    (datetime.timedelta(minutes=9, seconds=59), True),
    (datetime.timedelta(minutes=10), True),
    (datetime.timedelta(minutes=10, seconds=1), False),   # its reprint never reached the journal
])
def test_a_reprint_mark_is_only_for_the_orders_of_the_next_ten_minutes(tmp_path, marked_before,
                                                                       tied):
    path = tmp_path / "journal.sqlite3"
    journal = Journal(path)
    journal.record(event(id_="A1"))
    with sqlite3.connect(str(path)) as connection:
        connection.execute("INSERT INTO reprints (of_order, time, peer) VALUES (1, ?, 'page')",
                           ((AT - marked_before).strftime("%Y-%m-%d %H:%M:%S"),))
    journal.record(event(id_="B7", peer="page"))
    assert rows(path)[1][4] == (1 if tied else None)


@pytest.mark.parametrize("folder", ["Line #1", "100%20 x", "why?", "plain"])
def test_the_page_opens_the_journal_whatever_its_folder_is_called(tmp_path, folder):
    path = tmp_path / folder / "journal.sqlite3"
    path.parent.mkdir()
    Journal(path).record(event(id_="A1"))
    with contextlib.closing(connect(path, "rw")) as connection:
        connection.execute("INSERT INTO reprints (of_order, time, peer) VALUES (1, 't', 'page')")
    with contextlib.closing(connect(path, "ro")) as connection:
        assert connection.execute("SELECT order_id FROM orders").fetchall() == [("A1",)]
        assert connection.execute("SELECT of_order FROM reprints").fetchall() == [(1,)]
    assert [p.name for p in tmp_path.iterdir()] == [folder]  # no other file was made


def test_a_journal_that_cannot_be_written_says_so_once(tmp_path, capsys):
    path = tmp_path / "journal.sqlite3"
    journal = Journal(path)
    with sqlite3.connect(str(path)) as connection:
        connection.execute("DROP TABLE orders")
    journal.record(event())
    journal.record(event())
    lines = capsys.readouterr().err.splitlines()
    assert len(lines) == 1
    assert lines[0].startswith("ordergate-server: the journal %s cannot be written" % path)
    assert lines[0].endswith("orders go on without it")


def test_a_full_disk_is_named_and_the_journal_goes_on_once_there_is_room(tmp_path, capsys):
    path = tmp_path / "journal.sqlite3"
    journal = Journal(path)
    journal.record(event(id_="before"))
    # As a full disk does: SQLite ends the transaction itself.
    journal._connection.execute("PRAGMA max_page_count = %d" % journal._connection.execute(
        "PRAGMA page_count").fetchone()[0])
    for n in range(50):
        journal.record(event(id_="full %d" % n, msg="x" * 4000))
    assert "database or disk is full" in capsys.readouterr().err
    journal._connection.execute("PRAGMA max_page_count = 1000000")
    journal.record(event(id_="after"))
    assert journal.wait_written(WAIT) == 0
    # The rows kept meanwhile are written late, in order, none lost.
    assert [row[2] for row in rows(path)] == (
        ["before"] + ["full %d" % n for n in range(50)] + ["after"])


def order(id_):
    return json.dumps({"shakekey": PRINT_KEY, "id": id_, "kh": "客户"}).encode("utf-8")


def ask(connection, message):
    connection.sendall(message)
    return connection.recv(1024)


@pytest.mark.parametrize("args, journal", [((), True), (("--port", "12345"), True),
                                           (("--no-journal",), False)])
def test_the_launcher_keeps_the_journal_unless_told_not_to(tmp_path, args, journal):
    with Launcher(tmp_path, env=KEYS) as server:
        server.start(args).wait_listening()
        with server.connect() as connection:
            assert ask(connection, order("L1")).startswith(b"{'code': 1")
            assert ask(connection, b"[]") == b"{'code': 0, 'msg': 'Please send utf8 character!'}"
        result = server.stop()
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "journal.sqlite3").exists() == journal
    if journal:
        assert rows(tmp_path / "journal.sqlite3", "kind, outcome, order_id") == [
            ("print", "printed", "L1"), ("unreadable", "refused", None)]


def test_a_journal_that_cannot_be_opened_leaves_the_server_serving(tmp_path):
    (tmp_path / "journal.sqlite3").mkdir()
    with Launcher(tmp_path, env=KEYS) as server:
        server.start().wait_listening()
        with server.connect() as connection:
            assert ask(connection, order("L2")).startswith(b"{'code': 1")
        result = server.stop()
    assert result.returncode == 0
    warning = [line for line in result.stderr.splitlines() if "journal" in line]
    assert warning == ["ordergate-server: warning: no journal of the orders (journal.sqlite3): "
                       "unable to open database file"]


CLIENTS = 4
BURST_SECONDS = 20.0   # a bound; the kill comes after KILL_AFTER answers


def test_every_answered_order_survives_a_sigkill_in_a_burst(tmp_path):
    answered = []
    lock = threading.Lock()
    stop = threading.Event()
    kill_after = 300

    def client(server, number):
        with server.connect() as connection:
            for n in range(100000):
                if stop.is_set():
                    return
                id_ = "C%d-%d" % (number, n)
                try:
                    reply = ask(connection, order(id_))
                except OSError:
                    return
                if not reply:
                    return
                assert reply.startswith(b"{'code': 1")
                with lock:
                    answered.append(id_)

    with Launcher(tmp_path, env=KEYS) as server:
        server.start().wait_listening()
        threads = [threading.Thread(target=client, args=(server, n)) for n in range(CLIENTS)]
        for thread in threads:
            thread.start()
        try:
            wait_for(lambda: len(answered) >= kill_after, BURST_SECONDS, "%d answers" % kill_after)
            server.process.send_signal(signal.SIGKILL)
            server.process.wait(10)
        finally:
            stop.set()
            for thread in threads:
                thread.join(10)
    assert not any(thread.is_alive() for thread in threads)
    path = tmp_path / "journal.sqlite3"
    with sqlite3.connect(str(path)) as connection:
        assert connection.execute("PRAGMA integrity_check").fetchone() == ("ok",)
        stored = connection.execute(
            "SELECT order_id, kind, outcome, code, msg, printlog FROM orders").fetchall()
    assert len(answered) >= kill_after
    assert set(answered) <= {row[0] for row in stored}
    for id_, kind, outcome, code, msg, printlog in stored:
        assert (kind, outcome, code) == ("print", "printed", 1)
        assert msg and printlog.startswith(id_ + "_")
