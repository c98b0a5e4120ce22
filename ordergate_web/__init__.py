"""ordergate-web: the operator's page of a print-order server. It shows the
orders of the server's journal with their outcome and label picture, sends
a stored order again (Reprint), and shows the printers' state."""
from .app import create_app
from .settings import Settings

__all__ = ["Settings", "create_app"]
