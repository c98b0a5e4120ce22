"""Units: packaging/windows/ordergate.wxs, scripts/windows_msi.py (the MSI).
The installer's tables as msiinfo lists them, and the installer under Wine
in a fresh prefix: a silent install for a line (files in Program Files, the
line's folders and keys under ProgramData, its service, the event source,
the firewall rule's custom action), an upgrade from an earlier build that
keeps the keys and the print logs, and a silent uninstall that removes the
service, the event source and the program files and keeps ProgramData.

Run by scripts/test-windows.sh (its own network namespace), with
ORDERGATE_WINDOWS_MSI naming the MSI and ORDERGATE_WINDOWS_ZIP the zip it
was made from."""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
import support  # noqa: E402
from wine_launcher import (PORT, PRINT_REPLY, RECORDING_LIBRARY, START_TIMEOUT,  # noqa: E402
                           ask, fresh_prefix, run_wine, sc, wait_for_query, windows_path)

ROOT = Path(__file__).resolve().parents[2]
MSI = Path(os.environ["ORDERGATE_WINDOWS_MSI"])
ZIP = Path(os.environ["ORDERGATE_WINDOWS_ZIP"])
LINE = "Line2"
INSTALL_TIMEOUT = 300
EVENT_SOURCE = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\ordergate"


def msi_table(path, table):
    """The table's rows as dicts by column name (msiinfo's export form: the
    names, the types, the key, then the rows)."""
    done = subprocess.run(["msiinfo", "export", str(path), table], check=True,
                          stdout=subprocess.PIPE, universal_newlines=True)
    lines = done.stdout.splitlines()
    names = lines[0].split("\t")
    return [dict(zip(names, line.split("\t"))) for line in lines[3:]]


def test_the_msi_holds_the_installers_tables():
    tables = subprocess.run(["msiinfo", "tables", str(MSI)], check=True, stdout=subprocess.PIPE,
                            universal_newlines=True).stdout.split()
    for table in ("File", "Component", "ServiceInstall", "ServiceControl", "CustomAction",
                  "Registry", "Shortcut", "Upgrade", "AppSearch"):
        assert table in tables
    [service] = msi_table(MSI, "ServiceInstall")
    assert service["Name"] == "[LINE]"
    assert service["Arguments"].startswith("service run --name [LINE] --workdir")
    actions = {row["Action"]: row for row in msi_table(MSI, "CustomAction")}
    assert "advfirewall firewall add rule" in actions["OpenFirewall"]["Target"]
    assert "new-keys --out" in actions["MakeKeys"]["Target"]
    [shortcut] = msi_table(MSI, "Shortcut")
    assert (shortcut["Directory_"], shortcut["Target"]) == ("ProgramMenuFolder", "[#page_url]")
    properties = {row["Property"]: row["Value"] for row in msi_table(MSI, "Property")}
    assert properties["LINE"] == "Line1" and properties["PORT"] == str(PORT)
    # Every file of the zip is installed.
    with zipfile.ZipFile(ZIP) as bundle:
        zipped = {Path(n).name for n in bundle.namelist() if not n.endswith("/")}
    installed = {row["FileName"].split("|")[-1] for row in msi_table(MSI, "File")}
    assert zipped <= installed


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    """A fresh Wine prefix, kept running by a console as in the zip's tests."""
    root = tmp_path_factory.mktemp("msi-prefix")
    with fresh_prefix(root, root / "wine.log") as env:
        yield env, root


def msiexec(env, root, *args):
    """msiexec silently, with its verbose log returned."""
    log = root / "msiexec.log"
    done = run_wine("msiexec", *args, "/qn", "/l*v", windows_path(log), env=env,
                    timeout=INSTALL_TIMEOUT)
    data = log.read_bytes() if log.exists() else b""
    # Windows writes the log in UTF-16 with its mark, Wine in 8-bit text.
    text = data.decode("utf-16" if data.startswith(b"\xff\xfe") else "utf-8", errors="replace")
    assert done.returncode == 0, text[-3000:]
    return text


def drive_c(env):
    return Path(env["WINEPREFIX"]) / "drive_c"


def earlier_build(tmp_path):
    """The installer of an earlier release made from the same zip."""
    earlier = tmp_path / "ordergate-0.9.0-x64.msi"
    subprocess.run([sys.executable, str(ROOT / "scripts" / "windows_msi.py"), str(ZIP), "0.9.0",
                    str(earlier)], check=True, stdout=subprocess.DEVNULL)
    return earlier


def test_installs_upgrades_and_uninstalls_silently(prefix, tmp_path):
    env, root = prefix
    program = drive_c(env) / "Program Files" / "ordergate"
    data = drive_c(env) / "ProgramData" / "ordergate" / LINE
    installed = msiexec(env, root, "/i", windows_path(earlier_build(tmp_path)), "LINE=" + LINE,
                        "PRINTER=TSC TE210")
    assert (program / "ordergate-server.exe").is_file() and (program / "python38.dll").is_file()
    for folder in ("libs", "printlog", "labels"):
        assert (data / folder).is_dir()
    keys = (data / "keys.env").read_text()
    assert [line.partition("=")[0] for line in keys.splitlines()] == [
        "ORDERGATE_PRINT_KEY", "ORDERGATE_FEED_KEY"]
    assert "STATE" in sc(env, "query", LINE)
    # What wixl has no element for ran: the firewall rule, the keys' ACL, the restarts.
    for action in ("OpenFirewall", "LockKeys", "SetRecovery"):
        assert re.search(r"Action ended [\d:]+: %s\. Return value 1\." % action, installed)
    assert run_wine("reg", "query", EVENT_SOURCE, env=env).returncode == 0
    assert "URL=http://127.0.0.1:8631/" in (program / "ordergate page.url").read_text()

    # The line served once the printer library is in its libs\.
    shutil.copyfile(RECORDING_LIBRARY, data / "libs" / "TSCLIB.dll")
    run_wine("sc", "start", LINE, env=env)
    print_key = dict(line.split("=", 1) for line in keys.splitlines())["ORDERGATE_PRINT_KEY"]
    with support.connect_when_listening(
            lambda: socket.create_connection(("127.0.0.1", PORT), timeout=10),
            START_TIMEOUT, "the installed service to listen") as connection:
        assert ask(connection, b"hello tcp") == b"yes tcp"
        assert ask(connection, json.dumps({"shakekey": print_key, "id": "M1"}).encode()) == \
            PRINT_REPLY
    logs = sorted(p.name for p in (data / "printlog").iterdir())
    assert logs and logs[0].startswith("M1_")

    # The upgrade keeps the line's keys and print logs and runs the new files.
    upgraded = msiexec(env, root, "/i", windows_path(MSI))
    assert (data / "keys.env").read_text() == keys
    assert sorted(p.name for p in (data / "printlog").iterdir()) == logs
    assert "STATE" in sc(env, "query", LINE)
    assert "RemoveExistingProducts" in upgraded

    msiexec(env, root, "/x", windows_path(MSI))
    # Wine's installer may return while the service finishes its stop; it
    # is deleted once stopped.
    wait_for_query(env, LINE, lambda shown: "STATE" not in shown, START_TIMEOUT,
                   "the service is still there")
    assert run_wine("reg", "query", EVENT_SOURCE, env=env).returncode != 0
    assert not (program / "ordergate-server.exe").exists(), sorted(p.name for p in program.iterdir())
    assert (data / "keys.env").read_text() == keys  # ProgramData stays
    assert sorted(p.name for p in (data / "printlog").iterdir()) == logs
