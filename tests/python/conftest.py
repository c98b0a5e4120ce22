import pytest

from fakes import FakeLibrary


@pytest.fixture
def library():
    return FakeLibrary()
