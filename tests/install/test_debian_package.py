"""Units: scripts/build-deb.sh, packaging/ (the unit, the Debian package's files).
The Debian package in a root of its own: the machine's file system under an
overlay whose changes stay on a tmpfs of a private mount namespace (the
machine is never changed), with a network namespace of its own. The package
installs there with dpkg, creates its user, serves a print order as that user
with the unit's own commands and a line's settings file, and is removed and
purged. lintian finds no error in it; its unit passes `systemd-analyze
verify` and rates 2.0 or lower in `systemd-analyze security`.

The tests share one installation and run in the order of this file: the last
one removes and purges the package."""
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "python"))  # the helpers shared with the tests
from support import wait_for  # noqa: E402
from process_group import stop_group  # noqa: E402

VERSION = re.search(r'^version = "(.*)"$', (ROOT / "pyproject.toml").read_text(), re.M).group(1)
DEB = ROOT / "dist" / ("ordergate_%s_amd64.deb" % VERSION)
UNIT = "/lib/systemd/system/ordergate@.service"
WEB_UNIT = "/lib/systemd/system/ordergate-web.service"
LINE = "line1"
WAIT = 20.0

# The root's commands see Debian's programs only, and no CUPS daemon (support).
ENVIRONMENT = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8",
               "CUPS_SERVER": os.environ["CUPS_SERVER"]}

pytestmark = [pytest.mark.slow,
              pytest.mark.skipif(not DEB.is_file(), reason="%s is not built (make deb)" % DEB)]

# Runs in the new namespaces: the overlay root with the machine's /proc,
# /dev and /sys, loopback up; then waits until the test ends it.
SET_UP = """
set -e
mount -t tmpfs tmpfs "$1"
mkdir "$1/upper" "$1/work" "$1/root"
mount -t overlay -o lowerdir=/,upperdir="$1/upper",workdir="$1/work" overlay "$1/root"
for folder in proc dev sys; do mount --rbind "/$folder" "$1/root/$folder"; done
ip link set lo up
echo ready
exec sleep 900
"""


class OverlayRoot:
    def __init__(self):
        self.folder = Path(tempfile.mkdtemp(prefix="ordergate-deb-"))
        self.root = self.folder / "root"
        self.holder = subprocess.Popen(
            ["unshare", "--mount", "--net", "--propagation", "private", "sh", "-c", SET_UP, "sh",
             str(self.folder)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if self.holder.stdout.readline() != b"ready\n":
            self.close()
            raise AssertionError("no overlay root: %s" % self.holder.stderr.read().decode())

    def command(self, argv):
        return ["nsenter", "--target", str(self.holder.pid), "--mount", "--net", "--",
                "chroot", str(self.root), *argv]

    def run(self, *argv, check=True):
        done = subprocess.run(self.command(argv), env=ENVIRONMENT, capture_output=True, text=True,
                              timeout=300)
        if check:
            assert done.returncode == 0, "%s: %s%s" % (argv, done.stdout, done.stderr)
        return done

    def exists(self, path):
        return self.run("test", "-e", path, check=False).returncode == 0

    def read(self, path):
        return self.run("cat", path).stdout

    def close(self):
        self.holder.kill()
        self.holder.wait(timeout=WAIT)
        self.holder.stdout.close()
        self.holder.stderr.close()
        shutil.rmtree(self.folder)


@pytest.fixture(scope="module")
def root():
    overlay = OverlayRoot()
    try:
        overlay.run("dpkg", "-i", str(DEB))
        yield overlay
    finally:
        overlay.close()


def test_lintian_finds_no_error():
    done = subprocess.run(["lintian", "--fail-on", "error", str(DEB)], capture_output=True,
                          text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
    assert not [line for line in done.stdout.splitlines() if line.startswith("E:")]
    # Every program in /usr/bin has its manual page.
    assert "no-manual-page" not in done.stdout


def test_the_package_brings_its_files_and_its_user(root):
    for path in ("/usr/bin/ordergate-server", "/usr/bin/ordergate-order-client", "/usr/bin/tsplrender",
                 "/usr/bin/ordergate-web", "/usr/lib/ordergate/TSCLIB.dll", UNIT, WEB_UNIT,
                 "/etc/ordergate/example.env"):
        assert root.exists(path), path
    [documentation] = unit_settings(root.read(UNIT))["Documentation"]
    assert root.exists(documentation[len("file://"):]), documentation
    name, _, uid, _, _, home, shell = root.run("getent", "passwd", "ordergate").stdout.strip().split(":")
    assert int(uid) < 1000 and home == "/var/lib/ordergate" and shell == "/usr/sbin/nologin"
    # Debian's interpreter finds the modules, and the launcher its interpreter.
    root.run("python3", "-c", "import ordergate, labelpress, ordergate_journal, ordergate_web")
    assert "--password-file" in root.run("ordergate-web", "--help").stdout
    assert root.run("ordergate-server", "--version").stdout == "ordergate-server %s\n" % VERSION
    # Outside a working folder the status tool finds the package's library.
    assert root.run("ordergate-printer-status", "virtual:Line 1").stdout == "virtual:Line 1: ready\n"


@pytest.mark.parametrize("unit", [UNIT, WEB_UNIT])
def test_the_unit_verifies_and_is_hardened(root, unit):
    instance = "/tmp/%s" % os.path.basename(unit).replace("@", "@" + LINE)
    root.run("cp", unit, instance)
    root.run("systemd-analyze", "verify", instance)
    rated = root.run("systemd-analyze", "security", "--offline=true", instance).stdout
    score = float(re.search(r"Overall exposure level for \S+: ([0-9.]+)", rated).group(1))
    print("systemd-analyze security --offline=true: %.1f" % score)
    assert score <= 2.0


def unit_settings(unit_text):
    """The unit's settings by name, each name's values in order."""
    settings = {}
    for line in unit_text.splitlines():
        name, equals, value = line.partition("=")
        if equals and not line.startswith("#"):
            settings.setdefault(name, []).append(value)
    return settings


def line_environment(root, unit):
    """The environment systemd gives the line's service: the unit's
    Environment= lines, then its EnvironmentFile (which wins)."""
    environment = dict(value.split("=", 1) for value in unit.get("Environment", []))
    [settings_file] = unit["EnvironmentFile"]
    for line in root.read(settings_file.replace("%i", LINE)).splitlines():
        if line and not line.startswith("#"):
            name, _, value = line.partition("=")
            environment[name] = value
    return environment


def command_line(value, environment):
    """An Exec line's words, with $NAME split into words as systemd does."""
    words = []
    for word in shlex.split(value):
        if word.startswith("$"):
            words.extend(environment.get(word[1:], "").split())
        else:
            words.append(word)
    return words


def test_a_line_serves_as_the_ordergate_user(root):
    done = root.run("ordergate-order-client", "--line", LINE, "new-keys", "--server-args", "--port 12345")
    assert "wrote /etc/ordergate/%s.env" % LINE in done.stderr
    assert root.run("stat", "-c", "%a %U %G", "/etc/ordergate/%s.env" % LINE).stdout == "640 root ordergate\n"
    unit = unit_settings(root.read(UNIT))
    environment = line_environment(root, unit)
    environment.update(PATH=ENVIRONMENT["PATH"], CUPS_SERVER=ENVIRONMENT["CUPS_SERVER"])
    [work_dir] = [value.replace("%i", LINE) for value in unit["WorkingDirectory"]]
    # What systemd does for StateDirectory=, User= and ExecStartPre=.
    root.run("install", "-d", "-o", "ordergate", "-g", "ordergate", "-m", "750", work_dir)
    as_user = ["runuser", "-u", "ordergate", "--", "env", "-i", "--chdir", work_dir,
               *("%s=%s" % item for item in environment.items())]
    for value in unit["ExecStartPre"]:
        root.run(*as_user, *command_line(value, environment))
    [start] = unit["ExecStart"]
    server = subprocess.Popen(root.command(as_user + command_line(start, environment)), env=ENVIRONMENT,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    try:
        def probed():
            assert server.poll() is None, server.stderr.read().decode()
            return root.run("ordergate-order-client", "--line", LINE, "--timeout", "5", "probe",
                            check=False).returncode == 0
        wait_for(probed, WAIT, "the line's server to answer")
        printed = root.run("ordergate-order-client", "--line", LINE, "--id", "D1", "print")
        assert "label picture: %s/labels/" % work_dir in printed.stdout
    finally:
        _, err = stop_group(server, WAIT)
    assert server.returncode == 0, err.decode()
    assert b"warning" not in err and b"Error" not in err, err.decode()
    assert "提取的id:D1" in root.read(work_dir + "/tcpserve.log")
    [saved] = root.run("find", work_dir + "/printlog", "-type", "f").stdout.split()
    assert root.run("stat", "-c", "%U", saved).stdout == "ordergate\n"
    assert json.loads(root.read(saved))["id"] == "D1"
    journal = root.run("python3", "-c", "import sqlite3, sys; print(sqlite3.connect(sys.argv[1])"
                       ".execute('SELECT order_id, outcome FROM orders').fetchall())",
                       work_dir + "/journal.sqlite3").stdout
    assert journal == "[('D1', 'printed')]\n"


def test_removal_keeps_the_settings_and_purge_keeps_the_print_log(root):
    root.run("dpkg", "-r", "ordergate")
    assert not root.exists("/usr/bin/ordergate-server")
    assert not root.exists(UNIT)
    assert root.exists("/etc/ordergate/example.env") and root.exists("/etc/ordergate/%s.env" % LINE)
    purged = root.run("dpkg", "-P", "ordergate")
    assert "print logs in /var/lib/ordergate are kept" in purged.stderr
    assert not root.exists("/etc/ordergate")
    assert root.run("find", "/var/lib/ordergate/%s/printlog" % LINE, "-type", "f").stdout.strip()
    assert root.run("dpkg", "-s", "ordergate", check=False).returncode != 0
