"""Units: ordergate_journal/storage.py, launcher/storage.cpp (the storage watch).
The working folder's free space and inodes on a small tmpfs of a mount
namespace of the test's own: the low-storage warning once and its recovery
once, the status file for the page meanwhile, and a start refused below the
floor with its reason."""
import json
import subprocess
import sys
import textwrap

import pytest

from launcher_binary import LAUNCHER
from ordergate_journal.storage import status_path
from ordergate_web import Settings, create_app
from support import NetworkNamespace

WAIT = 30.0


def in_tmpfs(command, inodes, size="2g"):
    """`command` (a shell text) run with $D a fresh tmpfs of `inodes` inodes
    mounted in a mount namespace of its own; the argv."""
    script = ('D=$(mktemp -d) && mount -t tmpfs -o size=%s,nr_inodes=%d none "$D" && cd "$D" && %s'
              % (size, inodes, command))
    return ["unshare", "-m", "--propagation", "private", "sh", "-c", script]


def run_or_skip(argv, **popen):
    try:
        return subprocess.run(argv, capture_output=True, text=True, timeout=WAIT, **popen)
    except FileNotFoundError as error:
        pytest.skip("no unshare: %s" % error)


# Fills the folder to `fill` files, checks three times, removes them and
# checks twice; prints whether the status file said the folder was low
# after each check.
_WATCHED = textwrap.dedent("""
    import json, os, sys
    from ordergate_journal import storage
    watch = storage.Watch(".")
    shown = []
    def check():
        watch.check()
        shown.append(storage.read_status())
    for i in range(int(sys.argv[1])):
        open("f%d" % i, "w").close()
    for _ in range(3):
        check()
    for i in range(int(sys.argv[1])):
        os.remove("f%d" % i)
    for _ in range(2):
        check()
    watch.clear()
    print(json.dumps([text is not None for text in shown] + [storage.read_status()]))
""")


def test_low_inodes_are_said_once_and_their_recovery_once():
    result = run_or_skip(in_tmpfs('exec "%s" -c \'%s\' 970' % (sys.executable, _WATCHED), 1000))
    if result.returncode and "mount" in result.stderr:
        pytest.skip("no tmpfs in a mount namespace: %s" % result.stderr.strip())
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == [True, True, True, False, False, None]
    lines = result.stderr.splitlines()
    assert len(lines) == 2, lines
    assert lines[0].startswith("ordergate-server: WARNING: the working folder ")
    assert "is low on storage: " in lines[0] and "inodes free (2." in lines[0]
    assert "orders fail once it is full" in lines[0]
    assert " has room again: " in lines[1]


@pytest.mark.parametrize("fill, inodes, size, started", [
    (98, 100, "2g", False),     # no inode left
    (2, 1000, "64k", True),     # low (below 1 GiB) but above the floor: it serves
])
def test_a_start_below_the_floor_is_refused_with_its_reason(fill, inodes, size, started):
    try:
        netns = NetworkNamespace()
    except OSError as error:
        pytest.skip("no network namespace: %s" % error)
    command = ('mkdir printlog && i=0 && while [ $i -lt %d ]; do : > f$i; i=$((i+1)); done && '
               'exec "%s" --port 12345' % (fill, LAUNCHER))
    with netns:
        process = netns.run(in_tmpfs(command, inodes, size), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
        try:
            out, err = process.communicate(timeout=10 if started else WAIT)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate(timeout=WAIT)
    if "mount:" in err:
        pytest.skip("no tmpfs in a mount namespace: %s" % err.strip())
    refused = [line for line in err.splitlines() if "is nearly full" in line]
    if started:
        # Past the floor: the start goes on (to the printer library, absent here).
        assert not refused and process.returncode != 2, err
        assert "TSCLIB.dll" in err
        assert err.count("is low on storage") == 1, err
    else:
        assert process.returncode == 2, err
        assert len(refused) == 1 and refused[0].startswith("ordergate-server: the working folder ")
        assert "inodes free (0.0%); not started" in refused[0]
        assert "listening" not in out


@pytest.mark.parametrize("content, shown", [
    (None, None),
    ('{"low": "the working folder is low"}', "the working folder is low"),
    ('{"low": ', "storage state unknown (Expecting value: line 1 column 9 (char 8))"),
    ('[]', "storage state unknown (list indices must be integers or slices, not str)"),
])
def test_the_page_header_shows_the_storage_state(tmp_path, content, shown):
    if content is not None:
        with open(status_path(tmp_path / "journal.sqlite3"), "w") as file:
            file.write(content)
    page = create_app(Settings(folder=tmp_path)).test_client().get("/").get_data(True)
    assert ('<p class="storage-low">%s</p>' % shown in page) if shown else "storage-low" not in page
