"""Units: scripts/windows_dist.py, launcher/windows_service.cpp, windows_entry.cpp (the zip).
The Windows zip as a plant receives it, under Wine in a fresh prefix with
nothing else installed: unpacked, it serves a probe, a print and a feed
order at the console with the keys from a keys file; installed as a
service it starts, drains on `sc stop` (an idle connection is closed at
once, an order in progress is answered), logs each record once and is
removed; a start-up fault stops the service with its reason; `service
install` refuses bad inputs and says service errors in words; the console
server refuses the system folder without --workdir; from a working
folder deep enough that a long id would pass the 259-character path
limit, the print log's name is cut and the order succeeds.

Run by scripts/test-windows.sh (its own network namespace), with
ORDERGATE_WINDOWS_ZIP naming the zip and ORDERGATE_WINDOWS_BUILD the
Windows build folder (for the recording TSCLIB.dll)."""
import json
import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import zipfile
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
import support  # noqa: E402
from launcher_binary import recorded_calls  # noqa: E402
from wine_launcher import (FEED_KEY, FEED_REPLY, PORT, PRINT_KEY, PRINT_REPLY,  # noqa: E402
                           RECORDING_LIBRARY, START_TIMEOUT, ask, fresh_prefix, run_wine, sc,
                           serve_and_stop, wait_for_state, windows_path)

ZIP = Path(os.environ["ORDERGATE_WINDOWS_ZIP"])
SERVICE = "ordergate-Line1"
PRINT_DELAY_MS = 5000  # the recording library's printing time: an order stays in progress
MAX_PATH_UNITS = 259


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    """A fresh Wine prefix of its own and its environment. A console kept
    open for the module's tests keeps the prefix's processes running: the
    service control manager, started with it, and the services inherit its
    standard error, where Wine's event log writes each reported event (the
    eventlog debug channel), and its environment, which gives the services
    the recording library's settings."""
    root = tmp_path_factory.mktemp("fresh-prefix")
    events = root / "events.log"
    record = root / "calls.jsonl"
    with fresh_prefix(root, events, WINEDEBUG="-all,+eventlog", TSCLIB_RECORD=windows_path(record),
                      TSCLIB_PRINT_DELAY_MS=str(PRINT_DELAY_MS)) as env:
        yield env, events, record


@pytest.fixture(scope="module")
def plant(tmp_path_factory):
    """The zip unpacked, with the recording TSCLIB.dll in libs\\ and a keys
    file as new-keys writes it."""
    root = tmp_path_factory.mktemp("plant")
    with zipfile.ZipFile(ZIP) as bundle:
        bundle.extractall(root)
    [folder] = root.iterdir()
    shutil.copyfile(RECORDING_LIBRARY, folder / "libs" / "TSCLIB.dll")
    (folder / "keys.env").write_text("ORDERGATE_PRINT_KEY=%s\nORDERGATE_FEED_KEY=%s\n"
                                     % (PRINT_KEY, FEED_KEY))
    return folder


def test_the_zip_holds_the_runtime_and_the_working_folder(prefix, plant):
    names = {p.relative_to(plant).as_posix() for p in plant.rglob("*")}
    for name in ("ordergate-server.exe", "ordergate-server.dll", "python38.dll", "python38.zip",
                 "python38._pth", "vcruntime140.dll", "_socket.pyd", "_ctypes.pyd",
                 "libs/README.txt", "printlog", "README.txt", "order_client.py",
                 "ordergate_journal/__init__.py", "ordergate_web/templates/list.html"):
        assert name in names
    # None of the repackaging's additions.
    assert not [n for n in names if n.startswith(("msvcp140", "concrt140", "vcomp140", "Lib/"))]
    # The keys file as README.txt makes it, with the zip's own interpreter.
    env, _, _ = prefix
    made = run_wine(plant / "python.exe", windows_path(plant / "order_client.py"), "new-keys",
                    env=env)
    assert made.returncode == 0, made.stderr.decode(errors="replace")
    lines = made.stdout.decode().splitlines()
    assert [line.partition("=")[0] for line in lines] == ["ORDERGATE_PRINT_KEY",
                                                          "ORDERGATE_FEED_KEY"]
    assert [len(line.partition("=")[2]) for line in lines] == [20, 35]


def test_serves_a_probe_a_print_and_a_feed_order(prefix, plant):
    """In Python's UTF-8 mode, which the zip's python38._pth leaves on, the
    Chinese records reach tcpserve.log."""
    env, _, record = prefix
    env = dict(env, PYTHONUTF8="1")

    def conversation(connection):
        assert ask(connection, b"hello tcp") == b"yes tcp"
        order = {"shakekey": PRINT_KEY, "id": "Z1", "kh": "客户甲"}
        assert ask(connection, json.dumps(order).encode()) == PRINT_REPLY
        assert ask(connection, json.dumps({"shakekey": FEED_KEY}).encode()) == FEED_REPLY

    status, _, err, _ = serve_and_stop(plant / "ordergate-server.exe",
                                       ("--keys-file", "keys.env"), plant, env, conversation)
    assert status == 0, err.decode(errors="replace")
    assert b"is not set" not in err  # both keys came from the file
    calls = recorded_calls(record)
    assert ("printlabelW", "1", "1") in calls and ("sendcommandW", "HOME") in calls
    assert [p.name for p in (plant / "printlog").iterdir() if p.name.startswith("Z1_")]
    assert "提取的id:Z1" in (plant / "tcpserve.log").read_text(encoding="utf-8")
    assert b"no journal" not in err
    with sqlite3.connect(str(plant / "journal.sqlite3")) as journal:
        rows = journal.execute("SELECT kind, order_id, code FROM orders ORDER BY seq").fetchall()
    assert rows[-2:] == [("print", "Z1", 1), ("feed", None, 1)]




def test_as_a_service_it_starts_drains_on_stop_and_is_removed(prefix, plant):
    env, events, _ = prefix
    launcher = plant / "ordergate-server.exe"
    installed = run_wine(launcher, "service", "install", "--name", SERVICE,
                         "--workdir", windows_path(plant),
                         "--keys-file", windows_path(plant / "keys.env"),
                         "--host", "127.0.0.1", env=env)
    assert installed.returncode == 0, installed.stderr.decode(errors="replace")
    try:
        sc(env, "start", SERVICE)
        running = wait_for_state(env, SERVICE, "RUNNING", START_TIMEOUT)
        print("\n" + running)
        idle = support.connect_when_listening(
            lambda: socket.create_connection(("127.0.0.1", PORT), timeout=10),
            START_TIMEOUT, "the service to listen")
        busy = socket.create_connection(("127.0.0.1", PORT), timeout=30)
        with idle, busy:
            assert ask(idle, b"hello tcp") == b"yes tcp"
            replies = []
            order = json.dumps({"shakekey": PRINT_KEY, "id": "S1"}).encode()
            asking = threading.Thread(target=lambda: replies.append(ask(busy, order)))
            asking.start()
            time.sleep(0.5)  # the order is being printed
            stop_sent = time.monotonic()
            sc(env, "stop", SERVICE)
            assert idle.recv(1024) == b""  # closed at once
            closed_after = time.monotonic() - stop_sent
            asking.join(30)
            assert replies == [PRINT_REPLY]
            wait_for_state(env, SERVICE, "STOPPED", 30)
        assert closed_after < PRINT_DELAY_MS / 1000 - 1
    finally:
        removed = run_wine(launcher, "service", "remove", "--name", SERVICE, env=env)
    assert removed.returncode == 0, removed.stderr.decode(errors="replace")
    gone = run_wine("sc", "query", SERVICE, env=env)
    assert gone.returncode != 0 and b"STATE" not in gone.stdout

    log = (plant / "tcpserve.log").read_text(errors="replace")
    for line in ("ordergate service %s is starting in %s." % (SERVICE, windows_path(plant)),
                 "Server is shutting down.", "ordergate service %s stopped." % SERVICE):
        assert line in log
    # Each record of the service's run once, though it runs the module as
    # the main module (the console run before it shares the log).
    run = log[log.index("ordergate service %s is starting" % SERVICE):]
    for record in ("Server listening on 127.0.0.1:%d" % PORT, "Server is shutting down.",
                   "ordergate service %s stopped." % SERVICE):
        assert run.count(record) == 1, record
    reported = [line for line in events.read_text(errors="replace").splitlines()
                if "ReportEventW" in line]
    print("\n".join(reported))
    # Wine's trace writes each backslash doubled.
    started = "%s started in %s, listening on 127.0.0.1:%d." % (
        SERVICE, windows_path(plant).replace("\\", "\\\\"), PORT)
    assert any(started in line for line in reported)
    assert any("%s stopped." % SERVICE in line for line in reported)


def no_printlog(folder):
    shutil.rmtree(folder / "printlog")


def printlog_a_file(folder):
    (folder / "printlog").rmdir()
    (folder / "printlog").write_text("not a folder")


def no_library(folder):
    (folder / "libs" / "TSCLIB.dll").unlink()


def no_keys(folder):
    (folder / "keys.env").write_text("# emptied after the install\n")


@pytest.fixture
def port_taken():
    holder = socket.socket()
    # The earlier tests' connections may wait out their close on the port.
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    holder.bind(("127.0.0.1", PORT))
    holder.listen(1)
    yield
    holder.close()


# Each fault makes every order fail: the start fails, the service stops, and
# the event log and tcpserve.log say why. (Run as root, a read-only folder
# can still be written: a print-log "folder" that is a file stands for one
# that cannot hold a file.)
@pytest.mark.parametrize("fault, reason", [
    (no_printlog, ".\\printlog\\ is missing: print orders will fail"),
    (printlog_a_file, ".\\printlog\\ is not a folder: print orders will fail"),
    (no_library, "the printer library libs\\TSCLIB.dll is missing: orders cannot be printed"),
    (no_keys, "ORDERGATE_PRINT_KEY is not set: every print order will be rejected; "
              "ORDERGATE_FEED_KEY is not set: every feed order will be rejected"),
    ("port_taken", "the port %d on 127.0.0.1 cannot be bound" % PORT),
], ids=["no-printlog", "printlog-not-a-folder", "no-library", "no-keys", "port-taken"])
def test_a_service_that_cannot_start_says_why(prefix, plant, tmp_path, request, fault, reason):
    env, events, _ = prefix
    folder = tmp_path / "line"
    (folder / "printlog").mkdir(parents=True)
    (folder / "libs").mkdir()
    shutil.copyfile(RECORDING_LIBRARY, folder / "libs" / "TSCLIB.dll")
    shutil.copyfile(plant / "keys.env", folder / "keys.env")
    name = SERVICE + "-" + request.node.callspec.id
    launcher = plant / "ordergate-server.exe"
    installed = run_wine(launcher, "service", "install", "--name", name,
                         "--workdir", windows_path(folder),
                         "--keys-file", windows_path(folder / "keys.env"),
                         "--host", "127.0.0.1", env=env)
    assert installed.returncode == 0, installed.stderr.decode(errors="replace")
    if isinstance(fault, str):
        request.getfixturevalue(fault)
    else:
        fault(folder)
    log = folder / "tcpserve.log"

    def logged():
        return log.read_text(errors="replace") if log.exists() else ""

    try:
        sc(env, "start", name)
        deadline = time.monotonic() + START_TIMEOUT
        while "ordergate service %s failed: " % name not in logged():
            assert time.monotonic() < deadline, "no failure in tcpserve.log:\n" + logged()
            time.sleep(0.25)
        stopped = wait_for_state(env, name, "STOPPED", 30)
        print("\n" + stopped)
    finally:
        removed = run_wine(launcher, "service", "remove", "--name", name, env=env)
    assert removed.returncode == 0, removed.stderr.decode(errors="replace")
    assert reason in logged()
    assert "started" not in logged()
    failures = [line for line in events.read_text(errors="replace").splitlines()
                if "err:eventlog:ReportEventW" in line and name + " failed:" in line]
    print("\n".join(failures[:1]))
    # Wine's trace of the event may write each backslash doubled.
    assert failures and (reason in failures[0] or reason.replace("\\", "\\\\") in failures[0])
    assert PRINT_KEY not in logged()


def bad_keys(folder):
    (folder / "keys.env").write_text("PATH=C:\\\n")


def comment_keys(folder):
    (folder / "keys.env").write_text("# none yet\n")


# service install refuses, in one line with the usage error's status, what
# would fail the service at every start.
@pytest.mark.parametrize("change, args, said", [
    (None, ("--workdir", "missing"), "the working folder %s does not exist"),
    (None, ("--keys-file", "absent.env"), "cannot read the keys file "),
    (bad_keys, ("--keys-file", "keys.env"), "keys.env line 1 is not ORDERGATE_PRINT_KEY="),
    (comment_keys, ("--keys-file", "keys.env"), "no keys: give --keys-file FILE"),
    (None, (), "no keys: give --keys-file FILE"),
], ids=["no-workdir", "no-keys-file", "bad-keys-file", "keys-file-without-keys", "no-keys"])
def test_service_install_refuses_what_would_fail_every_start(prefix, plant, tmp_path, change,
                                                             args, said):
    env, _, _ = prefix
    if change:
        change(tmp_path)
    given = {"--workdir": windows_path(tmp_path)}
    given.update({args[i]: windows_path(tmp_path / args[i + 1]) for i in range(0, len(args), 2)})
    done = run_wine(plant / "ordergate-server.exe", "service", "install", "--name", "Refused",
                    *[part for item in given.items() for part in item], env=env)
    err = done.stderr.decode(errors="replace")
    assert done.returncode == 2, err
    assert len(err.splitlines()) == 1 and err.startswith("ordergate-server: error: ")
    assert (said % given["--workdir"] if "%s" in said else said) in err
    assert b"STATE" not in run_wine("sc", "query", "Refused", env=env).stdout


def test_service_errors_are_said_in_words(prefix, plant):
    env, _, _ = prefix
    launcher = plant / "ordergate-server.exe"
    install = ("service", "install", "--name", "Twice", "--workdir", windows_path(plant),
               "--keys-file", windows_path(plant / "keys.env"))
    assert run_wine(launcher, *install, env=env).returncode == 0
    try:
        again = run_wine(launcher, *install, env=env)
    finally:
        assert run_wine(launcher, "service", "remove", "--name", "Twice", env=env).returncode == 0
    unknown = run_wine(launcher, "service", "remove", "--name", "Twice", env=env)
    assert again.returncode == 1
    assert "a service named Twice exists [Windows error 1073]" in again.stderr.decode()
    assert unknown.returncode == 1
    assert "no service named Twice exists [Windows error 1060]" in unknown.stderr.decode()


def test_the_console_server_refuses_the_system_folder(prefix, plant):
    env, _, _ = prefix
    system = Path(env["WINEPREFIX"]) / "drive_c" / "windows" / "system32"
    done = subprocess.run(["wine", str(plant / "ordergate-server.exe")], cwd=system, env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=START_TIMEOUT)
    assert done.returncode == 2
    assert b"give --workdir DIR" in done.stderr
    assert not (system / "tcpserve.log").exists() and not (system / "journal.sqlite3").exists()


def test_a_long_id_from_a_deep_working_folder_is_cut_to_fit_the_path(prefix, plant, tmp_path):
    """Wine lets paths pass 259 characters, Windows without long paths does
    not: the name is checked against the limit here."""
    env, _, _ = prefix
    deep = tmp_path
    for level in range(30):
        if len(windows_path(deep)) > 170:
            break
        deep = deep / ("working-folder-%02d" % level)
    (deep / "libs").mkdir(parents=True)
    (deep / "printlog").mkdir()
    shutil.copyfile(RECORDING_LIBRARY, deep / "libs" / "TSCLIB.dll")
    long_id = "L" * 600

    def conversation(connection):
        order = {"shakekey": PRINT_KEY, "id": long_id}
        assert ask(connection, json.dumps(order).encode()) == PRINT_REPLY

    status, _, err, _ = serve_and_stop(plant / "ordergate-server.exe",
                                       ("--workdir", windows_path(deep),
                                        "--keys-file", windows_path(plant / "keys.env")),
                                       tmp_path, env, conversation)
    assert status == 0, err.decode(errors="replace")
    [saved] = (deep / "printlog").iterdir()
    assert saved.name.startswith("LLLL")
    assert len(windows_path(saved)) == MAX_PATH_UNITS  # cut to the limit, not below
    assert json.loads(saved.read_text())["id"] == long_id
