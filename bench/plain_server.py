"""The print-order server as a plain Python script, for comparison only.

It speaks the same protocol with the same standard-library calls as the
server: one thread per connection, `recv(1024)`, `json.loads`, the "tcp_server"
logger writing to "tcpserve.log" and standard error, a print-log file per print
order, and the printer library driven through ctypes. It keeps the server's
guarantees too, so that comparing the two flatters neither:
- a lock around each order's printer calls, so that concurrent orders do not
  interleave their label commands;
- the handshake keys hidden in everything logged: the value of every
  "shakekey" member of a received message (also when the message's end cuts
  it: the next message's start is hidden up to the value's closing quote) and
  every occurrence of a key, as it stands or as JSON or repr() writes it;
- keys compared in constant time (hmac.compare_digest on their UTF-8 bytes);
- print-log files that never replace one another: written under a temporary
  name of their own, then linked to "<id>_<time>.json" or the first free
  "<id>_<time>_<n>.json".

    python plain_server.py PORT

Listens on 127.0.0.1:PORT with the handshake keys from ORDERGATE_PRINT_KEY and
ORDERGATE_FEED_KEY, and the printer library at ./libs/TSCLIB.dll. Stops on
SIGINT.
"""
import socket
import threading
import json
import logging
import binascii
import ctypes
import hmac
import itertools
import os
import re
import sys
from logging.handlers import RotatingFileHandler
from datetime import datetime

PRINT_KEY = os.environ["ORDERGATE_PRINT_KEY"]
FEED_KEY = os.environ["ORDERGATE_FEED_KEY"]
PRINTLOG = os.path.join(".", "printlog", "")
LOG_FORMAT = "%(asctime)s - %(levelname)s - %(message)s"

logger = logging.getLogger("tcp_server")
logger.setLevel(logging.DEBUG)
file_handler = RotatingFileHandler("tcpserve.log", maxBytes=5242880, backupCount=5)
file_handler.setFormatter(logging.Formatter(LOG_FORMAT))
console_handler = logging.StreamHandler()
console_handler.setFormatter(logging.Formatter(LOG_FORMAT))
logger.addHandler(file_handler)
logger.addHandler(console_handler)

printer_lock = threading.Lock()

# Characters that may not stand in a file name, each made "_".
UNSAFE_IN_NAME = {ord(c): "_" for c in '\\/:*?"<>|'}
UNSAFE_IN_NAME.update({c: "_" for c in range(32)})
UNSAFE_IN_NAME[0x7F] = "_"
MAX_NUMBERED = 100000
TEMPORARY_NAMES = itertools.count(1)

# Label fields in the order the label takes them, with their not-found texts.
LABEL_FIELDS = (
    ("QR0", "未找到客户内容"), ("QR1", "未找到客户内容"),
    ("wlh", "未找到物料号内容"), ("mzh", "未找到毛重内容"), ("pzh", "未找到皮重内容"),
    ("jzh", "未找到净重内容"), ("chd", "未找到长度内容"), ("bzh", "未找到备注内容"),
    ("kh", "未找到客户内容"), ("paih", "未找到牌号内容"), ("gg", "未找到规格内容"),
    ("zht", "未找到状态内容"), ("pih", "未找到批号内容"), ("rq", "未找到日期内容"),
)
TEXT_POSITIONS = ((180, 500), (235, 500), (290, 500), (345, 500), (405, 500), (460, 500),
                  (180, 900), (235, 900), (290, 900), (345, 900), (405, 900), (460, 900))
LABEL_SETUP = ("SIZE 80 mm, 130 mm", "BLINE 2 mm, 0 mm", "SPEED 2", "DENSITY 15",
               "DIRECTION 1", "LIMITFEED 140 mm", "CLS")


# --- keys ------------------------------------------------------------------

MASK = "***"
MOST_CARRIED = 35  # value characters a cut shakekey member hides in the next message


def key_forms(key):
    """The key as it stands and as JSON and repr() write it, longest first."""
    forms = [json.dumps(key)[1:-1], json.dumps(key, ensure_ascii=False)[1:-1],
             repr(key + '"')[1:-2], repr(key + "'")[1:-2], key]
    return sorted(set(form for form in forms if form), key=len, reverse=True)


KEY_FORMS = key_forms(PRINT_KEY) + key_forms(FEED_KEY)
KEY_BYTES = sorted({form.encode("utf-8") for form in KEY_FORMS}, key=len, reverse=True)
# A shakekey member: its value up to the closing quote or the message's end.
MEMBER = re.compile(rb'"shakekey"\s*:\s*"((?:[^"\\]|\\.)*)("?)', re.S)
# A message that ends inside a shakekey member, before its value's closing quote.
CUT_AT_END = re.compile(rb'"shakekey"\s*(?::\s*(?:"(?:[^"\\]|\\.)*\\?)?)?\Z', re.S)
NAME = b'"shakekey"'


def key_matches(key, candidate):
    """Whether the candidate is the key, in time that does not depend on where they differ."""
    if not isinstance(candidate, str):
        return False
    try:
        return hmac.compare_digest(key.encode("utf-8"), candidate.encode("utf-8"))
    except UnicodeEncodeError:  # lone surrogates: no key
        return False


def hide_keys(text):
    for form in KEY_FORMS:
        text = text.replace(form, MASK)
    return text


class KeyHider:
    """Hides keys in one connection's raw messages, carrying a cut member over."""

    def __init__(self):
        self.carry = None  # None, or the bytes of the member cut so far

    def redact(self, message):
        """The message with its keys hidden, and whether it goes on with a cut value."""
        continues_value = False
        if self.carry is not None:
            joined = self.carry + message
            start = len(self.carry)
        else:
            joined, start = message, 0
        out = bytearray()
        at = 0
        for member in MEMBER.finditer(joined):
            first, last = member.span(1)
            if last <= start:
                continue
            first = max(first, start)
            if member.start() < start and member.group(2) == b"" and last == len(joined) \
                    and last - start > MOST_CARRIED:
                last = start + MOST_CARRIED
            continues_value = continues_value or member.start() < start
            out += joined[max(at, start):first] + MASK.encode()
            at = last
        out += joined[max(at, start):]
        cut = CUT_AT_END.search(joined)
        if cut is None:
            tail = next((k for k in range(len(NAME) - 1, 0, -1) if joined.endswith(NAME[:k])), 0)
            cut_bytes = joined[-tail:] if tail else None
        else:
            cut_bytes = joined[cut.start():]
        self.carry = cut_bytes[-(len(NAME) + 64 + MOST_CARRIED * 6):] if cut_bytes else None
        text = bytes(out)
        for form in KEY_BYTES:
            text = text.replace(form, MASK.encode())
        return text, continues_value


# --- printer ---------------------------------------------------------------

def connectPrinter(tsclibrary, PrterName):
    print("conncet to TSCPrinter...")
    try:
        resp = tsclibrary.openportW(PrterName)
        print("port connect return:")
        print(resp)
        for command in LABEL_SETUP:
            tsclibrary.sendcommandW(command)
    except Exception as e:
        print("erros occurs:", e)
    return resp


def push2NextHome(tsclibrary):
    tsclibrary.sendcommandW("HOME")
    print("标签纸推送至下一张起点")


def sendPrtContent(tsclibrary, qr0, qr1, *texts):
    tsclibrary.sendcommandW("QRCODE 140,800,M,4,A,90,M2,S7,\"" + qr0 + "\"")
    tsclibrary.sendcommandW("QRCODE 290,100,M,5,A,90,M2,S7,\"" + qr1 + "\"")
    for (x, y), text in zip(TEXT_POSITIONS, texts):
        tsclibrary.windowsfont(x, y, 33, 90, 2, 0, "Arial",
                               text.encode("utf-8").decode("utf-8").encode("GB18030"))


def runPrnt(tsclibrary, a, b):
    resp = tsclibrary.printlabelW(a, b)
    print("执行打印返回: " + str(resp))
    tsclibrary.sendcommandW("SOUND 3,600")
    tsclibrary.closeport()
    print("print port closed")


# --- orders ----------------------------------------------------------------

def send_reply(client_socket, json_object, code, msg):
    json_object["code"] = code
    json_object["msg"] = msg
    client_socket.send(str(json_object).encode("utf-8"))


def handle_feed_order(client_socket, json_object, tsclibrary):
    logger.info("收到推送纸张指令，推送纸张到下一张起点")
    send_reply(client_socket, json_object, 1,
               "Receive push-to-next-page, start to push to next page.Please check result!")
    with printer_lock:
        push2NextHome(tsclibrary)


def write_temporary(text):
    """A new hidden file in the print-log folder holding the text; its path."""
    for _ in range(100):
        path = PRINTLOG + ".print-log-%d-%d.tmp" % (os.getpid(), next(TEMPORARY_NAMES))
        try:
            file = open(path, "x")
        except FileExistsError:
            continue
        try:
            with file:
                file.write(text)
        except BaseException:
            os.unlink(path)
            raise
        return path
    raise FileExistsError("no free temporary name in " + PRINTLOG)


def save_order(data, extracted_id):
    current_time = datetime.now().strftime("%Y%m%d_%H%M%S")
    stem = str(extracted_id).translate(UNSAFE_IN_NAME) + "_" + current_time
    temporary = write_temporary(json.dumps({k: v for k, v in data.items() if k != "shakekey"}, indent=4))
    try:
        for n in range(MAX_NUMBERED + 1):
            filename = stem + ("_%d" % n if n else "") + ".json"
            try:
                os.link(temporary, PRINTLOG + filename)  # fails, unlike a rename, when the name is taken
                break
            except FileExistsError:
                if n == MAX_NUMBERED:
                    raise
    finally:
        os.unlink(temporary)
    print("打印内容已保存到文件：" + hide_keys(filename))


def label_fields(data):
    return [data.get(member, missing) if data.get(member) != "NULL" else " "
            for member, missing in LABEL_FIELDS]


def handle_print_order(client_socket, data, json_object, tsclibrary, prterName):
    with printer_lock:
        if connectPrinter(tsclibrary, prterName) != 1:
            logger.error("打印机" + prterName + "连接失败，请检查打印机驱动名称")
            send_reply(client_socket, json_object, 0,
                       "Printer " + prterName + " conncet failed,check printer name!")
            return
        print("打印机" + prterName + "连接成功")
        extracted_id = data.get("id", "未找到id")
        logger.info("提取的id:" + hide_keys(str(extracted_id)))
        extracted_push2NextHome = data.get("pushtoNextHome", "未找到pushtoNextHome")
        logger.info("是否推送到下一张起点:" + hide_keys(str(extracted_push2NextHome)))
        save_order(data, extracted_id)
        fields = label_fields(data)
        json_object["code"] = 1
        json_object["msg"] = "Receive print order, start to print.Please check printout result!"
        if extracted_push2NextHome == 1:
            push2NextHome(tsclibrary)
        sendPrtContent(tsclibrary, *fields)
        runPrnt(tsclibrary, "1", "1")
    print("打印jsonob：" + str(json_object))
    client_socket.send(str(json_object).encode("utf-8"))
    print("打印请求已发送并关闭端口连接，请确认打印结果")


# --- connections -----------------------------------------------------------

def handle_message(client_socket, message, tsclibrary, prterName, hider):
    json_object = {}
    peer = str(client_socket.getpeername())
    redacted, continues_value = hider.redact(message)
    try:
        data = json.loads(message.decode("utf-8"))
        shown = {k: v for k, v in data.items() if k != "shakekey"} if isinstance(data, dict) else data
        logger.info("Received JSON data from " + peer + ": " + (MASK if continues_value else hide_keys(str(shown))))
        extracted_shakekey = data.get("shakekey", "未找到shakekey")
    except json.JSONDecodeError:
        text = message.decode("utf-8")
        logger.info("Received non-JSON message from " + peer + ": " + redacted.decode("utf-8"))
        if text == "hello tcp":
            client_socket.send(b"yes tcp")
        else:
            send_reply(client_socket, json_object, 0, "Please send right message")
        return
    except Exception:
        hex_message = binascii.hexlify(redacted).decode("utf-8")
        logger.info("Received massage in hex: " + hex_message)
        logger.error("Decode error ")
        send_reply(client_socket, json_object, 0, "Please send utf8 character!")
        return
    if key_matches(FEED_KEY, extracted_shakekey):
        handle_feed_order(client_socket, json_object, tsclibrary)
    elif key_matches(PRINT_KEY, extracted_shakekey):
        handle_print_order(client_socket, data, json_object, tsclibrary, prterName)
    else:
        json_object["code"] = 0
        json_object["msg"] = "Please send right shakekeys!"
        logger.info("没有找到握手验证或者验证错误，请发送正确的握手验证")
        client_socket.send(str(json_object).encode("utf-8"))


def handle_client(client_socket, timeout, tsclibrary, prterName):
    hider = KeyHider()
    try:
        client_socket.settimeout(timeout)
        while True:
            message = client_socket.recv(1024)
            if not message:
                break
            handle_message(client_socket, message, tsclibrary, prterName, hider)
    except socket.timeout:
        logger.warning("Client " + str(client_socket.getpeername()) + " timeout, closing connection.")
    finally:
        client_socket.close()


def start_server(host, port, clCount, timeout, tsclibrary, prterName):
    server_socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server_socket.bind((host, port))
    server_socket.listen(clCount)
    logger.info("Server listening on " + str(host) + ":" + str(port))
    print("Server listening on " + str(host) + ":" + str(port))
    try:
        while True:
            client_socket, addr = server_socket.accept()
            logger.info("Accepted connection from " + str(addr))
            client_thread = threading.Thread(target=handle_client,
                                             args=(client_socket, timeout, tsclibrary, prterName))
            client_thread.start()
    except KeyboardInterrupt:
        logger.info("Server is shutting down.")
    finally:
        server_socket.close()


if __name__ == "__main__":
    load = getattr(ctypes, "WinDLL", ctypes.CDLL)
    tsclibrary = load(os.path.join(".", "libs", "TSCLIB.dll"))
    print("TCP服务器启动，接受打印指令...")
    start_server("127.0.0.1", int(sys.argv[1]), 5, 30, tsclibrary, "Microsoft XPS Document Writer")
