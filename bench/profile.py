"""Instruction profile of the server's hot paths, against the plain Python server and the floor.

    .venv/bin/python bench/profile.py [--launcher PATH] [--seconds S]

Runs each server under valgrind's callgrind, one connection at a time, for
every kind of message; counts the instructions per message (exact and
repeatable, unlike timings on a shared machine) from two dumps of runs of
different lengths, so that a connection's set-up cancels out, and for the
launcher lists what its own code costs per message: the functions of
ordergate/, labelpress/ and pyglue/ and the C++ exception machinery, each with
everything it calls.
Writes bench/PROFILE.md.

The launcher is built with symbols into build/bench-profile (or given with
--launcher, which then needs labelpress importable, e.g. through PYTHONPATH).
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

import run

BUILD = os.path.join(run.ROOT, "build", "bench-profile")
PROFILE = os.path.join(run.ROOT, "bench", "PROFILE.md")
OWN_SOURCES = tuple(os.path.join(run.ROOT, d) + os.sep for d in ("ordergate", "labelpress", "pyglue"))
EXCEPTION_MACHINERY = ("__cxa_throw", "_Unwind_Resume", "__cxa_end_catch")
TOP = 12


def build_launcher():
    """A build of the launcher and labelpress with symbols, outside the pip install."""
    python = os.path.join(run.ROOT, ".venv", "bin", "python")
    pybind11_dir = subprocess.run([python, "-m", "pybind11", "--cmakedir"], check=True,
                                  stdout=subprocess.PIPE).stdout.decode().strip()
    subprocess.run(["cmake", "-S", run.ROOT, "-B", BUILD, "-G", "Ninja", "-DORDERGATE_NATIVE=OFF",
                    "-DORDERGATE_PYTHON=ON", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                    "-DPython_EXECUTABLE=" + python, "-Dpybind11_DIR=" + pybind11_dir],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j", os.environ.get("JOBS", "4")], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(BUILD, "launcher", "ordergate-server"), os.path.join(BUILD, "labelpress")


def callgrind(server, kind, seconds, out_dir):
    """Two callgrind dumps of one connection's load after a warm-up, the second
    run three times as long: [(dump, messages the server answered)] of each.
    The difference of the two is the cost of the messages alone: each run's
    connection set-up (connect, thread, first probe) cancels out."""
    out = os.path.join(out_dir, "%s-%s" % (server.name.split()[0], kind))
    server.argv = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out + ".%p"] + server.argv
    runs = []
    with run.running(server):
        run.measure(server, kind, 1, 0.5)
        for number, length in enumerate((seconds / 3, seconds), 1):
            subprocess.run(["callgrind_control", "-z", str(server.proc.pid)], check=True, stdout=subprocess.DEVNULL)
            replies = run.measure(server, kind, 1, length)["replies"]
            subprocess.run(["callgrind_control", "-d", str(server.proc.pid)], check=True, stdout=subprocess.DEVNULL)
            dump = "%s.%d.%d" % (out, server.proc.pid, number)
            deadline = time.monotonic() + 30
            while not os.path.exists(dump):
                if time.monotonic() > deadline:
                    raise run.BenchError("callgrind wrote no dump for %s" % server.name)
                time.sleep(0.2)
            runs.append((dump, replies))
    return runs


def inclusive_costs(dump):
    """(instructions, file, function) of every function, with what it calls, and the total."""
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", "--auto=no", dump],
                          check=True, stdout=subprocess.PIPE).stdout.decode(errors="replace")
    total, rows = 0, []
    for line in text.splitlines():
        m = re.match(r"\s*([\d,]+) \(\s*[\d.]+%\)\s+(.*)$", line)
        if not m:
            continue
        cost, where = int(m.group(1).replace(",", "")), m.group(2)
        if where.startswith("PROGRAM TOTALS"):
            total = cost
            continue
        file, _, function = re.sub(r" \[[^\]]*\]$", "", where).partition(":")
        rows.append((cost, file, function))
    return total, rows


def own_rows(short_rows, long_rows, messages):
    """Per-message inclusive costs of the launcher's own functions and of C++
    exceptions: the long run's less the short run's, over the messages between."""
    short = {(file, function): cost for cost, file, function in short_rows}
    rows = [(cost - short.get((file, function), 0), file, function) for cost, file, function in long_rows]
    seen, picked = set(), []
    for cost, file, function in sorted(rows, reverse=True):
        name = re.sub(r"\(.*", "", function).replace("(anonymous namespace)::", "")
        own = file.startswith(OWN_SOURCES) and not name.endswith("::call") and "entry<" not in name
        if (own or name.split("::")[-1] in EXCEPTION_MACHINERY) and name not in seen:
            seen.add(name)
            where = os.path.relpath(file, run.ROOT) if file.startswith(run.ROOT) else "libstdc++/libgcc"
            picked.append((cost / messages, name, where))
    return picked[:TOP]


def profile(kinds, seconds, launcher, labelpress_dir):
    results = {}
    with tempfile.TemporaryDirectory(prefix="bench-profile-") as out_dir:
        for kind in kinds:
            for server in run.make_servers(run.STUB_LIBRARY):
                if server.name == "ordergate":
                    server.argv = [launcher]
                    if labelpress_dir:
                        server.env["PYTHONPATH"] = labelpress_dir
                (short_dump, short_messages), (long_dump, long_messages) = callgrind(server, kind, seconds, out_dir)
                messages = long_messages - short_messages
                if messages <= 0:
                    raise run.BenchError("%s answered no more messages in the longer run" % server.name)
                short_total, short_rows = inclusive_costs(short_dump)
                long_total, long_rows = inclusive_costs(long_dump)
                per_message = (long_total - short_total) / messages
                results[(kind, server.name)] = (per_message, own_rows(short_rows, long_rows, messages), messages)
                print("%-6s %-12s %8.0f instructions per message (%d and %d messages)"
                      % (kind, server.name, per_message, short_messages, long_messages), flush=True)
    return results


def report(results, kinds, launcher):
    lines = ["# Instruction profile", "",
             "Written by `make bench-profile` (bench/profile.py): each server under callgrind, one connection at "
             "a time, a printer library that returns at once (bench/loadgen/tsclib_stub.c). Launcher: `%s`."
             % os.path.relpath(launcher, run.ROOT), "",
             "How it is measured: after a warm-up, two runs of one connection each, the second three times as "
             "long as the first, each with callgrind's counters zeroed before and dumped after. Instructions per "
             "message are the difference of the two dumps over the difference of the messages the server "
             "answered, so each run's connection set-up (the connect, the connection's thread, its first probe) "
             "cancels out. The plain Python server (bench/plain_server.py) keeps the server's guarantees: keys "
             "hidden in what it logs, compared in constant time, print-log files that never replace one another. "
             "The floor (bench/loadgen/floor.cpp) answers every message with its own bytes.", "",
             "## Instructions per message", "",
             "| kind | ordergate | plain Python | floor | ordergate / plain | ordergate / floor |",
             "|---|---|---|---|---|---|"]
    for kind in kinds:
        ours, plain, floor = (results[(kind, name)][0] for name in ("ordergate", "plain Python", "floor"))
        lines.append("| %s | %.0f | %.0f | %.0f | %.2f | %.1f |" % (kind, ours, plain, floor, ours / plain, ours / floor))
    for kind in kinds:
        lines += ["", "## %s: the launcher's own code per message, with what it calls" % kind, "",
                  "| instructions | function | file |", "|---|---|---|"]
        lines += ["| %.0f | `%s` | %s |" % row for row in results[(kind, "ordergate")][1]]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--launcher", help="an ordergate-server built with symbols")
    parser.add_argument("--seconds", type=float, default=3.0)
    args = parser.parse_args()
    run.START_LIMIT_S = 120  # the interpreter starts slowly under valgrind
    launcher, labelpress_dir = (args.launcher, None) if args.launcher else build_launcher()
    results = profile(run.KINDS, args.seconds, launcher, labelpress_dir)
    text = report(results, run.KINDS, launcher)
    with open(PROFILE, "w") as f:
        f.write(text)
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(run.run_main(main))
