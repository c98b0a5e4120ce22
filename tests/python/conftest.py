"""Fixtures of every test file here: `library`, a fresh recording stand-in for
the printer library (fakes.FakeLibrary)."""
import pytest

from fakes import FakeLibrary


@pytest.fixture
def library():
    return FakeLibrary()
