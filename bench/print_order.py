"""A print order's cost in two builds of the launcher and in the lean floor, side by side.

    .venv/bin/python bench/print_order.py --before [NAME=]PATH [--after [NAME=]PATH]
                                          [--rounds R] [--write] [--before-journal]

For each build and for bench/print_floor.py (the same standard-library and
printer-library calls with as little glue as Python allows, run by this
interpreter): instructions per print order under callgrind, from two dumps of
one connection's runs of different lengths after a warm-up (the difference
over the difference of the replies, so that start-up and each run's
connection set-up cancel out), and the server's CPU time per print order
(user + system over a run, divided by the replies), the servers alternating
for R rounds; the median is shown. This build runs without and with its
journal, the earlier one as it runs or, with --before-journal, likewise.
Every server, the floor too, loads the printer library that returns at once
(bench/loadgen/tsclib_stub.c) as ./libs/TSCLIB.dll. --write puts the table
in its own section of bench/RESULTS.md.
"""
import argparse
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import profile  # noqa: E402  (callgrind runs)
import run  # noqa: E402  (the benchmark's servers and placement)

HEADING = "## A print order in the server: this build against the one before and the floor"
FLOOR = "lean floor"


def server(program):
    """The server of a program: a launcher's argv as a tuple, or (FLOOR,)."""
    if program == (FLOOR,):
        port = run.free_port()
        # Unbuffered standard streams in UTF-8 mode, as the launcher runs the interpreter.
        return run.Server(FLOOR, [sys.executable, "-u", "-X", "utf8",
                                  os.path.join(run.ROOT, "bench", "print_floor.py"),
                                  str(port)], port, run.STUB_LIBRARY)
    return run.Server("ordergate", list(program), run.LAUNCHER_PORT, run.STUB_LIBRARY,
                      private_network=True)


def instructions(program, seconds, out_dir):
    run.START_LIMIT_S = 120  # the interpreter starts slowly under valgrind
    (short_dump, short_replies), (long_dump, long_replies) = profile.callgrind(
        server(program), "print", seconds, out_dir)
    if long_replies <= short_replies:
        raise run.BenchError("%s answered no more print orders in the longer run" % (program,))
    short_total, _ = profile.inclusive_costs(short_dump)
    long_total, _ = profile.inclusive_costs(long_dump)
    return (long_total - short_total) / (long_replies - short_replies)


def cpu_per_order(programs, seconds, rounds):
    runs = {program: [] for program in programs}
    for r in range(rounds):
        for program in programs[r % len(programs):] + programs[:r % len(programs)]:
            with run.running(server(program)) as (s,):
                run.measure(s, "print", 1, 0.3)
                runs[program].append(run.measure(s, "print", 1, seconds)["cpu_us"])
    return {program: (statistics.median(values), values) for program, values in runs.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    run.add_build_arguments(parser)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--before-journal", action="store_true",
                        help="the earlier build has the journal too: measure it without and with")
    args = parser.parse_args()
    names, launchers = zip(*run.named_builds(args))
    # This build is measured without and with its journal; an earlier build
    # as it runs, or, where it has the journal too, likewise.
    before, after = launchers
    rows = [(names[0], (before,))]
    if args.before_journal:
        rows = [(names[0] + " --no-journal", (before, "--no-journal")),
                (names[0] + " (journal on)", (before,))]
    rows += [(names[1] + " --no-journal", (after, "--no-journal")),
             (names[1] + " (journal on)", (after,)),
             (FLOOR + " (bench/print_floor.py)", (FLOOR,))]
    programs = [program for _, program in rows]
    with tempfile.TemporaryDirectory(prefix="bench-print-") as out_dir:
        counted = {program: instructions(program, args.seconds, out_dir) for program in programs}
    cpu = cpu_per_order(programs, args.seconds, args.rounds)
    lines = ["| server | instructions per print order | CPU µs per print order (median) "
             "| CPU µs of each round |", "|---|---|---|---|"]
    for name, program in rows:
        lines.append("| %s | %.0f | %.0f | %s |" % (name, counted[program], cpu[program][0],
                                                 " ".join("%.0f" % v for v in cpu[program][1])))
    after, journal, floor = programs[-3:]
    before, before_journal = programs[0], programs[-4]
    ratios = [("no journal / before", after, before)]
    if args.before_journal:
        ratios.append(("journal on / before journal on", journal, before_journal))
    ratios += [("no journal / floor", after, floor), ("journal on / floor", journal, floor),
               ("before / floor", before, floor)]
    for label, one, other in ratios:
        lines.append("| %s | %.3f | %.3f | |" % (label, counted[one] / counted[other],
                                                cpu[one][0] / cpu[other][0]))
    print("\n".join(lines))
    if args.write:
        run.update_section(HEADING, "Written by `bench/print_order.py --write`: one connection "
                           "sending print orders, printer library that returns at once (the "
                           "same for the floor); instructions per order from two "
                           "callgrind dumps of runs of different lengths after a warm-up, so "
                           "that the connection's set-up cancels out; CPU time as the median of "
                           "alternating rounds.", lines)
    return 0


if __name__ == "__main__":
    sys.exit(run.run_main(main))
