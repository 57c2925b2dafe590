#!/usr/bin/env python3
"""Design construction against json.loads: korvel builds a whole design faster than
Python merely parses the netlist file.

    python3 bench/bench_construct.py [--cells N] [--repeats R] [--netlist PATH] [--order PATH]
                                     [--separator SEP]

Generates bench/data/large.json and its order file with gen_netlist.py if they are
missing, builds the C++ program bench_construct (cmake -DKORVEL_BENCH=ON into
build/bench) if needed, runs it (reading, order file, flattening, instantiation,
then the whole Design::build) and times json.loads on the same bytes, best of R
runs each, in one session so that the ratio is comparable even on a busy machine.
Prints wall-clock and thread CPU seconds (CPU time is the steadier figure on a busy
machine) and the ratios; never fails because of the figures.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import subprocess

from benchutil import HERE, best_of, build_program, generated_design


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--netlist", default=os.path.join(HERE, "data", "large.json"))
    ap.add_argument("--order", default=None, help="order file (default: the netlist path with .order)")
    ap.add_argument("--cells", type=int, default=None, help="cells when generating (default: gen_netlist's)")
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--separator", default=None, help="hierarchy separator passed to flattening")
    args = ap.parse_args()
    _, order = generated_design(args.netlist, args.order, args.cells)
    with open(args.netlist, "rb") as f:
        data = f.read()
    mb = len(data) / 1e6

    exe = build_program("bench_construct")
    cmd = [exe, args.netlist, order, str(args.repeats)]
    if args.separator is not None:
        cmd.append(args.separator)
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    print(out, end="")
    m = re.search(r"construct_seconds ([0-9.]+) cpu_seconds ([0-9.]+)", out)
    loads = best_of(json.loads, data, args.repeats)

    print(f"json.loads on the same {mb:.1f} MB: {loads[0]:.3f} s wall, {loads[1]:.3f} s cpu")
    if m:
        wall, cpu = float(m.group(1)), float(m.group(2))
        print(f"korvel Design::build vs json.loads: {loads[0] / wall:.2f}x faster (wall), "
              f"{loads[1] / cpu:.2f}x (cpu)")


if __name__ == "__main__":
    main()
