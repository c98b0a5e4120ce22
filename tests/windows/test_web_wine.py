"""Units: ordergate_web/, packaging/windows/web-requirements.txt (the page in the Windows zip).
The operator's page in the Windows zip's own interpreter under Wine, set
up as the zip's README.txt tells an operator: Flask, waitress and their
dependencies installed by pip from web-requirements.txt into web-packages\\,
then `python.exe -m ordergate_web` in the zip's folder. The zip's launcher
serves there with the recording library and keeps the journal the page
reads; the page is asked over loopback from Linux: the order list with the
outcomes, an order's page without its key, a reprint through the
confirmation and its form token (the journal marks it), the printers, and
a second page on every address behind its password file's login.

Run by scripts/test-windows.sh (its own network namespace and Wine prefix),
with ORDERGATE_WINDOWS_ZIP naming the zip and ORDERGATE_WINDOWS_BUILD the
Windows build folder (the recording TSCLIB.dll, the page's wheels)."""
import base64
import html
import http.cookiejar
import json
import os
import re
import signal
import socket
import sqlite3
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request
import zipfile
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
import support  # noqa: E402
from ordergate_web import access  # noqa: E402
from wine_launcher import (BUILD, FEED_KEY, PRINT_KEY, PRINT_REPLY, PRINTER,  # noqa: E402
                           RECORDING_LIBRARY, START_TIMEOUT, STOP_TIMEOUT, ask,
                           connect_when_listening, wine_environment)

ZIP = Path(os.environ["ORDERGATE_WINDOWS_ZIP"])
WEB_WHEELS = BUILD / "web-wheels"
WEB_PORT = 8631
PAGE = "http://127.0.0.1:%d" % WEB_PORT
LOGIN_PORT = 8632
REPRINT_WAIT = 30.0  # seconds: the reprint's own limit is 5 s, Wine is slow to start
WRONG_KEY_REPLY = b"{'code': 0, 'msg': 'Please send right shakekeys!'}"
# Fields as a line's client sends them, a Chinese one among them.
ORDER = {"id": "W-100", "kh": "客户甲", "pm": "Tomatoes 5 kg"}


def pip_install_web_packages(folder):
    """README.txt's command, offline from the downloaded wheels."""
    subprocess.run(
        [sys.executable, "-m", "pip", "install", "-q", "--disable-pip-version-check",
         "--no-index", "--find-links", str(WEB_WHEELS), "--target", str(folder / "web-packages"),
         "--platform", "win_amd64", "--python-version", "3.8", "--implementation", "cp",
         "--abi", "cp38", "--only-binary=:all:", "--require-hashes",
         "-r", str(folder / "web-requirements.txt")],
        check=True, timeout=120)


def stop(process):
    """Ctrl-C (Wine delivers SIGINT as the console's), then a kill; the output."""
    if process.poll() is None:
        process.send_signal(signal.SIGINT)
    try:
        return process.communicate(timeout=STOP_TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        return process.communicate()


def start(args, folder, env):
    return subprocess.Popen(["wine", *args], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def start_page(folder, env, *options):
    """python.exe -m ordergate_web in the zip's folder, as README.txt has it."""
    return start([str(folder / "python.exe"), "-m", "ordergate_web", *options], folder, env)


def page_listening(page, port=WEB_PORT):
    def attempt():
        if page.poll() is not None:
            raise AssertionError("the page exited with %d:\n%s" % (
                page.returncode, page.stderr.read().decode(errors="replace")))
        return socket.create_connection(("127.0.0.1", port), timeout=10)
    support.connect_when_listening(attempt, START_TIMEOUT, "the page to listen").close()


@pytest.fixture(scope="module")
def plant(tmp_path_factory):
    """The zip unpacked (as "Line #1") with the recording library and a keys
    file; the launcher serving there after one printed order and one with a
    wrong key, and the page serving the folder. Yields the folder."""
    root = tmp_path_factory.mktemp("web-plant")
    with zipfile.ZipFile(ZIP) as bundle:
        bundle.extractall(root)
    # A plant's folder name may hold a space and a '#', which a file URI
    # must not take as the start of its fragment.
    [unpacked] = root.iterdir()
    folder = unpacked.rename(root / "Line #1")
    (folder / "libs" / "TSCLIB.dll").write_bytes(RECORDING_LIBRARY.read_bytes())
    (folder / "keys.env").write_text("ORDERGATE_PRINT_KEY=%s\nORDERGATE_FEED_KEY=%s\n"
                                     % (PRINT_KEY, FEED_KEY))
    pip_install_web_packages(folder)
    env = wine_environment()
    launcher = start([str(folder / "ordergate-server.exe"), "--keys-file", "keys.env"],
                     folder, env)
    page = None
    try:
        with connect_when_listening(launcher) as connection:
            order = dict(ORDER, shakekey=PRINT_KEY)
            assert ask(connection, json.dumps(order).encode()) == PRINT_REPLY
            wrong = {"shakekey": "not-the-key-00000000", "id": "W-101"}
            assert ask(connection, json.dumps(wrong).encode()) == WRONG_KEY_REPLY
        page = start_page(folder, env)
        page_listening(page)
        yield folder
    finally:
        stopped = [(process, stop(process)[1]) for process in (page, launcher) if process]
    # Both end at Ctrl-C as at the console: status 0.
    for process, err in stopped:
        assert process.returncode == 0, err.decode(errors="replace")


@pytest.fixture(scope="module")
def browser():
    """An opener that keeps the page's session cookie (the form token's)."""
    opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(
        http.cookiejar.CookieJar()))

    def fetch(path, form=None):
        data = urllib.parse.urlencode(form).encode() if form is not None else None
        with opener.open(PAGE + path, data=data, timeout=30) as response:
            return response.geturl(), response.read().decode("utf-8")
    return fetch


def journal_rows(folder, sql, *args):
    with sqlite3.connect(str(folder / "journal.sqlite3")) as journal:
        return journal.execute(sql, args).fetchall()


def order_seq(folder, order_id):
    [(seq,)] = journal_rows(folder, "SELECT seq FROM orders WHERE order_id = ?", order_id)
    return seq


def test_the_list_shows_the_orders_with_their_outcome(plant, browser):
    _, page = browser("/")
    rows = {seq: html.unescape(row) for seq, row in
            re.findall(r'<tr id="order-(\d+)">(.*?)</tr>', page, re.S)}
    printed, refused = rows[str(order_seq(plant, "W-100"))], rows[str(order_seq(plant, "W-101"))]
    assert "printed" in printed and PRINTER in printed
    assert "refused" in refused
    assert page.index("W-101") < page.index("W-100")  # newest first


def test_an_order_page_shows_the_stored_fields_and_no_key(plant, browser):
    _, page = browser("/orders/%d" % order_seq(plant, "W-100"))
    shown = html.unescape(page)
    assert ORDER["kh"] in shown and ORDER["pm"] in shown
    assert PRINT_KEY not in shown and FEED_KEY not in shown
    assert "Windows" in shown  # why there is no label picture here


def test_a_reprint_is_confirmed_sent_and_marked_in_the_journal(plant, browser):
    seq = order_seq(plant, "W-100")
    _, confirmation = browser("/orders/%d/reprint" % seq)
    token = re.search(r'name="csrf_token" value="([^"]+)"', confirmation).group(1)
    once = re.search(r'name="once" value="([^"]+)"', confirmation).group(1)
    with pytest.raises(urllib.error.HTTPError) as refused:
        browser("/orders/%d/reprint" % seq, {"csrf_token": "forged", "once": once})
    assert refused.value.code == 400
    where, reply = browser("/orders/%d/reprint" % seq, {"csrf_token": token, "once": once})
    assert "/reprints/" in where
    # The reprint goes out on a worker thread: its page shows the reply once
    # it came, within the reprint's time limit.
    answered = "The server answered: code 1: Receive print order"
    deadline = time.monotonic() + REPRINT_WAIT
    while answered not in html.unescape(reply) and time.monotonic() < deadline:
        time.sleep(0.25)
        _, reply = browser(urllib.parse.urlsplit(where).path)
    assert answered in html.unescape(reply)
    assert journal_rows(plant, "SELECT order_id, outcome FROM orders WHERE reprint_of = ?",
                        seq) == [("W-100", "printed")]
    assert journal_rows(plant, "SELECT code FROM reprints WHERE of_order = ?", seq) == [(1,)]


def test_printers_answers(plant, browser):
    _, answer = browser("/printers")
    states = {state["name"]: state["state"] for state in json.loads(answer)}
    assert states[PRINTER].startswith("unknown")


@pytest.fixture(scope="module")
def login_page(plant):
    """A second page on every address of the machine, with a password file
    as hash-password writes it."""
    (plant / "web-password").write_text(access.password_line("shift", "line 1 pass") + "\n")
    page = start_page(plant, wine_environment(), "--host", "0.0.0.0", "--port", str(LOGIN_PORT),
                      "--password-file", "web-password")
    try:
        page_listening(page, LOGIN_PORT)
        yield
    finally:
        _, err = stop(page)
    assert page.returncode == 0, err.decode(errors="replace")


@pytest.mark.parametrize("login, status", [(None, 401), (("shift", "wrong"), 401),
                                           (("shift", "line 1 pass"), 200)])
def test_on_another_address_the_password_file_guards_the_page(plant, login, status, login_page):
    request = urllib.request.Request("http://127.0.0.1:%d/" % LOGIN_PORT)
    if login:
        request.add_header("Authorization", "Basic " + base64.b64encode(
            ("%s:%s" % login).encode()).decode())
    try:
        with urllib.request.urlopen(request, timeout=30) as response:
            answered, page = response.status, response.read().decode("utf-8")
    except urllib.error.HTTPError as error:
        answered, page = error.code, ""
    assert answered == status
    assert ("W-100" in page) == (status == 200)
