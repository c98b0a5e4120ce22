"""The defaults of a server's working folder and of its start-up, as the
launcher uses them."""
from pathlib import PurePath

START_UP_PRINTER = "Microsoft XPS Document Writer"   # the printer opened without --printer
SERVER_PORT = 12345
PRINT_LOG_FOLDER = "printlog"
LIBRARY = PurePath("libs") / "TSCLIB.dll"            # the printer library, in the working folder
KEYS_FILE = "keys.env"                               # `make run` writes it in run/
