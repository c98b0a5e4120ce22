"""Units: the Windows build's files: launcher/CMakeLists.txt, CMakeLists.txt (linking, stack).
The Windows files as a plant receives them, read from their PE headers
with mingw's objdump: statically linked, they import only the system
(KERNEL32), the C runtime and python38.dll; the launcher reserves the stack
that python.exe reserves, which every connection thread gets too.

Run by scripts/test-windows.sh, with ORDERGATE_WINDOWS_BUILD naming the
Windows build folder."""
import os
import re
import subprocess
from pathlib import Path

import pytest

BUILD = Path(os.environ["ORDERGATE_WINDOWS_BUILD"])
OBJDUMP = "x86_64-w64-mingw32-objdump"
SYSTEM_AND_C_RUNTIME = re.compile(r"kernel32\.dll|msvcrt\.dll|api-ms-win-crt-[a-z0-9-]+\.dll",
                                  re.IGNORECASE)
PYTHON_EXE_STACK = 2_000_000


def pe_headers(path):
    return subprocess.run([OBJDUMP, "-p", str(path)], check=True, stdout=subprocess.PIPE,
                          universal_newlines=True).stdout


def stack_reserve(path):
    [size] = re.findall(r"^SizeOfStackReserve\s+([0-9a-fA-F]+)$", pe_headers(path), re.MULTILINE)
    return int(size, 16)


@pytest.mark.parametrize("name", ["ordergate.cp38-win_amd64.pyd", "labelpress.cp38-win_amd64.pyd",
                                  "ordergate-server.exe"])
def test_imports_only_the_system_the_c_runtime_and_python(name):
    imported = re.findall(r"^\tDLL Name: (.+)$", pe_headers(BUILD / name), re.MULTILINE)
    others = [dll for dll in imported if dll.lower() != "python38.dll"]
    assert len(others) < len(imported), "python38.dll is not imported: %s" % imported
    assert [dll for dll in others if not SYSTEM_AND_C_RUNTIME.fullmatch(dll)] == []


def test_the_launcher_reserves_the_stack_of_python_exe():
    assert stack_reserve(BUILD / "python" / "python.exe") == PYTHON_EXE_STACK
    assert stack_reserve(BUILD / "ordergate-server.exe") == PYTHON_EXE_STACK
