"""``python -m korvel``: the command line (see `korvel.cli`)."""

import sys

from .cli import main

if __name__ == "__main__":
    sys.exit(main())
