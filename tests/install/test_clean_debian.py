"""Units: Makefile, scripts/bootstrap.sh, scripts/apt-packages.txt (a newcomer's first run).
The README's commands on a clean Debian 12 as root: debootstrap's minimal
system (kept in build/clean-debian/base for the next run) under an overlay
of its own, `apt-get install make`, the source tree copied in; then what
`make run` builds, with the network; `make run` itself in a network
namespace of its own until the probe answers and `make order` prints; and
`make check`. Run by `make test-clean-debian` (mk/install.mk)."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "python"))  # the helpers shared with the tests
from support import NetworkNamespace, connect_when_listening  # noqa: E402
from process_group import stop_group  # noqa: E402

CACHE = ROOT / "build" / "clean-debian"
BASE = CACHE / "base"
SUITE = "bookworm"
MIRROR = "http://deb.debian.org/debian"
PORT = 12345
WAIT = 20.0
# The first run fetches and builds everything; each step has a bound.
BUILD_SECONDS = 3600
ENVIRONMENT = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
               "HOME": "/root", "LANG": "C.UTF-8", "DEBIAN_FRONTEND": "noninteractive",
               "JOBS": "4",
               # pip trusts the system's authorities, as on this machine.
               "PIP_CERT": "/etc/ssl/certs/ca-certificates.crt"}

pytestmark = [pytest.mark.slow,
              pytest.mark.skipif(shutil.which("debootstrap") is None, reason="no debootstrap"),
              pytest.mark.skipif(os.geteuid() != 0, reason="debootstrap and chroot need root")]

# Runs in a mount namespace of its own: the overlay root over the cached
# base with the machine's /proc, /dev and /sys, its name server and its
# site's certificate authorities (which the ca-certificates package adds to
# the system's when it installs); then waits until the test ends it.
SET_UP = """
set -e
mkdir -p "$2/upper" "$2/work" "$2/root"
mount -t overlay -o lowerdir="$1",upperdir="$2/upper",workdir="$2/work" overlay "$2/root"
for folder in proc dev sys; do mount --rbind "/$folder" "$2/root/$folder"; done
mount -t tmpfs tmpfs "$2/root/tmp"
cp /etc/resolv.conf "$2/root/etc/resolv.conf"
mkdir -p "$2/root/usr/local/share/ca-certificates"
cp -r /usr/local/share/ca-certificates/. "$2/root/usr/local/share/ca-certificates/"
echo ready
exec sleep 7200
"""


def base_system():
    """The minimal Debian of the archive, made once and kept."""
    done = BASE / ".complete"
    if done.is_file():
        return BASE
    shutil.rmtree(BASE, ignore_errors=True)
    making = CACHE / "base.making"
    shutil.rmtree(making, ignore_errors=True)
    making.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["debootstrap", "--variant=minbase", SUITE, str(making), MIRROR], check=True,
                   capture_output=True, timeout=BUILD_SECONDS)
    making.rename(BASE)
    done.touch()
    return BASE


class CleanRoot:
    """A fresh root over the base system, for one test run."""

    def __init__(self, base):
        self.folder = Path(tempfile.mkdtemp(prefix="run-", dir=str(CACHE)))
        self.root = self.folder / "root"
        self.holder = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c", SET_UP, "sh", str(base),
             str(self.folder)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if self.holder.stdout.readline() != b"ready\n":
            self.close()
            raise AssertionError("no clean root: %s" % self.holder.stderr.read().decode())

    def command(self, script):
        return ["nsenter", "--target", str(self.holder.pid), "--mount", "--", "chroot",
                str(self.root), "sh", "-c", script]

    def run(self, script, seconds=BUILD_SECONDS):
        started = time.monotonic()
        done = subprocess.run(self.command(script), env=ENVIRONMENT, capture_output=True,
                              timeout=seconds)
        done.stdout = done.stdout.decode("utf-8", "replace")  # a test's output may be any bytes
        done.stderr = done.stderr.decode("utf-8", "replace")
        assert done.returncode == 0, "%s: %s%s" % (script, done.stdout[-4000:], done.stderr[-4000:])
        return done, time.monotonic() - started

    def copy_source_tree(self):
        """The files git tracks, as they are in the working tree."""
        files = subprocess.run(["git", "ls-files", "-z"], cwd=str(ROOT), capture_output=True,
                               check=True, timeout=60).stdout
        tar = subprocess.Popen(["tar", "--null", "--ignore-failed-read", "-T", "-", "-cf", "-"],
                               cwd=str(ROOT), stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        unpack = subprocess.Popen(self.command("mkdir -p /src && tar -xf - -C /src"),
                                  stdin=tar.stdout)
        tar.stdout.close()
        tar.communicate(files, timeout=300)
        assert unpack.wait(timeout=300) == 0 and tar.returncode == 0

    def close(self):
        self.holder.kill()
        self.holder.wait(timeout=WAIT)
        self.holder.stdout.close()
        self.holder.stderr.close()
        subprocess.run(["rm", "-rf", "--one-file-system", str(self.folder)], timeout=600)


@pytest.fixture(scope="module")
def root():
    clean = CleanRoot(base_system())
    try:
        # What the README asks for before its commands.
        clean.run("apt-get update -qq && apt-get install -y -qq --no-install-recommends make >/dev/null")
        clean.copy_source_tree()
        yield clean
    finally:
        clean.close()


def probe_answers(netns, server):
    def attempt():
        assert server.poll() is None, "make run exited with %d" % server.returncode
        return netns.connect(PORT, WAIT)
    with connect_when_listening(attempt, BUILD_SECONDS, "make run to listen") as connection:
        connection.sendall(b"hello tcp")
        return connection.recv(64)


def test_make_run_serves_and_make_order_prints(root):
    # What `make run` builds first, with the network (it asks apt and PyPI).
    built, seconds = root.run("cd /src && make bootstrap build-native build-py")
    print("\nclean Debian: make run's first build took %.0f s" % seconds)
    assert "Python 3.11" in built.stdout  # no CPython 3.8 there: the system's python3
    with NetworkNamespace() as netns:
        server = netns.run(root.command("cd /src && exec make run"), env=ENVIRONMENT,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           start_new_session=True)
        try:
            assert probe_answers(netns, server) == b"yes tcp"
            # The interpreter it chose is remembered: no PYTHON= needed.
            order = netns.run(root.command("cd /src && make order"), env=ENVIRONMENT,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            out, err = order.communicate(timeout=120)
        finally:
            stop_group(server, WAIT)
    assert order.returncode == 0, err
    assert out.decode().startswith("{'code': 1, ") and "label picture: " in out.decode()


def test_make_check_passes(root):
    done, seconds = root.run("cd /src && make check JOBS=4")
    print("\nclean Debian: make check took %.0f s" % seconds)
    assert " passed" in done.stdout
