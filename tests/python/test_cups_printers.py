"""Units: tsclib/printers/cups_printer.cpp, tsclib/printers/cups_status.cpp, tsclib/printers/printer.cpp, tools/printer_status.py (with the launcher and a CUPS daemon).
Printers that are CUPS queues, against a private CUPS daemon: the
launcher's start-up printer name is the queue Microsoft_XPS_Document_Writer
when there is one, else its virtual printer where no daemon is set up or the
daemon has no such queue, and a daemon that does not answer fails the open;
any other name is a queue or fails the open. The queues'
devices are listeners of the test on loopback. Also the status tool
(tools/printer_status.py) on such queues."""
import contextlib
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

import pytest

import cups_daemon
import child_server as sp
from launcher_binary import Launcher
from support import PRINTER_LIBRARY, ROOT, free_port, wait_for
from test_end_to_end import FEED_ORDER, WAIT, LoopbackPrinter, print_order

QUEUE = sp.LABEL_FOLDER  # "Microsoft XPS Document Writer" with "_" for the blanks
PAUSE, PRINTING, OTHER_ERROR = 0x10, 0x20, 0x80
STATUS_TOOL = ROOT / "tools" / "printer_status.py"

pytestmark = [pytest.mark.slow,
              pytest.mark.skipif(not cups_daemon.available(), reason="CUPS (cups-daemon) is not installed")]

# The library as a host program calls it: a status query on the open printer.
STATUS_SCRIPT = """
import ctypes, sys
library = ctypes.CDLL(sys.argv[1])
print(library.openportW(sys.argv[2]), library.sendBinaryData("1B 21 3F"), library.closeport())
"""


def status(cups, name):
    """(open result, status byte, close result) of `name` from a new process."""
    env = dict(os.environ, **cups.env)
    out = subprocess.run([sys.executable, "-c", STATUS_SCRIPT, str(PRINTER_LIBRARY), name], env=env,
                         stdout=subprocess.PIPE, timeout=30, check=True).stdout
    return tuple(int(n) for n in out.split())


@pytest.fixture
def cups():
    if not PRINTER_LIBRARY.is_file():
        pytest.skip("the printer library %s is not built" % PRINTER_LIBRARY)
    with cups_daemon.CupsDaemon() as daemon:
        yield daemon


@pytest.fixture
def printer():
    device = LoopbackPrinter(connections=4)
    yield device
    device.close()


def test_the_launcher_prints_to_the_queue_from_the_next_order_after_it_is_added(cups, printer, tmp_path):
    run, preview = tmp_path / "run", tmp_path / "preview"
    env = dict(sp.KEY_ENV, TSCLIB_PREVIEW=str(preview), **cups.env)
    beep = b"SOUND 3,600\r\n"
    with Launcher(run, env=env, library=PRINTER_LIBRARY) as launcher:
        launcher.start().wait_listening()
        with sp.Client(launcher.connect(WAIT)) as client:
            # No queue yet: the start-up name's virtual printer.
            assert client.ask(print_order()) == sp.PRINTED
            virtual = run / "labels" / QUEUE / "00000001.tspl"
            assert virtual.read_bytes().endswith(b"PRINT 1,1\r\n" + beep)
            cups.add_queue(QUEUE, "socket://127.0.0.1:%d" % printer.port)
            assert client.ask(print_order()) == sp.PRINTED
            # A feed goes to the printer named last, as a job of its own.
            assert client.ask(FEED_ORDER) == sp.FED
            # The label up to its PRINT is one job; the beep after it one more.
            assert printer.wait_jobs(3) == [virtual.read_bytes()[:-len(beep)], beep, b"HOME\r\n"]
            assert len(cups.completed_jobs(QUEUE)) == 3
            # The queue's label job left its picture, named after its CUPS job.
            assert sorted(p.name for p in preview.iterdir()) == ["00000001-0001.png"]
            assert (preview / "00000001-0001.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
            # Gone again: back to the virtual printer.
            cups.remove_queue(QUEUE)
            assert client.ask(print_order()) == sp.PRINTED
        result = launcher.stop()
    assert result.returncode == 0, result.stderr
    assert sorted(p.name for p in (run / "labels" / QUEUE).iterdir() if p.suffix == ".tspl") == [
        "00000001.tspl", "00000002.tspl"]
    assert "TSCLIB:" not in result.stderr
    assert sorted(p.name for p in preview.iterdir()) == ["00000001-0001.png"]


def test_the_status_query_answers_from_the_queues_state(cups, printer):
    cups.add_queue(QUEUE, "socket://127.0.0.1:%d" % printer.port)
    assert status(cups, sp.PRINTER) == (1, 0, 1)
    cups.run("cupsdisable", QUEUE)
    assert status(cups, sp.PRINTER) == (1, PAUSE, 1)
    cups.run("cupsenable", QUEUE)
    assert status(cups, sp.PRINTER) == (1, 0, 1)


def test_a_queue_whose_device_refuses_connections_reads_as_an_error_not_as_printing(cups, tmp_path):
    cups.add_queue("Refusing", "socket://127.0.0.1:%d" % free_port())
    job = tmp_path / "job.tspl"
    job.write_bytes(b"PRINT 1,1\r\n")
    cups.run("lp", "-d", "Refusing", "-o", "raw", str(job))
    # The backend tries the device again and again while the job waits.
    wait_for(lambda: status(cups, "Refusing")[1] == OTHER_ERROR, 30, "the status 0x80")


def run_library(cups, script, name, cwd):
    # This process's environment: an interpreter that loads a sanitized
    # library keeps the sanitizers' preloads.
    env = dict(os.environ, **cups.env)
    return subprocess.run([sys.executable, "-c", script, str(PRINTER_LIBRARY), name], env=env, cwd=cwd,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)


# A label: the open's result, the print's and the close's.
LABEL_SCRIPT = """
import ctypes, sys
library = ctypes.CDLL(sys.argv[1])
opened = library.openportW(sys.argv[2])
library.sendcommandW("CLS")
print(opened, library.printlabelW("1", "1"), library.closeport())
"""


def test_a_queue_that_refuses_jobs_fails_the_open_with_its_reason(cups, printer, tmp_path):
    cups.add_queue(QUEUE, "socket://127.0.0.1:%d" % printer.port)
    cups.run("cupsreject", QUEUE)
    done = run_library(cups, LABEL_SCRIPT, sp.PRINTER, tmp_path)
    assert done.stdout.split() == [b"0", b"0", b"0"]
    assert done.stderr.decode().splitlines() == [
        "TSCLIB: open %s: CUPS queue %s does not accept jobs" % (sp.PRINTER, QUEUE)]
    assert not (tmp_path / "labels").exists()
    assert cups.completed_jobs(QUEUE) == []


@pytest.mark.parametrize("name, daemon, reason", [
    ("Line1_Label", "running", "no CUPS queue Line1_Label (lpstat -e lists the queues)"),
    ("Line1 Label?", "running", "no CUPS queue Line1_Label? (lpstat -e lists the queues)"),
    ("L" * 130, "running", "no CUPS queue %s (lpstat -e lists the queues)" % ("L" * 130)),
    ("Line1_Labels", "stopped", "the CUPS daemon does not answer"),
])
def test_a_name_that_is_no_queue_fails_the_open_with_its_reason_and_writes_no_files(
        cups, printer, tmp_path, name, daemon, reason):
    cups.add_queue("Line1_Labels", "socket://127.0.0.1:%d" % printer.port)
    if daemon == "stopped":
        cups.stop()
    done = run_library(cups, LABEL_SCRIPT, name, tmp_path)
    assert done.stdout.split() == [b"0", b"0", b"0"]
    assert done.stderr.decode().splitlines() == ["TSCLIB: open %s: %s" % (name, reason)]
    assert list(tmp_path.iterdir()) == []
    assert printer.jobs == []


# Where the start-up name's open looks for CUPS: each yields the environment
# that names the daemon.

@contextlib.contextmanager
def no_daemon_set_up(folder):
    # A socket in a folder that does not exist: no daemon was ever there.
    yield {"CUPS_SERVER": str(folder / "no-cups" / "cups.sock")}


@contextlib.contextmanager
def daemon_with_the_queue(end):
    """A daemon with the start-up name's queue, ended by `end(daemon)`."""
    with cups_daemon.CupsDaemon() as cups:
        cups.add_queue(QUEUE, "socket://127.0.0.1:%d" % free_port())
        with end(cups):
            yield cups.env


@contextlib.contextmanager
def killed(cups):
    # Its socket stays behind and refuses connections.
    cups.process.kill()
    cups.process.wait(10)
    yield


@contextlib.contextmanager
def stopped(cups):
    cups.stop()
    yield


@contextlib.contextmanager
def paused(cups):
    # The kernel still takes connections; nobody answers them.
    os.kill(cups.process.pid, signal.SIGSTOP)
    try:
        yield
    finally:
        os.kill(cups.process.pid, signal.SIGCONT)


@contextlib.contextmanager
def silent_daemon(_folder):
    """A Unix socket that takes connections and never answers."""
    with tempfile.TemporaryDirectory(prefix="cups-") as folder:  # short: a socket path has 107 bytes
        with socket.socket(socket.AF_UNIX) as listener:
            listener.bind(folder + "/cups.sock")
            listener.listen(8)
            yield {"CUPS_SERVER": folder + "/cups.sock"}


NO_ANSWER = "no state of CUPS queue %s: no answer within 3000 ms" % QUEUE
SILENT_LIMIT = 3.5  # seconds: the open's 3 s, with room for a loaded machine


@pytest.mark.parametrize("daemon, reason", [
    (no_daemon_set_up, None),
    (lambda _folder: daemon_with_the_queue(killed), "the CUPS daemon does not answer"),
    (lambda _folder: daemon_with_the_queue(stopped), "the CUPS daemon does not answer"),
    (lambda _folder: daemon_with_the_queue(paused), NO_ANSWER),
    (silent_daemon, NO_ANSWER),
], ids=["no daemon set up", "killed", "stopped", "paused", "silent"])
def test_the_start_up_name_is_the_virtual_printer_only_where_no_cups_daemon_is_set_up(
        tmp_path, daemon, reason):
    with daemon(tmp_path) as cups_env, \
            sp.Server(tmp_path / "run", env=dict(cups_env, TSCLIB_PNG="0")) as server:
        with server.connect() as client:
            start = time.monotonic()
            answer = client.ask(sp.print_order())
            spent = time.monotonic() - start
        lines = [line for line in server.stderr().splitlines() if line.startswith("TSCLIB:")]
        if reason is None:
            assert answer == sp.PRINTED, server.stderr()
            assert server.printed_labels() == 1
            assert lines == []
            return
        assert answer == sp.printer_failed()
        assert lines == ["TSCLIB: open %s: %s" % (sp.PRINTER, reason)]
        assert list((server.folder / "labels").iterdir()) == []
        assert server.print_logs() == []
        # One limit for the whole open, not one for each of its steps.
        assert spent < SILENT_LIMIT


@pytest.mark.parametrize("pause, words, code", [(False, "ready", 0), (True, "paused", 1)])
def test_the_status_tool_tells_the_queues_state_in_words_and_sends_no_job(cups, printer, tmp_path,
                                                                          pause, words, code):
    cups.add_queue(QUEUE, "socket://127.0.0.1:%d" % printer.port)
    if pause:
        cups.run("cupsdisable", QUEUE)
    env = dict(os.environ, **cups.env)
    done = subprocess.run([sys.executable, str(STATUS_TOOL), sp.PRINTER, "--library", str(PRINTER_LIBRARY)],
                          env=env, cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    assert (done.returncode, done.stdout.decode(), done.stderr.decode()) == (
        code, "%s: %s\n" % (sp.PRINTER, words), "")
    assert cups.run("lpstat", "-W", "all", "-o", QUEUE).stdout == b""
    assert list(tmp_path.iterdir()) == []
