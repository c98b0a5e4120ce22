"""Units: tsclib/printers/stream_printer.cpp, tsclib/printers/tcp_connect.cpp, tsclib/printers/session.cpp, tsclib/printers/cut_command.cpp (printers that stop reading or read slowly, a resolver that does not answer, a printer that is missing at a feed).
A printer that stops taking data (a jammed USB printer, a network
printer that accepts and never reads) fails the print within the library's
limit for one job's delivery and never gets the PRINT of the cut job; the
next order is served once the printer reads again, and SIGINT stops the
server. A printer that is merely slow, but takes the job within the limit,
prints it whole.

Each case runs in a process of its own inside a private network namespace
(support.NetworkNamespace), where the TCP buffers are made small enough that
one label fills them; that process is this file run as a script.
"""
import contextlib
import fcntl
import itertools
import json
import os
import select
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import child_server as sp
import support
from launcher_binary import F_SETPIPE_SZ

pytestmark = pytest.mark.slow

LIMIT = 10.0          # seconds the library waits for a printer to take one job
MARGIN = 10.0 if sp.SANITIZED else 5.0
JOB_END = b"PRINT 1,1\r\nSOUND 3,600\r\n"
SMALL_BUFFERS = "4096 4096 4096"
# Two long texts make a job of some 20 kB, more than the buffers hold.
LONG_ORDER = dict(kh="客户甲乙丙丁" * 10, bzh="加急备注说明" * 10)


PRINTED_LINE, FAILED_LINE = "执行打印返回: 1", "执行打印返回: 0"
SLOW_PIECE, SLOW_PAUSE = 2048, 0.05  # about 40 kB/s: the long job in half a second
STALL_AFTER = 100  # bytes a stalling printer reads before it stops
# The order whose delivery is cut and the next one: their long texts run off
# the label's top edge beside the codes, never over them.
CUT_CODES, NEXT_CODES = dict(QR0="cut-0", QR1="cut-1"), dict(QR0="next-0", QR1="next-1")
BESIDE_CODES = dict(chd="客户甲乙丙丁" * 10, bzh="加急备注说明" * 10)


class Reader(threading.Thread):
    """Reads a descriptor once told to (`first` bytes before that), until the
    test ends; `slow`: a small piece at a time."""

    def __init__(self, fd, slow=False, first=0):
        super().__init__(daemon=True)
        self.fd, self.data, self.socket, self.slow, self.first = fd, b"", False, slow, first
        self.cut = b""  # what a network printer got of the job whose delivery was cut
        self.reading, self.done = threading.Event(), threading.Event()

    def run(self):
        while len(self.data) < self.first and not self.done.is_set():
            if select.select([self.fd], [], [], 0.1)[0]:
                piece = os.read(self.fd, self.first - len(self.data))
                if not piece:
                    time.sleep(0.05)
                self.data += piece
        self.reading.wait()
        while not self.done.is_set():
            if select.select([self.fd], [], [], 0.1)[0]:
                piece = os.read(self.fd, SLOW_PIECE if self.slow else 65536)
                if self.slow:
                    time.sleep(SLOW_PAUSE)
                if not piece and self.socket:
                    return
                if not piece:  # no writer now: the printer waits for its next job
                    time.sleep(0.05)
                self.data += piece


def stuck_fifo(folder, slow, first=0):
    """A FIFO that the test holds open with a one-page buffer and does not
    read (but its `first` bytes) until told to."""
    fifo = folder / "lp0"
    os.mkfifo(fifo)
    holder = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    fcntl.fcntl(holder, F_SETPIPE_SZ, 4096)
    return "dev:%s" % fifo, Reader(holder, slow, first)


def stuck_listener(folder, slow):
    """A loopback listener that accepts connections and does not read them
    until told to; then it reads what reached it of the first, and the next."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    accepted = []

    class Accepting(Reader):
        def run(self):
            if slow:  # each order's connection, read to its end
                for _ in range(2):
                    peer, _ = listener.accept()
                    accepted.append(peer)
                    self.fd, self.socket = peer.fileno(), True
                    super().run()
                return
            peer, _ = listener.accept()  # the first order's connection
            accepted.append(peer)
            self.reading.wait()
            self.cut = read_to_end(peer)
            peer.close()
            peer, _ = listener.accept()  # the next order's
            self.fd, self.socket = peer.fileno(), True
            accepted.append(peer)
            super().run()

    return "tcp:127.0.0.1:%d" % listener.getsockname()[1], Accepting(-1, slow)


def read_to_end(peer):
    pieces = []
    peer.settimeout(MARGIN)
    with contextlib.suppress(OSError):  # reset: the library cut the connection
        pieces.extend(itertools.islice(iter(lambda: peer.recv(65536), b""), 1024))
    return b"".join(pieces)


def scenario(kind, mode, folder):
    """Runs one case (`mode` "stuck", "slow" or "stall", a printer that stops
    after its first bytes and keeps what it read); its figures as a dict,
    what the printer read in received.tspl."""
    folder = Path(folder)
    for name in ("tcp_wmem", "tcp_rmem"):
        Path("/proc/sys/net/ipv4", name).write_text(SMALL_BUFFERS)
    stall = mode == "stall"
    name, reader = stuck_fifo(folder, False, STALL_AFTER) if stall else {
        "fifo": stuck_fifo, "tcp": stuck_listener}[kind](folder, mode == "slow")
    first, second = ((dict(BESIDE_CODES, **CUT_CODES), dict(BESIDE_CODES, **NEXT_CODES)) if stall
                     else (LONG_ORDER, LONG_ORDER))
    reader.start()
    if mode == "slow":
        reader.reading.set()
    server = sp.Server(folder / "run", timeout=60, printer=name)
    try:
        with server.connect(LIMIT + 3 * MARGIN) as client:
            started = time.monotonic()
            first_reply = client.ask(sp.print_order(**first))
            first_seconds = time.monotonic() - started
            reader.reading.set()
            started = time.monotonic()
            next_reply = client.ask(sp.print_order(**second))
            next_seconds = time.monotonic() - started
        time.sleep(1.0 if mode == "slow" else 0.5)  # the last bytes on their way to the reader
    finally:
        started = time.monotonic()
        code = server.stop()
        stop_seconds = time.monotonic() - started
        reader.done.set()
        reader.join(MARGIN)
    (folder / "received.tspl").write_bytes(reader.cut + reader.data)
    return dict(printer=name, first_reply=first_reply.decode(), first_seconds=first_seconds,
                next_reply=next_reply.decode(), next_seconds=next_seconds,
                prints=reader.data.count(b"PRINT "), cut_prints=reader.cut.count(b"PRINT "),
                cut_bytes=len(reader.cut), job_ends=reader.data.endswith(JOB_END), code=code,
                stop_seconds=stop_seconds, stdout=server.stdout(), stderr=server.stderr())


def run_case(kind, mode, tmp_path):
    sp.make_run_folder(tmp_path / "check")  # skips when the library is not built
    try:
        netns = support.NetworkNamespace()
    except OSError as error:
        pytest.skip("no network namespace of its own: %s" % error)
    with netns, netns.run([sys.executable, __file__, kind, mode, str(tmp_path)], cwd=Path(__file__).parent,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE) as case:
        try:
            out, err = case.communicate(timeout=4 * (LIMIT + MARGIN) + 60)
        except subprocess.TimeoutExpired:
            case.kill()
            raise
    assert case.returncode == 0, err.decode(errors="replace")
    return json.loads(out.decode().splitlines()[-1])


def tsclib_lines(figures):
    # The job's long texts run off the label by design (they make it large);
    # what counts here is what the library said about the delivery.
    return [line for line in figures["stderr"].splitlines()
            if line.startswith("TSCLIB:") and "off the label" not in line]


@pytest.mark.parametrize("kind", ["fifo", "tcp"])
def test_a_stuck_printer_fails_the_print_in_bounded_time_without_its_print_and_the_next_order_is_served(
        kind, tmp_path):
    figures = run_case(kind, "stuck", tmp_path)
    # The server answers the stuck order once the library gives up (not a
    # closed connection: Client.ask's b""): the print failed; then it serves
    # the next one.
    assert figures["first_reply"] == sp.print_failed(figures["printer"]).decode(), figures
    assert figures["first_seconds"] < LIMIT + MARGIN, figures
    assert figures["first_seconds"] >= LIMIT - 0.5, figures
    assert figures["next_reply"] == sp.PRINTED.decode(), figures
    assert figures["next_seconds"] < MARGIN, figures
    # printlabelW said 0 for the cut job, 1 for the next; the printer got
    # the next job whole and the PRINT of that one only.
    assert [line for line in figures["stdout"].splitlines() if line.startswith("执行打印返回")] == [
        FAILED_LINE, PRINTED_LINE], figures["stdout"]
    assert figures["job_ends"], "the next order's job did not reach the printer whole"
    assert figures["prints"] == 1 and figures["cut_prints"] == 0, figures
    if kind == "tcp":
        assert 0 < figures["cut_bytes"] < 16384, figures  # what the small buffers held
    assert figures["code"] == 0 and figures["stop_seconds"] < MARGIN, figures
    assert tsclib_lines(figures) == ["TSCLIB: print %s: the printer has not taken the job in 10 s"
                                     % figures["printer"]]


@pytest.mark.parametrize("kind", ["fifo", "tcp"])
def test_a_slow_printer_that_takes_the_job_within_the_limit_prints_it_whole(kind, tmp_path):
    figures = run_case(kind, "slow", tmp_path)
    assert figures["first_reply"] == figures["next_reply"] == sp.PRINTED.decode(), figures
    assert [line for line in figures["stdout"].splitlines() if line.startswith("执行打印返回")] == [
        PRINTED_LINE, PRINTED_LINE], figures["stdout"]
    assert figures["prints"] == 2 and figures["job_ends"], figures
    assert tsclib_lines(figures) == []


def rendered_codes(job, folder):
    """The QR codes of each label that tsplrender draws from `job`, one
    sorted list a label, as zbarimg reads them."""
    rendered = subprocess.run([str(support.NATIVE / "tsplrender"), str(job), str(folder)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    assert rendered.returncode in (0, 1), rendered.stderr.decode(errors="replace")
    return [support.decoded_codes(picture) for picture in sorted(folder.glob("*.png"))]


@support.WITH_ZBARIMG
def test_a_job_cut_inside_a_command_never_prints_into_the_next_label(tmp_path):
    figures = run_case("fifo", "stall", tmp_path)
    assert figures["first_reply"] == sp.print_failed(figures["printer"]).decode(), figures
    assert figures["next_reply"] == sp.PRINTED.decode(), figures
    assert figures["prints"] == 1 and figures["job_ends"], figures
    # What the printer read, cut job and all, prints one label: the next
    # order's, with its codes only.
    assert rendered_codes(tmp_path / "received.tspl", tmp_path / "pictures") == [
        sorted(NEXT_CODES.values())]


FEED = json.dumps({"shakekey": sp.FEED_KEY}).encode()


@pytest.mark.parametrize("back", [True, False])
def test_a_feed_after_an_order_whose_printer_was_missing_feeds_once_it_is_back(tmp_path, back):
    device = tmp_path / "lp0"
    name = "dev:%s" % device
    missing = "TSCLIB: open %s: cannot open %s: No such file or directory" % (name, device)
    feed_failed = "打印机%s推送纸张失败，请检查打印机状态" % name
    server = sp.Server(tmp_path / "run", printer=name)
    try:
        with server.connect(MARGIN) as client:
            assert client.ask(sp.print_order()) == sp.printer_failed(name)
            if back:
                device.write_bytes(b"")
            assert client.ask(FEED) == sp.FED  # answered before the feed, either way
            support.wait_for(lambda: "标签纸推送至下一张起点" in server.stdout()
                             and (back or feed_failed in server.log()), MARGIN, "the feed")
    finally:
        assert server.stop() == 0
    said = [line for line in server.stderr().splitlines() if line.startswith("TSCLIB:")]
    if back:
        assert device.read_bytes() == b"HOME\r\n"
        assert feed_failed not in server.log()
        assert said == [missing]
    else:
        assert not device.exists()
        assert "ERROR - " + feed_failed in server.log()
        assert said == [missing, missing]  # the order's open, then the feed's


# Inside a network and mount namespace of its own: the resolver asks a DNS
# server on this namespace's loopback that never answers.
SILENT_RESOLVER_SCRIPT = """
import ctypes, os, socket, subprocess, sys, time
silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
silent.bind(("127.0.0.1", 53))
with open("resolv.conf", "w") as conf:
    conf.write("nameserver 127.0.0.1\\noptions timeout:5 attempts:2\\n")
subprocess.run(["mount", "--bind", "resolv.conf", "/etc/resolv.conf"], check=True,
               env={k: v for k, v in os.environ.items() if k != "LD_PRELOAD"})
library = ctypes.CDLL(sys.argv[1])
start = time.monotonic()
opened = library.openportW("tcp:label-printer.example:9100")
spent = time.monotonic() - start
print(opened, library.closeport(), spent)
"""


def test_a_host_name_the_resolver_does_not_answer_fails_the_open_within_its_limit(tmp_path):
    sp.make_run_folder(tmp_path / "check")  # skips when the library is not built
    try:
        netns = support.NetworkNamespace()
    except OSError as error:
        pytest.skip("no network namespace of its own: %s" % error)
    with netns, netns.run(["unshare", "-m", sys.executable, "-c", SILENT_RESOLVER_SCRIPT,
                           str(support.PRINTER_LIBRARY)], cwd=tmp_path,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE) as case:
        out, err = case.communicate(timeout=60)
    assert case.returncode == 0, err.decode(errors="replace")
    opened, closed, spent = out.split()
    assert (opened, closed) == (b"0", b"0")
    assert 2.5 < float(spent) < 3.0 + MARGIN, spent  # the resolver alone would take 10 s
    assert err.decode().splitlines() == [
        "TSCLIB: open tcp:label-printer.example:9100: cannot find label-printer.example: "
        "the resolver has not answered in time"]


if __name__ == "__main__":
    print(json.dumps(scenario(sys.argv[1], sys.argv[2], sys.argv[3])))
