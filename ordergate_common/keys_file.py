"""The keys file as the launcher (--keys-file) reads it: UTF-8, or UTF-8
or UTF-16 (either byte order) with a byte-order mark, the mark alone
deciding; each line stripped; blank lines and lines
starting with # skipped; every other line NAME=value with NAME a key's
variable (a later line wins). Anything else is an error naming the file
and the line, never a value."""

KEY_VARIABLES = ("ORDERGATE_PRINT_KEY", "ORDERGATE_FEED_KEY")


class KeysFileError(ValueError):
    """A keys file that cannot be read, or holds a line that is no key's."""


# The encodings by their byte-order marks (what Windows editors and
# PowerShell write); without a mark, UTF-8.
_MARKED = ((b"\xef\xbb\xbf", "utf-8-sig"), (b"\xff\xfe", "utf-16"), (b"\xfe\xff", "utf-16"))
_UNMARKED = "utf-8"


def _codec_of(data):
    return next((codec for mark, codec in _MARKED if data.startswith(mark)), _UNMARKED)


def _lines(path):
    try:
        with open(str(path), "rb") as file:
            data = file.read()
    except OSError as error:
        raise KeysFileError("the keys file %s cannot be read: %s"
                            % (path, error.strerror or error)) from None
    codec = _codec_of(data)
    try:
        return data.decode(codec).splitlines()
    except UnicodeDecodeError as error:
        line = data[:error.start].decode(codec, "replace").count("\n") + 1
        raise KeysFileError("the keys file %s line %d is not %s text (keys files are UTF-8, or "
                            "UTF-8 or UTF-16 with a byte-order mark)" % (path, line, codec)) from None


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
