"""The working folder's free space and free inodes. Below LOW_FRACTION (or
LOW_BYTES of space) the watch says so once on standard error and in the log
file, and once more when it has recovered; meanwhile the small JSON file
journal.sqlite3-storage beside the journal says why ({"low": TEXT}), for the
page; no file means enough room. Below FLOOR_FRACTION the launcher does not
start."""
import collections
import json
import logging
import os
import shutil

from . import notices
from .store import JOURNAL_FILE, STORAGE_SUFFIX

LOW_FRACTION = 0.05
LOW_BYTES = 1 << 30
FLOOR_FRACTION = 0.01

Storage = collections.namedtuple("Storage", "free_bytes total_bytes free_inodes total_inodes")

_LOW = "the working folder {folder} is low on storage: {why}; orders fail once it is full"
_RECOVERED = "the working folder {folder} has room again: {why}"
_REFUSED = "the working folder {folder} is nearly full: {why}; not started"
_UNMEASURED = "the working folder {folder} cannot be measured: {error}"


def measure(folder):
    if not hasattr(os, "statvfs"):   # Windows: space only, no inode count
        usage = shutil.disk_usage(str(folder))
        return Storage(usage.free, usage.total, 0, 0)
    status = os.statvfs(str(folder))
    return Storage(status.f_bavail * status.f_frsize, status.f_blocks * status.f_frsize,
                   status.f_favail, status.f_files)


def _mib(count):
    return "%.1f MiB" % (count / (1 << 20))


def _share(free, total):
    return "%.1f%%" % (100.0 * free / total) if total else "100%"


def describe(storage):
    """Free space and inodes in words."""
    space = "%s free (%s)" % (_mib(storage.free_bytes),
                              _share(storage.free_bytes, storage.total_bytes))
    if not storage.total_inodes:   # a file system without an inode count
        return space
    return "%s, %d inodes free (%s)" % (space, storage.free_inodes,
                                        _share(storage.free_inodes, storage.total_inodes))


def below(storage, fraction, least_bytes=0):
    """Whether space or inodes are below `fraction` of their total, or the
    space below `least_bytes`."""
    def short(free, total):
        return total > 0 and free < fraction * total
    return (short(storage.free_bytes, storage.total_bytes) or storage.free_bytes < least_bytes
            or short(storage.free_inodes, storage.total_inodes))


def is_low(storage):
    return below(storage, LOW_FRACTION, LOW_BYTES)


def floor_problem(folder):
    """The line that stops the start when the folder is below the floor, or None."""
    storage = measure(folder)
    if below(storage, FLOOR_FRACTION):
        return _REFUSED.format(folder=os.path.abspath(str(folder)), why=describe(storage))
    return None


def status_path(journal=JOURNAL_FILE):
    return str(journal) + STORAGE_SUFFIX


def read_status(journal=JOURNAL_FILE):
    """Why the working folder of `journal` is low on storage, or None.
    OSError or ValueError for a file that cannot be read."""
    try:
        with open(status_path(journal), encoding="utf-8") as file:
            return str(json.load(file)["low"])
    except FileNotFoundError:
        return None


class Watch:
    """check() measures the folder and says when it turns low and when it
    recovers; the status file follows. A folder that cannot be measured, or
    a status file that cannot be written, is said once."""

    def __init__(self, folder=".", journal=JOURNAL_FILE):
        self._folder = os.path.abspath(str(folder))
        self._status = status_path(os.path.join(self._folder, str(journal)))
        self._low = None   # unknown until the first check
        self._failed = set()

    def check(self):
        try:
            storage = measure(self._folder)
        except OSError as error:
            self._say_once("measure", _UNMEASURED.format(folder=self._folder, error=error))
            return
        low = is_low(storage)
        if low == self._low:
            return
        why = describe(storage)
        if low:
            notices.say(_LOW.format(folder=self._folder, why=why))
        elif self._low:
            notices.say(_RECOVERED.format(folder=self._folder, why=why), logging.INFO)
        self._low = low
        self._show(_LOW.format(folder=self._folder, why=why) if low else None)

    def clear(self):
        """At the stop: the status file goes (nobody watches any more)."""
        self._show(None)

    def _show(self, text):
        try:
            if text is None:
                try:
                    os.remove(self._status)
                except FileNotFoundError:
                    pass   # nothing shown: what removing it means
                return
            partial = self._status + ".new"
            with open(partial, "w", encoding="utf-8") as file:
                json.dump({"low": text}, file)
            os.replace(partial, self._status)
        except OSError as error:
            self._say_once("status", "the storage state cannot be shown in %s (%s)"
                           % (self._status, error))

    def _say_once(self, kind, text):
        if kind not in self._failed:
            self._failed.add(kind)
            notices.say(text)
