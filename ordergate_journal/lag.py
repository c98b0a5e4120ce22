"""The journal's lag, readable from another process: while the server's
writer keeps rows in memory that the journal does not hold yet, the small
JSON file journal.sqlite3-lag beside the journal says how many
({"behind": N, "dropped": D}); no file means no lag. The writer replaces the
file whole (a reader never sees half of it) when the lag starts and when it
changes by a step, and removes it when the lag clears, at its start (one
left by a killed server) and at its stop."""
import json
import os
import sys

from .store import LAG_SUFFIX

# The file is written again once the lag has moved by a tenth of what it
# says (at least one row): a handful of writes from 1 to 100,000 rows.
_STEP_FRACTION = 10


def lag_path(journal):
    return str(journal) + LAG_SUFFIX


def read_lag(journal):
    """(rows behind, rows dropped) of the journal at path `journal`; (0, 0)
    when its writer is not behind. OSError or ValueError for a file that
    cannot be read."""
    try:
        with open(lag_path(journal), encoding="utf-8") as file:
            shown = json.load(file)
    except FileNotFoundError:
        return 0, 0
    return int(shown["behind"]), int(shown["dropped"])


class LagFile:
    """The writer's side: show(behind, dropped) after each step of the
    writer; the file is only touched when what it says should change. A
    file that cannot be written is said once on standard error."""

    def __init__(self, journal):
        self._path = lag_path(journal)
        self._shown = None   # (behind, dropped) in the file, None: no file
        self._failed = False

    def clear(self):
        self._shown = (0, 0)   # whatever is there goes
        self.show(0, 0)

    def show(self, behind, dropped):
        if not self._due(behind, dropped):
            return
        try:
            if behind:
                self._write(behind, dropped)
            else:
                self._remove()
        except OSError as error:
            self._say_once(error)
            return
        self._shown = (behind, dropped) if behind else None

    def _due(self, behind, dropped):
        if self._shown is None:
            return behind > 0
        shown_behind, shown_dropped = self._shown
        step = max(1, shown_behind // _STEP_FRACTION)
        return behind == 0 or dropped != shown_dropped or abs(behind - shown_behind) >= step

    def _write(self, behind, dropped):
        partial = self._path + ".new"
        with open(partial, "w", encoding="utf-8") as file:
            json.dump({"behind": behind, "dropped": dropped}, file)
        os.replace(partial, self._path)

    def _remove(self):
        try:
            os.remove(self._path)
        except FileNotFoundError:
            pass   # no lag shown: what removing it means

    def _say_once(self, error):
        if self._failed:
            return
        self._failed = True
        print("ordergate-server: the journal's lag cannot be shown in %s (%s)" % (
            self._path, error), file=sys.stderr, flush=True)
