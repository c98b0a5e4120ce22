"""Units: scripts/install.sh, mk/install.mk, mk/dist.mk (the wheels, the sdist).
`make install` with Debian's own CPython 3.11 into a temporary prefix,
without a network: the installed launcher, run as an unprivileged user in a
working folder of its own and in a network namespace of its own, answers and
prints. Each wheel installs offline into a fresh virtual environment, and the
sdist builds one."""
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "python"))  # the helpers shared with the tests
from support import NATIVE, NetworkNamespace, connect_when_listening  # noqa: E402
from process_group import stop_group  # noqa: E402

PYTHON = os.environ.get("INSTALL_TEST_PYTHON", "/usr/bin/python3.11")
DIST = ROOT / "dist"
VERSION = re.search(r'^version = "(.*)"$', (ROOT / "pyproject.toml").read_text(), re.M).group(1)
USER = "nobody"
PORT = 12345
WAIT = 20.0
PRINT_KEY = "install-print-key-01"                  # 20 characters
FEED_KEY = "install-feed-order-key-000000000001"   # 35 characters
PRINT_REPLY = b"{'code': 1, 'msg': 'Receive print order, start to print.Please check printout result!'}"

pytestmark = [pytest.mark.slow,
              pytest.mark.skipif(not os.path.exists(PYTHON), reason=PYTHON + " is not installed")]


def open_folder():
    """A folder that every user can enter (pytest's own are its owner's only)."""
    folder = Path(tempfile.mkdtemp(prefix="ordergate-install-"))
    folder.chmod(0o755)
    return folder


@pytest.fixture(scope="module")
def prefix():
    folder = open_folder()
    subprocess.run(["unshare", "--net", str(ROOT / "scripts" / "install.sh"), str(folder), PYTHON,
                    str(NATIVE), str(DIST), str(ROOT / "build" / "man")], check=True, timeout=900)
    yield folder
    shutil.rmtree(folder)


@pytest.fixture
def work_dir(prefix):
    folder = open_folder()
    for name in ("libs", "printlog", "labels"):
        (folder / name).mkdir()
    shutil.copyfile(prefix / "lib" / "TSCLIB.dll", folder / "libs" / "TSCLIB.dll")
    subprocess.run(["chown", "-R", "%s:" % USER, str(folder)], check=True)
    yield folder
    shutil.rmtree(folder)


def test_the_layout_points_nowhere_into_the_build(prefix):
    for name in ("bin/ordergate-server", "bin/tsplrender", "bin/ordergate-order-client",
                 "bin/ordergate-printer-status", "lib/TSCLIB.dll", "share/ordergate/ordergate@.service",
                 "share/ordergate/example.env"):
        assert (prefix / name).is_file(), name
    launcher = prefix / "venv" / "bin" / "ordergate-server"
    dynamic = subprocess.run(["readelf", "-d", str(launcher)], capture_output=True, text=True,
                             check=True).stdout
    assert str(ROOT) not in dynamic and "/root" not in dynamic
    unit = (prefix / "share" / "ordergate" / "ordergate@.service").read_text()
    assert "ExecStart=%s/bin/ordergate-server " % prefix in unit
    assert "ln -sfn %s/lib/TSCLIB.dll " % prefix in unit


def test_the_prefixs_unit_verifies(prefix, tmp_path):
    instance = tmp_path / "ordergate@line1.service"
    shutil.copyfile(prefix / "share" / "ordergate" / "ordergate@.service", instance)
    done = subprocess.run(["systemd-analyze", "verify", str(instance)], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr


def interpreters():
    """Each interpreter a wheel is built for: the build's CPython 3.8 (the
    home of .venv) and Debian's."""
    home = re.search(r"^home = (.*)$", (ROOT / ".venv" / "pyvenv.cfg").read_text(), re.M).group(1)
    return [(Path(home) / "python3", "cp38"), (Path(PYTHON), "cp311")]


@pytest.mark.parametrize("python, tag", interpreters(), ids=["cp38", "cp311"])
def test_a_wheel_installs_offline_into_a_fresh_environment(tmp_path, python, tag):
    wheel = DIST / ("ordergate-%s-%s-%s-linux_x86_64.whl" % (VERSION, tag, tag))
    venv = tmp_path / "venv"
    script = ('"$1" -m venv "$2" && "$2/bin/python" -m pip install -q --disable-pip-version-check '
              '--no-index "$3" && "$2/bin/python" -c "import ordergate, labelpress" '
              '&& "$2/bin/ordergate-server" --version')
    done = subprocess.run(["unshare", "--net", "sh", "-c", script, "sh", str(python), str(venv), str(wheel)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "ordergate-server %s\n" % VERSION


def connect(netns, process):
    """A connection to the launcher's port once it takes one."""
    def attempt():
        assert process.poll() is None, "the launcher exited with %d" % process.returncode
        return netns.connect(PORT, WAIT)
    return connect_when_listening(attempt, WAIT, "the launcher to listen")


def serve(launcher, work_dir):
    """Starts the launcher as USER in work_dir on port 12345 of a network
    namespace of its own, sends the probe and a print order, stops it with
    SIGINT; the replies, the exit status, standard output and error."""
    # Only what the service needs, and the tests' CUPS_SERVER (support).
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "ORDERGATE_PRINT_KEY": PRINT_KEY,
           "ORDERGATE_FEED_KEY": FEED_KEY, "CUPS_SERVER": os.environ["CUPS_SERVER"]}
    replies = []
    with NetworkNamespace() as netns:
        process = netns.run(["runuser", "-u", USER, "--", str(launcher)], cwd=work_dir, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)
        try:
            with connect(netns, process) as connection:
                order = {"shakekey": PRINT_KEY, "id": "S1", "kh": "客户甲", "mzh": "1012kg"}
                for message in (b"hello tcp", json.dumps(order).encode()):
                    connection.sendall(message)
                    replies.append(connection.recv(1024))
        finally:
            out, err = stop_group(process, WAIT)
    return replies, process.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def test_the_installed_launcher_serves_as_an_unprivileged_user(prefix, work_dir):
    replies, code, stdout, stderr = serve(prefix / "bin" / "ordergate-server", work_dir)
    assert replies == [b"yes tcp", PRINT_REPLY], stderr
    assert code == 0, stderr
    assert stdout.splitlines()[:2] == ["TCP服务器启动，接受打印指令...", "Server listening on 0.0.0.0:12345"]
    assert "warning" not in stderr
    [saved] = (work_dir / "printlog").iterdir()
    assert json.loads(saved.read_text()) == {"id": "S1", "kh": "客户甲", "mzh": "1012kg"}
    assert saved.stat().st_uid == (work_dir / "printlog").stat().st_uid != 0
    [picture] = (work_dir / "labels" / "Microsoft_XPS_Document_Writer").glob("*.png")
    assert picture.stat().st_size > 0
    ordered = subprocess.run([str(prefix / "bin" / "ordergate-order-client"), "--help"],
                             capture_output=True, text=True, timeout=30)
    assert ordered.returncode == 0 and "new-keys" in ordered.stdout
    # Outside a working folder the status tool finds the installed library.
    status = subprocess.run([str(prefix / "bin" / "ordergate-printer-status"), "virtual:Line 1"], cwd=prefix,
                            capture_output=True, text=True, timeout=30)
    assert (status.returncode, status.stdout) == (0, "virtual:Line 1: ready\n"), status.stderr


INSTALLED_COMMANDS = ["ordergate-server", "ordergate-label", "ordergate-order-client",
                      "ordergate-printer-status", "ordergate-web", "tsplrender"]


def test_the_prefix_has_each_commands_manual_page_and_the_pages_unit(prefix):
    for command in INSTALLED_COMMANDS:
        assert (prefix / "bin" / command).is_file()
        page = (prefix / "share" / "man" / "man1" / (command + ".1")).read_text()
        assert '.TH %s "1"' % command.upper() in page and "\\-\\-help" in page
    unit = (prefix / "share" / "ordergate" / "ordergate-web.service").read_text()
    assert "ExecStart=%s/bin/ordergate-web " % prefix in unit


def test_a_wheel_makes_a_working_folder_that_prints(tmp_path):
    """pip install of the build's wheel offline, then the three commands a
    newcomer types: init, the server in the folder, a print order."""
    python, tag = interpreters()[0]
    [wheel] = DIST.glob("ordergate-%s-%s-%s-linux_x86_64.whl" % (VERSION, tag, tag))
    venv = tmp_path / "venv"
    subprocess.run(["unshare", "--net", str(python), "-m", "venv", str(venv)], check=True, timeout=300)
    subprocess.run(["unshare", "--net", str(venv / "bin" / "python"), "-m", "pip", "install", "-q",
                    "--disable-pip-version-check", "--no-index", str(wheel)], check=True, timeout=300)
    bin_dir = venv / "bin"
    env = {"PATH": "%s:/usr/bin:/bin" % bin_dir, "CUPS_SERVER": os.environ["CUPS_SERVER"]}
    made = subprocess.run(["ordergate-server", "init", "line1"], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=60)
    assert made.returncode == 0, made.stderr
    line = tmp_path / "line1"
    with NetworkNamespace() as netns:
        server = netns.run(["ordergate-server"], cwd=line, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        try:
            connect(netns, server).close()
            client = netns.run(["ordergate-order-client", "print"], cwd=line, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            out, err = client.communicate(timeout=60)
        finally:
            stop_group(server, WAIT)
    assert client.returncode == 0, err
    assert out.decode().startswith("{'code': 1, ")
    [picture] = [l.split(": ", 1)[1] for l in out.decode().splitlines() if l.startswith("label picture: ")]
    assert (line / picture).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    # Without Flask the page says in one line how to get it.
    web = subprocess.run(["ordergate-web"], cwd=line, env=env, capture_output=True, text=True, timeout=60)
    assert web.returncode == 1 and len(web.stderr.splitlines()) == 1, web.stderr
    assert "pip install 'ordergate[web]'" in web.stderr and "Traceback" not in web.stderr


def test_the_sdist_builds_a_wheel_offline_and_holds_nothing_built(tmp_path):
    sdist = DIST / ("ordergate-%s.tar.gz" % VERSION)
    with tarfile.open(sdist) as archive:
        tops = {name.split("/")[1] for name in archive.getnames() if name.count("/") >= 1}
    assert not tops & {"build", "dist", ".venv", ".venv-new", ".venv-deb", ".git"}
    done = subprocess.run(["unshare", "--net", str(ROOT / ".venv" / "bin" / "python"), "-m", "pip", "wheel",
                           "-q", "--no-deps", "--no-build-isolation", "--no-index", "-w", str(tmp_path),
                           str(sdist)], cwd=tmp_path, env=dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL="4"),
                          capture_output=True, text=True, timeout=900)
    assert done.returncode == 0, done.stderr
    [wheel] = tmp_path.glob("ordergate-%s-cp38-cp38-linux_x86_64.whl" % VERSION)
    with zipfile.ZipFile(wheel) as built:
        assert "ordergate-%s.data/scripts/ordergate-server" % VERSION in built.namelist()
