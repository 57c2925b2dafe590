"""korvel demo: simulate the bundled gate-level design for a few clock cycles.

examples/demo.v holds an 8-bit counter and a datapath (a 4-bit ALU feeding an
accumulator register) under one top module; examples/regen.sh turned it into
Yosys gate cells (demo.json) and a cell order (demo.torder).  The demo resets
the design, drives its inputs cycle by cycle, prints the outputs next to the
values a plain Python model of demo.v expects, and ends with the number of
signal changes per scope.  It exits non-zero if simulation and model disagree.
"""

from __future__ import annotations

import sys
from pathlib import Path

import korvel

HERE = Path(__file__).resolve().parent
OPS = ("add", "sub", "and", "xor")


def alu(a: int, b: int, op: int) -> int:
    return ((a + b), (a - b), (a & b), (a ^ b))[op] & 0xF


def main() -> int:
    print(f"korvel {getattr(korvel, '__version__', '?')}")
    config = {
        "clk": korvel.PortConfig(clock=True, polarity=1),
        "rst": korvel.PortConfig(reset=True, polarity=1),
    }
    design = korvel.HardwareDesign(HERE / "demo.json", HERE / "demo.torder", config)
    ports = design.ports
    print(f"loaded top module with scopes: {sorted(m or '<top>' for m in design.modules)}")

    design.eval_reset_clocked(1)
    count = acc = 0  # the model's registers after reset

    # (en, a, op) per cycle
    schedule = [(1, 3, 0), (1, 7, 0), (1, 9, 1), (0, 12, 2), (0, 6, 3), (1, 15, 0),
                (1, 2, 1), (1, 10, 3), (1, 5, 2), (1, 0, 1)]
    print(f"{'cycle':>5} {'en':>2} {'a':>2} {'op':>3} | {'count':>5} {'acc':>3} {'zero':>4} | expected")
    mismatches = 0
    for cycle, (en, a, op) in enumerate(schedule):
        ports.en = en
        ports.a = a
        ports.op = op
        design.eval_clocked(1)
        count, acc = (count + en) & 0xFF, alu(a, count & 0xF, op)
        got = (int(ports.count[0]), int(ports.acc[0]), int(ports.zero[0]))
        want = (count, acc, int(acc == 0))
        mark = "ok" if got == want else f"MISMATCH {want}"
        mismatches += got != want
        print(f"{cycle:>5} {en:>2} {a:>2} {OPS[op]:>3} | {got[0]:>5} {got[1]:>3} {got[2]:>4} | {mark}")

    print("signal changes per scope:")
    for scope, changes in sorted(design.toggle_count(by_net=False).items()):
        print(f"  {scope or '<top>':<14} {changes}")
    if mismatches:
        print(f"{mismatches} cycle(s) disagree with the model", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
