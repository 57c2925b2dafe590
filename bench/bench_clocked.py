"""Clock cycles per second on a ~50k-cell gate design, from Python.

Generates the design with bench/gen_netlist.py (once; kept in bench/data/),
builds it twice with "clk" as the clock, one design evaluated activity-driven
and one by the full sweep, drives the same data inputs into both, and times
eval_clocked(n) on each, alternating, --repeats times.  Prints construction
time, the median cycles per second of each mode and their ratio, checks that
both end in the same state, and never fails.

    python bench/bench_clocked.py [--cells N] [--cycles N] [--repeats N]
"""

import argparse
import statistics
import sys
import time
from pathlib import Path

import numpy as np

import korvel
from korvel import _engine

from benchutil import clocked_design

HERE = Path(__file__).resolve().parent


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cells", type=int, default=50_000)
    parser.add_argument("--cycles", type=int, default=200)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()

    netlist, order = clocked_design(args.cells)

    designs = {}
    built = {}
    for mode in ("activity", "full"):
        start = time.perf_counter()
        designs[mode] = korvel.HardwareDesign(netlist, order, {"clk": korvel.PortConfig(clock=True, polarity=1)})
        built[mode] = time.perf_counter() - start
        _engine.set_evaluation(designs[mode], mode)
    design = designs["activity"]
    cells = max(len(m["cells"]) for m in design.netlist()["modules"].values())  # the top module is the largest

    inputs = [n for n in design.ports.__dict__ if n != "clk" and design.is_port_input(n)]
    for d in designs.values():
        rng = np.random.default_rng(1)
        for name in inputs:
            setattr(d.ports, name, rng.integers(0, 2**32, dtype=np.uint64))
        d.eval_clocked(5)  # warm up: settle the registers once

    times = {mode: [] for mode in designs}
    evaluated = {mode: _engine.cells_evaluated(d) for mode, d in designs.items()}
    for _ in range(args.repeats):
        for mode, d in designs.items():
            start = time.perf_counter()
            d.eval_clocked(args.cycles)
            times[mode].append(time.perf_counter() - start)
    per_cycle = {mode: (_engine.cells_evaluated(d) - evaluated[mode]) / (args.cycles * args.repeats)
                 for mode, d in designs.items()}
    same = _engine.state_digest(designs["activity"]) == _engine.state_digest(designs["full"])
    rate = {mode: args.cycles / statistics.median(t) for mode, t in times.items()}
    print(f"design: {netlist.name}, {cells} cells in the top module, {len(inputs)} data inputs")
    print(f"construction                {built['activity']:8.2f} s")
    print(f"eval_clocked({args.cycles}), median of {args.repeats}")
    for mode in designs:
        print(f"  {mode:8} cycles per second {rate[mode]:10.1f}   cell evaluations per cycle {per_cycle[mode]:10.0f}"
              f"   {rate[mode] * per_cycle[mode] / 1e6:6.1f} M evaluations/s")
    print(f"  activity / full           {rate['activity'] / rate['full']:10.1f}x")
    print(f"full-sweep cell evaluations per second {rate['full'] * cells * 3:8.3g}"
          "  (at least one pass per settle, three settles a cycle)")
    print(f"same final state in both modes: {same}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
