"""Units: ordergate_web/ (plant.py, app.py, metrics.py, language.py, cli.py).
One page for a plant's lines: the lines found in their settings folder,
the overview and each line's reprints going to that line's server with
that line's key; /metrics as Prometheus reads it; the page in the line's
language; the command line's version, help and missing modules."""
import datetime
import subprocess
import sys

import pytest
from prometheus_client.parser import text_string_to_metric_families

from ordergate_common.probe import PROBE, PROBE_ANSWER
from ordergate_journal import Journal
from ordergate_web import Settings, cli, create_app, plant, server_health
from support import LoopbackListener, wait_for
from test_web import form_of, settled, stored, text

KEY_A, KEY_B = "linea-print-key-0001", "lineb-print-key-0002"


class RecordingServer:
    """A line's server on a loopback port: it answers the probe, and every
    other message with a printed reply, keeping the messages."""

    def __init__(self):
        self.messages = []
        self._listener = LoopbackListener(self._serve)
        self.address = self._listener.address

    def _serve(self, connection):
        with connection:
            connection.settimeout(5)
            data = connection.recv(65536)
            if data == PROBE:
                connection.sendall(PROBE_ANSWER)
            else:
                self.messages.append(data.decode("utf-8"))
                connection.sendall("{'code': 1, 'msg': '打印成功'}".encode("utf-8"))

    def stop(self):
        self._listener.close()


@pytest.fixture
def lines(tmp_path):
    """Two lines, A and B, each with its settings file, working folder,
    one stored order and a server of its own."""
    config, state = tmp_path / "etc", tmp_path / "var"
    config.mkdir()
    servers = {"A": RecordingServer(), "B": RecordingServer()}
    for name, key in (("A", KEY_A), ("B", KEY_B)):
        (config / (name + ".env")).write_text(
            "ORDERGATE_PRINT_KEY=%s\nORDERGATE_ARGS=--printer virtual:%s --port %d\n"
            % (key, name, servers[name].address[1]))
        (state / name).mkdir(parents=True)
        stored(state / name, "%s-1" % name)
    (config / "example.env").write_text("ORDERGATE_ARGS=--port 12345\n")
    yield plant.find_lines(config, state), servers
    for running in servers.values():
        running.stop()


def plant_client(found):
    app = create_app(found)
    app.testing = True
    return app.test_client()


def test_the_lines_are_found_with_their_ports_and_the_example_is_none(lines):
    found, servers = lines
    assert [(line.name, line.server) for line in found] == [
        ("A", servers["A"].address), ("B", servers["B"].address)]


@pytest.mark.parametrize("files, error", [
    ({}, "sets up no line"),
    ({"A.env": "ORDERGATE_ARGS=--port 99999\n"}, "a port is 1 to 65535, not '99999'"),
    ({"A.env": "ORDERGATE_ARGS=--port 7000\n", "B.env": "ORDERGATE_ARGS=--port=7000\n"},
     "port 7000 is also another line's"),
    ({"A.env": "ORDERGATE_ARGS=--port '7000\n"}, "No closing quotation"),
])
def test_a_settings_folder_that_cannot_be_served_is_refused_in_one_line(tmp_path, files, error,
                                                                        capsys):
    for name, content in files.items():
        (tmp_path / name).write_text(content)
    with pytest.raises(SystemExit) as exited:
        cli.main(["--lines", str(tmp_path)])
    err = capsys.readouterr().err
    assert exited.value.code == 2 and error in err and len(err.splitlines()) == 1


def test_the_overview_shows_every_line_and_one_that_stopped_answering(lines, monkeypatch):
    found, servers = lines
    monkeypatch.setattr(server_health, "KEEP_SECONDS", 0.0)
    web = plant_client(found)
    wait_for(lambda: text(web.get("/")).count('<span class="state-ok">answering</span>') == 2,
             15, "both lines answering")
    page = text(web.get("/"))
    assert 'href="/lines/A/"' in page and 'href="/lines/B/"' in page
    servers["B"].stop()
    wait_for(lambda: "not answering since" in text(web.get("/")), 15, "line B not answering")
    page = text(web.get("/"))
    b_row = page[page.index('id="line-B"'):]
    assert "not answering since" in b_row and "not answering" not in \
        page[page.index('id="line-A"'):page.index('id="line-B"')]


def test_each_lines_reprint_goes_to_its_server_with_its_key(lines, monkeypatch):
    found, servers = lines
    monkeypatch.setenv("ORDERGATE_PRINT_KEY", "the-pages-own-key-00")   # never a line's
    web = plant_client(found)
    confirm = text(web.get("/lines/B/orders/1/reprint"))
    sent = web.post("/lines/B/orders/1/reprint", data=form_of(confirm))
    assert sent.status_code == 303 and sent.location.startswith("/lines/B/orders/1/reprints/")
    reply = settled(web, sent.location)
    assert "打印成功" in reply, reply[reply.index("<main>"):]
    assert servers["A"].messages == []
    assert len(servers["B"].messages) == 1 and KEY_B in servers["B"].messages[0] \
        and '"B-1"' in servers["B"].messages[0]


@pytest.mark.parametrize("url", ["/lines/C/", "/lines/A/orders/9", "/lines/..%2Fetc/"])
def test_an_unknown_line_or_order_is_a_404_with_a_way_back(lines, url):
    answer = plant_client(lines[0]).get(url)
    body = text(answer)
    assert answer.status_code == 404 and 'id="back"' in body and "Traceback" not in body


def test_the_metrics_parse_as_prometheus_reads_them(lines, monkeypatch):
    found, _ = lines
    monkeypatch.setattr(server_health, "KEEP_SECONDS", 0.0)
    Journal(found[0].journal).record(
        {"kind": "print", "id": "A-2", "time": datetime.datetime(2030, 1, 2, 3, 4, 5), "peer": "p",
         "printer": "virtual:A", "code": 0, "msg": "纸张用完", "printlog": None, "result": 0})
    web = plant_client(found)
    web.get("/metrics")                                    # starts the probes
    wait_for(lambda: b"ordergate_server_up" in web.get("/metrics").data, 15, "the probes")
    answer = web.get("/metrics")
    assert answer.content_type.startswith("text/plain; version=0.0.4")
    samples = {(s.name, tuple(sorted(s.labels.items()))): s.value
               for family in text_string_to_metric_families(answer.get_data(as_text=True))
               for s in family.samples}
    assert samples[("ordergate_orders_total", (("kind", "print"), ("line", "A"),
                                               ("outcome", "failed")))] == 1
    assert samples[("ordergate_orders_total", (("kind", "print"), ("line", "B"),
                                               ("outcome", "printed")))] == 1
    assert samples[("ordergate_last_order_timestamp_seconds", (("line", "A"),))] == \
        datetime.datetime(2030, 1, 2, 3, 4, 5).timestamp()
    assert samples[("ordergate_server_up", (("line", "B"),))] == 1
    assert samples[("ordergate_journal_behind_rows", (("line", "A"),))] == 0


def test_a_folders_metrics_name_its_line_and_a_missing_journal_gives_no_orders(tmp_path):
    app = create_app(Settings(folder=tmp_path / "Line7"))
    families = {f.name: f for f in text_string_to_metric_families(
        app.test_client().get("/metrics").get_data(as_text=True))}
    assert families["ordergate_orders"].samples == []
    assert [s.labels for s in families["ordergate_journal_behind_rows"].samples] == [{"line": "Line7"}]


@pytest.mark.parametrize("headers, cookie, lang, shown", [
    ({"Accept-Language": "zh-CN,zh;q=0.9,en;q=0.5"}, None, "zh-CN", "今天"),
    ({"Accept-Language": "zh-TW"}, None, "zh-CN", "今天"),
    ({"Accept-Language": "de-DE,en;q=0.5"}, None, "en", "Today"),
    ({}, None, "en", "Today"),
    ({"Accept-Language": "zh-CN"}, "en", "en", "Today"),
    ({"Accept-Language": "en"}, "zh_CN", "zh-CN", "今天"),
    ({"Accept-Language": "en"}, "fr", "en", "Today"),          # a cookie of no language
])
def test_the_language_comes_from_the_switch_else_the_browser(tmp_path, headers, cookie, lang,
                                                           shown):
    web = create_app(Settings(folder=tmp_path)).test_client()
    if cookie:
        web.set_cookie("ordergate-lang", cookie)
    page = text(web.get("/", headers=headers))
    assert '<html lang="%s">' % lang in page and shown in page


def test_members_are_named_in_the_language_beside_their_keys(tmp_path):
    stored(tmp_path, "Z1", b'{"id": "Z1", "wlh": "M-100", "jzh": "1000kg", "QR0": "q"}')
    web = create_app(Settings(folder=tmp_path)).test_client()
    page = text(web.get("/orders/1", headers={"Accept-Language": "zh-CN"}))
    for name, key in (("物料号", "wlh"), ("净重", "jzh"), ("二维码 1", "QR0")):
        assert '<td class="member-name">%s</td><th>%s</th>' % (name, key) in page
    english = text(web.get("/orders/1"))
    assert '<td class="member-name">net weight</td><th>jzh</th>' in english


@pytest.mark.parametrize("back, location", [
    ("/orders/1?id=x", "/orders/1?id=x"), ("//evil.example/", "/"), ("https://evil.example/", "/"),
    ("/\\evil.example", "/"), ("", "/"),
])
def test_the_language_switch_goes_back_only_within_the_page(tmp_path, back, location):
    web = create_app(Settings(folder=tmp_path)).test_client()
    answer = web.get("/language/zh_CN", query_string={"next": back})
    assert answer.status_code == 303 and answer.location == location
    assert "ordergate-lang=zh_CN" in answer.headers["Set-Cookie"]
    assert web.get("/language/xx").status_code == 404


def test_journal_times_carry_their_zone(tmp_path):
    stored(tmp_path, "T1")
    zone = datetime.datetime.now().astimezone().strftime("%Z")
    page = text(create_app(Settings(folder=tmp_path)).test_client().get("/"))
    assert zone and (" %s</a></td>" % zone) in page


# The command line without Flask: the page's modules made unimportable.
_WITHOUT_FLASK = ("import sys; [sys.modules.__setitem__(m, None) for m in ('flask', 'waitress', "
                  "'flask_babel', 'werkzeug')]; from ordergate_web import cli; sys.exit(cli.main(%r))")


@pytest.mark.parametrize("args, status, out, err", [
    (["--help"], 0, "--lines", ""),
    (["--version"], 0, "ordergate-web ", ""),
    (["hash-password", "--help"], 0, "standard input", ""),
    ([], 1, "", "pip install 'ordergate[web]'"),
])
def test_help_and_version_work_without_flask_and_its_absence_is_one_line(args, status, out, err):
    result = subprocess.run([sys.executable, "-c", _WITHOUT_FLASK % (args,)], capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == status and out in result.stdout and err in result.stderr
    assert "Traceback" not in result.stderr and len(result.stderr.splitlines()) <= 1


@pytest.mark.parametrize("stdin, status", [("s3cret pass\n", 0), ("\n", 2)])
def test_hash_password_reads_standard_input(stdin, status):
    result = subprocess.run([sys.executable, "-m", "ordergate_web", "hash-password", "shift"],
                            input=stdin, capture_output=True, text=True, timeout=60)
    assert result.returncode == status
    if status == 0:
        from werkzeug.datastructures import Authorization
        from ordergate_web import access
        user, hashed = result.stdout.strip().split(":", 1)
        assert user == "shift" and "s3cret" not in hashed
        assert access.allowed((user, hashed), Authorization(
            "basic", {"username": "shift", "password": "s3cret pass"}))
