"""The single-use token of a reprint's confirmation: the first POST of a
token starts the reprint; any later POST of it (a double click, the back
button, a second tab) starts nothing and is sent to the first one's reply.
The tokens of the latest KEEP confirmations are kept."""
from .kept import Kept

KEEP = 1024
FIELD = "once"


class ReprintTokens:
    def __init__(self):
        self._kept = Kept(KEEP, name_bytes=16)   # token -> (row, reply name or None)

    def issue(self, seq):
        return self._kept.keep((seq, None))

    def use(self, seq, token, start):
        """(reply name, whether this POST started it): `start()` is called
        for the first use of a token of row `seq` and names its reply; None
        for a token not issued for the row (or no longer kept)."""
        with self._kept.lock:
            kept = self._kept.get(token)
            if kept is None or kept[0] != seq:
                return None, False
            if kept[1] is not None:
                return kept[1], False
            name = start()
            self._kept.replace(token, (seq, name))
            return name, True
