"""Cost of recording every named signal to a VCD file while a design runs.

Builds the generated gate design (bench/gen_netlist.py, kept in bench/data/)
with "clk" as the clock, drives random data inputs, and times
eval_clocked(n) without a trace and inside `korvel.trace(...)` recording all
signals, alternating the two.  Prints the medians and their ratio (the
tracing overhead); never fails.

    python bench/bench_trace.py [--cells N] [--cycles N] [--repeats N]
"""

import argparse
import statistics
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

import korvel

from benchutil import clocked_design

HERE = Path(__file__).resolve().parent


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cells", type=int, default=20_000)
    parser.add_argument("--cycles", type=int, default=100)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()

    netlist, order = clocked_design(args.cells)
    design = korvel.HardwareDesign(netlist, order, {"clk": korvel.PortConfig(clock=True, polarity=1)})
    inputs = [n for n in design.ports.__dict__ if n != "clk" and design.is_port_input(n)]
    rng = np.random.default_rng(1)

    def run():
        # New data every cycle, so that the design keeps switching.
        start = time.perf_counter()
        for _ in range(args.cycles):
            for name in inputs:
                setattr(design.ports, name, rng.integers(0, 2**32, dtype=np.uint64))
            design.eval_clocked(1)
        return time.perf_counter() - start

    design.eval_clocked(5)  # warm up
    plain, traced = [], []
    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "all.vcd"
        for _ in range(args.repeats):
            plain.append(run())
            with korvel.trace(design, path) as t:
                traced.append(run())
            size = path.stat().st_size
    a, b = statistics.median(plain), statistics.median(traced)
    print(f"design: {netlist.name}, {t.vars} vars traced, {len(inputs)} data inputs, {args.cycles} cycles per run")
    print(f"without trace   {a:8.3f} s  (median of {args.repeats})")
    print(f"tracing all     {b:8.3f} s  (median of {args.repeats}), {size / 1e6:.1f} MB of VCD per run")
    print(f"overhead        {b / a:8.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
