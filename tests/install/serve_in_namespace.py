"""Run inside a network namespace of its own (unshare -n): starts an
installed launcher as USER in WORK_DIR on port 12345, sends the probe and a
print order, stops it with SIGINT and prints what happened as JSON.

    serve_in_namespace.py LAUNCHER WORK_DIR USER
"""
import json
import os
import signal
import socket
import subprocess
import sys
import time

PORT = 12345
WAIT = 20.0
PRINT_KEY = "install-print-key-01"                  # 20 characters
FEED_KEY = "install-feed-order-key-000000000001"   # 35 characters


def connect(process):
    deadline = time.monotonic() + WAIT
    while True:
        try:
            return socket.create_connection(("127.0.0.1", PORT), timeout=WAIT)
        except ConnectionRefusedError:
            if process.poll() is not None or time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def main(launcher, work_dir, user):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "ORDERGATE_PRINT_KEY": PRINT_KEY, "ORDERGATE_FEED_KEY": FEED_KEY}
    # runuser does not pass SIGINT on: the stop goes to the process group.
    process = subprocess.Popen(["runuser", "-u", user, "--", launcher], cwd=work_dir, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True)
    replies = []
    try:
        with connect(process) as connection:
            order = {"shakekey": PRINT_KEY, "id": "S1", "kh": "客户甲", "mzh": "1012kg"}
            for message in (b"hello tcp", json.dumps(order).encode()):
                connection.sendall(message)
                replies.append(connection.recv(1024).decode("utf-8", "replace"))
    finally:
        os.killpg(process.pid, signal.SIGINT)
        out, err = process.communicate(timeout=WAIT)
    json.dump({"replies": replies, "returncode": process.returncode,
               "stdout": out.decode("utf-8", "replace"), "stderr": err.decode("utf-8", "replace")},
              sys.stdout)


if __name__ == "__main__":
    main(*sys.argv[1:])
