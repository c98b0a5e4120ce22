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
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
from launcher_binary import STALLED, recorded_calls, unread_pipe  # noqa: E402
from wine_launcher import (BANNER, BUILD, FEED_KEY, FEED_REPLY, LAUNCHER,  # noqa: E402
                           LAUNCHER_FILES, MODULES, PORT, PRINT_KEY, PRINT_REPLY, PRINTER,
                           PYTHON_HOME, STOP_TIMEOUT, ask, run_launcher, run_wine,
                           serve_and_stop, wine_environment, windows_path, working_folder)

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


def test_a_standard_output_nobody_reads_never_holds_the_orders_up(tmp_path):
    """A pipe of one page that is never read is full after a few orders: the
    lines that cannot be written within a moment are dropped, said once,
    and every order is answered; Ctrl-C still stops the launcher."""
    working_folder(tmp_path)
    env = wine_environment(ORDERGATE_PRINT_KEY=PRINT_KEY, ORDERGATE_FEED_KEY=FEED_KEY)

    def conversation(connection):
        for n in range(40):
            order = {"shakekey": PRINT_KEY, "id": "U%d" % n, "kh": "客户甲"}
            assert ask(connection, json.dumps(order).encode()) == PRINT_REPLY
        assert ask(connection, b"hello tcp") == b"yes tcp"

    kept = []
    console = unread_pipe(kept)
    try:
        status, _, err, _ = serve_and_stop(LAUNCHER, (), tmp_path, env, conversation,
                                           stdout=console)
    finally:
        for fd in [console, *kept]:
            os.close(fd)
    assert status == 0, err.decode(errors="replace")
    assert err.decode().count(STALLED.rstrip("\n")) == 1
    assert len(list((tmp_path / "printlog").iterdir())) == 40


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
    """The launcher's two files copied into `place`, nothing of the
    interpreter beside them: the launcher finds and loads python38.dll."""
    for name in LAUNCHER_FILES:
        shutil.copyfile(BUILD / name, place / name)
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


def test_the_pip_installed_launcher_starts_without_path(tmp_path):
    r"""The Windows wheel installed by pip into a copy of the interpreter:
    Scripts\ordergate-server.exe starts with PATH as Wine sets it, which
    names no Python folder, and serves with the installed modules."""
    home = tmp_path / "Python38"
    shutil.copytree(PYTHON_HOME, home, ignore=shutil.ignore_patterns(
        "ordergate*", "labelpress*", "__pycache__"))
    wheel = windows_path(os.environ["ORDERGATE_WINDOWS_WHEEL"])
    done = run_wine(home / "python.exe", "-m", "pip", "install", "-q", "--no-index", "--no-deps",
                    "--disable-pip-version-check", "--no-warn-script-location", wheel)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    launcher = home / "Scripts" / "ordergate-server.exe"
    plant = working_folder(tmp_path / "plant")
    env = wine_environment(ORDERGATE_PRINT_KEY=PRINT_KEY)
    env.pop("WINEPATH", None)

    def conversation(connection):
        assert ask(connection, b"hello tcp") == b"yes tcp"
        order = {"shakekey": PRINT_KEY, "id": "P1"}
        assert ask(connection, json.dumps(order).encode()) == PRINT_REPLY

    status, _, err, _ = serve_and_stop(launcher, (), plant, env, conversation)
    assert status == 0, err.decode(errors="replace")
    assert b"python38.dll" not in err


@pytest.fixture
def registered_home():
    """Python 3.8's InstallPath in the user's registry, as the official
    installer writes it; removed afterwards."""
    key = r"HKCU\Software\Python\PythonCore\3.8\InstallPath"
    done = run_wine("reg", "add", key, "/ve", "/d", windows_path(PYTHON_HOME) + "\\", "/f")
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    yield
    run_wine("reg", "delete", r"HKCU\Software\Python\PythonCore", "/f")


def test_the_launcher_finds_the_interpreter_in_the_registry(tmp_path, registered_home):
    place = tmp_path / "anywhere"
    place.mkdir()
    done = run_launcher(launcher_in(place), "--version")
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    assert done.stdout.startswith(b"ordergate-server ")


def test_without_an_interpreter_the_launcher_says_where_it_looked(tmp_path):
    place = tmp_path / "place"
    place.mkdir()
    done = run_launcher(launcher_in(place), "--version")
    assert done.returncode == 1
    err = done.stderr.decode()
    assert "Python 3.8 was not found" in err
    for where in ("the launcher's folder: " + windows_path(place),
                  "the folder above (an installation's Scripts): " + windows_path(tmp_path),
                  r"HKEY_LOCAL_MACHINE\Software\Python\PythonCore\3.8\InstallPath"):
        assert where in err


def test_next_to_python_exe():
    done = run_launcher(LAUNCHER, "--version")
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    assert done.stdout.startswith(b"ordergate-server ")
