"""Units: ordergate_common/ (with launcher/keys_file.cpp, tools/ and ordergate_web/reprint.py).
The facts the page and the tools share: a keys file is taken or refused
alike by the launcher, the page's reprint and the order client; the status
byte reads the same words on the page and in the status tool."""
import subprocess
import sys

import pytest

from launcher_binary import LAUNCHER
from ordergate_common import keys_file, status_words
from ordergate_web import printer_state, reprint
from support import ROOT, environment_without_keys, tool_module

KEY = "abcdefghij0123456789"   # 20 characters, as the launcher checks


def _utf16(path, text):
    path.write_bytes(text.encode("utf-16"))   # with its byte-order mark


def _bytes_of(encoding):
    return lambda path, text: path.write_bytes(text.encode(encoding))


# (what is written, how, the key read or the start of the error, the line named)
KEYS_FILES = [
    ("ORDERGATE_PRINT_KEY=%s\n" % KEY, _bytes_of("utf-8"), KEY, None),
    ("ORDERGATE_PRINT_KEY=%s\n" % KEY, _bytes_of("utf-8-sig"), KEY, None),
    ("# made by new-keys\n\n   \nORDERGATE_PRINT_KEY=%s\r\n" % KEY, _bytes_of("utf-8"), KEY, None),
    ("ORDERGATE_PRINT_KEY=%s\n" % KEY, _utf16, KEY, None),
    ("ORDERGATE_PRINT_KEY=%s\n" % KEY, _bytes_of("utf-16-le"), None, "line 1 is not"),  # no mark
    ("# Grüße\nORDERGATE_PRINT_KEY=%s\n" % KEY, _bytes_of("latin-1"), None, "line 1 is not utf-8 text"),
    ("# c\nORDERGATE_PRINT_KEY = %s\n" % KEY, _bytes_of("utf-8"), None, "line 2 is not"),
    ("ORDERGATE_PRINT_KEY=%s\nPATH=/tmp\n" % KEY, _bytes_of("utf-8"), None, "line 2 is not"),
]


@pytest.fixture
def written(tmp_path, request):
    content, write, _, _ = request.param
    path = tmp_path / "keys.env"
    write(path, content)
    return path


def _launcher_takes(path, cwd):
    """Whether the launcher took the keys file (it then stops at the missing
    printer library of an empty folder, never listening), and its stderr."""
    result = subprocess.run([str(LAUNCHER), "--keys-file", str(path), "--host", "127.0.0.1"],
                            cwd=str(cwd), capture_output=True, text=True, timeout=60,
                            env=environment_without_keys())
    assert result.returncode != 0
    return "ORDERGATE_PRINT_KEY is not set" not in result.stderr and "keys file" not in result.stderr \
        and "UnicodeDecodeError" not in result.stderr, result.stderr


def _client_keys(path, monkeypatch):
    client = tool_module("order_client")
    for name in keys_file.KEY_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    return client.load_keys(path, "hint", None)


@pytest.mark.parametrize("written, case", [(case, case) for case in KEYS_FILES],
                         indirect=["written"], ids=range(len(KEYS_FILES)))
def test_a_keys_file_is_read_alike_by_the_launcher_the_page_and_the_client(
        written, case, tmp_path, monkeypatch):
    _, _, key, error = case
    monkeypatch.delenv("ORDERGATE_PRINT_KEY", raising=False)
    took, stderr = _launcher_takes(written, tmp_path)
    assert took == (key is not None), stderr
    if key is not None:
        assert keys_file.read_keys(written)["ORDERGATE_PRINT_KEY"] == key
        assert reprint.print_key(written) == key
        assert _client_keys(written, monkeypatch)["ORDERGATE_PRINT_KEY"] == key
        return
    with pytest.raises(reprint.ReprintError, match=error) as raised:
        reprint.print_key(written)
    assert str(written) in str(raised.value) and KEY not in str(raised.value)
    with pytest.raises(keys_file.KeysFileError, match=error):
        _client_keys(written, monkeypatch)
    if "line" in error:
        assert "the keys file %s %s" % (written, error) in stderr


@pytest.mark.parametrize("status, words, level", [
    (0, "ready", "ok"),
    (0x20, "printing", "busy"),
    (0x14, "out of paper, paused", "problem"),
    (0x40, "status bits 0x40", "problem"),
    (0xC1, "cover open, offline or other error, status bits 0x40", "problem"),
    (-1, "no answer", "unknown"),
])
def test_the_status_byte_reads_the_same_on_the_page_and_in_the_tool(status, words, level):
    assert status_words.words(status) == (words, level)
    assert tool_module("printer_status").status_words(status) == words
    assert printer_state.words is status_words.words


def test_the_tools_run_from_a_source_tree_without_the_package_installed(tmp_path):
    """Run by an interpreter that has no ordergate_common, a tool finds it
    beside itself."""
    result = subprocess.run([sys.executable, "-S", "-I", str(ROOT / "tools" / "printer_status.py"),
                             "virtual:X", "--library", str(tmp_path / "none.so")],
                            capture_output=True, text=True, timeout=60)
    assert (result.returncode, result.stderr) == (2, "printer_status: no printer library at %s\n"
                                                  % (tmp_path / "none.so"))
