"""Journal numbers in URLs: the digits of a row's number, at most SQLite's
largest integer; anything else names no row (a 404 in a path, a 400 in a
query) instead of failing the query."""
from werkzeug.routing import BaseConverter, ValidationError

LARGEST = 2 ** 63 - 1


def parse(text):
    """The journal number `text` spells, or None."""
    if not text.isascii() or not text.isdigit() or len(text) > len(str(LARGEST)):
        return None
    number = int(text)
    return number if number <= LARGEST else None


class JournalNumber(BaseConverter):
    """The URL converter "seq": a journal number, else the route does not match."""
    regex = r"\d+"

    def to_python(self, value):
        number = parse(value)
        if number is None:
            raise ValidationError()
        return number

    def to_url(self, value):
        return str(int(value))
