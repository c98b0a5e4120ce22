"""Units: tsclib/printers/virtual_printer.cpp, tsclib/printers/job_folder.cpp (a full disk).
The virtual printer on a full disk: a small tmpfs mounted on labels/ in a
mount namespace of its own (`unshare -m`). A label's files appear whole or
not at all, and printlabelW gives 0 with the reason when they cannot."""
import shutil
import subprocess
import sys

import pytest

import child_server as sp
import support

JOBS_SCRIPT = """
import ctypes, os, subprocess, sys
subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", "labels"], check=True,
               env={k: v for k, v in os.environ.items() if k != "LD_PRELOAD"})  # not for the sanitizers
library = ctypes.CDLL(sys.argv[1])
results = []
for n in range(30):
    library.openportW("virtual:Full")
    library.sendcommandW("SIZE 80 mm, 130 mm")
    library.sendcommandW("CLS")
    library.sendcommandW('QRCODE 140,800,M,4,A,90,M2,S7,"%s"' % ("x" * 300))
    results.append(library.printlabelW("1", "1"))
    library.closeport()
files = {name: os.path.getsize(os.path.join("labels", "Full", name))
         for name in os.listdir(os.path.join("labels", "Full"))}
print(repr((results, files)))
"""


def test_a_full_disk_leaves_only_whole_files_and_says_why(tmp_path):
    if not shutil.which("unshare") or subprocess.run(["unshare", "-m", "true"],
                                                      stderr=subprocess.DEVNULL).returncode != 0:
        pytest.skip("no mount namespace of its own (unshare -m needs root)")
    sp.make_run_folder(tmp_path / "check")  # skips when the library is not built
    (tmp_path / "labels").mkdir()
    done = subprocess.run(["unshare", "-m", sys.executable, "-c", JOBS_SCRIPT, str(support.PRINTER_LIBRARY)],
                          cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                          universal_newlines=True)
    assert done.returncode == 0, done.stderr
    results, files = eval(done.stdout)
    assert 1 in results and 0 in results, results  # some fitted, then the disk was full
    assert not [name for name in files if name.startswith(".")], files  # no temporary file left
    jobs = sorted(name for name in files if name.endswith(".tspl"))
    size = files[jobs[0]]
    assert all(files[name] == size for name in jobs), files  # every job file whole
    # Each printed label has its job file and its picture, and no failed one left either.
    assert len(jobs) == results.count(1), (results, files)
    assert sorted(name for name in files if name.endswith(".png")) == [
        name[:-len(".tspl")] + "-0001.png" for name in jobs], files
    assert all(files[name] > 0 for name in files if name.endswith(".png")), files
    reasons = [line for line in done.stderr.splitlines() if line.startswith("TSCLIB: print virtual:Full: ")]
    assert len(reasons) == results.count(0), done.stderr
    assert all("No space left on device" in line for line in reasons), reasons
