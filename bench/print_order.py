"""A print order's cost in two builds of the launcher, side by side.

    .venv/bin/python bench/print_order.py --before [NAME=]PATH [--after [NAME=]PATH]
                                          [--rounds R] [--write]

For each build: instructions per print order under callgrind (one connection,
the counters zeroed after a warm-up and dumped after the measured run, so
that start-up and the connection's set-up cancel out), and the server's CPU
time per print order (user + system over a run, divided by the replies),
the builds alternating for R rounds; the median is shown. The printer library
returns at once (bench/loadgen/tsclib_stub.c). --write puts the table in its
own section of bench/RESULTS.md.
"""
import argparse
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import profile  # noqa: E402  (callgrind runs)
import run  # noqa: E402  (the benchmark's servers and placement)

HEADING = "## A print order in the server: this build against the one before"


def server(launcher):
    return run.Server("ordergate", [launcher], run.LAUNCHER_PORT, run.STUB_LIBRARY,
                      private_network=True)


def instructions(launcher, seconds, out_dir):
    run.START_LIMIT_S = 120  # the interpreter starts slowly under valgrind
    dump = profile.callgrind(server(launcher), "print", seconds, out_dir)
    total, _ = profile.inclusive_costs(dump)
    return total / profile.calls_to(dump, "sock_send")


def cpu_per_order(launchers, seconds, rounds):
    runs = {launcher: [] for launcher in launchers}
    for r in range(rounds):
        for launcher in launchers[r % 2:] + launchers[:r % 2]:
            with run.running(server(launcher)) as (s,):
                run.measure(s, "print", 1, 0.3)
                runs[launcher].append(run.measure(s, "print", 1, seconds)["cpu_us"])
    return {launcher: (statistics.median(values), values) for launcher, values in runs.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--before", required=True,
                        help="the earlier build's ordergate-server, as PATH or NAME=PATH")
    parser.add_argument("--after", default="this build=" + run.LAUNCHER, help="default: .venv's")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--write", action="store_true", help="update bench/RESULTS.md")
    args = parser.parse_args()
    names, launchers = [], []
    for given, default in ((args.before, "before"), (args.after, "after")):
        name, _, path = given.rpartition("=")
        names.append(name or default)
        launchers.append(os.path.abspath(path))
    with tempfile.TemporaryDirectory(prefix="bench-print-") as out_dir:
        counted = {launcher: instructions(launcher, args.seconds, out_dir)
                   for launcher in launchers}
    cpu = cpu_per_order(launchers, args.seconds, args.rounds)
    lines = ["| build | instructions per print order | CPU µs per print order (median) "
             "| CPU µs of each round |", "|---|---|---|---|"]
    for name, launcher in zip(names, launchers):
        lines.append("| %s | %.0f | %.0f | %s |" % (name, counted[launcher], cpu[launcher][0],
                                                 " ".join("%.0f" % v for v in cpu[launcher][1])))
    before, after = launchers
    lines.append("| after / before | %.3f | %.3f | |" % (counted[after] / counted[before],
                                                        cpu[after][0] / cpu[before][0]))
    print("\n".join(lines))
    if args.write:
        run.update_section(HEADING, "Written by `bench/print_order.py --write`: one connection "
                           "sending print orders, printer library that returns at once; "
                           "instructions from callgrind (counters zeroed after a warm-up), CPU "
                           "time as the median of alternating rounds.", lines)
    return 0


if __name__ == "__main__":
    sys.exit(run.run_main(main))
