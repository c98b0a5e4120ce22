#!/usr/bin/env python3
"""Time of a print order to a CUPS queue (order in -> job accepted by CUPS,
which is when the server replies) next to the same order to the virtual
printer, and what the CUPS lookup adds to an open with and without a
daemon. A private CUPS daemon (tests/python/cups_daemon.py) serves the
queue, whose device is a loopback listener here.

    .venv/bin/python bench/cups_order.py [ORDERS]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))
import cups_daemon  # noqa: E402
import child_server as sp  # noqa: E402
import support  # noqa: E402
from test_end_to_end import LoopbackPrinter  # noqa: E402

ORDERS = int(sys.argv[1]) if len(sys.argv) > 1 else 50
OPENS = 200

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


def order_times(folder, env):
    with sp.Server(folder, env=env) as server, server.connect(30) as client:
        client.ask(sp.print_order())  # warm-up
        times = []
        for _ in range(ORDERS):
            start = time.perf_counter()
            assert client.ask(sp.print_order()) == sp.PRINTED
            times.append((time.perf_counter() - start) * 1e3)
    return statistics.median(times), max(times)


def open_time(name, env, cwd):
    """Mean microseconds of an open and close; env None: CUPS_SERVER unset, so
    libcups tries its default socket and then localhost:631."""
    environment = {k: v for k, v in os.environ.items() if k != "CUPS_SERVER"}
    environment.update(env or {})
    out = subprocess.run([sys.executable, "-c", OPEN_SCRIPT, str(support.PRINTER_LIBRARY), name, str(OPENS)],
                         env=environment, cwd=cwd, stdout=subprocess.PIPE, check=True).stdout
    return float(out)


def main():
    no_daemon = {"CUPS_SERVER": "/nonexistent/cups.sock"}
    with tempfile.TemporaryDirectory() as scratch, cups_daemon.CupsDaemon() as cups:
        scratch = Path(scratch)
        printer = LoopbackPrinter(connections=ORDERS + 1)
        cups.add_queue(sp.LABEL_FOLDER, "socket://127.0.0.1:%d" % printer.port)
        rows = [("print order -> CUPS queue accepted", order_times(scratch / "cups", cups.env)),
                ("print order -> virtual printer (job file + PNG), no daemon",
                 order_times(scratch / "virtual", no_daemon)),
                ("print order -> virtual printer, TSCLIB_PNG=0, no daemon",
                 order_times(scratch / "virtual-nopng", dict(no_daemon, TSCLIB_PNG="0")))]
        printer.close()
        opens = [("open+close dev:/dev/null (no lookup)", open_time("dev:/dev/null", no_daemon, scratch)),
                 ("open+close virtual name, no daemon socket (lookup fails)", open_time("X", no_daemon, scratch)),
                 ("open+close virtual name, CUPS_SERVER unset, no daemon", open_time("X", None, scratch)),
                 ("open+close virtual name, daemon without the queue", open_time("X", cups.env, scratch)),
                 ("open+close CUPS queue (lookup finds it, no job)", open_time(sp.PRINTER, cups.env, scratch))]
    print("%-60s %10s %10s" % ("", "median ms", "max ms"))
    for what, (median, most) in rows:
        print("%-60s %10.2f %10.2f" % (what, median, most))
    print("%-60s %10s" % ("", "mean us"))
    for what, micros in opens:
        print("%-60s %10.1f" % (what, micros))


if __name__ == "__main__":
    main()
