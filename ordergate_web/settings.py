"""What the page is told of a line at its start: the line's name, the
server's working folder (its journal, print log and printer library), the
server's address for reprints, where the print-order key comes from, the
printers to show, and the operator's login when there is one."""
import dataclasses
from pathlib import Path
from typing import Optional, Tuple

from ordergate_common import defaults
from ordergate_common.line_settings import read_settings

from .reprint import KEY_VARIABLE, ReprintError, print_key

START_UP_PRINTER = defaults.START_UP_PRINTER


@dataclasses.dataclass(frozen=True)
class Settings:
    folder: Path                                  # the server's working folder
    server: Tuple[str, int] = ("127.0.0.1", defaults.SERVER_PORT)
    keys_file: Optional[Path] = None              # default: keys.env in the folder
    printers: Tuple[str, ...] = ()                 # default: those of the latest orders
    login: Optional[Tuple[str, str]] = None       # (user, password hash)
    reply_timeout: float = 5.0                    # seconds a reprint waits to connect, for its reply
    name: str = ""                                # the line's name; default: the folder's
    line_file: Optional[Path] = None              # a plant's line: its NAME.env holds the key

    @property
    def line(self):
        return self.name or self.folder.name or str(self.folder)

    def shown_printers(self, recent):
        """The printers whose state the line shows: --printer, else `recent`
        (those of its latest orders), else the start-up printer."""
        return list(self.printers) or list(recent) or [START_UP_PRINTER]

    def print_key(self):
        """The line's print-order key: from its NAME.env for a plant's line
        (never the page's own environment, which serves every line), else
        as reprint.print_key finds it."""
        if self.line_file is None:
            return print_key(self.keys_path)
        try:
            key = read_settings(self.line_file).get(KEY_VARIABLE)
        except (OSError, UnicodeDecodeError) as error:
            raise ReprintError("no print-order key: %s cannot be read (%s)"
                               % (self.line_file, error)) from None
        if not key:
            raise ReprintError("no print-order key: %s is not in %s" % (KEY_VARIABLE, self.line_file))
        return key

    @property
    def journal(self):
        from ordergate_journal import JOURNAL_FILE
        return self.folder / JOURNAL_FILE

    @property
    def print_log(self):
        return self.folder / defaults.PRINT_LOG_FOLDER

    @property
    def library(self):
        return self.folder / defaults.LIBRARY

    @property
    def keys_path(self):
        return self.keys_file if self.keys_file is not None else self.folder / defaults.KEYS_FILE
