"""Units: pyglue/console.cpp, in the Windows build under Wine.
A host program under Wine's python.exe, its standard output redirected to
a pipe on the code page cp1252, which lacks Chinese text: the order with a
Chinese printer name and id prints, and the console lines come out with
backslash escapes (tests/python/host_program.py).

Run by scripts/test-windows.sh, with ORDERGATE_WINDOWS_BUILD naming the
Windows build folder whose interpreter has the modules installed."""
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
import host_program  # noqa: E402

PYTHON = Path(os.environ["ORDERGATE_WINDOWS_BUILD"]) / "python" / "python.exe"
START_TIMEOUT = 60.0  # Wine's first start of a process takes a few seconds


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def test_a_host_program_with_a_redirected_console(tmp_path):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("ORDERGATE_", "PYTHON"))}
    reply, out, encoding = host_program.print_one_order(
        ["wine", str(PYTHON), windows_path(host_program.SCRIPT)], tmp_path, env,
        timeout=START_TIMEOUT)
    assert encoding == "cp1252"
    host_program.check_console(reply, out, encoding)
