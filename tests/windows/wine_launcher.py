"""What the Wine tests of the launcher share: the Windows build's files,
the keys and replies, Wine's environment and a fresh prefix, starting the
launcher in a working folder and talking to it, and asking the service
control manager about a service.

ORDERGATE_WINDOWS_BUILD names the Windows build folder."""
import contextlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

# The helpers shared with the Linux tests.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
import support  # noqa: E402

BUILD = Path(os.environ["ORDERGATE_WINDOWS_BUILD"])
PYTHON_HOME = BUILD / "python"
LAUNCHER = PYTHON_HOME / "ordergate-server.exe"  # installed next to python.exe
RECORDING_LIBRARY = BUILD / "cmake" / "fixtures" / "TSCLIB.dll"
LAUNCHER_FILES = ("ordergate-server.exe", "ordergate-server.dll")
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


@contextlib.contextmanager
def fresh_prefix(folder, log, **settings):
    """A fresh Wine prefix in `folder`/prefix: its environment (Wine's, with
    `settings`) while the block runs. A console kept open for the block
    keeps the prefix's processes running: the service control manager,
    started with it, and the services inherit its standard error and its
    environment. Wine's output, the console's and theirs go to the file
    `log`."""
    env = wine_environment(WINEPREFIX=str(folder / "prefix"), **settings)
    with open(log, "wb") as output:
        subprocess.run(["wine", "wineboot", "--init"], env=env, stdin=subprocess.DEVNULL,
                       stdout=output, stderr=output, timeout=180, check=True)
        subprocess.run(["wineserver", "-w"], env=env, timeout=60)
        console = subprocess.Popen(["wine", "cmd"], env=env, stdin=subprocess.PIPE,
                                   stdout=output, stderr=output)
    try:
        yield env
    finally:
        console.stdin.close()
        console.wait(60)
        subprocess.run(["wineserver", "-k"], env=env, timeout=60)
        subprocess.run(["wineserver", "-w"], env=env, timeout=60)


def run_wine(program, *args, env=None, timeout=START_TIMEOUT):
    """Runs a short Windows command; Wine needs pipes as standard handles."""
    return subprocess.run(["wine", str(program), *args], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=env or wine_environment(), timeout=timeout)


def run_launcher(executable, *args, env=None):
    return run_wine(executable, *args, env=env)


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


def serve_and_stop(executable, args, folder, env, conversation, stdout=subprocess.PIPE):
    """Starts the launcher in `folder`, holds `conversation(connection)` once
    it listens, then stops it with Ctrl-C; returns the exit status, standard
    output (None when `stdout` is not a pipe of its own), standard error and
    the seconds the stop took."""
    process = subprocess.Popen(["wine", str(executable), *args], cwd=folder, env=env,
                               stdin=subprocess.DEVNULL, stdout=stdout,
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


def sc(env, *args):
    """What `sc ARGS` says, its standard output and error, as text."""
    done = run_wine("sc", *args, env=env)
    return (done.stdout + done.stderr).decode(errors="replace")


def wait_for_query(env, name, holds, seconds, what):
    """What `sc query NAME` says once `holds(it)`, asked every 0.25 s;
    AssertionError with `what` and the last answer after `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        shown = sc(env, "query", name)
        if holds(shown):
            return shown
        if time.monotonic() > deadline:
            raise AssertionError("%s:\n%s" % (what, shown))
        time.sleep(0.25)


def wait_for_state(env, name, state, seconds):
    """What `sc query NAME` says once the service is in `state` (RUNNING,
    STOPPED)."""
    return wait_for_query(env, name, lambda shown: "STATE" in shown and state in shown, seconds,
                          "the service did not reach %s" % state)
