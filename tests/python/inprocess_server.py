"""Helpers for the server module's in-process tests: the module imported in a
folder of its own, handshake keys, a connection served by handle_client on a
thread, and readers for the log, the console and the printer calls."""
import datetime as _datetime
import importlib
import os
import socket
import sys
import threading

import pytest

PRINT_KEY = "P" * 10 + "rint-key-1"          # 20 characters
FEED_KEY = "F" * 15 + "eed-order-key-000002"    # 35 characters
assert len(PRINT_KEY) == 20 and len(FEED_KEY) == 35
PRINTER = "Microsoft XPS Document Writer"
# The time every print order is saved at, unless a test says otherwise.
NOW = _datetime.datetime(2024, 3, 5, 14, 7, 9)
STAMP = "20240305_140709"

PRINT_REPLY = b"{'code': 1, 'msg': 'Receive print order, start to print.Please check printout result!'}"
FEED_REPLY = (b"{'code': 1, 'msg': 'Receive push-to-next-page, start to push to next page."
              b"Please check result!'}")
WRONG_MESSAGE = b"{'code': 0, 'msg': 'Please send right message'}"
NOT_UTF8 = b"{'code': 0, 'msg': 'Please send utf8 character!'}"
WRONG_KEY = b"{'code': 0, 'msg': 'Please send right shakekeys!'}"
WRONG_KEY_LINE = "没有找到握手验证或者验证错误，请发送正确的握手验证"

# Wait limit of every blocking step of a test; a healthy run never reaches it.
WAIT = 5.0


@pytest.fixture(scope="session")
def og(tmp_path_factory):
    """The server module, imported once per process with tcpserve.log in a
    folder of its own (it is opened relative to the working directory)."""
    if "ordergate" not in sys.modules:
        cwd = os.getcwd()
        os.chdir(tmp_path_factory.mktemp("ordergate-import"))
        try:
            importlib.import_module("ordergate")
        finally:
            os.chdir(cwd)
    return sys.modules["ordergate"]


@pytest.fixture
def keys(og, monkeypatch):
    monkeypatch.setattr(og, "PRINT_ORDER_KEY", PRINT_KEY)
    monkeypatch.setattr(og, "FEED_ORDER_KEY", FEED_KEY)


class FixedDatetime(_datetime.datetime):
    moment = NOW

    @classmethod
    def now(cls, tz=None):
        return cls.moment


@pytest.fixture
def run_dir(og, tmp_path, monkeypatch, keys):
    """A working folder with printlog/, the keys set and the clock fixed."""
    monkeypatch.chdir(tmp_path)
    (tmp_path / "printlog").mkdir()
    monkeypatch.setattr(og, "datetime", FixedDatetime)
    return tmp_path


class Connection:
    """A loopback connection whose server side runs handle_client on a
    thread; `client` is the client's socket."""

    def __init__(self, og, library, timeout=WAIT, printer=PRINTER):
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            self.client = socket.create_connection(listener.getsockname(), timeout=WAIT)
            server_side, _ = listener.accept()
        self.peer = str(self.client.getsockname())
        self.error = None
        self.result = "not returned"
        self.thread = threading.Thread(target=self._serve,
                                       args=(og, server_side, timeout, library, printer))
        self.thread.start()

    def _serve(self, og, server_side, timeout, library, printer):
        try:
            self.result = og.handle_client(server_side, timeout, library, printer)
        except BaseException as error:  # the test looks at it
            self.error = error

    def send(self, data):
        self.client.sendall(data)

    def ask(self, data):
        """Sends one message and returns its reply (b"" when the server
        closed the connection instead)."""
        self.client.sendall(data)
        return self.client.recv(65536)

    def wait_end(self):
        """Waits for handle_client to end, and returns its exception."""
        self.thread.join(WAIT)
        assert not self.thread.is_alive(), "handle_client did not end"
        return self.error

    def close(self):
        """Closes the client side and waits for handle_client to end."""
        self.client.close()
        return self.wait_end()


@pytest.fixture
def connect(og):
    """connect(library, **kw) opens a Connection; all are closed afterwards."""
    opened = []

    def open_connection(library, **kw):
        opened.append(Connection(og, library, **kw))
        return opened[-1]

    yield open_connection
    for connection in opened:
        connection.client.close()
        connection.thread.join(WAIT)


def log_lines(caplog):
    """The server's records so far, as (level, message)."""
    return [(r.levelname, r.getMessage()) for r in caplog.records if r.name == "tcp_server"]


def label_fields(calls):
    """The fourteen label values of the first composed label, by member,
    read back from the library calls of sendPrtContent."""
    qr = [c[1] for c in calls if c[0] == "sendcommandW" and c[1].startswith("QRCODE")]
    texts = [c[8].decode("gb18030") for c in calls if c[0] == "windowsfont"]
    prefix = len('QRCODE 140,800,M,4,A,90,M2,S7,"')
    values = [qr[0][prefix:-1], qr[1][prefix:-1]] + texts[:12]
    members = ("QR0", "QR1", "wlh", "mzh", "pzh", "jzh", "chd", "bzh",
               "kh", "paih", "gg", "zht", "pih", "rq")
    return dict(zip(members, values))
