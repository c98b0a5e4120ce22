"""Units: tools/order_client.py.
tools/order_client.py against a server in a child process: exit status,
the label picture of this order only, reprint of a stored order."""
import os
import subprocess
from pathlib import Path

import pytest

import child_server as sp
import support

CLIENT = support.ROOT / "tools" / "order_client.py"


def client(server_port, run_dir, *args, keys=sp.KEY_ENV):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ORDERGATE_")}
    env.update(keys)
    return subprocess.run([str(CLIENT), *args, "--port", str(server_port), "--run-dir", str(run_dir),
                           "--timeout", "10"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=60, universal_newlines=True)


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    with sp.Server(tmp_path_factory.mktemp("client") / "run") as running:
        yield running


def test_the_tool_is_executable():
    assert os.access(CLIENT, os.X_OK)


@pytest.mark.parametrize("args, keys, status", [
    (["probe"], sp.KEY_ENV, 0),
    (["feed"], sp.KEY_ENV, 0),
    (["print"], sp.KEY_ENV, 0),
    (["print"], {"ORDERGATE_PRINT_KEY": "X" * 20, "ORDERGATE_FEED_KEY": "Y" * 35}, 1),
])
def test_the_exit_status_follows_the_replys_code(server, args, keys, status):
    done = client(server.port, server.folder, *args, keys=keys)
    assert done.returncode == status, done.stderr
    assert len(done.stderr.splitlines()) == 1


def test_no_server_is_status_2(server, tmp_path):
    done = client(support.free_port(), tmp_path, "probe")
    assert done.returncode == 2
    assert done.stderr.startswith("order_client: no answer from 127.0.0.1:")


def test_only_a_picture_of_this_order_is_shown(server):
    printed = client(server.port, server.folder, "print")
    assert printed.returncode == 0
    [line] = [l for l in printed.stdout.splitlines() if l.startswith("label picture: ")]
    assert Path(line.split(": ", 1)[1]).is_file()
    rejected = client(server.port, server.folder, "print", keys={"ORDERGATE_PRINT_KEY": "X" * 20,
                                                                 "ORDERGATE_FEED_KEY": "Y" * 35})
    assert rejected.returncode == 1 and "label picture" not in rejected.stdout


def test_reprint_sends_a_stored_order_again(server):
    stored = server.print_logs()[-1]
    before = len(server.print_logs())
    done = client(server.port, server.folder, "reprint", str(stored))
    assert done.returncode == 0, done.stderr
    assert len(server.print_logs()) == before + 1
    assert server.print_logs()[-1].read_text("utf-8") == stored.read_text("utf-8")
