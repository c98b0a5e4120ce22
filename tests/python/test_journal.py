"""Units: journal_writer/, ordergate_journal/, launcher/journal.cpp, ordergate_web/journal_lag.py (the journal).
The order journal: rows and outcomes from the server's events, reprint
marks, a journal that fails without failing orders or holding their replies
up (rows kept in memory and written late, in order; each failure said when
it starts and when it clears; invalid text escaped; a deleted journal made
anew; the lag the page shows), and the launcher that keeps it (on by
default, --no-journal, a SIGKILL in a burst of orders, the stop)."""
import contextlib
import datetime
import json
import os
import signal
import sqlite3
import subprocess
import sys
import threading
import time

import pytest

from inprocess_server import PRINT_KEY as INPROCESS_PRINT_KEY
from inprocess_server import WAIT  # the bound of every wait; a healthy run is far below it
from inprocess_server import connect as serve_connection  # noqa: F401 - a fixture
from inprocess_server import keys, og, run_dir  # noqa: F401 - fixtures
from fakes import FakeLibrary
from launcher_binary import Launcher
from ordergate_journal import Journal, connect
from ordergate_journal import store, writer
from ordergate_journal.lag import lag_path, read_lag
from ordergate_web import Settings, create_app
from ordergate_web.journal_lag import lag_text
from support import wait_for

PRINT_KEY = "journal-print-key-01"                  # 20 characters
FEED_KEY = "journal-feed-order-key-000000000001"   # 35 characters
KEYS = {"ORDERGATE_PRINT_KEY": PRINT_KEY, "ORDERGATE_FEED_KEY": FEED_KEY}
AT = datetime.datetime(2024, 3, 5, 14, 7, 9)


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
    with full_disk(journal, path):
        for n in range(50):
            journal.record(event(id_="full %d" % n, msg="x" * 4000))
        assert "database or disk is full" in capsys.readouterr().err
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


# A second process that holds the journal's write lock (BEGIN EXCLUSIVE)
# until its standard input gets a line or ends.
LOCK_HOLDER = """
import sqlite3, sys
connection = sqlite3.connect(sys.argv[1], isolation_level=None)
connection.execute("BEGIN EXCLUSIVE")
print("locked", flush=True)
sys.stdin.readline()
connection.execute("COMMIT")
"""
# A reply that waits for a locked journal takes its 5 s; one that does not
# takes milliseconds (the figures the tests print). The bound tells the two
# apart even on a loaded machine or under the sanitizers.
REPLY_BOUND = 0.5


@contextlib.contextmanager
def locked(path):
    holder = subprocess.Popen([sys.executable, "-c", LOCK_HOLDER, str(path)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "locked\n"
        yield
    finally:
        holder.communicate("\n", timeout=WAIT)
    assert holder.returncode == 0


@contextlib.contextmanager
def full_disk(journal, path):
    pages = journal._execute("PRAGMA page_count")
    journal._execute("PRAGMA max_page_count = %d" % pages)
    yield
    journal._execute("PRAGMA max_page_count = 1000000")


@contextlib.contextmanager
def deleted(journal, path):
    path.unlink()
    yield


def timed_record(journal, event_):
    start = time.monotonic()
    journal.record(event_)
    return time.monotonic() - start


def err_lines(capsys):
    return capsys.readouterr().err.splitlines()


@pytest.mark.parametrize("cause, id_, started, kind", [
    (lambda journal, path: locked(path), "A%d", "is locked by another process (database is "
     "locked); its rows are kept in memory and written once it is free", "locked"),
    (full_disk, "A%d", "cannot be written (database or disk is full); orders go on without it",
     "cannot be written"),
    (deleted, "A%d", "was deleted or replaced while the server ran; a new one is made",
     "deleted or replaced"),
    (lambda journal, path: contextlib.nullcontext(), "A\udc80%d", "got an id or member that is "
     "not valid text ('utf-8' codec can't encode character '\\udc80' in position 1: surrogates "
     "not allowed); it is stored escaped", "text that is not valid"),
])
def test_each_failure_is_said_once_and_again_when_it_clears_and_no_row_is_lost(
        tmp_path, capsys, cause, id_, started, kind):
    path = tmp_path / "journal.sqlite3"
    journal = Journal(path, identity_check_seconds=0.0)
    journal.record(event(id_="before"))
    with cause(journal, path):
        for n in range(3):
            assert timed_record(journal, event(id_=id_ % n, msg="x" * 4000)) < REPLY_BOUND
    assert journal.wait_written(WAIT) == 0
    journal.record(event(id_="after"))
    assert journal.wait_written(WAIT) == 0
    stored = [row[2] for row in rows(path)]
    lines = err_lines(capsys)
    assert len(lines) == 2, lines
    warning = "WARNING: " if kind == "deleted or replaced" else ""
    assert lines[0] == "ordergate-server: %sthe journal %s %s" % (warning, path, started)
    assert lines[1].startswith("ordergate-server: journal written again after: %s; " % kind)
    # A lone surrogate is stored as its escape, six characters.
    ids = [(id_ % n).replace("\udc80", "\\udc80") for n in range(3)] + ["after"]
    assert stored == (ids if kind == "deleted or replaced" else ["before"] + ids)
    assert not os.path.exists(lag_path(path))


def test_rows_kept_while_locked_are_written_in_order_and_the_page_shows_the_lag(tmp_path,
                                                                                   capsys):
    path = tmp_path / "journal.sqlite3"
    journal = Journal(path)
    journal.record(event(id_="before"))
    with locked(path):
        waits = [timed_record(journal, event(id_="K%d" % n)) for n in range(20)]
        assert max(waits) < REPLY_BOUND, waits
        wait_for(lambda: read_lag(path) == (20, 0), WAIT, "the lag of 20 rows shown")
        assert lag_text(path) == "journal behind by 20 rows"
        assert rows(path, "order_id") == [("before",)]
        page = create_app(Settings(folder=tmp_path)).test_client().get("/")
        assert '<p class="journal-lag">journal behind by 20 rows</p>' in page.get_data(True)
    assert journal.wait_written(WAIT) == 0
    assert [row[2] for row in rows(path)] == ["before"] + ["K%d" % n for n in range(20)]
    assert (lag_text(path), os.path.exists(lag_path(path))) == (None, False)
    assert err_lines(capsys)[1:] == ["ordergate-server: journal written again after: locked; "
                                     "20 rows caught up"]


def test_beyond_the_cap_rows_are_dropped_counted_and_said(tmp_path, capsys):
    path = tmp_path / "journal.sqlite3"
    journal = Journal(path, cap=3)
    with locked(path):
        for n in range(5):
            journal.record(event(id_="K%d" % n))
        wait_for(lambda: lag_text(path) == "journal behind by 3 rows, 2 dropped", WAIT,
                 "the lag with the rows dropped")
    assert journal.wait_written(WAIT) == 0
    assert [row[2] for row in rows(path)] == ["K0", "K1", "K2"]
    lines = err_lines(capsys)
    assert lines[1:] == [
        "ordergate-server: the journal %s keeps at most 3 rows in memory; later rows are "
        "dropped" % path,
        "ordergate-server: journal written again after: locked, too many rows kept; "
        "3 rows caught up; 2 rows dropped"]


@pytest.mark.parametrize("how", ["deleted", "replaced"])
def test_a_journal_deleted_or_replaced_while_running_is_made_anew(tmp_path, capsys, how):
    path = tmp_path / "journal.sqlite3"
    journal = Journal(path)
    journal.record(event(id_="old"))
    if how == "deleted":
        for name in (path, str(path) + "-wal", str(path) + "-shm"):
            os.remove(name)
    else:
        # A journal made elsewhere (a backup put back), closed as such a file is.
        other = Journal(tmp_path / "other.sqlite3")
        other.close()
        os.replace(other._path, path)
    # The file is compared with the open one once a second, or at a failure.
    for n in range(5):
        journal.record(event(id_="new %d" % n))
        time.sleep(writer.IDENTITY_CHECK_SECONDS / 4)
    journal.record(event(id_="last"))
    assert journal.wait_written(WAIT) == 0
    # The rows of the new journal are the last ones recorded, none of the old one's.
    ids = [row[2] for row in rows(path)]
    recorded = ["new %d" % n for n in range(5)] + ["last"]
    assert ids and ids == recorded[len(recorded) - len(ids):]
    warnings = [line for line in err_lines(capsys) if "WARNING" in line]
    assert warnings == ["ordergate-server: WARNING: the journal %s was deleted or replaced while "
                        "the server ran; a new one is made" % path]


CLIENT_MESSAGES = [
    ("print", lambda id_: json.dumps({"shakekey": INPROCESS_PRINT_KEY, "id": id_}).encode()),
    ("not JSON", lambda id_: b"not json"),
    ("wrong key", lambda id_: json.dumps({"shakekey": "wrong", "id": id_}).encode()),
]


def test_a_locked_journal_holds_no_reply_up_and_gets_every_row_in_order(
        og, monkeypatch, serve_connection, library, run_dir):
    path = run_dir / "journal.sqlite3"
    journal = Journal(path)
    monkeypatch.setattr(og, "ORDER_EVENT_HOOK", journal.record)
    connections = [serve_connection(library) for _ in range(CLIENTS)]
    waits, errors = [], []

    def client(number, connection):
        try:
            for n in range(3):
                for kind, message in CLIENT_MESSAGES:
                    start = time.monotonic()
                    assert connection.ask(message("C%d-%d" % (number, n))).startswith(b"{'code'")
                    waits.append(time.monotonic() - start)
        except BaseException as error:  # the test looks at it
            errors.append(error)

    with locked(path):
        threads = [threading.Thread(target=client, args=(n, c)) for n, c in enumerate(connections)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(WAIT * 4)
        assert not any(thread.is_alive() for thread in threads) and errors == []
        assert rows(path) == []
    print("slowest of %d replies with the journal locked: %.1f ms" % (len(waits),
                                                                     max(waits) * 1000))
    assert max(waits) < REPLY_BOUND
    assert journal.wait_written(WAIT) == 0
    stored = rows(path, "peer, kind, order_id")
    for connection in connections:
        assert [row[1:] for row in stored if row[0] == connection.peer] == [
            (kind, None if kind == "not JSON" else "C%d-%d" % (connections.index(connection), n))
            for n in range(3) for kind, _ in CLIENT_MESSAGES]


@pytest.mark.parametrize("message", [
    json.dumps({"shakekey": INPROCESS_PRINT_KEY, "id": "A\udc80"}).encode(),
    json.dumps({"shakekey": "wrong", "id": "A\udc80"}).encode(),
])
def test_an_id_that_is_not_valid_text_is_stored_escaped(og, monkeypatch, serve_connection, library,
                                                         run_dir, message):
    path = run_dir / "journal.sqlite3"
    journal = Journal(path)
    monkeypatch.setattr(og, "ORDER_EVENT_HOOK", journal.record)
    connection = serve_connection(library)
    assert connection.ask(message).startswith(b"{'code'")
    assert connection.ask(json.dumps({"shakekey": "wrong", "id": "B1"}).encode())
    assert journal.wait_written(WAIT) == 0
    assert [row[2] for row in rows(path)] == ["A\\udc80", "B1"]


def test_a_reprint_mark_names_the_order_written_late(tmp_path):
    path = tmp_path / "journal.sqlite3"
    journal = Journal(path)
    journal.record(event(id_="A1"))
    with sqlite3.connect(str(path)) as connection:
        connection.execute("INSERT INTO reprints (of_order, time, peer) VALUES (1, ?, 'page')",
                           (AT.strftime("%Y-%m-%d %H:%M:%S"),))
    with locked(path):
        journal.record(event(id_="A1", peer="line"))
        journal.record(event(id_="A1", peer="page"))
    assert journal.wait_written(WAIT) == 0
    assert [row[4] for row in rows(path)] == [None, None, 1]


def test_a_stop_gives_kept_rows_a_bounded_time_and_says_how_many_were_not_written(tmp_path,
                                                                                   capsys):
    path = tmp_path / "journal.sqlite3"
    journal = Journal(path)
    with locked(path):
        for n in range(3):
            journal.record(event(id_="K%d" % n))
        wait_for(lambda: os.path.exists(lag_path(path)), WAIT, "the lag shown")
        journal.close(timeout=0.1)
        journal.record(event(id_="after the stop"))
    assert rows(path) == [] and not os.path.exists(lag_path(path))
    assert err_lines(capsys)[-1] == (
        "ordergate-server: the journal %s stopped with 3 rows not written" % path)


@pytest.mark.parametrize("content, shown", [
    ('{"behind": 7, "dropped": 0}', "journal behind by 7 rows"),
    ('{"behind": 0, "dropped": 0}', None),
    ('{"behind": 7', "journal lag unknown (Expecting ',' delimiter: line 1 column 13 (char 12))"),
    ('[]', "journal lag unknown (list indices must be integers or slices, not str)"),
])
def test_the_page_reads_the_lag_file(tmp_path, content, shown):
    path = tmp_path / "journal.sqlite3"
    assert lag_text(path) is None   # no file: no lag
    with open(lag_path(path), "w") as file:
        file.write(content)
    assert lag_text(path) == shown


def test_the_launcher_writes_kept_rows_at_its_stop_or_says_they_were_not(tmp_path):
    path = tmp_path / "journal.sqlite3"
    with Launcher(tmp_path, env=KEYS) as server:
        server.start().wait_listening()
        with server.connect() as connection:
            assert ask(connection, order("L0")).startswith(b"{'code': 1")
            with locked(path):
                assert ask(connection, order("L1")).startswith(b"{'code': 1")
                assert ask(connection, b"[]").startswith(b"{'code': 0")
            assert ask(connection, order("L2")).startswith(b"{'code': 1")
            with locked(path):
                assert ask(connection, order("L3")).startswith(b"{'code': 1")
                result = server.stop()
    assert result.returncode == 0, result.stderr
    assert rows(path, "order_id") == [("L0",), ("L1",), (None,), ("L2",)]
    assert result.stderr.splitlines()[-1] == (
        "ordergate-server: the journal journal.sqlite3 stopped with 1 rows not written")


LAYOUT_TEXT = '{"setup": [], "items": []}'
BUILT_IN_LABEL = json.dumps({"contents": ["1012", " "], "layout": None})
LAID_OUT_LABEL = json.dumps({"contents": ["甲"], "layout": LAYOUT_TEXT})
ORDER_COLUMNS = "members, label_contents, layout_key, reason"


def test_a_print_order_keeps_its_members_label_and_reason_and_each_layout_once(tmp_path):
    path = tmp_path / "journal.sqlite3"
    journal = Journal(path)
    members = json.dumps({"id": "A1", "mzh": 1012, "bzh": None})
    journal.record(event(members=members, label=BUILT_IN_LABEL))
    journal.record(event(code=0, members=members, label=LAID_OUT_LABEL, reason="why"))
    journal.record(event(code=0, members=members, label=LAID_OUT_LABEL))
    journal.record(event("refused field", 0, members=members, label=None))
    journal.record(event("feed"))
    key = store.layout_key(LAYOUT_TEXT)
    assert rows(path, ORDER_COLUMNS) == [
        (members, '["1012", " "]', None, None), (members, '["甲"]', key, "why"),
        (members, '["甲"]', key, None), (members, None, None, None), (None, None, None, None)]
    with sqlite3.connect(str(path)) as connection:
        assert connection.execute("SELECT key, text FROM layouts").fetchall() == [
            (key, LAYOUT_TEXT)]


def test_an_older_journal_gets_the_new_columns_on_open_and_keeps_its_rows(tmp_path):
    path = tmp_path / "journal.sqlite3"
    with sqlite3.connect(str(path)) as old:   # the orders table as journals had it
        old.executescript(store.SCHEMA.replace("CREATE TABLE IF NOT EXISTS layouts", "CREATE "
                                               "TABLE IF NOT EXISTS old_layouts"))
        old.execute("DROP TABLE old_layouts")
        old.execute("INSERT INTO orders (time, day, kind, outcome, order_id, printlog) VALUES "
                    "('2024-03-05 14:07:09', '2024-03-05', 'print', 'printed', 'OLD', 'o.json')")
    for _ in range(2):   # opened again: nothing more to add
        Journal(path).record(event(members="{}", label=BUILT_IN_LABEL))
    assert rows(path, "order_id, printlog, " + ORDER_COLUMNS) == [
        ("OLD", "o.json", None, None, None, None), ("A1", None, "{}", '["1012", " "]', None, None),
        ("A1", None, "{}", '["1012", " "]', None, None)]
    app = create_app(Settings(folder=tmp_path))
    assert app.test_client().get("/orders/1").status_code == 200


def test_no_key_ever_reaches_the_journals_file(og, monkeypatch, serve_connection, library,
                                                run_dir):
    path = run_dir / "journal.sqlite3"
    journal = Journal(path)
    monkeypatch.setattr(og, "ORDER_EVENT_HOOK", journal.record)
    connection = serve_connection(FakeLibrary(results={"openportW": 0}))
    for data in ({"shakekey": INPROCESS_PRINT_KEY, "id": INPROCESS_PRINT_KEY,
                  "kh": "x" + INPROCESS_PRINT_KEY},
                 {"shakekey": INPROCESS_PRINT_KEY, "id": "R", "mzh": [INPROCESS_PRINT_KEY]}):
        assert connection.ask(json.dumps(data).encode()).startswith(b"{'code'")
    assert journal.wait_written(WAIT) == 0
    journal.close()
    assert [r[0] for r in rows(path, "members")] == [
        '{"id": "***", "kh": "x***"}', '{"id": "R", "mzh": ["***"]}']
    for name in (path, run_dir / "journal.sqlite3-wal"):
        if name.exists():
            assert INPROCESS_PRINT_KEY.encode() not in name.read_bytes()
