"""Units: ordergate_web/, with launcher/ and tsclib/printers/virtual_printer.cpp (in a browser).
The operator's page in a real browser: headless Chromium driven by
Selenium, in a network namespace with the launcher (the Linux printer
library's virtual printer) and ordergate-web running. A test client prints
an order; the browser sees it with its outcome and picture, reprints it
and sees the new reply. Screenshots go to build/screenshots/."""
import json
import os
import shutil
import subprocess
import sys

import pytest

from launcher_binary import Launcher, wait_listening
from support import PRINTER_LIBRARY, ROOT, WITH_PRINTER_LIBRARY, clean_env, stop_process

webdriver = pytest.importorskip("selenium.webdriver")
from selenium.common.exceptions import StaleElementReferenceException  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support import expected_conditions  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

PRINT_KEY = "browser-print-key-01"                  # 20 characters
FEED_KEY = "browser-feed-order-key-000000000001"   # 35 characters
WEB_PORT = 8631
SCREENSHOTS = ROOT / "build" / "screenshots"
CHROMIUM, CHROMEDRIVER = shutil.which("chromium"), shutil.which("chromedriver")

pytestmark = [
    pytest.mark.slow,
    pytest.mark.skipif(not (CHROMIUM and CHROMEDRIVER), reason="needs Debian's chromium and "
                       "chromium-driver"),
    WITH_PRINTER_LIBRARY,
]


def browser(language="en", prefs=None):
    """Headless Chromium asking for pages in `language`, with more of its
    preferences in `prefs`."""
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1200,1400", "--lang=" + language):
        options.add_argument(argument)
    options.add_experimental_option("prefs", {"intl.accept_languages": language, **(prefs or {})})
    # A sanitizer's runtime, when preloaded into the tests, stays out of the browser.
    return webdriver.Chrome(service=Service(CHROMEDRIVER, env=clean_env()), options=options)


def test_a_shift_lead_sees_an_order_and_reprints_it(tmp_path):
    SCREENSHOTS.mkdir(parents=True, exist_ok=True)
    keys = {"ORDERGATE_PRINT_KEY": PRINT_KEY, "ORDERGATE_FEED_KEY": FEED_KEY}
    with Launcher(tmp_path, env=keys, library=PRINTER_LIBRARY) as server:
        server.start().wait_listening()
        order = {"shakekey": PRINT_KEY, "id": "B-<script>1", "kh": "客户甲", "paih": "Q235B",
                 "jzh": "1000kg", "QR0": "https://example.com/b1", "QR1": "B1|Q235B"}
        with server.connect() as connection:
            connection.sendall(json.dumps(order, ensure_ascii=False).encode("utf-8"))
            assert connection.recv(1024).startswith(b"{'code': 1")
        web = server.netns.run(
            [sys.executable, "-m", "ordergate_web", "--folder", str(tmp_path)],
            env=dict(os.environ, ORDERGATE_PRINT_KEY=PRINT_KEY),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            wait_listening(web, WEB_PORT, 20, "ordergate-web", lambda: web.stderr.read().decode())
            with server.netns.inside():
                driver = browser()
                try:
                    see_and_reprint(driver)
                finally:
                    driver.quit()
                driver = browser("zh-CN")
                try:
                    see_in_chinese(driver)
                finally:
                    driver.quit()
        finally:
            stop_process(web)
            web.stderr.close()
        assert server.stop().returncode == 0


def see_and_reprint(driver):
    # The live list replaces its rows every few seconds: an element found
    # before is looked up again.
    wait = WebDriverWait(driver, 20, ignored_exceptions=[StaleElementReferenceException])
    driver.get("http://127.0.0.1:%d/" % WEB_PORT)
    row = wait.until(lambda d: d.find_element(By.ID, "order-1").text)
    assert "B-<script>1" in row and "printed" in row
    wait.until(lambda d: "ready" in d.find_element(By.ID, "printers").text)
    wait.until(lambda d: d.find_element(By.LINK_TEXT, "B-<script>1").click() or True)

    picture = wait.until(expected_conditions.presence_of_element_located((By.ID, "label")))
    wait.until(lambda d: d.execute_script("return arguments[0].naturalWidth", picture) == 640)
    driver.save_screenshot(str(SCREENSHOTS / "web-order.png"))

    driver.find_element(By.ID, "reprint").click()
    wait.until(expected_conditions.presence_of_element_located((By.ID, "confirm"))).click()
    reply = wait.until(expected_conditions.presence_of_element_located((By.ID, "reply")))
    assert reply.text == ("The server answered: code 1: Receive print order, start to print."
                          "Please check printout result!")
    driver.save_screenshot(str(SCREENSHOTS / "web-reprint.png"))

    driver.get("http://127.0.0.1:%d/" % WEB_PORT)
    newest = wait.until(lambda d: d.find_element(By.ID, "order-2").text)
    assert "reprint of #1" in newest
    driver.save_screenshot(str(SCREENSHOTS / "web-list.png"))


def see_in_chinese(driver):
    """A browser that asks for zh-CN gets the Chinese page, members named
    beside their keys."""
    wait = WebDriverWait(driver, 20, ignored_exceptions=[StaleElementReferenceException])
    driver.get("http://127.0.0.1:%d/" % WEB_PORT)
    row = wait.until(lambda d: d.find_element(By.ID, "order-1").text)
    assert driver.find_element(By.TAG_NAME, "html").get_attribute("lang") == "zh-CN"
    assert "打印订单" in driver.title and "已打印" in row
    driver.get("http://127.0.0.1:%d/orders/1" % WEB_PORT)
    fields = wait.until(expected_conditions.presence_of_element_located((By.CLASS_NAME, "fields")))
    assert "客户" in fields.text and "kh" in fields.text and "净重" in fields.text
    driver.save_screenshot(str(SCREENSHOTS / "web-zh.png"))
