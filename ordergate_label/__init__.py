"""The label layout: a layout file's check and preview (ordergate-label), and
what the operator's page needs to draw an order as it was printed."""
from ordergate_layout import check, contents, draw, members

__all__ = ["check", "contents", "draw", "members"]
