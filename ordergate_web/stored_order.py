"""An order as the print log stores it, and the fourteen label fields the
server takes from it: a member that is "NULL" draws a blank, a missing one
its not-found text, anything else is drawn as it is."""
import json

# In the order that labelpress.sendPrtContent takes them.
LABEL_FIELDS = (
    ("QR0", "未找到客户内容"), ("QR1", "未找到客户内容"), ("wlh", "未找到物料号内容"),
    ("mzh", "未找到毛重内容"), ("pzh", "未找到皮重内容"), ("jzh", "未找到净重内容"),
    ("chd", "未找到长度内容"), ("bzh", "未找到备注内容"), ("kh", "未找到客户内容"),
    ("paih", "未找到牌号内容"), ("gg", "未找到规格内容"), ("zht", "未找到状态内容"),
    ("pih", "未找到批号内容"), ("rq", "未找到日期内容"),
)


class StoredOrderError(Exception):
    """The print-log file of an order cannot be read as an order."""


def read(print_log, name):
    """The order stored as `name` in the print-log folder: a dict in the
    members' stored order."""
    if not name or name != name.strip() or "/" in name or "\\" in name or name.startswith("."):
        raise StoredOrderError("the journal names no print-log file")
    try:
        text = (print_log / name).read_text(encoding="utf-8")
    except OSError as error:
        raise StoredOrderError("the print-log file %s cannot be read: %s"
                               % (name, error.strerror or error)) from None
    except UnicodeDecodeError as error:
        raise StoredOrderError("the print-log file %s cannot be read: not UTF-8 (%s)"
                               % (name, error.reason)) from None
    try:
        order = json.loads(text)
    except ValueError as error:
        raise StoredOrderError("the print-log file %s holds no JSON: %s" % (name, error)) from None
    if not isinstance(order, dict):
        raise StoredOrderError("the print-log file %s holds no order" % name)
    return order


def label_fields(order):
    """The label fields of `order`, in sendPrtContent's order."""
    return [" " if order.get(member) == "NULL" else order.get(member, not_found)
            for member, not_found in LABEL_FIELDS]
