"""Run as `python3 tests/e2e/velmar_e2e ...` or, with tests/e2e on the path,
`python3 -m velmar_e2e ...`."""
import os
import sys

sys.dont_write_bytecode = True
if __package__ in (None, ""):
    # Run as a directory: the package is the folder this file is in.
    sys.path[0] = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
from velmar_e2e.cli import main  # noqa: E402

sys.exit(main())
