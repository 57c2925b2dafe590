"""Stimuli per second from Python: one BatchDesign of many lanes against one HardwareDesign.

Builds the generated gate design (bench/gen_netlist.py, kept in bench/data/)
with "clk" as the clock and runs `--cycles` clock cycles with new random data
inputs every cycle, written through the ports as a user would: a
HardwareDesign (one stimulus), then a BatchDesign of each lane count in
`--lanes` (one stimulus per lane), alternating.  Prints the medians and the
stimulus-cycles per second of each, and the gain over the single design;
never fails.

    python bench/bench_lanes.py [--cells N] [--cycles N] [--lanes 1,64] [--repeats N]
"""

import argparse
import statistics
import sys
import time

import numpy as np

import korvel

from benchutil import clocked_design


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cells", type=int, default=20_000)
    parser.add_argument("--cycles", type=int, default=50)
    parser.add_argument("--lanes", default="1,64")
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    lane_counts = [int(n) for n in args.lanes.split(",")]

    netlist, order = clocked_design(args.cells)
    config = {"clk": korvel.PortConfig(clock=True, polarity=1)}
    single = korvel.HardwareDesign(netlist, order, config)
    batches = {n: korvel.BatchDesign(netlist, order, {"clk": korvel.PortConfig(clock=True, polarity=1)}, lanes=n)
               for n in lane_counts}
    inputs = [n for n in single.ports.__dict__ if n != "clk" and single.is_port_input(n)]
    rng = np.random.default_rng(1)

    def run(design, lanes):
        # New data every cycle (one value per lane), so that every lane keeps switching.
        shape = (lanes, 1) if lanes else (1,)
        start = time.perf_counter()
        for _ in range(args.cycles):
            for name in inputs:
                setattr(design.ports, name, rng.integers(0, 2**32, shape, dtype=np.uint64))
            design.eval_clocked(1)
        return time.perf_counter() - start

    for design, lanes in [(single, 0)] + [(b, n) for n, b in batches.items()]:
        design.eval_clocked(5)  # warm up
    times = {0: []} | {n: [] for n in lane_counts}
    for _ in range(args.repeats):
        times[0].append(run(single, 0))
        for n, b in batches.items():
            times[n].append(run(b, n))
    base = args.cycles / statistics.median(times[0])
    print(f"design: {netlist.name}, {len(inputs)} data inputs, {args.cycles} cycles per run, "
          f"medians of {args.repeats}")
    print(f"HardwareDesign        {statistics.median(times[0]):8.3f} s  {base:12,.0f} stimulus-cycles/s")
    for n in lane_counts:
        t = statistics.median(times[n])
        rate = n * args.cycles / t
        print(f"BatchDesign {n:2d} lanes  {t:8.3f} s  {rate:12,.0f} stimulus-cycles/s  {rate / base:6.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
