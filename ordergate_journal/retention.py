"""Retention: journal rows and print logs of days older than the days kept.

Journal rows go in small transactions, each holding the write lock for a
moment only, so that the server's writer (which waits a few milliseconds for
a lock) is never turned away; the freed pages go back to the file system by
incremental vacuum. Print-log files are kept by the day in their name
(`<id>_<YYYYmmdd_HHMMSS>[_<n>].json`), not their file's time: those of an old
day are moved into printlog/archive/YYYY-MM-DD.zip, or deleted when archiving
is off.

An archive is written as a new file beside the old, synced and renamed over
it, and only then are its files deleted: a pass cut short at any point loses
nothing and, on the next pass, a file already in its archive with the same
bytes is deleted, while one whose bytes differ is kept and said."""
import datetime
import logging
import os
import re
import shutil
import sqlite3
import time
import zipfile

from . import notices
from .store import connect

ARCHIVE_FOLDER = "archive"
# Journal rows deleted in one transaction, and the pause between two, which
# leaves the write lock to the server's writer.
DELETE_BATCH = 200
BATCH_PAUSE_SECONDS = 0.005
# Pages given back in one incremental-vacuum step.
VACUUM_PAGES = 256
# How long the retention's own statements wait for the server's writer.
WAIT_SECONDS = 1.0
# A journal without incremental vacuum is switched at start-up (one VACUUM)
# only up to this size: a larger one would hold the start too long.
SWITCH_LIMIT_BYTES = 64 * 1024 * 1024
# Every member of an archive gets this time, so that the same files make
# the same archive.
_ENTRY_TIME = (1980, 1, 1, 0, 0, 0)
_ENTRY_MODE = 0o100644 << 16
_COMPRESSION = zipfile.ZIP_DEFLATED
_COMPRESS_LEVEL = 6
_COPY_CHUNK = 1 << 20

_NAME_TIME = re.compile(r"_(\d{8})_\d{6}(?:_\d+)?\.json\Z")

_NOT_SWITCHED = ("the journal {path} is {size} bytes, too large to switch to incremental vacuum "
                 "at start-up; rows are still deleted, the file keeps its size until "
                 "`VACUUM` runs on it while the server is stopped")
_DIFFERS = ("the print log {name} differs from its copy in {archive}; "
            "the file is kept")
_PASS = "retention: {rows} journal rows of days before {day} deleted, {files} print logs {went}"
_FAILED = "retention could not finish ({what}): {error}"


def _step(name):
    """Called at each step of an archive's making; a test replaces it to
    stop the pass there."""


def cutoff_day(keep_days, today=None):
    """The first day kept: everything of an earlier day goes."""
    today = today or datetime.date.today()
    return today - datetime.timedelta(days=keep_days)


# The journal ------------------------------------------------------------

def switch_to_incremental_vacuum(path):
    """Makes the journal give freed pages back by incremental vacuum; a
    journal larger than SWITCH_LIMIT_BYTES is left as it is and said."""
    connection = connect(path, mode="rw", timeout=WAIT_SECONDS)
    try:
        if connection.execute("PRAGMA auto_vacuum").fetchone()[0] == 2:
            return
        size = os.path.getsize(path)
        if size > SWITCH_LIMIT_BYTES:
            notices.say(_NOT_SWITCHED.format(path=path, size=size))
            return
        connection.execute("PRAGMA auto_vacuum=INCREMENTAL")
        connection.execute("VACUUM")
    finally:
        connection.close()


def _in_batches(connection, statement, argument):
    """Runs `statement` (which deletes at most DELETE_BATCH rows) until it
    deletes none; the rows deleted."""
    deleted = 0
    while True:
        connection.execute("BEGIN IMMEDIATE")
        try:
            count = connection.execute(statement, (argument, DELETE_BATCH)).rowcount
            connection.execute("COMMIT")
        except BaseException:
            if connection.in_transaction:
                connection.execute("ROLLBACK")
            raise
        deleted += count
        if count < DELETE_BATCH:
            return deleted
        time.sleep(BATCH_PAUSE_SECONDS)


_OLD_ORDERS = """DELETE FROM orders WHERE seq IN
                 (SELECT seq FROM orders WHERE day < ? ORDER BY day LIMIT ?)"""
# A reprint goes with its own day; the order it reprinted may have gone before.
_OLD_REPRINTS = """DELETE FROM reprints WHERE seq IN
                   (SELECT seq FROM reprints WHERE time < ? ORDER BY seq LIMIT ?)"""


def prune_journal(path, first_kept):
    """Deletes the journal's rows of days before `first_kept` (a date) and
    gives their pages back; the orders deleted."""
    connection = connect(path, mode="rw", timeout=WAIT_SECONDS)
    try:
        # A journal the server is making at this moment has no tables yet.
        tables = {name for (name,) in connection.execute(
            "SELECT name FROM sqlite_master WHERE type = 'table'")}
        if not {"orders", "reprints"} <= tables:
            return 0
        day = first_kept.isoformat()
        _in_batches(connection, _OLD_REPRINTS, day)
        deleted = _in_batches(connection, _OLD_ORDERS, day)
        incremental = connection.execute("PRAGMA auto_vacuum").fetchone()[0] == 2
        while connection.execute("PRAGMA freelist_count").fetchone()[0] > 0:
            connection.execute("PRAGMA incremental_vacuum(%d)" % VACUUM_PAGES).fetchall()
            if not incremental:
                break   # not switched: the pages stay free in the file
            time.sleep(BATCH_PAUSE_SECONDS)
        return deleted
    finally:
        connection.close()


# The print logs ---------------------------------------------------------

def day_of(name):
    """The day in a print-log file's name, or None for another file."""
    match = _NAME_TIME.search(name)
    if not match:
        return None
    try:
        return datetime.datetime.strptime(match.group(1), "%Y%m%d").date()
    except ValueError:
        return None


def archive_name(day):
    return day.isoformat() + ".zip"


def archive_path(print_log, day):
    return os.path.join(str(print_log), ARCHIVE_FOLDER, archive_name(day))


def old_print_logs(print_log, first_kept):
    """{day: [file names]} of the print-log files of days before `first_kept`."""
    days = {}
    with os.scandir(str(print_log)) as entries:
        for entry in entries:
            day = day_of(entry.name)
            if day is not None and day < first_kept and entry.is_file(follow_symlinks=False):
                days.setdefault(day, []).append(entry.name)
    return days


def _same_bytes(archive, name, path):
    with archive.open(name) as kept, open(path, "rb") as file:
        while True:
            a, b = kept.read(_COPY_CHUNK), file.read(_COPY_CHUNK)
            if a != b:
                return False
            if not a:
                return True


def _entry(name):
    info = zipfile.ZipInfo(name, date_time=_ENTRY_TIME)
    info.compress_type = _COMPRESSION
    info.external_attr = _ENTRY_MODE
    info.create_system = 3
    return info


def _sync_folder(folder):
    """Makes a rename or removal in `folder` durable. Windows opens no
    folder for it: there its file system writes the change through."""
    if not hasattr(os, "O_DIRECTORY"):
        return
    descriptor = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def _write_archive(path, old, print_log, names):
    """The archive at `path` holding the members of `old` (an open archive
    or None) and the files `names` of the print-log folder, in name order:
    written beside it, synced, renamed over it."""
    partial = path + ".new"
    sources = {name: None for name in (old.namelist() if old else ())}
    sources.update({name: os.path.join(print_log, name) for name in names})
    with open(partial, "wb") as file:
        with zipfile.ZipFile(file, "w", _COMPRESSION, compresslevel=_COMPRESS_LEVEL) as archive:
            for name in sorted(sources):
                source = sources[name]
                with (old.open(name) if source is None else open(source, "rb")) as reader, \
                        archive.open(_entry(name), "w", force_zip64=True) as writer:
                    shutil.copyfileobj(reader, writer, _COPY_CHUNK)
        _step("written")
        file.flush()
        os.fsync(file.fileno())
    _step("synced")
    os.replace(partial, path)
    _sync_folder(os.path.dirname(path))
    _step("renamed")


def _delete(print_log, names):
    for name in names:
        os.remove(os.path.join(print_log, name))
        _step("deleted")
    if names:
        _sync_folder(print_log)


def archive_day(print_log, day, names):
    """Moves the files `names` of `day` into the day's archive; the files
    archived or found archived already (and deleted)."""
    print_log = str(print_log)
    path = archive_path(print_log, day)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    old = zipfile.ZipFile(path) if os.path.exists(path) else None
    try:
        kept = set(old.namelist()) if old else set()
        done, new = [], []
        for name in sorted(names):
            if name not in kept:
                new.append(name)
            elif _same_bytes(old, name, os.path.join(print_log, name)):
                done.append(name)
            else:
                notices.say(_DIFFERS.format(name=name, archive=path))
        if new:
            _write_archive(path, old, print_log, new)
    finally:
        if old:
            old.close()
    if new:
        new = _held(path, print_log, new)
    _delete(print_log, done + new)
    return len(done) + len(new)


def _held(path, print_log, names):
    """Of the files `names`, those that the archive now at `path` holds with
    the same bytes; each other one is kept and said. Another pass (a second
    server started in the folder by mistake) may have written the archive
    meanwhile: a file leaves the folder only for an archive that has it."""
    held = []
    with zipfile.ZipFile(path) as archive:
        members = set(archive.namelist())
        for name in names:
            if name in members and _same_bytes(archive, name, os.path.join(print_log, name)):
                held.append(name)
            else:
                notices.say(_DIFFERS.format(name=name, archive=path))
    return held


def delete_day(print_log, day, names):
    """Deletes the files `names` of `day`, not archived; how many."""
    _delete(str(print_log), sorted(names))
    return len(names)


# A pass -----------------------------------------------------------------

def run_pass(keep_days, print_log, journal=None, archive=True, today=None):
    """One pass: the journal's old rows (when `journal` names one) and the
    old print logs, archived or deleted. Says what it did, and what failed,
    on standard error; (rows deleted, print logs moved)."""
    if keep_days <= 0:
        return 0, 0
    first_kept = cutoff_day(keep_days, today)
    rows = files = 0
    # A journal that is no file is the writer's to say.
    if journal is not None and os.path.isfile(str(journal)):
        try:
            rows = prune_journal(str(journal), first_kept)
        except (sqlite3.Error, OSError) as error:
            notices.say(_FAILED.format(what=journal, error=error))
    try:
        days = old_print_logs(print_log, first_kept)
    except OSError as error:
        notices.say(_FAILED.format(what=print_log, error=error))
        days = {}
    move = archive_day if archive else delete_day
    for day in sorted(days):
        try:
            files += move(print_log, day, days[day])
        except (OSError, zipfile.BadZipFile) as error:
            notices.say(_FAILED.format(what=archive_path(print_log, day), error=error))
    if rows or files:
        notices.say(_PASS.format(rows=rows, files=files, day=first_kept.isoformat(),
                                 went="archived" if archive else "deleted"), logging.INFO)
    return rows, files
