"""The server in a child process, for the reliability and security tests.

`Server` runs a host script (import ordergate, load the printer library,
`start_server` on 127.0.0.1 and a free port, with the timeout and printer name
the test asks for) in a run folder of its own, with the test's keys in the
environment and its output in files. It reads the server process's open
descriptors, threads and resident memory from /proc, and stops it with
SIGINT. Clients: `Client` sends one message and reads its reply.
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
from pathlib import Path

from support import PRINTER_LIBRARY, free_port, random_key, stop_process, wait_for

PRINTER = "Microsoft XPS Document Writer"
LABEL_FOLDER = "Microsoft_XPS_Document_Writer"

# Under AddressSanitizer freed memory sits in quarantine and every address
# space limit fails, so the memory figures mean nothing there.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")

PRINT_KEY = random_key(20)
FEED_KEY = random_key(35)
KEY_ENV = {"ORDERGATE_PRINT_KEY": PRINT_KEY, "ORDERGATE_FEED_KEY": FEED_KEY}

PROBE_ANSWER = b"yes tcp"


def reply(code, msg):
    return str({"code": code, "msg": msg}).encode("utf-8")


NOT_JSON = reply(0, "Please send right message")
NOT_UTF8 = reply(0, "Please send utf8 character!")
WRONG_KEY = reply(0, "Please send right shakekeys!")
FED = reply(1, "Receive push-to-next-page, start to push to next page.Please check result!")
PRINTED = reply(1, "Receive print order, start to print.Please check printout result!")


def printer_failed(printer=PRINTER):
    return reply(0, "Printer %s conncet failed,check printer name!" % printer)


def print_failed(printer=PRINTER):
    return reply(0, "Printer %s print failed,check printer status!" % printer)


def field_refused(member):
    return reply(0, "Please send right field %s!" % member)


def print_order(key=PRINT_KEY, **members):
    """A complete print order (every label field set) as UTF-8 JSON."""
    order = {"shakekey": key, "id": "T1", "QR0": "q0", "QR1": "q1", "kh": "客户甲",
             "paih": "Q235B", "gg": "2.0×1250", "zht": "合格", "pih": "B1", "rq": "2024-03-05",
             "wlh": "M1", "mzh": "1012kg", "pzh": "12kg", "jzh": "1000kg", "chd": "320m",
             "bzh": "NULL"}
    order.update(members)
    return json.dumps(order, ensure_ascii=False).encode("utf-8")


def raise_open_files(wanted):
    """Lets this process open `wanted` descriptors (within the hard limit)."""
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))
    return min(max(soft, wanted), hard)


def make_run_folder(folder):
    """libs/TSCLIB.dll, printlog/ and labels/ in `folder`."""
    if not PRINTER_LIBRARY.is_file():
        import pytest
        pytest.skip("the printer library %s is not built" % PRINTER_LIBRARY)
    (folder / "libs").mkdir(parents=True)
    shutil.copy(PRINTER_LIBRARY, folder / "libs" / "TSCLIB.dll")
    (folder / "printlog").mkdir()
    (folder / "labels").mkdir()
    return folder


# With `threads`, the process's address space is limited so that about that
# many more threads of 256 MiB stack fit in it.
HOST_SCRIPT = """
import ctypes, resource, sys, threading
import ordergate
port, timeout, printer, threads, backlog = int(sys.argv[1]), sys.argv[2], sys.argv[3], \
    int(sys.argv[4]), int(sys.argv[5])
library = ctypes.CDLL(".//libs//TSCLIB.dll")
if threads:
    stack = 256 << 20
    threading.stack_size(stack)
    with open("/proc/self/status") as status:
        size = next(int(l.split()[1]) << 10 for l in status if l.startswith("VmSize:"))
    limit = size + threads * stack + stack // 2
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))
ordergate.start_server("127.0.0.1", port, backlog, None if timeout == "None" else float(timeout),
                       library, printer)
"""


class ProcessFigures:
    """Open descriptors, threads and resident memory (KiB) of a process."""

    def __init__(self, pid):
        self.fds = len(os.listdir("/proc/%d/fd" % pid))
        status = dict(line.split(":", 1) for line in
                      Path("/proc/%d/status" % pid).read_text().splitlines() if ":" in line)
        self.threads = int(status["Threads"])
        self.rss_kib = int(status["VmRSS"].split()[0])

    def __repr__(self):
        return "%d fds, %d threads, %d KiB resident" % (self.fds, self.threads, self.rss_kib)


class Server:
    """A server process in `folder` (made a run folder here).

    timeout: the connections' timeout in seconds, or None
    backlog: the listen backlog
    limits:  {resource.RLIMIT_*: soft limit} applied to the server process
    threads: how many connection threads the host's address space holds
             (0: no limit of its own)
    env:     more environment variables
    """

    def __init__(self, folder, timeout=5.0, backlog=5, printer=PRINTER, limits=None, threads=0,
                 env=None):
        self.folder = make_run_folder(folder)
        self.port = free_port()
        self.printer = printer
        self.limits = dict(limits or {})
        environment = dict(os.environ, PYTHONUNBUFFERED="1", **KEY_ENV)
        environment.update(env or {})
        self._out = open(folder / "stdout.txt", "wb")
        self._err = open(folder / "stderr.txt", "wb")
        command = [sys.executable, "-c", HOST_SCRIPT, str(self.port), str(timeout), printer,
                   str(threads), str(backlog)]
        self.process = subprocess.Popen(command, cwd=folder, env=environment,
                                        stdin=subprocess.DEVNULL, stdout=self._out,
                                        stderr=self._err, preexec_fn=self._apply_limits)
        self.pid = self.process.pid
        try:
            wait_for(lambda: "Server listening on" in self.log() or self.process.poll() is not None,
                     60, "the server to listen")
            if self.process.poll() is not None:
                raise AssertionError("the server ended at start:\n" + self.stderr())
        except BaseException:
            self.stop()
            raise

    def _apply_limits(self):
        import resource
        for which, soft in self.limits.items():
            hard = resource.getrlimit(which)[1]
            resource.setrlimit(which, (soft, hard))

    def figures(self):
        return ProcessFigures(self.pid)

    def alive(self):
        return self.process.poll() is None

    def connect(self, timeout=10.0):
        return Client(socket.create_connection(("127.0.0.1", self.port), timeout=timeout))

    def log(self):
        path = self.folder / "tcpserve.log"
        return path.read_text("utf-8", "replace") if path.exists() else ""

    def all_logs(self):
        """tcpserve.log with its backups, oldest first."""
        backups = sorted(self.folder.glob("tcpserve.log.*"),
                         key=lambda p: -int(p.suffix[1:]))
        return "".join(p.read_text("utf-8", "replace") for p in backups) + self.log()

    def stderr(self):
        return (self.folder / "stderr.txt").read_text("utf-8", "replace")

    def stdout(self):
        return (self.folder / "stdout.txt").read_text("utf-8", "replace")

    def print_logs(self):
        return sorted((self.folder / "printlog").iterdir())

    def label_folder(self):
        return self.folder / "labels" / LABEL_FOLDER

    def printed_labels(self):
        """The number of PRINT commands in the virtual printer's job files."""
        folder = self.label_folder()
        if not folder.is_dir():
            return 0
        return sum(len(re.findall(rb"^PRINT ", job.read_bytes(), re.M))
                   for job in folder.glob("*.tspl"))

    def wait_threads(self, threads, seconds):
        """Waits until the server runs `threads` threads (its connection
        threads have ended)."""
        wait_for(lambda: self.figures().threads <= threads, seconds,
                 "the server's threads to come back to %d" % threads)

    def stop(self, seconds=30):
        """SIGINT, then the exit code (killed after `seconds`)."""
        returncode = stop_process(self.process, seconds=seconds)
        self._out.close()
        self._err.close()
        return returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Client:
    """One connected socket; `ask` sends a message and returns the reply, or
    b"" when the server closed the connection instead of answering."""

    def __init__(self, sock):
        self.sock = sock

    def ask(self, message):
        self.sock.sendall(message)
        try:
            return self.sock.recv(4096)
        except ConnectionResetError:
            return b""

    def read(self, size):
        """Exactly `size` bytes (fewer when the server closes)."""
        data = b""
        while len(data) < size:
            piece = self.sock.recv(size - len(data))
            if not piece:
                break
            data += piece
        return data

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
