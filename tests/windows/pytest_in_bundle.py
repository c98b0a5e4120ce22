"""Runs pytest in the interpreter of the Windows zip, whose python38._pth
admits only the zip's own folder and python38.zip: the test tools, unpacked
from their wheels into the folder that ORDERGATE_TEST_TOOLS names, are put
on the module path here, and help() and exit() are set as site sets them
without the ._pth file. The arguments are pytest's."""
import os
import sys

sys.path.insert(0, os.environ["ORDERGATE_TEST_TOOLS"])
import site  # noqa: E402
import pytest  # noqa: E402

site.sethelper()  # help() and exit(), which an interpreter without ._pth has
site.setquit()

sys.exit(pytest.main(sys.argv[1:]))
