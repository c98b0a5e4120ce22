"""The journal's lag for the page's header: how many rows the server's
writer keeps in memory that the journal does not hold yet, read from the
file it keeps beside the journal while it is behind."""
from ordergate_journal.lag import read_lag


_UNREADABLE = (OSError, ValueError, KeyError, TypeError)


def behind_rows(journal):
    """The rows the server's writer holds that the journal does not yet, or
    None when the lag file cannot be read."""
    try:
        return read_lag(journal)[0]
    except _UNREADABLE:
        return None


def lag_text(journal):
    """"journal behind by N rows" (with the rows dropped, if any) while the
    server's writer is behind, else None; a file that cannot be read says so."""
    try:
        behind, dropped = read_lag(journal)
    except _UNREADABLE as error:
        return "journal lag unknown (%s)" % error
    if not behind and not dropped:
        return None
    text = "journal behind by %d rows" % behind
    return text + (", %d dropped" % dropped if dropped else "")
