"""Asks a printer for its status through the printer library, as the server
opens it, and says it in words; sends no job.

    ordergate-printer-status PRINTER [--library PATH]

PRINTER is a printer name as the server takes it (tcp:HOST:PORT, dev:PATH,
virtual:NAME, a CUPS queue). The library is PATH, else libs/TSCLIB.dll of the
working folder (where the server loads it from), else the installed one
(the package's, or PREFIX/lib of an installation).
Prints one line, such as "Line 1: ready" or "Line 1: paused, out of paper".

Exit status: 0 when the printer is ready, 1 otherwise (busy printing, a
fault, no answer, or the printer cannot be opened: the library's reason is
on standard error), 2 for a wrong command line or no library.
"""
import argparse
import ctypes
import os
import sys
from pathlib import Path

from ordergate_common.defaults import LIBRARY
from ordergate_common.status_words import STATUS_QUERY, words

from . import program

COMMAND = "ordergate-printer-status"


def status_words(status):
    """The status byte (or -1 for no answer) in words."""
    return words(status)[0]


def library_candidates(given):
    if given:
        return [Path(given)]
    here = Path(sys.argv[0]).resolve().parent
    candidates = [Path(LIBRARY),                                    # the server's working folder
                  here.parent / "lib" / LIBRARY.name,               # installed: PREFIX/bin, PREFIX/lib
                  here.parent / "lib" / "ordergate" / LIBRARY.name, # the Debian package: /usr/lib/ordergate
                  program.LIBRARY_FOLDER / LIBRARY.name]            # the wheel's
    if (program.SOURCE_TREE / "pyproject.toml").is_file():          # this source tree, built
        candidates.append(program.SOURCE_TREE / "build" / "native" / LIBRARY)
    return candidates


def load_library(given):
    loader = ctypes.WinDLL if os.name == "nt" else ctypes.CDLL
    for path in library_candidates(given):
        if path.is_file():
            return loader(str(path.resolve()))
    raise FileNotFoundError("no printer library at %s" % ", ".join(map(str, library_candidates(given))))


def printer_status(library, printer):
    """The status byte of the printer, -1 for no answer, None when it does not open."""
    try:
        if library.openportW(printer) != 1:
            return None
        return library.sendBinaryData(STATUS_QUERY)
    finally:
        library.closeport()


def main(argv=None):
    parser = argparse.ArgumentParser(prog=program.name(COMMAND), description=__doc__.split("\n\n")[0],
                                     epilog=__doc__.split("\n\n", 1)[1],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action="version", version=program.version_line(program.name(COMMAND)))
    parser.add_argument("printer", help="printer name, as the server's --printer takes it")
    parser.add_argument("--library", help="the printer library (default: libs/TSCLIB.dll, then the installed one)")
    args = parser.parse_args(argv)
    try:
        library = load_library(args.library)
    except OSError as error:
        print("%s: %s" % (program.name(COMMAND), error), file=sys.stderr)
        return 2
    status = printer_status(library, args.printer)
    words = "cannot be opened" if status is None else status_words(status)
    print("%s: %s" % (args.printer, words))
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
