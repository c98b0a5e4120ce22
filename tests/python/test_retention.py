"""Units: ordergate_journal/retention.py, ordergate_journal/upkeep.py, launcher/retention.cpp,
ordergate_web/stored_order.py (archived orders).
Retention: journal rows and print logs of days older than the days kept go,
print logs into a deterministic archive per day, byte for byte, readable by
the page; a pass killed at any step loses nothing and repeats nothing; the
launcher's --keep-days and --archive-print-logs."""
import datetime
import json
import os
import signal
import sqlite3
import subprocess
import sys
import zipfile

import pytest

from launcher_binary import Launcher
from ordergate_journal import Journal, connect, retention
from ordergate_web import Settings, create_app, stored_order
from support import wait_for
from test_web import form_of, settled, text
from test_web_plant import RecordingServer

TODAY = datetime.date(2024, 6, 30)
AGES = (0, 30, 89, 90, 91, 100, 120, 130)   # days before TODAY, two orders each
KEEP = 90
WAIT = 20.0


def order_name(index, day):
    return "A_%d_%s_120000%s.json" % (index, day.strftime("%Y%m%d"), "_1" if index % 2 else "")


def order_bytes(index):
    return json.dumps({"id": "A%d" % index, "QR0": "码%d" % index, "rq": "NULL"},
                      ensure_ascii=False).encode("utf-8")


def make_folder(folder, today):
    """A journal and a print-log folder with two orders on each day of AGES
    before `today`; {file name: (day, bytes)}."""
    (folder / "printlog").mkdir(parents=True)
    journal = Journal(folder / "journal.sqlite3")
    orders = {}
    for age in AGES:
        day = today - datetime.timedelta(days=age)
        for index in (age * 2, age * 2 + 1):
            name = order_name(index, day)
            data = order_bytes(index)
            (folder / "printlog" / name).write_bytes(data)
            orders[name] = (day, data)
            journal.record({"kind": "print", "id": "A%d" % index, "code": 1, "printlog": name,
                            "time": datetime.datetime.combine(day, datetime.time(12))})
    journal.close()
    return orders


def members(print_log, day):
    """{name: bytes} of the day's archive in the print-log folder."""
    path = print_log / "archive" / retention.archive_name(day)
    if not path.exists():
        return {}
    with zipfile.ZipFile(path) as archive:
        return {name: archive.read(name) for name in archive.namelist()}


def journal_days(folder):
    with connect(folder / "journal.sqlite3", mode="ro") as db:
        return sorted({row[0] for row in db.execute("SELECT day FROM orders")})


def test_old_rows_go_and_old_print_logs_move_into_day_archives_byte_for_byte(tmp_path, capsys):
    orders = make_folder(tmp_path, TODAY)
    first_kept = TODAY - datetime.timedelta(days=KEEP)
    rows, files = retention.run_pass(KEEP, tmp_path / "printlog", tmp_path / "journal.sqlite3",
                                     today=TODAY)
    old = {name for name, (day, _) in orders.items() if day < first_kept}
    assert (rows, files) == (len(old), len(old)) == (8, 8)
    assert journal_days(tmp_path) == sorted({day.isoformat() for day, _ in orders.values()
                                             if day >= first_kept})
    assert set(os.listdir(tmp_path / "printlog")) == (set(orders) - old) | {"archive"}
    for name in old:
        day, data = orders[name]
        assert members(tmp_path / "printlog", day)[name] == data
        assert stored_order.read_archived(tmp_path / "printlog", name) == json.loads(data)
    assert sorted(os.listdir(tmp_path / "printlog" / "archive")) == [
        retention.archive_name(TODAY - datetime.timedelta(days=age)) for age in (130, 120, 100, 91)]
    assert "8 journal rows of days before 2024-04-01 deleted, 8 print logs archived" in \
        capsys.readouterr().err
    assert retention.run_pass(KEEP, tmp_path / "printlog", tmp_path / "journal.sqlite3",
                              today=TODAY) == (0, 0)


def test_the_page_shows_and_reprints_an_order_whose_print_log_is_archived(tmp_path, monkeypatch):
    """The print log went into its day's archive while the journal keeps the
    order's row: the order's page shows its members and its reprint sends
    them."""
    make_folder(tmp_path, TODAY)
    retention.run_pass(KEEP, tmp_path / "printlog", today=TODAY)   # the print logs only
    day = TODAY - datetime.timedelta(days=120)
    name = order_name(240, day)
    assert not (tmp_path / "printlog" / name).exists()
    assert name in members(tmp_path / "printlog", day)
    db = connect(tmp_path / "journal.sqlite3", mode="ro")
    try:
        [(seq,)] = db.execute("SELECT seq FROM orders WHERE printlog = ?", (name,)).fetchall()
    finally:
        db.close()
    server = RecordingServer()
    try:
        monkeypatch.setenv("ORDERGATE_PRINT_KEY", "archived-print-key-1")
        app = create_app(Settings(folder=tmp_path, server=server.address))
        app.testing = True
        web = app.test_client()
        shown = web.get("/orders/%d" % seq)
        assert shown.status_code == 200 and "码240" in text(shown)
        confirm = text(web.get("/orders/%d/reprint" % seq))
        sent = web.post("/orders/%d/reprint" % seq, data=form_of(confirm))
        assert sent.status_code == 303
        assert "打印成功" in settled(web, sent.location)
    finally:
        server.stop()
    [message] = server.messages
    assert json.loads(message) == dict(json.loads(order_bytes(240)), shakekey="archived-print-key-1")


def test_an_archive_is_the_same_bytes_for_the_same_files(tmp_path):
    day = TODAY - datetime.timedelta(days=120)
    made = []
    for run in ("one", "two"):
        folder = tmp_path / run
        folder.mkdir()
        for index in (3, 1, 2):   # written in another order than their names'
            (folder / order_name(index, day)).write_bytes(order_bytes(index))
        retention.run_pass(KEEP, folder, today=TODAY)
        made.append((folder / "archive" / retention.archive_name(day)).read_bytes())
    assert made[0] == made[1]
    with zipfile.ZipFile(tmp_path / "one" / "archive" / retention.archive_name(day)) as archive:
        assert archive.namelist() == sorted(archive.namelist())


@pytest.mark.parametrize("keep_days, archive, gone, archived_days", [
    (90, False, 8, 0),     # deleted, never archived
    (0, True, 0, 0),       # everything kept
    (100, True, 4, 2),     # the day exactly 100 days back is kept
])
def test_what_a_pass_keeps(tmp_path, keep_days, archive, gone, archived_days):
    orders = make_folder(tmp_path, TODAY)
    retention.run_pass(keep_days, tmp_path / "printlog", tmp_path / "journal.sqlite3",
                       archive=archive, today=TODAY)
    left = set(os.listdir(tmp_path / "printlog")) - {"archive"}
    assert len(orders) - len(left) == gone
    assert len(journal_days(tmp_path)) == len(AGES) - gone // 2
    archives = tmp_path / "printlog" / "archive"
    assert (len(os.listdir(archives)) if archives.exists() else 0) == archived_days


@pytest.mark.parametrize("name, day", [
    ("A1_20240305_140709.json", datetime.date(2024, 3, 5)),
    ("A_1_20240305_140709_12.json", datetime.date(2024, 3, 5)),   # a second one that second
    ("20240305_140709.json", None),          # no id part: not the server's
    ("A1_20241305_140709.json", None),       # no such month
    ("A1_20240305_140709.json.tmp", None),
    (".print-log-1.tmp", None),
])
def test_the_day_is_the_one_in_the_name(tmp_path, name, day):
    assert retention.day_of(name) == day
    path = tmp_path / name
    path.write_text("{}")
    os.utime(path, (0, 0))   # a file time of 1970 moves nothing
    retention.run_pass(1, tmp_path, today=TODAY)
    assert path.exists() == (day is None)


def test_a_file_found_in_its_archive_is_deleted_and_a_differing_one_is_kept(tmp_path, capsys):
    day = TODAY - datetime.timedelta(days=120)
    same, differs = order_name(1, day), order_name(2, day)
    for index, name in ((1, same), (2, differs)):
        (tmp_path / name).write_bytes(order_bytes(index))
    retention.run_pass(KEEP, tmp_path, today=TODAY)
    # As after a pass cut short between the archive's rename and the deletes,
    # and a file of the same name written again since.
    (tmp_path / same).write_bytes(order_bytes(1))
    (tmp_path / differs).write_bytes(b'{"id": "other"}')
    retention.run_pass(KEEP, tmp_path, today=TODAY)
    assert not (tmp_path / same).exists()
    assert (tmp_path / differs).read_bytes() == b'{"id": "other"}'
    with zipfile.ZipFile(tmp_path / "archive" / retention.archive_name(day)) as archive:
        assert archive.read(differs) == order_bytes(2)
    err = capsys.readouterr().err
    assert "WARNING: the print log %s differs from its copy in" % differs in err
    assert "the file is kept" in err


def test_a_file_leaves_the_folder_only_for_an_archive_that_holds_it(tmp_path, monkeypatch,
                                                                   capsys):
    day = TODAY - datetime.timedelta(days=120)
    held, lost = order_name(1, day), order_name(3, day)
    for index, name in ((1, held), (3, lost)):
        (tmp_path / name).write_bytes(order_bytes(index))
    written = retention._write_archive

    # As when another pass renamed its archive of the day over this one's.
    def write_without(path, old, print_log, names):
        written(path, old, print_log, [name for name in names if name != lost])
    monkeypatch.setattr(retention, "_write_archive", write_without)
    retention.run_pass(KEEP, tmp_path, today=TODAY)
    assert members(tmp_path, day) == {held: order_bytes(1)}
    assert not (tmp_path / held).exists()
    assert (tmp_path / lost).read_bytes() == order_bytes(3)
    assert "the print log %s differs from its copy in" % lost in capsys.readouterr().err


# A pass in a child process that kills itself at the step named, the
# `count`th time it comes there.
_KILLED_PASS = """
import datetime, os, signal, sys
from ordergate_journal import retention
step, count = sys.argv[2], int(sys.argv[3])
seen = []
def stop_at(name):
    if name == step:
        seen.append(name)
        if len(seen) == count:
            os.kill(os.getpid(), signal.SIGKILL)
retention._step = stop_at
retention.run_pass(%d, sys.argv[1], today=datetime.date(%d, %d, %d))
""" % ((KEEP,) + TODAY.timetuple()[:3])


@pytest.mark.parametrize("step, count", [
    ("written", 1), ("synced", 1), ("renamed", 1), ("deleted", 1), ("deleted", 3),
    ("written", 2),   # the second day's archive, the first done
])
def test_a_pass_killed_at_any_step_loses_nothing_and_repeats_nothing(tmp_path, step, count):
    old_days = [TODAY - datetime.timedelta(days=age) for age in (120, 130)]
    orders = {}
    for day in old_days:
        for index in range(4):
            orders[order_name(index, day)] = (day, order_bytes(index))
    # The second day had a file archived by an earlier pass already.
    first = order_name(9, old_days[0])
    (tmp_path / first).write_bytes(order_bytes(9))
    retention.run_pass(KEEP, tmp_path, today=TODAY)
    orders[first] = (old_days[0], order_bytes(9))
    for name, (_, data) in orders.items():
        if name != first:
            (tmp_path / name).write_bytes(data)
    child = subprocess.run([sys.executable, "-c", _KILLED_PASS, str(tmp_path), step, str(count)],
                           capture_output=True, timeout=WAIT)
    assert child.returncode == -signal.SIGKILL, child.stderr
    for name, (day, data) in orders.items():
        in_folder = (tmp_path / name).read_bytes() if (tmp_path / name).exists() else None
        in_archive = members(tmp_path, day).get(name)
        assert data in (in_folder, in_archive), name
    retention.run_pass(KEEP, tmp_path, today=TODAY)
    for day in old_days:
        assert members(tmp_path, day) == {name: data for name, (d, data) in orders.items()
                                           if d == day}
    assert sorted(os.listdir(tmp_path)) == ["archive"]
    assert sorted(os.listdir(tmp_path / "archive")) == sorted(
        retention.archive_name(day) for day in old_days)


@pytest.mark.parametrize("limit, switched", [(retention.SWITCH_LIMIT_BYTES, True), (0, False)])
def test_an_old_journal_is_switched_to_incremental_vacuum_when_small(tmp_path, monkeypatch,
                                                                       capsys, limit, switched):
    path = tmp_path / "journal.sqlite3"
    db = sqlite3.connect(str(path))
    db.execute("PRAGMA journal_mode=WAL")
    db.close()
    Journal(path).close()   # the tables, in a journal made without incremental vacuum
    with sqlite3.connect(str(path)) as db:
        db.execute("PRAGMA auto_vacuum=NONE")
        db.execute("VACUUM")
    monkeypatch.setattr(retention, "SWITCH_LIMIT_BYTES", limit)
    retention.switch_to_incremental_vacuum(str(path))
    with sqlite3.connect(str(path)) as db:
        assert db.execute("PRAGMA auto_vacuum").fetchone()[0] == (2 if switched else 0)
    assert ("too large to switch to incremental vacuum" in capsys.readouterr().err) != switched


def test_pruned_pages_go_back_to_the_file_system(tmp_path):
    path = tmp_path / "journal.sqlite3"
    journal = Journal(path)
    old = datetime.datetime.combine(TODAY - datetime.timedelta(days=120), datetime.time(8))
    for index in range(3000):
        journal.record({"kind": "print", "id": "A%d" % index, "code": 1, "time": old,
                        "msg": "x" * 200, "printlog": "p"})
    journal.close()
    with sqlite3.connect(str(path)) as db:
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    before = os.path.getsize(path)
    assert retention.prune_journal(str(path), retention.cutoff_day(KEEP, TODAY)) == 3000
    with sqlite3.connect(str(path)) as db:
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        assert db.execute("PRAGMA freelist_count").fetchone()[0] == 0
    assert os.path.getsize(path) < before / 4


@pytest.mark.parametrize("name, archive, error", [
    ("A_1_20240301_120000.json", None, "cannot be read"),   # no archive of that day
    ("A_9_20240301_120000.json", "A_1_20240301_120000.json", "neither in the print-log folder"),
    ("A_1_20240301_120000.json", b"not a zip", "archive of the print-log file"),
    ("notes.json", None, "names no day"),
    ("../A_1_20240301_120000.json", None, "names no print-log file"),
])
def test_an_order_missing_from_its_archive_is_said(tmp_path, name, archive, error):
    folder = tmp_path / "archive"
    folder.mkdir()
    path = folder / "2024-03-01.zip"
    if isinstance(archive, bytes):
        path.write_bytes(archive)
    elif archive:
        with zipfile.ZipFile(path, "w") as zip_file:
            zip_file.writestr(archive, "{}")
    with pytest.raises(stored_order.StoredOrderError, match=error):
        stored_order.read_archived(tmp_path, name)


# The launcher -------------------------------------------------------------

@pytest.mark.parametrize("args, archived_files", [
    ((), 8),                                         # the default: 90 days, archived
    (("--keep-days", "90", "--archive-print-logs", "no"), 0),
])
def test_the_launcher_runs_a_pass_at_its_start(tmp_path, args, archived_files):
    orders = make_folder(tmp_path, datetime.date.today())
    with Launcher(tmp_path) as server:
        server.start(["--port", "12345", *args]).wait_listening()
        wait_for(lambda: "print logs" in server.stderr(), WAIT, "the retention pass")
        result = server.stop()
    assert result.returncode == 0, result.stderr
    left = set(os.listdir(tmp_path / "printlog")) - {"archive"}
    assert len(orders) - len(left) == 8
    in_archives = {}
    for day, _ in orders.values():
        in_archives.update(members(tmp_path / "printlog", day))
    assert len(in_archives) == archived_files
    assert all(orders[name][1] == data for name, data in in_archives.items())
    assert len(journal_days(tmp_path)) == len(AGES) - 4


def test_a_journal_without_its_tables_yet_is_left_alone(tmp_path, capsys):
    """The server makes its journal's file before its tables: a pass that
    comes in between deletes nothing and says nothing."""
    journal = tmp_path / "journal.sqlite3"
    sqlite3.connect(str(journal)).execute("PRAGMA journal_mode=WAL").fetchall()
    (tmp_path / "printlog").mkdir()
    assert retention.run_pass(90, tmp_path / "printlog", journal) == (0, 0)
    assert capsys.readouterr().err == ""
