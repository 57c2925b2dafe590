"""Clock cycles per second on a ~50k-cell gate design, from Python.

Generates the design with bench/gen_netlist.py (once; kept in bench/data/),
builds it with "clk" as the clock, drives the data inputs, and times
eval_clocked(n).  Prints construction time, cycles per second and cell
evaluations per second; never fails.

    python bench/bench_clocked.py [--cells N] [--cycles N]
"""

import argparse
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

import korvel

HERE = Path(__file__).resolve().parent


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cells", type=int, default=50_000)
    parser.add_argument("--cycles", type=int, default=200)
    args = parser.parse_args()

    netlist = HERE / "data" / f"clocked{args.cells}.json"
    order = netlist.with_suffix(".order")
    if not netlist.exists() or not order.exists():
        netlist.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run([sys.executable, str(HERE / "gen_netlist.py"), "--cells", str(args.cells),
                        "--out", str(netlist), "--order", str(order)], check=True, stdout=subprocess.DEVNULL)

    start = time.perf_counter()
    design = korvel.HardwareDesign(netlist, order, {"clk": korvel.PortConfig(clock=True, polarity=1)})
    built = time.perf_counter() - start
    cells = max(len(m["cells"]) for m in design.netlist()["modules"].values())  # the top module is the largest

    rng = np.random.default_rng(1)
    inputs = [n for n in design.ports.__dict__ if n != "clk" and design.is_port_input(n)]
    for name in inputs:
        setattr(design.ports, name, rng.integers(0, 2**32, dtype=np.uint64))
    design.eval_clocked(5)  # warm up: settle the registers once

    start = time.perf_counter()
    design.eval_clocked(args.cycles)
    elapsed = time.perf_counter() - start
    rate = args.cycles / elapsed
    print(f"design: {netlist.name}, {cells} cells in the top module, {len(inputs)} data inputs")
    print(f"construction                {built:8.2f} s")
    print(f"eval_clocked({args.cycles})          {elapsed:8.3f} s")
    print(f"cycles per second           {rate:8.1f}")
    print(f"cell evaluations per second {rate * cells * 3:8.3g}  (at least one pass per settle, three settles a cycle)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
