"""Units: ordergate/listener.cpp, ordergate/connection_cap.cpp, ordergate/drain.cpp.
start_server on the main thread: the announcement, accepted connections,
Ctrl-C, bind failure, and the accept loop's handling of its own failures."""
import _thread
import errno
import os
import signal
import socket
import sys
import threading
import time
import types

import pytest

from inprocess_server import PRINTER, WAIT, log_lines, og
import support
from support import free_port, wait_for

pytestmark = pytest.mark.portable

PROBE = b"hello tcp"


def connect_when_listening(port):
    """A client connected to the server, once it listens."""
    return support.connect_when_listening(
        lambda: socket.create_connection(("127.0.0.1", port), timeout=WAIT), WAIT)


def ask(client, message=PROBE):
    client.sendall(message)
    return client.recv(1024)


class Interrupt:
    """Delivers Ctrl-C to the main thread, where start_server runs: a signal
    elsewhere, and on Windows what its console handler does (the flag, no
    signal). With flag_only, only the flag is set, as a signal leaves it when
    it arrives just before the listener blocks. A server that has not stopped
    WAIT seconds later is woken by a connection, so that the test ends, and
    `late` is set."""

    def __init__(self):
        self.late = False
        self.timer = None

    def __call__(self, port=None, flag_only=False):
        if flag_only or sys.platform == "win32":
            _thread.interrupt_main()
        else:
            signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
        if port:
            self.timer = threading.Timer(WAIT, self._wake, args=(port,))
            self.timer.start()

    def _wake(self, port):
        self.late = True
        try:
            socket.create_connection(("127.0.0.1", port), timeout=WAIT).close()
        except OSError:
            pass

    def stopped(self):
        """Whether the server stopped in time (call it after start_server returned)."""
        if self.timer:
            self.timer.cancel()
        return not self.late


@pytest.fixture
def interrupt():
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    interrupt = Interrupt()
    yield interrupt
    interrupt.stopped()
    signal.signal(signal.SIGINT, previous)


class Driver:
    """Runs `steps(port)` on a helper thread while start_server runs on the
    main thread; the steps' exception, if any, is raised afterwards."""

    def __init__(self, steps, port):
        self.error = None
        self.thread = threading.Thread(target=self._run, args=(steps, port))
        self.thread.start()

    def _run(self, steps, port):
        try:
            steps(port)
        except BaseException as error:
            self.error = error

    def finish(self):
        self.thread.join(WAIT)
        assert not self.thread.is_alive()
        if self.error:
            raise self.error


def test_serves_connections_until_ctrl_c(og, library, interrupt, caplog, capsys):
    port = free_port()
    clients = {}

    def steps(port):
        first = clients["first"] = connect_when_listening(port)
        second = clients["second"] = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        # Both are served at once, each on its own thread.
        assert ask(second) == b"yes tcp"
        assert ask(first) == b"yes tcp"
        with pytest.raises(ConnectionRefusedError):  # bound to 127.0.0.1 only
            socket.create_connection(("127.0.0.2", port), timeout=WAIT)
        socket.create_connection(("127.0.0.1", port), timeout=WAIT).close()
        wait_for(lambda: sum(m.startswith("Accepted") for _, m in log_lines(caplog)) == 3, WAIT,
                 "three accepted connections")
        interrupt(port)

    driver = Driver(steps, port)
    assert og.start_server("127.0.0.1", port, 5, WAIT, library, PRINTER) is None
    driver.finish()
    assert interrupt.stopped(), "Ctrl-C stopped the server only at the next connection"
    first, second = clients["first"], clients["second"]
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    # A connection that was open goes on after the stop.
    assert ask(first) == b"yes tcp"
    lines = log_lines(caplog)
    accepted = [line for line in lines if line[1].startswith("Accepted connection from ")]
    assert lines[0] == ("INFO", "Server listening on 127.0.0.1:" + str(port))
    assert accepted[:2] == [("INFO", "Accepted connection from " + str(first.getsockname())),
                            ("INFO", "Accepted connection from " + str(second.getsockname()))]
    assert len(accepted) == 3
    assert ("INFO", "Server is shutting down.") in lines
    assert capsys.readouterr().out == "Server listening on 127.0.0.1:" + str(port) + "\n"
    first.close()
    second.close()


def test_ctrl_c_pending_when_the_listener_blocks(og, library, interrupt, caplog):
    def steps(port):
        connect_when_listening(port).close()
        wait_for(lambda: sum(m.startswith("Accepted") for _, m in log_lines(caplog)) == 1, WAIT,
                 "the accepted connection")
        interrupt(port, flag_only=True)

    port = free_port()
    driver = Driver(steps, port)
    assert og.start_server("127.0.0.1", port, 5, WAIT, library, PRINTER) is None
    driver.finish()
    assert interrupt.stopped(), "the pending Ctrl-C waited for the next connection"


def refuses(port):
    """Whether a connection to `port` is refused."""
    try:
        socket.create_connection(("127.0.0.1", port), timeout=WAIT).close()
    except ConnectionRefusedError:
        return True
    return False


def test_stop_server_drains_and_start_server_returns(og, library, caplog):
    port = free_port()
    asked = []

    def steps(port):
        with connect_when_listening(port) as idle:
            assert ask(idle) == b"yes tcp"
            asked.append(og.stop_server())
            assert idle.recv(1024) == b""  # closed at once
        if sys.platform == "win32":
            # Wine keeps a socket open while another thread's select waits on
            # it, until that select returns: the listener's round.
            wait_for(lambda: refuses(port), 1.0, "the listening socket to close")
        else:
            with pytest.raises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", port), timeout=WAIT)

    driver = Driver(steps, port)
    assert og.start_server("127.0.0.1", port, 5, WAIT, library, PRINTER) is None
    driver.finish()
    assert asked == [1]
    assert og.stop_server() == 0  # nothing runs any more
    # The probe's thread may not be back at its receive when the stop comes
    # right after the reply: the stop then waits for it.
    lines = log_lines(caplog)
    assert lines[lines.index(("INFO", "Server is shutting down.")):] in (
        [("INFO", "Server is shutting down."), ("INFO", "Closed 1 connection.")],
        [("INFO", "Server is shutting down."), ("INFO", "Waiting for 1 reply in progress."),
         ("INFO", "Closed 1 connection.")])


# The socket module's names that the server reads besides socket() and
# timeout; SO_EXCLUSIVEADDRUSE exists on Windows only.
SOCKET_CONSTANTS = ("AF_INET", "SOCK_STREAM", "SOL_SOCKET", "SO_REUSEADDR", "SO_EXCLUSIVEADDRUSE")


def socket_module_of(make_socket):
    """A stand-in for the server's socket module whose sockets `make_socket`
    makes, with the module's own timeout and constants."""
    constants = {name: getattr(socket, name) for name in SOCKET_CONSTANTS if hasattr(socket, name)}
    return types.SimpleNamespace(socket=make_socket, timeout=socket.timeout, **constants)


def small_buffered_socket_module():
    """A socket module whose sockets have buffers of a few kilobytes, which
    the accepted connections inherit: a client that reads nothing fills
    them within a few hundred replies."""
    def make_socket(*args):
        made = socket.socket(*args)
        for option in (socket.SO_SNDBUF, socket.SO_RCVBUF):
            made.setsockopt(socket.SOL_SOCKET, option, 4096)
        return made
    return socket_module_of(make_socket)


def test_a_reply_that_cannot_be_sent_at_a_stop_closes_its_connection(og, library, monkeypatch,
                                                                      caplog):
    monkeypatch.setattr(og, "socket", small_buffered_socket_module())
    port = free_port()
    stopped = {}
    returned = threading.Event()

    def small_buffered_client():
        client = socket.socket()
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        client.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
        try:
            client.connect(("127.0.0.1", port))
        except OSError:
            client.close()
            raise
        return client

    def steps(port):
        try:
            client = support.connect_when_listening(small_buffered_client, WAIT)
            client.settimeout(0.5)
            with client:
                # Orders with a wrong key, each answered, until the server
                # stops reading: it waits to send a reply nobody reads. Each
                # fills one receive and is whole, so none is joined to the next.
                order = b'{"shakekey": "wrong", "pad": "%s"}'
                order %= b"x" * (1024 - len(order) + 2)
                for _ in range(20000):
                    try:
                        client.sendall(order)
                    except socket.timeout:
                        break
                else:
                    raise AssertionError("the server read every message")
                stopped["client"] = client.getsockname()
                stopped["at"] = time.monotonic()
                og.stop_server()
                returned.wait(3 * WAIT)  # the client stays, unread, until the stop ends
        finally:
            og.stop_server()  # when the steps failed, so that the test ends

    driver = Driver(steps, port)
    # Without the stop's own limit the reply would wait for the connection's timeout.
    og.start_server("127.0.0.1", port, 5, 60, library, PRINTER)
    ended = time.monotonic()
    returned.set()
    driver.finish()  # what the steps raised, if they did
    assert ended - stopped["at"] < 5.0
    assert log_lines(caplog)[-3:] == [
        ("INFO", "Waiting for 1 reply in progress."),
        ("WARNING", "Client %s timeout, closing connection." % (stopped["client"],)),
        ("INFO", "Closed 1 connection.")]


def test_a_handle_client_of_the_host_s_own_does_not_hold_the_stop(og, library, monkeypatch,
                                                                  caplog):
    served = []

    def handle_client(client_socket, *rest):
        served.append(client_socket.getpeername())
        client_socket.close()

    monkeypatch.setattr(og, "handle_client", handle_client)

    def steps(port):
        connect_when_listening(port).close()
        wait_for(lambda: served, WAIT, "the connection's thread")
        og.stop_server()

    port = free_port()
    driver = Driver(steps, port)
    og.start_server("127.0.0.1", port, 5, WAIT, library, PRINTER)
    driver.finish()
    assert log_lines(caplog)[-1] == ("INFO", "Closed 1 connection.")


@pytest.fixture
def descriptors_beyond_select():
    """Takes every descriptor up to beyond FD_SETSIZE (1024), as a host
    program with many files open does: the next socket's is above it."""
    resource = pytest.importorskip("resource")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = 1100
    if hard != resource.RLIM_INFINITY and hard < wanted:
        pytest.skip("a descriptor limit of %d" % hard)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, wanted), hard))
    held = []
    try:
        for _ in range(wanted):
            held.append(os.open(os.devnull, os.O_RDONLY))
            if held[-1] > 1030:
                break
        yield
    finally:
        for fd in held:
            os.close(fd)
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


@pytest.mark.skipif(sys.platform == "win32", reason="select there counts sockets, not numbers")
def test_serves_with_a_listening_descriptor_beyond_select(og, library, descriptors_beyond_select):
    made = []

    def steps(port):
        with connect_when_listening(port) as client:
            assert ask(client) == b"yes tcp"
            made.append(og.stop_server())

    port = free_port()
    driver = Driver(steps, port)
    assert og.start_server("127.0.0.1", port, 5, WAIT, library, PRINTER) is None
    driver.finish()
    assert made == [1]


@pytest.mark.skipif(not hasattr(threading, "_shutdown_locks"), reason="no such record")
def test_finished_connection_threads_leave_no_trace(og, library):
    port = free_port()
    counts = []

    def steps(port):
        connect_when_listening(port).close()
        for _ in range(300):
            with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as client:
                assert ask(client) == b"yes tcp"
        counts.append(len(threading._shutdown_locks))
        og.stop_server()

    driver = Driver(steps, port)
    before = len(threading._shutdown_locks)
    og.start_server("127.0.0.1", port, 5, WAIT, library, PRINTER)
    driver.finish()
    # The accept loop keeps at most twice the live threads and a few more.
    assert counts[0] - before < 100
    assert len(threading._shutdown_locks) <= before + 1  # the driver's own


def test_port_zero_is_announced_as_given(og, library, interrupt, monkeypatch, caplog):
    made = []
    monkeypatch.setattr(og, "socket", socket_module_with([], made))

    def steps(port):
        wait_for(lambda: log_lines(caplog), WAIT, "the announcement")
        interrupt(made[0].getsockname()[1])

    driver = Driver(steps, 0)
    assert og.start_server("127.0.0.1", 0, 5, WAIT, library, PRINTER) is None
    driver.finish()
    assert log_lines(caplog) == [("INFO", "Server listening on 127.0.0.1:0"),
                                 ("INFO", "Server is shutting down.")]


def test_bind_failure(og, library, caplog, capsys):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        with pytest.raises(OSError) as raised:
            og.start_server("127.0.0.1", taken.getsockname()[1], 5, WAIT, library, PRINTER)
    assert raised.value.errno == errno.EADDRINUSE
    assert log_lines(caplog) == []
    assert capsys.readouterr().out == ""


@pytest.mark.skipif(sys.platform != "win32", reason="an option of Windows")
def test_no_other_socket_can_take_the_port(og, library, interrupt, monkeypatch, caplog):
    made = []
    monkeypatch.setattr(og, "socket", socket_module_with([], made))
    port = free_port()

    def steps(port):
        connect_when_listening(port).close()
        with socket.socket() as hijacker:
            hijacker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            with pytest.raises(OSError):
                hijacker.bind(("127.0.0.1", port))
        interrupt(port)

    driver = Driver(steps, port)
    og.start_server("127.0.0.1", port, 5, WAIT, library, PRINTER)
    driver.finish()
    assert (socket.SOL_SOCKET, socket.SO_EXCLUSIVEADDRUSE, 1) in made[0].options


class FailingThreading:
    """A `threading` whose first Thread cannot be started."""

    def __init__(self):
        self.starts = 0

    def Thread(self, **kw):
        thread = threading.Thread(**kw)
        self.starts += 1
        if self.starts == 1:
            thread.start = self._refuse
        return thread

    @staticmethod
    def _refuse():
        raise RuntimeError("can't start new thread")


def test_a_thread_that_cannot_start(og, library, interrupt, monkeypatch, caplog):
    monkeypatch.setattr(og, "threading", FailingThreading())
    port = free_port()
    refused = {}

    def steps(port):
        client = refused["client"] = connect_when_listening(port)
        assert client.recv(1024) == b""  # closed without a reply
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as served:
            assert ask(served) == b"yes tcp"
        interrupt(port)

    driver = Driver(steps, port)
    og.start_server("127.0.0.1", port, 5, WAIT, library, PRINTER)
    driver.finish()
    assert ("ERROR", "Could not start a thread for " + str(refused["client"].getsockname())
            + ": can't start new thread") in log_lines(caplog)
    refused["client"].close()


class FlakyListener:
    """A listening socket whose first accepts fail with `errors`."""

    def __init__(self, real, errors):
        self.real = real
        self.errors = list(errors)
        self.closed = False
        self.options = []

    def setsockopt(self, *option):
        self.options.append(option)
        self.real.setsockopt(*option)

    def accept(self):
        if self.errors:
            self.real.accept()[0].close()  # the connection that met the failure
            raise self.errors.pop(0)
        return self.real.accept()

    def close(self):
        self.closed = True
        self.real.close()

    def __getattr__(self, name):
        return getattr(self.real, name)


def socket_module_with(errors, made):
    def make_socket(*args):
        made.append(FlakyListener(socket.socket(*args), errors))
        return made[-1]
    return socket_module_of(make_socket)
# ECONNRESET: a connection reset before it was accepted (Windows). ENETDOWN
# to ENETUNREACH: a network error pending on the new connection (Linux).
SHORTAGES = ["EMFILE", "ENFILE", "ENOBUFS", "ENOMEM", "ECONNABORTED", "ECONNRESET"] + [
    name for name in ("ENETDOWN", "EPROTO", "ENOPROTOOPT", "EHOSTDOWN", "ENONET", "EHOSTUNREACH",
                      "EOPNOTSUPP", "ENETUNREACH", "WSAEMFILE", "WSAENOBUFS", "WSAECONNABORTED",
                      "WSAECONNRESET")
    if hasattr(errno, name)]


@pytest.mark.parametrize("code", SHORTAGES)
def test_accept_goes_on_after_a_shortage(og, library, interrupt, monkeypatch, caplog, code):
    made = []
    error = OSError(getattr(errno, code), "no " + code)
    monkeypatch.setattr(og, "socket", socket_module_with([error], made))
    port = free_port()

    def steps(port):
        connect_when_listening(port).close()
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as served:
            assert ask(served) == b"yes tcp"
        interrupt(port)

    driver = Driver(steps, port)
    assert og.start_server("127.0.0.1", port, 5, WAIT, library, PRINTER) is None
    driver.finish()
    assert ("ERROR", "Accept failed: " + str(error)) in log_lines(caplog)
    assert made[0].closed


@pytest.mark.parametrize("error", [
    OSError(errno.EBADF, "bad descriptor"), socket.timeout("timed out"), ValueError("odd")])
def test_other_accept_failures_stop_the_server(og, library, monkeypatch, caplog, error):
    made = []
    monkeypatch.setattr(og, "socket", socket_module_with([error], made))
    port = free_port()
    driver = Driver(lambda port: connect_when_listening(port).close(), port)
    with pytest.raises(type(error)) as raised:
        og.start_server("127.0.0.1", port, 5, WAIT, library, PRINTER)
    driver.finish()
    assert raised.value is error
    assert made[0].closed
    assert [line for line in log_lines(caplog) if line[0] != "INFO"] == []


def served(port, source="127.0.0.1"):
    """A connection from `source` that the server answers, or None when it
    closes the connection at once."""
    client = socket.create_connection(("127.0.0.1", port), timeout=WAIT,
                                      source_address=(source, 0))
    try:
        if ask(client) == b"yes tcp":
            return client
    except ConnectionResetError:
        pass
    client.close()
    return None


@pytest.mark.parametrize("cap", [3.5, "3"])
def test_a_cap_that_is_not_an_int_stops_the_server(og, library, monkeypatch, cap):
    monkeypatch.setattr(og, "MAX_CONNECTIONS_PER_HOST", cap)
    port = free_port()
    driver = Driver(lambda port: connect_when_listening(port).close(), port)
    with pytest.raises(TypeError, match="MAX_CONNECTIONS_PER_HOST must be an int or None"):
        og.start_server("127.0.0.1", port, 5, WAIT, library, PRINTER)
    driver.finish()


def test_a_cap_on_the_connections_of_one_address(og, library, interrupt, monkeypatch, caplog):
    monkeypatch.setattr(og, "MAX_CONNECTIONS_PER_HOST", 3)
    port = free_port()
    seen = {}

    def steps(port):
        held = [connect_when_listening(port)]
        assert ask(held[0]) == b"yes tcp"
        held += [served(port), served(port)]
        assert None not in held
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as fourth:
            seen["fourth"] = fourth.getsockname()
            assert fourth.recv(1024) == b""  # closed right after accept
        with served(port, source="127.0.0.2") as other_address:
            assert other_address
        held.pop(0).close()
        # Room again once that connection's handle_client has ended.
        for _ in range(int(WAIT / 0.05)):
            again = served(port)
            if again:
                break
            threading.Event().wait(0.05)
        assert again
        for client in held + [again]:
            client.close()
        interrupt(port)

    driver = Driver(steps, port)
    assert og.start_server("127.0.0.1", port, 5, WAIT, library, PRINTER) is None
    driver.finish()
    lines = log_lines(caplog)
    refused = ("WARNING", "Too many connections from %s, closing." % (seen["fourth"],))
    assert refused in lines
    assert ("INFO", "Accepted connection from %s" % (seen["fourth"],)) not in lines


def test_a_flood_over_the_cap_writes_one_warning_a_second(og, library, interrupt, monkeypatch,
                                                          caplog):
    monkeypatch.setattr(og, "MAX_CONNECTIONS_PER_HOST", 1)
    port = free_port()

    def refused():
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as client:
            assert client.recv(1024) == b""

    def steps(port):
        with connect_when_listening(port) as held:
            assert ask(held) == b"yes tcp"
            for _ in range(40):
                refused()
            threading.Event().wait(1.1)
            refused()
        interrupt(port)

    driver = Driver(steps, port)
    og.start_server("127.0.0.1", port, 5, WAIT, library, PRINTER)
    driver.finish()
    warnings = [text for level, text in log_lines(caplog) if level == "WARNING"]
    assert len(warnings) == 2, warnings
    assert warnings[0].endswith(", closing.")
    assert warnings[1].endswith(", closing. 39 closed since the last line.")
