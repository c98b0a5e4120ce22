"""Units: labelpress/layout/, labelpress/label_*.cpp, labelpress/layout_*.cpp, ordergate_label/,
launcher/label_layout.cpp, ordergate_web/label_picture.py (a layout file: checked, printed by
the server, previewed, drawn by the operator's page)."""
import ctypes
import json
import shutil
import subprocess
import sys
from pathlib import Path

import labelpress
import pytest

from fakes import FakeLibrary
from inprocess_server import PRINT_KEY, PRINT_REPLY, connect, keys, log_lines, og, run_dir  # noqa: F401
from launcher_binary import LAUNCHER, Launcher
from ordergate_journal import JOURNAL_FILE, Journal
from ordergate_web import Settings, create_app
from support import (PRINTER_LIBRARY, WITH_PRINTER_LIBRARY, WITH_ZBARIMG,
                     assert_handlers_ended_without_exception, decoded_codes, read_png)

import ordergate_label
from sample_layout import LAYOUT_TEXT

LABEL_TOOL = Path(sys.executable).parent / "ordergate-label"


def with_items(*items, setup=None):
    return json.dumps({**({"setup": setup} if setup else {}), "items": list(items)})


QR = {"kind": "qrcode", "member": "QR0", "x": 140, "y": 800}

# Layouts that are not sound, with the line that says why.
BAD_LAYOUTS = [
    ("{", "layout: not JSON"),
    ("[]", "layout: a layout must be a JSON object"),
    (json.dumps({"items": []}), "items: the label has no items"),
    (with_items({"kind": "circle", "x": 1, "y": 1}), 'items[0]: unknown kind "circle"'),
    (with_items(QR, {"kind": "text", "member": 7, "x": 1, "y": 1}),
     "items[1]: member must be a text"),
    (with_items(QR, {"kind": "text", "member": "kh", "x": "1", "y": 1}),
     "items[1]: x must be a whole number"),
    (with_items({**QR, "colour": "red"}), 'items[0]: a qrcode has no member "colour"'),
    (with_items(QR, setup=["SIZE 80 mm, 130 mm", "CLS\r\nPRINT 5"]),
     "setup[1]: a command holds a line break"),
    (with_items({**QR, "x": 640}), "items[0]: position 640,800 is off the 640 x 1040 dot label"),
    (with_items(QR, {"kind": "text", "text": "净重净重净重", "x": 345, "y": 100, "rotation": 90}),
     "items[1]: the caption run off"),
    (with_items({"kind": "text", "text": "ABCDEF", "x": 300, "y": 300},
                {"kind": "text", "text": "XY", "x": 320, "y": 310}),
     "items[1]: the text crosses the text of items[0]"),
    (with_items({"kind": "text", "text": "批号", "x": 200, "y": 400},
                {"kind": "box", "x": 210, "y": 300, "x_end": 400, "y_end": 600}),
     "items[1]: the box crosses the text of items[0]"),
    (with_items(QR, {"kind": "bar", "x": 600, "y": 10, "width": 80, "height": 4}),
     "items[1]: its lines run off"),
]


@pytest.mark.parametrize("text, line", BAD_LAYOUTS)
def test_a_layout_that_is_not_sound_names_where_and_why(tmp_path, text, line):
    (tmp_path / "label.json").write_text(text, encoding="utf-8")
    with pytest.raises(ValueError) as raised:
        ordergate_label.check(text, "label.json")
    assert str(raised.value).startswith("label.json: " + line)
    checked = subprocess.run([str(LABEL_TOOL), "check", "label.json"], cwd=tmp_path,
                             capture_output=True, text=True, timeout=30)
    assert (checked.returncode, checked.stdout) == (2, "")
    assert checked.stderr == "ordergate-label: %s\n" % raised.value


@pytest.mark.parametrize("where", ["label.json", "--label", "ORDERGATE_LABEL"])
def test_the_launcher_stops_on_a_bad_layout_before_it_listens(tmp_path, where):
    text, line = BAD_LAYOUTS[3]
    (tmp_path / "layouts").mkdir()
    name = "label.json" if where == "label.json" else "layouts/plant.json"
    (tmp_path / name).write_text(text, encoding="utf-8")
    args = ["--label", name] if where == "--label" else []
    env = {"ORDERGATE_LABEL": name} if where == "ORDERGATE_LABEL" else {}
    with Launcher(tmp_path, env=env) as launcher:
        result = launcher.start(args).wait(timeout=30)
        assert (result.returncode, result.stdout) == (2, "")
        assert result.stderr == "ordergate-server: %s: %s\n" % (name, line)
        assert launcher.calls() == []


def test_the_documented_example_is_a_sound_layout():
    example = Path(__file__).resolve().parents[2] / "docs" / "label-example.json"
    ordergate_label.check(example.read_text(encoding="utf-8"), str(example))


def test_without_a_layout_the_label_is_the_built_in_one(og, connect, run_dir):
    """The table's built-in label is the one sendPrtContent always drew."""
    assert ordergate_label.members(None) == tuple(
        (m, nf) for m, nf in [
            ("QR0", "未找到客户内容"), ("QR1", "未找到客户内容"), ("wlh", "未找到物料号内容"),
            ("mzh", "未找到毛重内容"), ("pzh", "未找到皮重内容"), ("jzh", "未找到净重内容"),
            ("chd", "未找到长度内容"), ("bzh", "未找到备注内容"), ("kh", "未找到客户内容"),
            ("paih", "未找到牌号内容"), ("gg", "未找到规格内容"), ("zht", "未找到状态内容"),
            ("pih", "未找到批号内容"), ("rq", "未找到日期内容")])
    assert not hasattr(og, "LABEL_LAYOUT") and not hasattr(labelpress, "LABEL_LAYOUT")


@pytest.fixture
def layout_in_force(og, monkeypatch):
    monkeypatch.setattr(og, "LABEL_LAYOUT", LAYOUT_TEXT, raising=False)
    monkeypatch.setattr(labelpress, "LABEL_LAYOUT", LAYOUT_TEXT, raising=False)


def order(**members):
    return json.dumps({"shakekey": PRINT_KEY, **members}).encode()


def test_the_server_draws_the_layout_with_the_member_rule(connect, run_dir, layout_in_force):
    library = FakeLibrary()
    connection = connect(library)
    assert connection.ask(order(id="L1", QR0='say "hi"', jzh=1000, pih="NULL")) == PRINT_REPLY
    assert_handlers_ended_without_exception(connection)
    sent = [c for c in library.calls if c[0] in ("sendcommandW", "windowsfont")]
    assert [c[1] for c in sent if c[0] == "sendcommandW"] == [
        "SIZE 80 mm, 130 mm", "GAP 2 mm, 0 mm", "CLS",
        'QRCODE 140,800,M,4,A,90,M2,S7,"say \\["]hi\\["]"',
        'BARCODE 560,600,"128",60,2,90,2,4," "',
        "BOX 10,10,630,1030,3", "SOUND 3,600"]
    assert [(c[1], c[2], c[8].decode("gb18030")) for c in sent if c[0] == "windowsfont"] == [
        (180, 900, "未找到客户内容"), (345, 900, "1000"), (345, 1000, "净重")]


def test_a_member_of_the_layout_that_cannot_be_drawn_refuses_the_order(connect, run_dir, caplog,
                                                                       layout_in_force):
    library = FakeLibrary()
    connection = connect(library)
    reply = connection.ask(order(id="L2", pih="B\u0000-1"))
    assert reply == b"{'code': 0, 'msg': 'Please send right field pih!'}"
    assert ("ERROR", "订单字段pih不是可打印的文本") in log_lines(caplog)
    assert library.calls == []
    assert_handlers_ended_without_exception(connection)


def decoded(png):
    """The codes of the picture as TYPE:TEXT, sorted."""
    return decoded_codes(png, raw=False)


@WITH_PRINTER_LIBRARY
@WITH_ZBARIMG
def test_the_printed_label_and_its_preview_decode_to_the_order(connect, run_dir, monkeypatch,
                                                               layout_in_force):
    library = ctypes.CDLL(str(PRINTER_LIBRARY))
    connection = connect(library, printer="virtual:Layout")
    members = dict(id="L3", QR0="https://example.com/b/B-2027-01", kh="客户甲", jzh="1000kg",
                   pih="B-2027-01")
    assert connection.ask(order(**members)) == PRINT_REPLY
    assert_handlers_ended_without_exception(connection)
    job = (run_dir / "labels" / "Layout" / "00000001.tspl").read_bytes()
    for command in (b"QRCODE 140,800", b'BARCODE 560,600,"128"', b"BOX 10,10,630,1030,3"):
        assert command in job
    expected = ["CODE-128:B-2027-01", "QR-Code:https://example.com/b/B-2027-01"]
    assert decoded(run_dir / "labels" / "Layout" / "00000001-0001.png") == expected

    (run_dir / "label.json").write_text(LAYOUT_TEXT, encoding="utf-8")
    (run_dir / "order.json").write_text(json.dumps(members), encoding="utf-8")
    previewed = subprocess.run(
        [str(LABEL_TOOL), "preview", "label.json", "order.json", "-o", "preview.png",
         "--library", str(PRINTER_LIBRARY)], cwd=run_dir, capture_output=True, text=True,
        timeout=60)
    assert previewed.returncode == 0, previewed.stderr
    assert decoded(run_dir / "preview.png") == expected


# The operator's page draws an order printed by a layout as it was printed.

@WITH_PRINTER_LIBRARY
@WITH_ZBARIMG
def test_the_pages_picture_of_a_layout_order_has_the_printed_codes_and_dots(
        og, connect, run_dir, monkeypatch, layout_in_force):
    monkeypatch.setattr(og, "ORDER_EVENT_HOOK", Journal(run_dir / JOURNAL_FILE).record)
    (run_dir / "libs").mkdir()
    shutil.copyfile(PRINTER_LIBRARY, run_dir / "libs" / "TSCLIB.dll")
    connection = connect(ctypes.CDLL(str(PRINTER_LIBRARY)), printer="virtual:Layout")
    assert connection.ask(order(id="W1", QR0="https://example.com/b/B-7", kh="客户乙",
                                jzh=998, pih="B-7")) == PRINT_REPLY
    assert_handlers_ended_without_exception(connection)
    printed = run_dir / "labels" / "Layout" / "00000001-0001.png"

    web = create_app(Settings(folder=run_dir)).test_client()
    shown = web.get("/orders/1/label.png")
    assert shown.status_code == 200, shown.get_data(as_text=True)
    (run_dir / "shown.png").write_bytes(shown.data)
    assert decoded(run_dir / "shown.png") == decoded(printed) == [
        "CODE-128:B-7", "QR-Code:https://example.com/b/B-7"]
    assert read_png(shown.data) == read_png(printed.read_bytes())
