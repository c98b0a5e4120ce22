"""A host program as a plant writes one, and the client side that drives it,
for the console tests on Linux and under Wine.

Run as a script, `host_program.py PRINTER PRINT_KEY` imports the server
module, serves one connection on a loopback port with a recording printer
library, and exits when the connection ends. It runs in a working folder
with printlog/; it writes "port N", then its standard output's encoding, to
standard error, one line each, and at the end what handle_client returned;
standard output holds the modules' console lines.

`print_one_order` runs it and prints one order with a Chinese printer name
and id; `check_console` checks the reply and the console lines."""
import json
import socket
import subprocess
import sys
from pathlib import Path

SCRIPT = Path(__file__).resolve()
PRINTER = "打印机甲"
ORDER_ID = "订单一"
PRINT_KEY = "host-print-order-k01"  # 20 characters
PRINT_REPLY = b"{'code': 1, 'msg': 'Receive print order, start to print.Please check printout result!'}"


def main(printer, print_key):
    import ordergate
    from fakes import FakeLibrary

    ordergate.PRINT_ORDER_KEY = print_key
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        sys.stderr.write("port %d\n%s\n" % (listener.getsockname()[1], sys.stdout.encoding))
        sys.stderr.flush()
        listener.settimeout(60)
        connection, _ = listener.accept()
    result = ordergate.handle_client(connection, 30, FakeLibrary(), printer)
    sys.stderr.write("handle_client returned %r\n" % (result,))


def print_one_order(command, folder, env, timeout):
    """Runs `command` + [the script, its arguments] in `folder`, prints one
    order through it, and returns (reply, standard output as text, its
    encoding)."""
    (folder / "printlog").mkdir()
    host = subprocess.Popen(command + [PRINTER, PRINT_KEY], cwd=folder, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        port = int(host.stderr.readline().split()[1])
        encoding = host.stderr.readline().decode().strip()
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as client:
            client.sendall(json.dumps({"shakekey": PRINT_KEY, "id": ORDER_ID}).encode())
            reply = client.recv(1024)
        out, err = host.communicate(timeout=timeout)
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()
    assert host.returncode == 0, err.decode(errors="replace")
    assert b"handle_client returned None" in err, err.decode(errors="replace")
    return reply, out.decode(encoding), encoding


def escaped(text, encoding):
    return text.encode(encoding, "backslashreplace").decode(encoding)


def check_console(reply, out, encoding):
    """The order printed, and every console line came out, escaped where
    the encoding lacks a character."""
    assert reply == PRINT_REPLY
    expected = [escaped(line, encoding) for line in (
        "conncet to TSCPrinter...", "port connect return:", "1", "打印机" + PRINTER + "连接成功",
        "打印内容已保存到文件：" + ORDER_ID + "_", "执行打印返回: 1", "print port closed",
        "打印jsonob：" + PRINT_REPLY.decode(), "打印请求已发送并关闭端口连接，请确认打印结果")]
    lines = out.splitlines()
    # The saved file's name ends in the time of the save.
    assert lines[4].startswith(expected[4]) and lines[4].endswith(".json")
    assert lines[:4] + lines[5:] == expected[:4] + expected[5:]
    assert "\\u6253\\u5370\\u673a" in out  # 打印机, escaped


if __name__ == "__main__":
    main(*sys.argv[1:])
