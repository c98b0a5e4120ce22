#!/usr/bin/env python3
"""Asks a printer for its status through the printer library, as the server
opens it, and says it in words; sends no job.

    printer_status.py PRINTER [--library PATH]

PRINTER is a printer name as the server takes it (tcp:HOST:PORT, dev:PATH,
virtual:NAME, a CUPS queue). The library is PATH, else libs/TSCLIB.dll of the
working folder (where the server loads it from), else the installed one.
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

try:
    import ordergate_common  # noqa: F401  (installed beside the modules)
except ImportError:           # run from a source tree that has not installed it
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from ordergate_common.defaults import LIBRARY  # noqa: E402
from ordergate_common.status_words import STATUS_QUERY, words  # noqa: E402


def status_words(status):
    """The status byte (or -1 for no answer) in words."""
    return words(status)[0]


def library_candidates(given):
    if given:
        return [Path(given)]
    here = Path(sys.argv[0]).resolve().parent
    return [Path(LIBRARY),                                             # the server's working folder
            here.parent / "lib" / LIBRARY.name,                         # installed: PREFIX/bin, PREFIX/lib
            here.parent / "lib" / "ordergate" / LIBRARY.name,           # the Debian package: /usr/lib/ordergate
            here.parent / "build" / "native" / LIBRARY]                 # this source tree, built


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
    parser = argparse.ArgumentParser(description="Status of a label printer in words.")
    parser.add_argument("printer", help="printer name, as the server's --printer takes it")
    parser.add_argument("--library", help="the printer library (default: libs/TSCLIB.dll, then the installed one)")
    args = parser.parse_args(argv)
    try:
        library = load_library(args.library)
    except OSError as error:
        print("printer_status: %s" % error, file=sys.stderr)
        return 2
    status = printer_status(library, args.printer)
    words = "cannot be opened" if status is None else status_words(status)
    print("%s: %s" % (args.printer, words))
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
