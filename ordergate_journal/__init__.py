"""The order journal: one row for every order the server answered, in
journal.sqlite3 of the server's working folder. The server's launcher
writes it (Journal); the operator's page reads it and adds its reprint
marks (queries). Journal, the compiled writer, is imported only when it is
asked for, so that the page and the tools read the journal without it."""
from .store import JOURNAL_FILE, OUTCOMES, connect

__all__ = ["JOURNAL_FILE", "OUTCOMES", "Journal", "connect"]


def __getattr__(name):
    if name == "Journal":
        from .writer import Journal
        return Journal
    raise AttributeError("module %r has no attribute %r" % (__name__, name))
