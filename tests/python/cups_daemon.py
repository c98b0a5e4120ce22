"""A private CUPS daemon for the tests, in a folder of the test's own.

    with CupsDaemon() as cups:
        cups.add_queue("Microsoft_XPS_Document_Writer", "socket://127.0.0.1:%d" % port)
        env = cups.env                 # CUPS_SERVER: the daemon's Unix socket
        cups.run("cupsdisable", queue) # CUPS's own tools, talking to this daemon

cupsd runs in the foreground (-f) with ServerRoot, spool, cache, state,
temporary files and logs in a temporary folder, and listens only on a Unix
socket there: no system CUPS is touched and no network port is opened. The
folder is one that CUPS's own user reaches (its backends run as that user
and read the spooled jobs), so not under pytest's private tmp_path. Leaving
the `with` block stops the daemon (SIGTERM, then SIGKILL) and removes the
folder, also after a failure.
"""
import os
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

from support import clean_env, stop_process

CUPSD = shutil.which("cupsd") or "/usr/sbin/cupsd"
START_WAIT = 20.0
STOP_WAIT = 10.0

FILES_CONF = """\
ServerRoot {root}/etc
RequestRoot {root}/spool
CacheDir {root}/cache
StateDir {root}/state
TempDir {root}/tmp
AccessLog {root}/log/access_log
ErrorLog {root}/log/error_log
PageLog {root}/log/page_log
Printcap {root}/state/printcap
SystemGroup root
"""

DAEMON_CONF = """\
Listen {socket}
LogLevel info
Browsing Off
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
"""


def available():
    return os.access(CUPSD, os.X_OK) and shutil.which("lpadmin") is not None


class CupsDaemon:
    def __init__(self, settings=()):
        """`settings`: more lines for cupsd.conf, such as "MaxJobs 0"."""
        self.settings = list(settings)
        self.folder = Path(tempfile.mkdtemp(prefix="cups-test-"))
        # A Unix socket path has at most 107 bytes.
        self.socket = self.folder / "cups.sock"
        self.env = {"CUPS_SERVER": str(self.socket)}
        self.process = None

    def __enter__(self):
        for sub in ("etc", "spool", "cache", "state", "tmp", "log"):
            (self.folder / sub).mkdir(parents=True, exist_ok=True)
        # The backends run as CUPS's own user, which must reach the spool.
        self.folder.chmod(0o755)
        (self.folder / "etc" / "cups-files.conf").write_text(FILES_CONF.format(root=self.folder))
        (self.folder / "etc" / "cupsd.conf").write_text(DAEMON_CONF.format(socket=self.socket)
                                                               + "".join(s + "\n" for s in self.settings))
        with open(self.folder / "log" / "cupsd.err", "wb") as errors:
            self.process = subprocess.Popen(
                [CUPSD, "-f", "-c", str(self.folder / "etc" / "cupsd.conf"),
                 "-s", str(self.folder / "etc" / "cups-files.conf")],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors, env=clean_env())
        try:
            self._wait_ready()
        except BaseException:
            self.__exit__()
            raise
        return self

    def _wait_ready(self):
        deadline = time.monotonic() + START_WAIT
        while True:
            if self.process.poll() is not None:
                raise AssertionError("cupsd exited with %d:\n%s" % (self.process.returncode, self.log()))
            if self.socket.exists() and self.run("lpstat", "-r", check=False).returncode == 0:
                return
            if time.monotonic() > deadline:
                raise AssertionError("cupsd did not answer within %s s:\n%s" % (START_WAIT, self.log()))
            time.sleep(0.05)

    def stop(self):
        """Stops the daemon; its folder stays until the `with` block ends."""
        if self.process:
            stop_process(self.process, signal.SIGTERM, STOP_WAIT)

    def __exit__(self, *exc):
        self.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def run(self, *command, check=True):
        """Runs a CUPS tool against this daemon; its CompletedProcess."""
        env = dict(clean_env(), **self.env)
        result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=30)
        if check and result.returncode != 0:
            raise AssertionError("%s failed (%d): %s" % (" ".join(command), result.returncode,
                                                         result.stderr.decode(errors="replace")))
        return result

    def add_queue(self, name, uri):
        self.run("lpadmin", "-p", name, "-E", "-v", uri)

    def remove_queue(self, name):
        self.run("lpadmin", "-x", name)

    def completed_jobs(self, queue):
        """The job lines that `lpstat -W completed` shows for the queue."""
        out = self.run("lpstat", "-W", "completed", "-o", queue).stdout.decode()
        return [line for line in out.splitlines() if line.strip()]

    def log(self):
        texts = []
        for name in ("cupsd.err", "error_log"):
            path = self.folder / "log" / name
            if path.exists():
                texts.append(path.read_text(errors="replace")[-4000:])
        return "\n".join(texts)
