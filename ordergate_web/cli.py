"""The ordergate-web command: serves the page with waitress, or writes a
password file's line.

    ordergate-web [--folder DIR | --lines DIR] [--host 127.0.0.1] [--port 8631]
                  [--password-file FILE] [--server HOST:PORT] [--keys-file FILE]
                  [--printer NAME]... [--version]
    ordergate-web hash-password USER      (from a terminal: asks twice; else reads a line)
"""
import argparse
import getpass
import importlib.metadata
import importlib.util
import sys
from pathlib import Path

from ordergate_common.defaults import SERVER_PORT
from ordergate_common.line_settings import CONFIG_DIR, valid_port

from .settings import START_UP_PRINTER, Settings

PROG = "ordergate-web"
# The modules the page needs beyond the standard library, and where they come from.
NEEDED = ("flask", "waitress", "flask_babel", "prometheus_client")
MISSING = ("%s: the page needs %%s: pip install 'ordergate[web]', or on Debian apt install "
           "python3-flask python3-waitress python3-flask-babel python3-prometheus-client" % PROG)

# The exit status when the page's packages are missing: not a wrong command
# line (2), a set-up to complete.
NOT_INSTALLED = 1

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
        prog=PROG,
        description="The operator's page of a print-order server: recent orders, their labels, "
                    "reprints and the printers' state.")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--folder", type=Path, default=Path("."),
                       help="one line: the server's working folder (journal.sqlite3, printlog/, "
                            "libs/; default: .)")
    where.add_argument("--lines", type=Path, nargs="?", const=Path(CONFIG_DIR),
                       help="a plant: every line set up in DIR/NAME.env (default: %s), served "
                            "from its working folder /var/lib/ordergate/NAME" % CONFIG_DIR)
    p.add_argument("--host", default=DEFAULT_HOST,
                   help="address to listen on (default: 127.0.0.1; any other needs --password-file)")
    p.add_argument("--port", type=port, default=DEFAULT_PORT, help="port (default: 8631)")
    p.add_argument("--password-file", type=Path,
                   help="USER:HASH line (ordergate-web hash-password USER): HTTP basic login")
    p.add_argument("--server", type=server_address, default=("127.0.0.1", SERVER_PORT),
                   help="the print-order server, for reprints (default: 127.0.0.1:%d)" % SERVER_PORT)
    p.add_argument("--keys-file", type=Path,
                   help="the server's keys file, when ORDERGATE_PRINT_KEY is not set "
                        "(default: keys.env in the folder)")
    p.add_argument("--printer", action="append", dest="printers",
                   help="a printer whose state to show (default: those of the latest orders, "
                        "else %s); repeatable" % START_UP_PRINTER)
    p.add_argument("--version", action="version", version="%(prog)s " + version())
    return p


def version():
    try:
        return importlib.metadata.version("ordergate")
    except importlib.metadata.PackageNotFoundError:
        return "(not installed)"


def missing(modules):
    """The one line that names what is not installed, or None."""
    absent = [name for name in modules if importlib.util.find_spec(name) is None]
    return MISSING % ", ".join(absent) if absent else None


def hash_password_parser():
    p = _Parser(prog=PROG + " hash-password",
                description="Writes the USER:HASH line of a password file. From a terminal it "
                            "asks for the password twice; otherwise it reads it as the first line "
                            "of standard input.")
    p.add_argument("user")
    return p


def _password(user):
    if sys.stdin.isatty():
        password = getpass.getpass("password for %s: " % user)
        return password if password == getpass.getpass("again: ") else None
    return sys.stdin.readline().rstrip("\r\n")


def hash_password(argv):
    user = hash_password_parser().parse_args(argv).user
    problem = missing(("werkzeug",))
    if problem:
        print(problem, file=sys.stderr)
        return NOT_INSTALLED
    from . import access
    password = _password(user)
    if not password:
        print("%s: the two passwords differ or are empty" % PROG, file=sys.stderr)
        return 2
    print(access.password_line(user, password))
    return 0


def _settings(p, args, login):
    common = {"printers": tuple(args.printers or ()), "login": login}
    if args.lines is None:
        return Settings(folder=args.folder.resolve(), server=args.server,
                        keys_file=args.keys_file, **common)
    from .plant import PlantError, find_lines
    try:
        return find_lines(args.lines, **common)
    except PlantError as error:
        p.error(str(error))


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv[:1] == ["hash-password"]:
        return hash_password(argv[1:])
    p = parser()
    args = p.parse_args(argv)
    problem = missing(NEEDED)
    if problem:
        print(problem, file=sys.stderr)
        return NOT_INSTALLED
    from . import access
    login = None
    if args.password_file:
        try:
            login = access.read_password_file(args.password_file)
        except access.PasswordFileError as error:
            p.error(str(error))
    elif not access.is_loopback(args.host):
        p.error("--host %s is reachable from other machines: give --password-file" % args.host)
    settings = _settings(p, args, login)
    import waitress
    from .app import create_app
    served = settings.folder if isinstance(settings, Settings) else \
        "the lines of %s" % args.lines
    print("%s: http://%s:%d/ for %s" % (PROG, args.host, args.port, served),
          file=sys.stderr, flush=True)
    waitress.serve(create_app(settings), host=args.host, port=args.port, threads=8,
                   ident="ordergate-web")
    return 0
