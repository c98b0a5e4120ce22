"""Units: launcher/launch.cpp, launcher/serve.cpp, ordergate/start_up.cpp (the start-up block).
The launcher runs the server module's start-up block: the recording
library as libs/TSCLIB.dll, orders on port 12345, and an orderly stop."""
import json
import os
import re
import signal
import subprocess
import threading
import time
from pathlib import Path

import pytest

import child_server
from launcher_binary import PORT, Launcher, listening_on
from support import NO_CUPS_DAEMON, ROOT, wait_for

PRINT_KEY = "launcher-print-key-1"                  # 20 characters
FEED_KEY = "launcher-feed-order-key-00000000001"   # 35 characters
KEYS = {"ORDERGATE_PRINT_KEY": PRINT_KEY, "ORDERGATE_FEED_KEY": FEED_KEY}
PRINTER = "Microsoft XPS Document Writer"
BANNER = "TCP服务器启动，接受打印指令..."
LISTENING = "Server listening on 0.0.0.0:%d" % PORT
RECORD = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - "


def ask(connection, message):
    connection.sendall(message)
    return connection.recv(1024)


def messages(log_text):
    return [re.sub("^" + RECORD + r"[A-Z]+ - ", "", line) for line in log_text.splitlines()]


def test_serves_orders_and_stops_on_ctrl_c(tmp_path):
    with Launcher(tmp_path, env=KEYS) as server:
        server.start().wait_listening()
        with server.connect() as connection:
            assert ask(connection, b"hello tcp") == b"yes tcp"
            order = {"shakekey": PRINT_KEY, "id": "L1", "kh": "客户甲", "mzh": "净重"}
            assert ask(connection, json.dumps(order).encode()) == (
                b"{'code': 1, 'msg': 'Receive print order, start to print.Please check printout result!'}")
            assert ask(connection, json.dumps({"shakekey": FEED_KEY}).encode()) == (
                b"{'code': 1, 'msg': 'Receive push-to-next-page, start to push to next page."
                b"Please check result!'}")
            assert ask(connection, b"hello tcp") == b"yes tcp"  # the feed is done
        calls = server.calls()
        result = server.stop()

    assert result.returncode == 0, result.stderr
    out = result.stdout.splitlines()
    assert out[:2] == [BANNER, LISTENING]
    assert out[-1] == "标签纸推送至下一张起点"
    assert "打印机%s连接成功" % PRINTER in out
    assert calls[0] == ("openportW", PRINTER)
    assert calls[8][1].startswith("QRCODE 140,800,M,4,A,90,M2,S7,")
    assert ("windowsfont", 235, 500, 33, 90, 2, 0, "Arial", "净重".encode("gb18030")) in calls
    assert ("windowsfont", 180, 900, 33, 90, 2, 0, "Arial", "客户甲".encode("gb18030")) in calls
    assert calls[-4:] == [("printlabelW", "1", "1"), ("sendcommandW", "SOUND 3,600"),
                          ("closeport",), ("sendcommandW", "HOME")]
    [saved] = (tmp_path / "printlog").iterdir()
    assert re.fullmatch(r"L1_\d{8}_\d{6}\.json", saved.name)
    assert json.loads(saved.read_text()) == {"id": "L1", "kh": "客户甲", "mzh": "净重"}
    log = (tmp_path / "tcpserve.log").read_text()
    assert messages(log)[0] == LISTENING
    # The client's connection ends as the stop comes, or just before it; a
    # stop that comes before its thread is back at the receive after the
    # last reply waits for it.
    stop = messages(log)[messages(log).index("Server is shutting down."):]
    assert stop in (["Server is shutting down.", "Closed 0 connections."],
                    ["Server is shutting down.", "Closed 1 connection."],
                    ["Server is shutting down.", "Waiting for 1 reply in progress.",
                     "Closed 1 connection."])
    assert messages(result.stderr) == messages(log)
    assert PRINT_KEY not in log and FEED_KEY not in log


class Prober(threading.Thread):
    """A line client that probes every 0.3 s until its connection closes
    (at most 100 probes); `answers` holds every reply it got."""

    def __init__(self, connection):
        super().__init__()
        self.connection = connection
        self.answers = []

    def run(self):
        for _ in range(100):
            try:
                answer = ask(self.connection, b"hello tcp")
            except OSError:
                return
            if not answer:
                return
            self.answers.append(answer)
            time.sleep(0.3)


def seconds_until_closed(connection):
    started = time.monotonic()
    assert connection.recv(1024) == b""
    return time.monotonic() - started


def start_printing(server, connection):
    """Sends a print order and returns once the printer has it."""
    connection.sendall(json.dumps({"shakekey": PRINT_KEY, "id": "D1"}).encode())
    wait_for(lambda: any(call[0] == "openportW" for call in server.calls()), 10, "the order")


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM])
def test_a_stop_drains_the_connections(tmp_path, signum):
    with Launcher(tmp_path, env=dict(KEYS, TSCLIB_PRINT_DELAY_MS="1500")) as server:
        server.start().wait_listening()
        with server.connect() as probing, server.connect() as idle, \
                server.connect() as printing:
            prober = Prober(probing)
            prober.start()
            assert ask(idle, b"hello tcp") == b"yes tcp"
            start_printing(server, printing)
            signalled = time.monotonic()
            server.process.send_signal(signum)
            assert seconds_until_closed(idle) < 1.0
            with pytest.raises(ConnectionRefusedError):
                server.connect()
            assert printing.recv(1024) == child_server.PRINTED  # the order in progress is finished
            assert printing.recv(1024) == b""                    # and then its connection closes
            prober.join(10)
            result = server.wait(timeout=10)
            stopped_after = time.monotonic() - signalled
    assert result.returncode == 0, result.stderr
    assert stopped_after < 3.0
    assert prober.answers and set(prober.answers) == {b"yes tcp"}
    # The printing connection is in progress; the prober is too when the
    # signal comes just as one of its probes is answered.
    assert messages(result.stderr)[-3:] in (
        ["Server is shutting down.", "Waiting for 1 reply in progress.", "Closed 3 connections."],
        ["Server is shutting down.", "Waiting for 2 replies in progress.", "Closed 3 connections."])


def test_a_second_signal_stops_at_once(tmp_path):
    with Launcher(tmp_path, env=dict(KEYS, TSCLIB_PRINT_DELAY_MS="20000")) as server:
        server.start().wait_listening()
        with server.connect() as printing:
            start_printing(server, printing)
            server.process.send_signal(signal.SIGINT)
            wait_for(lambda: "Waiting for 1 reply in progress." in server.stderr(), 10, "the drain")
            started = time.monotonic()
            result = server.stop(signal.SIGINT, timeout=10)
            assert time.monotonic() - started < 2.0
            assert printing.recv(1024) == b""
    assert result.returncode == 1
    assert result.stderr.splitlines()[-1] == "ordergate-server: a second signal: stopped at once"


def test_a_stop_answers_the_orders_queued_behind_the_printer(tmp_path):
    # Each print holds the printer 4 s: four in a row would keep a stop 16 s.
    # A feed queued behind them is answered first and then left out.
    with Launcher(tmp_path, env=dict(KEYS, TSCLIB_PRINT_DELAY_MS="4000")) as server:
        server.start().wait_listening()
        connections = [server.connect(timeout=20) for _ in range(5)]
        try:
            start_printing(server, connections[0])
            for connection in connections[1:4]:
                connection.sendall(json.dumps({"shakekey": PRINT_KEY, "id": "Q"}).encode())
            connections[4].sendall(json.dumps({"shakekey": FEED_KEY}).encode())
            assert connections[4].recv(1024) == child_server.FED
            wait_for(lambda: server.stderr().count("Received JSON data from ") == 5, 10,
                     "the queued orders")
            signalled = time.monotonic()
            server.process.send_signal(signal.SIGTERM)
            queued = [connection.recv(1024) for connection in connections[1:4]]
            printing = connections[0].recv(1024)
            result = server.wait(timeout=20)
            stopped_after = time.monotonic() - signalled
        finally:
            for connection in connections:
                connection.close()
    assert result.returncode == 0, result.stderr
    assert stopped_after < 11.0
    # The queued orders are answered before the one printing ends.
    assert queued == [child_server.print_failed(PRINTER)] * 3
    assert printing == child_server.PRINTED
    assert [call[0] for call in server.calls()].count("openportW") == 1
    assert messages(result.stderr).count("Server is stopping, the order was not printed.") == 3
    assert messages(result.stderr).count("Server is stopping, the stock was not fed.") == 1
    assert ("sendcommandW", "HOME") not in [tuple(call[:2]) for call in server.calls()]
    assert len(list((tmp_path / "printlog").iterdir())) == 1


@pytest.mark.parametrize("moment, signum, env", [
    # Before the interpreter runs its handlers: the launcher's first ones.
    ("at once", signal.SIGTERM, {}),
    ("loading the library", signal.SIGTERM, {"TSCLIB_LOAD_DELAY_MS": "5000"}),
    ("serving", signal.SIGTERM, {}),
    ("serving", signal.SIGHUP, {}),  # a closed terminal
])
def test_a_stop_signal_at_any_moment_of_the_start_stops_cleanly(tmp_path, moment, signum, env):
    with Launcher(tmp_path, env=dict(KEYS, **env)) as server:
        server.start()
        wait_for(lambda: {"at once": lambda: catches(server.process.pid, signum),
                          "loading the library": lambda: maps_library(server.process.pid),
                          "serving": lambda: listening_on(server.process.pid, PORT)}[moment](),
                 20, moment)
        result = server.stop(signum, timeout=20)
    assert result.returncode == 0, result.stderr
    assert "Traceback" not in result.stderr
    if moment == "serving":
        assert messages(result.stderr)[-2:] == ["Server is shutting down.", "Closed 0 connections."]
    else:
        assert result.stderr.splitlines()[-1] == "ordergate-server: stopped before serving"


def catches(pid, signum):
    """Whether process `pid` has a handler of its own for `signum`."""
    status = Path("/proc/%d/status" % pid).read_text()
    caught = int(re.search(r"^SigCgt:\s*([0-9a-f]+)$", status, re.M).group(1), 16)
    return bool(caught >> (signum - 1) & 1)


def maps_library(pid):
    """Whether process `pid` has mapped its libs/TSCLIB.dll."""
    return "/libs/TSCLIB.dll" in Path("/proc/%d/maps" % pid).read_text()


def no_hard_links(folder):
    """A library that, preloaded, makes every hard link fail as on vfat."""
    built = folder / "no_hard_links.so"
    subprocess.run([os.environ.get("CC", "cc"), "-shared", "-fPIC", "-o", str(built),
                    str(ROOT / "tests" / "fixtures" / "no_hard_links.c")], check=True)
    return " ".join(filter(None, [os.environ.get("LD_PRELOAD"), str(built)]))


def test_print_logs_on_a_file_system_without_hard_links(tmp_path):
    run_dir = tmp_path / "run"
    (run_dir / "printlog").mkdir(parents=True)
    env = dict(KEYS, LD_PRELOAD=no_hard_links(tmp_path))
    orders = [json.dumps({"shakekey": PRINT_KEY, "id": "V1", "n": n}).encode() for n in range(5)]
    with Launcher(run_dir, env=env) as server:
        server.start().wait_listening()
        with server.connect() as connection:
            for n, message in enumerate(orders):
                if n == 1:  # a file of the same name that must stay as it is
                    [first] = (run_dir / "printlog").iterdir()
                    taken = first.with_name(first.stem + "_1.json")
                    taken.write_text("kept")
                assert ask(connection, message) == child_server.PRINTED
        result = server.stop()
    assert result.returncode == 0, result.stderr
    assert "warning" not in result.stderr
    saved = sorted((run_dir / "printlog").iterdir())
    assert len(saved) == 6 and not [p for p in saved if p.name.startswith(".")]
    assert taken.read_text() == "kept"
    orders_saved = [json.loads(p.read_text()) for p in saved if p != taken]
    assert sorted(o["n"] for o in orders_saved) == list(range(5))


def ignore_sigint():
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def test_ctrl_c_stops_it_also_when_started_with_sigint_ignored(tmp_path):
    with Launcher(tmp_path) as server:
        server.start(preexec_fn=ignore_sigint).wait_listening()
        result = server.stop(signal.SIGINT, timeout=10)
    assert result.returncode == 0
    assert messages(result.stderr)[-2:] == ["Server is shutting down.", "Closed 0 connections."]


MISSING_LIBRARY = ("ordergate-server: no printer library at {folder}/libs/TSCLIB.dll: serve in a "
                   "working folder (--workdir DIR), or make one with `ordergate-server init DIR`")


@pytest.mark.parametrize("library, args, error", [
    (None, (), MISSING_LIBRARY),
    # The same as a host program.
    (None, ("--printer", "X"), MISSING_LIBRARY),
    (Path(__file__), (), "OSError: .//libs//TSCLIB.dll: invalid ELF header"),
])
def test_a_library_that_does_not_load_fails_the_start(tmp_path, library, args, error):
    with Launcher(tmp_path, env=KEYS, library=library) as server:
        result = server.start(args).wait()
    assert result.returncode == 1
    assert result.stdout == ""
    if library is None:  # one line, before the server module starts its log
        assert result.stderr.splitlines() == [error.format(folder=tmp_path)]
        assert not (tmp_path / "tcpserve.log").exists()
    else:
        assert result.stderr.startswith("Traceback (most recent call last):\n")
        assert result.stderr.splitlines()[-1] == error
        assert (tmp_path / "tcpserve.log").read_text() == ""


def test_a_taken_port_fails_the_start(tmp_path):
    with Launcher(tmp_path) as server:
        with server.netns.socket() as taken:
            taken.bind(("0.0.0.0", PORT))
            taken.listen(1)
            result = server.start().wait()
    assert result.returncode == 1
    assert result.stdout == BANNER + "\n"
    assert result.stderr.splitlines()[-1].startswith("ordergate-server: port 12345 on 0.0.0.0 is taken")
    assert (tmp_path / "tcpserve.log").read_text() == ""


def test_an_invalid_key_fails_the_start(tmp_path):
    with Launcher(tmp_path, env={"ORDERGATE_FEED_KEY": "short-secret"}) as server:
        result = server.start().wait()
    assert result.returncode == 1
    assert result.stderr.splitlines()[-1] == (
        "ordergate-server: the environment variable ORDERGATE_FEED_KEY must be exactly 35 characters "
        "long: write fresh ones with `ordergate-order-client new-keys`")
    assert "short-secret" not in result.stderr


def environment_of(pid):
    entries = Path("/proc/%d/environ" % pid).read_bytes().split(b"\0")
    return dict(entry.split(b"=", 1) for entry in entries if b"=" in entry)


def test_launchers_and_hosts_of_the_tests_look_for_cups_where_no_daemon_is(tmp_path):
    # Else a test label could reach a queue of the machine's own CUPS.
    assert not NO_CUPS_DAEMON.parent.exists()
    with Launcher(tmp_path / "launcher", env=KEYS) as launcher:
        launcher.start().wait_listening()
        assert environment_of(launcher.process.pid)[b"CUPS_SERVER"] == os.fsencode(NO_CUPS_DAEMON)
    with child_server.Server(tmp_path / "host") as host:
        assert environment_of(host.pid)[b"CUPS_SERVER"] == os.fsencode(NO_CUPS_DAEMON)
