"""What the page keeps for each line it serves: the line's settings, its
server's health, its printers' state, its label pictures and its reprints
(their queue, replies, single-use confirmations, rate per address and
batches)."""
from .kept import Kept
from .pictures import Pictures
from .rate_limit import TokenBuckets
from .printer_state import PrinterStates
from .reprint_batch import KEEP as BATCHES_KEPT
from .reprint_queue import ReprintQueue
from .reprint_replies import ReprintReplies
from .reprint_tokens import ReprintTokens
from .server_health import ServerHealth


class Line:
    def __init__(self, settings):
        self.settings = settings
        self.name = settings.line
        self.health = ServerHealth(settings.server)
        self.printers = PrinterStates(settings.library)
        self.pictures = Pictures(settings)
        self.replies = ReprintReplies()
        self.reprint_queue = ReprintQueue(settings, self.replies)
        self.reprint_tokens = ReprintTokens()
        self.reprint_buckets = TokenBuckets()
        self.batches = Kept(BATCHES_KEPT)   # name -> (printer, since text, [(row, reply name)])
