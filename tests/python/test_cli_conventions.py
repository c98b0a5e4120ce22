"""Units: launcher/init_folder.cpp, launcher/launch.cpp, keys_file.cpp, start_up_checks.cpp, port_owner_linux.cpp, ordergate_tools/ (the commands' conventions).
Every installed command's --version, --help and usage errors; the client's
help and its hints; `ordergate-server init` and the folder it makes; the
start-up failures, each one line with its exit status."""
import functools
import json
import os
import stat
import subprocess
import sys
from pathlib import Path

import pytest

import child_server as sp
from launcher_binary import LAUNCHER, Launcher
from ordergate_common.keys_file import read_keys
from ordergate_tools import order_client, program
from support import ROOT, environment_without_keys

BIN = Path(sys.executable).parent
VERSION = program.version()
COMMANDS = ["ordergate-server", "ordergate-label", "ordergate-order-client",
            "ordergate-printer-status", "tsplrender"]
WAIT = 20.0


@functools.lru_cache(maxsize=None)
def installed_library():
    """The installed package's printer library (this process may import the
    source tree's package, which has none): asked once, by the first test
    that needs it, of an interpreter outside the source tree."""
    folder = subprocess.run(
        [sys.executable, "-I", "-c", "import ordergate_tools.program as p; print(p.LIBRARY_FOLDER)"],
        cwd="/", capture_output=True, text=True, timeout=60, check=True).stdout.strip()
    return Path(folder) / "TSCLIB.dll"


def run(*argv, cwd=None, env=None):
    environment = environment_without_keys()
    environment.update(env or {})
    return subprocess.run([str(a) for a in argv], cwd=cwd, env=environment, capture_output=True,
                          text=True, timeout=60)


# The conventions of every command ----------------------------------------

@pytest.mark.parametrize("command", COMMANDS)
def test_every_command_shows_its_version_and_help_on_stdout(command):
    version = run(BIN / command, "--version")
    assert (version.returncode, version.stdout, version.stderr) == \
        (0, "%s %s\n" % (command, VERSION), "")
    shown = run(BIN / command, "--help")
    assert (shown.returncode, shown.stderr) == (0, "")
    assert shown.stdout.startswith("usage: " + command)


@pytest.mark.parametrize("command", COMMANDS)
def test_a_wrong_command_line_is_status_2_on_stderr(command):
    done = run(BIN / command, "--no-such-option")
    assert (done.returncode, done.stdout) == (2, "")
    assert command in done.stderr and "Traceback" not in done.stderr


def test_the_clients_help_explains_its_commands_exit_status_and_keys():
    shown = run(BIN / "ordergate-order-client", "--help").stdout
    for told in ("print [--id ID]", "reprint PRINTLOG_FILE", "feed", "probe", "new-keys",
                 "exit status:", "ORDERGATE_PRINT_KEY", "ORDERGATE_FEED_KEY", "keys.env"):
        assert told in shown


def test_an_installed_client_without_keys_points_at_init(tmp_path):
    done = run(BIN / "ordergate-order-client", "print", cwd=tmp_path)
    assert done.returncode == 2
    assert done.stderr.startswith("ordergate-order-client: no keys:")
    assert "ordergate-server init DIR" in done.stderr and "make run" not in done.stderr


def test_the_source_trees_client_keeps_its_make_run_hint(tmp_path):
    done = run(ROOT / "tools" / "order_client.py", "print",
               "--run-dir", tmp_path)
    assert done.returncode == 2
    assert done.stderr.startswith("order_client: no keys:") and "make run" in done.stderr


# init --------------------------------------------------------------------

def test_init_makes_a_working_folder_that_serves(tmp_path):
    folder = tmp_path / "line1"
    made = run(LAUNCHER, "init", folder, "--printer", "virtual:Line 1")
    assert made.returncode == 0, made.stderr
    assert "start it: cd %s && ordergate-server --printer 'virtual:Line 1'" % folder in made.stdout
    assert sorted(p.name for p in folder.iterdir()) == \
        ["keys.env", "label.json", "labels", "libs", "printlog"]
    assert (folder / "libs" / "TSCLIB.dll").read_bytes() == installed_library().read_bytes()
    assert stat.S_IMODE((folder / "keys.env").stat().st_mode) == 0o600
    keys = read_keys(folder / "keys.env")
    assert {name: len(value) for name, value in keys.items()} == order_client.KEY_LENGTHS
    checked = run(BIN / "ordergate-label", "check", folder / "label.json")
    assert checked.returncode == 0, checked.stderr
    # A second folder gets keys of its own.
    assert run(LAUNCHER, "init", tmp_path / "line2").returncode == 0
    assert read_keys(tmp_path / "line2" / "keys.env") != keys


def test_init_replaces_nothing(tmp_path):
    (tmp_path / "keys.env").write_text("kept")
    done = run(LAUNCHER, "init", tmp_path)
    assert done.returncode == 1 and len(done.stderr.splitlines()) == 1
    assert "is not empty" in done.stderr and done.stdout == ""
    assert [p.name for p in tmp_path.iterdir()] == ["keys.env"]
    assert (tmp_path / "keys.env").read_text() == "kept"


@pytest.mark.parametrize("args, error", [
    (["init"], "init needs the folder to make: init DIR"),
    (["init", "--printer", "x"], "init needs the folder to make: init DIR"),
    (["init", "d", "--port", "1"], "init takes only --printer NAME, not --port"),
])
def test_a_wrong_init_is_a_usage_error(tmp_path, args, error):
    done = run(LAUNCHER, *args, cwd=tmp_path)
    assert done.returncode == 2
    assert done.stderr.splitlines()[0] == "ordergate-server: error: " + error
    assert list(tmp_path.iterdir()) == []


def printed_job(folder, with_layout):
    """The TSPL that one print order sends from `folder`, made by init,
    with its label.json or without (the built-in label)."""
    assert run(LAUNCHER, "init", folder).returncode == 0
    if not with_layout:
        (folder / "label.json").unlink()
    with Launcher(folder, library=installed_library(), env=sp.KEY_ENV) as server:
        server.start().wait_listening()
        with server.connect(WAIT) as connection:
            connection.sendall(sp.print_order(id="SAME-1"))
            assert connection.recv(1024) == sp.PRINTED
        server.stop()
    [job] = (folder / "labels").glob("*/00000001.tspl")
    return job.read_bytes()


def test_the_folders_label_prints_the_commands_of_the_built_in_label(tmp_path):
    assert printed_job(tmp_path / "layout", True) == printed_job(tmp_path / "builtin", False)


def test_init_writes_the_built_in_label_as_data(tmp_path):
    run(LAUNCHER, "init", tmp_path / "f")
    layout = json.loads((tmp_path / "f" / "label.json").read_text(encoding="utf-8"))
    members = [item.get("member") for item in layout["items"]]
    assert members[:2] == ["QR0", "QR1"] and len(members) == 14
    assert layout["setup"][0] == "SIZE 80 mm, 130 mm"


# Start-up failures -------------------------------------------------------

def bad_keys_file(folder):
    (folder / "k.env").write_text("# keys\nORDERGATE_PRINT_KEY=too-short\n")
    return ["--keys-file", "k.env"]


def other_line_file(folder):
    (folder / "k.env").write_text("ORDERGATE_PRINT_KEY=%s\nPORT=1\n" % sp.PRINT_KEY)
    return ["--keys-file", "k.env"]


def bad_keys_env(folder):
    (folder / "keys.env").write_text("ORDERGATE_FEED_KEY=x\n")
    return []


FAILURES = [
    # (what, the folder's set-up giving the arguments, environment, library, status, the line)
    ("a key of the environment", lambda f: [], {"ORDERGATE_FEED_KEY": "x"}, True, 1,
     "ordergate-server: the environment variable ORDERGATE_FEED_KEY must be exactly 35 characters long"),
    ("a key of a keys file", bad_keys_file, {}, True, 1,
     "ordergate-server: the keys file k.env line 2: ORDERGATE_PRINT_KEY must be exactly 20 characters long"),
    ("another line in a keys file", other_line_file, {}, True, 1,
     "ordergate-server: the keys file k.env line 2 is not ORDERGATE_PRINT_KEY=... or ORDERGATE_FEED_KEY=..."),
    ("a key of the folder's keys.env", bad_keys_env, {}, True, 1,
     "ordergate-server: the keys file keys.env line 1: ORDERGATE_FEED_KEY must be exactly 35"),
    ("a missing keys file", lambda f: ["--keys-file", "none.env"], {}, True, 1,
     "ordergate-server: cannot read the keys file none.env: [Errno 2]"),
    ("no printer library", lambda f: [], sp.KEY_ENV, False, 1,
     "ordergate-server: no printer library at {folder}/libs/TSCLIB.dll: serve in a working folder "
     "(--workdir DIR), or make one with `ordergate-server init DIR`"),
    ("a missing working folder", lambda f: ["--workdir", "none"], sp.KEY_ENV, True, 1,
     "ordergate-server: cannot serve in none: [Errno 2]"),
    ("an unknown option", lambda f: ["--prot", "1"], sp.KEY_ENV, True, 2,
     "ordergate-server: error: unknown option '--prot'"),
]


@pytest.mark.parametrize("set_up, env, library, status, line",
                         [case[1:] for case in FAILURES], ids=[case[0] for case in FAILURES])
def test_a_start_up_failure_is_one_line_and_its_status(tmp_path, set_up, env, library, status, line):
    args = set_up(tmp_path)
    with Launcher(tmp_path, env=env, library=installed_library() if library else None) as server:
        result = server.start(args).wait(WAIT)
    assert result.returncode == status
    assert "Traceback" not in result.stderr
    lines = result.stderr.splitlines()
    assert lines[0].startswith(line.format(folder=tmp_path)), result.stderr
    if status == 1:
        assert len(lines) == 1
    else:  # the short usage, and where the help is
        assert lines[1:] == ["usage: ordergate-server [OPTION]... | init DIR [--printer NAME] | "
                             "service COMMAND --name NAME",
                             "Try 'ordergate-server --help' for the options."]


def test_a_taken_port_names_the_port_and_its_process(tmp_path):
    with Launcher(tmp_path, library=installed_library(), env=sp.KEY_ENV) as server:
        taken = server.netns.socket()
        try:
            taken.bind(("0.0.0.0", 12345))
            taken.listen(1)
            result = server.start().wait(WAIT)
        finally:
            taken.close()
    assert result.returncode == 1
    [line] = result.stderr.splitlines()
    assert line.startswith("ordergate-server: port 12345 on 0.0.0.0 is taken by process %d ("
                           % os.getpid())
    assert line.endswith(": stop that server, or serve on another port (--port PORT)")
