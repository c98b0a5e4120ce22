"""The replies of the latest reprints, kept in the page's memory under a
random name, so that the POST of a reprint can redirect to a page that shows
its reply: first that it is on its way, then the reply once it came; a
refresh of that page shows the reply again and sends nothing."""
from .kept import Kept

KEEP = 256
PENDING = {"pending": True, "code": None, "msg": None, "problem": None}


class ReprintReplies:
    def __init__(self):
        self._kept = Kept(KEEP)   # name -> (seq, reply)

    def keep(self, seq):
        """The name under which the reply of a reprint of journal row `seq`
        will be kept; until it comes, PENDING."""
        return self._kept.keep((seq, PENDING))

    def settle(self, name, reply):
        """Keeps `reply` ({"code", "msg", "problem"}) under `name`, if it is still kept."""
        with self._kept.lock:
            kept = self._kept.get(name)
            if kept is not None:
                self._kept.replace(name, (kept[0], dict(reply, pending=False)))

    def get(self, seq, name):
        """The reply kept under `name` for row `seq`, or None."""
        kept = self._kept.get(name)
        return kept[1] if kept and kept[0] == seq else None
