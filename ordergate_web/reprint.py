"""Sending a stored order again: the order's members as the journal keeps
them (or, for a row from before, its print-log file) with the
print-order key (from the server's environment variable or its keys file),
as one message to the server; the reply it gets. The journal gets a mark
before the order leaves, so that the server's row of the new order names
the order it repeats. The key is never shown, logged or kept."""
import ast
import json
import os
import socket
import sqlite3

from ordergate_common.keys_file import KeysFileError, read_keys

from . import journal_view

KEY_VARIABLE = "ORDERGATE_PRINT_KEY"
MESSAGE_LIMIT = 65536  # the most the server joins into one message


class ReprintError(Exception):
    """A reprint that got no reply, and why."""


def print_key(keys_file):
    """The print-order key: ORDERGATE_PRINT_KEY, else its line in the keys
    file, read by the launcher's rules."""
    key = os.environ.get(KEY_VARIABLE)
    if key:
        return key
    try:
        key = read_keys(keys_file).get(KEY_VARIABLE)
    except KeysFileError as error:
        raise ReprintError("no print-order key: %s is not set and %s" % (KEY_VARIABLE, error)) from None
    if not key:
        raise ReprintError("no print-order key: %s is neither set nor in %s" % (KEY_VARIABLE, keys_file))
    return key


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


class _Marks:
    """The journal's mark of one reprint. A journal that cannot take it does
    not stop the reprint: the label matters more; `problem` says why."""

    def __init__(self, journal):
        self._journal = journal
        self._mark = None
        self.problem = None

    def _write(self, step, *args):
        try:
            return step(self._journal, *args)
        except sqlite3.Error as error:
            self.problem = "the journal cannot mark the reprint: %s" % error
            return None

    def sending(self, of_order, peer):
        self._mark = self._write(journal_view.mark_reprint, of_order, peer)

    def replied(self, code, msg):
        if self._mark is not None:
            self._write(journal_view.note_reprint_reply, self._mark, code, msg)

    def failed(self, reason):
        self.replied(None, reason)
        raise ReprintError(reason)


def send(settings, seq, order):
    """Sends `order`, the stored order of journal row `seq`, again; returns
    (code, msg, problem) with the server's reply and what kept the journal
    from marking it (or None). ReprintError when there is no reply."""
    message = message_of(order, settings.print_key())
    host, port = settings.server
    marks = _Marks(settings.journal)
    try:
        connection = socket.create_connection((host, port), timeout=settings.reply_timeout)
    except OSError as error:
        marks.sending(seq, "")
        marks.failed("the server %s:%d cannot be reached: %s" % (host, port, error.strerror or error))
    with connection:
        marks.sending(seq, str(connection.getsockname()))
        try:
            connection.sendall(message)
            data = connection.recv(4096)
        except OSError as error:
            marks.failed("no reply from the server: %s" % (error.strerror or error))
    if not data:
        marks.failed("the server closed the connection without a reply")
    code, msg = reply_of(data)
    marks.replied(code, msg)
    return code, msg, marks.problem
