"""Units: tsclib/cups_printer.cpp, tsclib/cups_status.cpp (with the launcher and a CUPS daemon).
Printers that are CUPS queues, against a private CUPS daemon: the
launcher's printer name is the queue Microsoft_XPS_Document_Writer, whose
device is a listener of the test on loopback."""
import socket
import subprocess
import sys
import tempfile
import time

import pytest

import cups_daemon
import child_server as sp
from launcher_binary import Launcher
from support import PRINTER_LIBRARY
from test_end_to_end import FEED_ORDER, WAIT, LoopbackPrinter, print_order

QUEUE = sp.LABEL_FOLDER  # "Microsoft XPS Document Writer" with "_" for the blanks
PAUSE, PRINTING = 0x10, 0x20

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
    env = dict(cups_daemon.os.environ, **cups.env)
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
    with Launcher(run, env=env, library=PRINTER_LIBRARY) as launcher:
        launcher.start().wait_listening()
        with sp.Client(launcher.connect(WAIT)) as client:
            # No queue yet: the virtual printer, as before.
            assert client.ask(print_order()) == sp.PRINTED
            virtual = run / "labels" / QUEUE / "00000001.tspl"
            assert virtual.is_file()
            cups.add_queue(QUEUE, "socket://127.0.0.1:%d" % printer.port)
            assert client.ask(print_order()) == sp.PRINTED
            # A feed goes to the printer named last, as a job of its own.
            assert client.ask(FEED_ORDER) == sp.FED
            assert printer.wait_jobs(2) == [virtual.read_bytes(), b"HOME\r\n"]
            assert len(cups.completed_jobs(QUEUE)) == 2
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


def test_a_queue_that_refuses_jobs_fails_the_close_with_its_reason(cups, printer, tmp_path):
    cups.add_queue(QUEUE, "socket://127.0.0.1:%d" % printer.port)
    cups.run("cupsreject", QUEUE)
    script = STATUS_SCRIPT.replace('library.sendBinaryData("1B 21 3F")', 'library.sendcommandW("HOME")')
    env = dict(cups_daemon.os.environ, **cups.env)
    done = subprocess.run([sys.executable, "-c", script, str(PRINTER_LIBRARY), sp.PRINTER], env=env,
                          cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    assert done.stdout.split() == [b"1", b"1", b"0"]
    [line] = done.stderr.decode().splitlines()
    assert line.startswith("TSCLIB: finish %s: CUPS refuses the job: " % sp.PRINTER), line
    assert not (tmp_path / "labels").exists()


@pytest.fixture
def silent_daemon():
    """The path of a Unix socket that takes connections and never answers."""
    with tempfile.TemporaryDirectory(prefix="cups-") as folder:  # short: a socket path has 107 bytes
        with socket.socket(socket.AF_UNIX) as listener:
            listener.bind(folder + "/cups.sock")
            listener.listen(8)
            yield folder + "/cups.sock"


@pytest.mark.parametrize("daemon, failure", [
    ("none", None),
    ("silent", "TSCLIB: CUPS lookup %s: no state of CUPS queue %s: no answer within " % (sp.PRINTER, QUEUE)),
])
def test_without_an_answer_the_virtual_printer_is_used_and_only_a_lookup_failure_is_told(
        tmp_path, silent_daemon, daemon, failure):
    if not PRINTER_LIBRARY.is_file():
        pytest.skip("the printer library %s is not built" % PRINTER_LIBRARY)
    script = STATUS_SCRIPT.replace('library.sendBinaryData("1B 21 3F")', 'library.sendcommandW("HOME")')
    server = silent_daemon if daemon == "silent" else str(tmp_path / "no-such.sock")
    env = dict(cups_daemon.os.environ, CUPS_SERVER=server)
    start = time.monotonic()
    done = subprocess.run([sys.executable, "-c", script, str(PRINTER_LIBRARY), sp.PRINTER], env=env,
                          cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    spent = time.monotonic() - start
    assert done.stdout.split() == [b"1", b"1", b"1"], done.stderr
    assert (tmp_path / "labels" / QUEUE / "00000001.tspl").read_bytes() == b"HOME\r\n"
    lines = done.stderr.decode().splitlines()
    if failure is None:
        assert lines == []
    else:
        # The question waits its three seconds, once: the reason, in one line.
        [line] = lines
        assert line.startswith(failure), line
        assert 2.5 < spent < 20
