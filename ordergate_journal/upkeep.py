"""The launcher's upkeep thread: the storage watch every STORAGE_SECONDS and
the retention pass at the start and every RETENTION_SECONDS, off the order
path. stop() ends it at the interpreter's exit; a pass in progress is left
where it is, which a pass cut short at any point allows."""
import atexit
import os
import sqlite3
import threading
import time

from . import notices, retention
from .storage import Watch

STORAGE_SECONDS = 60
RETENTION_SECONDS = 3600
STOP_SECONDS = 1.0

_NOT_SWITCHED = "the journal {path} cannot be switched to incremental vacuum: {error}"


class Upkeep:
    def __init__(self, keep_days, archive, journal, print_log):
        self._keep_days = keep_days
        self._archive = archive
        self._journal = journal
        self._print_log = print_log
        self._watch = Watch()
        self._stopped = threading.Event()
        self._thread = threading.Thread(target=self._run, name="ordergate-upkeep", daemon=True)

    def start(self):
        # The first look at the storage is the start-up's own, so that a low
        # folder is said before anything else of the start can fail.
        self._watch.check()
        self._thread.start()

    def stop(self, timeout=STOP_SECONDS):
        self._stopped.set()
        self._thread.join(timeout)
        self._watch.clear()

    def _run(self):
        next_pass = time.monotonic()
        while not self._stopped.is_set():
            if self._keep_days > 0 and time.monotonic() >= next_pass:
                retention.run_pass(self._keep_days, self._print_log, self._journal,
                                   self._archive)
                next_pass = time.monotonic() + RETENTION_SECONDS
            if self._stopped.wait(STORAGE_SECONDS):
                return
            self._watch.check()


def start(keep_days, archive, journal, print_log):
    """Switches an existing journal (None: no journal) to incremental vacuum
    when rows are to be deleted, then starts the upkeep thread, stopped at
    the interpreter's exit."""
    if journal is not None and keep_days > 0 and os.path.isfile(journal):
        try:
            retention.switch_to_incremental_vacuum(journal)
        except (sqlite3.Error, OSError) as error:
            notices.say(_NOT_SWITCHED.format(path=journal, error=error))
    upkeep = Upkeep(keep_days, archive, journal, print_log)
    upkeep.start()
    atexit.register(upkeep.stop)
    return upkeep
