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

    def look(self):
        """The storage watch's first look: the start-up's own, so that a low
        folder is said before anything else of the start can fail."""
        self._watch.check()

    def start(self):
        """Switches an existing journal to incremental vacuum when rows are
        to be deleted, then starts the thread, stopped at the interpreter's
        exit: only once the start-up's checks passed, so that a start that is
        refused changes nothing in the folder."""
        journal = self._journal
        if journal is not None and self._keep_days > 0 and os.path.isfile(journal):
            try:
                retention.switch_to_incremental_vacuum(journal)
            except (sqlite3.Error, OSError) as error:
                notices.say(_NOT_SWITCHED.format(path=journal, error=error))
        self._thread.start()
        atexit.register(self.stop)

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

