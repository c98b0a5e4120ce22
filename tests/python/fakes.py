"""A printer library stand-in that records every call."""
import threading

OPERATIONS = ("openportW", "sendcommandW", "windowsfont", "printlabelW", "closeport",
              "sendBinaryData")


class FakeLibrary:
    """Has the six library operations as attributes; each call is recorded
    as (name, *args) in `calls`.

    results: name -> value returned (default 1, sendBinaryData 0)
    fail:    name -> (n, exception): the n-th call (1-based) of that
             operation raises the exception after being recorded
    missing: names that are not attributes at all
    """

    def __init__(self, results=None, fail=None, missing=()):
        self.calls = []
        self.threads = []
        self.results = dict.fromkeys(OPERATIONS, 1)
        self.results["sendBinaryData"] = 0
        self.results.update(results or {})
        self.fail = dict(fail or {})
        self.missing = set(missing)
        self._counts = dict.fromkeys(OPERATIONS, 0)
        self._lock = threading.Lock()

    def __getattr__(self, name):
        if name.startswith("_") or name in self.missing or name not in OPERATIONS:
            raise AttributeError(name)

        def operation(*args):
            with self._lock:
                self.calls.append((name, *args))
                self.threads.append(threading.get_ident())
                self._counts[name] += 1
                count = self._counts[name]
            nth, error = self.fail.get(name, (None, None))
            if nth == count:
                raise error
            return self.results[name]

        operation.__name__ = name
        return operation

    def names(self):
        return [call[0] for call in self.calls]
