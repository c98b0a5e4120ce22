"""The label picture of a stored order, drawn by the project's own printer
module and library: a child process draws the stored contents by the stored
layout as the server does, on the preview's virtual printer
(ordergate_label.preview), in a folder of its own, and the picture it
prints is read back. The server's folder is never written.

    python -m ordergate_web.label_picture LIBRARY
        ({"contents": [...], "layout": text or null} as JSON on stdin)
"""
import ctypes
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

from ordergate_label import preview

CHILD_SECONDS = 20.0


class NoPicture(Exception):
    """Why an order has no picture."""


def _child_environment():
    env = dict(os.environ)
    env.pop("TSCLIB_PNG", None)       # pictures on, whatever the server's setting
    env.pop("TSCLIB_PREVIEW", None)
    return env


def draw(library, contents, layout):
    """The PNG bytes of the label with these contents by this layout (None:
    the built-in label)."""
    if sys.platform == "win32":
        raise NoPicture("pictures are drawn by the Linux printer library; this is Windows")
    if not Path(library).is_file():
        raise NoPicture("the printer library %s is missing" % library)
    with tempfile.TemporaryDirectory(prefix="ordergate-web-label-") as folder:
        try:
            child = subprocess.run(
                [sys.executable, "-m", "ordergate_web.label_picture", str(Path(library).resolve())],
                input=json.dumps({"contents": contents, "layout": layout}).encode("utf-8"), cwd=folder,
                env=_child_environment(), capture_output=True, timeout=CHILD_SECONDS)
        except subprocess.TimeoutExpired:
            raise NoPicture("the label was not drawn within %.0f s" % CHILD_SECONDS) from None
        if child.returncode != 0:
            reason = child.stderr.decode("utf-8", "replace").strip().splitlines()
            raise NoPicture("the label cannot be drawn: %s"
                            % (reason[-1] if reason else "exit status %d" % child.returncode))
        try:
            return preview.first_picture(folder)
        except preview.NoPreview as error:
            raise NoPicture(str(error)) from None


def _compose(library_path):
    label = json.loads(sys.stdin.buffer.read().decode("utf-8"))
    try:
        preview.print_label(ctypes.CDLL(library_path), label["layout"], tuple(label["contents"]))
    except preview.NoPreview as error:
        sys.exit(str(error))


if __name__ == "__main__":
    sys.stdout = open(os.devnull, "w")  # the printer module's console lines
    _compose(sys.argv[1])
