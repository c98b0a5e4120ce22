#!/usr/bin/env python3
"""Time of a print order (order in -> reply, which follows the printer
library's print result) for each kind of printer side by side: a CUPS queue,
a network printer (tcp:), a printer device (dev:) and the virtual printer;
then a run of back-to-back jobs to the CUPS queue, counting every job that
the library did not deliver, and what an open costs with and without a
daemon. A private CUPS daemon (tests/python/cups_daemon.py) serves the
queue, whose device is a loopback listener here, as is the tcp: printer.

    .venv/bin/python bench/cups_order.py [ORDERS [JOBS]]
"""
import contextlib
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))
import cups_daemon  # noqa: E402
import child_server as sp  # noqa: E402
import support  # noqa: E402

ORDERS = int(sys.argv[1]) if len(sys.argv) > 1 else 200
JOBS = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
OPENS = 200
VIRTUAL = "virtual:" + sp.LABEL_FOLDER

OPEN_SCRIPT = """
import ctypes, sys, time
library = ctypes.CDLL(sys.argv[1])
name, count = sys.argv[2], int(sys.argv[3])
library.openportW(name); library.closeport()  # fontconfig starts on the first open
start = time.perf_counter()
for _ in range(count):
    library.openportW(name)
    library.closeport()
print((time.perf_counter() - start) / count * 1e6)
"""

# The server's calls for one print order, straight on the library, as fast
# as they go; prints the number of jobs whose printlabelW did not give 1, and
# of those whose closeport did not.
JOBS_SCRIPT = """
import ctypes, sys
library = ctypes.CDLL(sys.argv[1])
name, count = sys.argv[2], int(sys.argv[3])
setup = ["SIZE 80 mm, 130 mm", "BLINE 2 mm, 0 mm", "SPEED 2", "DENSITY 15", "DIRECTION 1",
         "LIMITFEED 140 mm", "CLS", 'QRCODE 140,800,M,4,A,90,M2,S7,"q0"', 'QRCODE 290,100,M,5,A,90,M2,S7,"q1"']
failed = closes_failed = 0
for _ in range(count):
    library.openportW(name)
    for command in setup:
        library.sendcommandW(command)
    for x in (180, 235, 290, 345, 405, 460):
        library.windowsfont(x, 500, 33, 90, 2, 0, "Arial", "1000kg".encode())
    failed += library.printlabelW("1", "1") != 1
    library.sendcommandW("SOUND 3,600")
    closes_failed += library.closeport() != 1
print(failed, closes_failed)
"""


class Sink:
    """A network printer on loopback that reads every connection to its end."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                peer, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._drain, args=(peer,), daemon=True).start()

    @staticmethod
    def _drain(peer):
        with peer:
            peer.settimeout(30)
            try:
                while peer.recv(65536):
                    pass
            except OSError:
                pass

    def close(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()


def order_times(kinds):
    """Median and most ms of a print order for each (folder, printer, env),
    the servers taking turns order by order, so that the load of the machine
    falls on every kind alike."""
    with contextlib.ExitStack() as stack:
        clients = []
        for folder, printer, env in kinds:
            server = stack.enter_context(sp.Server(folder, printer=printer, env=env))
            clients.append((server, stack.enter_context(server.connect(30))))
            clients[-1][1].ask(sp.print_order())  # warm-up
        times = [[] for _ in clients]
        for _ in range(ORDERS):
            for (server, client), spent in zip(clients, times):
                start = time.perf_counter()
                assert client.ask(sp.print_order()) == sp.PRINTED, server.stderr()[-2000:]
                spent.append((time.perf_counter() - start) * 1e3)
    return [(statistics.median(spent), max(spent)) for spent in times]


def run_library(script, name, count, env, cwd):
    environment = {k: v for k, v in os.environ.items() if k != "CUPS_SERVER"}
    environment.update(env or {})
    return subprocess.run([sys.executable, "-c", script, str(support.PRINTER_LIBRARY), name, str(count)],
                          env=environment, cwd=cwd, stdout=subprocess.PIPE, check=True).stdout


def open_time(name, env, cwd):
    """Mean microseconds of an open and close; env None: CUPS_SERVER unset, so
    libcups tries its default socket and then localhost:631."""
    return float(run_library(OPEN_SCRIPT, name, OPENS, env, cwd))


def main():
    no_daemon = {"CUPS_SERVER": "/nonexistent/cups.sock"}
    # Every job is kept until its backend has run: no limit on their number;
    # the daemon logs as a plant's does by default.
    with tempfile.TemporaryDirectory() as scratch, cups_daemon.CupsDaemon(["MaxJobs 0", "LogLevel warn"]) as cups:
        scratch = Path(scratch)
        sink = Sink()
        cups.add_queue(sp.LABEL_FOLDER, "socket://127.0.0.1:%d" % sink.port)
        tcp = "tcp:127.0.0.1:%d" % sink.port
        kinds = [("CUPS queue (job accepted by the daemon)", scratch / "cups", sp.PRINTER, cups.env),
                 ("tcp: network printer on loopback", scratch / "tcp", tcp, no_daemon),
                 ("dev:/dev/null", scratch / "dev", "dev:/dev/null", no_daemon),
                 ("virtual printer (job file + PNG)", scratch / "virtual", VIRTUAL, no_daemon),
                 ("virtual printer, TSCLIB_PNG=0", scratch / "virtual-nopng", VIRTUAL,
                  dict(no_daemon, TSCLIB_PNG="0"))]
        rows = list(zip([k[0] for k in kinds], order_times([k[1:] for k in kinds])))
        start = time.perf_counter()
        failed, closes_failed = map(int, run_library(JOBS_SCRIPT, sp.PRINTER, JOBS, cups.env, scratch).split())
        jobs_seconds = time.perf_counter() - start
        opens = [("open+close dev:/dev/null (no lookup)", open_time("dev:/dev/null", no_daemon, scratch)),
                 ("open+close virtual:NAME (no lookup)", open_time(VIRTUAL, no_daemon, scratch)),
                 ("open+close start-up name, no daemon socket", open_time(sp.PRINTER, no_daemon, scratch)),
                 ("open+close start-up name, CUPS_SERVER unset, no daemon", open_time(sp.PRINTER, None, scratch)),
                 ("open+close CUPS queue (lookup finds it, no job)", open_time(sp.PRINTER, cups.env, scratch))]
        sink.close()
    print("%-60s %10s %10s" % ("print order, order in -> reply", "median ms", "max ms"))
    for what, (median, most) in rows:
        print("%-60s %10.2f %10.2f" % (what, median, most))
    print("CUPS median / tcp: median: %.2f" % (rows[0][1][0] / rows[1][1][0]))
    print("%d back-to-back jobs to the CUPS queue in %.1f s: %d printlabelW not 1, %d closeport not 1"
          % (JOBS, jobs_seconds, failed, closes_failed))
    print("%-60s %10s" % ("", "mean us"))
    for what, micros in opens:
        print("%-60s %10.1f" % (what, micros))


if __name__ == "__main__":
    main()
