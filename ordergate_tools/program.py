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
    """The version the wheel was built as (its _built module), else the
    installed distribution's, else the source tree's."""
    try:
        from ._built import VERSION
        return VERSION
    except ImportError:
        pass
    try:
        from importlib.metadata import version as installed
        return installed(PACKAGE)
    except ImportError:  # the Windows bundle: neither the module nor metadata
        pass
    project = SOURCE_TREE / "pyproject.toml"
    if project.is_file():
        for line in project.read_text(encoding="utf-8").splitlines():
            if line.startswith("version = "):
                return line.split('"')[1]
    return "(unknown version)"


def version_line(program):
    return "%s %s" % (program, version())
