#!/usr/bin/env python3
"""Sends an order or a probe to a running print-order server and shows the reply.

    order_client.py print [--id ID] [--feed-first]   a sample label with Chinese texts
    order_client.py feed                             feed the stock to the next label
    order_client.py probe                            the liveness probe
    order_client.py new-keys                         print a fresh pair of keys (keys file format)

The keys come from ORDERGATE_PRINT_KEY / ORDERGATE_FEED_KEY or from the keys
file that `make run` writes (run/keys.env).
"""
import argparse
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


def exchange(host, port, message, timeout):
    with socket.create_connection((host, port), timeout=timeout) as connection:
        connection.sendall(message)
        return connection.recv(4096)


def newest_picture(labels):
    pictures = sorted(labels.glob("*/*.png"), key=lambda p: p.stat().st_mtime)
    return pictures[-1] if pictures else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("what", choices=["print", "feed", "probe", "new-keys"])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=12345)
    parser.add_argument("--id", default=time.strftime("S%H%M%S"))
    parser.add_argument("--feed-first", action="store_true", help="feed before printing")
    parser.add_argument("--run-dir", type=Path, default=ROOT / "run")
    parser.add_argument("--timeout", type=float, default=30.0)
    args = parser.parse_args()

    if args.what == "new-keys":
        return new_keys()
    if args.what == "probe":
        message = b"hello tcp"
    else:
        keys = load_keys(args.run_dir / "keys.env")
        if args.what == "feed":
            order = {"shakekey": keys["ORDERGATE_FEED_KEY"]}
        else:
            order = {"shakekey": keys["ORDERGATE_PRINT_KEY"], "id": args.id,
                     "pushtoNextHome": 1 if args.feed_first else 0, **SAMPLE_FIELDS}
        message = json.dumps(order, ensure_ascii=False).encode("utf-8")

    try:
        reply = exchange(args.host, args.port, message, args.timeout)
    except OSError as error:
        sys.exit(f"no answer from {args.host}:{args.port}: {error}")
    print(reply.decode("utf-8", "replace"))
    if args.what == "print":
        picture = newest_picture(args.run_dir / "labels")
        if picture:
            print(f"label picture: {picture}")


if __name__ == "__main__":
    main()
