"""Units: ordergate/keys.cpp, interpreter_free/handshake.cpp, log_file_name.cpp, redact.cpp, log.cpp.
Who may print, where print-log files land, what reaches a shell, and that
no handshake key is ever shown: against the server with the printer library,
in a child process."""
import json
import os
import re

import pytest

import child_server as child
from child_server import FEED_KEY, PRINT_KEY
from protocol_fuzz import WIDE_CODECS
from support import random_key


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    with child.Server(tmp_path_factory.mktemp("security") / "run", env={"TSCLIB_PNG": "0"}) as s:
        yield s


def new_print_logs(server, before):
    return [p for p in server.print_logs() if p not in before]


def key_fragments(length=6):
    """Every piece of either key that is `length` characters long."""
    return {key[i:i + length] for key in (PRINT_KEY, FEED_KEY)
            for i in range(len(key) - length + 1)}


def assert_no_key_shown(server, *texts):
    seen = [server.all_logs(), server.stderr(), server.stdout(), *texts]
    fragments = key_fragments()
    shown = [line for text in seen for line in text.splitlines()
             if any(f in line for f in fragments)]
    assert not shown, "lines that show a piece of a key:\n" + "\n".join(shown[:5])


WRONG_KEYS = [
    pytest.param(None, id="no key"),
    pytest.param(random_key(20), id="wrong key"),
    pytest.param(PRINT_KEY.swapcase(), id="key in another case"),
    pytest.param(FEED_KEY.swapcase(), id="feed key in another case"),
    pytest.param(PRINT_KEY[:-1] + ("Y" if PRINT_KEY[-1] == "Z" else "Z"), id="last character"),
    pytest.param(PRINT_KEY[:19], id="prefix"),
    pytest.param(PRINT_KEY + " ", id="trailing blank"),
    pytest.param(PRINT_KEY + "\u0000", id="trailing NUL"),
    pytest.param(" " + PRINT_KEY, id="leading blank"),
    pytest.param(PRINT_KEY + FEED_KEY, id="both keys"),
    pytest.param([PRINT_KEY], id="list"),
    pytest.param({"shakekey": PRINT_KEY}, id="object"),
    pytest.param(20, id="number"),
    pytest.param(True, id="true"),
]


@pytest.mark.parametrize("key", WRONG_KEYS)
def test_an_order_without_the_print_key_is_never_printed(server, key):
    before, labels = server.print_logs(), server.printed_labels()
    order = json.loads(child.print_order())
    if key is None:
        del order["shakekey"]
    else:
        order["shakekey"] = key
    with server.connect() as client:
        assert client.ask(json.dumps(order).encode()) == child.WRONG_KEY
    assert new_print_logs(server, before) == []
    assert server.printed_labels() == labels


def test_an_order_with_the_feed_key_feeds_and_prints_nothing(server):
    before, labels = server.print_logs(), server.printed_labels()
    with server.connect() as client:
        assert client.ask(child.print_order(key=FEED_KEY)) == child.FED
        assert client.ask(b"hello tcp") == child.PROBE_ANSWER  # the feed is done
    assert new_print_logs(server, before) == []
    assert server.printed_labels() == labels


def test_the_print_key_prints_once(server):
    before, labels = server.print_logs(), server.printed_labels()
    with server.connect() as client:
        assert client.ask(child.print_order()) == child.PRINTED
    assert len(new_print_logs(server, before)) == 1
    assert server.printed_labels() == labels + 1


def as_message(order):
    """UTF-8 JSON; lone surrogates as \\u escapes."""
    try:
        return json.dumps(order, ensure_ascii=False).encode("utf-8")
    except UnicodeEncodeError:
        return json.dumps(order).encode("utf-8")


LOG_NAME = re.compile(r"(.*)_\d{8}_\d{6}(_\d+)?\.json")

HOSTILE_IDS = [
    "../escape", "../../../../tmp/escape", "/tmp/absolute", "{outside}/absolute",
    "..\\..\\escape", "C:\\Windows\\escape", "\\\\server\\share\\escape", "a\u0000b",
    "..", ".", "", "./", "a/../../b", "$(touch {outside}/shell)", "`touch {outside}/shell`",
    "x" * 970, "客" * 300, "\U0001F600" * 200, "\ud800", "\udfff/..", "\x01\x1f\x7f",
    'a:b*c?d"e<f>g|h', ["..", "/"], {"/": ".."}, 1e400, None, True,
]


@pytest.mark.parametrize("hostile", HOSTILE_IDS, ids=lambda h: repr(h)[:40])
def test_an_id_never_leaves_the_print_log_folder(server, tmp_path, hostile):
    outside = tmp_path / "outside"
    outside.mkdir()
    if isinstance(hostile, str):
        hostile = hostile.replace("{outside}", str(outside))
    run_before = sorted(p for p in server.folder.iterdir())
    before = server.print_logs()
    with server.connect() as client:
        message = as_message({"shakekey": PRINT_KEY, "id": hostile})
        assert len(message) <= 1024
        assert client.ask(message) == child.PRINTED
    [created] = new_print_logs(server, before)
    assert created.parent == server.folder / "printlog"
    assert created.is_file() and not created.is_symlink()
    assert len(os.fsencode(created.name)) <= 255
    assert LOG_NAME.fullmatch(created.name)
    assert json.loads(created.read_text()) == {"id": hostile}
    assert sorted(p for p in server.folder.iterdir()) == run_before
    assert list(outside.iterdir()) == []


RUN_FOLDER = ["labels", "libs", "printlog", "stderr.txt", "stdout.txt", "tcpserve.log"]

SHELL_PRINTERS = [
    "$(touch {marker})", "`touch {marker}`", "x; touch {marker}", "x | touch {marker}",
    "x && touch {marker} #", "\"; touch {marker}; echo \"", "'; touch {marker}; echo '",
    "x\ntouch {marker}", "../../{name}", "tcp:127.0.0.1:$(touch {marker})", "dev:",
]


@pytest.mark.parametrize("printer", SHELL_PRINTERS)
def test_a_printer_name_never_reaches_a_shell(tmp_path, printer):
    marker = tmp_path / "marker"
    name = printer.format(marker=marker, name=marker.name)
    with child.Server(tmp_path / "run", printer=name, env={"TSCLIB_PNG": "0"}) as server:
        with server.connect() as client:
            assert client.ask(child.print_order()) in (child.PRINTED, child.printer_failed(name))
    assert not marker.exists()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["run"]
    assert sorted(p.name for p in server.folder.iterdir()) == RUN_FOLDER
    for made in (server.folder / "labels").iterdir():
        assert made.is_dir() and not made.is_symlink()


def test_a_key_cut_by_the_receive_size_is_hidden(server):
    """An order longer than one receive whose shakekey value straddles the
    1024-byte boundary is one message, and no line shows its key."""
    replies = []
    with server.connect() as client:
        for key, answer in ((PRINT_KEY, child.PRINTED), (FEED_KEY, child.FED)):
            for cut in range(1, len(key)):
                head, tail = '{"id": "cut%d", "pad": "' % cut, '", "shakekey": "'
                pad = "x" * (1024 - len(head) - len(tail) - cut)
                message = (head + pad + tail + key + '"}').encode()
                assert message[1024 - cut:1024] == key[:cut].encode()
                client.sock.sendall(message)
                replies.append(client.read(len(answer)) == answer)
    assert all(replies)
    assert_no_key_shown(server)


def test_no_key_is_shown_anywhere(server):
    """Keys in every place a client may put them: the log, standard error,
    standard output and the replies show none of them."""
    messages = [
        child.print_order(id=PRINT_KEY, kh=FEED_KEY, extra={"k": [PRINT_KEY, FEED_KEY]}),
        child.print_order(key=FEED_KEY, id=PRINT_KEY),
        json.dumps({"shakekey": PRINT_KEY.lower(), "id": PRINT_KEY}).encode(),
        ('{"shakekey": "%s", "id": ' % PRINT_KEY).encode(),            # cut
        ('{"shakekey": "%s' % FEED_KEY[:30]).encode(),                  # cut in the key
        ('{"shakekey": "%s"}\xff' % PRINT_KEY).encode("latin-1"),      # not UTF-8
        b'\xff{"shakekey": "' + FEED_KEY.encode() + b'"}',
        ('[{"shakekey": "%s"}]' % PRINT_KEY).encode(),                 # not an object
        ('{"shakekey" : \n "%s"}{"shakekey": "%s"}' % (PRINT_KEY, FEED_KEY)).encode(),
        ("hello tcp " + PRINT_KEY).encode(),
        (PRINT_KEY + "\x00" + FEED_KEY).encode(),
        # Not JSON, the name and the key written with escapes.
        ('{"shake\\u006bey": "\\u%04x%s"} x' % (ord(PRINT_KEY[0]), PRINT_KEY[1:])).encode(),
    ]
    replies = []
    with server.connect() as client:
        for message in messages:
            replies.append(client.ask(message))
    assert child.PRINTED in replies and child.FED in replies
    assert_no_key_shown(server, *(r.decode("utf-8", "replace") for r in replies))
    # The print log keeps each order as sent, but never its shakekey.
    assert all("shakekey" not in json.loads(p.read_text()) for p in server.print_logs())


def shown_forms_of_keys():
    """Every encoded form of either key, as bytes: the form itself, its hex
    and its bytes written as backslash escapes (as a log line shows bytes
    that are not text)."""
    forms = set()
    for key in (PRINT_KEY, FEED_KEY):
        for codec in ["utf-8", *WIDE_CODECS]:
            form = key.encode(codec)
            forms |= {form, form.hex().encode(), form.hex().upper().encode(),
                      form.decode("latin-1").encode("unicode_escape")}
    return forms


def assert_no_key_in_any_form(server, print_logs):
    """The log files, the print logs (of orders that carry no key outside
    their shakekey), all print-log names, standard error and output hold no
    key in any encoded form."""
    files = [*server.folder.glob("tcpserve.log*"), *print_logs,
             server.folder / "stderr.txt", server.folder / "stdout.txt"]
    seen = {path.name: path.read_bytes() for path in files}
    seen["print-log names"] = "\n".join(p.name for p in server.print_logs()).encode()
    forms = shown_forms_of_keys()
    shown = [(where, form) for where, data in seen.items() for form in forms if form in data]
    assert not shown, "keys shown: %r" % shown[:3]


def encoded(text, codec, bom):
    """`text` in `codec`, with `bom` after the codec's byte order mark."""
    return ("\ufeff".encode(codec) if bom else b"") + text.encode(codec)


@pytest.mark.parametrize("bom", [False, True], ids=["", "BOM"])
@pytest.mark.parametrize("codec", ["utf-8", *WIDE_CODECS])
@pytest.mark.parametrize("key", [PRINT_KEY, FEED_KEY], ids=["print key", "feed key"])
def test_no_key_is_shown_in_any_encoding(server, key, codec, bom):
    """An order in any of the encodings a client's writer may choose, with
    the key as its shakekey and elsewhere (where it is not printed)."""
    order = json.dumps({"shakekey": key, "id": "enc-" + codec})
    elsewhere = json.dumps({"shakekey": "wrong", "kh": [key], key: 1})
    before = server.print_logs()
    with server.connect() as client:
        replies = [client.ask(encoded(order, codec, bom)),
                   client.ask(encoded(elsewhere, codec, bom)),
                   client.ask(b"hello tcp")]
    if codec == "utf-8" and not bom:
        assert replies[:2] == [child.PRINTED if key == PRINT_KEY else child.FED, child.WRONG_KEY]
    else:
        assert set(replies[:2]) <= {child.NOT_JSON, child.NOT_UTF8}
    assert replies[2] == child.PROBE_ANSWER  # every line of the messages is written
    assert_no_key_in_any_form(server, new_print_logs(server, before))


@pytest.mark.parametrize("id_of", [
    pytest.param(lambda key: key, id="the key"),
    pytest.param(lambda key: "x" + key + "y", id="holding the key"),
    pytest.param(lambda key: [key], id="a list of the key"),
])
@pytest.mark.parametrize("key", [PRINT_KEY, FEED_KEY], ids=["print key", "feed key"])
def test_a_print_log_name_never_shows_a_key(server, key, id_of):
    before = server.print_logs()
    with server.connect() as client:
        assert client.ask(as_message({"shakekey": PRINT_KEY, "id": id_of(key)})) == child.PRINTED
    [created] = new_print_logs(server, before)
    shown = LOG_NAME.fullmatch(created.name).group(1)
    assert shown == str(id_of("***")).replace("*", "_").replace("/", "_")
    assert_no_key_shown(server, created.name)


@pytest.mark.parametrize("text, shown", [
    ("\ud800", "\\ud800"),
    ("a\udfffb \\udfff", "a\\udfffb \\udfff"),
    ("\U0001F600\udbff\\", "\U0001F600\\udbff\\"),
])
def test_a_line_with_lone_surrogates_is_written_escaped(server, text, shown):
    """A top-level string is logged as its text: its lone surrogates, which
    no encoding can write, are backslash escapes, the rest as it is."""
    with server.connect() as client:
        peer = client.sock.getsockname()
        assert client.ask(json.dumps(text).encode()) == child.NOT_UTF8
        assert client.ask(b"hello tcp") == child.PROBE_ANSWER  # its lines are written
    line = "Received JSON data from %s: %s\n" % (peer, shown)
    assert line in server.log()
    assert line in server.stderr()
    assert "Logging error" not in server.stderr()
