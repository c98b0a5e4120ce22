"""The replies of the latest reprints, kept in the page's memory under a
random name, so that the POST of a reprint can redirect to a page that shows
its reply: a refresh of that page shows the reply again and sends nothing."""
import collections
import secrets
import threading

KEEP = 256


class ReprintReplies:
    def __init__(self):
        self._kept = collections.OrderedDict()
        self._lock = threading.Lock()

    def keep(self, seq, reply):
        """The name under which `reply` of a reprint of journal row `seq` is kept."""
        name = secrets.token_urlsafe(12)
        with self._lock:
            self._kept[name] = (seq, reply)
            while len(self._kept) > KEEP:
                self._kept.popitem(last=False)
        return name

    def get(self, seq, name):
        """The reply kept under `name` for row `seq`, or None."""
        with self._lock:
            kept = self._kept.get(name)
        return kept[1] if kept and kept[0] == seq else None
