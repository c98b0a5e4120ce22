"""The ordergate-web command: serves the page with waitress, or writes a
password file's line.

    ordergate-web [--folder DIR] [--host 127.0.0.1] [--port 8631] [--password-file FILE]
                  [--server HOST:PORT] [--keys-file FILE] [--printer NAME]...
    ordergate-web hash-password USER      (asks for the password twice)
"""
import argparse
import getpass
import sys
from pathlib import Path

from ordergate_common.line_settings import valid_port

from . import access
from .settings import START_UP_PRINTER, Settings

DEFAULT_HOST = "127.0.0.1"
DEFAULT_PORT = 8631


def port(text):
    try:
        return valid_port(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def server_address(text):
    host, _, port_text = text.rpartition(":")
    try:
        return host or _no_host(), valid_port(port_text)
    except ValueError:
        raise argparse.ArgumentTypeError("HOST:PORT, not %r" % text) from None


def _no_host():
    raise ValueError("no host")


class _Parser(argparse.ArgumentParser):
    """Errors in one line on standard error, exit status 2."""

    def error(self, message):
        self.exit(2, "%s: error: %s\n" % (self.prog, message))


def parser():
    p = _Parser(
        prog="ordergate-web",
        description="The operator's page of a print-order server: recent orders, their labels, "
                    "reprints and the printers' state.")
    p.add_argument("--folder", type=Path, default=Path("."),
                   help="the server's working folder (journal.sqlite3, printlog/, libs/; default: .)")
    p.add_argument("--host", default=DEFAULT_HOST,
                   help="address to listen on (default: 127.0.0.1; any other needs --password-file)")
    p.add_argument("--port", type=port, default=DEFAULT_PORT, help="port (default: 8631)")
    p.add_argument("--password-file", type=Path,
                   help="USER:HASH line (ordergate-web hash-password USER): HTTP basic login")
    p.add_argument("--server", type=server_address, default=("127.0.0.1", 12345),
                   help="the print-order server, for reprints (default: 127.0.0.1:12345)")
    p.add_argument("--keys-file", type=Path,
                   help="the server's keys file, when ORDERGATE_PRINT_KEY is not set "
                        "(default: keys.env in the folder)")
    p.add_argument("--printer", action="append", dest="printers",
                   help="a printer whose state to show (default: those of the latest orders, else %s); repeatable" % START_UP_PRINTER)
    return p


def hash_password(user):
    password = getpass.getpass("password for %s: " % user)
    if not password or password != getpass.getpass("again: "):
        print("ordergate-web: the two passwords differ or are empty", file=sys.stderr)
        return 2
    print(access.password_line(user, password))
    return 0


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv[:1] == ["hash-password"]:
        if len(argv) != 2:
            print("usage: ordergate-web hash-password USER", file=sys.stderr)
            return 2
        return hash_password(argv[1])
    p = parser()
    args = p.parse_args(argv)
    login = None
    if args.password_file:
        try:
            login = access.read_password_file(args.password_file)
        except access.PasswordFileError as error:
            p.error(str(error))
    elif not access.is_loopback(args.host):
        p.error("--host %s is reachable from other machines: give --password-file" % args.host)
    settings = Settings(folder=args.folder.resolve(), server=args.server, keys_file=args.keys_file,
                        printers=tuple(args.printers or ()), login=login)
    import waitress
    from .app import create_app
    print("ordergate-web: http://%s:%d/ for %s" % (args.host, args.port, settings.folder),
          file=sys.stderr, flush=True)
    waitress.serve(create_app(settings), host=args.host, port=args.port, threads=8,
                   ident="ordergate-web")
    return 0
