"""The replies of the latest reprints, kept in the page's memory under a
random name, so that the POST of a reprint can redirect to a page that shows
its reply: first that it is on its way, then the reply once it came; a
refresh of that page shows the reply again and sends nothing."""
import collections
import secrets
import threading

KEEP = 256
PENDING = {"pending": True, "code": None, "msg": None, "problem": None}


class ReprintReplies:
    def __init__(self):
        self._kept = collections.OrderedDict()
        self._lock = threading.Lock()

    def keep(self, seq):
        """The name under which the reply of a reprint of journal row `seq`
        will be kept; until it comes, PENDING."""
        name = secrets.token_urlsafe(12)
        with self._lock:
            self._kept[name] = (seq, PENDING)
            while len(self._kept) > KEEP:
                self._kept.popitem(last=False)
        return name

    def settle(self, name, reply):
        """Keeps `reply` ({"code", "msg", "problem"}) under `name`, if it is still kept."""
        with self._lock:
            if name in self._kept:
                self._kept[name] = (self._kept[name][0], dict(reply, pending=False))

    def get(self, seq, name):
        """The reply kept under `name` for row `seq`, or None."""
        with self._lock:
            kept = self._kept.get(name)
        return kept[1] if kept and kept[0] == seq else None
