#!/usr/bin/env python3
"""Runs ordergate_tools.printer_status from this source tree (installed, the same
tool is ordergate-printer-status); see its --help."""
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
try:
    import ordergate_tools  # noqa: F401  (installed beside the modules)
except ImportError:          # a source tree that has not installed it
    sys.path.insert(0, str(ROOT))
from ordergate_tools.printer_status import *  # noqa: E402,F401,F403  (its names, for the tests)
from ordergate_tools.printer_status import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
