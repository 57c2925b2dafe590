#!/usr/bin/env python3
"""Resident memory of a built design: RSS after construction and bytes per cell.

    python3 bench/bench_memory.py [--netlist PATH] [--order PATH] [--cells N]

Generates bench/data/large.json (200 k cells) and its order file with gen_netlist.py
if they are missing.  Builds a HardwareDesign in a fresh Python subprocess and
prints its resident set size before and after construction (and the peak), per
cell; then builds the C++ program bench_memory (cmake -DKORVEL_BENCH=ON into
build/bench) and prints the heap bytes of the built design by part.  Figures
only; never fails because of them.
"""

from __future__ import annotations

import argparse
import os
import re
import subprocess
import sys

from benchutil import HERE, build_program, generated_design

CHILD = r"""
import resource, sys
import numpy  # imported by construction; counted before it
import korvel

def rss():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0

before = rss()
d = korvel.HardwareDesign(sys.argv[1], sys.argv[2], {})
after = rss()
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(f"rss_before {before} rss_after {after} rss_peak {peak}")
"""


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--netlist", default=os.path.join(HERE, "data", "large.json"))
    ap.add_argument("--order", default=None, help="order file (default: the netlist path with .order)")
    ap.add_argument("--cells", type=int, default=None, help="cells when generating (default: gen_netlist's)")
    args = ap.parse_args()
    _, order = generated_design(args.netlist, args.order, args.cells)

    exe = build_program("bench_memory")
    out = subprocess.run([exe, args.netlist, order], check=True, capture_output=True, text=True).stdout
    m = re.search(r"design_heap_bytes (\d+) cells (\d+)", out)
    cells = int(m.group(2)) if m else 0

    child = subprocess.run([sys.executable, "-c", CHILD, args.netlist, order], check=True, capture_output=True,
                           text=True).stdout
    r = dict(zip(*[iter(child.split())] * 2))
    before, after, peak = int(r["rss_before"]), int(r["rss_after"]), int(r["rss_peak"])
    mb = os.path.getsize(args.netlist) / 1e6
    print(f"HardwareDesign on {args.netlist} ({mb:.1f} MB, {cells} cells), in a fresh interpreter:")
    print(f"  RSS before construction {before / 1e6:8.1f} MB")
    print(f"  RSS after construction  {after / 1e6:8.1f} MB   {after / max(cells, 1):7.0f} bytes per cell")
    print(f"  of which the design     {(after - before) / 1e6:8.1f} MB   "
          f"{(after - before) / max(cells, 1):7.0f} bytes per cell")
    print(f"  peak RSS (construction) {peak / 1e6:8.1f} MB")
    print()
    print("Heap of the built design by part (C++ bench_memory):")
    print(out, end="")


if __name__ == "__main__":
    main()
