"""The korvel command line on the demo design: eight cycles from a CSV file.

Same as typing, in the repository root:

    korvel run examples/demo.json examples/demo.torder --clock clk --reset rst \\
        --stimulus examples/demo_stimulus.csv
"""

import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent

command = [sys.executable, "-m", "korvel", "run", str(HERE / "demo.json"), str(HERE / "demo.torder"),
           "--clock", "clk", "--reset", "rst", "--stimulus", str(HERE / "demo_stimulus.csv")]
sys.exit(subprocess.run(command).returncode)
