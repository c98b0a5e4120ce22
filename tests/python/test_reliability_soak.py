"""Units: ordergate/listener.cpp, connection.cpp, orders.cpp, print_log.cpp (under load).
Soak: many print orders over many connections at once against the
launcher with the project's printer library. Nothing is lost, nothing is
written twice, and the server gives back what the load took.

ORDERGATE_SOAK_ORDERS (1,000) and ORDERGATE_SOAK_CONNECTIONS (20) set the
load; `make soak` runs 10,000 over 50.
"""
import collections
import json
import os
import re
import socket
import struct
import threading
import time

import pytest

import child_server as child
from launcher_binary import Launcher
from support import PRINTER_LIBRARY, wait_for

ORDERS = int(os.environ.get("ORDERGATE_SOAK_ORDERS", "1000"))
CONNECTIONS = int(os.environ.get("ORDERGATE_SOAK_CONNECTIONS", "20"))
IDS = 7                       # ids repeat, so that orders share names within a second
RESIDENT_GROWTH_KIB = 24 << 10
REPLY_WAIT = 60.0
QR = re.compile(rb'^QRCODE 140,800,M,4,A,90,M2,S7,"(SOAK-\d+)"\r?$', re.M)
PRINT = re.compile(rb"^PRINT 1,1\r?$", re.M)


def order(serial):
    return child.print_order(id="S%d" % (serial % IDS), QR0="SOAK-%d" % serial, serial=serial,
                          pushtoNextHome=serial % 5 == 0)


def run_load(launcher, serials, connections):
    """Sends the orders of `serials` over `connections` connections at once
    to `launcher`; returns the replies by serial."""
    replies = {}
    lock = threading.Lock()

    def client(share):
        with launcher.connect(REPLY_WAIT) as sock:
            for serial in share:
                sock.sendall(order(serial))
                answer = sock.recv(4096)
                with lock:
                    replies[serial] = answer

    threads = [threading.Thread(target=client, args=(serials[i::connections],))
               for i in range(connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(REPLY_WAIT * len(serials))
    return replies


# Threads that a server starts only when it first needs them.
LAZY_THREADS = 1


@pytest.mark.slow
def test_soak(tmp_path):
    child.raise_open_files(CONNECTIONS + 64)
    run = tmp_path / "run"
    (run / "labels").mkdir(parents=True)
    with Launcher(run, env=child.KEY_ENV, library=PRINTER_LIBRARY) as launcher:
        launcher.start().wait_listening()
        pid = launcher.process.pid
        # The launcher's own threads (the console's writers, the upkeep), and
        # the journal's writer, which starts the first time a row waits.
        resting = child.ProcessFigures(pid).threads + LAZY_THREADS
        # Once every connection has had an order, the server is at its working size.
        warm_up = list(range(ORDERS, ORDERS + CONNECTIONS))
        assert set(run_load(launcher, warm_up, CONNECTIONS).values()) == {child.PRINTED}
        wait_for(lambda: child.ProcessFigures(pid).threads <= resting, 30,
                 "the warm-up's threads")
        before = child.ProcessFigures(pid)

        started = time.monotonic()
        replies = run_load(launcher, list(range(ORDERS)), CONNECTIONS)
        elapsed = time.monotonic() - started
        assert len(replies) == ORDERS
        assert collections.Counter(replies.values()) == {child.PRINTED: ORDERS}

        wait_for(lambda: child.ProcessFigures(pid).threads <= before.threads, 30,
                    "the server's threads to come back to %d" % before.threads)
        after = child.ProcessFigures(pid)
        result = launcher.stop()
    assert result.returncode == 0, result.stderr[-2000:]
    assert "Server is shutting down." in result.stderr

    print("\nsoak: %d orders over %d connections in %.1f s (%.0f orders/s), all answered"
          " with code 1; before %s, after %s" % (ORDERS, CONNECTIONS, elapsed,
                                                ORDERS / elapsed, before, after))
    assert after.fds == before.fds
    if not child.SANITIZED:
        assert after.rss_kib - before.rss_kib < RESIDENT_GROWTH_KIB

    # One print-log file per order, none overwritten.
    serials = list(range(ORDERS)) + warm_up
    stored = collections.Counter()
    for path in (run / "printlog").iterdir():
        content = json.loads(path.read_text())
        assert path.name.startswith("S%d_" % (content["serial"] % IDS))
        stored[content["serial"]] += 1
    assert stored == collections.Counter(serials)

    # One label per order, each job holding one order's label.
    jobs = sorted((run / "labels" / child.LABEL_FOLDER).glob("*.tspl"))
    labels = collections.Counter()
    for job in jobs:
        text = job.read_bytes()
        assert len(PRINT.findall(text)) == 1
        [serial] = QR.findall(text)
        labels[serial.decode()] += 1
    assert labels == collections.Counter("SOAK-%d" % s for s in serials)
    if os.environ.get("TSCLIB_PNG") != "0":
        assert len(list(jobs[0].parent.glob("*.png"))) == len(serials)


def test_clients_that_vanish_after_sending(tmp_path):
    """Machines that reconnect in a loop: each connection sends one order and
    goes away without reading the reply, closing in order or resetting."""
    count = 300
    # A backlog for the whole burst: a full one only delays connections.
    with child.Server(tmp_path / "run", backlog=count, env={"TSCLIB_PNG": "0"}) as server:
        resting = server.figures()
        for serial in range(count):
            sock = socket.create_connection(("127.0.0.1", server.port), timeout=10)
            sock.sendall(order(serial))
            if serial % 3 == 0:  # reset: no FIN, and unread data is dropped
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            sock.close()
        server.wait_threads(resting.threads, 30)
        wait_for(lambda: server.figures().fds <= resting.fds, 30, "the descriptors")
        with server.connect() as client:
            assert client.ask(child.print_order(id="after")) == child.PRINTED
        assert server.stop() == 0

    stored = collections.Counter(json.loads(p.read_text()).get("serial")
                                 for p in server.print_logs() if not p.name.startswith("after"))
    closed_in_order = [s for s in range(count) if s % 3]
    assert all(stored[s] == 1 for s in closed_in_order)
    assert set(stored) <= set(range(count)) and max(stored.values()) == 1
    assert server.printed_labels() == len(stored) + 1
