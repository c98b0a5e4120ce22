"""The working folder's storage state for the page's header, read from the
status file the server's storage watch keeps beside the journal while the
folder is low."""
from ordergate_journal.storage import read_status


def storage_text(journal):
    """Why the folder is low on storage while it is, else None; a file that
    cannot be read says so."""
    try:
        return read_status(journal)
    except (OSError, ValueError, KeyError, TypeError) as error:
        return "storage state unknown (%s)" % error
