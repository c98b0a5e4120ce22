"""What a print order leaves on disk, with the journal and without it, side by side.

    .venv/bin/python bench/storage.py [--orders N] [--rounds R] [--write]

Each round runs the launcher with its journal and with --no-journal, one
after the other, in a run folder of its own with the printer library that
returns at once, and sends N print orders over one connection. Bytes written
per order are the server's /proc/<pid>/io write_bytes over the orders (read
after the last reply: each journal row is committed before its reply);
inodes per order are the run folder's files and folders after the orders
less those before. The medians over R rounds are shown; --write puts the
table in its own section of bench/RESULTS.md.
"""
import argparse
import json
import os
import socket
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402  (the benchmark's servers)

HEADING = "## What a print order leaves on disk: with the journal and without"
SETUPS = (("with journal", ()), ("without journal", ("--no-journal",)))


def write_bytes(pid):
    with open("/proc/%d/io" % pid) as io:
        return int(dict(line.split(": ") for line in io.read().splitlines())["write_bytes"])


def inodes(folder):
    return sum(len(dirs) + len(files) for _, dirs, files in os.walk(folder))


def orders(port, count):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
        for index in range(count):
            connection.sendall(json.dumps({"shakekey": run.KEYS["ORDERGATE_PRINT_KEY"],
                                           "id": "S%d" % index, "kh": "客户"}).encode("utf-8"))
            if not connection.recv(1024).startswith(b"{'code': 1"):
                raise run.BenchError("order %d was not printed" % index)


def one_run(name, options, count):
    port = run.free_port()
    server = run.Server(name, [run.LAUNCHER, "--port", str(port), *options], port,
                        run.STUB_LIBRARY).start()
    try:
        before_bytes, before_inodes = write_bytes(server.proc.pid), inodes(server.folder)
        orders(port, count)
        return ((write_bytes(server.proc.pid) - before_bytes) / count,
                (inodes(server.folder) - before_inodes) / count)
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--orders", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--write", action="store_true")
    args = parser.parse_args()
    runs = {name: [] for name, _ in SETUPS}
    for _ in range(args.rounds):
        for name, options in SETUPS:
            runs[name].append(one_run(name, options, args.orders))
    lines = ["| server | bytes written per order | inodes per order |", "|---|---|---|"]
    for name, _ in SETUPS:
        written = statistics.median(r[0] for r in runs[name])
        made = statistics.median(r[1] for r in runs[name])
        lines.append("| %s | %.0f | %.2f |" % (name, written, made))
    print("\n".join(lines))
    if args.write:
        run.update_section(HEADING, "%d print orders over one connection, %d rounds alternating, "
                           "medians (`bench/storage.py`)." % (args.orders, args.rounds), lines)


if __name__ == "__main__":
    main()
