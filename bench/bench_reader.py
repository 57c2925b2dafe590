#!/usr/bin/env python3
"""Netlist reading throughput: korvel's reader against json.loads and orjson.loads.

    python3 bench/bench_reader.py [--cells N] [--repeats R] [--netlist PATH]

Generates bench/data/large.json with gen_netlist.py if it is missing, builds the
C++ program bench_reader (cmake -DKORVEL_BENCH=ON into build/bench) if needed, and
times all three readers on the same bytes, best of R runs each, in one session so
that the ratios are comparable even on a busy machine.  json.loads and
orjson.loads build Python objects; read_netlist builds the netlist model.  Prints
MB/s for each (wall clock and thread CPU time; CPU time is the steadier figure on a
busy machine) and the ratios; never fails because of the figures.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import subprocess
import sys

from benchutil import HERE, ROOT, best_of, build_program


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--netlist", default=os.path.join(HERE, "data", "large.json"))
    ap.add_argument("--cells", type=int, default=None, help="cells when generating (default: gen_netlist's)")
    ap.add_argument("--repeats", type=int, default=3)
    args = ap.parse_args()

    if not os.path.exists(args.netlist):
        cmd = [sys.executable, os.path.join(HERE, "gen_netlist.py"), "--out", args.netlist]
        if args.cells:
            cmd += ["--cells", str(args.cells)]
        subprocess.run(cmd, check=True)
    with open(args.netlist, "rb") as f:
        data = f.read()
    mb = len(data) / 1e6
    print(f"netlist: {args.netlist}, {mb:.1f} MB, best of {args.repeats}")

    results = {}
    exe = build_program("bench_reader")
    out = subprocess.run([exe, args.netlist, str(args.repeats)], check=True, capture_output=True, text=True).stdout
    m = re.search(r"reader_seconds ([0-9.]+) cpu_seconds ([0-9.]+)", out)
    if m:
        results["korvel read_netlist"] = (float(m.group(1)), float(m.group(2)))
    results["json.loads"] = best_of(json.loads, data, args.repeats)
    try:
        import orjson
    except ImportError:
        print("orjson not installed (pip install orjson): skipped")
    else:
        results["orjson.loads"] = best_of(orjson.loads, data, args.repeats)

    print(f"  {'':<20} {'wall s':>8} {'MB/s':>8}   {'cpu s':>8} {'MB/s':>8}")
    for name, (wall, cpu) in results.items():
        print(f"  {name:<20} {wall:8.3f} {mb / wall:8.0f}   {cpu:8.3f} {mb / cpu:8.0f}")
    ours = results.get("korvel read_netlist")
    if ours:
        for name in ("json.loads", "orjson.loads"):
            if name in results:
                wall, cpu = results[name]
                print(f"  korvel vs {name:<13} {wall / ours[0]:6.2f}x faster (wall), {cpu / ours[1]:6.2f}x (cpu)")


if __name__ == "__main__":
    main()
