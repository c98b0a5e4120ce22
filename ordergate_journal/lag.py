"""The journal's lag, readable from another process: while the server's
writer keeps rows in memory that the journal does not hold yet, the small
JSON file journal.sqlite3-lag beside the journal says how many
({"behind": N, "dropped": D}); no file means no lag. The writer
(journal_writer/lag_file.cpp) replaces the file whole when the lag starts
and when it changes by a step, and removes it when the lag clears."""
import json

from .store import LAG_SUFFIX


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
