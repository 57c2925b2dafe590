"""How long a design that never settles takes to report it.

Generates bench/gen_netlist.py's design with an odd ring of inverters added
(once; kept in bench/data/), builds it, and times the eval() that fails with
the non-settling error, activity-driven and, with --full, by the full sweep.
Prints the times and the start of the message; never fails.

    python bench/bench_oscillation.py [--cells N] [--ring N] [--full]
"""

import argparse
import subprocess
import sys
import time
from pathlib import Path

import korvel
from korvel import _engine

HERE = Path(__file__).resolve().parent


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cells", type=int, default=200_000)
    parser.add_argument("--ring", type=int, default=3)
    parser.add_argument("--full", action="store_true", help="also time the full sweep (slow on large designs)")
    args = parser.parse_args()

    netlist = HERE / "data" / f"ring{args.cells}_{args.ring}.json"
    order = netlist.with_suffix(".order")
    if not netlist.exists() or not order.exists():
        netlist.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run([sys.executable, str(HERE / "gen_netlist.py"), "--cells", str(args.cells), "--ring",
                        str(args.ring), "--out", str(netlist), "--order", str(order)], check=True,
                       stdout=subprocess.DEVNULL)
    start = time.perf_counter()
    design = korvel.HardwareDesign(netlist, order, {"clk": korvel.PortConfig(clock=True, polarity=1)})
    print(f"design: {netlist.name}, built in {time.perf_counter() - start:.1f} s")
    for mode in ("activity", "full") if args.full else ("activity",):
        design.reset()
        _engine.set_evaluation(design, mode)
        start = time.perf_counter()
        try:
            design.eval()
            outcome = "settled (unexpected for an odd ring)"
        except RuntimeError as e:
            outcome = str(e)
        elapsed = time.perf_counter() - start
        print(f"{mode:8} {elapsed:8.3f} s, {_engine.settle_passes(design)} passes: {outcome[:150]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
