"""A label drawn from a layout and an order by the Linux printer library's
virtual printer, in a folder of its own: the PNG picture, with what runs off
the label or covers another item marked in red."""
import ctypes
import os
import tempfile
from pathlib import Path

import ordergate_layout as _layout

# The library's virtual printer, which writes labels/preview/ of the working
# folder; the name never reaches a CUPS queue or a device.
PREVIEW_FOLDER = "preview"
PREVIEW_PRINTER = "virtual:" + PREVIEW_FOLDER


class NoPreview(Exception):
    """Why the label was not drawn."""


def sample_order(layout_text):
    """An order that fills every member of the layout with its own name."""
    return {member: member for member, _ in _layout.members(layout_text)}


def print_label(library, layout_text, contents):
    """Prints the label with these contents by this layout (None: the
    built-in label) on PREVIEW_PRINTER, in the working folder."""
    import labelpress
    labelpress.LABEL_LAYOUT = layout_text
    try:
        if labelpress.connectPrinter(library, PREVIEW_PRINTER) != 1:
            raise NoPreview("the preview printer did not open")
        _layout.draw(library, layout_text, contents)
        labelpress.runPrnt(library, "1", "1")
    finally:
        del labelpress.LABEL_LAYOUT


def first_picture(folder):
    """The PNG bytes of the first label PREVIEW_PRINTER printed in `folder`."""
    pictures = sorted((Path(folder) / "labels" / PREVIEW_FOLDER).glob("*.png"))
    if not pictures:
        raise NoPreview("the printer library drew no picture")
    return pictures[0].read_bytes()


def draw_png(library_path, layout_text, order):
    """The PNG bytes of the label; the library's lines go to standard error."""
    taken, refused = _layout.contents(layout_text, order)
    if refused is not None:
        raise NoPreview("the order's member %s cannot be drawn" % refused)
    library = ctypes.CDLL(str(Path(library_path).resolve()))
    before = os.getcwd()
    with tempfile.TemporaryDirectory(prefix="ordergate-label-") as folder:
        os.chdir(folder)
        try:
            print_label(library, layout_text, taken)
        finally:
            os.chdir(before)
        return first_picture(folder)
