"""Values the page keeps in memory under a new random name each (a
reprint's reply, a batch's replies, a confirmation's single-use token): the
latest `keep` of them, the oldest dropped first."""
import collections
import secrets
import threading


class Kept:
    def __init__(self, keep, name_bytes=12):
        self._keep = keep
        self._name_bytes = name_bytes
        self._kept = collections.OrderedDict()
        # Held by each method; a caller holds it too around a look and a
        # change that must be one step (a thread may take it again inside).
        self.lock = threading.RLock()

    def keep(self, value):
        """The new name under which `value` is kept."""
        name = secrets.token_urlsafe(self._name_bytes)
        with self.lock:
            self._kept[name] = value
            while len(self._kept) > self._keep:
                self._kept.popitem(last=False)
        return name

    def get(self, name):
        """The value kept under `name`, or None."""
        with self.lock:
            return self._kept.get(name)

    def replace(self, name, value):
        """Keeps `value` under `name`, in its place, if the name is still kept."""
        with self.lock:
            if name in self._kept:
                self._kept[name] = value
