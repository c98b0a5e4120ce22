"""The printers' state, asked as the status tool (ordergate-printer-status)
asks it: the printer library's status query (ESC ! ?, the status byte), in
the page's own process, in the tool's words. A CUPS queue answers from its
queue state and a virtual: printer is always ready; a network or device
printer (tcp:, dev:) is "unknown": asking it would open the printer while
the server may be printing on it. Answers are kept a few seconds, so that
many open pages ask no more often; a printer that cannot be opened is asked
again only after a minute, since each failed open writes the library's
reason to standard error (the unit's log)."""
import ctypes
import sys
import threading
import time

from ordergate_common.status_words import STATUS_QUERY, words

KEEP_SECONDS = 3.0
KEEP_UNOPENED_SECONDS = 60.0
_NOT_ASKED = ("tcp:", "dev:")


def _kept_for(answer):
    return KEEP_UNOPENED_SECONDS if answer["state"] == "cannot be opened" else KEEP_SECONDS


class PrinterStates:
    """Asks the library at `library_path` for each printer's state."""

    def __init__(self, library_path):
        self._library_path = library_path
        self._library = None
        self._lock = threading.Lock()
        self._kept = {}

    def state(self, name):
        """{"name", "state", "level"} of one printer."""
        if sys.platform == "win32":
            return {"name": name, "state": "unknown (asked on Linux only)", "level": "unknown"}
        if name.startswith(_NOT_ASKED):
            return {"name": name, "state": "unknown (not asked while it may be printing)",
                    "level": "unknown"}
        with self._lock:
            kept = self._kept.get(name)
            if kept and time.monotonic() - kept[0] < _kept_for(kept[1]):
                return kept[1]
            answer = self._ask(name)
            self._kept[name] = (time.monotonic(), answer)
            return answer

    def _ask(self, name):
        try:
            library = self._loaded()
        except OSError as error:
            return {"name": name, "state": "unknown (no printer library: %s)" % error,
                    "level": "unknown"}
        if library.openportW(ctypes.c_wchar_p(name)) != 1:
            return {"name": name, "state": "cannot be opened", "level": "problem"}
        try:
            status = library.sendBinaryData(ctypes.c_wchar_p(STATUS_QUERY))
        finally:
            library.closeport()
        text, level = words(status)
        return {"name": name, "state": text, "level": level}

    def _loaded(self):
        if self._library is None:
            self._library = ctypes.CDLL(str(self._library_path))
        return self._library
