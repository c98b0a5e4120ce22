"""What a page sends of stored text: control characters (a NUL in a print
log) and lone surrogates (a "\\ud800" in a stored member) are written as
their escapes, so that any stored text can be shown and every page encodes
as UTF-8."""
import re

_UNSHOWABLE = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\x7f\ud800-\udfff]")


def _escape(match):
    code = ord(match.group())
    return "\\x%02x" % code if code < 0x100 else "\\u%04x" % code


def page_text(html):
    return _UNSHOWABLE.sub(_escape, html)
