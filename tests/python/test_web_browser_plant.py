"""Units: ordergate_web/ in plant mode, with launcher/ and the Linux printer library (in a browser).
A plant of two lines in a network namespace of its own: two launchers, each
in its working folder with its journal, keys and printer, the page serving
both lines from their settings folder, and headless Chromium, all inside
it. The browser sees the live list, the overview, a failed order reprinted
once its printer is there, one label for a doubled confirmation, the
Chinese page and the CSV it downloads."""
import csv
import io
import json
import re
import sqlite3
import subprocess
import sys

import pytest

from launcher_binary import Launcher, wait_listening
from support import (PRINTER_LIBRARY, WITH_PRINTER_LIBRARY, NetworkNamespace, random_key,
                     stop_process, wait_for)
from test_web_browser import CHROMEDRIVER, CHROMIUM, WEB_PORT, browser

webdriver = pytest.importorskip("selenium.webdriver")
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.common.exceptions import StaleElementReferenceException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

pytestmark = [
    pytest.mark.slow,
    pytest.mark.skipif(not (CHROMIUM and CHROMEDRIVER), reason="needs Debian's chromium and "
                       "chromium-driver"),
    WITH_PRINTER_LIBRARY,
]

PORTS = {"A": 7101, "B": 7102}
WAIT = 20            # seconds any one thing the browser waits for may take
MISSING_PRINTER = "No_Such_Line_Printer"   # no CUPS queue: its open fails

# The page of a plant, with the lines' working folders under STATE (the
# command line reads them from /var/lib/ordergate).
PLANT_PAGE = """
import sys, waitress
from ordergate_web import create_app, plant
config, state, port = sys.argv[1:]
waitress.serve(create_app(plant.find_lines(config, state)), host="127.0.0.1", port=int(port),
               threads=8, ident="ordergate-web")
"""


class Line:
    """A line's launcher in its working folder STATE/NAME, in the plant's
    namespace, with keys of its own; `restart` serves again with a printer."""

    def __init__(self, netns, state, name):
        self.netns, self.name, self.folder = netns, name, state / name
        self.keys = {"ORDERGATE_PRINT_KEY": random_key(20), "ORDERGATE_FEED_KEY": random_key(35)}
        self.launcher = None

    def settings(self, printer):
        return "ORDERGATE_PRINT_KEY=%s\nORDERGATE_ARGS=--printer %s --port %d\n" % (
            self.keys["ORDERGATE_PRINT_KEY"], printer, PORTS[self.name])

    def restart(self, printer):
        self.stop()
        # The library is copied only at the first start: the page has the
        # copy loaded, and a file rewritten in place under it ends the page.
        library = None if self.launcher else PRINTER_LIBRARY
        self.launcher = Launcher(self.folder, env=self.keys, library=library,
                                 netns=self.netns)  # the plant's namespace, shared by both lines
        self.launcher.start(["--printer", printer, "--port", str(PORTS[self.name])])
        self.launcher.wait_listening(port=PORTS[self.name])

    def stop(self):
        """Stops the line's launcher if it runs; its output files are closed."""
        if self.launcher:
            try:
                if self.launcher.process.poll() is None:
                    assert self.launcher.stop().returncode == 0
            finally:
                self.launcher.close()

    def print_orders(self, *ids):
        """Sends a print order for each id on one connection; the replies."""
        replies = []
        with self.netns.connect(PORTS[self.name]) as connection:
            for order_id in ids:
                order = {"shakekey": self.keys["ORDERGATE_PRINT_KEY"], "id": order_id,
                         "kh": "客户乙", "paih": "Q235B", "jzh": "1000kg", "QR0": "q0", "QR1": "q1"}
                connection.sendall(json.dumps(order, ensure_ascii=False).encode("utf-8"))
                replies.append(connection.recv(1024).decode("utf-8"))
        return replies

    def printed_labels(self):
        """PRINT commands in the jobs of the line's virtual printer."""
        return sum(len(re.findall(rb"^PRINT ", job.read_bytes(), re.M))
                   for job in (self.folder / "labels").glob("*/*.tspl"))

    def journal(self, sql):
        with sqlite3.connect(str(self.folder / "journal.sqlite3")) as connection:
            return connection.execute(sql).fetchall()


def downloading_browser(downloads):
    """The English browser, saving what it downloads in `downloads`."""
    driver = browser(prefs={"download.default_directory": str(downloads),
                            "download.prompt_for_download": False})
    driver.execute_cdp_cmd("Page.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": str(downloads)})
    return driver


@pytest.fixture(scope="module")
def plant(tmp_path_factory):
    """The namespace, lines A (virtual:A) and B (virtual:B), the page on
    WEB_PORT and one browser: (lines, driver, downloads folder)."""
    root = tmp_path_factory.mktemp("plant")
    config, state, downloads = root / "etc", root / "var", root / "downloads"
    for folder in (config, state, downloads):
        folder.mkdir()
    try:
        netns = NetworkNamespace()
    except OSError as error:
        pytest.skip("the plant needs a network namespace of its own: %s" % error)
    lines = {name: Line(netns, state, name) for name in PORTS}
    web = driver = None
    try:
        for name, line in lines.items():
            (config / (name + ".env")).write_text(line.settings("virtual:" + name))
            line.restart("virtual:" + name)
        web = netns.run([sys.executable, "-c", PLANT_PAGE, str(config), str(state), str(WEB_PORT)],
                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                        stderr=subprocess.PIPE)
        wait_listening(web, WEB_PORT, WAIT, "the plant's page", lambda: web.stderr.read().decode())
        with netns.inside():
            driver = downloading_browser(downloads)
        yield lines, driver, downloads
    finally:
        if driver:
            driver.quit()
        if web:
            stop_process(web)
            web.stderr.close()
        for line in lines.values():
            line.stop()
        netns.close()


def page(driver, path):
    driver.get("http://127.0.0.1:%d%s" % (WEB_PORT, path))


def waited(driver, condition):
    """CONDITION's first true value; an element the live list replaced
    while it was read is read again."""
    return WebDriverWait(driver, WAIT, ignored_exceptions=[StaleElementReferenceException]) \
        .until(condition)


def text_of(driver, element_id):
    """The element's text, read in one step of the page: the live list may
    replace the element between a lookup and a read."""
    return driver.execute_script(
        "const e = document.getElementById(arguments[0]); return e ? e.innerText : ''",
        element_id)


def clicked(driver, by, value):
    waited(driver, lambda d: d.find_element(by, value).click() or True)


def rows_text(driver):
    return text_of(driver, "rows")


def test_the_list_of_150_orders_shows_a_new_one_keeping_its_filter_and_typed_text(plant):
    lines, driver, _ = plant
    line = lines["A"]
    replies = line.print_orders(*("K-%03d" % n for n in range(1, 151)))
    assert all(r.startswith("{'code': 1") for r in replies), set(replies)
    page(driver, "/lines/A/?id=K-")
    waited(driver, lambda d: "K-150" in rows_text(d))
    assert "150 orders" in text_of(driver, "total")
    typed = driver.find_element(By.NAME, "printer")
    typed.send_keys("virt")                       # typed, never sent
    line.print_orders("Z-1", "K-151")             # one outside the filter, one in it
    waited(driver, lambda d: "K-151" in rows_text(d))
    assert "Z-1" not in rows_text(driver)
    assert "151 orders" in text_of(driver, "total")
    assert driver.current_url.endswith("/lines/A/?id=K-")       # no reload, no new address
    assert driver.find_element(By.NAME, "id").get_attribute("value") == "K-"
    kept = driver.find_element(By.NAME, "printer")
    assert kept.get_attribute("value") == "virt"
    assert driver.switch_to.active_element == kept


def line_row(driver, name):
    return text_of(driver, "line-" + name)


def test_the_overview_shows_both_lines_and_one_that_stopped_as_not_answering(plant):
    lines, driver, _ = plant
    page(driver, "/")
    waited(driver, lambda d: all(line_row(d, n).count("answering") == 1
                                 and "not answering" not in line_row(d, n) for n in PORTS))
    assert driver.execute_script(
        "return [...document.querySelectorAll('#plant td:first-child a')].map(a => a.innerText)"
    ) == ["A", "B"]
    lines["B"].stop()
    try:
        waited(driver, lambda d: "not answering since" in line_row(d, "B"))   # no reload
        assert "not answering" not in line_row(driver, "A")
    finally:
        lines["B"].restart("virtual:B")


def test_a_failed_order_shows_its_fields_and_picture_and_reprints_once_the_printer_is_there(plant):
    lines, driver, _ = plant
    line = lines["B"]
    line.restart(MISSING_PRINTER)
    [reply] = line.print_orders("F-1")
    assert "conncet failed" in reply
    line.restart("virtual:B")
    page(driver, "/lines/B/?id=F-1")
    waited(driver, lambda d: "F-1" in rows_text(d))
    assert "failed" in rows_text(driver) and MISSING_PRINTER in rows_text(driver)
    clicked(driver, By.LINK_TEXT, "F-1")
    fields = waited(driver, lambda d: d.find_element(By.CLASS_NAME, "fields"))
    assert "客户乙" in fields.text and "1000kg" in fields.text
    picture = driver.find_element(By.ID, "label")
    waited(driver, lambda d: d.execute_script("return arguments[0].naturalWidth", picture) == 640)
    before = line.printed_labels()
    driver.find_element(By.ID, "reprint").click()
    waited(driver, lambda d: d.find_element(By.ID, "confirm")).click()
    reply = waited(driver, lambda d: d.find_element(By.ID, "reply"))
    assert reply.text == ("The server answered: code 1: Receive print order, start to print."
                          "Please check printout result!")
    assert line.printed_labels() == before + 1


def double_click(driver):
    ActionChains(driver).double_click(driver.find_element(By.ID, "confirm")).perform()
    return waited(driver, lambda d: d.find_element(By.ID, "reply"))


# Two tabs holding one confirmation: its form sent twice at once by the browser.
_TWO_POSTS = """
const form = document.getElementById("reprint-form"), done = arguments[arguments.length - 1];
const post = () => fetch(form.action, {method: "POST", body: new FormData(form),
                                       credentials: "same-origin"});
Promise.all([post(), post()]).then(rs => done(rs.map(r => r.status + " " + r.url)),
                                   e => done(["failed: " + e]));
"""


def two_posts(driver):
    answers = driver.execute_async_script(_TWO_POSTS)
    assert answers[0] == answers[1] and answers[0].startswith("200 "), answers
    driver.get(answers[0].split(" ", 1)[1])
    return waited(driver, lambda d: d.find_element(By.ID, "reply"))


@pytest.mark.parametrize("send", [double_click, two_posts])
def test_one_confirmation_sent_twice_quickly_prints_one_label(plant, send):
    lines, driver, _ = plant
    line = lines["A"]
    driver.set_script_timeout(WAIT)
    before, reprints = line.printed_labels(), line.journal("SELECT COUNT(*) FROM reprints")[0][0]
    page(driver, "/lines/A/orders/1/reprint")
    assert "code 1" in send(driver).text
    assert line.printed_labels() == before + 1
    assert line.journal("SELECT COUNT(*) FROM reprints") == [(reprints + 1,)]


def test_zh_cn_shows_the_chinese_page(plant):
    _, driver, _ = plant
    page(driver, "/language/zh_CN?next=/lines/A/")
    try:
        waited(driver, lambda d: d.find_element(By.CSS_SELECTOR, "#rows tr"))
        assert driver.find_element(By.TAG_NAME, "html").get_attribute("lang") == "zh-CN"
        assert "打印订单" in driver.title and "已打印" in rows_text(driver)
    finally:
        page(driver, "/language/en?next=/")


def test_the_csv_the_browser_downloads_keeps_chinese(plant):
    lines, driver, downloads = plant
    lines["A"].print_orders("钢卷-甲1")
    page(driver, "/lines/A/?id=钢卷")
    waited(driver, lambda d: "钢卷-甲1" in rows_text(d))
    driver.find_element(By.ID, "export").click()
    wait_for(lambda: [p for p in downloads.iterdir() if p.suffix == ".csv"], WAIT, "the download")
    [saved] = [p for p in downloads.iterdir() if p.suffix == ".csv"]
    rows = list(csv.DictReader(io.StringIO(saved.read_bytes().decode("utf-8-sig"))))
    assert [(r["order_id"], r["outcome"], r["printer"]) for r in rows] == [
        ("钢卷-甲1", "printed", "virtual:A")]
