"""Units: ordergate/module.cpp, ordergate/environment.cpp, ordergate/keys.cpp (the import).
What importing the server module does, each case in a fresh interpreter
with a working folder of its own: the log file and its rotation, the
logger's set-up, the keys from the environment, a missing printer module."""
import os
import re
import subprocess
import sys
import textwrap

import pytest

from inprocess_server import FEED_KEY, PRINT_KEY, WAIT
from support import environment_without_keys

pytestmark = pytest.mark.portable

RECORD = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - %s - %s"


def run_python(code, cwd, **env):
    environment = environment_without_keys()
    environment.update(env)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=cwd, env=environment,
                          capture_output=True, text=True, timeout=WAIT * 4)


def test_import_sets_up_logging(tmp_path):
    (tmp_path / "tcpserve.log").write_text("earlier line\n")
    done = run_python("""
        import logging, logging.handlers, os, sys
        import ordergate as og
        names = [n for n in vars(og) if not n.startswith("__")]
        print(names)
        assert og.logger is logging.getLogger("tcp_server")
        assert og.logger.level == logging.DEBUG and og.logger.propagate
        assert og.logger.handlers == [og.file_handler, og.console_handler]
        fh, ch = og.file_handler, og.console_handler
        assert type(fh) is logging.handlers.RotatingFileHandler
        assert (fh.baseFilename, fh.maxBytes, fh.backupCount, fh.mode, fh.level) == (
            os.path.abspath("tcpserve.log"), 5242880, 5, "a", logging.NOTSET)
        assert type(ch) is logging.StreamHandler and ch.stream is sys.stderr
        assert ch.level == logging.NOTSET
        assert fh.formatter is og.file_formatter and ch.formatter is og.console_formatter
        assert og.file_formatter is not og.console_formatter
        for f in (og.file_formatter, og.console_formatter):
            assert (f._fmt, f.datefmt) == ("%(asctime)s - %(levelname)s - %(message)s", None)
        assert og.datetime.__name__ == "datetime" and og.RotatingFileHandler is type(fh)
        assert og.handle_client.__module__ == og.start_server.__module__ == "ordergate"
        og.logger.warning("from the test")
    """, tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout == str([
        "socket", "threading", "json", "logging", "binascii", "ctypes", "RotatingFileHandler",
        "datetime", "labelpress", "PRINT_ORDER_KEY", "FEED_ORDER_KEY", "MAX_CONNECTIONS_PER_HOST",
        "MAX_CONNECTIONS", "ORDER_EVENT_HOOK",
        "logger", "file_handler", "file_formatter", "console_handler", "console_formatter",
        "handle_client", "start_server", "stop_server"]) + "\n"
    log = (tmp_path / "tcpserve.log").read_text().splitlines()
    assert log[0] == "earlier line"
    assert re.fullmatch(RECORD % ("WARNING", "from the test"), log[1])
    assert len(log) == 2
    assert re.fullmatch(RECORD % ("WARNING", "from the test") + "\n", done.stderr)


def test_import_creates_the_log_file_and_loads_no_library(tmp_path):
    done = run_python("""
        import ctypes
        ctypes.CDLL = ctypes.WinDLL = None  # loading a library would fail
        import ordergate
        print(sorted(n for n in ("tsclibrary", "PrterName", "HOST", "PORT") if hasattr(ordergate, n)))
    """, tmp_path)
    assert done.returncode == 0, done.stderr
    assert (done.stdout, done.stderr) == ("[]\n", "")
    assert (tmp_path / "tcpserve.log").read_text() == ""


def test_a_record_that_reaches_the_limit_rotates_the_file(tmp_path):
    log = tmp_path / "tcpserve.log"
    with open(log, "wb") as f:
        f.truncate(5242880 - 60)  # sparse: the size without writing 5 MB
    done = run_python("""
        import ordergate as og
        og.logger.info("short")               # stays within the limit
        og.logger.info("x" * 40)              # reaches it: the first line of a new file
        for n in range(5):                    # five more rotations: six in all
            og.file_handler.doRollover()
            og.logger.info("after rollover %d" % n)
    """, tmp_path)
    assert done.returncode == 0, done.stderr
    backups = sorted(p.name for p in tmp_path.iterdir())
    assert backups == ["tcpserve.log"] + ["tcpserve.log.%d" % n for n in range(1, 6)]
    assert re.fullmatch(RECORD % ("INFO", "after rollover 4") + "\n", log.read_text())
    assert re.fullmatch(RECORD % ("INFO", "after rollover 3") + "\n",
                        (tmp_path / "tcpserve.log.1").read_text())
    # The first backup (the 5 MB file, "short" at its end) is gone; the
    # oldest left began with the record that rotated it.
    assert re.fullmatch(RECORD % ("INFO", "x" * 40) + "\n",
                        (tmp_path / "tcpserve.log.5").read_text())


def test_import_fails_without_the_printer_module(tmp_path):
    done = run_python("""
        import sys
        sys.modules["labelpress"] = None
        import ordergate
    """, tmp_path)
    assert done.returncode == 1
    assert "ModuleNotFoundError" in done.stderr and "labelpress" in done.stderr
    assert not (tmp_path / "tcpserve.log").exists()


def test_import_fails_when_the_log_file_cannot_be_opened(tmp_path):
    (tmp_path / "tcpserve.log").mkdir()
    done = run_python("import ordergate", tmp_path)
    assert done.returncode == 1
    # Windows refuses to open a folder as a file with "access denied".
    assert ("PermissionError" if sys.platform == "win32" else "IsADirectoryError") in done.stderr


SHOW_KEYS = "import ordergate; print(repr(ordergate.PRINT_ORDER_KEY), repr(ordergate.FEED_ORDER_KEY))"


@pytest.mark.parametrize("env, shown", [
    ({"ORDERGATE_PRINT_KEY": PRINT_KEY, "ORDERGATE_FEED_KEY": FEED_KEY},
     "%r %r" % (PRINT_KEY, FEED_KEY)),
    ({}, "None None"),
    ({"ORDERGATE_FEED_KEY": FEED_KEY}, "None %r" % FEED_KEY),
    ({"ORDERGATE_PRINT_KEY": " \t~!" * 5}, "%r None" % (" \t~!" * 5)),
])
def test_keys_from_the_environment(tmp_path, env, shown):
    done = run_python(SHOW_KEYS, tmp_path, **env)
    assert done.returncode == 0, done.stderr
    assert done.stdout == shown + "\n"


@pytest.mark.parametrize("variable, value, problem", [
    ("ORDERGATE_PRINT_KEY", "secret-value-19-chr", "must be exactly 20 characters long"),
    ("ORDERGATE_PRINT_KEY", "secret-value-of-21-ch", "must be exactly 20 characters long"),
    ("ORDERGATE_PRINT_KEY", "", "must be exactly 20 characters long"),
    ("ORDERGATE_FEED_KEY", PRINT_KEY, "must be exactly 35 characters long"),
    ("ORDERGATE_PRINT_KEY", "secret-value-é-20chr", "must hold ASCII characters only"),
    ("ORDERGATE_FEED_KEY", "secret" + "密" * 29, "must hold ASCII characters only"),
    pytest.param(b"ORDERGATE_PRINT_KEY", b"secret-value-\xff-20chr", "must hold ASCII characters only",
                 marks=pytest.mark.skipif(sys.platform == "win32",
                                          reason="the Windows environment holds only text")),
])
def test_invalid_keys_stop_the_import(tmp_path, variable, value, problem):
    env = environment_without_keys()
    env[os.fsdecode(variable)] = os.fsdecode(value)
    done = subprocess.run([sys.executable, "-c", SHOW_KEYS], cwd=tmp_path, env=env,
                          capture_output=True, timeout=WAIT * 4)
    assert done.returncode == 1
    stderr = done.stderr.decode(errors="replace")
    name = os.fsdecode(variable)
    assert stderr.splitlines()[-1] == "ValueError: %s %s" % (name, problem)
    assert b"secret" not in done.stderr + done.stdout
    assert not (tmp_path / "tcpserve.log").exists()


SHOW_CAP = "import ordergate; print(repr(ordergate.%s))"


@pytest.mark.parametrize("variable, name", [
    ("ORDERGATE_MAX_CONNECTIONS_PER_HOST", "MAX_CONNECTIONS_PER_HOST"),
    ("ORDERGATE_MAX_CONNECTIONS", "MAX_CONNECTIONS"),
])
@pytest.mark.parametrize("value, shown", [
    (None, "None"), ("3", "3"), ("064", "64"), ("9" * 30, "9" * 30),
    ("0", None), ("-1", None), ("1.5", None), (" 3", None), ("", None), ("٣", None),
])
def test_the_connection_caps_from_the_environment(tmp_path, variable, name, value, shown):
    env = {} if value is None else {variable: value}
    done = run_python(SHOW_CAP % name, tmp_path, **env)
    if shown is not None:
        assert (done.returncode, done.stdout) == (0, shown + "\n"), done.stderr
        return
    assert done.returncode == 1
    assert done.stderr.splitlines()[-1] == (
        "ValueError: %s must be a positive whole number" % variable)
    assert not (tmp_path / "tcpserve.log").exists()
