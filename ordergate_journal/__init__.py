"""The order journal: one row for every order the server answered, in
journal.sqlite3 of the server's working folder. The server's launcher
writes it (Journal); the operator's page reads it and adds its reprint
marks (queries)."""
from .store import JOURNAL_FILE, OUTCOMES, connect
from .writer import Journal

__all__ = ["JOURNAL_FILE", "OUTCOMES", "Journal", "connect"]
