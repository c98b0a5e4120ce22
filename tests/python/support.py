"""What the test helpers and the benchmarks share: where the build is and
the mark of tests that load its printer library, the CUPS daemon they use
(none), the environment for programs not built with the sanitizers, a free
loopback port, waiting for a condition or for a server to take
connections, the codes zbarimg reads in a label's picture, random
handshake keys, stopping a server process, and a network namespace of its
own for a server that must listen on a fixed port.

    with NetworkNamespace() as netns:
        server = netns.run(["ordergate-server"], cwd=run_dir)   # subprocess.Popen
        with netns.connect(12345) as sock:                      # a client inside it
            ...

A namespace has only its own loopback interface, so a server in it never
meets the machine's servers on the same port, and clients from outside never
reach it: `connect` and `socket` make their sockets inside it (a socket stays
in the namespace it was made in), and `run` starts a command in it.
"""
import contextlib
import ctypes
import importlib.util
import os
import secrets
import select
import shutil
import signal
import socket
import string
import struct
import subprocess
import sys
import threading
import time
import zlib
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
NATIVE = Path(os.environ.get("ORDERGATE_NATIVE_BUILD", ROOT / "build" / "native"))
PRINTER_LIBRARY = NATIVE / "libs" / "TSCLIB.dll"
# A test that loads the Linux printer library of the native build.
WITH_PRINTER_LIBRARY = pytest.mark.skipif(
    sys.platform == "win32" or not PRINTER_LIBRARY.is_file(),
    reason="the Linux printer library is not built or cannot load here")

# The printer library asks CUPS whether a printer name is a queue. Tests and
# benchmarks never reach the machine's own daemon (its socket, localhost:631,
# client.conf): libcups looks for the daemon at a socket that does not exist,
# in this process and every process it starts. Only the CUPS tests name a
# daemon of their own, in the environment of the processes they start.
NO_CUPS_DAEMON = ROOT / "build" / "no-cups-daemon" / "cups.sock"
os.environ["CUPS_SERVER"] = str(NO_CUPS_DAEMON)

# A run started in the background by a shell without job control has SIGINT
# ignored, and every process it starts inherits that: a host program then
# never stops at the SIGINT that tests and benchmarks stop servers with. A
# handler here gives the processes started from here the default again.
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


def clean_env():
    """This process's environment without the sanitizers' preloads, which
    the programs the tests start and did not build (CUPS's own, zbarimg, the
    browser, unshare, gdb) are not built for."""
    return {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def environment_without_keys():
    """This process's environment without its ORDERGATE_ variables (the keys
    and the server's settings): a program started with it gets only those
    that a test gives it."""
    return {k: v for k, v in os.environ.items() if not k.startswith("ORDERGATE_")}


class LoopbackListener:
    """A listener on a loopback port that hands each connection it accepts
    to handle(connection), on its accepting thread, until close()."""

    def __init__(self, handle, backlog=32):
        self.listener = socket.create_server(("127.0.0.1", 0), backlog=backlog)
        self.listener.settimeout(0.2)   # how soon close() is noticed
        self.address = self.listener.getsockname()
        self._handle = handle
        self._running = True
        self._accepter = threading.Thread(target=self._accept)
        self._accepter.start()

    def _accept(self):
        while self._running:
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                continue
            self._handle(connection)

    def close(self):
        self._running = False
        self._accepter.join(5)
        self.listener.close()


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on at the moment."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, seconds, what):
    """Polls `condition` until it holds; AssertionError after `seconds`."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.0f s waiting for %s" % (seconds, what))
        time.sleep(0.02)


def connect_when_listening(connect, seconds, what="the server to listen"):
    """The connection that `connect()` returns once it is no longer refused;
    AssertionError after `seconds`."""
    made = []

    def connected():
        try:
            made.append(connect())
        except ConnectionRefusedError:
            return False
        return True
    wait_for(connected, seconds, what)
    return made[0]


# A label's picture read back: the codes zbarimg finds in it, its dark dots.

WITH_ZBARIMG = pytest.mark.skipif(not shutil.which("zbarimg"),
                                  reason="zbarimg (zbar-tools) is not installed")


def zbarimg(png, raw=True):
    """What zbarimg reads in the picture file `png` (its CompletedProcess,
    the output as text): each code a line, with `raw` its text alone, else
    as TYPE:TEXT."""
    return subprocess.run(["zbarimg", "-q", *(["--raw"] if raw else []), str(png)],
                          capture_output=True, encoding="utf-8", env=clean_env(), timeout=60)


def decoded_codes(png, raw=True):
    """The codes zbarimg reads in the picture file `png`, sorted (see zbarimg)."""
    return sorted(zbarimg(png, raw).stdout.splitlines())


def unfilter(rows, stride, bytes_per_pixel):
    """PNG's per-row filters undone."""
    out, previous = [], bytearray(stride)
    for filter_type, row in rows:
        row = bytearray(row)
        for i in range(stride):
            left = row[i - bytes_per_pixel] if i >= bytes_per_pixel else 0
            up = previous[i]
            up_left = previous[i - bytes_per_pixel] if i >= bytes_per_pixel else 0
            if filter_type == 1:
                row[i] = (row[i] + left) & 0xFF
            elif filter_type == 2:
                row[i] = (row[i] + up) & 0xFF
            elif filter_type == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif filter_type == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else up_left)) & 0xFF
            else:
                assert filter_type == 0, "unknown PNG filter %d" % filter_type
        out.append(row)
        previous = row
    return out


def read_png(data):
    """The PNG bytes `data` of a grayscale or palette picture of 1 to 8 bits
    a dot: (width, height, rows), where rows[y] lists the x of every dark
    dot of row y."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    chunks, at = {}, 8
    while at < len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        chunks[kind] = chunks.get(kind, b"") + data[at + 8:at + 8 + size]
        at += 12 + size
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
    assert colour in (0, 3) and depth in (1, 2, 4, 8) and interlace == 0, (colour, depth, interlace)
    if colour == 3:
        palette = chunks[b"PLTE"]
        levels = [sum(palette[3 * i:3 * i + 3]) // 3 for i in range(len(palette) // 3)]
    else:
        levels = [v * 255 // ((1 << depth) - 1) for v in range(1 << depth)]
    stride = (width * depth + 7) // 8
    raw = zlib.decompress(chunks[b"IDAT"])
    assert len(raw) == height * (stride + 1)
    rows = unfilter([(raw[y * (stride + 1)], raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
                     for y in range(height)], stride, 1)
    mask, per_byte = (1 << depth) - 1, 8 // depth
    dark = []
    for row in rows:
        dark.append([x for x in range(width)
                     if levels[(row[x // per_byte] >> (8 - depth * (x % per_byte + 1))) & mask] < 128])
    return width, height, dark


def tool_module(name):
    """tools/NAME.py loaded as a module of its own (tools/ is no package)."""
    path = ROOT / "tools" / (name + ".py")
    spec = importlib.util.spec_from_file_location("tool_" + name, str(path))
    tool = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(tool)
    return tool


def random_key(length):
    """A handshake key of `length` random ASCII letters and digits."""
    # No lower-case a-f: a key never turns up by chance in a hex log line.
    alphabet = string.ascii_uppercase + "ghijkmnpqrstuvwxyz" + string.digits
    return "".join(secrets.choice(alphabet) for _ in range(length))


def stop_process(process, signum=signal.SIGINT, seconds=30.0, errors=None):
    """Sends `signum` to `process` while it runs and waits for its exit,
    killing it after `seconds`; returns the exit status. Given `errors` (a
    callable that returns its standard error so far), a process that had to
    be killed fails the test instead, with what its threads were doing."""
    if process.poll() is None:
        process.send_signal(signum)
        try:
            process.wait(seconds)
        except subprocess.TimeoutExpired:
            threads = _threads_of(process.pid) if errors else None
            process.kill()
            process.wait()
            if errors:
                raise AssertionError("%s did not stop within %s s of signal %d; its threads:\n%s\n"
                                     "its standard error:\n%s"
                                     % (process.args[0], seconds, signum, threads, errors()))
    return process.returncode


def _threads_of(pid):
    """What each thread of process `pid` is doing, for a process that does
    not stop: gdb's backtraces where gdb is installed, else each thread's
    name, state and kernel wait."""
    gdb = shutil.which("gdb")
    if gdb:
        try:
            shown = subprocess.run([gdb, "-p", str(pid), "-batch", "-nx", "-ex",
                                    "thread apply all bt 30"], env=clean_env(), capture_output=True,
                                   text=True, errors="replace", timeout=60)
            return shown.stdout[-20000:]
        except subprocess.TimeoutExpired:
            pass
    lines = []
    for task in sorted(Path("/proc/%d/task" % pid).iterdir()):
        try:
            state = (task / "stat").read_text().rsplit(")", 1)[1].split()[0]
            lines.append("%s %s %s wchan=%s syscall=%s" % (
                task.name, (task / "comm").read_text().strip(), state,
                (task / "wchan").read_text(), (task / "syscall").read_text().split()[0]))
        except OSError as error:
            lines.append("%s: %s" % (task.name, error))
    return "\n".join(lines)


def assert_handlers_ended_without_exception(*connections, close=True):
    """Checks that the handle_client of each in-process connection
    (inprocess_server.Connection) ended without an exception: after closing
    the client's side, or with close=False after the server ended it."""
    for connection in connections:
        error = connection.close() if close else connection.wait_end()
        assert error is None, "handle_client raised %r" % (error,)


# Network namespaces --------------------------------------------------------

CLONE_NEWNET = 0x40000000

# Runs in the new namespace: loopback up, then it waits for its standard
# input to close. The namespace outlives it through the descriptor kept here.
_MAKE_NAMESPACE = "ip link set lo up && echo up && read _"


def _enter_namespace(fd):
    """Moves the calling thread into the network namespace of descriptor `fd`."""
    libc = ctypes.CDLL(None, use_errno=True)  # loaded here: the module also serves Windows
    if libc.setns(fd, CLONE_NEWNET) != 0:
        code = ctypes.get_errno()
        raise OSError(code, "setns: " + os.strerror(code))


class NetworkNamespace:
    """A network namespace of its own with its loopback interface up, made
    with `unshare --net` (root only); OSError with the reason when none can
    be made here. It lasts while it is open or a process runs in it."""

    def __init__(self, seconds=10.0):
        try:
            maker = subprocess.Popen(["unshare", "--net", "sh", "-c", _MAKE_NAMESPACE],
                                     env=clean_env(),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        except OSError as error:
            raise OSError(error.errno, "cannot run unshare: %s" % error) from None
        with maker:
            ready = select.select([maker.stdout], [], [], seconds)[0]
            if not ready or maker.stdout.readline() != b"up\n":
                maker.kill()
                maker.wait()
                raise OSError("unshare --net with ip link set lo up failed: %s"
                              % (maker.stderr.read().decode(errors="replace").strip()
                                 or "no answer in %.0f s" % seconds))
            self._fd = os.open("/proc/%d/ns/net" % maker.pid, os.O_RDONLY | os.O_CLOEXEC)
            maker.stdin.close()
            maker.wait(seconds)

    def close(self):
        if self._fd is not None:
            os.close(self._fd)
            self._fd = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @contextlib.contextmanager
    def inside(self):
        """Within the block the calling thread is in the namespace: sockets
        made on it belong to the namespace. Other threads stay where they are."""
        own = os.open("/proc/thread-self/ns/net", os.O_RDONLY | os.O_CLOEXEC)
        try:
            _enter_namespace(self._fd)
            try:
                yield self
            finally:
                _enter_namespace(own)
        finally:
            os.close(own)

    def socket(self, family=socket.AF_INET, kind=socket.SOCK_STREAM):
        """A new socket in the namespace."""
        with self.inside():
            return socket.socket(family, kind)

    def connect(self, port, timeout=10.0, host="127.0.0.1"):
        """A TCP connection to `host`:`port` in the namespace."""
        with self.inside():
            return socket.create_connection((host, port), timeout=timeout)

    def run(self, argv, preexec_fn=None, **popen):
        """subprocess.Popen(argv, **popen) with the process in the namespace
        (before `preexec_fn`, if given)."""
        fd = self._fd

        def enter_then_preexec():
            _enter_namespace(fd)
            if preexec_fn is not None:
                preexec_fn()
        return subprocess.Popen(argv, preexec_fn=enter_then_preexec, **popen)
