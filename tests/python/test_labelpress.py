"""Units: labelpress/module.cpp, connect.cpp, compose.cpp, print_run.cpp, status.cpp.
The printer module: import, connection and label set-up, label
composition, print run and feed, status query and test output."""
import builtins
import ctypes
import importlib.util
import io
import sys
import types

import pytest
from hypothesis import given, strategies as st

import labelpress
from fakes import FakeLibrary

pytestmark = pytest.mark.portable

SETUP = [("sendcommandW", command) for command in (
    "SIZE 80 mm, 130 mm", "BLINE 2 mm, 0 mm", "SPEED 2", "DENSITY 15", "DIRECTION 1",
    "LIMITFEED 140 mm", "CLS")]

FIELDS = ("wlh", "mzh", "pzh", "jzh", "chd", "bzh", "kh", "paih", "gg", "zht", "pih", "rq")
POSITIONS = [(x, y) for y in (500, 900) for x in (180, 235, 290, 345, 405, 460)]


def label_calls(qr0, qr1, texts):
    """The library calls that draw a label with these contents (a QR
    content's double quotes written as the escape \\["])."""
    qr0, qr1 = (qr.replace('"', '\\["]') for qr in (qr0, qr1))
    return ([("sendcommandW", 'QRCODE 140,800,M,4,A,90,M2,S7,"' + qr0 + '"'),
             ("sendcommandW", 'QRCODE 290,100,M,5,A,90,M2,S7,"' + qr1 + '"')]
            + [("windowsfont", x, y, 33, 90, 2, 0, "Arial", text.encode("gb18030"))
               for (x, y), text in zip(POSITIONS, texts)])


@pytest.fixture
def events(monkeypatch, library):
    """Console lines and library calls in one sequence: `print` still
    prints, and records ("print", *args) among the library's calls."""
    real_print = builtins.print

    def recording_print(*args):
        library.calls.append(("print", *args))
        real_print(*args)

    monkeypatch.setattr(builtins, "print", recording_print)
    return library.calls


def fresh_module():
    """A new instance of the module, executed as an import executes it."""
    spec = importlib.util.find_spec("labelpress")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_import_binds_the_names_in_order_silently(capfd):
    module = fresh_module()

    assert capfd.readouterr() == ("", "")
    assert [name for name in vars(module) if not name.startswith("__")] == [
        "ctypes", "string", "sendRltmCheck", "testout", "connectPrinter", "push2NextHome",
        "sendPrtContent", "runPrnt"]
    assert module.ctypes is ctypes
    assert module.string == "你好世界"


# connectPrinter

@pytest.mark.parametrize("opened", [1, 0, -1])
def test_connect_sends_the_setup_whatever_the_open_result(capsys, opened):
    library = FakeLibrary(results={"openportW": opened})

    assert labelpress.connectPrinter(library, "Label Queue") is opened
    assert library.calls == [("openportW", "Label Queue")] + SETUP
    assert capsys.readouterr().out == f"conncet to TSCPrinter...\nport connect return:\n{opened}\n"


def test_connect_by_keyword_is_the_positional_call(capsys):
    by_position, by_keyword = FakeLibrary(), FakeLibrary()
    labelpress.connectPrinter(by_position, "Q")
    printed = capsys.readouterr()

    labelpress.connectPrinter(PrterName="Q", tsclibrary=by_keyword)

    assert by_keyword.calls == by_position.calls
    assert capsys.readouterr() == printed


@pytest.mark.parametrize("faults, line", [
    (dict(missing={"openportW"}), "erros occurs: openportW"),
    (dict(fail={"openportW": (1, OSError("exception: access violation"))}),
     "erros occurs: exception: access violation"),
    (dict(fail={"openportW": (1, ctypes.ArgumentError("argument 1: bad name"))}),
     "erros occurs: argument 1: bad name"),
], ids=["missing export", "library fault", "unconvertible name"])
def test_connect_reports_a_failed_open_as_not_open(capsys, faults, line):
    library = FakeLibrary(**faults)

    result = labelpress.connectPrinter(library, "Label Queue")

    assert (type(result), result) == (int, 0)
    assert library.names() in ([], ["openportW"])
    assert capsys.readouterr().out == f"conncet to TSCPrinter...\n{line}\n"


@pytest.mark.parametrize("nth", [1, 3, 7])
def test_connect_stops_the_setup_at_a_failing_command(capsys, nth):
    library = FakeLibrary(results={"openportW": 0}, fail={"sendcommandW": (nth, OSError("jam"))})

    assert labelpress.connectPrinter(library, "Label Queue") == 0
    assert library.calls == [("openportW", "Label Queue")] + SETUP[:nth]
    assert capsys.readouterr().out == (
        "conncet to TSCPrinter...\nport connect return:\n0\nerros occurs: jam\n")


def test_connect_prints_the_open_result_and_the_exception_themselves(events, library):
    error = OSError("jam")
    library.fail = {"sendcommandW": (1, error)}

    labelpress.connectPrinter(library, "Q")

    assert events == [
        ("print", "conncet to TSCPrinter..."), ("openportW", "Q"),
        ("print", "port connect return:"), ("print", 1), SETUP[0],
        ("print", "erros occurs:", error),
    ]
    assert events[-1][2] is error


@pytest.mark.parametrize("operation, error", [
    ("openportW", KeyboardInterrupt()),
    ("openportW", SystemExit(2)),
    ("sendcommandW", KeyboardInterrupt()),
])
def test_connect_lets_interrupts_through_without_the_error_line(capsys, operation, error):
    library = FakeLibrary(fail={operation: (1, error)})

    with pytest.raises(BaseException) as raised:
        labelpress.connectPrinter(library, "Q")

    assert raised.value is error
    assert "erros" not in capsys.readouterr().out


@pytest.mark.parametrize("failure", [
    ValueError("I/O operation on closed file."), BrokenPipeError(32, "Broken pipe"),
    OSError(28, "No space left on device")])
def test_a_failing_console_drops_its_lines(monkeypatch, capsys, failure):
    library = FakeLibrary(fail={"openportW": (1, OSError("jam"))})
    lines = []

    def failing_print(*args):
        lines.append(args)
        raise failure

    monkeypatch.setattr(builtins, "print", failing_print)
    assert labelpress.connectPrinter(library, "Q") == 0  # the error line failed too
    labelpress.push2NextHome(library)

    assert library.names() == ["openportW", "sendcommandW"]
    assert [args[0] for args in lines] == ["conncet to TSCPrinter...", "erros occurs:",
                                           "标签纸推送至下一张起点"]
    assert sys.exc_info() == (None, None, None)
    # Said once for the stream, however many lines it dropped.
    assert capsys.readouterr().err == (
        "labelpress: writing to standard output failed, console lines are dropped: %s\n" % failure)


@pytest.mark.parametrize("encoding", ["ascii", "cp1252", "latin-1"])
def test_a_console_line_its_encoding_lacks_is_escaped(monkeypatch, encoding):
    console = io.TextIOWrapper(io.BytesIO(), encoding=encoding, newline="\n")
    monkeypatch.setattr(sys, "stdout", console)
    library = FakeLibrary()
    labelpress.push2NextHome(library)
    labelpress.runPrnt(library, "1", "1")
    console.flush()

    assert console.buffer.getvalue().decode(encoding) == (
        "\\u6807\\u7b7e\\u7eb8\\u63a8\\u9001\\u81f3\\u4e0b\\u4e00\\u5f20\\u8d77\\u70b9\n"
        "\\u6267\\u884c\\u6253\\u5370\\u8fd4\\u56de: 1\nprint port closed\n")


def test_an_error_line_its_encoding_lacks_is_escaped_once(monkeypatch):
    # print writes its arguments one by one: the line must not come out
    # with its first part once as it stands and again escaped.
    console = io.TextIOWrapper(io.BytesIO(), encoding="ascii", newline="\n")
    monkeypatch.setattr(sys, "stdout", console)
    library = FakeLibrary(fail={"openportW": (1, OSError("打印 jam"))})
    labelpress.connectPrinter(library, "Q")
    console.flush()

    assert console.buffer.getvalue().decode("ascii") == (
        "conncet to TSCPrinter...\nerros occurs: \\u6253\\u5370 jam\n")


def test_operations_are_looked_up_at_every_call():
    sent = []
    replacement = []

    def sendcommand(command):
        sent.append(command)
        if command == "SPEED 2":
            library.sendcommandW = replacement.append
        return 1

    library = types.SimpleNamespace(openportW=lambda name: 1, sendcommandW=sendcommand)

    assert labelpress.connectPrinter(library, "Q") == 1
    assert sent == ["SIZE 80 mm, 130 mm", "BLINE 2 mm, 0 mm", "SPEED 2"]
    assert replacement == ["DENSITY 15", "DIRECTION 1", "LIMITFEED 140 mm", "CLS"]


# sendPrtContent

def test_compose_draws_two_qr_codes_and_twelve_texts(capsys, library):
    texts = [f"T{i}" for i in range(12)]

    assert labelpress.sendPrtContent(library, "Q0", "Q1", *texts) is None
    assert library.calls == [
        ("sendcommandW", 'QRCODE 140,800,M,4,A,90,M2,S7,"Q0"'),
        ("sendcommandW", 'QRCODE 290,100,M,5,A,90,M2,S7,"Q1"'),
        ("windowsfont", 180, 500, 33, 90, 2, 0, "Arial", b"T0"),
        ("windowsfont", 235, 500, 33, 90, 2, 0, "Arial", b"T1"),
        ("windowsfont", 290, 500, 33, 90, 2, 0, "Arial", b"T2"),
        ("windowsfont", 345, 500, 33, 90, 2, 0, "Arial", b"T3"),
        ("windowsfont", 405, 500, 33, 90, 2, 0, "Arial", b"T4"),
        ("windowsfont", 460, 500, 33, 90, 2, 0, "Arial", b"T5"),
        ("windowsfont", 180, 900, 33, 90, 2, 0, "Arial", b"T6"),
        ("windowsfont", 235, 900, 33, 90, 2, 0, "Arial", b"T7"),
        ("windowsfont", 290, 900, 33, 90, 2, 0, "Arial", b"T8"),
        ("windowsfont", 345, 900, 33, 90, 2, 0, "Arial", b"T9"),
        ("windowsfont", 405, 900, 33, 90, 2, 0, "Arial", b"T10"),
        ("windowsfont", 460, 900, 33, 90, 2, 0, "Arial", b"T11"),
    ]
    assert capsys.readouterr() == ("", "")


def test_compose_by_keyword_in_any_order_draws_the_same(library):
    texts = [f"T{i}" for i in range(12)]
    values = dict(zip(("qr0", "qr1") + FIELDS, ["Q0", "Q1"] + texts))

    labelpress.sendPrtContent(**dict(reversed(list(values.items()))), tsclibrary=library)

    assert library.calls == label_calls("Q0", "Q1", texts)


@pytest.mark.parametrize("text, encoded", [
    ("净重", bytes.fromhex("BEBBD6D8")),
    ("\U0001F600", bytes.fromhex("9439FC36")),
    (" ", b"\x20"),
    ("", b""),
    ("Net 12.5 kg", b"Net 12.5 kg"),
])
def test_compose_sends_texts_as_gb18030(library, text, encoded):
    labelpress.sendPrtContent(library, "", "", *[text] * 12)

    assert [call[-1] for call in library.calls[2:]] == [encoded] * 12


@pytest.mark.parametrize("qr, sent", [
    ('lot "7"', 'lot \\["]7\\["]'),
    ('x"\r\nPRINT 1,5\r\n', 'x\\["]\r\nPRINT 1,5\r\n'),  # the quote cannot end the string
    ('""', '\\["]\\["]'),
    ("a\\b 'c'", "a\\b 'c'"),
])
def test_compose_escapes_double_quotes_in_qr_texts(library, qr, sent):
    labelpress.sendPrtContent(library, qr, qr, *["x"] * 12)

    assert library.calls[:2] == [("sendcommandW", 'QRCODE 140,800,M,4,A,90,M2,S7,"' + sent + '"'),
                                 ("sendcommandW", 'QRCODE 290,100,M,5,A,90,M2,S7,"' + sent + '"')]


@given(qr=st.lists(st.text(), min_size=2, max_size=2),
       texts=st.lists(st.text(st.characters(blacklist_categories=("Cs",))),
                      min_size=12, max_size=12))
def test_compose_any_text(qr, texts):
    library = FakeLibrary()

    labelpress.sendPrtContent(library, *qr, *texts)

    assert library.calls == label_calls(*qr, texts)


def test_compose_fetches_the_operation_then_converts_by_method_calls():
    steps = []

    class Watched(FakeLibrary):
        def __getattr__(self, name):
            steps.append(("fetch", name))
            return super().__getattr__(name)

    def answering(method, result):
        def convert(argument):
            steps.append((method, argument))
            return result
        return types.SimpleNamespace(**{method: convert})

    text = answering("encode", answering("decode", answering("encode", b"drawn")))
    library = Watched()

    labelpress.sendPrtContent(library, "", "", *[text] * 12)

    assert steps == [("fetch", "sendcommandW")] * 2 + [
        ("fetch", "windowsfont"), ("encode", "utf-8"), ("decode", "utf-8"),
        ("encode", "GB18030")] * 12
    assert [call[-1] for call in library.calls[2:]] == [b"drawn"] * 12


@pytest.mark.parametrize("field, value, message", [
    ("wlh", None, "'NoneType' object has no attribute 'encode'"),
    ("jzh", 12, "'int' object has no attribute 'encode'"),
    ("rq", b"raw", "'bytes' object has no attribute 'encode'"),
])
def test_compose_stops_at_a_field_that_is_not_text(library, field, value, message):
    texts = [value if name == field else name for name in FIELDS]

    with pytest.raises(AttributeError, match=f"^{message}$"):
        labelpress.sendPrtContent(library, "Q0", "Q1", *texts)

    assert library.calls == label_calls("Q0", "Q1", FIELDS[:FIELDS.index(field)])


def test_compose_stops_at_an_unpaired_surrogate(library):
    with pytest.raises(UnicodeEncodeError) as raised:
        labelpress.sendPrtContent(library, "Q0", "Q1", "ok", "\ud800", *["x"] * 10)

    assert raised.value.encoding == "utf-8"
    assert library.calls == label_calls("Q0", "Q1", ["ok"])


@pytest.mark.parametrize("qr0, qr1, sent", [(5, "Q1", 0), ("Q0", None, 1)])
def test_compose_stops_at_a_qr_text_that_is_not_text(library, qr0, qr1, sent):
    with pytest.raises(TypeError, match="^can only concatenate str"):
        labelpress.sendPrtContent(library, qr0, qr1, *FIELDS)

    assert library.calls == label_calls("Q0", "Q1", [])[:sent]


@pytest.mark.parametrize("faults, error, sent", [
    (dict(missing={"sendcommandW"}), AttributeError, 0),
    (dict(missing={"windowsfont"}), AttributeError, 2),
    (dict(fail={"sendcommandW": (2, OSError("jam"))}), OSError, 2),
    (dict(fail={"windowsfont": (5, OSError("jam"))}), OSError, 7),
], ids=["no sendcommandW", "no windowsfont", "QR fault", "text fault"])
def test_compose_stops_at_a_library_failure(faults, error, sent):
    library = FakeLibrary(**faults)

    with pytest.raises(error):
        labelpress.sendPrtContent(library, "Q0", "Q1", *FIELDS)

    assert library.calls == label_calls("Q0", "Q1", FIELDS)[:sent]


# runPrnt and push2NextHome

@pytest.mark.parametrize("printed", [1, 0])
def test_print_run_prints_beeps_and_closes(capsys, events, library, printed):
    library.results["printlabelW"] = printed

    assert labelpress.runPrnt(library, "1", "1") == printed
    assert events == [
        ("printlabelW", "1", "1"),
        ("print", f"执行打印返回: {printed}"),
        ("sendcommandW", "SOUND 3,600"),
        ("closeport",),
        ("print", "print port closed"),
    ]
    assert capsys.readouterr().out == f"执行打印返回: {printed}\nprint port closed\n"


def test_print_run_passes_its_counts_unchanged(library):
    sets, copies = object(), object()

    labelpress.runPrnt(library, b=copies, a=sets)

    assert library.calls[0][1] is sets and library.calls[0][2] is copies


def test_print_run_shows_the_text_form_of_the_result(capsys, library):
    class Status(str):
        def __str__(self):
            return "done"

    library.results["printlabelW"] = status = Status("raw")

    assert labelpress.runPrnt(library, "1", "1") is status  # the result itself
    assert capsys.readouterr().out == "执行打印返回: done\nprint port closed\n"


@pytest.mark.parametrize("fail, sent", [
    ({"printlabelW": (1, OSError("jam"))}, [("printlabelW", "1", "1")]),
    ({"sendcommandW": (1, OSError("jam"))},
     [("printlabelW", "1", "1"), ("print", "执行打印返回: 1"), ("sendcommandW", "SOUND 3,600")]),
    ({"closeport": (1, OSError("jam"))},
     [("printlabelW", "1", "1"), ("print", "执行打印返回: 1"), ("sendcommandW", "SOUND 3,600"),
      ("closeport",)]),
])
def test_print_run_stops_at_a_library_failure(events, library, fail, sent):
    library.fail = fail

    with pytest.raises(OSError, match="^jam$"):
        labelpress.runPrnt(library, "1", "1")

    assert events == sent


@pytest.mark.parametrize("fed", [1, 0])
def test_feed_sends_home_then_reports(events, library, fed):
    library.results["sendcommandW"] = fed

    assert labelpress.push2NextHome(library) == fed  # the feed's result, for the server
    assert events == [("sendcommandW", "HOME"), ("print", "标签纸推送至下一张起点")]


@pytest.mark.parametrize("faults, error", [
    (dict(fail={"sendcommandW": (1, OSError("jam"))}), OSError),
    (dict(missing={"sendcommandW"}), AttributeError),
])
def test_feed_prints_nothing_when_the_command_fails(capsys, faults, error):
    with pytest.raises(error):
        labelpress.push2NextHome(FakeLibrary(**faults))

    assert capsys.readouterr().out == ""


# sendRltmCheck and testout

def test_status_query_needs_the_module_library(capsys):
    assert not hasattr(labelpress, "tsclibrary")

    with pytest.raises(NameError, match="^name 'tsclibrary' is not defined$"):
        labelpress.sendRltmCheck()

    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("status", [0, 4])
def test_status_query_prints_and_returns_the_result(capsys, monkeypatch, status):
    library = FakeLibrary(results={"sendBinaryData": status})
    monkeypatch.setattr(labelpress, "tsclibrary", library, raising=False)

    assert labelpress.sendRltmCheck() is status
    assert library.calls == [("sendBinaryData", "1B 21 3F")]
    assert capsys.readouterr().out == f"实时查询状态：{status}\n"


def test_status_query_shows_the_text_form_of_the_result(capsys, monkeypatch):
    class Status(str):
        def __str__(self):
            return "ready"

    status = Status("raw")
    monkeypatch.setattr(labelpress, "tsclibrary", FakeLibrary(results={"sendBinaryData": status}),
                        raising=False)

    assert labelpress.sendRltmCheck() is status
    assert capsys.readouterr().out == "实时查询状态：ready\n"


@pytest.mark.parametrize("faults, error", [
    (dict(missing={"sendBinaryData"}), AttributeError),
    (dict(fail={"sendBinaryData": (1, OSError("jam"))}), OSError),
])
def test_status_query_prints_nothing_when_the_query_fails(capsys, monkeypatch, faults, error):
    monkeypatch.setattr(labelpress, "tsclibrary", FakeLibrary(**faults), raising=False)

    with pytest.raises(error):
        labelpress.sendRltmCheck()

    assert capsys.readouterr().out == ""


def test_testout_prints_the_test_text(capsys):
    assert labelpress.testout() is None
    assert capsys.readouterr().out == "你好世界\n"


@pytest.mark.parametrize("value, line", [("Hello", "Hello"), (42, "42")])
def test_testout_prints_the_rebound_text(capsys, monkeypatch, value, line):
    monkeypatch.setattr(labelpress, "string", value)

    labelpress.testout()

    assert capsys.readouterr().out == line + "\n"
