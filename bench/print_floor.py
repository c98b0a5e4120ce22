"""The floor of a print order: the standard-library calls the server makes for
one, with as little glue around them as Python allows; for comparison only.

    python print_floor.py PORT

Per message on 127.0.0.1:PORT: recv(1024), json.loads, the handshake key
compared in constant time, the "tcp_server" logger's three records (to
"tcpserve.log" and standard error), the printed lines, the print-log file
(json.dumps with indent 4, written to an unnamed file and linked to
"<id>_<time>.json" or the next free numbered name, as the server does on
Linux), and the reply sent. The printer is a stub that does nothing. Only
print orders and the probe ("hello tcp") are answered; the connection ends
on anything else.
"""
import datetime
import hmac
import json
import logging
import os
import socket
import sys
import threading
from logging.handlers import RotatingFileHandler

PRINT_KEY = os.environ["ORDERGATE_PRINT_KEY"].encode("utf-8")
REPLY = b"{'code': 1, 'msg': 'Receive print order, start to print.Please check printout result!'}"
FOLDER = "./printlog/"
MOST_MESSAGES = 10 ** 9  # per connection: far more than a benchmark sends
PRINTED = ("conncet to TSCPrinter...", "port connect return:", "1",
           "打印机Microsoft XPS Document Writer连接成功")
PRINTED_AFTER = ("执行打印返回: 1", "print port closed",
                 "打印jsonob：" + REPLY.decode(), "打印请求已发送并关闭端口连接，请确认打印结果")

logger = logging.getLogger("tcp_server")
logger.setLevel(logging.DEBUG)
for handler in (RotatingFileHandler("tcpserve.log", maxBytes=5242880, backupCount=5),
                logging.StreamHandler()):
    handler.setFormatter(logging.Formatter("%(asctime)s - %(levelname)s - %(message)s"))
    logger.addHandler(handler)


def save(data, extracted_id):
    stem = FOLDER + "%s_%s" % (extracted_id, datetime.datetime.now().strftime("%Y%m%d_%H%M%S"))
    fd = os.open(FOLDER, os.O_TMPFILE | os.O_WRONLY, 0o666)
    try:
        with open(os.dup(fd), "w") as file:
            file.write(json.dumps(data, indent=4))
        for n in range(100000):
            name = stem + ("_%d" % n if n else "") + ".json"
            try:
                os.link("/proc/self/fd/%d" % fd, name, src_dir_fd=fd, follow_symlinks=True)
                break
            except FileExistsError:
                continue
    finally:
        os.close(fd)
    print("打印内容已保存到文件：" + name)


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
            if not hmac.compare_digest(PRINT_KEY, key.encode("utf-8")):
                return
            logger.info("Received JSON data from " + peer + ": " + str(data))
            extracted_id = data.get("id", "未找到id")
            logger.info("提取的id:" + str(extracted_id))
            logger.info("是否推送到下一张起点:" + str(data.get("pushtoNextHome", "未找到pushtoNextHome")))
            for line in PRINTED:
                print(line)
            save(data, extracted_id)
            for line in PRINTED_AFTER:
                print(line)
            client.send(REPLY)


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
