"""The lines of a plant's host: each /etc/ordergate/NAME.env is a line,
served by ordergate@NAME in /var/lib/ordergate/NAME on the port of its
ORDERGATE_ARGS, with the print-order key of that file."""
from pathlib import Path

from ordergate_common.line_settings import (LINE_NAME, SERVER_ARGS, STATE_DIR, port_of,
                                            read_settings)

from .settings import Settings

SERVER_HOST = "127.0.0.1"   # each line's server, on this host
EXAMPLE_FILE = "example.env"   # the settings the package ships to copy


class PlantError(ValueError):
    """A settings folder whose lines cannot be served."""


def _line(path, state_dir, common):
    try:
        args = read_settings(path).get(SERVER_ARGS, "")
    except (OSError, UnicodeDecodeError) as error:
        raise PlantError("%s cannot be read: %s" % (path, error)) from None
    try:
        port = port_of(args)
    except ValueError as error:
        raise PlantError("%s: %s in %s" % (path, error, SERVER_ARGS)) from None
    return Settings(folder=Path(state_dir) / path.stem, server=(SERVER_HOST, port),
                    name=path.stem, line_file=path, **common)


def find_lines(config_dir, state_dir=STATE_DIR, **common):
    """The Settings of every line set up in `config_dir`, by name; `common`
    are the settings every line shares (the login, the printers). The
    package's example.env is no line."""
    config_dir = Path(config_dir)
    try:
        paths = sorted(p for p in config_dir.glob("*.env")
                       if LINE_NAME.fullmatch(p.stem) and p.name != EXAMPLE_FILE)
    except OSError as error:
        raise PlantError("%s cannot be read: %s" % (config_dir, error)) from None
    if not paths:
        raise PlantError("%s sets up no line (no NAME.env)" % config_dir)
    lines = [_line(path, state_dir, common) for path in paths]
    ports = [line.server[1] for line in lines]
    for line in lines:
        if ports.count(line.server[1]) > 1:
            raise PlantError("%s: port %d is also another line's; each line needs its own"
                             % (line.line_file, line.server[1]))
    return lines
