"""Units: ordergate/orders.cpp, print_log.cpp, interpreter_free/printer_lock.cpp.
Print orders and feed orders through handle_client, with the real printer
module driving a recording library."""
import ctypes
import ctypes.util
import errno
import json
import logging
import os
import re
import socket
import sys
import threading

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from fakes import FakeLibrary
from inprocess_server import (FEED_KEY, FEED_REPLY, PRINT_KEY, PRINT_REPLY, PRINTER, STAMP, WAIT,
                            connect, keys, label_fields, log_lines, og, run_dir)
from support import PRINTER_LIBRARY, WITH_PRINTER_LIBRARY, assert_handlers_ended_without_exception

pytestmark = pytest.mark.portable

SETUP = ["SIZE 80 mm, 130 mm", "BLINE 2 mm, 0 mm", "SPEED 2", "DENSITY 15", "DIRECTION 1",
         "LIMITFEED 140 mm", "CLS"]
CONNECT_FAILED = (b"{'code': 0, 'msg': 'Printer Microsoft XPS Document Writer conncet failed,"
                  b"check printer name!'}")
NOT_FOUND = {"QR0": "未找到客户内容", "QR1": "未找到客户内容", "kh": "未找到客户内容",
             "paih": "未找到牌号内容", "gg": "未找到规格内容", "zht": "未找到状态内容",
             "pih": "未找到批号内容", "rq": "未找到日期内容", "wlh": "未找到物料号内容",
             "mzh": "未找到毛重内容", "pzh": "未找到皮重内容", "jzh": "未找到净重内容",
             "chd": "未找到长度内容", "bzh": "未找到备注内容"}


def order(**members):
    return json.dumps({"shakekey": PRINT_KEY, **members}).encode()


def printlog(run_dir):
    return sorted(os.listdir(run_dir / "printlog"))


def test_a_full_print_order(connect, library, run_dir, caplog, capsys):
    members = {"shakekey": PRINT_KEY, "id": "A1001", "QR0": "https://q/0?a=1", "QR1": 'say "hi"',
               "kh": "客户甲", "paih": "P1", "gg": "1.2x3", "zht": "OK", "pih": "B7", "rq": "2024-03-05",
               "wlh": "M-1", "mzh": "净重", "pzh": "1.0", "jzh": "😀", "chd": " ", "bzh": "",
               "extra": {"nested": [1, 2.5, True, None]}}
    connection = connect(library)
    assert connection.ask(json.dumps(members).encode()) == PRINT_REPLY
    assert_handlers_ended_without_exception(connection)

    qr = 'QRCODE 140,800,M,4,A,90,M2,S7,"https://q/0?a=1"', 'QRCODE 290,100,M,5,A,90,M2,S7,"say \\["]hi\\["]"'
    texts = [(180, 500, "M-1"), (235, 500, "净重"), (290, 500, "1.0"), (345, 500, "😀"),
             (405, 500, " "), (460, 500, ""), (180, 900, "客户甲"), (235, 900, "P1"),
             (290, 900, "1.2x3"), (345, 900, "OK"), (405, 900, "B7"), (460, 900, "2024-03-05")]
    assert library.calls == (
        [("openportW", PRINTER)] + [("sendcommandW", c) for c in SETUP]
        + [("sendcommandW", qr[0]), ("sendcommandW", qr[1])]
        + [("windowsfont", x, y, 33, 90, 2, 0, "Arial", t.encode("gb18030")) for x, y, t in texts]
        + [("printlabelW", "1", "1"), ("sendcommandW", "SOUND 3,600"), ("closeport",)])

    name = "A1001_" + STAMP + ".json"
    assert capsys.readouterr().out.splitlines() == [
        "conncet to TSCPrinter...", "port connect return:", "1",
        "打印机" + PRINTER + "连接成功",
        "打印内容已保存到文件：" + name,
        "执行打印返回: 1", "print port closed",
        "打印jsonob：" + PRINT_REPLY.decode(),
        "打印请求已发送并关闭端口连接，请确认打印结果"]
    assert printlog(run_dir) == [name]
    stored = dict(members)
    del stored["shakekey"]
    # A text file: its line ends are the platform's.
    assert ((run_dir / "printlog" / name).read_bytes()
            == json.dumps(stored, indent=4).replace("\n", os.linesep).encode())
    assert (run_dir / "printlog" / name).read_text().startswith(
        '{\n    "id": "A1001",\n    "QR0": "https://q/0?a=1",\n    "QR1": "say \\"hi\\"",\n'
        '    "kh": "\\u5ba2\\u6237\\u7532",')
    assert log_lines(caplog) == [
        ("INFO", "Received JSON data from " + connection.peer + ": " + str(stored)),
        ("INFO", "提取的id:A1001"),
        ("INFO", "是否推送到下一张起点:未找到pushtoNextHome")]


def test_an_order_with_only_the_key(connect, library, run_dir, caplog):
    connection = connect(library)
    assert connection.ask(order()) == PRINT_REPLY
    assert_handlers_ended_without_exception(connection)
    name = "未找到id_" + STAMP + ".json"
    assert printlog(run_dir) == [name]
    assert (run_dir / "printlog" / name).read_text() == "{}"
    assert label_fields(library.calls) == NOT_FOUND
    assert ("INFO", "提取的id:未找到id") in log_lines(caplog)


@pytest.mark.parametrize("members, fields", [
    ({"kh": "NULL", "QR1": "NULL", "bzh": "NULL"}, {"kh": " ", "QR1": " ", "bzh": " "}),
    ({"kh": "null", "gg": "NULL ", "rq": "Null"}, {"kh": "null", "gg": "NULL ", "rq": "Null"}),
    ({"QR0": "", "wlh": "x"}, {"QR0": "", "wlh": "x"}),
    # numbers are drawn as their text form, null as a missing member
    ({"mzh": 1012, "pzh": 12.5, "jzh": -0.0, "chd": 10 ** 20},
     {"mzh": "1012", "pzh": "12.5", "jzh": "-0.0", "chd": "100000000000000000000"}),
    ({"QR0": 7, "QR1": 0.5, "bzh": 1e400}, {"QR0": "7", "QR1": "0.5", "bzh": "inf"}),
    ({"bzh": None, "QR0": None, "kh": None}, {}),
])
def test_null_rule_and_not_found_texts(connect, library, run_dir, members, fields):
    connection = connect(library)
    assert connection.ask(order(**members)) == PRINT_REPLY
    assert_handlers_ended_without_exception(connection)
    assert label_fields(library.calls) == {**NOT_FOUND, **fields}


@pytest.mark.parametrize("push, fed, shown", [
    (1, True, "1"), (True, True, "True"), (1.0, True, "1.0"),
    ("1", False, "1"), (0, False, "0"), (False, False, "False"), (2, False, "2"),
    (None, False, "None"), (..., False, "未找到pushtoNextHome"),
])
def test_push_to_next_home(connect, library, run_dir, caplog, capsys, push, fed, shown):
    members = {} if push is ... else {"pushtoNextHome": push}
    connection = connect(library)
    assert connection.ask(order(**members)) == PRINT_REPLY
    assert_handlers_ended_without_exception(connection)
    commands = [c[1] for c in library.calls if c[0] == "sendcommandW"]
    if fed:
        assert commands.index("HOME") == len(SETUP)  # after the set-up, before the QR codes
        assert commands[len(SETUP) + 1].startswith("QRCODE 140,800")
    else:
        assert "HOME" not in commands
    assert ("INFO", "是否推送到下一张起点:" + shown) in log_lines(caplog)
    assert ("标签纸推送至下一张起点" in capsys.readouterr().out) == fed


def test_connect_failure(connect, run_dir, caplog, capsys):
    library = FakeLibrary(results={"openportW": 0})
    connection = connect(library)
    assert connection.ask(order(id="A1")) == CONNECT_FAILED
    assert library.calls == [("openportW", PRINTER)] + [("sendcommandW", c) for c in SETUP]
    assert printlog(run_dir) == []
    assert log_lines(caplog)[1:] == [
        ("ERROR", "打印机Microsoft XPS Document Writer连接失败，请检查打印机驱动名称")]
    assert capsys.readouterr().out.splitlines() == ["conncet to TSCPrinter...",
                                                    "port connect return:", "0"]
    # The connection stays open and the printer is free for the next order.
    library.results["openportW"] = 1
    assert connection.ask(order(id="A1")) == PRINT_REPLY
    assert_handlers_ended_without_exception(connection)


@pytest.mark.parametrize("failure, error", [
    ({"windowsfont": (5, LookupError("font gone"))}, LookupError),
    ({"printlabelW": (1, OSError("printer gone"))}, OSError),
    # a failing close after the failure does not hide the failure
    ({"windowsfont": (5, LookupError("font gone")),
      "closeport": (1, RuntimeError("close failed"))}, LookupError),
    # but an interrupt during that close still goes through
    ({"windowsfont": (5, LookupError("font gone")),
      "closeport": (1, KeyboardInterrupt())}, KeyboardInterrupt),
])
def test_a_failed_print_job(connect, run_dir, caplog, failure, error):
    library = FakeLibrary(fail=failure)
    connection = connect(library)
    assert connection.ask(order(id="A1")) == b""  # no reply, connection closed
    assert isinstance(connection.wait_end(), error)
    assert printlog(run_dir) == ["A1_" + STAMP + ".json"]
    # The printer was closed after the failure, and is free again.
    assert library.names()[-1] == "closeport"
    again = connect(library)
    assert again.ask(order(id="A2")) == PRINT_REPLY
    assert_handlers_ended_without_exception(again)
    assert not any(level == "WARNING" for level, _ in log_lines(caplog))


class UnencodableClock:
    """A datetime whose time text has no UTF-8 form (a lone surrogate)."""

    @staticmethod
    def now():
        return UnencodableClock()

    def strftime(self, form):
        return "2024\udc80"


def test_a_failure_the_interpreter_did_not_raise_closes_printer_and_connection(
        og, monkeypatch, connect, library, run_dir):
    # The module converts this time text itself, so the failure starts as
    # an error of the module's own code, not as a Python exception.
    monkeypatch.setattr(og, "datetime", UnencodableClock)
    connection = connect(library)
    assert connection.ask(order(id="A1")) == b""  # no reply, connection closed
    assert isinstance(connection.wait_end(), Exception)
    assert library.names()[-1] == "closeport"
    assert printlog(run_dir) == []


def test_a_missing_printlog_folder(connect, library, run_dir, caplog):
    (run_dir / "printlog").rmdir()
    connection = connect(library)
    assert connection.ask(order(id="A1")) == b""
    assert isinstance(connection.wait_end(), FileNotFoundError)
    assert log_lines(caplog)[1:] == [("INFO", "提取的id:A1"),
                                     ("INFO", "是否推送到下一张起点:未找到pushtoNextHome")]
    assert library.names() == ["openportW"] + ["sendcommandW"] * len(SETUP) + ["closeport"]
    assert not (run_dir / "printlog").exists()


def test_the_same_id_in_the_same_second(connect, library, run_dir, capsys):
    (run_dir / "printlog" / ("A1_" + STAMP + "_2.json")).write_text("kept")
    first, second = connect(library), connect(library)
    for connection, n in [(first, "A"), (second, "B"), (first, "C")]:
        assert connection.ask(order(id="A1", n=n)) == PRINT_REPLY
    assert_handlers_ended_without_exception(first, second)
    names = ["A1_" + STAMP + tail + ".json" for tail in ("", "_1", "_3")]
    saved = [line.split("：", 1)[1] for line in capsys.readouterr().out.splitlines()
             if line.startswith("打印内容已保存到文件：")]
    assert saved == names
    folder = run_dir / "printlog"
    assert [json.loads((folder / name).read_text())["n"] for name in names] == ["A", "B", "C"]
    assert (folder / ("A1_" + STAMP + "_2.json")).read_text() == "kept"


@pytest.mark.parametrize("id_, name", [
    ("..\\..\\evil", ".._.._evil"),
    ("../../etc/x", ".._.._etc_x"),
    ('a:b*c?d"e<f>g|h', "a_b_c_d_e_f_g_h"),
    ("tab\there\x7f\x00\x1f", "tab_here___"),
    ("\ud800x\udfff", "_x_"),
    (42, "42"), (None, "None"), ([1, "a/b"], "[1, 'a_b']"), ({"k": "v"}, "{'k'_ 'v'}"),
    ("客" * 100, "客" * 78),  # cut so that the name stays within 255 bytes
    # Windows device names, which would open the device instead of a file
    ("NUL.x", "_NUL.x"), ("con.", "_con."), ("COM1.x", "_COM1.x"), ("Lpt\u00b9 .log", "_Lpt\u00b9 .log"),
])
def test_the_id_made_safe(connect, library, run_dir, capsys, id_, name):
    connection = connect(library)
    assert connection.ask(order(id=id_)) == PRINT_REPLY
    assert_handlers_ended_without_exception(connection)
    assert printlog(run_dir) == [name + "_" + STAMP + ".json"]


@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(id_=st.text(st.characters(exclude_categories=()), max_size=120))
def test_any_id_gives_a_file_in_the_folder(connect, library, run_dir, capsys, id_):
    capsys.readouterr()
    connection = connect(library)
    assert connection.ask(order(id=id_)) == PRINT_REPLY
    connection.close()
    line = [l for l in capsys.readouterr().out.split("\n") if l.startswith("打印内容已保存到文件：")]
    name = line[0].split("：", 1)[1]
    assert (run_dir / "printlog" / name).is_file()
    assert len(name.encode()) <= 255
    assert re.fullmatch(".*_" + STAMP + r"(_\d+)?\.json", name, re.S)
    assert not any(c in '\\/:*?"<>|\x7f' or c < " " or "\ud800" <= c <= "\udfff" for c in name)


# keys that the text form of a str and JSON show escaped
NASTY_PRINT = 'pr\\nt "key\'s"\t\x01\x7f-001'
NASTY_FEED = 'fe\\ed "order key\'s"\n\x1f-0000000000000'


# The print log's name shows the id as the lines do, keys hidden ("***",
# whose "*" a file name cannot hold on Windows).
@pytest.mark.parametrize("print_key, feed_key", [
    (PRINT_KEY, FEED_KEY),
    (NASTY_PRINT, NASTY_FEED),
])
def test_keys_are_hidden_in_log_and_console_lines_only(og, monkeypatch, connect, library,
                                                       run_dir, caplog, capsys, print_key,
                                                       feed_key):
    monkeypatch.setattr(og, "PRINT_ORDER_KEY", print_key)
    monkeypatch.setattr(og, "FEED_ORDER_KEY", feed_key)
    connection = connect(library)
    data = {"shakekey": print_key, "id": "x" + print_key, "pushtoNextHome": feed_key,
            "note": [feed_key, {print_key: 1}]}
    assert connection.ask(json.dumps(data).encode()) == PRINT_REPLY
    assert_handlers_ended_without_exception(connection)
    # The print log is the record of the order as sent, without its shakekey.
    name = "x____" + STAMP + ".json"
    assert printlog(run_dir) == [name]
    del data["shakekey"]
    assert ((run_dir / "printlog" / name).read_bytes()
            == json.dumps(data, indent=4).replace("\n", os.linesep).encode())
    assert log_lines(caplog) == [
        ("INFO", "Received JSON data from %s: {'id': 'x***', 'pushtoNextHome': '***', "
                 "'note': ['***', {'***': 1}]}" % connection.peer),
        ("INFO", "提取的id:x***"), ("INFO", "是否推送到下一张起点:***")]
    out = capsys.readouterr().out
    assert print_key not in out
    assert "打印内容已保存到文件：x____" + STAMP + ".json" in out.splitlines()


# A key whose escaped form holds JSON punctuation, and orders that carry it.
QUOTED_KEY = 'a": "bbbbbbbbbbbbbbb'
assert len(QUOTED_KEY) == 20


@pytest.mark.parametrize("key, data, name", [
    (PRINT_KEY, {"id": PRINT_KEY}, "___"),
    (PRINT_KEY, {"id": "A1", "note": PRINT_KEY, "kh": FEED_KEY, PRINT_KEY: [PRINT_KEY]}, "A1"),
    (QUOTED_KEY, {"id": "k", "a": "bbbbbbbbbbbbbbb"}, "k"),
    (QUOTED_KEY, {"id": QUOTED_KEY}, "___"),
])
def test_the_print_log_holds_the_order_as_sent(og, monkeypatch, connect, library, run_dir, key,
                                               data, name):
    monkeypatch.setattr(og, "PRINT_ORDER_KEY", key)
    connection = connect(library)
    assert connection.ask(json.dumps(dict(shakekey=key, **data)).encode()) == PRINT_REPLY
    assert_handlers_ended_without_exception(connection)
    stored = run_dir / "printlog" / (name + "_" + STAMP + ".json")
    assert printlog(run_dir) == [stored.name]
    assert stored.read_text() == json.dumps(data, indent=4)
    assert json.loads(stored.read_text()) == data


class FullDisk:
    """An `open` whose files fail as on a full disk: `where` is "write"
    (after half of the text reached the file) or "close"; the first `spared`
    files are written in full."""

    def __init__(self, where, spared=0):
        self.where = where
        self.spared = spared
        self.opened = []

    def __call__(self, path, mode):
        real = open(path, mode)
        self.opened.append(path)
        if len(self.opened) <= self.spared:
            return real
        where = self.where

        class Failing:
            def write(self, text):
                real.write(text[:len(text) // 2])
                real.flush()
                if where == "write":
                    raise OSError(errno.ENOSPC, "No space left on device")

            def close(self):
                real.close()
                if where == "close":
                    raise OSError(errno.ENOSPC, "No space left on device")
        return Failing()


def refused_link(code):
    def refuse(*args, **options):
        raise OSError(code, os.strerror(code))
    return refuse


NO_HARD_LINKS = [errno.EPERM, errno.EOPNOTSUPP, errno.ENOTSUP, errno.EXDEV]
WITH_HARD_LINKS = pytest.mark.skipif(sys.platform == "win32",
                                     reason="print logs get their names by rename there")
# The print-log file of the order below, as the error names it.
FINAL_PATH = os.path.join(".", "printlog", "A1_" + STAMP + ".json")


@pytest.mark.parametrize("failure, code, spared", [
    ("write", errno.ENOSPC, 0), ("close", errno.ENOSPC, 0),
    ("link", errno.EMLINK, 0),
    # Links fail as on vfat; writing under the final name then fails.
    *(pytest.param(where, errno.ENOSPC, 1, marks=WITH_HARD_LINKS) for where in ("write", "close")),
])
def test_a_print_log_that_cannot_be_completed_leaves_no_file(og, monkeypatch, connect, library,
                                                             run_dir, failure, code, spared):
    if failure == "link" or spared:
        refusal = refused_link(errno.EPERM if spared else code)
        monkeypatch.setattr(os, "link", refusal)
        monkeypatch.setattr(os, "rename", refusal)
    if failure != "link":
        monkeypatch.setattr(og, "open", FullDisk(failure, spared), raising=False)
    connection = connect(library)
    assert connection.ask(order(id="A1")) == b""
    error = connection.wait_end()
    assert isinstance(error, OSError)
    assert (error.errno, error.filename) == (code, FINAL_PATH)
    assert printlog(run_dir) == []
    assert "printlabelW" not in library.names()


def test_a_failed_print_log_names_its_file_with_the_keys_hidden(og, monkeypatch, connect,
                                                                library, run_dir):
    monkeypatch.setattr(og, "open", FullDisk("write"), raising=False)
    connection = connect(library)
    assert connection.ask(order(id=PRINT_KEY)) == b""
    error = connection.wait_end()
    assert error.filename == os.path.join(".", "printlog", "____" + STAMP + ".json")


def two_orders_beside_a_taken_name(connect, library, run_dir):
    """Sends two orders whose first name is taken; checks that the taken file
    is kept and each order has a numbered file of its own, and nothing else."""
    taken = run_dir / "printlog" / ("A1_" + STAMP + ".json")
    taken.write_text("an earlier order")
    connection = connect(library)
    for _ in range(2):
        assert connection.ask(order(id="A1", kh="K")) == PRINT_REPLY
    assert_handlers_ended_without_exception(connection)
    assert printlog(run_dir) == [taken.name, "A1_%s_1.json" % STAMP, "A1_%s_2.json" % STAMP]
    assert taken.read_text() == "an earlier order"  # never replaced
    for n in (1, 2):
        saved = run_dir / "printlog" / ("A1_%s_%d.json" % (STAMP, n))
        assert saved.read_text() == json.dumps({"id": "A1", "kh": "K"}, indent=4)


@WITH_HARD_LINKS
@pytest.mark.parametrize("code", NO_HARD_LINKS)
def test_print_logs_without_hard_links(monkeypatch, connect, library, run_dir, code):
    monkeypatch.setattr(os, "link", refused_link(code))
    two_orders_beside_a_taken_name(connect, library, run_dir)


ON_LINUX = pytest.mark.skipif(not sys.platform.startswith("linux"),
                              reason="unnamed files (O_TMPFILE) are Linux's")


class FileCalls:
    """os.open, os.link and os.close watched, the first two refusing as
    `refusal` says: "no flag" (os has no O_TMPFILE), an errno for opening an
    unnamed file, or "no proc" (links from /proc/self/fd find nothing)."""

    def __init__(self, monkeypatch, refusal=None):
        self.unnamed, self.closed, self.sources = [], [], []
        self.refusal = refusal
        self.real = os.open, os.link, os.close
        if refusal == "no flag":
            monkeypatch.delattr(os, "O_TMPFILE")
        monkeypatch.setattr(os, "open", self.open)
        monkeypatch.setattr(os, "link", self.link)
        monkeypatch.setattr(os, "close", self.close)

    def open(self, path, flags, *args, **options):
        unnamed = flags & getattr(os, "O_TMPFILE", 0) == getattr(os, "O_TMPFILE", -1)
        if unnamed and isinstance(self.refusal, int):
            raise OSError(self.refusal, os.strerror(self.refusal), path)
        fd = self.real[0](path, flags, *args, **options)
        if unnamed:
            self.unnamed.append(fd)
        return fd

    def link(self, source, target, **options):
        self.sources.append(source)
        if self.refusal == "no proc" and source.startswith("/proc/"):
            raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), source)
        return self.real[1](source, target, **options)

    def close(self, fd):
        self.closed.append(fd)
        return self.real[2](fd)


@ON_LINUX
def test_print_logs_are_linked_from_unnamed_files(monkeypatch, connect, library, run_dir):
    try:
        os.close(os.open(run_dir / "printlog", os.O_TMPFILE | os.O_WRONLY))
    except OSError as e:
        pytest.skip("no unnamed files here: %s" % e)
    calls = FileCalls(monkeypatch)
    two_orders_beside_a_taken_name(connect, library, run_dir)
    assert len(calls.unnamed) == 2 and set(calls.unnamed) <= set(calls.closed)
    # Each taken name, then a free one (2 + 3 tries): never a temporary name.
    assert [s.startswith("/proc/self/fd/") for s in calls.sources] == [True] * 5


@ON_LINUX
@pytest.mark.parametrize("refusal", ["no flag", errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL,
                                     "no proc"])
def test_print_logs_where_unnamed_files_are_refused(monkeypatch, connect, library, run_dir,
                                                     refusal):
    calls = FileCalls(monkeypatch, refusal)
    two_orders_beside_a_taken_name(connect, library, run_dir)
    assert set(calls.unnamed) <= set(calls.closed)  # none left open
    temporary = [s for s in calls.sources if not s.startswith("/proc/")]
    assert len(temporary) == 5 and all(".print-log-" in s for s in temporary)


class WatchedLibrary(FakeLibrary):
    """Its feed command waits until the client has the reply (or for WAIT
    seconds) and records whether it had."""

    def __init__(self):
        super().__init__()
        self.reply_received = threading.Event()
        self.reply_first = None

    def __getattr__(self, name):
        operation = super().__getattr__(name)

        def watched(*args):
            if args == ("HOME",):
                self.reply_first = self.reply_received.wait(WAIT)
            return operation(*args)
        return watched


def test_a_feed_order(connect, run_dir, caplog, capsys):
    library = WatchedLibrary()
    connection = connect(library)
    connection.send(json.dumps({"shakekey": FEED_KEY, "id": "A1"}).encode())
    connection.client.settimeout(WAIT)
    assert connection.client.recv(1024) == FEED_REPLY
    library.reply_received.set()
    assert connection.ask(b"hello tcp") == b"yes tcp"
    assert library.calls == [("sendcommandW", "HOME")]
    assert library.reply_first is True
    assert printlog(run_dir) == []
    assert log_lines(caplog)[1] == ("INFO", "收到推送纸张指令，推送纸张到下一张起点")
    assert capsys.readouterr().out.splitlines() == ["标签纸推送至下一张起点"]


@pytest.mark.parametrize("fed", [1, 0])
def test_a_feed_the_printer_did_not_take_is_logged_after_its_reply(connect, run_dir, caplog, fed):
    connection = connect(FakeLibrary(results={"sendcommandW": fed}))
    assert connection.ask(json.dumps({"shakekey": FEED_KEY}).encode()) == FEED_REPLY
    assert connection.ask(b"hello tcp") == b"yes tcp"
    failed = ("ERROR", "打印机" + PRINTER + "推送纸张失败，请检查打印机状态")
    assert (failed in log_lines(caplog)) == (fed == 0)


class SlowOpenLibrary(FakeLibrary):
    """Its first openportW waits until another thread calls the library, or
    for `patience` seconds: a missing printer lock shows as interleaved
    calls, a working one as a wait of `patience`."""

    def __init__(self, patience):
        super().__init__()
        self.patience = patience
        self.other_thread_called = threading.Event()
        self.first = None

    def __getattr__(self, name):
        operation = super().__getattr__(name)

        def slow(*args):
            me = threading.get_ident()
            if self.first is None:
                self.first = me
                self.other_thread_called.wait(self.patience)
            elif me != self.first:
                self.other_thread_called.set()
            return operation(*args)
        return slow


@pytest.mark.parametrize("second", ["print", "feed"])
def test_concurrent_orders_take_turns_at_the_printer(connect, run_dir, second):
    library = SlowOpenLibrary(patience=0.3)
    one, two = connect(library), connect(library)
    one.send(order(id="one"))
    # The first order is inside the printer work before the second arrives.
    for _ in range(int(WAIT / 0.01)):
        if library.first is not None:
            break
        threading.Event().wait(0.01)
    two.send(order(id="two") if second == "print" else json.dumps({"shakekey": FEED_KEY}).encode())
    one.client.settimeout(WAIT)
    two.client.settimeout(WAIT)
    assert one.client.recv(1024) == PRINT_REPLY
    assert two.client.recv(1024) == (PRINT_REPLY if second == "print" else FEED_REPLY)
    # A probe is answered once the order before it is done (the feed
    # order's own printer work comes after its reply).
    assert one.ask(b"hello tcp") == two.ask(b"hello tcp") == b"yes tcp"
    threads = library.threads
    switches = sum(1 for a, b in zip(threads, threads[1:]) if a != b)
    assert switches == 1, "the library calls of the two orders interleave"
    assert threads[0] == library.first


class RecordingPrinterModule:
    """Stands in for the printer module: records each call by name;
    connectPrinter returns `opened`, runPrnt `printed`, and the function
    `failing` raises `error`."""

    def __init__(self, opened=1, printed=1, failing=None, error=None):
        self.calls = []
        self.results = {"connectPrinter": opened, "runPrnt": printed}
        self.failing, self.error = failing, error

    def __getattr__(self, name):
        def call(*args):
            self.calls.append((name,) + args)
            if name == self.failing:
                raise self.error
            return self.results.get(name)
        return call


FIELDS = {m: m.lower() + "-text" for m in NOT_FOUND}


@pytest.mark.parametrize("opened, accepted", [
    (1, True), (1.0, True), (True, True), (0, False), ("1", False), (None, False), (2, False)])
def test_the_printer_module_is_looked_up_at_every_order(og, monkeypatch, connect, run_dir,
                                                         opened, accepted):
    printer = RecordingPrinterModule(opened)
    monkeypatch.setattr(og, "labelpress", printer)
    library = object()
    connection = connect(library, printer="Queue 7")
    reply = connection.ask(order(pushtoNextHome=True, **FIELDS))
    if not accepted:
        assert reply == b"{'code': 0, 'msg': 'Printer Queue 7 conncet failed,check printer name!'}"
        assert printer.calls == [("connectPrinter", library, "Queue 7")]
        return
    assert reply == PRINT_REPLY
    assert printer.calls == [
        ("connectPrinter", library, "Queue 7"), ("push2NextHome", library),
        ("sendPrtContent", library) + tuple(FIELDS[m] for m in (
            "QR0", "QR1", "wlh", "mzh", "pzh", "jzh", "chd", "bzh",
            "kh", "paih", "gg", "zht", "pih", "rq")),
        ("runPrnt", library, "1", "1")]
    other = RecordingPrinterModule()
    monkeypatch.setattr(og, "labelpress", other)
    assert connection.ask(json.dumps({"shakekey": FEED_KEY}).encode()) == FEED_REPLY
    assert connection.ask(b"hello tcp") == b"yes tcp"
    assert other.calls == [("push2NextHome", library)]


def test_the_logger_is_looked_up_at_every_message(og, monkeypatch, connect, library, caplog):
    caplog.set_level(logging.INFO, logger="ordergate-test-other")
    monkeypatch.setattr(og, "logger", logging.getLogger("ordergate-test-other"))
    connection = connect(library)
    assert connection.ask(b"hello tcp") == b"yes tcp"
    assert_handlers_ended_without_exception(connection)
    assert [(r.name, r.getMessage()) for r in caplog.records] == [
        ("ordergate-test-other", "Received non-JSON message from %s: hello tcp" % connection.peer)]


def test_each_library_object_has_a_printer_lock_of_its_own(connect, run_dir):
    held = SlowOpenLibrary(patience=2 * WAIT)  # holds its printer until the test goes on
    free = SlowOpenLibrary(patience=0)
    one = connect(held)
    one.send(order(id="one"))
    for _ in range(int(WAIT / 0.01)):
        if held.first is not None:
            break
        threading.Event().wait(0.01)
    two = connect(free)
    assert two.ask(order(id="two")) == PRINT_REPLY
    held.other_thread_called.set()
    one.client.settimeout(WAIT)
    assert one.client.recv(1024) == PRINT_REPLY
    assert_handlers_ended_without_exception(one, two)


class HeldLibrary(FakeLibrary):
    """A library object with ctypes' `_handle`; its openportW waits for
    `release` (at most WAIT seconds)."""

    def __init__(self, handle):
        super().__init__()
        self._handle = handle
        self.release = threading.Event()
        self.opening = threading.Event()

    def __getattr__(self, name):
        operation = super().__getattr__(name)

        def held(*args):
            if name == "openportW":
                self.opening.set()
                self.release.wait(WAIT)
            return operation(*args)
        return held


def loaded_handle(name):
    return ctypes.CDLL(ctypes.util.find_library(name) or name)._handle


# Two libraries that every process of the platform has loaded.
ONE, OTHER = ("kernel32", "ntdll") if sys.platform == "win32" else ("c", "m")


@pytest.mark.parametrize("files, shared", [((ONE, ONE), True), ((ONE, OTHER), False)])
def test_objects_that_load_the_same_library_share_one_printer_lock(connect, run_dir, files,
                                                                     shared):
    first, second = (HeldLibrary(loaded_handle(name)) for name in files)
    second.release.set()
    one, two = connect(first), connect(second)
    one.send(order(id="one"))
    assert first.opening.wait(WAIT)
    two.send(order(id="two"))
    two.client.settimeout(0.3 if shared else WAIT)
    if shared:  # the second waits for the first's printer work
        with pytest.raises(socket.timeout):
            two.client.recv(1024)
        assert not second.opening.is_set()
    else:
        assert two.client.recv(1024) == PRINT_REPLY
    first.release.set()
    one.client.settimeout(WAIT)
    two.client.settimeout(WAIT)
    assert one.client.recv(1024) == PRINT_REPLY
    if shared:
        assert two.client.recv(1024) == PRINT_REPLY
    assert_handlers_ended_without_exception(one, two)


@pytest.mark.parametrize("failing, message, reply", [
    ("connectPrinter", order(id="A1"), b""),
    ("push2NextHome", json.dumps({"shakekey": FEED_KEY}).encode(), FEED_REPLY),
])
def test_a_printer_call_that_raises_ends_the_connection(og, monkeypatch, connect, run_dir,
                                                         failing, message, reply):
    error = OSError("printer gone")
    printer = RecordingPrinterModule(failing=failing, error=error)
    monkeypatch.setattr(og, "labelpress", printer)
    library = object()
    connection = connect(library)
    connection.send(message)
    connection.client.settimeout(WAIT)
    assert connection.client.recv(1024) == reply
    assert connection.client.recv(1024) == b""
    assert connection.wait_end() is error
    assert printer.calls[-1][0] == failing
    assert printlog(run_dir) == []
    # The printer is free again: the next order on that library goes through.
    monkeypatch.setattr(og, "labelpress", RecordingPrinterModule())
    again = connect(library)
    assert again.ask(order()) == PRINT_REPLY
    assert_handlers_ended_without_exception(again)


PRINT_FAILED = (b"{'code': 0, 'msg': 'Printer Microsoft XPS Document Writer print failed,"
                b"check printer status!'}")


def test_a_label_that_did_not_print(connect, run_dir, caplog, capsys):
    library = FakeLibrary(results={"printlabelW": 0})
    connection = connect(library)
    assert connection.ask(order(id="A1")) == PRINT_FAILED
    assert library.names()[-3:] == ["printlabelW", "sendcommandW", "closeport"]
    # The print log is the record of the order, failed or not.
    assert printlog(run_dir) == ["A1_" + STAMP + ".json"]
    assert log_lines(caplog)[-1] == (
        "ERROR", "打印机Microsoft XPS Document Writer打印失败，请检查打印机状态")
    # The connection stays open and the next label that prints says so.
    library.results["printlabelW"] = 1
    assert connection.ask(order(id="A2")) == PRINT_REPLY
    assert_handlers_ended_without_exception(connection)
    out = capsys.readouterr().out.splitlines()  # complete once handle_client has ended
    failed = out.index("执行打印返回: 0")
    assert out[failed:failed + 4] == [
        "执行打印返回: 0", "print port closed", "打印jsonob：" + PRINT_FAILED.decode(),
        "打印请求已发送并关闭端口连接，请确认打印结果"]


@pytest.mark.parametrize("printed, accepted", [
    (1, True), (1.0, True), (True, True), (0, False), (-1, False), ("1", False), (None, False)])
def test_the_print_result_is_compared_with_one(og, monkeypatch, connect, run_dir, printed,
                                               accepted):
    monkeypatch.setattr(og, "labelpress", RecordingPrinterModule(printed=printed))
    connection = connect(object(), printer="Queue 7")
    assert connection.ask(order()) == (
        PRINT_REPLY if accepted
        else b"{'code': 0, 'msg': 'Printer Queue 7 print failed,check printer status!'}")
    assert_handlers_ended_without_exception(connection)


@pytest.mark.parametrize("members, refused", [
    ({"kh": True}, "kh"),
    ({"mzh": False}, "mzh"),
    ({"gg": [1, 2]}, "gg"),
    ({"bzh": {"a": 1}}, "bzh"),
    ({"QR0": "x\"\r\nPRINT 1,5\r\n"}, "QR0"),
    ({"QR1": "a\x00b"}, "QR1"),
    ({"QR1": "a\x1fb\x7f"}, "QR1"),
    # a lone surrogate has no encoding the label or the command line can carry
    ({"kh": "\ud800"}, "kh"),
    ({"QR0": "a\udfffb"}, "QR0"),
    # the first refused field in the label's order: QR codes, then wlh to bzh, then kh to rq
    ({"rq": [], "kh": True, "bzh": {}, "wlh": False}, "wlh"),
    ({"rq": [], "QR1": "\n", "QR0": False}, "QR0"),
    # a control character in a text: a NUL would cut the printed text short
    ({"kh": "AB\x00CD"}, "kh"),
    ({"bzh": "a\x1f"}, "bzh"),
    ({"rq": "2024-03-05\x7f"}, "rq"),
    ({"wlh": "M\t1"}, "wlh"),
    ({"kh": "tab\there", "rq": "\x00\x7f"}, "kh"),
    ({"pih": "\t", "kh": "\x7f", "chd": "1\x00", "jzh": "12.5kg"}, "chd"),
])
def test_a_field_that_cannot_be_drawn_is_refused(connect, library, run_dir, caplog, capsys,
                                                 members, refused):
    connection = connect(library)
    reply = connection.ask(order(id="A1", **members))
    assert reply == ("{'code': 0, 'msg': 'Please send right field %s!'}" % refused).encode()
    assert library.calls == []
    assert printlog(run_dir) == []
    assert log_lines(caplog)[1:] == [("ERROR", "订单字段" + refused + "不是可打印的文本")]
    assert capsys.readouterr().out == ""
    assert connection.ask(b"hello tcp") == b"yes tcp"
    assert_handlers_ended_without_exception(connection)


# The printer library of this build, drawing into a virtual printer.
VIRTUAL = "virtual:Line"


@WITH_PRINTER_LIBRARY
@pytest.mark.parametrize("net, missing", [
    ("\U0010fffd", "U+10FFFD"),  # a private use character no font has
    ("\u0378", "U+0378"),  # unassigned
    ("净重1000kg", None),  # Chinese from a fallback font
    ("1000kg", None),
])
def test_a_character_no_font_has_fails_the_print(monkeypatch, connect, run_dir, capfd, net,
                                                 missing):
    monkeypatch.setenv("TSCLIB_PNG", "0")
    library = ctypes.CDLL(str(PRINTER_LIBRARY))
    connection = connect(library, printer=VIRTUAL)
    reply = connection.ask(order(id="A1", jzh=net))
    assert_handlers_ended_without_exception(connection)
    lines = [line for line in capfd.readouterr().err.splitlines() if line.startswith("TSCLIB:")]
    jobs = os.listdir(run_dir / "labels" / "Line") if (run_dir / "labels").exists() else []
    if missing is None:
        assert reply == PRINT_REPLY
        assert (lines, len(jobs)) == ([], 1)
    else:
        assert reply == ("{'code': 0, 'msg': 'Printer %s print failed,check printer status!'}"
                         % VIRTUAL).encode()
        assert lines == ["TSCLIB: text %s: no font has %s" % (VIRTUAL, missing),
                         "TSCLIB: print %s: no font has %s" % (VIRTUAL, missing)]
        assert jobs == []  # nothing of the label reached the printer
    # The print log is the record of the order, printed or not.
    assert printlog(run_dir) == ["A1_" + STAMP + ".json"]
