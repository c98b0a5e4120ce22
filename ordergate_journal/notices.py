"""The launcher's upkeep lines (retention, storage): each on standard error,
and in the server's log file tcpserve.log once the server module has set
its logger up (the logger's console handler is left out: the line is on
standard error already)."""
import logging
import sys

PREFIX = "ordergate-server: "
# The server module's logger, whose file handler writes tcpserve.log.
SERVER_LOGGER = "tcp_server"


def say(text, level=logging.WARNING):
    """Writes `text` as one line on standard error (a warning says so) and
    to the log file."""
    shown = "WARNING: " + text if level >= logging.WARNING else text
    # One write: a line of another thread never lands inside it.
    sys.stderr.write(PREFIX + shown + "\n")
    sys.stderr.flush()
    logger = logging.getLogger(SERVER_LOGGER)
    files = [handler for handler in logger.handlers if isinstance(handler, logging.FileHandler)]
    if not files:
        return
    record = logger.makeRecord(logger.name, level, __file__, 0, text, (), None)
    for handler in files:
        handler.handle(record)
