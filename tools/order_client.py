#!/usr/bin/env python3
"""Sends an order or a probe to a running print-order server and shows the reply.

    order_client.py print [--id ID] [--feed-first]   a sample label with Chinese texts
    order_client.py reprint PRINTLOG_FILE            a stored print-log order again
    order_client.py feed                             feed the stock to the next label
    order_client.py probe                            the liveness probe
    order_client.py new-keys                         print a fresh pair of keys (keys file format)

The keys come from ORDERGATE_PRINT_KEY / ORDERGATE_FEED_KEY or from the keys
file that `make run` writes (run/keys.env).

Exit status: 0 for a reply with code 1 (or the probe's answer), 1 for a reply
with code 0, 2 when the connection fails or ends without a reply; each with
one line on standard error.
"""
import argparse
import ast
import json
import os
import secrets
import socket
import string
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
KEY_LENGTHS = {"ORDERGATE_PRINT_KEY": 20, "ORDERGATE_FEED_KEY": 35}
ALPHABET = string.ascii_letters + string.digits

SAMPLE_FIELDS = {
    "QR0": "https://example.com/batch/B20240305-01?净重=1000kg",
    "QR1": "B20240305-01|Q235B|客户甲",
    "kh": "客户甲", "paih": "Q235B", "gg": "2.0×1250", "zht": "合格",
    "pih": "B20240305-01", "rq": "2024-03-05", "wlh": "M-100234", "mzh": "1012kg",
    "pzh": "12kg", "jzh": "1000kg", "chd": "320m", "bzh": "NULL",
}


def new_keys():
    for name, length in KEY_LENGTHS.items():
        print(f"{name}={''.join(secrets.choice(ALPHABET) for _ in range(length))}")


def load_keys(keys_file):
    keys = {name: os.environ.get(name) for name in KEY_LENGTHS}
    if all(keys.values()):
        return keys
    if not keys_file.is_file():
        sys.exit(f"no keys: set {' and '.join(KEY_LENGTHS)} or run `make run` once ({keys_file})")
    for line in keys_file.read_text().splitlines():
        name, _, value = line.partition("=")
        if name in KEY_LENGTHS and not keys[name]:
            keys[name] = value.strip()
    return keys


PROBE = b"hello tcp"
PROBE_ANSWER = b"yes tcp"


def exchange(host, port, message, timeout):
    with socket.create_connection((host, port), timeout=timeout) as connection:
        connection.sendall(message)
        return connection.recv(4096)


def pictures(labels):
    return set(labels.glob("*/*.png"))


def reply_code(reply):
    """The reply's "code", or None when it is not a reply of the server."""
    try:
        answer = ast.literal_eval(reply.decode("utf-8"))
    except (ValueError, SyntaxError, UnicodeDecodeError, MemoryError, RecursionError):
        return None
    return answer.get("code") if isinstance(answer, dict) else None


def stored_order(path, key):
    """The order of a print-log file, with the print-order key."""
    order = json.loads(Path(path).read_text(encoding="utf-8"))
    if not isinstance(order, dict):
        raise ValueError("%s holds no order" % path)
    return dict(order, shakekey=key)


def fail(status, text):
    print("order_client: " + text, file=sys.stderr)
    return status


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("what", choices=["print", "reprint", "feed", "probe", "new-keys"])
    parser.add_argument("printlog_file", nargs="?", type=Path, help="for reprint: the print-log file")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=12345)
    parser.add_argument("--id", default=time.strftime("S%H%M%S"))
    parser.add_argument("--feed-first", action="store_true", help="feed before printing")
    parser.add_argument("--run-dir", type=Path, default=ROOT / "run")
    parser.add_argument("--timeout", type=float, default=30.0)
    args = parser.parse_args()
    if (args.what == "reprint") != (args.printlog_file is not None):
        parser.error("reprint takes a print-log file, and only reprint does")

    if args.what == "new-keys":
        new_keys()
        return 0
    if args.what == "probe":
        message = PROBE
    else:
        keys = load_keys(args.run_dir / "keys.env")
        if args.what == "feed":
            order = {"shakekey": keys["ORDERGATE_FEED_KEY"]}
        elif args.what == "reprint":
            try:
                order = stored_order(args.printlog_file, keys["ORDERGATE_PRINT_KEY"])
            except (OSError, ValueError) as error:
                return fail(2, "cannot read the print-log order: %s" % error)
        else:
            order = {"shakekey": keys["ORDERGATE_PRINT_KEY"], "id": args.id,
                     "pushtoNextHome": 1 if args.feed_first else 0, **SAMPLE_FIELDS}
        message = json.dumps(order, ensure_ascii=False).encode("utf-8")

    labels = args.run_dir / "labels"
    before = pictures(labels)
    try:
        reply = exchange(args.host, args.port, message, args.timeout)
    except OSError as error:
        return fail(2, "no answer from %s:%d: %s" % (args.host, args.port, error))
    if not reply:
        return fail(2, "%s:%d closed the connection without a reply" % (args.host, args.port))
    print(reply.decode("utf-8", "replace"))
    if args.what == "probe":
        return fail(0, "the server is alive") if reply == PROBE_ANSWER else fail(1, "not the probe's answer")
    code = reply_code(reply)
    if code != 1:
        return fail(1, "the server did not take the order (code %s)" % code)
    if args.what in ("print", "reprint"):
        for picture in sorted(pictures(labels) - before):
            print(f"label picture: {picture}")
    return fail(0, "done (code 1)")


if __name__ == "__main__":
    sys.exit(main())
