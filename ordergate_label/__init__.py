"""The label layout: a layout file's check and preview (ordergate-label), and
what the operator's page needs to draw an order as it was printed."""
from ordergate_layout import check, contents, draw, members

__all__ = ["check", "contents", "draw", "members", "LAYOUT_FILE", "LAYOUT_VARIABLE"]

# The layout file of a working folder, and the variable that names another.
LAYOUT_FILE = "label.json"
LAYOUT_VARIABLE = "ORDERGATE_LABEL"
