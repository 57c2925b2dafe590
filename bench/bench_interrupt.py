"""Ctrl-C during a long engine call: what the check costs and how soon it stops the call.

Cost: the C++ program bench_interrupt runs the same design's clock cycles
without and with the interrupt check, alternating, and prints the median of
each and their ratio; on the tiny counter of the conformance netlists (a cycle
of about a hundred nanoseconds: the check's worst case) and on a generated
gate design of --cells cells.

Latency: a child process runs ``eval_clocked(10**10)`` on each design; SIGINT
is sent --repeats times, and the time from the signal to the
KeyboardInterrupt in the child is printed (median and largest).

    python bench/bench_interrupt.py [--cells N] [--repeats N]
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

from benchutil import ROOT, build_program, clocked_design

COUNTER = [Path(ROOT) / "tests" / "conformance" / "netlists" / "counter_en" / f"gate.{e}" for e in ("json", "torder")]

CHILD = """
import sys, time, korvel
d = korvel.HardwareDesign(sys.argv[1], sys.argv[2], {"clk": korvel.PortConfig(clock=True, polarity=1)})
print("started", flush=True)
try:
    d.eval_clocked(10**10)
except KeyboardInterrupt:
    print(time.monotonic(), flush=True)
"""


def latency(netlist, order):
    proc = subprocess.Popen([sys.executable, "-c", CHILD, str(netlist), str(order)], stdout=subprocess.PIPE, text=True)
    assert proc.stdout.readline().startswith("started")
    time.sleep(0.3)
    sent = time.monotonic()
    proc.send_signal(signal.SIGINT)
    out, _ = proc.communicate(timeout=60)
    return float(out.split()[-1]) - sent


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cells", type=int, default=20_000)
    parser.add_argument("--repeats", type=int, default=7)
    args = parser.parse_args()
    program = build_program("bench_interrupt")
    designs = {"counter": COUNTER, f"{args.cells} cells": clocked_design(args.cells)}
    for name, (netlist, order) in designs.items():
        cycles = "2000000" if name == "counter" else "400"
        out = subprocess.run([program, str(netlist), str(order), cycles, str(args.repeats)],
                             check=True, capture_output=True, text=True).stdout.strip()
        print(f"{name}: {out}")
        waits = [latency(netlist, order) for _ in range(args.repeats)]
        print(f"{name}: Ctrl-C to KeyboardInterrupt: median {statistics.median(waits) * 1e3:.1f} ms, "
              f"largest {max(waits) * 1e3:.1f} ms of {len(waits)}")


if __name__ == "__main__":
    main()
