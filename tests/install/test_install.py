"""`make install` with Debian's own CPython 3.11 into a temporary prefix: the
installed launcher, run as an unprivileged user in a working folder of its
own and in a network namespace of its own, answers and prints."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
NATIVE = Path(os.environ.get("ORDERGATE_NATIVE_BUILD", ROOT / "build" / "native"))
PYTHON = os.environ.get("INSTALL_TEST_PYTHON", "/usr/bin/python3.11")
USER = "nobody"
PRINT_REPLY = "{'code': 1, 'msg': 'Receive print order, start to print.Please check printout result!'}"

pytestmark = pytest.mark.skipif(not os.path.exists(PYTHON), reason=PYTHON + " is not installed")


def open_folder():
    """A folder that every user can enter (pytest's own are its owner's only)."""
    folder = Path(tempfile.mkdtemp(prefix="ordergate-install-"))
    folder.chmod(0o755)
    return folder


@pytest.fixture(scope="module")
def prefix():
    folder = open_folder()
    subprocess.run([str(ROOT / "scripts" / "install.sh"), str(folder), PYTHON, str(NATIVE)],
                   check=True, timeout=900)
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
                 "lib/TSCLIB.dll", "share/ordergate/ordergate.service"):
        assert (prefix / name).is_file(), name
    launcher = prefix / "venv" / "bin" / "ordergate-server"
    dynamic = subprocess.run(["readelf", "-d", str(launcher)], capture_output=True, text=True,
                             check=True).stdout
    assert str(ROOT) not in dynamic and "/root" not in dynamic
    unit = (prefix / "share" / "ordergate" / "ordergate.service").read_text()
    assert "ExecStart=%s/bin/ordergate-server " % prefix in unit


def test_the_installed_launcher_serves_as_an_unprivileged_user(prefix, work_dir):
    ran = subprocess.run(["unshare", "-n", sys.executable, str(Path(__file__).with_name(
        "serve_in_namespace.py")), str(prefix / "bin" / "ordergate-server"), str(work_dir), USER],
        capture_output=True, text=True, timeout=120)
    assert ran.returncode == 0, ran.stderr
    result = json.loads(ran.stdout)
    assert result["replies"] == ["yes tcp", PRINT_REPLY], result["stderr"]
    assert result["returncode"] == 0, result["stderr"]
    assert result["stdout"].splitlines()[:2] == ["TCP服务器启动，接受打印指令...",
                                                 "Server listening on 0.0.0.0:12345"]
    assert "warning" not in result["stderr"]
    [saved] = (work_dir / "printlog").iterdir()
    assert json.loads(saved.read_text()) == {"id": "S1", "kh": "客户甲", "mzh": "1012kg"}
    assert saved.stat().st_uid == (work_dir / "printlog").stat().st_uid != 0
    [picture] = (work_dir / "labels" / "Microsoft_XPS_Document_Writer").glob("*.png")
    assert picture.stat().st_size > 0
    ordered = subprocess.run([str(prefix / "bin" / "ordergate-order-client"), "--help"],
                             capture_output=True, text=True, timeout=30)
    assert ordered.returncode == 0 and "new-keys" in ordered.stdout
