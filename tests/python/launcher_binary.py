"""The launcher `ordergate-server` run in a run folder of its own.

    with Launcher(run_dir, env={"ORDERGATE_PRINT_KEY": ...}) as server:
        server.start()              # copies the library to libs/TSCLIB.dll
        server.wait_listening()     # until it listens on port 12345
        with server.connect() as sock:
            ...                     # a client of 127.0.0.1:12345
        result = server.stop()      # SIGINT; exit status, stdout, stderr

The launcher always listens on port 12345, so each `with` block runs it in a
network namespace of its own (`server.netns`, see support.NetworkNamespace):
neither a server on the machine nor another test's launcher is in its way.
Where no namespace can be made, entering the block skips the test; a
launcher given `netns=` runs in that namespace instead, which its caller
keeps. Leaving the block (or `close()`) kills a launcher that is still
running. By default the run folder gets the recording library of
tests/fixtures as libs/TSCLIB.dll, and `calls()` reads back what the server
asked of it; `library=support.PRINTER_LIBRARY` copies the printer library of
the native build instead.
"""
import collections
import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

from support import NATIVE, ROOT, NetworkNamespace, environment_without_keys, stop_process

LAUNCHER = Path(sys.executable).parent / "ordergate-server"
PORT = 12345
RECORDING_SOURCE = ROOT / "tests" / "fixtures" / "recording_tsclib.c"
RECORDING_NAME = "librecording_tsclib.so"

Result = collections.namedtuple("Result", "returncode stdout stderr")

# What the launcher says once when its standard output takes no more lines.
STALLED = "ordergate-server: standard output is not being read, console lines are dropped\n"
F_SETPIPE_SZ = 1031  # fcntl's, named by Python only from 3.10


def unread_pipe(kept):
    """The writing end of a pipe of one page that is never read: full after
    a few orders. Its reading end is appended to `kept`, to be closed."""
    reader, writer = os.pipe()
    fcntl.fcntl(writer, F_SETPIPE_SZ, 4096)
    kept.append(reader)
    return writer


def recording_library():
    """The recording printer library: the native build's, or else one built
    here with the C compiler (kept in build/fixtures until the source changes)."""
    source_time = RECORDING_SOURCE.stat().st_mtime
    for built in (NATIVE / "tests" / "fixtures" / RECORDING_NAME,
                  ROOT / "build" / "fixtures" / RECORDING_NAME):
        if built.exists() and built.stat().st_mtime >= source_time:
            return built
    built.parent.mkdir(parents=True, exist_ok=True)
    partial = built.with_name("%s.%d" % (built.name, os.getpid()))
    subprocess.run([os.environ.get("CC", "cc"), "-shared", "-fPIC", "-O1", "-o", str(partial),
                    str(RECORDING_SOURCE)], check=True)
    os.replace(partial, built)  # atomic: a parallel run never loads half a file
    return built


def recorded_calls(record):
    """The calls in the recording library's record file so far, as tuples;
    byte texts as bytes. A line still being written is left out."""
    if not record.exists():
        return []
    calls = []
    for line in record.read_text(encoding="utf-8").split("\n")[:-1]:
        call = json.loads(line)
        if call[0] == "windowsfont":
            call[-1] = bytes.fromhex(call[-1])
        calls.append(tuple(call))
    return calls


def listening_on(pid, port):
    """Whether process `pid` has a listening IPv4 TCP socket on `port`."""
    try:
        inodes = {os.readlink("/proc/%d/fd/%s" % (pid, fd))[8:-1]
                  for fd in os.listdir("/proc/%d/fd" % pid)}
        with open("/proc/%d/net/tcp" % pid) as table:
            rows = [line.split() for line in table.readlines()[1:]]
    except OSError:  # it has just exited, or closed a descriptor
        return False
    return any(int(row[1].split(":")[1], 16) == port and row[3] == "0A" and row[9] in inodes
               for row in rows)


def wait_listening(process, port, seconds, what, errors):
    """Waits until `process` listens on `port`; AssertionError if it exits
    first, with what `errors()` returns (its standard error), or after
    `seconds`. `what` names the process in those messages."""
    deadline = time.monotonic() + seconds
    while not listening_on(process.pid, port):
        if process.poll() is not None:
            raise AssertionError("%s exited with %d:\n%s" % (what, process.returncode, errors()))
        if time.monotonic() > deadline:
            raise AssertionError("%s did not listen within %s s" % (what, seconds))
        time.sleep(0.02)


class Launcher:
    """One run of the launcher in `run_dir` (created if needed).

    env:      variables added to this process's environment (ORDERGATE_*
              keys of this process are not passed on)
    library:  the file copied to libs/TSCLIB.dll; None copies none
              (default: the recording library)
    printlog: create the print-log folder printlog/
    netns:    a namespace to run in, which the caller keeps and closes
              (default: one of its own, made by the `with` block)
    """

    def __init__(self, run_dir, env=None, library="recording", printlog=True, netns=None):
        self.run_dir = Path(run_dir)
        self.env = dict(env or {})
        self.library = recording_library() if library == "recording" else library
        self.printlog = printlog
        self.record = self.run_dir / "libs" / "calls.jsonl"
        self.process = None
        self.netns = netns
        self._own_netns = netns is None
        self._out = self._err = None

    # The network namespace -----------------------------------------------

    def __enter__(self):
        if self._own_netns:
            try:
                self.netns = NetworkNamespace()
            except OSError as error:
                pytest.skip("the launcher's port %d needs a network namespace of its own: %s"
                            % (PORT, error))
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Kills the launcher if it still runs and closes its output files
        and the namespace it made; what leaving the `with` block does."""
        if self.process:
            stop_process(self.process, signal.SIGKILL)
        for stream in (self._out, self._err):
            if stream:
                stream.close()
        if self._own_netns:
            self.netns.close()

    def connect(self, timeout=10.0):
        """A client connection to the launcher's port."""
        return self.netns.connect(PORT, timeout)

    # The process ---------------------------------------------------------

    def start(self, args=(), **popen):
        """Prepares the run folder and starts the launcher in it with the
        command-line arguments `args`; `popen` goes to subprocess.Popen."""
        assert self.netns, "start() inside the `with` block, which makes the namespace"
        (self.run_dir / "libs").mkdir(parents=True, exist_ok=True)
        if self.library is not None:
            shutil.copyfile(self.library, self.run_dir / "libs" / "TSCLIB.dll")
        if self.printlog:
            (self.run_dir / "printlog").mkdir(exist_ok=True)
        env = environment_without_keys()
        env.update(PYTHONUNBUFFERED="1", PYTHONIOENCODING="utf-8", TSCLIB_RECORD=str(self.record))
        env.update(self.env)
        env = {k: v for k, v in env.items() if v is not None}  # None unsets a variable
        self._out, self._err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        streams = dict(stdin=subprocess.DEVNULL, stdout=self._out, stderr=self._err)
        streams.update(popen)
        self.process = self.netns.run([str(LAUNCHER), *args], cwd=self.run_dir, env=env,
                                      **streams)
        return self

    def wait_listening(self, timeout=20.0, port=PORT):
        """Waits until the launcher listens on `port`; raises if it exits
        first or takes longer than `timeout` seconds."""
        wait_listening(self.process, port, timeout, "the launcher", self.stderr)
        return self

    def stop(self, signum=signal.SIGINT, timeout=60.0):
        """Sends `signum` and waits for the exit. A launcher still running
        after `timeout` seconds fails the test with what its threads were
        doing, and is killed."""
        stop_process(self.process, signum, timeout, errors=self.stderr)
        return self.wait()

    def wait(self, timeout=20.0):
        """Waits for the launcher to exit and returns its Result."""
        self.process.wait(timeout)
        return Result(self.process.returncode, self.stdout(), self.stderr())

    def stdout(self):
        return self._read(self._out)

    def stderr(self):
        return self._read(self._err)

    @staticmethod
    def _read(stream):
        stream.seek(0)
        return stream.read().decode("utf-8", errors="replace")

    def calls(self):
        """The recording library's calls so far (see recorded_calls)."""
        return recorded_calls(self.record)
