"""Units: launcher/, ordergate/, labelpress/, tsclib/ together; tsclib/printers/stream_printer.cpp.
The whole system end to end: the launcher with our printer library in a
run folder of its own, the label read back from its picture, and network
printers named tcp:HOST:PORT behind a server in a child process."""
import json
import re
import socket
import threading
from types import SimpleNamespace

import pytest

import child_server as child
from launcher_binary import Launcher
from support import PRINTER_LIBRARY, WITH_ZBARIMG, read_png, tool_module, wait_for, zbarimg

WAIT = 10.0  # seconds; a healthy run never waits that long for one step

LABEL_WIDTH, LABEL_HEIGHT = 640, 1040  # 80 mm x 130 mm at 8 dots a millimetre
TEXT_HEIGHT = 33
QR_CODES = [  # member, x, y, cell width
    ("QR0", 140, 800, 4),
    ("QR1", 290, 100, 5),
]
TEXTS = [  # member, x, y, text: short enough that every text ends on the label
    ("wlh", 180, 500, "M1001"), ("mzh", 235, 500, "1012.5kg"), ("pzh", 290, 500, "12.5kg"),
    ("jzh", 345, 500, "1000kg"), ("chd", 405, 500, "320m"), ("bzh", 460, 500, "加急"),
    ("kh", 180, 900, "客户甲"), ("paih", 235, 900, "Q235B"), ("gg", 290, 900, "2×1250"),
    ("zht", 345, 900, "合格"), ("pih", 405, 900, "B0305"), ("rq", 460, 900, "03-05"),
]
ORDER = {"id": "E2E-1", "pushtoNextHome": 0,
         "QR0": "A1001|客户甲|Q235B", "QR1": "批号B0305|净重1000kg|2024-03-05",
         **{member: text for member, _, _, text in TEXTS}}
SET_UP = [b"SIZE 80 mm, 130 mm", b"BLINE 2 mm, 0 mm", b"SPEED 2", b"DENSITY 15", b"DIRECTION 1",
          b"LIMITFEED 140 mm", b"CLS"]


def print_order():
    return json.dumps(dict(shakekey=child.PRINT_KEY, **ORDER), ensure_ascii=False).encode("utf-8")


FEED_ORDER = json.dumps({"shakekey": child.FEED_KEY}).encode()


# Reading what the virtual printer wrote ------------------------------------

BITMAP_HEAD = re.compile(rb"BITMAP (-?\d+),(-?\d+),(\d+),(\d+),(\d+),")


def job_commands(job):
    """The commands of a TSPL job: (head, data) pairs, where head is the line
    up to the data of a BITMAP command (its fields and their comma) or the
    whole line, and data the BITMAP's bytes (b"" for other commands)."""
    commands, at = [], 0
    while at < len(job):
        bitmap = BITMAP_HEAD.match(job, at)
        if bitmap:
            end = bitmap.end() + int(bitmap[3]) * int(bitmap[4])
            commands.append((bitmap[0], job[bitmap.end():end]))
        else:
            end = job.index(b"\r\n", at)
            commands.append((job[at:end], b""))
        assert job[end:end + 2] == b"\r\n", "command %d does not end its line" % len(commands)
        at = end + 2
    return commands


def bitmap_boxes(commands):
    """{(x, y): (width, height)} of the job's BITMAP commands, in dots."""
    boxes = {}
    for head, _ in commands:
        if head.startswith(b"BITMAP "):
            x, y, width_bytes, height, _ = map(int, head[7:-1].split(b","))
            boxes[x, y] = (width_bytes * 8, height)
    return boxes


def dots_in(dark, x0, x1, y0, y1):
    """The dark dots (x, y) with x0 <= x < x1 and y0 <= y < y1."""
    return [(x, y) for y in range(max(y0, 0), min(y1, len(dark))) for x in dark[y] if x0 <= x < x1]


def bounds(dots):
    xs, ys = [x for x, _ in dots], [y for _, y in dots]
    return SimpleNamespace(left=min(xs), right=max(xs), top=min(ys), bottom=max(ys))


def glyph_runs(dots):
    """The lengths along y of the runs of rows with dots: one a letter of a
    text turned by 90 degrees, in reading order."""
    rows = sorted({y for _, y in dots})
    runs = [[rows[0], rows[0]]]
    for y in rows[1:]:
        if y == runs[-1][1] + 1:
            runs[-1][1] = y
        else:
            runs.append([y, y])
    return [last + 1 - first for first, last in runs]


def finder_corners(dots, box, cell):
    """The corners of a QR symbol in the picture that hold a finder pattern
    (7 x 7 modules: a dark ring, a light ring, a dark 3 x 3 centre)."""
    dark = set(dots)
    modules = (box.right + 1 - box.left) // cell

    def dark_module(row, column):
        return (box.left + column * cell + cell // 2, box.top + row * cell + cell // 2) in dark

    corners = {"top left": (0, 0), "top right": (0, modules - 7),
               "bottom left": (modules - 7, 0), "bottom right": (modules - 7, modules - 7)}
    return {name for name, (row, column) in corners.items()
            if all(dark_module(row + i, column + j) == (max(abs(i - 3), abs(j - 3)) != 2)
                   for i in range(7) for j in range(7))}


# Where each item may leave dots. A text turned by 90 degrees about (x, y)
# as Windows turns a font spans x..x+33 and runs up from y (its column ends
# 400 dots higher); a QR code, turned clockwise as TSPL turns it, spans
# x-size..x and y..y+size. The texts are short, so the areas are apart from
# each other and every dot belongs to one.
def text_area(x, y):
    return (x - 4, x + TEXT_HEIGHT + 3, 330 if y == 500 else 503, y + 3)


def qr_area(x, y):
    return (0, x + 4, y - 3, 330 if y < 500 else LABEL_HEIGHT)


# The virtual printer: one print order and one feed order on the launcher ---

@pytest.fixture(scope="module")
def virtual_run(tmp_path_factory):
    if not PRINTER_LIBRARY.is_file():
        pytest.skip("the printer library %s is not built" % PRINTER_LIBRARY)
    run = tmp_path_factory.mktemp("end-to-end")
    with Launcher(run, env=child.KEY_ENV, library=PRINTER_LIBRARY) as launcher:
        launcher.start().wait_listening()
        with child.Client(launcher.connect(WAIT)) as client:
            # The probe is answered after the feed's HOME has been sent.
            replies = [client.ask(print_order()), client.ask(FEED_ORDER), client.ask(b"hello tcp")]
        result = launcher.stop()
    assert result.returncode == 0, result.stderr
    folder = run / "labels" / child.LABEL_FOLDER
    return SimpleNamespace(run=run, replies=replies, folder=folder,
                           job=(folder / "00000001.tspl").read_bytes())


@pytest.fixture(scope="module")
def label(virtual_run):
    return read_png((virtual_run.folder / "00000001-0001.png").read_bytes())


def test_a_print_order_is_answered_logged_and_printed_as_one_job_and_one_picture(virtual_run):
    assert virtual_run.replies == [child.PRINTED, child.FED, child.PROBE_ANSWER]
    [saved] = (virtual_run.run / "printlog").iterdir()
    assert re.fullmatch(r"E2E-1_\d{8}_\d{6}\.json", saved.name)
    assert json.loads(saved.read_text()) == ORDER
    assert sorted(p.name for p in virtual_run.folder.iterdir()) == [
        "00000001-0001.png", "00000001.tspl", "00000002.tspl"]
    heads = [head for head, _ in job_commands(virtual_run.job)]
    assert heads[:len(SET_UP)] == SET_UP
    assert heads[len(SET_UP):len(SET_UP) + 2] == [
        ('QRCODE %d,%d,M,%d,A,90,M2,S7,"%s"' % (x, y, cell, ORDER[member])).encode("utf-8")
        for member, x, y, cell in QR_CODES]
    assert len(heads) == len(SET_UP) + 2 + len(TEXTS) + 2
    assert all(head.startswith(b"BITMAP ") for head in heads[len(SET_UP) + 2:-2])
    assert heads[-2:] == [b"PRINT 1,1", b"SOUND 3,600"]


def test_a_feed_order_after_the_print_job_reaches_the_printer_as_home(virtual_run):
    assert (virtual_run.folder / "00000002.tspl").read_bytes() == b"HOME\r\n"


@WITH_ZBARIMG
def test_both_qr_codes_decode_to_the_orders_texts(virtual_run):
    zbar = zbarimg(virtual_run.folder / "00000001-0001.png")
    assert zbar.returncode == 0, "zbarimg found no QR code (exit %d)" % zbar.returncode
    assert sorted(zbar.stdout.splitlines()) == sorted([ORDER["QR0"], ORDER["QR1"]])


def test_the_picture_holds_only_the_labels_fourteen_items(label):
    width, height, dark = label
    assert (width, height) == (LABEL_WIDTH, LABEL_HEIGHT)
    areas = [qr_area(x, y) for _, x, y, _ in QR_CODES] + [text_area(x, y) for _, x, y, _ in TEXTS]
    stray = [(x, y) for y, row in enumerate(dark) for x in row
             if not any(x0 <= x < x1 and y0 <= y < y1 for x0, x1, y0, y1 in areas)]
    assert stray == [], "dots outside the label's items, from %s on" % (stray[:5],)


@pytest.mark.parametrize("member, x, y, cell", QR_CODES)
def test_a_qr_code_is_a_square_of_whole_cells_turned_clockwise_about_its_anchor(
        label, member, x, y, cell):
    _, _, dark = label
    dots = dots_in(dark, *qr_area(x, y))
    box = bounds(dots)
    size = box.right + 1 - box.left
    # Finder patterns fill three corners of the symbol, so its dots span it.
    assert (box.right + 1, box.top) == (x, y)
    assert box.bottom + 1 - box.top == size
    assert size % cell == 0 and (size // cell - 21) % 4 == 0, "%d modules" % (size / cell)
    # Unturned, the corner without a finder is the bottom right; turned
    # clockwise, the bottom left. Readers decode a symbol in any direction,
    # so only this shows the turn.
    assert finder_corners(dots, box, cell) == {"top left", "top right", "bottom right"}


@pytest.mark.parametrize("member, x, y, text", TEXTS)
def test_a_text_is_drawn_in_its_box_up_from_its_position(virtual_run, label, member, x, y, text):
    _, _, dark = label
    # The job draws the text as a picture whose bottom-left is (x, y) ...
    boxes = {(bx, by + box_height): (by, box_width, box_height)
             for (bx, by), (box_width, box_height) in bitmap_boxes(job_commands(virtual_run.job)).items()}
    assert (x, y) in boxes, sorted(boxes)
    top, box_width, box_height = boxes[x, y]
    assert box_width >= TEXT_HEIGHT
    assert top >= 0, "the text runs off the label"
    # ... and its dots fill that box: the first letter at y and the tops of
    # the letters at x, within a few dots of bearing (capitals and digits
    # stand some dots lower than the tallest letters the height is made for).
    dots = dots_in(dark, *text_area(x, y))
    assert len(dots) > 40 * len(text)
    drawn = bounds(dots)
    assert x <= drawn.left <= x + 10 and drawn.right < x + TEXT_HEIGHT, drawn
    assert y - 5 <= drawn.bottom < y and drawn.top >= top, drawn


def test_a_text_reads_upwards_from_its_position(label):
    """Turned the other way within the same box, a text would still fill it;
    the wide M of "M1001" shows which end the text starts at."""
    _, _, dark = label
    [(x, y)] = [(x, y) for member, x, y, _ in TEXTS if member == "wlh"]
    assert ORDER["wlh"] == "M1001"
    runs = glyph_runs(dots_in(dark, *text_area(x, y)))  # from the top down: the text's last letter first
    assert len(runs) == 5 and runs[-1] > max(runs[:-1]), runs


# Network printers: a server in a child process named tcp:127.0.0.1:PORT ---

class LoopbackPrinter:
    """A network printer in the test on 127.0.0.1: takes its connections one
    after the other and keeps the bytes of each once the sender has closed."""

    def __init__(self, connections=2):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(WAIT)
        self.port = self.listener.getsockname()[1]
        self.jobs = []
        self.thread = threading.Thread(target=self._serve, args=(connections,), daemon=True)
        self.thread.start()

    def _serve(self, connections):
        for _ in range(connections):
            try:
                peer, _ = self.listener.accept()
            except OSError:  # timed out, or closed by the test
                return
            with peer:
                peer.settimeout(WAIT)
                job = b""
                try:
                    while len(job) < 1 << 24:
                        piece = peer.recv(65536)
                        if not piece:
                            break
                        job += piece
                except socket.timeout:
                    return  # a job that never ends is no job
            self.jobs.append(job)

    def wait_jobs(self, count):
        wait_for(lambda: len(self.jobs) >= count, WAIT, "%d jobs at the network printer" % count)
        return self.jobs

    def close(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes a waiting accept
        except OSError:
            pass
        self.listener.close()
        self.thread.join(WAIT)


def test_a_network_printer_receives_exactly_the_jobs_bytes(virtual_run, tmp_path):
    printer = LoopbackPrinter()
    try:
        with child.Server(tmp_path / "run", printer="tcp:127.0.0.1:%d" % printer.port) as server:
            with server.connect(WAIT) as client:
                assert client.ask(print_order()) == child.PRINTED
                assert printer.wait_jobs(1) == [virtual_run.job]
                assert client.ask(FEED_ORDER) == child.FED
                assert printer.wait_jobs(2) == [virtual_run.job, b"HOME\r\n"]
        assert list((server.folder / "labels").iterdir()) == []
    finally:
        printer.close()


def test_a_virtual_name_prints_into_its_own_folder(virtual_run, tmp_path):
    with child.Server(tmp_path / "run", printer="virtual:Line 1") as server:
        with server.connect(WAIT) as client:
            assert client.ask(print_order()) == child.PRINTED
    folder = server.folder / "labels" / "Line_1"
    assert sorted(p.name for p in folder.iterdir()) == ["00000001-0001.png", "00000001.tspl"]
    assert (folder / "00000001.tspl").read_bytes() == virtual_run.job
    assert "TSCLIB:" not in server.stderr()


def test_the_order_clients_sample_label_lies_wholly_on_the_label(tmp_path):
    # The sample label that `make order` sends.
    order = dict(tool_module("order_client").SAMPLE_FIELDS, shakekey=child.PRINT_KEY, id="SAMPLE-1")
    with child.Server(tmp_path / "run", printer="virtual:Sample") as server:
        with server.connect(WAIT) as client:
            assert client.ask(json.dumps(order, ensure_ascii=False).encode()) == child.PRINTED
    assert "off the label" not in server.stderr()
    assert (server.folder / "labels" / "Sample" / "00000001-0001.png").is_file()


def test_a_network_printer_that_does_not_listen_fails_the_order_not_the_connection(tmp_path):
    with socket.socket() as closed:
        closed.bind(("127.0.0.1", 0))  # bound without listening: connections are refused
        name = "tcp:127.0.0.1:%d" % closed.getsockname()[1]
        with child.Server(tmp_path / "run", printer=name) as server:
            with server.connect(WAIT) as client:
                assert client.ask(print_order()) == child.printer_failed(name)
                # The failed open has left nothing behind that stops the next orders.
                assert client.ask(FEED_ORDER) == child.FED
                assert client.ask(b"hello tcp") == child.PROBE_ANSWER
                assert client.ask(print_order()) == child.printer_failed(name)
            assert server.alive()
    assert server.print_logs() == []
    assert list((server.folder / "labels").iterdir()) == []
