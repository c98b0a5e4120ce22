"""Units: launcher/windows_entry.cpp, launcher/ (the Windows build under Wine).
ordergate-server.exe under Wine, as a Windows plant runs it: a working
folder with libs\\TSCLIB.dll (the recording stand-in) and printlog\\, orders
on port 12345, Ctrl-C; and where the launcher finds the interpreter.

Run by scripts/test-windows.sh, inside a network namespace of its own with
a private Wine prefix (WINEPREFIX and the other Wine settings come from it),
with ORDERGATE_WINDOWS_BUILD naming the Windows build folder."""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest

# The helpers shared with the Linux tests.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
import support  # noqa: E402
from launcher_binary import recorded_calls  # noqa: E402

BUILD = Path(os.environ["ORDERGATE_WINDOWS_BUILD"])
PYTHON_HOME = BUILD / "python"
LAUNCHER = PYTHON_HOME / "ordergate-server.exe"  # installed next to python.exe
RECORDING_LIBRARY = BUILD / "cmake" / "fixtures" / "TSCLIB.dll"
INTERPRETER_DLLS = ("python38.dll", "vcruntime140.dll")
MODULES = ("ordergate.cp38-win_amd64.pyd", "labelpress.cp38-win_amd64.pyd")
PORT = 12345
PRINT_KEY = "wine-print-order-k01"                  # 20 characters
FEED_KEY = "wine-feed-order-key-000000000000001"   # 35 characters
PRINTER = "Microsoft XPS Document Writer"
BANNER = "TCP服务器启动，接受打印指令..."
PRINT_REPLY = b"{'code': 1, 'msg': 'Receive print order, start to print.Please check printout result!'}"
FEED_REPLY = (b"{'code': 1, 'msg': 'Receive push-to-next-page, start to push to next page."
              b"Please check result!'}")
START_TIMEOUT = 60.0  # Wine's first start of a process takes a few seconds
STOP_TIMEOUT = 10.0


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def wine_environment(**extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("ORDERGATE_", "PYTHON"))}
    env.update(extra)
    return env


def run_launcher(executable, *args):
    """Runs a short launcher command; Wine needs pipes as standard handles."""
    return subprocess.run(["wine", str(executable), *args], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=wine_environment(), timeout=START_TIMEOUT)


def connect_when_listening(process):
    def attempt():
        if process.poll() is not None:
            raise AssertionError("the launcher exited with %d:\n%s" % (
                process.returncode, process.stderr.read().decode(errors="replace")))
        return socket.create_connection(("127.0.0.1", PORT), timeout=10)
    return support.connect_when_listening(attempt, START_TIMEOUT, "the launcher to listen")


def ask(connection, message):
    connection.sendall(message)
    return connection.recv(1024)


def working_folder(folder):
    """A plant's working folder: the recording library as libs\\TSCLIB.dll, printlog\\."""
    (folder / "libs").mkdir(parents=True)
    (folder / "printlog").mkdir()
    shutil.copyfile(RECORDING_LIBRARY, folder / "libs" / "TSCLIB.dll")
    return folder


def serve_and_stop(executable, args, folder, env, conversation):
    """Starts the launcher in `folder`, holds `conversation(connection)` once
    it listens, then stops it with Ctrl-C; returns the exit status, standard
    output, standard error and the seconds the stop took."""
    process = subprocess.Popen(["wine", str(executable), *args], cwd=folder, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    try:
        with connect_when_listening(process) as connection:
            conversation(connection)
        started = time.monotonic()
        process.send_signal(signal.SIGINT)  # Wine delivers it as the console's Ctrl-C
        out, err = process.communicate(timeout=STOP_TIMEOUT)
        return process.returncode, out, err, time.monotonic() - started
    finally:
        if process.poll() is None:
            process.kill()
            process.communicate()


# The launcher runs in Python's UTF-8 mode unless PYTHONUTF8 says otherwise:
# the Chinese console lines come out as they are. Without it (PYTHONUTF8=0)
# the console's code page under Wine is cp1252, which lacks them: they come
# out escaped. A printer named on the command line in characters that the
# ANSI code page (cp1252 too) lacks reaches the printer library intact only
# through the wide arguments.
@pytest.mark.parametrize("utf8_mode, args, printer, shown", [
    ("0", ("--printer", "打印机一号"), "打印机一号",
     lambda text: text.encode("cp1252", "backslashreplace").decode("cp1252")),
    (None, ("--printer", "打印机一号"), "打印机一号", lambda text: text),
    ("1", (), PRINTER, lambda text: text),
])
def test_serves_orders_and_stops_on_ctrl_c(tmp_path, utf8_mode, args, printer, shown):
    working_folder(tmp_path)
    record = tmp_path / "calls.jsonl"
    env = wine_environment(ORDERGATE_PRINT_KEY=PRINT_KEY, ORDERGATE_FEED_KEY=FEED_KEY,
                           TSCLIB_RECORD=windows_path(record))
    if utf8_mode:
        env["PYTHONUTF8"] = utf8_mode
    utf8 = utf8_mode != "0"

    def conversation(connection):
        assert ask(connection, b"hello tcp") == b"yes tcp"
        order = {"shakekey": PRINT_KEY, "id": "W1", "kh": "客户甲", "mzh": "净重"}
        assert ask(connection, json.dumps(order).encode()) == PRINT_REPLY
        assert ask(connection, json.dumps({"shakekey": FEED_KEY}).encode()) == FEED_REPLY
        assert ask(connection, b"hello tcp") == b"yes tcp"  # the feed is done

    status, out, err, stopped_after = serve_and_stop(LAUNCHER, args, tmp_path, env, conversation)

    assert status == 0, err.decode(errors="replace")
    assert stopped_after < STOP_TIMEOUT
    encoding = "utf-8" if utf8 else "cp1252"
    lines = out.decode(encoding).splitlines()
    assert lines[:2] == [shown(BANNER), "Server listening on 0.0.0.0:%d" % PORT]
    assert shown("打印机%s连接成功" % printer) in lines
    assert lines[-1] == shown("标签纸推送至下一张起点")
    assert b"Server is shutting down." in err

    calls = recorded_calls(record)
    assert calls[0] == ("openportW", printer)
    assert ("windowsfont", 235, 500, 33, 90, 2, 0, "Arial", "净重".encode("gb18030")) in calls
    assert ("windowsfont", 180, 900, 33, 90, 2, 0, "Arial", "客户甲".encode("gb18030")) in calls
    assert calls[-4:] == [("printlabelW", "1", "1"), ("sendcommandW", "SOUND 3,600"),
                          ("closeport",), ("sendcommandW", "HOME")]
    [saved] = (tmp_path / "printlog").iterdir()
    assert re.fullmatch(r"W1_\d{8}_\d{6}\.json", saved.name)
    assert b"\r\n" in saved.read_bytes()  # a Windows text file
    assert json.loads(saved.read_text()) == {"id": "W1", "kh": "客户甲", "mzh": "净重"}
    log = (tmp_path / "tcpserve.log").read_bytes()
    assert b"Server is shutting down." in log
    # The log file has the interpreter's default encoding: cp1252 cannot
    # hold the Chinese records, which the logging module reports instead.
    if utf8:
        assert "提取的id:W1" in log.decode("utf-8")
    else:
        assert b"--- Logging error ---" in err
    assert PRINT_KEY.encode() not in log + out + err and FEED_KEY.encode() not in log + out + err


def venv_scripts(root):
    """A virtual environment of the Windows interpreter, made by hand as
    `python -m venv` makes it (pyvenv.cfg naming the home, Scripts\\), with
    the modules installed into its own Lib\\site-packages: the home's
    site-packages, which has them too, is not on such an environment's path."""
    (root / "Scripts").mkdir(parents=True)
    (root / "pyvenv.cfg").write_text("home = %s\ninclude-system-site-packages = false\n"
                                     "version = 3.8.10\n" % windows_path(PYTHON_HOME))
    site = root / "Lib" / "site-packages"
    site.mkdir(parents=True)
    for module in MODULES:
        shutil.copyfile(BUILD / module, site / module)
    return root / "Scripts"


def launcher_in(place):
    """The launcher copied into `place`, with the interpreter's DLLs, which
    the system loads before the launcher runs."""
    for name in ("ordergate-server.exe",) + INTERPRETER_DLLS:
        shutil.copyfile(PYTHON_HOME / name, place / name)
    return place / "ordergate-server.exe"


def test_in_a_venv_the_server_imports_the_venvs_modules(tmp_path):
    launcher = launcher_in(venv_scripts(tmp_path / "venv"))
    plant = working_folder(tmp_path / "plant")
    env = wine_environment(ORDERGATE_PRINT_KEY=PRINT_KEY)

    def conversation(connection):
        assert ask(connection, b"hello tcp") == b"yes tcp"
        order = {"shakekey": PRINT_KEY, "id": "V1", "mzh": "净重"}
        assert ask(connection, json.dumps(order).encode()) == PRINT_REPLY

    status, out, err, _ = serve_and_stop(launcher, (), plant, env, conversation)
    assert status == 0, err.decode(errors="replace")
    [saved] = (plant / "printlog").iterdir()
    assert saved.name.startswith("V1_")


def test_without_a_standard_library_the_launcher_says_where_it_looked(tmp_path):
    place = tmp_path / "place"
    place.mkdir()
    done = run_launcher(launcher_in(place), "--version")
    assert done.returncode == 1
    assert b"the Python 3.8 standard library was not found" in done.stderr
    assert windows_path(place).encode() in done.stderr


def test_next_to_python_exe():
    done = run_launcher(LAUNCHER, "--version")
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    assert done.stdout.startswith(b"ordergate-server ")
