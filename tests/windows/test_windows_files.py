"""Units: the Windows build's files: launcher/CMakeLists.txt, CMakeLists.txt (linking, stack).
The Windows files as a plant receives them, read from their PE headers
with mingw's objdump: statically linked, they import only the system
(KERNEL32, ADVAPI32), the C runtime and python38.dll (the journal's writer
also the interpreter's sqlite3.dll), except the launcher's executable,
which imports no python38.dll (it loads it from the home it finds); the launcher reserves the stack that python.exe reserves, which
every connection thread gets too.

Run by scripts/test-windows.sh, with ORDERGATE_WINDOWS_BUILD naming the
Windows build folder."""
import os
import re
import subprocess
from pathlib import Path

import pytest

BUILD = Path(os.environ["ORDERGATE_WINDOWS_BUILD"])
ROOT = Path(__file__).resolve().parents[2]
OBJDUMP = "x86_64-w64-mingw32-objdump"
SYSTEM_AND_C_RUNTIME = re.compile(
    r"kernel32\.dll|advapi32\.dll|msvcrt\.dll|api-ms-win-crt-[a-z0-9-]+\.dll", re.IGNORECASE)
PYTHON_EXE_STACK = 2_000_000


def pe_headers(path):
    return subprocess.run([OBJDUMP, "-p", str(path)], check=True, stdout=subprocess.PIPE,
                          universal_newlines=True).stdout


def stack_reserve(path):
    [size] = re.findall(r"^SizeOfStackReserve\s+([0-9a-fA-F]+)$", pe_headers(path), re.MULTILINE)
    return int(size, 16)


@pytest.mark.parametrize("name, imports_python, runtime", [
    ("ordergate.cp38-win_amd64.pyd", True, ()), ("labelpress.cp38-win_amd64.pyd", True, ()),
    ("ordergate_journal_writer.cp38-win_amd64.pyd", True, ("sqlite3.dll",)),
    ("ordergate-server.dll", True, ()), ("ordergate-server.exe", False, ())])
def test_imports_only_the_system_the_c_runtime_and_python(name, imports_python, runtime):
    imported = re.findall(r"^\tDLL Name: (.+)$", pe_headers(BUILD / name), re.MULTILINE)
    others = [dll for dll in imported if dll.lower() != "python38.dll"]
    assert [dll for dll in others if dll.lower() in runtime] == list(runtime), imported
    others = [dll for dll in others if dll.lower() not in runtime]
    assert (len(others) < len(imported)) == imports_python, imported
    assert [dll for dll in others if not SYSTEM_AND_C_RUNTIME.fullmatch(dll)] == []


def release():
    return re.search(r'^version = "(.+)"', (ROOT / "pyproject.toml").read_text(),
                     re.MULTILINE).group(1)


def test_the_launcher_carries_its_manifest_and_version():
    data = (BUILD / "ordergate-server.exe").read_bytes()
    assert b"<longPathAware" in data and b">true</longPathAware>" in data
    assert b"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" in data  # Windows 10 and 11
    # Not Windows 7, 8 or 8.1, where the interpreter needs a C runtime update.
    for older in (b"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                  b"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                  b"{1f676c76-80e1-4239-95bb-83d0f6d0da78}"):
        assert older not in data
    assert ("ProductVersion\0" + release()).encode("utf-16-le") in data


# Every PE file of the project says its release and its own name in the
# version resource that Explorer's Details tab and installers read.
@pytest.mark.parametrize("name", [
    "ordergate-server.exe", "ordergate-server.dll", "ordergate.cp38-win_amd64.pyd",
    "labelpress.cp38-win_amd64.pyd", "ordergate_layout.cp38-win_amd64.pyd",
    "ordergate_journal_writer.cp38-win_amd64.pyd"])
def test_every_file_of_the_project_carries_the_release(name):
    data = (BUILD / name).read_bytes()
    for field, value in (("FileVersion", release()), ("OriginalFilename", name)):
        # The key's end, then padding to four bytes, then the value.
        pattern = b"%s\0\0(\0\0)?%s\0\0" % (re.escape(field.encode("utf-16-le")),
                                              re.escape(value.encode("utf-16-le")))
        assert re.search(pattern, data), field


def test_the_launcher_reserves_the_stack_of_python_exe():
    assert stack_reserve(BUILD / "python" / "python.exe") == PYTHON_EXE_STACK
    assert stack_reserve(BUILD / "ordergate-server.exe") == PYTHON_EXE_STACK
