"""ordergate-web: the operator's page of a print-order server. It shows the
orders of the server's journal with their outcome and label picture, sends
a stored order again (Reprint), and shows the printers' state. Flask is
imported only with create_app, so that the command's --help and --version
work without it."""
from .settings import Settings

__all__ = ["Settings", "create_app"]


def __getattr__(name):
    if name == "create_app":
        from .app import create_app
        return create_app
    raise AttributeError("module %r has no attribute %r" % (__name__, name))
