"""Stuck-at fault grading of a random stimulus.

Grades every stuck-at-0 and stuck-at-1 fault of a conformance design, a 12-bit
up/down counter with enable (gate netlist), with 300 cycles of random inputs,
63 faults at a time on the lanes of a `korvel.BatchDesign`, and prints the
coverage, how it grows with the length of the stimulus, and a few of the faults
the stimulus misses.
"""

from __future__ import annotations

import sys
import time
from pathlib import Path

import korvel
from korvel.faults import grade, stuck_at_faults

NETLIST = Path(__file__).resolve().parent.parent / "tests" / "conformance" / "netlists" / "counter_en"


def main() -> int:
    netlist, order = NETLIST / "gate.json", NETLIST / "gate.torder"
    config = {"clk": korvel.PortConfig(clock=True, polarity=1),
              "rst": korvel.PortConfig(reset=True, polarity=1)}
    design = korvel.HardwareDesign(netlist, order, config)
    stimulus = korvel.Stimulus.random(design, cycles=300, seed=1)
    faults = stuck_at_faults(design)
    print(f"design: counter_en (gate netlist), {len(faults)} stuck-at faults on {len(faults) // 2} nets")
    print(f"stimulus: {stimulus.cycles} random cycles of {', '.join(stimulus.ports)} after "
          f"{stimulus.reset_cycles} reset cycle; digest {stimulus.digest()[:16]}")

    start = time.perf_counter()
    report = grade(netlist, order, config, stimulus, faults)
    elapsed = time.perf_counter() - start
    print(report.summary())
    print(f"graded in {elapsed:.2f} s")

    detected = [r.cycle for r in report.detected()]
    for cycles in (1, 5, 20, 100, 300):
        covered = sum(c < cycles for c in detected) / len(report.results)
        print(f"  coverage after {cycles:3d} cycles: {100 * covered:6.2f}%")
    missed = report.undetected()
    print(f"undetected ({len(missed)}), the first few:")
    for r in missed[:6]:
        print(f"  {r.fault.signal} stuck at {r.fault.value} (net {r.fault.net})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
