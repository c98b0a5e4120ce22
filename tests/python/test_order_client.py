"""Units: tools/order_client.py.
tools/order_client.py against a server in a child process: exit status,
the label picture of this order only, reprint of a stored order, a line's
settings file (written by new-keys, read for the keys and the port)."""
import os
import subprocess
from pathlib import Path

import pytest

import child_server as sp
import support

CLIENT = support.ROOT / "tools" / "order_client.py"


def client(server_port, run_dir, *args, keys=sp.KEY_ENV):
    env = support.environment_without_keys()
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


def line_client(config_dir, *args):
    env = support.environment_without_keys()
    return subprocess.run([str(CLIENT), "--config-dir", str(config_dir), *args], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                          universal_newlines=True)


def test_new_keys_writes_a_line_file_once(tmp_path):
    done = line_client(tmp_path, "--line", "line1", "new-keys", "--server-args", "--port 20001")
    assert done.returncode == 0, done.stderr
    written = tmp_path / "line1.env"
    assert written.stat().st_mode & 0o777 == 0o640
    lines = dict(line.split("=", 1) for line in written.read_text().splitlines())
    assert {name: len(value) for name, value in lines.items() if name != "ORDERGATE_ARGS"} == \
        {"ORDERGATE_PRINT_KEY": 20, "ORDERGATE_FEED_KEY": 35}
    assert lines["ORDERGATE_ARGS"] == "--port 20001"
    before = written.read_text()
    again = line_client(tmp_path, "--line", "line1", "new-keys")
    assert again.returncode == 2 and "File exists" in again.stderr
    assert written.read_text() == before


def test_new_keys_out_writes_a_utf8_keys_file_once(tmp_path):
    """--out writes the file itself, in UTF-8 whatever the shell's `>` would
    write, for its owner only; an existing file is kept."""
    written = tmp_path / "keys.env"
    done = line_client(tmp_path, "new-keys", "--out", str(written))
    assert done.returncode == 0 and done.stdout == "", done.stderr
    assert written.stat().st_mode & 0o777 == 0o600
    data = written.read_bytes()
    assert not data.startswith((b"\xef\xbb\xbf", b"\xff\xfe", b"\xfe\xff"))
    lines = dict(line.split("=", 1) for line in data.decode("ascii").splitlines())
    assert {name: len(value) for name, value in lines.items()} == \
        {"ORDERGATE_PRINT_KEY": 20, "ORDERGATE_FEED_KEY": 35}
    again = line_client(tmp_path, "new-keys", "--out", str(written))
    assert again.returncode == 2 and "File exists" in again.stderr
    assert written.read_bytes() == data
    wrong = line_client(tmp_path, "probe", "--out", str(tmp_path / "other.env"))
    assert wrong.returncode == 2 and "--out is for new-keys" in wrong.stderr


def test_a_line_file_gives_the_keys_and_the_port(server, tmp_path):
    # Written as an administrator might: comments, quotes, the port given twice.
    (tmp_path / "line2.env").write_text(
        "# line 2\nORDERGATE_PRINT_KEY=\"%s\"\nORDERGATE_FEED_KEY='%s'\n"
        "ORDERGATE_ARGS=--port 1 --printer virtual:Line2 --port=%d\n"
        % (sp.PRINT_KEY, sp.FEED_KEY, server.port))
    for what in ("print", "feed"):
        done = line_client(tmp_path, "--line", "line2", "--run-dir", str(server.folder), what)
        assert done.returncode == 0, done.stderr


@pytest.mark.parametrize("name", ["../line1", "a/b", "", ".hidden", "x" * 65])
def test_a_line_name_is_no_path(tmp_path, name):
    done = line_client(tmp_path, "--line", name, "new-keys")
    assert done.returncode == 2 and "a line name is" in done.stderr
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("what, missing", [("feed", "ORDERGATE_FEED_KEY"),
                                           ("print", "ORDERGATE_PRINT_KEY")])
def test_a_key_missing_from_the_line_file_is_named(tmp_path, what, missing):
    kept = {"ORDERGATE_PRINT_KEY": sp.PRINT_KEY, "ORDERGATE_FEED_KEY": sp.FEED_KEY}
    del kept[missing]
    (tmp_path / "line3.env").write_text(
        "".join("%s=%s\n" % pair for pair in kept.items()) + "ORDERGATE_ARGS=--port 1\n")
    done = line_client(tmp_path, "--line", "line3", "--run-dir", str(tmp_path), what)
    assert done.returncode == 2 and "no %s" % missing in done.stderr, done.stderr


def test_a_line_file_that_cannot_be_finished_is_not_left_behind(tmp_path, monkeypatch):
    """An empty file left behind would hold no keys and refuse every new try."""
    import grp
    tool = support.tool_module("order_client")
    monkeypatch.setattr(grp, "getgrnam", lambda name: grp.struct_group(("ordergate", "x", 4242, [])))

    def refused(*args):
        raise PermissionError(1, "Operation not permitted")
    monkeypatch.setattr(tool.os, "fchown", refused)
    with pytest.raises(PermissionError):
        tool.write_line_file(tmp_path / "line1.env", "--port 1")
    assert list(tmp_path.iterdir()) == []


def test_a_line_file_that_cannot_be_written_is_a_reason_not_a_traceback(tmp_path):
    done = line_client(tmp_path, "--line", "line1", "new-keys", "--server-args", "--printer Línea 1")
    assert done.returncode == 2 and "cannot write" in done.stderr and "Traceback" not in done.stderr
    assert list(tmp_path.iterdir()) == []
