"""What the page is told at its start: the server's working folder (its
journal, print log and printer library), the server's address for reprints,
where the print-order key comes from, the printers to show, and the
operator's login when there is one."""
import dataclasses
from pathlib import Path
from typing import Optional, Tuple

from ordergate_common import defaults

START_UP_PRINTER = defaults.START_UP_PRINTER


@dataclasses.dataclass(frozen=True)
class Settings:
    folder: Path                                  # the server's working folder
    server: Tuple[str, int] = ("127.0.0.1", 12345)
    keys_file: Optional[Path] = None              # default: keys.env in the folder
    printers: Tuple[str, ...] = ()                 # default: those of the latest orders
    login: Optional[Tuple[str, str]] = None       # (user, password hash)
    reply_timeout: float = 5.0                    # seconds a reprint waits to connect, for its reply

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
