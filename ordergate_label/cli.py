"""ordergate-label: checks a label layout file as the server does at start-up,
and draws a preview of its label.

    ordergate-label check FILE
    ordergate-label preview FILE [ORDER.json] -o LABEL.png [--library PATH]

Exit status: 0 for a sound layout (and a preview written), 2 for a layout
that is not sound (one line names the file, the item and the reason) or a
wrong command line, 1 when the preview cannot be drawn."""
import argparse
import contextlib
import io
import json
import sys
from pathlib import Path

import ordergate_layout as _layout
from ordergate_tools import program
from .preview import NoPreview, draw_png, sample_order

PROGRAM = "ordergate-label"
DEFAULT_LIBRARY = Path("libs") / "TSCLIB.dll"


def _parser():
    parser = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action="version", version=program.version_line(PROGRAM))
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    check = commands.add_parser("check", help="check a layout file as the server does")
    check.add_argument("file", metavar="FILE")
    preview = commands.add_parser("preview", help="draw the label of a layout file as a PNG")
    preview.add_argument("file", metavar="FILE")
    preview.add_argument("order", metavar="ORDER.json", nargs="?",
                         help="the order to draw (default: each member filled with its name)")
    preview.add_argument("-o", "--output", metavar="LABEL.png", required=True)
    preview.add_argument("--library", metavar="PATH", default=str(DEFAULT_LIBRARY),
                         help="the Linux printer library (default: %(default)s)")
    return parser


def read_layout(path):
    """The file's text once it is a sound layout; ValueError names the file."""
    try:
        text = Path(path).read_text(encoding="utf-8-sig")
    except (OSError, UnicodeDecodeError) as error:
        raise ValueError("%s: cannot be read: %s" % (path, error)) from None
    _layout.check(text, str(path))
    return text


def _order(path):
    if path is None:
        return None
    try:
        order = json.loads(Path(path).read_text(encoding="utf-8-sig"))
    except (OSError, ValueError) as error:
        raise ValueError("%s: not an order: %s" % (path, error)) from None
    if not isinstance(order, dict):
        raise ValueError("%s: not an order: a JSON object is needed" % path)
    return order


def main(argv=None):
    args = _parser().parse_args(argv)
    try:
        text = read_layout(args.file)
        order = _order(getattr(args, "order", None))
    except ValueError as error:
        print("%s: %s" % (PROGRAM, error), file=sys.stderr)
        return 2
    if args.command == "check":
        return 0
    if not Path(args.library).is_file():
        print("%s: no printer library at %s (give --library)" % (PROGRAM, args.library),
              file=sys.stderr)
        return 2
    try:
        with contextlib.redirect_stdout(io.StringIO()):  # the printer module's console lines
            png = draw_png(args.library, text, order if order is not None else sample_order(text))
        Path(args.output).write_bytes(png)
    except (NoPreview, OSError) as error:
        print("%s: %s" % (PROGRAM, error), file=sys.stderr)
        return 1
    return 0
