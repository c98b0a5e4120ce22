"""The server's side of the journal: Journal, whose record is the server
module's order hook, is written in C++ through SQLite's C API (the module
ordergate_journal_writer): each event's row committed before the reply, or
kept in memory and written by a writer thread while the journal cannot be
written, each kind of failure said when it starts and when it clears, the
lag shown beside the journal (lag.py). label_parts is the label rule for
an event whose label is not in the server's own form."""
import json
# The interpreter's SQLite library, loaded before the writer's module that
# links it: on Windows it is found so from any folder.
import sqlite3  # noqa: F401

from .store import layout_key


def label_parts(label):
    """(the contents as a JSON list, the layout's key, the layout text) of an
    event's label, a JSON text; Nones without one (a refused field) and for
    one that is not the server's JSON."""
    try:
        label = json.loads(label or "null")
        contents, layout = label["contents"], label["layout"]
    except (ValueError, TypeError, KeyError):
        return None, None, None
    if not isinstance(contents, list) or not (layout is None or isinstance(layout, str)):
        return None, None, None
    text = json.dumps(contents, ensure_ascii=False)
    return text, (None if layout is None else layout_key(layout)), layout


from ordergate_journal_writer import IDENTITY_CHECK_SECONDS, Journal  # noqa: E402,F401
