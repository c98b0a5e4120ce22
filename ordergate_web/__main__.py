"""python -m ordergate_web: the same as the ordergate-web command."""
import sys

from .cli import main

sys.exit(main())
