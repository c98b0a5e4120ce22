"""Stopping a server that runs under runuser, which does not pass SIGINT on:
the signal goes to the process group that the test started it in."""
import os
import signal
import subprocess


def stop_group(process, seconds):
    """SIGINT to `process`'s group, then its standard output and error;
    the group is killed when it has not ended after `seconds`."""
    os.killpg(process.pid, signal.SIGINT)
    try:
        return process.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        raise
