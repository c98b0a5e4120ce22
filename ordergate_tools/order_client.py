"""Sends an order or a probe to a running print-order server and shows the reply.

commands:
  print [--id ID] [--feed-first]   send a sample label with Chinese texts
  reprint PRINTLOG_FILE            send a stored print-log order again
  feed                             feed the stock to the next label
  probe                            send the liveness probe
  new-keys [--out FILE]            print a fresh pair of keys (keys file format), or
                                   write them to FILE in UTF-8 (not a shell's `>`,
                                   whose encoding differs between shells)
  --line NAME new-keys [--server-args ARGS]
                                   write a line's settings file with fresh keys

keys: ORDERGATE_PRINT_KEY (20 characters) and ORDERGATE_FEED_KEY (35
characters) from the environment, else from keys.env of the server's working
folder (--run-dir: the current directory; run/ of a source tree), the file
that `ordergate-server init DIR` writes. With --line NAME they come from the
line's settings file /etc/ordergate/NAME.env (that the line's service
ordergate@NAME reads), and so does the port (--port in its ORDERGATE_ARGS);
its label pictures are in /var/lib/ordergate/NAME/labels.

exit status: 0 for a reply with code 1 (or the probe's answer), 1 for a reply
with code 0, 2 when the connection fails or ends without a reply, or for a
wrong command line; each with one line on standard error.
"""
import argparse
import ast
import contextlib
import json
import os
import secrets
import socket
import string
import sys
import time
from pathlib import Path

from ordergate_common import defaults, line_settings
from ordergate_common.keys_file import KeysFileError, read_keys
from ordergate_common.line_settings import LINE_NAME, port_of, read_settings
from ordergate_common.probe import PROBE, PROBE_ANSWER

from . import program

COMMAND = "ordergate-order-client"

CONFIG_DIR = Path(line_settings.CONFIG_DIR)
STATE_DIR = Path(line_settings.STATE_DIR)
SERVICE_GROUP = "ordergate"
DEFAULT_PORT = defaults.SERVER_PORT
KEY_LENGTHS = {"ORDERGATE_PRINT_KEY": 20, "ORDERGATE_FEED_KEY": 35}
ALPHABET = string.ascii_letters + string.digits

SAMPLE_FIELDS = {
    "QR0": "https://example.com/batch/B20240305-01?净重=1000kg",
    "QR1": "B20240305-01|Q235B|客户甲",
    "kh": "客户甲", "paih": "Q235B", "gg": "2.0×1250", "zht": "合格",
    "pih": "B20240305-01", "rq": "2024-03-05", "wlh": "M-100234", "mzh": "1012kg",
    "pzh": "12kg", "jzh": "1000kg", "chd": "320m", "bzh": "NULL",
}


def key_lines():
    return "".join(f"{name}={''.join(secrets.choice(ALPHABET) for _ in range(length))}\n"
                   for name, length in KEY_LENGTHS.items())


@contextlib.contextmanager
def new_file(path, mode, encoding, newline=None):
    """A text file made at `path` with `mode` for writing; never replaces a
    file. A file left unfinished by a failure is deleted: it would hold no
    keys and refuse the next try."""
    descriptor = os.open(str(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)
    try:
        with open(descriptor, "w", encoding=encoding, newline=newline) as file:
            yield file
    except BaseException:
        os.unlink(str(path))
        raise


def write_line_file(path, server_args):
    """A line's settings file with fresh keys, made with mode 0640 (group
    ordergate when it exists, so that the service reads it); never replaces
    a file. Lines are a Linux service's, so grp (POSIX only) is imported
    here and the client still runs on Windows."""
    import grp
    text = key_lines() + "%s=%s\n" % (line_settings.SERVER_ARGS, server_args)
    with new_file(path, 0o640, "ascii") as settings:
        try:
            os.fchown(settings.fileno(), -1, grp.getgrnam(SERVICE_GROUP).gr_gid)
        except KeyError:
            pass  # no service user on this machine: the file stays its owner's
        os.fchmod(settings.fileno(), 0o640)
        settings.write(text)


class NoKeys(Exception):
    """Neither the environment nor a keys file holds the keys."""


def write_keys_file(path):
    """A keys file with fresh keys in UTF-8, readable by its owner only
    where the system has such modes; never replaces a file."""
    with new_file(path, 0o600, "utf-8", newline="\n") as keys:
        keys.write(key_lines())


def load_keys(keys_file, hint, line):
    """The keys from the environment, else from the keys file (the
    launcher's rules) or, with --line, the line's settings file."""
    keys = {name: os.environ.get(name) for name in KEY_LENGTHS}
    if all(keys.values()):
        return keys
    if not keys_file.is_file():
        raise NoKeys(f"no keys: set {' and '.join(KEY_LENGTHS)} or {hint} ({keys_file})")
    for name, value in (read_settings if line else read_keys)(keys_file).items():
        if name in KEY_LENGTHS and not keys[name]:
            keys[name] = value
    return keys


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
    print("%s: %s" % (program.name(COMMAND), text), file=sys.stderr)
    return status


def parse_arguments(argv, source_tree):
    parser = argparse.ArgumentParser(prog=program.name(COMMAND), description=__doc__.split("\n\n")[0],
                                     epilog=__doc__.split("\n\n", 1)[1],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action="version", version=program.version_line(program.name(COMMAND)))
    parser.add_argument("what", choices=["print", "reprint", "feed", "probe", "new-keys"])
    parser.add_argument("printlog_file", nargs="?", type=Path, help="for reprint: the print-log file")
    parser.add_argument("--line", metavar="NAME",
                        help="the line whose settings file CONFIG_DIR/NAME.env holds the keys and the port")
    parser.add_argument("--config-dir", type=Path, default=CONFIG_DIR,
                        help="where the lines' settings files are (default %(default)s)")
    parser.add_argument("--server-args", default="--port %d" % DEFAULT_PORT,
                        help="for new-keys with --line: the line's ORDERGATE_ARGS (default %(default)s)")
    parser.add_argument("--out", type=Path, metavar="FILE",
                        help="for new-keys: write the keys to FILE (UTF-8) instead of printing them")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, help="default: the line's, or %d" % DEFAULT_PORT)
    parser.add_argument("--id", default=time.strftime("S%H%M%S"))
    parser.add_argument("--feed-first", action="store_true", help="feed before printing")
    parser.add_argument("--run-dir", type=Path,
                        help="the server's working folder: its keys.env and its label pictures "
                             "(default: %s, or /var/lib/ordergate/NAME with --line)"
                             % ("run/ of the checkout" if source_tree else "the current directory"))
    parser.add_argument("--timeout", type=float, default=30.0)
    args = parser.parse_args(argv)
    if (args.what == "reprint") != (args.printlog_file is not None):
        parser.error("reprint takes a print-log file, and only reprint does")
    if args.line is not None and not LINE_NAME.fullmatch(args.line):
        parser.error("a line name is 1 to 64 letters, digits, '_', '.' and '-', and starts with "
                     "a letter or digit")
    if args.out is not None and (args.what != "new-keys" or args.line is not None):
        parser.error("--out is for new-keys without --line")
    if any(c in args.server_args for c in "\r\n\0"):
        parser.error("--server-args is one line")
    return args


def line_files(args, source_tree):
    """The keys file, what to do when it is missing, and the server's
    working folder: the checkout's run/ (run from a source tree), the
    current directory, or the line's files."""
    if args.line is None:
        if source_tree:
            run_dir, hint = args.run_dir or source_tree / "run", "run `make run` once"
        else:
            run_dir, hint = args.run_dir or Path("."), "make a working folder with `ordergate-server init DIR`"
        return run_dir / defaults.KEYS_FILE, hint, run_dir
    return (args.config_dir / (args.line + ".env"), "write it with --line NAME new-keys",
            args.run_dir or STATE_DIR / args.line)


def order_message(what, keys, args):
    """The JSON order to send; ValueError or OSError for a reprint whose
    print-log file cannot be read."""
    if what == "feed":
        order = {"shakekey": keys["ORDERGATE_FEED_KEY"]}
    elif what == "reprint":
        order = stored_order(args.printlog_file, keys["ORDERGATE_PRINT_KEY"])
    else:
        order = {"shakekey": keys["ORDERGATE_PRINT_KEY"], "id": args.id,
                 "pushtoNextHome": 1 if args.feed_first else 0, **SAMPLE_FIELDS}
    return json.dumps(order, ensure_ascii=False).encode("utf-8")


def main(argv=None, source_tree=None):
    """The client's run; `source_tree` is the checkout it was started from,
    whose run/ is the default working folder."""
    args = parse_arguments(argv, source_tree)
    keys_file, hint, run_dir = line_files(args, source_tree)
    if args.what == "new-keys":
        if args.out is not None:
            try:
                write_keys_file(args.out)
            except OSError as error:
                return fail(2, "cannot write %s: %s" % (args.out, error))
            return fail(0, "wrote %s: give its two keys to the line's clients" % args.out)
        if args.line is None:
            print(key_lines(), end="")
            return 0
        try:
            write_line_file(keys_file, args.server_args)
        except (OSError, UnicodeEncodeError) as error:
            return fail(2, "cannot write %s: %s" % (keys_file, error))
        return fail(0, "wrote %s: give its two keys to the line's clients" % keys_file)
    port = args.port
    if port is None:
        try:
            port = port_of(read_settings(keys_file).get(line_settings.SERVER_ARGS, "") if args.line else "")
        except (OSError, ValueError) as error:
            return fail(2, "cannot read the port of %s: %s" % (keys_file, error))
    if args.what == "probe":
        message = PROBE
    else:
        try:
            keys = load_keys(keys_file, hint, args.line)
        except NoKeys as error:
            return fail(2, str(error))
        except (OSError, UnicodeDecodeError, KeysFileError) as error:
            return fail(2, "cannot read the keys: %s" % error)
        needed = "ORDERGATE_FEED_KEY" if args.what == "feed" else "ORDERGATE_PRINT_KEY"
        if not keys[needed]:
            return fail(2, "no %s: set it or put it in %s" % (needed, keys_file))
        try:
            message = order_message(args.what, keys, args)
        except (OSError, ValueError) as error:
            return fail(2, "cannot read the print-log order: %s" % error)

    labels = run_dir / "labels"
    before = pictures(labels)
    try:
        reply = exchange(args.host, port, message, args.timeout)
    except OSError as error:
        return fail(2, "no answer from %s:%d: %s" % (args.host, port, error))
    if not reply:
        return fail(2, "%s:%d closed the connection without a reply" % (args.host, port))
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
