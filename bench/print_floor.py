"""The floor of a print order: the standard-library and printer-library calls
the server makes for one, with as little glue around them as Python allows;
for comparison only.

    python print_floor.py PORT

Per message on 127.0.0.1:PORT: recv(1024), json.loads, the handshake key
compared in constant time; the "tcp_server" logger's three records (to
"tcpserve.log" and standard error), each with both keys hidden in every
form a logged text can show them in (plain, as JSON escapes them, as a
str's text form escapes them); the fourteen label fields checked as the
server checks them ("NULL" a blank, a missing one its not-found text,
numbers as their text, a text refused for a lone surrogate or, in a QR
code, a control character); the printer lock held around the printer's
work; the printer library ./libs/TSCLIB.dll loaded by ctypes and called as
the printer module calls it: openportW, the seven set-up commands, the two
QRCODE commands (quotes escaped), the twelve windowsfont texts as GB18030
bytes (encoded to UTF-8, decoded and encoded, as the module does),
printlabelW, the SOUND command and closeport; the printed lines; the
print-log file (json.dumps with indent 4, written to an unnamed file and
linked to "<id>_<time>.json" or the next free numbered name, as the server
does on Linux); and the reply sent, a constant.

Left out: the reply's dict and its text form (made here once), the order
event (the server makes one only for a hook, the journal's), the print
log's path-length limit (none on Linux) and every error path. Only print
orders and the probe ("hello tcp") are answered; the connection ends on
anything else.
"""
import ctypes
import datetime
import hmac
import json
import logging
import os
import re
import socket
import sys
import threading
from logging.handlers import RotatingFileHandler

PRINT_KEY = os.environ["ORDERGATE_PRINT_KEY"]
FEED_KEY = os.environ["ORDERGATE_FEED_KEY"]
PRINT_KEY_BYTES = PRINT_KEY.encode("utf-8")
PRINTER_NAME = "Microsoft XPS Document Writer"
REPLY_TEXT = "{'code': 1, 'msg': 'Receive print order, start to print.Please check printout result!'}"
REPLY = REPLY_TEXT.encode("utf-8")
FOLDER = "./printlog/"
MOST_MESSAGES = 10 ** 9  # per connection: far more than a benchmark sends

SETUP = ("SIZE 80 mm, 130 mm", "BLINE 2 mm, 0 mm", "SPEED 2", "DENSITY 15", "DIRECTION 1",
         "LIMITFEED 140 mm", "CLS")
QR_COMMANDS = ('QRCODE 140,800,M,4,A,90,M2,S7,"', 'QRCODE 290,100,M,5,A,90,M2,S7,"')
TEXT_AT = ((180, 500), (235, 500), (290, 500), (345, 500), (405, 500), (460, 500),
           (180, 900), (235, 900), (290, 900), (345, 900), (405, 900), (460, 900))
# (member, not-found text) in the printer module's order: two QR codes, twelve texts.
FIELDS = (("QR0", "未找到客户内容"), ("QR1", "未找到客户内容"), ("wlh", "未找到物料号内容"),
          ("mzh", "未找到毛重内容"), ("pzh", "未找到皮重内容"), ("jzh", "未找到净重内容"),
          ("chd", "未找到长度内容"), ("bzh", "未找到备注内容"), ("kh", "未找到客户内容"),
          ("paih", "未找到牌号内容"), ("gg", "未找到规格内容"), ("zht", "未找到状态内容"),
          ("pih", "未找到批号内容"), ("rq", "未找到日期内容"))
UNPRINTABLE_QR = re.compile("[\x00-\x1f\x7f\ud800-\udfff]")
UNPRINTABLE = re.compile("[\ud800-\udfff]")


def hidden_forms(key):
    """The key's escaped forms that differ from it, then the key itself."""
    forms = [json.dumps(key)[1:-1], json.dumps(key, ensure_ascii=False)[1:-1],
             repr(key + '"')[1:-2], repr(key + "'")[1:-2]]
    return [f for i, f in enumerate(forms) if f != key and f not in forms[:i]] + [key]


HIDDEN = hidden_forms(FEED_KEY) + hidden_forms(PRINT_KEY)
PRINTER = threading.Lock()
library = ctypes.CDLL("./libs/TSCLIB.dll")

logger = logging.getLogger("tcp_server")
logger.setLevel(logging.DEBUG)
for handler in (RotatingFileHandler("tcpserve.log", maxBytes=5242880, backupCount=5),
                logging.StreamHandler()):
    handler.setFormatter(logging.Formatter("%(asctime)s - %(levelname)s - %(message)s"))
    logger.addHandler(handler)


def hide(text):
    for form in HIDDEN:
        if form in text:
            text = text.replace(form, "***")
    return text


def label_fields(data):
    """The fields' texts in the printer module's order, or None for one that cannot be drawn."""
    texts = []
    for n, (member, not_found) in enumerate(FIELDS):
        value = data.get(member)
        if value == "NULL":
            texts.append(" ")
            continue
        if value is None:
            value = not_found
        if isinstance(value, (int, float)) and not isinstance(value, bool):
            value = str(value)
        if not isinstance(value, str) or (UNPRINTABLE_QR if n < 2 else UNPRINTABLE).search(value):
            return None
        texts.append(value)
    return texts


def save(data, extracted_id):
    stem = FOLDER + "%s_%s" % (extracted_id, datetime.datetime.now().strftime("%Y%m%d_%H%M%S"))
    text = json.dumps(data, indent=4)
    fd = os.open(FOLDER, os.O_TMPFILE | os.O_WRONLY, 0o666)
    try:
        with open(os.dup(fd), "w") as file:
            file.write(text)
        for n in range(100000):
            name = stem + ("_%d" % n if n else "") + ".json"
            try:
                os.link("/proc/self/fd/%d" % fd, name, src_dir_fd=fd, follow_symlinks=True)
                break
            except FileExistsError:
                continue
    finally:
        os.close(fd)
    print("打印内容已保存到文件：" + hide(name))


def print_label(data, texts):
    print("conncet to TSCPrinter...")
    opened = library.openportW(PRINTER_NAME)
    print("port connect return:")
    print(opened)
    for command in SETUP:
        library.sendcommandW(command)
    print("打印机" + PRINTER_NAME + "连接成功")
    extracted_id = data.get("id", "未找到id")
    push = data.get("pushtoNextHome", "未找到pushtoNextHome")
    logger.info("提取的id:" + hide(str(extracted_id)))
    logger.info("是否推送到下一张起点:" + hide(str(push)))
    save(data, extracted_id)
    if push == 1:
        library.sendcommandW("HOME")
        print("标签纸推送至下一张起点")
    for command, content in zip(QR_COMMANDS, texts):
        library.sendcommandW(command + content.replace('"', '\\["]') + '"')
    for (x, y), text in zip(TEXT_AT, texts[2:]):
        library.windowsfont(x, y, 33, 90, 2, 0, "Arial",
                            text.encode("utf-8").decode("utf-8").encode("GB18030"))
    printed = library.printlabelW("1", "1")
    print("执行打印返回: " + str(printed))
    library.sendcommandW("SOUND 3,600")
    library.closeport()
    print("print port closed")


def handle(client):
    peer = str(client.getpeername())
    with client:
        for _ in range(MOST_MESSAGES):
            message = client.recv(1024)
            if not message:
                return
            if message == b"hello tcp":
                client.send(b"yes tcp")
                continue
            data = json.loads(message.decode("utf-8"))
            key = data.pop("shakekey", "")
            logger.info("Received JSON data from " + peer + ": " + hide(str(data)))
            if not hmac.compare_digest(PRINT_KEY_BYTES, key.encode("utf-8")):
                return
            texts = label_fields(data)
            if texts is None:
                return
            with PRINTER:
                print_label(data, texts)
            print("打印jsonob：" + REPLY_TEXT)
            client.send(REPLY)
            print("打印请求已发送并关闭端口连接，请确认打印结果")


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(sys.argv[1])))
    listener.listen(5)
    try:
        for _ in range(MOST_MESSAGES):
            client, _ = listener.accept()
            threading.Thread(target=handle, args=(client,), daemon=True).start()
    except KeyboardInterrupt:
        pass
    finally:
        listener.close()


if __name__ == "__main__":
    main()
