"""The printer's status byte (the answer to ESC ! ?) in words, one table
for the page and the status tool. A bit the table does not name is told
with its value, so that no fault reads as nothing."""

STATUS_QUERY = "1B 21 3F"  # ESC ! ?

# The bits of the status byte, in the order they are told.
STATUS_BITS = (
    (0x01, "cover open"),
    (0x02, "paper jam"),
    (0x04, "out of paper"),
    (0x08, "out of ribbon"),
    (0x10, "paused"),
    (0x20, "printing"),
    (0x80, "offline or other error"),
)
_PRINTING = 0x20


def words(status):
    """(text, level) of a status byte, or of -1 for no answer; level ok,
    busy, problem or unknown."""
    if status < 0:
        return "no answer", "unknown"
    if status == 0:
        return "ready", "ok"
    found = [text for bit, text in STATUS_BITS if status & bit]
    unnamed = status & ~sum(bit for bit, _ in STATUS_BITS)
    if unnamed:
        found.append("status bits 0x%02x" % unnamed)
    return ", ".join(found), "busy" if status == _PRINTING else "problem"
