"""Label pictures by journal row, drawn once and kept for the latest orders
looked at; a label that could not be drawn (no library yet, a busy machine)
is tried again at the next look, with the reason there is none meanwhile."""
import collections
import threading

from . import label_picture

KEEP = 64


class Pictures:
    def __init__(self, settings):
        self._settings = settings
        self._kept = collections.OrderedDict()
        self._lock = threading.Lock()

    def of(self, row, whole_of):
        """(png bytes or None, reason or None) for a journal row;
        whole_of() gives its stored_order.Whole (None for what is no print
        order), read only when the picture is to be drawn."""
        seq = row["seq"]
        with self._lock:
            if seq in self._kept:
                self._kept.move_to_end(seq)
                return self._kept[seq]
        picture = self._draw(whole_of())
        if picture[0] is None:
            return picture
        with self._lock:
            self._kept[seq] = picture
            while len(self._kept) > KEEP:
                self._kept.popitem(last=False)
        return picture

    def _draw(self, whole):
        if whole is None:
            return None, "only a stored print order has a label"
        if whole.contents is None:
            return None, whole.problem or "the order's label was not drawn: a field was refused"
        try:
            return label_picture.draw(self._settings.library, whole.contents, whole.layout), None
        except label_picture.NoPicture as error:
            return None, str(error)
