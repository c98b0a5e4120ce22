"""The server's CPU time under trickling joins, an earlier build of the launcher against this one.

    .venv/bin/python bench/trickle.py --before [NAME=]PATH [--after [NAME=]PATH]
                                      [--conns N] [--seconds S] [--rounds R] [--write]

Each of N connections (256) sends the first 60,000 bytes of a JSON array at
once, then two bytes more of it every half second, so that every message
stays an unfinished join. The server's CPU seconds per second (user +
system) are measured over S seconds once every connection has sent its first
bytes and the server had half a second to take them; the builds alternate for R
rounds and the median is shown. The launcher runs with --timeout 30, so no
join should end within the measurement; the table counts the connections
that had a reply by its end all the same (a join cut short). --write puts the table in its own section of bench/RESULTS.md.
"""
import argparse
import os
import select
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import print_order  # noqa: E402  (a launcher build's server)
import run  # noqa: E402  (the benchmark's servers and placement)

HEADING = "## Trickling joins: the server's CPU time, this build against the one before"
PREFILL = b"[" + b"1," * 30000  # 60,001 bytes of an array that never ends
PART = b"1,"
PART_EVERY_S = 0.5
SETTLE_S = 0.5  # within the join's wait for each part
TIMEOUT_S = 30


def server(launcher):
    return print_order.server((launcher, "--timeout", str(TIMEOUT_S), "--backlog", "1024"))


def answered(connections):
    """How many connections the server answered or closed."""
    return len(select.select(connections, [], [], 0)[0])


def cpu_per_second(launcher, conns, seconds):
    """The server's CPU seconds per second over `seconds` of trickling, and
    how many connections had a reply (a join cut short) by the end."""
    with run.running(server(launcher)) as (s,):
        connections = [s.netns.connect(s.port) for _ in range(conns)]
        try:
            for c in connections:
                c.sendall(PREFILL)
            time.sleep(SETTLE_S)
            start, cpu_start = time.monotonic(), run.cpu_seconds(s.proc.pid)
            for _ in range(int(seconds / PART_EVERY_S)):
                for c in connections:
                    c.sendall(PART)
                time.sleep(PART_EVERY_S)
            cpu, elapsed = run.cpu_seconds(s.proc.pid) - cpu_start, time.monotonic() - start
            replied = answered(connections)
        finally:
            for c in connections:
                c.close()
    return cpu / elapsed, replied


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    run.add_build_arguments(parser)
    parser.add_argument("--conns", type=int, default=256)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    builds = run.named_builds(args)
    figures = {name: [] for name, _ in builds}
    for r in range(args.rounds):
        for name, launcher in builds[r % 2:] + builds[:r % 2]:
            figures[name].append(cpu_per_second(launcher, args.conns, args.seconds))
    lines = ["| server | CPU s per s (median) | CPU s per s of each round "
             "| connections answered in each round |", "|---|---|---|---|"]
    for name, _ in builds:
        cpu = [c for c, _ in figures[name]]
        lines.append("| %s | %.3f | %s | %s |" % (
            name, statistics.median(cpu), " ".join("%.3f" % c for c in cpu),
            " ".join("%d" % replied for _, replied in figures[name])))
    print("\n".join(lines))
    if args.write:
        run.update_section(HEADING, "Written by `bench/trickle.py --write` (`make bench-trickle`): "
                           "%d connections, each the first 60,000 bytes of a JSON array, then "
                           "2 bytes more every %.1f s; the server's user + system time over %.0f s "
                           "of that, builds alternating for %d rounds, launcher with --timeout %d."
                           % (args.conns, PART_EVERY_S, args.seconds, args.rounds, TIMEOUT_S),
                           lines)
    return 0


if __name__ == "__main__":
    sys.exit(run.run_main(main))
