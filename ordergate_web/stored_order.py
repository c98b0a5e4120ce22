"""A print order as the journal keeps it: its members, the label's contents
as drawn and the layout they were drawn by, and the printer library's
reason for a failure. A row written before the journal kept them falls back
to the print-log file and the layout module's member rule (the built-in
label). Only a file of the print-log folder itself is read: a symbolic
link, or a name that leads out of the folder, is refused. An order of a day
that retention archived is read from that day's archive."""
import json
import os
import stat
import zipfile
from dataclasses import dataclass
from typing import Optional

from ordergate_journal import retention
from ordergate_journal.store import ADDED_COLUMNS

import ordergate_layout

# The row's columns that hold the order whole, and its layout's text.
_KEPT = ("SELECT o.members, o.label_contents, o.layout_key, o.reason, l.text FROM orders o "
         "LEFT JOIN layouts l ON l.key = o.layout_key WHERE o.seq = ?")
_KEPT_COLUMNS = {name for name, _ in ADDED_COLUMNS}


# No link is followed at the open, and a FIFO put in the folder does not
# hold the page: it opens at once and is refused as no regular file.
_OPEN_FLAGS = (os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_NONBLOCK", 0)
               | getattr(os, "O_BINARY", 0))
_CHUNK = 65536


class StoredOrderError(Exception):
    """The print-log file of an order cannot be read as an order."""


def _plain_name(name):
    return (bool(name) and name == name.strip() and not name.startswith(".")
            and not any(c in name for c in "/\\\0"))


def _open_regular(folder, name):
    """The file `name` of `folder` opened for reading: a regular file of the
    folder itself."""
    folder = os.path.realpath(str(folder))
    path = os.path.join(folder, name)
    if os.path.islink(path) or os.path.dirname(os.path.realpath(path)) != folder:
        raise StoredOrderError("the print-log file %s cannot be read: it is a link or lies "
                               "outside the print-log folder" % name)
    descriptor = os.open(path, _OPEN_FLAGS)
    try:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            raise StoredOrderError("the print-log file %s cannot be read: no regular file" % name)
        return os.fdopen(descriptor, "rb")
    except BaseException:
        os.close(descriptor)
        raise


def _read_bytes(print_log, name):
    """The bytes of the print-log file `name`, a regular file of the folder."""
    with _open_regular(print_log, name) as file:
        return b"".join(iter(lambda: file.read(_CHUNK), b""))


def _archived_bytes(print_log, name):
    """The bytes of `name` in its day's archive of the print-log folder."""
    day = retention.day_of(name)
    if day is None:
        raise StoredOrderError("the print-log file %s names no day to find its archive by" % name)
    archive = retention.archive_name(day)
    folder = os.path.join(str(print_log), retention.ARCHIVE_FOLDER)
    with _open_regular(folder, archive) as file, zipfile.ZipFile(file) as days_orders:
        try:
            return days_orders.read(name)
        except KeyError:
            raise StoredOrderError("the print-log file %s is neither in the print-log folder "
                                   "nor in its archive %s" % (name, archive)) from None


def _stored_bytes(print_log, name):
    """The bytes of the print-log file `name`: the file of the folder, or,
    when it is no longer there and its name has a day, its copy in that
    day's archive (where retention moved it)."""
    try:
        return _read_bytes(print_log, name)
    except FileNotFoundError:
        if retention.day_of(name) is None:
            raise
        return _archived_bytes(print_log, name)


def read(print_log, name):
    """The order stored as `name` in the print-log folder, or in its day's
    archive once retention moved it there: a dict in the members' stored
    order."""
    return _order(name, lambda: _stored_bytes(print_log, name))


def read_archived(print_log, name):
    """The order stored as `name` in its day's archive of the print-log
    folder (printlog/archive/YYYY-MM-DD.zip), where retention moved it."""
    return _order(name, lambda: _archived_bytes(print_log, name))


def _order(name, read_bytes):
    if not _plain_name(name):
        raise StoredOrderError("the journal names no print-log file")
    try:
        text = read_bytes().decode("utf-8")
    except OSError as error:
        raise StoredOrderError("the print-log file %s cannot be read: %s"
                               % (name, error.strerror or error)) from None
    except zipfile.BadZipFile as error:
        raise StoredOrderError("the archive of the print-log file %s cannot be read: %s"
                               % (name, error)) from None
    except UnicodeDecodeError as error:
        raise StoredOrderError("the print-log file %s cannot be read: not UTF-8 (%s)"
                               % (name, error.reason)) from None
    try:
        order = json.loads(text)
    except (ValueError, RecursionError) as error:
        raise StoredOrderError("the print-log file %s holds no JSON: %s" % (name, error)) from None
    if not isinstance(order, dict):
        raise StoredOrderError("the print-log file %s holds no order" % name)
    return order


@dataclass
class Whole:
    """A print order: `order` its members (None when neither the journal nor
    the print log has them), `contents` and `layout` its label (contents
    None when it has none), `reason` the library's, `problem` why the
    members or label are missing."""
    order: Optional[dict] = None
    contents: Optional[list] = None
    layout: Optional[str] = None
    reason: Optional[str] = None
    problem: Optional[str] = None

    def fields(self):
        """(member, content) of each item of the label that draws a member."""
        if self.contents is None:
            return []
        members = [member for member, _ in ordergate_layout.members(self.layout)]
        return list(zip(members, self.contents))


def _keeps_orders(connection):
    """Whether the journal's orders table has the columns that keep an
    order whole (a journal made before them has not)."""
    present = {row[1] for row in connection.execute("PRAGMA table_info(orders)")}
    return _KEPT_COLUMNS <= present


def _loaded(text, kind):
    value = json.loads(text)
    if not isinstance(value, kind):
        raise ValueError("not a %s" % kind.__name__)
    return value


def whole(connection, print_log, row):
    """The print order of journal row `row` (kind "print" or "refused field")."""
    return wholes(connection, print_log, [row])[0]


def wholes(connection, print_log, rows):
    """The print orders of journal rows `rows`, in their order; the journal's
    columns are looked at once for them all."""
    keeps = _keeps_orders(connection)
    found = []
    for row in rows:
        kept = connection.execute(_KEPT, (row["seq"],)).fetchone() if keeps else None
        found.append(_whole(print_log, row, kept))
    return found


def _whole(print_log, row, kept):
    """The print order of `row`, whose kept columns are `kept` (None for a
    journal made before them)."""
    if kept is not None and kept[0] is not None:
        members, contents, key, reason, layout = kept
        if key is not None and layout is None:
            return Whole(reason=reason, problem="the journal has lost the label's layout")
        try:
            return Whole(_loaded(members, dict),
                         None if contents is None else _loaded(contents, list), layout, reason)
        except ValueError as error:
            return Whole(reason=reason, problem="the journal's order cannot be read: %s" % error)
    if not row["printlog"]:
        return Whole(reason=kept and kept[3], problem="the journal names no print-log file")
    try:
        order = read(print_log, row["printlog"])
    except StoredOrderError as error:
        return Whole(problem=str(error))
    contents, refused = ordergate_layout.contents(None, order)
    return Whole(order, None if refused is not None else list(contents), None)
