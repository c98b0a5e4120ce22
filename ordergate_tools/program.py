"""What every tool says about itself: the name it was run under, for its
messages, and its version."""
import os
import sys
from pathlib import Path

PACKAGE = "ordergate"
SOURCE_TREE = Path(__file__).resolve().parent.parent
LIBRARY_FOLDER = Path(__file__).resolve().parent / "libs"   # the wheel's printer library


def name(default):
    """The command as the user typed it (ordergate-order-client, order_client),
    without a .py ending; `default` when there is no program name."""
    program = os.path.basename(sys.argv[0] or "") if sys.argv else ""
    if program in ("", "-c", "__main__.py"):
        return default
    return program[:-3] if program.endswith(".py") else program


def version():
    """The installed distribution's version, else the source tree's."""
    try:
        from importlib.metadata import PackageNotFoundError, version as installed
    except ImportError:  # not before 3.8
        PackageNotFoundError, installed = LookupError, None
    try:
        if installed is not None:
            return installed(PACKAGE)
    except PackageNotFoundError:
        pass
    for line in (SOURCE_TREE / "pyproject.toml").read_text(encoding="utf-8").splitlines():
        if line.startswith("version = "):
            return line.split('"')[1]
    raise LookupError("no version of %s found" % PACKAGE)


def version_line(program):
    return "%s %s" % (program, version())
