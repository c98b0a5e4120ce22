"""Context switches and CPU time per print order under many connections:
two builds of the launcher and the lean floor (bench/print_floor.py), side by side.

    .venv/bin/python bench/console_switches.py --before [NAME=]PATH [--after [NAME=]PATH]
                                               [--conns 16,256] [--rounds R] [--write]
                                               [--note TEXT]

Each server runs twice from its start, for a short and a long run of print
orders on N connections (printer library that returns at once); its whole
life's context switches (voluntary and involuntary, all threads, from the
rusage of the ended process) and user + system time, the long life's less
the short one's over the difference of the replies, so that start-up and
connection set-up cancel out. Each build runs with --no-journal (the
journal's own handoffs left out) and as it runs. The servers alternate for
R rounds; the median is shown, with each round's figures. --write puts the
table in its own section of bench/RESULTS.md, with --note's text (what
changed) after its description.
"""
import argparse
import os
import resource
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import print_order  # noqa: E402  (the servers: launcher builds and the floor)
import run  # noqa: E402

HEADING = "## Context switches per print order under many connections"
SHORT_S, LONG_S = 0.5, 2.5


def life(program, conns, seconds):
    """(context switches, CPU seconds, replies) of one server's whole life."""
    server = print_order.server(program)
    with run.running(server) as (s,):
        replies = run.measure(s, "print", conns, seconds)["replies"]
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        s.stop()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    switches = (after.ru_nvcsw + after.ru_nivcsw) - (before.ru_nvcsw + before.ru_nivcsw)
    cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
    return switches, cpu, replies


def per_order(program, conns):
    (s1, c1, r1), (s2, c2, r2) = life(program, conns, SHORT_S), life(program, conns, LONG_S)
    if r2 <= r1:
        raise run.BenchError("%s answered no more orders in the longer run" % (program,))
    return (s2 - s1) / (r2 - r1), (c2 - c1) * 1e6 / (r2 - r1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    run.add_build_arguments(parser)
    parser.add_argument("--conns", default="16,256")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--note", default="", help="what changed, for --write")
    args = parser.parse_args()
    builds = run.named_builds(args)
    rows = [(name + " --no-journal", (path, "--no-journal")) for name, path in builds]
    rows += [(name + " (journal on)", (path,)) for name, path in builds]
    rows.append((print_order.FLOOR + " (bench/print_floor.py)", (print_order.FLOOR,)))
    lines = ["| server | connections | context switches per order (median) | CPU µs per order "
             "(median) | rounds: switches / µs |", "|---|---|---|---|---|"]
    for conns in (int(c) for c in args.conns.split(",")):
        runs = {program: [] for _, program in rows}
        for r in range(args.rounds):
            order = rows[r % len(rows):] + rows[:r % len(rows)]
            for _, program in order:
                runs[program].append(per_order(program, conns))
        for name, program in rows:
            figures = runs[program]
            lines.append("| %s | %d | %.2f | %.0f | %s |" % (
                name, conns, statistics.median(f[0] for f in figures),
                statistics.median(f[1] for f in figures),
                " ".join("%.2f/%.0f" % f for f in figures)))
    print("\n".join(lines))
    if args.write:
        run.update_section(HEADING, "Written by `bench/console_switches.py --write`: print "
                           "orders on many connections, printer library that returns at once "
                           "(the same for the floor); each figure the difference of a long and "
                           "a short server life over the difference of their replies, the "
                           "median of alternating rounds. " + args.note, lines)
    return 0


if __name__ == "__main__":
    sys.exit(run.run_main(main))
