"""Hostile messages for the print-order protocol, and what the server must do
with each.

`Messages(seed)` makes messages of at most one receive (1024 bytes): probes
and near-probes, random bytes, invalid UTF-8, UTF-16 and UTF-32, NUL bytes, JSON that is not an
object, deep nesting, huge numbers, long ids, orders whose members take every
JSON type, orders with the right keys and broken bodies, and mutations of all
of these (cut at a random point, bytes flipped, inserted or dropped). Each is
the same for the same seed.

`expect(message)` says what the server does with a message, by the same
steps as the server: the replies it may give (one, except where a text may
hold a character no font has), the refusal of a label field that
cannot be drawn, and the print-log file text it writes; CLOSED, a
connection that ends without a reply, is never among them. A message of 1024
bytes that is not complete waits for the rest of it, of which none comes.

Text nested deeper than MOST_JSON_DEPTH (brackets in strings left out) is
not a message, whatever follows: the server answers it as not JSON before
it parses it.
"""
import json
import random
import string

import child_server as child
from child_server import FEED_KEY, PRINT_KEY

RECEIVE_SIZE = 1024
CLOSED = b""
# Text nested deeper than this is not a message (the server's kMostJsonDepth).
MOST_JSON_DEPTH = 500

# Label members and the text a missing one draws.
LABEL_FIELDS = {
    "QR0": "未找到客户内容", "QR1": "未找到客户内容", "kh": "未找到客户内容", "paih": "未找到牌号内容",
    "gg": "未找到规格内容", "zht": "未找到状态内容", "pih": "未找到批号内容", "rq": "未找到日期内容",
    "wlh": "未找到物料号内容", "mzh": "未找到毛重内容", "pzh": "未找到皮重内容", "jzh": "未找到净重内容",
    "chd": "未找到长度内容", "bzh": "未找到备注内容",
}
# The order in which the server checks the fields (the label's).
CHECKED = ("QR0", "QR1", "wlh", "mzh", "pzh", "jzh", "chd", "bzh",
           "kh", "paih", "gg", "zht", "pih", "rq")
MEMBERS = ("shakekey", "id", "pushtoNextHome") + tuple(LABEL_FIELDS)
WIDE_CODECS = ("utf-16-le", "utf-16-be", "utf-32-le", "utf-32-be")


def _encodable(text):
    try:
        text.encode("utf-8")
        return True
    except UnicodeEncodeError:
        return False


def refused_field(order):
    """The first label field that the server refuses to draw, or None: one
    that is not a text, a number or null, a text with no UTF-8 form (a lone
    surrogate), and a text holding a control character."""
    for member in CHECKED:
        value = order.get(member)
        if value is None or value == "NULL":
            continue
        if isinstance(value, str):
            if not _encodable(value):
                return member
            if any(c < " " or c == "\x7f" for c in value):
                return member
        elif isinstance(value, bool) or not isinstance(value, (int, float)):
            return member
    return None


def nesting(text):
    """The deepest nesting of arrays and objects in the text, strings left out."""
    depth = deepest = 0
    in_string = escaped = False
    for c in text:
        if in_string:
            escaped, in_string = (False, True) if escaped else (c == "\\", c != '"')
        elif c == '"':
            in_string = True
        elif c in "[{":
            depth += 1
            deepest = max(deepest, depth)
        elif c in "]}":
            depth -= 1
    return deepest


def expect(message):
    """(the replies the server may give, print-log file text or None) for
    one message."""
    try:
        text = message.decode("utf-8")
    except UnicodeDecodeError:
        return {child.NOT_UTF8}, None
    if nesting(text) > MOST_JSON_DEPTH:
        return {child.NOT_JSON}, None
    reply, stored = _expect_decoded(text)
    if reply == child.PRINTED and _may_lack_a_font(json.loads(text)):
        return {reply, child.print_failed()}, stored
    return {reply}, stored


# Characters that the installed fonts surely draw: printable ASCII, Latin-1
# (Liberation) and the CJK ideographs of U+4E00 to U+9FA5 (WenQuanYi). A
# text with any other may hold one that no font has, which fails the print.
def _surely_drawn(c):
    return " " <= c <= "~" or "\xa0" <= c <= "\xff" or "\u4e00" <= c <= "\u9fa5"


def _may_lack_a_font(order):
    """Whether a text of the label (the QR codes need no font) may hold a
    character that no installed font has."""
    return any(isinstance(order.get(member), str)
               and not all(_surely_drawn(c) for c in order[member])
               for member in CHECKED if member not in ("QR0", "QR1"))


def _expect_decoded(text):
    try:
        data = json.loads(text)
        order = {k: v for k, v in data.items() if k != "shakekey"} if isinstance(data, dict) \
            else data
        str(order)  # the log line; fails for nesting beyond the recursion limit
        key = data.get("shakekey", "未找到shakekey")
    except json.JSONDecodeError:
        return (child.PROBE_ANSWER if text == "hello tcp" else child.NOT_JSON), None
    except Exception:  # RecursionError for nesting beyond the limit among them
        return child.NOT_UTF8, None
    if isinstance(key, str) and key == FEED_KEY:
        return child.FED, None
    if not (isinstance(key, str) and key == PRINT_KEY):
        return child.WRONG_KEY, None
    refused = refused_field(data)
    if refused is not None:
        return child.field_refused(refused), None
    stored = json.dumps(order, indent=4)
    return child.PRINTED, stored


def _wrong_keys(rng):
    key = rng.choice((PRINT_KEY, FEED_KEY))
    i = rng.randrange(len(key))
    return rng.choice([
        key.swapcase(), key.lower(), key[:-1], key + "x", " " + key, key + "\u0000",
        key[:i] + chr(ord(key[i]) ^ 1) + key[i + 1:], key[::-1], PRINT_KEY + FEED_KEY,
        "".join(rng.choice(string.ascii_letters) for _ in range(len(key))), "", "未找到shakekey",
        [key], {"shakekey": key}, len(key), None, True,
    ])


class Messages:
    """A seeded source of hostile messages (bytes of at most 1024)."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.serial = 0

    # Values -----------------------------------------------------------------

    def text(self, longest=12):
        rng = self.rng
        n = rng.randrange(longest + 1)
        kind = rng.choices(range(7), weights=(40, 30, 3, 10, 5, 2, 10))[0]
        if kind == 0:
            return "".join(rng.choice(string.printable) for _ in range(n))
        if kind == 1:
            return "".join(chr(rng.randrange(0x4e00, 0x9fa5)) for _ in range(n))
        if kind == 2:  # any code point: controls, NUL, lone surrogates, outside the BMP
            return "".join(chr(rng.choice((rng.randrange(0x20), rng.randrange(0xd800, 0xe000),
                                           rng.randrange(0x10000, 0x110000),
                                           rng.randrange(0x110000)))) for _ in range(n))
        if kind == 3:
            return rng.choice(("NULL", "null", "", " ", "\u0000", "..", "../../x", "/etc/x",
                               "C:\\x", "$(id)", "`id`", "%s%n", "\r\n", "\ufeff"))
        if kind == 4:
            return rng.choice((PRINT_KEY, FEED_KEY))  # a key where no key belongs
        if kind == 5:
            return rng.choice("x客\U0001F600") * rng.randrange(300)
        return "".join(rng.choice("\\\"'/:*?<>|") for _ in range(n))

    def number(self):
        rng = self.rng
        return rng.choice((
            0, 1, -1, 1.0, -0.0, 2 ** 63, -2 ** 64 - 1, int("9" * rng.randrange(1, 400)),
            1e308, 5e-324, float("inf"), float("-inf"), float("nan"), rng.random(),
            rng.randrange(-10 ** 6, 10 ** 6),
        ))

    def value(self, depth=0):
        rng = self.rng
        kind = rng.randrange(9 if depth < 3 else 6)
        if kind == 0:
            return None
        if kind == 1:
            return rng.choice((True, False))
        if kind in (2, 3):
            return self.number()
        if kind in (4, 5):
            return self.text()
        if kind in (6, 7):
            return [self.value(depth + 1) for _ in range(rng.randrange(4))]
        return {self.text(8): self.value(depth + 1) for _ in range(rng.randrange(4))}

    # Messages ---------------------------------------------------------------

    def order(self):
        """An order: a key of some kind, members of every kind, a serial."""
        rng = self.rng
        self.serial += 1
        order = {"fz": self.serial}
        roll = rng.random()
        if roll < 0.55:
            order["shakekey"] = PRINT_KEY
        elif roll < 0.65:
            order["shakekey"] = FEED_KEY
        elif roll < 0.95:
            order["shakekey"] = _wrong_keys(rng)
        for member in MEMBERS[1:]:
            if rng.random() < 0.9:
                order[member] = self.text() if rng.random() < 0.96 else self.value()
        if rng.random() < 0.3:
            order[self.text(12)] = self.value()
        items = list(order.items())
        rng.shuffle(items)
        return dict(items)

    def encode(self, value):
        rng = self.rng
        if rng.random() < 0.1:  # a client whose writer chose UTF-16 or UTF-32
            codec = rng.choice(WIDE_CODECS)
            mark = rng.choice((b"", "\ufeff".encode(codec)))
            return mark + json.dumps(value).encode(codec)
        ensure_ascii = rng.random() < 0.5
        try:
            text = json.dumps(value, ensure_ascii=ensure_ascii,
                              indent=rng.choice((None, None, 0, 2, "\t")),
                              separators=rng.choice((None, (",", ":"), (" ,  ", " : "))))
            return text.encode("utf-8")
        except UnicodeEncodeError:  # lone surrogates: as escapes, or as raw bytes
            return json.dumps(value).encode("utf-8") if rng.random() < 0.8 else \
                json.dumps(value, ensure_ascii=False).encode("utf-8", "surrogatepass")

    def deep(self):
        rng = self.rng
        depth = rng.randrange(1, RECEIVE_SIZE // 2)
        opener, closer = rng.choice((("[", "]"), ('{"a":', "}"), ('{"id":[', "]}")))
        body = opener * depth + rng.choice(("1", '"x"', "", "[]")) + closer * depth
        if rng.random() < 0.5:
            body = '{"shakekey": "%s", "fz": %d, "id": %s}' % (PRINT_KEY, self.serial, body)
        return body.encode()

    def raw(self):
        rng = self.rng
        kind = rng.randrange(6)
        if kind == 0:
            return bytes(rng.randrange(256) for _ in range(rng.randrange(1, 200)))
        if kind == 1:  # invalid UTF-8: continuation bytes, overlong forms, surrogates, > U+10FFFF
            bad = rng.choice((b"\x80", b"\xc0\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xff",
                              b"\xe4\xb8", b"\xf0\x9f\x98"))
            return self.encode(self.order())[:rng.randrange(1, 200)] + bad
        if kind == 2:
            return rng.choice((b"hello tcp", b"hello tcp\n", b"HELLO TCP", b"hello tcp\x00",
                               b" hello tcp", b"hello tc", b"hello tcphello tcp", b"\x00" * 9))
        if kind == 3:
            return json.dumps(rng.choice((self.value(), self.number(), self.text(),
                                          [self.order()]))).encode()
        if kind == 4:
            return rng.choice((b"9" * rng.randrange(1, RECEIVE_SIZE), b"1e999999", b"-1e-999999",
                               b"NaN", b"-Infinity", b"{}", b"[]", b"null", b'""', b"\x00",
                               b"{" * 1024, b"[" * 1024, b'{"shakekey"', b"\xef\xbb\xbf{}"))
        return self.deep()

    def mutate(self, message):
        rng = self.rng
        message = message or b"\x00"
        i = rng.randrange(len(message))
        kind = rng.randrange(6)
        if kind == 0:
            return message[:i]
        if kind == 1:
            return message[:i] + bytes([message[i] ^ (1 << rng.randrange(8))]) + message[i + 1:]
        if kind == 2:
            return message[:i] + rng.choice((b"\x00", b"\xff", b'"', b"\\", b"{", b"]")) + \
                message[i:]
        if kind == 3:
            return message[:i] + message[rng.randrange(i, len(message) + 1):]
        if kind == 4:
            return message + message[i:]
        return message + self.encode(self.order())

    def __next__(self):
        rng = self.rng
        roll = rng.random()
        message = self.encode(self.order()) if roll < 0.6 else self.raw()
        while rng.random() < 0.3:
            message = self.mutate(message)
        return message[:RECEIVE_SIZE] or b"\x00"  # an empty send would be no message

    def __iter__(self):
        return self

    def every_member_with_every_type(self):
        """Print orders in which one member at a time takes each JSON type."""
        samples = [None, True, False, 0, 1, -1, 1.5, int("9" * 300), float("inf"), float("nan"),
                   "", "NULL", "\u0000", "\ud800", "客户甲" * 20, [], [PRINT_KEY], {},
                   {"shakekey": FEED_KEY}, [[[[[]]]]]]
        for member in MEMBERS:
            for sample in samples:
                self.serial += 1
                order = json.loads(child.print_order(fz=self.serial))
                order[member] = sample
                yield json.dumps(order).encode()[:RECEIVE_SIZE]
