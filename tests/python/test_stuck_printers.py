"""A printer that stops taking data (a jammed USB printer, a network
printer that accepts and never reads) fails the order within the library's
limit for one job's delivery; the next order is served once the printer
reads again, and SIGINT stops the server.

Each case runs in a process of its own inside a private network namespace
(support.NetworkNamespace), where the TCP buffers are made small enough that
one label fills them; that process is this file run as a script.
"""
import fcntl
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

LIMIT = 10.0          # seconds the library waits for a printer to take one job
MARGIN = 10.0 if sp.SANITIZED else 5.0
JOB_END = b"PRINT 1,1\r\nSOUND 3,600\r\n"
F_SETPIPE_SZ = 1031
SMALL_BUFFERS = "4096 4096 4096"
# Two long texts make a job of some 20 kB, more than the buffers hold.
LONG_ORDER = dict(kh="客户甲乙丙丁" * 10, bzh="加急备注说明" * 10)


class Reader(threading.Thread):
    """Reads a descriptor once told to, until the test ends."""

    def __init__(self, fd):
        super().__init__(daemon=True)
        self.fd, self.data, self.socket = fd, b"", False
        self.reading, self.done = threading.Event(), threading.Event()

    def run(self):
        self.reading.wait()
        while not self.done.is_set():
            if select.select([self.fd], [], [], 0.1)[0]:
                piece = os.read(self.fd, 65536)
                if not piece and self.socket:
                    return
                if not piece:  # no writer now: the printer waits for its next job
                    time.sleep(0.05)
                self.data += piece


def stuck_fifo(folder):
    """A FIFO that the test holds open with a one-page buffer and does not read."""
    fifo = folder / "lp0"
    os.mkfifo(fifo)
    holder = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    fcntl.fcntl(holder, F_SETPIPE_SZ, 4096)
    return "dev:%s" % fifo, Reader(holder)


def stuck_listener(folder):
    """A loopback listener that accepts connections and does not read them."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    accepted = []

    class Accepting(Reader):
        def run(self):
            peer, _ = listener.accept()  # the stuck order's connection
            accepted.append(peer)
            self.reading.wait()
            peer.close()
            peer, _ = listener.accept()  # the next order's
            self.fd, self.socket = peer.fileno(), True
            accepted.append(peer)
            super().run()

    return "tcp:127.0.0.1:%d" % listener.getsockname()[1], Accepting(-1)


def scenario(kind, folder):
    """Runs one case; its figures as a dict."""
    folder = Path(folder)
    for name in ("tcp_wmem", "tcp_rmem"):
        Path("/proc/sys/net/ipv4", name).write_text(SMALL_BUFFERS)
    name, reader = {"fifo": stuck_fifo, "tcp": stuck_listener}[kind](folder)
    reader.start()
    server = sp.Server(folder / "run", timeout=60, printer=name)
    try:
        with server.connect(LIMIT + 3 * MARGIN) as client:
            started = time.monotonic()
            stuck_reply = client.ask(sp.print_order(**LONG_ORDER))
            stuck_seconds = time.monotonic() - started
            reader.reading.set()
            started = time.monotonic()
            next_reply = client.ask(sp.print_order(**LONG_ORDER))
            next_seconds = time.monotonic() - started
        time.sleep(0.5)  # the last bytes on their way to the reader
    finally:
        started = time.monotonic()
        code = server.stop()
        stop_seconds = time.monotonic() - started
        reader.done.set()
    return dict(printer=name, stuck_reply=stuck_reply.decode(), stuck_seconds=stuck_seconds,
                next_reply=next_reply.decode(), next_seconds=next_seconds,
                job_ends=reader.data.endswith(JOB_END), code=code, stop_seconds=stop_seconds,
                stderr=server.stderr())


@pytest.mark.parametrize("kind", ["fifo", "tcp"])
def test_a_stuck_printer_fails_the_order_in_bounded_time_and_the_next_order_is_served(kind, tmp_path):
    sp.make_run_folder(tmp_path / "check")  # skips when the library is not built
    try:
        netns = support.NetworkNamespace()
    except OSError as error:
        pytest.skip("no network namespace of its own: %s" % error)
    with netns, netns.run([sys.executable, __file__, kind, str(tmp_path)], cwd=Path(__file__).parent,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE) as case:
        try:
            out, err = case.communicate(timeout=4 * (LIMIT + MARGIN) + 60)
        except subprocess.TimeoutExpired:
            case.kill()
            raise
    assert case.returncode == 0, err.decode(errors="replace")
    figures = json.loads(out.decode().splitlines()[-1])
    # The server answers the stuck order once the library gives up (not a
    # closed connection: Client.ask's b""): "print failed" where printlabelW
    # reports the stall, its usual reply where only the job's end stalls
    # (closeport); then it serves the next one.
    name = figures["printer"]
    assert figures["stuck_reply"] in (sp.print_failed(name).decode(), sp.PRINTED.decode()), figures
    assert figures["stuck_seconds"] < LIMIT + MARGIN, figures
    assert figures["stuck_seconds"] >= LIMIT - 0.5, figures
    assert figures["next_reply"] == sp.PRINTED.decode(), figures
    assert figures["next_seconds"] < MARGIN, figures
    assert figures["job_ends"], "the next order's job did not reach the printer whole"
    assert figures["code"] == 0 and figures["stop_seconds"] < MARGIN, figures
    assert [line for line in figures["stderr"].splitlines() if line.startswith("TSCLIB:")] == [
        "TSCLIB: send %s: the printer has not taken the job in 10 s" % name,
        "TSCLIB: finish %s: the job did not reach the printer whole" % name]


if __name__ == "__main__":
    print(json.dumps(scenario(sys.argv[1], sys.argv[2])))
