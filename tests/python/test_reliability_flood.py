"""Units: ordergate/listener.cpp, ordergate/connection.cpp (under floods).
Floods of connections beyond what the server process may hold, and idle
connections: the server logs what it could not take, stays up, frees what it
held and serves as before once the flood is gone.

ORDERGATE_FLOOD_CONNECTIONS (400) and ORDERGATE_FLOOD_SECONDS (3) set the
flood; `make flood` runs a larger one.
"""
import errno
import os
import re
import resource
import socket
import time

import pytest

import child_server as child
from support import wait_for

CONNECTIONS = int(os.environ.get("ORDERGATE_FLOOD_CONNECTIONS", "400"))
HOLD_SECONDS = float(os.environ.get("ORDERGATE_FLOOD_SECONDS", "3"))
FILE_LIMIT = 64
IDLE_TIMEOUT = 1.0
SETTLE_SECONDS = 30


def open_connections(port, count):
    """`count` connections started without waiting for the server to take
    them (most wait in the backlog or for their SYN to be answered)."""
    sockets = []
    for _ in range(count):
        s = socket.socket()
        s.setblocking(False)
        code = s.connect_ex(("127.0.0.1", port))
        assert code in (0, errno.EINPROGRESS), os.strerror(code)
        sockets.append(s)
    return sockets


def assert_serves_as_before(server, baseline):
    """Descriptors and threads come back to `baseline`, and a new client is
    served normally."""
    server.wait_threads(baseline.threads, SETTLE_SECONDS)
    wait_for(lambda: server.figures().fds <= baseline.fds, SETTLE_SECONDS,
                "the server's descriptors to come back to %d" % baseline.fds)
    with server.connect(timeout=10) as client:
        assert client.ask(b"hello tcp") == child.PROBE_ANSWER
        assert client.ask(child.print_order(id="after-flood")) == child.PRINTED
    assert [p.name.startswith("after-flood_") for p in server.print_logs()] == [True]


@pytest.mark.slow
def test_a_flood_beyond_the_descriptor_limit(tmp_path):
    child.raise_open_files(CONNECTIONS + 64)
    # A backlog that holds the whole flood, so that it reaches the server at once.
    with child.Server(tmp_path / "run", timeout=IDLE_TIMEOUT, backlog=min(CONNECTIONS, 4096),
                   env={"TSCLIB_PNG": "0"}, limits={resource.RLIMIT_NOFILE: FILE_LIMIT}) as server:
        resting = server.figures().threads
        # A server in use has answered before, a rejected message among it.
        # Under UBSan that also fills its cache of checked types, which can't
        # be filled once descriptors run out (the check of an unknown type
        # needs a pipe): a JSON text that is not an object goes through the
        # same exception machinery as a failed accept.
        with server.connect() as client:
            assert client.ask(b"hello tcp") == child.PROBE_ANSWER
            assert client.ask(b"[1, 2]") == child.NOT_UTF8
        server.wait_threads(resting, SETTLE_SECONDS)
        baseline = server.figures()
        assert baseline.fds < FILE_LIMIT // 2
        started = time.monotonic()
        flood = open_connections(server.port, CONNECTIONS)
        wait_for(lambda: "Accept failed: " in server.log(), 30, "an accept failure")
        most_fds = 0
        while time.monotonic() - started < HOLD_SECONDS:
            assert server.alive()
            most_fds = max(most_fds, server.figures().fds)
            time.sleep(0.05)
        for s in flood:
            s.close()
        assert_serves_as_before(server, baseline)
        log = server.log()
        accepted = log.count("Accepted connection from ")
        print("\nflood: %d connections at once against a limit of %d descriptors; %d accepted"
              " in %.1f s, at most %d descriptors open; %d accept failures logged; serving after"
              % (CONNECTIONS, FILE_LIMIT, accepted, HOLD_SECONDS, most_fds,
                 log.count("Accept failed: ")))
        assert most_fds == FILE_LIMIT
        assert set(re.findall(r"ERROR - Accept failed: (.*)", log)) == {
            "[Errno 24] Too many open files"}
        assert accepted > FILE_LIMIT  # the idle ones timed out and made room for more
        assert "Exception in thread" not in server.stderr()
        assert server.stop() == 0


@pytest.mark.slow
@pytest.mark.skipif(child.SANITIZED, reason="AddressSanitizer needs more address space than "
                    "any limit that stops threads")
def test_a_flood_beyond_the_thread_limit(tmp_path):
    """The process's address space holds a few connection threads only."""
    threads = 4
    with child.Server(tmp_path / "run", timeout=IDLE_TIMEOUT, threads=threads,
                   env={"TSCLIB_PNG": "0"}) as server:
        baseline = server.figures()
        clients = [socket.create_connection(("127.0.0.1", server.port), timeout=10)
                   for _ in range(5 * threads)]
        ends = []
        for client in clients:
            try:
                ends.append(client.recv(1))
            except ConnectionResetError:
                ends.append(b"")
            client.close()
        assert ends == [b""] * len(clients)  # closed: at once, or after the timeout
        failed = re.findall(r"ERROR - Could not start a thread for \('127\.0\.0\.1', \d+\): (.*)",
                            server.log())
        assert failed and set(failed) == {"can't start new thread"}
        assert len(failed) < len(clients)
        assert_serves_as_before(server, baseline)
        assert server.stop() == 0


def test_idle_connections_are_closed_after_the_timeout(tmp_path):
    count, timeout = 50, 0.5
    with child.Server(tmp_path / "run", timeout=timeout, backlog=count) as server:
        baseline = server.figures()
        started = time.monotonic()
        clients = [socket.create_connection(("127.0.0.1", server.port), timeout=10)
                   for _ in range(count)]
        closed_after = []
        for client in clients:
            assert client.recv(1) == b""
            closed_after.append(time.monotonic() - started)
        assert min(closed_after) >= timeout * 0.9
        assert max(closed_after) < timeout + 10
        server.wait_threads(baseline.threads, SETTLE_SECONDS)
        log = server.log()
        for client in clients:
            peer = str(client.getsockname())
            assert log.count("Client %s timeout, closing connection." % peer) == 1
            client.close()
        assert server.figures().fds <= baseline.fds
