"""An order as the print log stores it, and the fourteen label fields the
server takes from it: a member that is "NULL" draws a blank, a missing one
its not-found text, anything else is drawn as it is. Only a file of the
print-log folder itself is read: a symbolic link, or a name that leads out
of the folder, is refused. An order of a day that retention archived is
read from that day's archive."""
import io
import json
import os
import stat
import zipfile

from ordergate_journal import retention

# In the order that labelpress.sendPrtContent takes them.
LABEL_FIELDS = (
    ("QR0", "未找到客户内容"), ("QR1", "未找到客户内容"), ("wlh", "未找到物料号内容"),
    ("mzh", "未找到毛重内容"), ("pzh", "未找到皮重内容"), ("jzh", "未找到净重内容"),
    ("chd", "未找到长度内容"), ("bzh", "未找到备注内容"), ("kh", "未找到客户内容"),
    ("paih", "未找到牌号内容"), ("gg", "未找到规格内容"), ("zht", "未找到状态内容"),
    ("pih", "未找到批号内容"), ("rq", "未找到日期内容"),
)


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


def read(print_log, name):
    """The order stored as `name` in the print-log folder: a dict in the
    members' stored order."""
    return _order(name, lambda: _read_bytes(print_log, name))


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


def label_fields(order):
    """The label fields of `order`, in sendPrtContent's order."""
    return [" " if order.get(member) == "NULL" else order.get(member, not_found)
            for member, not_found in LABEL_FIELDS]
