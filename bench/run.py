"""Benchmark of the print-order server against a plain Python server and the floor.

    .venv/bin/python bench/run.py [--seconds S] [--rounds R] [--smoke] [--launcher PATH]

Runs the same load, alternating, against (a) the launcher with the project's
printer library, (b) bench/plain_server.py and (c) the floor (an echo server),
for probes, rejected orders, feed orders and print orders at 1, 16, 256 and
1,000 connections; measures the resident memory of each server with 1,000 idle
connections, a print order's time in the servers under a printer library that
returns at once, and the label rendering benchmark when it is built. Prints the
table and writes it to bench/RESULTS.md. --smoke runs a few seconds' worth and
writes nothing; it fails when a server gives a wrong reply. --launcher measures
another build of the launcher in place of .venv's, for a before and after.

The launcher listens on its fixed port 12345 in a network namespace of its own,
where its load generator runs too, so a server on the machine is no obstacle;
where no namespace can be made, it is left out with the reason.
"""
import argparse
import contextlib
import datetime
import importlib.util
import json
import os
import platform
import re
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))  # the helpers shared with the tests
from support import (NATIVE, PRINTER_LIBRARY, NetworkNamespace, free_port,  # noqa: E402
                     random_key, stop_process)

LOADGEN_DIR = os.path.join(NATIVE, "bench", "loadgen")
LAUNCHER = os.path.join(ROOT, ".venv", "bin", "ordergate-server")
STUB_LIBRARY = os.path.join(LOADGEN_DIR, "libtsclib_stub.so")
RENDER_DIR = os.path.join(NATIVE, "bench", "render")
RENDER_BASE = "9b4694f"  # the renderer before it drew one bit a dot
RESULTS = os.path.join(ROOT, "bench", "RESULTS.md")

LAUNCHER_PORT = 12345
KINDS = ("probe", "reject", "feed", "print")
CONNS = (1, 16, 256, 1000)
IDLE_CONNS = 1000
PRINTER_SECONDS_PER_LABEL = 2.6  # 130 mm at SPEED 2 (2 inches a second)
START_LIMIT_S = 30
STOP_LIMIT_S = 15


KEYS = {"ORDERGATE_PRINT_KEY": random_key(20), "ORDERGATE_FEED_KEY": random_key(35)}


class BenchError(Exception):
    pass


# --- placement -------------------------------------------------------------

def split_cpus():
    """The load generator gets two CPUs of its own when there are enough."""
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 4:
        return set(cpus), set(cpus)
    return set(cpus[:-2]), set(cpus[-2:])


SERVER_CPUS, LOADGEN_CPUS = split_cpus()
LOAD_AT_START = os.getloadavg()[0]


def placed_on(cpus):
    def place():
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        os.sched_setaffinity(0, cpus)
    return place


# --- servers ---------------------------------------------------------------

def cpu_seconds(pid):
    """User and system time of a process, all its threads (ended ones too)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def read_status(pid):
    """VmRSS in KiB and the thread count from /proc/<pid>/status."""
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            fields[name] = value.split()
    return int(fields["VmRSS"][0]), int(fields["Threads"][0])


class Server:
    """A server process in a run folder of its own; with `private_network`
    in a network namespace of its own, where its load generator runs too
    (the launcher's fixed port is then free whatever runs on the machine)."""

    def __init__(self, name, argv, port, library=None, env=None, private_network=False):
        self.name, self.argv, self.port = name, argv, port
        self.library, self.env, self.private_network = library, env or {}, private_network
        self.proc = None
        self.folder = None
        self.netns = None

    def run(self, argv, **popen):
        """subprocess.Popen(argv, **popen) where the server's clients are."""
        return self.netns.run(argv, **popen) if self.netns else subprocess.Popen(argv, **popen)

    def answers(self):
        with self.netns.socket() if self.netns else socket.socket() as s:
            s.settimeout(1)
            return s.connect_ex(("127.0.0.1", self.port)) == 0

    def start(self):
        self.folder = tempfile.mkdtemp(prefix="bench-%s-" % self.name.split()[0])
        for sub in ("libs", "printlog", "labels"):
            os.mkdir(os.path.join(self.folder, sub))
        if self.library:
            shutil.copy(self.library, os.path.join(self.folder, "libs", "TSCLIB.dll"))
        if self.private_network:
            self.netns = NetworkNamespace()
        if self.answers():
            self.stop()
            raise BenchError("port %d is already in use" % self.port)
        env = dict(os.environ, **KEYS, TSCLIB_PNG="0", **self.env)
        with open(os.path.join(self.folder, "stdout.txt"), "wb") as out, \
                open(os.path.join(self.folder, "stderr.txt"), "wb") as err:
            self.proc = self.run(self.argv, cwd=self.folder, env=env, stdin=subprocess.DEVNULL,
                                 stdout=out, stderr=err, preexec_fn=placed_on(SERVER_CPUS))
        deadline = time.monotonic() + START_LIMIT_S
        while not self.answers():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                tail = self.stderr_tail()
                self.stop()
                raise BenchError("%s did not start: %s" % (self.name, tail))
            time.sleep(0.05)
        return self

    def stderr_tail(self):
        with open(os.path.join(self.folder, "stderr.txt"), "rb") as f:
            return f.read()[-600:].decode("utf-8", "replace")

    def status(self):
        return read_status(self.proc.pid)

    def stop(self):
        if self.proc:
            stop_process(self.proc, seconds=STOP_LIMIT_S)
        self.proc = None
        if self.netns:
            self.netns.close()
            self.netns = None
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None


def make_servers(library):
    floor_port, plain_port = free_port(), free_port()
    servers = [
        Server("plain Python", [sys.executable, os.path.join(ROOT, "bench", "plain_server.py"),
                                str(plain_port)], plain_port, library),
        Server("floor", [os.path.join(LOADGEN_DIR, "floor"), str(floor_port), "2"], floor_port),
    ]
    if os.access(LAUNCHER, os.X_OK):
        try:
            NetworkNamespace().close()
        except OSError as error:
            print("bench: the launcher is left out: its port %d needs a network namespace of its "
                  "own: %s" % (LAUNCHER_PORT, error), file=sys.stderr)
        else:
            servers.insert(0, Server("ordergate", [LAUNCHER], LAUNCHER_PORT, library,
                                     private_network=True))
    return servers


# --- load ------------------------------------------------------------------

def loadgen(server, kind, conns, seconds, idle=False):
    argv = [os.path.join(LOADGEN_DIR, "loadgen"), "--port", str(server.port), "--conns", str(conns),
            "--kind", kind, "--seconds", str(seconds), "--warmup", str(min(0.2 + conns / 2000, seconds))]
    if server.name == "floor":
        argv.append("--echo")
    if idle:
        argv.append("--idle")
    return server.run(argv, env=dict(os.environ, **KEYS), stdin=subprocess.PIPE,
                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                      preexec_fn=placed_on(LOADGEN_CPUS))


def measure(server, kind, conns, seconds):
    """The load generator's figures, with the server's CPU time per reply."""
    cpu_before = cpu_seconds(server.proc.pid)
    proc = loadgen(server, kind, conns, seconds)
    try:
        out, err = proc.communicate(timeout=seconds + 180)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise BenchError("load generator hung against %s" % server.name)
    if proc.returncode != 0:
        ended = server.proc.poll()
        raise BenchError("load generator failed against %s (%s, %d): %s%s"
                         % (server.name, kind, conns, err.decode(errors="replace")[-400:],
                            "" if ended is None else "; the server ended (exit %d): %s" % (ended, server.stderr_tail())))
    result = json.loads(out.decode().splitlines()[-1])
    if result["errors"]:
        raise BenchError("%d wrong or missing replies from %s (%s, %d): %s"
                         % (result["errors"], server.name, kind, conns, err.decode(errors="replace")[-400:]))
    result["cpu_us"] = (cpu_seconds(server.proc.pid) - cpu_before) * 1e6 / result["replies"]
    return result


def idle_memory(server):
    """RSS and threads before and with IDLE_CONNS idle connections open."""
    measure(server, "probe", 1, 0.2)
    time.sleep(0.3)
    before = server.status()
    proc = loadgen(server, "probe", IDLE_CONNS, 1, idle=True)
    line = proc.stdout.readline()
    if not line:
        proc.kill()
        raise BenchError("idle connections to %s failed: %s" % (server.name, proc.stderr.read().decode()[-400:]))
    time.sleep(0.5)
    after = server.status()
    proc.stdin.close()
    proc.wait(60)
    return {"rss_before_kib": before[0], "rss_after_kib": after[0], "threads_before": before[1],
            "threads_after": after[1], "per_conn_kib": (after[0] - before[0]) / IDLE_CONNS,
            "connect_s": json.loads(line)["connect_s"]}


def median_of(runs):
    keys = ("rate", "cpu_us", "p50_us", "p90_us", "p99_us", "max_us")
    return dict({k: statistics.median(r[k] for r in runs) for k in keys},
                messages=sum(r["messages"] for r in runs), rounds=len(runs))


def alternate(servers, kinds, conns_list, seconds, rounds, progress):
    """Each scenario runs `rounds` times on every server, the order rotated each round."""
    results = {}
    for kind in kinds:
        for conns in conns_list:
            runs = {s.name: [] for s in servers}
            for r in range(rounds):
                for s in servers[r % len(servers):] + servers[:r % len(servers)]:
                    runs[s.name].append(measure(s, kind, conns, seconds))
            for name, rs in runs.items():
                results[(kind, conns, name)] = median_of(rs)
            progress("%-6s %5d conns, msg/s of each run: %s" % (kind, conns, "; ".join(
                "%s %s" % (n, " ".join("%.0f" % r["rate"] for r in rs)) for n, rs in runs.items())))
    return results


def server_time_per_print(servers, seconds):
    """Print-order latency at one connection under the library that returns at once."""
    figures = {}
    for s in servers:
        if s.name == "floor":
            continue
        with running(s):
            measure(s, "print", 1, 0.2)
            figures[s.name] = measure(s, "print", 1, seconds)
    return figures


@contextlib.contextmanager
def running(*servers):
    started = []
    try:
        for s in servers:
            started.append(s.start())
        yield servers
    finally:
        for s in started:
            s.stop()


# --- label rendering --------------------------------------------------------

def render_benchmark():
    """The label renderer of RENDER_BASE against this tree's (bench/render/compare.py): the
    Markdown lines of its table, or a note why there are none."""
    if not os.path.isdir(RENDER_DIR):
        return ["Skipped: no render benchmark under %s." % os.path.relpath(RENDER_DIR, ROOT)]
    spec = importlib.util.spec_from_file_location("render_compare", os.path.join(ROOT, "bench", "render", "compare.py"))
    compare = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(compare)
    try:
        lines, _ = compare.compare(RENDER_BASE, 300, 7, int(os.environ.get("JOBS", "4")))
    except (subprocess.CalledProcessError, SystemExit) as error:
        return ["The render comparison failed: %s" % error]
    return ["The printer library alone on one core, a label of the server's with its PNG picture on a virtual "
            "printer (bench/render/render_bench.cpp), built from %s and from this tree, in alternating rounds; "
            "instructions under callgrind from runs of 10 and 40 labels, so that start-up and font loading "
            "cancel out (`make bench-render`)." % RENDER_BASE, ""] + lines


# --- report ----------------------------------------------------------------

def machine():
    def first_line(argv):
        try:
            return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  timeout=10).stdout.decode().splitlines()[0]
        except (OSError, IndexError, subprocess.SubprocessError):
            return "unknown"
    cpu = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem_gib = int(f.readline().split()[1]) / 2**20
    os_name = platform.system()
    with contextlib.suppress(OSError), open("/etc/os-release") as f:
        os_name = dict(l.rstrip().split("=", 1) for l in f if "=" in l).get("PRETTY_NAME", os_name).strip('"')
    return [
        ("CPU", "%s, %d logical CPUs (servers on %d, load generator on %d)"
         % (cpu, os.cpu_count(), len(SERVER_CPUS), len(LOADGEN_CPUS))),
        ("Memory", "%.1f GiB" % mem_gib),
        ("System", "%s, Linux %s" % (os_name, platform.release())),
        ("Python", "CPython %s" % platform.python_version()),
        ("Compiler", first_line(["c++", "--version"])),
        ("Commit", first_line(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"])),
        ("Load average", "%.1f at the start, %.1f at the end (other work on the machine shows here)"
         % (LOAD_AT_START, os.getloadavg()[0])),
        ("Date", datetime.datetime.now().strftime("%Y-%m-%d %H:%M")),
    ]


def ratio(x, y):
    return "%.2f" % (x / y) if y else "-"


def fmt_us(us):
    return "%.0f" % us if us < 10000 else "%.1f ms" % (us / 1000) if us < 1e6 else "%.2f s" % (us / 1e6)


def comparison_table(results, names, heading, cell, ratios):
    """A row for each kind and connection count, a column for each server
    (`heading` % name, `cell` of its result) and, when ours is the first,
    its ratios to the others: `ratios` lists (heading, value of a result,
    index of the other server)."""
    ours = names[0] == "ordergate"
    head = "| kind | conns | " + " | ".join(heading % n for n in names)
    if ours:
        head += "".join(" | " + title for title, _, _ in ratios)
    lines = [head + " |", "|" + "---|" * (head.count("|"))]
    for kind in KINDS:
        for conns in CONNS:
            rs = [results.get((kind, conns, n)) for n in names]
            if rs[0] is None:
                continue
            cells = [cell(r) if r else "-" for r in rs]
            if ours:
                cells += [ratio(value(rs[0]), value(rs[other])) if rs[other] else "-"
                          for _, value, other in ratios]
            lines.append("| %s | %d | %s |" % (kind, conns, " | ".join(cells)))
    return lines


def throughput_table(results, names):
    rate = lambda r: r["rate"]
    return comparison_table(results, names, "%s msg/s", lambda r: "%.0f" % rate(r),
                            [("ordergate / plain", rate, 1), ("ordergate / floor", rate, 2)])


def cpu_table(results, names):
    cpu = lambda r: r["cpu_us"]
    return comparison_table(results, names, "%s", lambda r: "%.0f" % cpu(r),
                            [("ordergate / plain", cpu, 1)])


def latency_table(results, names):
    percentiles = lambda r: " / ".join(fmt_us(r[k]) for k in ("p50_us", "p90_us", "p99_us", "max_us"))
    return comparison_table(results, names, "%s p50 / p90 / p99 / max", percentiles,
                            [("p99 ordergate / plain", lambda r: r["p99_us"], 1)])


def memory_table(memory):
    lines = ["| server | RSS before | RSS with %d idle | per connection | threads before / after |" % IDLE_CONNS,
             "|---|---|---|---|---|"]
    for name, m in memory.items():
        lines.append("| %s | %.1f MiB | %.1f MiB | %.1f KiB | %d / %d |" % (
            name, m["rss_before_kib"] / 1024, m["rss_after_kib"] / 1024, m["per_conn_kib"],
            m["threads_before"], m["threads_after"]))
    return lines


def print_time_table(figures):
    lines = ["| server | p50 | p99 | p50 as share of the printer's %.1f s |" % PRINTER_SECONDS_PER_LABEL,
             "|---|---|---|---|"]
    for name, r in figures.items():
        lines.append("| %s | %.0f µs | %.0f µs | %.4f %% |" % (
            name, r["p50_us"], r["p99_us"], 100 * r["p50_us"] / 1e6 / PRINTER_SECONDS_PER_LABEL))
    return lines


def goals(results, memory, print_times):
    if ("probe", 16, "ordergate") not in results:
        return ["- not judged: the launcher was not measured (not built, or no network namespace)"]

    def met(ok):
        return "met" if ok else "**NOT met**"
    lines = []
    for kind in ("probe", "reject"):
        r = results[(kind, 16, "ordergate")]["rate"] / results[(kind, 16, "plain Python")]["rate"]
        lines.append("- %s throughput at 16 connections: %.2f x the plain server's (goal 1.2): %s"
                     % (kind, r, met(r >= 1.2)))
    worse = ["%s at %d (%.2f x)" % (k, c, results[(k, c, "ordergate")]["p99_us"] / results[(k, c, "plain Python")]["p99_us"])
             for k in KINDS for c in CONNS
             if results[(k, c, "ordergate")]["p99_us"] > results[(k, c, "plain Python")]["p99_us"]]
    lines.append("- p99 latency no worse than the plain server's at every connection count: %s%s"
                 % (met(not worse), "" if not worse else " (worse: %s)" % ", ".join(worse)))
    if "ordergate" in memory:
        ours, plain = memory["ordergate"]["per_conn_kib"], memory["plain Python"]["per_conn_kib"]
        lines.append("- memory per idle connection: %.1f KiB against %.1f KiB: %s" % (ours, plain, met(ours <= plain)))
    if "ordergate" in print_times:
        share = print_times["ordergate"]["p99_us"] / 1e6 / PRINTER_SECONDS_PER_LABEL
        lines.append("- a print order's time in the server (p99, printer library returning at once): "
                     "%.3f %% of the printer's time per label (goal under 1 %%): %s" % (100 * share, met(share < 0.01)))
    return lines


def report(results, names, memory, print_times, render, library_note, settings):
    lines = ["# Benchmark results", "", "Written by `make bench` (bench/run.py). Servers:", "",
             "- **ordergate**: the launcher `%s` with %s;" % (os.path.relpath(LAUNCHER, ROOT), library_note),
             "- **plain Python**: bench/plain_server.py on the same interpreter, with the same library and the "
             "server's guarantees (keys hidden in its log, compared in constant time, print-log files that "
             "never replace one another);",
             "- **floor**: bench/loadgen/floor.cpp, which answers every message with its own bytes.", "",
             "Every connection sends one message and waits for its whole reply before the next. "
             "Each scenario ran %d times per server for %.1f s after a warm-up, the servers alternating "
             "in rotated order; the figures are the medians of those runs. Instructions per message, "
             "which other work on the machine does not disturb, are in bench/PROFILE.md "
             "(`make bench-profile`)." % (settings.rounds, settings.seconds),
             "", "## Machine", "", "| | |", "|---|---|"]
    lines += ["| %s | %s |" % item for item in machine()]
    lines += ["", "## Messages per second", ""] + throughput_table(results, names)
    lines += ["", "## Server CPU time per message (µs)", "",
              "User and system time of the server process over a run, divided by the replies it gave; "
              "less disturbed by other work on the machine than the rates.", ""] + cpu_table(results, names)
    lines += ["", "## Latency (µs unless marked)", ""] + latency_table(results, names)
    lines += ["", "## Memory with %d idle connections" % IDLE_CONNS, "",
              "Each server freshly started; every connection has exchanged one probe and then stays idle.", ""]
    lines += memory_table(memory)
    lines += ["", "## A print order's time in the server, apart from the printer", "",
              "One connection, print orders, under a printer library that returns at once "
              "(bench/loadgen/tsclib_stub.c); latency includes the loopback round trip.", ""]
    lines += print_time_table(print_times)
    lines += ["", "## Label rendering", ""] + render
    lines += ["", "## Goals", ""] + goals(results, memory, print_times) + [""]
    return "\n".join(lines)


# --- main ------------------------------------------------------------------

def run_main(main):
    """A benchmark's main: its exit status, or 1 with the reason of a BenchError."""
    try:
        return main()
    except BenchError as e:
        print("bench: %s" % e, file=sys.stderr)
        return 1


def add_build_arguments(parser):
    """--before and --after, the two builds a benchmark sets side by side,
    and --write."""
    parser.add_argument("--before", required=True,
                        help="the earlier build's ordergate-server, as PATH or NAME=PATH")
    parser.add_argument("--after", default="this build=" + LAUNCHER, help="default: .venv's")
    parser.add_argument("--write", action="store_true", help="update bench/RESULTS.md")


def named_builds(args):
    """[(name, absolute path)] of --before and --after."""
    builds = []
    for given, default in ((args.before, "before"), (args.after, "after")):
        name, _, path = given.rpartition("=")
        builds.append((name or default, os.path.abspath(path)))
    return builds


def update_section(heading, intro, lines):
    """Puts a section of its own (`heading`, the `intro` paragraph, `lines`)
    into bench/RESULTS.md, in place of the section of that heading or at the end."""
    text = open(RESULTS).read() if os.path.exists(RESULTS) else "# Benchmark results\n"
    section = "\n".join([heading, "", intro, ""] + lines) + "\n"
    start = text.find(heading)
    if start < 0:
        text = text.rstrip("\n") + "\n\n" + section
    else:
        end = text.find("\n## ", start + len(heading))
        text = text[:start] + section + ("\n" + text[end + 1:] if end >= 0 else "")
    with open(RESULTS, "w") as f:
        f.write(text)


def main():
    global LAUNCHER
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=1.0, help="measured seconds per run")
    parser.add_argument("--rounds", type=int, default=3, help="runs per scenario and server")
    parser.add_argument("--smoke", action="store_true", help="a quick check that writes nothing")
    parser.add_argument("--launcher", default=LAUNCHER, help="another build of ordergate-server to measure")
    args = parser.parse_args()
    LAUNCHER = args.launcher
    if args.smoke:
        args.seconds, args.rounds = 0.2, 1
    started = time.monotonic()

    def progress(text):
        print("[%4.0f s] %s" % (time.monotonic() - started, text), flush=True)

    real_library = os.path.exists(PRINTER_LIBRARY)
    library = PRINTER_LIBRARY if real_library else STUB_LIBRARY
    library_note = ("the project's printer library (virtual printer, TSCLIB_PNG=0)" if real_library
                    else "the printer library that returns at once (the project's is not built)")
    servers = make_servers(library)
    names = [s.name for s in servers]
    if args.smoke:
        with running(*servers):
            alternate(servers, KINDS, (16,), args.seconds, 1, progress)
        progress("smoke check passed")
        return 0

    memory = {}
    for s in servers:
        with running(s):
            memory[s.name] = idle_memory(s)
        progress("memory %s: %.1f KiB per idle connection" % (s.name, memory[s.name]["per_conn_kib"]))
    with running(*servers):
        results = alternate(servers, KINDS, CONNS, args.seconds, args.rounds, progress)
    print_times = server_time_per_print(make_servers(STUB_LIBRARY), max(args.seconds, 2.0))
    progress("print order in the server: " + ", ".join(
        "%s p50 %.0f µs" % (n, r["p50_us"]) for n, r in print_times.items()))
    render = render_benchmark()
    progress("label rendering: %s" % render[-1])

    text = report(results, names, memory, print_times, render, library_note, args)
    with open(RESULTS, "w") as f:
        f.write(text)
    print(text)
    progress("written to %s" % os.path.relpath(RESULTS, ROOT))
    return 0


if __name__ == "__main__":
    sys.exit(run_main(main))
