"""Resident memory of the launcher under connection churn.

    .venv/bin/python bench/churn.py [--connections N] [--launcher [NAME=]PATH]... [--write]

Opens N short connections one after the other (each sends one probe, reads
the reply and closes), and reads the launcher's RSS after the first 1,000 and
after all N, with and without a cap per address (--max-per-host), whose
bookkeeping is per connection too. Each --launcher is measured in turn (default:
.venv's), for a before and after. Prints the table; --write puts it in its own
section of bench/RESULTS.md.

The launcher runs in a network namespace of its own (its port 12345 is fixed),
where this script's client sockets are made too.
"""
import argparse
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402  (the benchmark's servers and placement)

HEADING = "## Memory under connection churn"
FIRST = 1000
PROBE, ANSWER = b"hello tcp", b"yes tcp"


def churn(server, count):
    """`count` short connections, each a probe; RSS in KiB after it."""
    with server.netns.inside():
        for _ in range(count):
            with socket.create_connection(("127.0.0.1", server.port), timeout=10) as client:
                client.sendall(PROBE)
                if client.recv(64) != ANSWER:
                    raise run.BenchError("a wrong reply from %s" % server.name)
    time.sleep(0.5)  # the last connections' threads end
    return server.status()[0]


def measure(launcher, args, total):
    server = run.Server("ordergate", [launcher, *args], run.LAUNCHER_PORT, run.STUB_LIBRARY,
                        private_network=True)
    with run.running(server):
        after_first = churn(server, FIRST)
        started = time.monotonic()
        after_all = churn(server, total - FIRST)
        rate = (total - FIRST) / (time.monotonic() - started)
    return after_first, after_all, rate


def table(rows, total):
    lines = ["| build | cap per address | RSS after %d (KiB) | RSS after %d (KiB) | growth (KiB) "
             "| connections/s |" % (FIRST, total), "|---|---|---|---|---|---|"]
    for name, cap, first, last, rate in rows:
        lines.append("| %s | %s | %d | %d | %+d | %.0f |" % (name, cap, first, last, last - first,
                                                            rate))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--connections", type=int, default=100000)
    parser.add_argument("--launcher", action="append",
                        help="a build of ordergate-server, as PATH or NAME=PATH")
    parser.add_argument("--write", action="store_true", help="update bench/RESULTS.md")
    args = parser.parse_args()
    rows = []
    for given in args.launcher or [run.LAUNCHER]:
        shown, _, path = given.rpartition("=")
        launcher = os.path.abspath(path)
        shown = shown or os.path.relpath(launcher, run.ROOT)
        for cap, options in (("none", []), ("64", ["--max-per-host", "64"])):
            first, last, rate = measure(launcher, options, args.connections)
            rows.append((shown, cap, first, last, rate))
            print("%s, cap %s: %d KiB after %d, %d KiB after %d" % (
                rows[-1][0], cap, first, FIRST, last, args.connections), flush=True)
    lines = table(rows, args.connections)
    print("\n".join(lines))
    if args.write:
        run.update_section(HEADING, "Written by `bench/churn.py --write`: %d short connections "
                           "one after the other, each one probe; the launcher's RSS after the "
                           "first %d and after all of them (printer library that returns at "
                           "once)." % (args.connections, FIRST), lines)
    return 0


if __name__ == "__main__":
    sys.exit(run.run_main(main))
