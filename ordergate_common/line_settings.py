"""A line's settings file (/etc/ordergate/NAME.env) as systemd reads it,
and the server's port in its options."""
import re
import shlex

from .defaults import SERVER_PORT

CONFIG_DIR = "/etc/ordergate"
STATE_DIR = "/var/lib/ordergate"
SERVER_ARGS = "ORDERGATE_ARGS"   # the launcher's options of the line
# A line's name is a file name and a systemd instance name: no path in it.
LINE_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9_.-]{0,63}")


def read_settings(path):
    """The NAME=value lines of a settings file, as systemd reads them:
    # starts a comment, one pair of quotes around a value is dropped."""
    settings = {}
    for line in path.read_text(encoding="utf-8").splitlines():
        name, equals, value = line.strip().partition("=")
        if not equals or name.startswith("#"):
            continue
        value = value.strip()
        if len(value) >= 2 and value[0] == value[-1] and value[0] in "'\"":
            value = value[1:-1]
        settings[name.strip()] = value
    return settings


def port_of(server_args):
    """The --port of a line's server options (the last one counts, as for
    the launcher), or the server's default; ValueError for one that is no
    port."""
    port = SERVER_PORT
    words = shlex.split(server_args)
    for at, word in enumerate(words):
        if word == "--port" and at + 1 < len(words):
            port = valid_port(words[at + 1])
        elif word.startswith("--port="):
            port = valid_port(word.partition("=")[2])
    return port


def valid_port(text):
    """The TCP port `text` spells (1 to 65535), else ValueError."""
    if not text.isascii() or not text.isdigit() or not 0 < int(text) < 65536:
        raise ValueError("a port is 1 to 65535, not %r" % text)
    return int(text)
