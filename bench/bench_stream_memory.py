#!/usr/bin/env python3
"""Peak memory of the command line against the size of its input and of its work.

    python3 bench/bench_stream_memory.py [--large]

Each case runs in a fresh Python subprocess (``korvel.cli.main``) on the demo
design (examples/demo.json) and prints the process's peak resident set size
(VmHWM from /proc/self/status):

- ``korvel run --stimulus FILE.csv --cycles 10`` with files of growing row
  counts: the rows past the tenth are never read, so the peak stays flat;
- ``korvel run --stimulus FILE.csv`` over every row: read a row at a time;
- ``korvel campaign --seeds 1 --cycles C --workers 0``, with and without
  ``--digest``: inputs drawn and outputs digested a slice of cycles at a time.

A flat column means memory follows the work, not the input.  ``--large`` adds
a 10-million-row file and a million-cycle campaign (minutes).  Figures only;
never fails because of them.
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import time

from benchutil import ROOT

DEMO = [os.path.join(ROOT, "examples", "demo.json"), os.path.join(ROOT, "examples", "demo.torder")]

CHILD = r"""
import contextlib, io, sys
from korvel.cli import main
with contextlib.redirect_stdout(io.StringIO()):
    status = main(sys.argv[1:])
with open("/proc/self/status") as f:
    peak = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
print(status, peak)
"""


def peak_kib(argv: list[str]) -> tuple[int, float, int]:
    """(exit status, seconds, peak RSS in KiB) of one command in a fresh interpreter."""
    start = time.perf_counter()
    out = subprocess.run([sys.executable, "-c", CHILD, *argv], capture_output=True, text=True, check=False)
    elapsed = time.perf_counter() - start
    try:
        status, peak = map(int, out.stdout.split()[-2:])
    except ValueError:
        print(out.stderr, file=sys.stderr)
        return -1, elapsed, 0
    return status, elapsed, peak


def stimulus_file(folder: str, rows: int) -> str:
    path = os.path.join(folder, f"stim{rows}.csv")
    if not os.path.exists(path):
        line = "1,5,2\n"
        with open(path, "w") as f:
            f.write("en,a,op\n")
            block = line * 10_000
            for _ in range(rows // 10_000):
                f.write(block)
            f.write(line * (rows % 10_000))
    return path


def table(title: str, header: str, rows: list[tuple[str, int, float, int]]) -> None:
    print(f"\n{title}")
    print(f"{header:>12}  {'status':>6}  {'seconds':>8}  {'peak MiB':>9}")
    for label, status, seconds, peak in rows:
        print(f"{label:>12}  {status:>6}  {seconds:8.2f}  {peak / 1024:9.1f}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--large", action="store_true", help="also 10M rows and 1M campaign cycles")
    args = parser.parse_args()
    run = ["run", *DEMO, "--clock", "clk", "--reset", "rst", "--no-progress"]
    campaign = ["campaign", *DEMO, "--clock", "clk", "--reset", "rst", "--no-progress", "--workers", "0",
                "--seeds", "1"]
    with tempfile.TemporaryDirectory(prefix="korvel-bench-") as folder:
        sizes = [1_000, 100_000, 1_000_000] + ([10_000_000] if args.large else [])
        rows = []
        for n in sizes:
            rows.append((f"{n:,}", *peak_kib([*run, "--stimulus", stimulus_file(folder, n), "--cycles", "10"])))
        table("korvel run --stimulus FILE --cycles 10 (rows in the file)", "rows", rows)

        rows = []
        for n in (1_000, 10_000, 100_000):
            rows.append((f"{n:,}", *peak_kib([*run, "--stimulus", stimulus_file(folder, n)])))
        table("korvel run --stimulus FILE (every row run)", "cycles", rows)

        for digest in ([], ["--digest"]):
            rows = []
            for n in [1_000, 10_000, 100_000] + ([1_000_000] if args.large else []):
                rows.append((f"{n:,}", *peak_kib([*campaign, "--cycles", str(n), *digest])))
            table(f"korvel campaign --seeds 1 --cycles C --workers 0 {' '.join(digest)}".rstrip(), "cycles", rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
