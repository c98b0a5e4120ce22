"""Sending a stored order again: the order from the print log with the
print-order key (from the server's environment variable or its keys file),
as one message to the server; the reply it gets. The journal gets a mark
before the order leaves, so that the server's row of the new order names
the order it repeats. The key is never shown, logged or kept."""
import ast
import json
import os
import socket

from . import journal_view

KEY_VARIABLE = "ORDERGATE_PRINT_KEY"
MESSAGE_LIMIT = 1024  # what the server reads as one message


class ReprintError(Exception):
    """A reprint that got no reply, and why."""


def print_key(keys_file):
    """The print-order key: ORDERGATE_PRINT_KEY, else its line in the keys file."""
    key = os.environ.get(KEY_VARIABLE)
    if key:
        return key
    try:
        lines = keys_file.read_text(encoding="utf-8").splitlines()
    except OSError as error:
        raise ReprintError("no print-order key: %s is not set and the keys file %s cannot be "
                           "read (%s)" % (KEY_VARIABLE, keys_file, error.strerror or error)) from None
    for line in lines:
        name, _, value = line.partition("=")
        if name.strip() == KEY_VARIABLE and value.strip():
            return value.strip()
    raise ReprintError("no print-order key: %s is neither set nor in %s" % (KEY_VARIABLE, keys_file))


def message_of(order, key):
    message = json.dumps(dict(order, shakekey=key), ensure_ascii=False).encode("utf-8")
    if len(message) > MESSAGE_LIMIT:
        raise ReprintError("the order takes %d bytes, more than the %d of one message"
                           % (len(message), MESSAGE_LIMIT))
    return message


def reply_of(data):
    """(code, msg) of the server's reply; code None for what is no reply."""
    text = data.decode("utf-8", "replace")
    try:
        reply = ast.literal_eval(text)
    except (ValueError, SyntaxError, MemoryError, RecursionError):
        return None, text
    if isinstance(reply, dict) and "code" in reply:
        return reply.get("code"), str(reply.get("msg"))
    return None, text


def send(settings, seq, order):
    """Sends `order`, the stored order of journal row `seq`, again; returns
    (code, msg) of the server's reply. ReprintError when there is none."""
    message = message_of(order, print_key(settings.keys_path))
    host, port = settings.server
    try:
        connection = socket.create_connection((host, port), timeout=settings.reply_timeout)
    except OSError as error:
        reason = "the server %s:%d cannot be reached: %s" % (host, port, error.strerror or error)
        journal_view.note_reprint_reply(
            settings.journal, journal_view.mark_reprint(settings.journal, seq, ""), None, reason)
        raise ReprintError(reason) from None
    with connection:
        mark = journal_view.mark_reprint(settings.journal, seq, str(connection.getsockname()))
        try:
            connection.sendall(message)
            data = connection.recv(4096)
        except OSError as error:
            reason = "no reply from the server: %s" % (error.strerror or error)
            journal_view.note_reprint_reply(settings.journal, mark, None, reason)
            raise ReprintError(reason) from None
    if not data:
        reason = "the server closed the connection without a reply"
        journal_view.note_reprint_reply(settings.journal, mark, None, reason)
        raise ReprintError(reason)
    code, msg = reply_of(data)
    journal_view.note_reprint_reply(settings.journal, mark, code, msg)
    return code, msg
