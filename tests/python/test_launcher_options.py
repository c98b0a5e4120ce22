"""Units: launcher/options.cpp, start_up_checks.cpp, console.cpp, serve.cpp.
The launcher's command line, its start-up warnings, its console streams
and a quick restart. With options it serves as a host program, here on a
port other than 12345 (in the launcher's own network namespace)."""
import json
import os
import re
import shutil
import socket
import subprocess
import threading
import time
from collections import Counter

import pytest

from launcher_binary import LAUNCHER, STALLED, Launcher, recording_library, unread_pipe

PRINT_KEY = "options-print-key-01"                  # 20 characters
FEED_KEY = "options-feed-order-key-000000000001"   # 35 characters
KEYS = {"ORDERGATE_PRINT_KEY": PRINT_KEY, "ORDERGATE_FEED_KEY": FEED_KEY}
BANNER = "TCP服务器启动，接受打印指令..."
PRINT_REPLY = b"{'code': 1, 'msg': 'Receive print order, start to print.Please check printout result!'}"
USAGE = "usage: ordergate-server [OPTION]..."
WAIT = 10.0


PORT = 20000


def on_port(port, *options):
    return ["--host", "127.0.0.1", "--port", str(port), *options]


def ask(server, port, *messages):
    with server.netns.connect(port, WAIT) as connection:
        replies = []
        for message in messages:
            connection.sendall(message)
            replies.append(connection.recv(1024))
        return replies


def print_order(order_id):
    return json.dumps({"shakekey": PRINT_KEY, "id": order_id, "kh": "客户甲"}).encode()


def run_launcher(tmp_path, *args):
    return subprocess.run([str(LAUNCHER), *args], cwd=tmp_path, capture_output=True,
                          text=True, timeout=WAIT)


@pytest.mark.parametrize("args", [["--help"], ["-h"], ["--port", "20000", "--help"]])
def test_help_shows_options_keys_and_folder_layout(tmp_path, args):
    result = run_launcher(tmp_path, *args)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.startswith(USAGE + "\n")
    for item in ("--host ADDRESS", "--port PORT", "--printer NAME", "--backlog N",
                 "--timeout SECONDS", "--max-per-host N", "--max-connections N", "--version",
                 "ORDERGATE_PRINT_KEY", "ORDERGATE_FEED_KEY", "ORDERGATE_MAX_CONNECTIONS_PER_HOST",
                 "ORDERGATE_MAX_CONNECTIONS", "libs/TSCLIB.dll",
                 "printlog/", "tcpserve.log", "--keep-days N", "--archive-print-logs yes|no",
                 "printlog/archive/"):
        assert item in result.stdout
    assert list(tmp_path.iterdir()) == []  # nothing opened, no log file


def test_version(tmp_path):
    result = run_launcher(tmp_path, "--version")
    assert (result.returncode, result.stdout, result.stderr) == (0, "ordergate-server 1.0.0\n", "")


TIMEOUT_ERROR = "--timeout must be a number of seconds from 0.1 that a socket timeout can hold, not "


@pytest.mark.parametrize("args, error", [
    (["--port", "0"], "--port must be a whole number from 1 to 65535, not '0'"),
    (["--port", "65536"], "--port must be a whole number from 1 to 65535, not '65536'"),
    (["--port=12a"], "--port must be a whole number from 1 to 65535, not '12a'"),
    (["--port", "-1"], "--port must be a whole number from 1 to 65535, not '-1'"),
    (["--port"], "--port needs a value: PORT"),
    (["--printer="], "--printer must be a printer name that is not empty, not ''"),
    (["--timeout", "0"], TIMEOUT_ERROR + "'0'"),
    (["--timeout", "-2.5"], TIMEOUT_ERROR + "'-2.5'"),
    (["--timeout", "nan"], TIMEOUT_ERROR + "'nan'"),
    (["--timeout", "inf"], TIMEOUT_ERROR + "'inf'"),
    (["--timeout", "1e10"], TIMEOUT_ERROR + "'1e10'"),
    # Too short for any client: every connection would close after its first message.
    (["--timeout", "1e-9"], TIMEOUT_ERROR + "'1e-9'"),
    (["--timeout", "0.05"], TIMEOUT_ERROR + "'0.05'"),
    (["--timeout", "0.0999"], TIMEOUT_ERROR + "'0.0999'"),
    (["--backlog", "five"], "--backlog must be a whole number, not 'five'"),
    (["--max-per-host", "0"], "--max-per-host must be a positive whole number, not '0'"),
    (["--max-per-host", "1.5"], "--max-per-host must be a positive whole number, not '1.5'"),
    (["--max-connections", "0"], "--max-connections must be a positive whole number, not '0'"),
    (["--no-journal=1"], "--no-journal takes no value"),
    (["--keep-days", "-1"], "--keep-days must be a whole number from 0 to 36500, not '-1'"),
    (["--keep-days=36501"], "--keep-days must be a whole number from 0 to 36500, not '36501'"),
    (["--keep-days", "1.5"], "--keep-days must be a whole number from 0 to 36500, not '1.5'"),
    (["--archive-print-logs", "off"], "--archive-print-logs must be yes or no, not 'off'"),
    (["--archive-print-logs"], "--archive-print-logs needs a value: yes|no"),
    (["--bogus"], "unknown option '--bogus'"),
    (["--port", "20000", "-x"], "unknown option '-x'"),
    (["serve"], "unexpected argument 'serve'"),
    (["--workdir="], "--workdir must be a folder name that is not empty, not ''"),
    (["--keys-file"], "--keys-file needs a value: PATH"),
    (["--name", "Line1"], "--name belongs to the service commands"),
    (["service"], "service needs a command: install, remove or run"),
    (["service", "start", "--name", "Line1"], "service needs a command: install, remove or run"),
    (["service", "remove"], "the service command needs --name NAME"),
    (["service", "install", "--name", "Line1"],
     "service install needs --workdir DIR (a service starts in the system folder)"),
    (["service", "install", "--name", "a\\b", "--workdir", "."],
     "--name must be a name without \\ or /, not 'a\\b'"),
    (["service", "remove", "--name", "Line1", "--port", "1"],
     "service remove takes only --name NAME"),
    (["service", "remove", "--name=Line1", "--port=1"], "service remove takes only --name NAME"),
])
def test_a_bad_command_line_exits_2_before_anything_is_opened(tmp_path, args, error):
    result = run_launcher(tmp_path, *args)
    assert (result.returncode, result.stdout) == (2, "")
    lines = result.stderr.splitlines()
    assert lines[0] == "ordergate-server: error: " + error
    assert lines[1].startswith(USAGE) and "--help" in lines[2] and len(lines) == 3
    assert list(tmp_path.iterdir()) == []


def test_options_serve_as_a_host_program(tmp_path):
    port = PORT
    with Launcher(tmp_path, env=KEYS) as server:
        server.start(on_port(port, "--printer", "Line 2 labels", "--timeout", "0.5",
                             "--backlog", "3")).wait_listening(port=port)
        with server.netns.connect(port, WAIT) as connection:
            peer = connection.getsockname()
            connection.sendall(print_order("H1"))
            assert connection.recv(1024) == PRINT_REPLY
            assert connection.recv(1024) == b""  # closed by the server after 0.5 s idle
        calls = server.calls()
        result = server.stop()
    assert (result.returncode, result.stdout.splitlines()[:2]) == (
        0, [BANNER, "Server listening on 127.0.0.1:%d" % port])
    assert "打印机Line 2 labels连接成功" in result.stdout
    assert calls[0] == ("openportW", "Line 2 labels")
    assert "Client %s timeout, closing connection." % (peer,) in result.stderr
    assert "warning" not in result.stderr
    [saved] = (tmp_path / "printlog").iterdir()
    assert json.loads(saved.read_text()) == {"id": "H1", "kh": "客户甲"}


@pytest.mark.parametrize("value", ["0.1", "1e-1"])
def test_the_shortest_timeout_is_taken(tmp_path, value):
    port = PORT
    with Launcher(tmp_path, env=KEYS) as server:
        server.start(on_port(port, "--timeout", value)).wait_listening(port=port)
        with server.netns.connect(port, WAIT) as connection:
            assert connection.recv(1024) == b""  # closed by the server after 0.1 s idle
        result = server.stop()
    assert result.returncode == 0, result.stderr
    assert re.search(r"Client \S+ \d+\) timeout, closing connection\.", result.stderr)


@pytest.mark.parametrize("env, printlog, warnings", [
    ({}, "missing", [
        "ORDERGATE_PRINT_KEY is not set: every print order will be rejected",
        "ORDERGATE_FEED_KEY is not set: every feed order will be rejected",
        "./printlog/ is missing: print orders will fail"]),
    ({"ORDERGATE_PRINT_KEY": PRINT_KEY}, "folder", [
        "ORDERGATE_FEED_KEY is not set: every feed order will be rejected"]),
    (KEYS, "file", ["./printlog/ is not a folder: print orders will fail"]),
    (KEYS, "immutable", ["./printlog/ cannot hold a file (Operation not permitted): "
                         "print orders will fail"]),
    (KEYS, "folder", []),
])
def test_start_up_warnings_and_it_still_serves(tmp_path, env, printlog, warnings):
    port = PORT
    if printlog == "file":
        (tmp_path / "printlog").write_text("")
    if printlog == "immutable":
        # Not writable even for root, as the tests run: an immutable folder.
        (tmp_path / "printlog").mkdir()
        made = subprocess.run(["chattr", "+i", str(tmp_path / "printlog")], capture_output=True, text=True)
        if made.returncode != 0:
            pytest.skip("no immutable folder here (chattr +i): %s" % made.stderr.strip())
    try:
        with Launcher(tmp_path, env=env, printlog=printlog == "folder") as server:
            server.start(on_port(port)).wait_listening(port=port)
            assert ask(server, port, b"hello tcp") == [b"yes tcp"]
            result = server.stop()
    finally:
        if printlog == "immutable":
            subprocess.run(["chattr", "-i", str(tmp_path / "printlog")], check=True)
    assert result.returncode == 0
    shown = [line for line in result.stderr.splitlines() if "warning" in line]
    assert shown == ["ordergate-server: warning: " + text for text in warnings]


def test_unfinished_print_logs_of_an_earlier_run_are_removed(tmp_path):
    port = PORT
    (tmp_path / "printlog").mkdir()
    old, fresh, other = (tmp_path / "printlog" / name
                         for name in (".print-log-77-3.tmp", ".print-log-78-0.tmp", "L1.tmp"))
    for path in (old, fresh, other):
        path.write_text("{")
    an_hour_ago = time.time() - 3600
    for path in (old, other):
        os.utime(path, (an_hour_ago, an_hour_ago))
    with Launcher(tmp_path, env=KEYS) as server:
        server.start(on_port(port)).wait_listening(port=port)
        result = server.stop()
    assert result.returncode == 0
    assert sorted(p.name for p in (tmp_path / "printlog").iterdir()) == [fresh.name, other.name]
    assert [line for line in result.stderr.splitlines() if "warning" in line] == [
        "ordergate-server: warning: removed 1 unfinished print-log file (.print-log-*.tmp) "
        "left by an earlier run"]


def time_wait_on(server, port):
    with server.netns.inside(), open("/proc/thread-self/net/tcp") as table:
        rows = [line.split() for line in table.readlines()[1:]]
    return any(int(row[1].split(":")[1], 16) == port and row[3] == "06" for row in rows)


def test_a_restart_binds_at_once_over_connections_in_time_wait(tmp_path):
    port = PORT
    with Launcher(tmp_path, env=KEYS) as server:
        server.start(on_port(port, "--timeout", "0.2")).wait_listening(port=port)
        with server.netns.connect(port, WAIT) as connection:
            assert connection.recv(1024) == b""  # the server closed it: TIME-WAIT on its side
        assert server.stop().returncode == 0
        assert time_wait_on(server, port)
        server.start(on_port(port)).wait_listening(port=port)
        assert ask(server, port, b"hello tcp") == [b"yes tcp"]
        assert server.stop().returncode == 0


def escaped(text):
    return text.encode("ascii", "backslashreplace").decode("ascii")


# Console encodings: what the console lacks is written escaped; the log
# file keeps the interpreter's default encoding (UTF-8 in UTF-8 mode).
@pytest.mark.parametrize("env, utf8", [
    ({"PYTHONIOENCODING": "ascii"}, False),
    ({"PYTHONIOENCODING": None, "PYTHONUTF8": "0", "LC_ALL": "C"}, False),
    ({"PYTHONIOENCODING": None, "PYTHONUTF8": "1", "LC_ALL": "C"}, True),
])
def test_console_lines_the_console_cannot_show_are_escaped(tmp_path, env, utf8):
    port = PORT
    with Launcher(tmp_path, env=dict(KEYS, **env)) as server:
        server.start(on_port(port, "--printer", "Line 3")).wait_listening(port=port)
        assert ask(server, port, print_order("C1"), json.dumps({"shakekey": FEED_KEY}).encode(),
                   b"hello tcp")[::2] == [PRINT_REPLY, b"yes tcp"]
        result = server.stop()
    assert result.returncode == 0
    show = (lambda text: text) if utf8 else escaped
    out = result.stdout.splitlines()
    assert out[0] == show(BANNER)
    assert show("打印机Line 3连接成功") in out
    assert any(line.startswith(show("打印内容已保存到文件：C1_")) for line in out)
    assert out[-1] == show("标签纸推送至下一张起点")
    assert len(list((tmp_path / "printlog").iterdir())) == 1
    feed_line = "收到推送纸张指令，推送纸张到下一张起点"
    log = (tmp_path / "tcpserve.log").read_bytes().decode("utf-8")
    if utf8:
        assert feed_line in log
    elif env.get("LC_ALL") == "C":  # an ASCII log file: the logging module reports the record
        assert feed_line not in log and "--- Logging error ---" in result.stderr


REPORT = "ordergate-server: writing to standard output failed, console lines are dropped: "


def closed_pipe(kept):
    reader, writer = os.pipe()
    os.close(reader)
    return writer


def full_disk(kept):
    return os.open("/dev/full", os.O_WRONLY)


def unread_socket(kept):
    """The writing end of a stream socket with a small send buffer that is
    never read (a service manager's console is one): full after a few
    orders. Its reading end is appended to `kept`, to be closed."""
    reader, writer = socket.socketpair()
    writer.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
    kept.append(reader.detach())
    return writer.detach()


@pytest.mark.parametrize("stream, output, orders, said", [
    ("stdout", closed_pipe, 3, REPORT + "[Errno 32] Broken pipe\n"),
    ("stdout", full_disk, 3, REPORT + "[Errno 28] No space left on device\n"),
    ("stdout", unread_pipe, 40, STALLED),
    ("stdout", unread_socket, 40, STALLED),
    # standard error, where the log lines go too, has no one to tell
    ("stderr", closed_pipe, 3, None),
    ("stderr", unread_pipe, 40, None),
])
def test_a_failing_console_never_fails_an_order(tmp_path, stream, output, orders, said):
    port = PORT
    kept = []
    console = output(kept)
    try:
        with Launcher(tmp_path, env=KEYS) as server:
            try:
                server.start(on_port(port), **{stream: console}).wait_listening(port=port)
            finally:
                os.close(console)
            sent = [print_order("D%d" % n) for n in range(orders)]
            assert ask(server, port, *sent, b"hello tcp") == [PRINT_REPLY] * orders + [b"yes tcp"]
            result = server.stop()
    finally:
        for fd in kept:
            os.close(fd)
    assert result.returncode == 0, result.stderr
    if said:
        assert result.stderr.count(said) == 1
    assert len(list((tmp_path / "printlog").iterdir())) == orders


# The console lines of one print order, apart from the line naming its file.
ORDER_LINES = ["conncet to TSCPrinter...", "port connect return:", "1",
               "打印机Microsoft XPS Document Writer连接成功", "执行打印返回: 1", "print port closed",
               "打印jsonob：" + PRINT_REPLY.decode(), "打印请求已发送并关闭端口连接，请确认打印结果"]
SAVED_LINE = re.compile(r"打印内容已保存到文件：(T\d+-\d+)_\d{8}_\d{6}(_\d+)?\.json")


class ReadConsole:
    """A console that is read as it is written: a pipe or a stream socket,
    drained by a thread until the launcher closes it."""

    def __init__(self, kind):
        if kind == "read pipe":
            self._reader, writer = os.pipe()
        else:
            ours, theirs = socket.socketpair()
            self._reader, writer = ours.detach(), theirs.detach()
        self.writer, self._chunks = writer, []
        self._thread = threading.Thread(target=self._drain, daemon=True)
        self._thread.start()

    def _drain(self):
        with open(self._reader, "rb", buffering=0) as reader:
            for chunk in iter(lambda: reader.read(65536), b""):
                self._chunks.append(chunk)

    def text(self):
        self._thread.join(WAIT)
        assert not self._thread.is_alive(), "the console was not closed"
        return b"".join(self._chunks).decode("utf-8")


@pytest.mark.parametrize("output", ["pipe", "file", "read pipe", "read socket"])
def test_console_lines_of_concurrent_connections_stay_whole_and_in_order(tmp_path, output):
    port, connections, orders = PORT, 8, 6
    with Launcher(tmp_path, env=KEYS) as server:
        console = ReadConsole(output) if output.startswith("read") else None
        popen = {}  # "pipe": the launcher's own capture
        if output == "file":
            popen = {"stdout": open(tmp_path / "out.txt", "w")}
        elif console:
            popen = {"stdout": console.writer}
        try:
            server.start(on_port(port), **popen).wait_listening(port=port)
        finally:
            if console:
                os.close(console.writer)
        replies = {}

        def client(c):
            replies[c] = ask(server, port, *(print_order("T%d-%d" % (c, n)) for n in range(orders)))

        threads = [threading.Thread(target=client, args=(c,)) for c in range(connections)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(WAIT * 2)
        result = server.stop()
    assert replies == {c: [PRINT_REPLY] * orders for c in range(connections)}
    if console:
        out = console.text().splitlines()
    elif output == "file":
        out = (tmp_path / "out.txt").read_text().splitlines()
    else:
        out = result.stdout.splitlines()
    assert out[:2] == [BANNER, "Server listening on 127.0.0.1:%d" % port]
    saved = [SAVED_LINE.fullmatch(line) for line in out[2:]]
    ids = [m.group(1) for m in saved if m]
    assert Counter(line for line, m in zip(out[2:], saved) if not m) == Counter(
        {line: connections * orders for line in ORDER_LINES})
    for c in range(connections):
        assert [i for i in ids if i.startswith("T%d-" % c)] == ["T%d-%d" % (c, n) for n in range(orders)]


PER_ADDRESS = "Too many connections from %s, closing."
IN_ALL = "Too many connections in all, closing the one from %s."


@pytest.mark.parametrize("options, env, source, warning", [
    (["--max-per-host", "1"], {}, "127.0.0.1", PER_ADDRESS),
    ([], {"ORDERGATE_MAX_CONNECTIONS_PER_HOST": "1"}, "127.0.0.1", PER_ADDRESS),
    (["--max-connections", "1"], {}, "127.0.0.2", IN_ALL),
    ([], {"ORDERGATE_MAX_CONNECTIONS": "1"}, "127.0.0.2", IN_ALL),
])
def test_caps_on_connections(tmp_path, options, env, source, warning):
    port = PORT
    with Launcher(tmp_path, env=dict(KEYS, **env)) as server:
        server.start(on_port(port, *options)).wait_listening(port=port)
        with server.netns.connect(port, WAIT) as first:
            first.sendall(b"hello tcp")
            assert first.recv(1024) == b"yes tcp"
            with server.netns.inside():
                second = socket.create_connection(("127.0.0.1", port), WAIT, (source, 0))
            with second:
                peer = second.getsockname()
                assert second.recv(1024) == b""
        result = server.stop()
    assert result.returncode == 0
    assert " - WARNING - " + warning % (peer,) in result.stderr


def working_folder(folder):
    (folder / "libs").mkdir(parents=True)
    (folder / "printlog").mkdir()
    shutil.copyfile(recording_library(), folder / "libs" / "TSCLIB.dll")
    return folder


# utf-8-sig: the byte-order mark that Windows editors and PowerShell's
# "-Encoding UTF8" put before the first line.
@pytest.mark.parametrize("encoding", ["utf-8", "utf-8-sig"])
def test_workdir_and_keys_file_set_the_folder_and_the_keys(tmp_path, encoding):
    """Started elsewhere with no keys in the environment, the launcher
    serves in --workdir with the keys of --keys-file, as a service does; a
    relative keys file is one in the folder it was started in, as the
    service's installation takes it."""
    plant = working_folder(tmp_path / "plant")
    (tmp_path / "elsewhere").mkdir()
    keys = tmp_path / "elsewhere" / "keys.env"
    keys.write_text("ORDERGATE_PRINT_KEY=%s\n# made by new-keys\n\nORDERGATE_FEED_KEY=%s\n"
                    % (PRINT_KEY, FEED_KEY), encoding=encoding)
    port = PORT
    with Launcher(tmp_path / "elsewhere", env={k: None for k in KEYS}) as server:
        server.start(on_port(port, "--workdir", str(plant), "--keys-file", keys.name))
        server.wait_listening(port=port)
        assert ask(server, port, print_order("W1")) == [PRINT_REPLY]
        result = server.stop()
    assert result.returncode == 0, result.stderr
    assert "warning" not in result.stderr
    [saved] = (plant / "printlog").iterdir()
    assert saved.name.startswith("W1_")
    assert (plant / "tcpserve.log").exists()
    assert not (tmp_path / "elsewhere" / "tcpserve.log").exists()


@pytest.mark.parametrize("content, error", [
    ("ORDERGATE_PRINT_KEY=%s\nPATH=/tmp\n" % PRINT_KEY, "line 2 is not ORDERGATE_PRINT_KEY="),
    ("%s\n" % PRINT_KEY, "line 1 is not ORDERGATE_PRINT_KEY="),
    (None, "No such file or directory"),
])
def test_a_bad_keys_file_fails_the_start_without_showing_a_key(tmp_path, content, error):
    keys = tmp_path / "keys.env"
    if content is not None:
        keys.write_text(content)
    result = run_launcher(tmp_path, "--keys-file", str(keys))
    assert result.returncode == 1
    assert error in result.stderr
    assert PRINT_KEY not in result.stderr + result.stdout


KEYS_TEXT = "ORDERGATE_PRINT_KEY=%s\r\n\r\nORDERGATE_FEED_KEY=%s\r\n" % (PRINT_KEY, FEED_KEY)


# What Windows writes for `new-keys > keys.env`: PowerShell 5.1 writes
# UTF-16 LE with a byte-order mark, editors UTF-8 with or without one.
@pytest.mark.parametrize("data", [
    KEYS_TEXT.encode("utf-8"),
    KEYS_TEXT.encode("utf-8-sig"),
    b"\xff\xfe" + KEYS_TEXT.encode("utf-16-le"),
    b"\xfe\xff" + KEYS_TEXT.encode("utf-16-be"),
], ids=["utf-8", "utf-8-bom", "utf-16-le-bom", "utf-16-be-bom"])
def test_keys_files_in_the_encodings_windows_writes_are_read(tmp_path, data):
    plant = working_folder(tmp_path / "plant")
    keys = tmp_path / "keys.env"
    keys.write_bytes(data)
    port = PORT
    with Launcher(tmp_path, env={k: None for k in KEYS}) as server:
        server.start(on_port(port, "--workdir", str(plant), "--keys-file", str(keys)))
        server.wait_listening(port=port)
        assert ask(server, port, print_order("E1")) == [PRINT_REPLY]
        result = server.stop()
    assert result.returncode == 0, result.stderr
    assert "is not set" not in result.stderr


# Refused in one line naming the file and the line, never a traceback or a
# key: bytes of another encoding, UTF-16 without its mark, a cut UTF-16 file.
@pytest.mark.parametrize("data, line", [
    (("ORDERGATE_PRINT_KEY=%s\nORDERGATE_FEED_KEY=caf\xe9\n" % PRINT_KEY).encode("latin-1"), 2),
    (KEYS_TEXT.encode("utf-16-le"), 1),
    (b"\xff\xfe" + KEYS_TEXT.encode("utf-16-le") + b"\x41", 4),
], ids=["latin-1", "utf-16-without-mark", "utf-16-odd-length"])
def test_keys_files_of_another_encoding_are_refused_with_the_line(tmp_path, data, line):
    keys = tmp_path / "keys.env"
    keys.write_bytes(data)
    result = run_launcher(tmp_path, "--keys-file", str(keys))
    assert result.returncode == 1
    assert result.stderr.startswith("ordergate-server: the keys file %s line %d is not "
                                    % (keys, line)), result.stderr
    assert len(result.stderr.splitlines()) == 1
    assert PRINT_KEY not in result.stderr + result.stdout


def test_a_bad_keys_file_with_an_undecodable_name_fails_the_start(tmp_path):
    keys = tmp_path / os.fsdecode(b"keys\xff.env")
    keys.write_text("%s\n" % PRINT_KEY)
    result = run_launcher(tmp_path, "--keys-file", str(keys))
    assert result.returncode == 1
    assert "keys\\udcff.env line 1 is not ORDERGATE_PRINT_KEY=" in result.stderr
    assert PRINT_KEY not in result.stderr + result.stdout


def test_the_service_commands_are_for_windows(tmp_path):
    result = run_launcher(tmp_path, "service", "install", "--name", "Line1", "--workdir", ".")
    assert result.returncode == 2
    assert "the service commands are for Windows" in result.stderr
