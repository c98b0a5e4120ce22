"""Units: ordergate/connection.cpp, message.cpp, orders.cpp, keys.cpp (hostile messages).
Protocol fuzzing: hostile messages on many connections at once, for a
bounded time, against the server with the printer library.

ORDERGATE_FUZZ_SECONDS (20), ORDERGATE_FUZZ_CONNECTIONS (16) and
ORDERGATE_FUZZ_SEED (random, shown on failure) set the run; `make
fuzz-protocol` runs it for ten minutes.
"""
import collections
import os
import random
import socket
import threading
import time

import pytest

import protocol_fuzz as fuzz
import child_server as child

pytestmark = pytest.mark.slow

SECONDS = float(os.environ.get("ORDERGATE_FUZZ_SECONDS", "20"))
CONNECTIONS = int(os.environ.get("ORDERGATE_FUZZ_CONNECTIONS", "16"))
SEED = int(os.environ.get("ORDERGATE_FUZZ_SEED", random.randrange(2 ** 32)))
MOST_MESSAGES = 10 ** 7          # per connection, besides the time limit
REPLY_WAIT = 30.0
MOST_FAILURES = 20


class Worker(threading.Thread):
    """Sends messages on one connection (a new one after each close) and
    compares every answer with the expected one."""

    def __init__(self, port, index, deadline):
        super().__init__(name="fuzz-%d" % index)
        self.port, self.deadline = port, deadline
        self.messages = fuzz.Messages(SEED * 1000 + index)
        self.first = list(self.messages.every_member_with_every_type()) if index == 0 else []
        self.outcomes = collections.Counter()
        self.stored = collections.Counter()   # print-log file texts the server must write
        self.failures = []
        self.sent = 0
        self.connections = 0

    def connect(self):
        self.connections += 1
        return socket.create_connection(("127.0.0.1", self.port), timeout=REPLY_WAIT)

    def answer(self, sock, message, expected):
        """The reply: read until it is one of the expected ones, as long as
        the longest, or the connection ends."""
        longest = max(len(e) for e in expected)
        try:
            sock.sendall(message)
            data = b""
            while not (data and (data in expected or len(data) >= longest)):
                piece = sock.recv(max(longest - len(data), 1))
                if not piece:
                    break
                data += piece
            return data
        except (ConnectionResetError, BrokenPipeError):
            return b""
        except socket.timeout:
            return b"<no answer in %.0f s>" % REPLY_WAIT

    def run(self):
        sock = self.connect()
        try:
            while (time.monotonic() < self.deadline and self.sent < MOST_MESSAGES
                   and len(self.failures) < MOST_FAILURES):
                message = self.first.pop(0) if self.first else next(self.messages)
                expected, stored = fuzz.expect(message)
                got = self.answer(sock, message, expected)
                self.sent += 1
                self.outcomes[got if got in expected else min(expected)] += 1
                if stored is not None:
                    self.stored[stored] += 1
                if got not in expected:
                    self.failures.append((message, expected, got))
                if got not in expected or got == fuzz.CLOSED:
                    sock.close()
                    sock = self.connect()
        finally:
            sock.close()


def test_hostile_messages_on_many_connections(tmp_path):
    child.raise_open_files(4 * CONNECTIONS + 64)
    with child.Server(tmp_path / "run", timeout=REPLY_WAIT, env={"TSCLIB_PNG": "0"}) as server:
        started = time.monotonic()
        workers = [Worker(server.port, i, started + SECONDS) for i in range(CONNECTIONS)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join(SECONDS + 4 * REPLY_WAIT)
        elapsed = time.monotonic() - started
        assert not any(w.is_alive() for w in workers), "a connection hangs"
        assert server.alive(), "the server died (seed %d)" % SEED

        failures = [f for w in workers for f in w.failures]
        assert not failures, "seed %d: %d answers differ, first ones (message, expected, got):\n%s" % (
            SEED, len(failures), "\n".join(repr(f) for f in failures[:5]))
        with server.connect() as client:  # still serving as before
            assert client.ask(b"hello tcp") == child.PROBE_ANSWER
            assert client.ask(child.print_order(id="after")) == child.PRINTED
        assert server.stop() == 0

    outcomes = sum((w.outcomes for w in workers), collections.Counter())
    sent = sum(w.sent for w in workers)
    print("\nfuzz: seed %d, %d messages on %d connections (%d opened) in %.1f s, no crash; %s" % (
        SEED, sent, CONNECTIONS, sum(w.connections for w in workers), elapsed,
        {k.decode(errors="replace")[:40] or "closed": v for k, v in outcomes.items()}))

    # One print-log file for every order that got as far as printing, with
    # the order's text; none for anything that was rejected.
    expected = sum((w.stored for w in workers), collections.Counter())
    files = server.print_logs()
    written = collections.Counter(p.read_text("utf-8") for p in files if "after" not in p.name)
    assert written == expected, "seed %d: print-log files differ from the orders" % SEED

    # An exception ends a connection only where the printer module refuses
    # a label field.
    assert server.stderr().count("Exception in thread") == outcomes[fuzz.CLOSED]

    for text, where in ((server.all_logs(), "tcpserve.log"), (server.stderr(), "standard error"),
                        (server.stdout(), "standard output")):
        for key in (child.PRINT_KEY, child.FEED_KEY):
            assert key not in text, "seed %d: a key in %s" % (SEED, where)
