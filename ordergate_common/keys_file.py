"""The keys file as the launcher (--keys-file) reads it: UTF-8 with or
without a byte-order mark; each line stripped; blank lines and lines
starting with # skipped; every other line NAME=value with NAME a key's
variable (a later line wins). Anything else is an error naming the file
and the line, never a value."""

KEY_VARIABLES = ("ORDERGATE_PRINT_KEY", "ORDERGATE_FEED_KEY")


class KeysFileError(ValueError):
    """A keys file that cannot be read, or holds a line that is no key's."""


def _lines(path):
    try:
        with open(str(path), "r", encoding="utf-8-sig") as file:
            return file.read().splitlines()
    except OSError as error:
        raise KeysFileError("the keys file %s cannot be read: %s"
                            % (path, error.strerror or error)) from None
    except UnicodeDecodeError as error:
        raise KeysFileError("the keys file %s is not UTF-8 (%s at byte %d)"
                            % (path, error.reason, error.start)) from None


def read_keys(path):
    """{variable: value} of the keys the file at `path` sets."""
    keys = {}
    for number, line in enumerate(_lines(path), 1):
        text = line.strip()
        if not text or text.startswith("#"):
            continue
        name, equals, value = text.partition("=")
        if not equals or name not in KEY_VARIABLES:
            raise KeysFileError("the keys file %s line %d is not %s=... or %s=..."
                                % ((path, number) + KEY_VARIABLES))
        keys[name] = value
    return keys
