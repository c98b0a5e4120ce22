"""Fixtures of every test file here: `library`, a fresh recording stand-in for
the printer library (fakes.FakeLibrary). Importing support first keeps every
test away from the machine's CUPS daemon (see support.NO_CUPS_DAEMON)."""
import pytest

import support  # noqa: F401  (sets CUPS_SERVER before any test starts a process)

from fakes import FakeLibrary


@pytest.fixture
def library():
    return FakeLibrary()
