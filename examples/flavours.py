"""Synthesise examples/demo.v twice, to gate cells and to word-level cells, and
check that both netlists behave alike on the same random inputs.

korvel.synth caches its results: run this twice and the second run starts no
Yosys.  Exits non-zero if the two netlists disagree.
"""

from __future__ import annotations

import sys
from pathlib import Path

import numpy as np

import korvel

HERE = Path(__file__).resolve().parent


def load(flavour: str) -> korvel.HardwareDesign:
    out = korvel.synth(HERE / "demo.v", "demo", flavour=flavour)
    print(f"{flavour:5s} netlist: {out.netlist}{'  (cached)' if out.cached else ''}")
    config = {"clk": korvel.PortConfig(clock=True, polarity=1),
              "rst": korvel.PortConfig(reset=True, polarity=1)}
    return korvel.HardwareDesign(out.netlist, out.order, config)


def main() -> int:
    designs = [load("gate"), load("word")]
    for d in designs:
        d.eval_reset_clocked(1)
    rng = np.random.default_rng(2024)
    for cycle in range(200):
        values = {"en": int(rng.integers(0, 2)), "a": int(rng.integers(0, 16)), "op": int(rng.integers(0, 4))}
        seen = []
        for d in designs:
            for name, value in values.items():
                setattr(d.ports, name, value)
            d.eval_clocked(1)
            seen.append(tuple(int(getattr(d.ports, p)[0]) for p in ("count", "acc", "zero")))
        if seen[0] != seen[1]:
            print(f"cycle {cycle}: gate {seen[0]} != word {seen[1]}", file=sys.stderr)
            return 1
    print("gate and word netlists agree on 200 random cycles")
    for d, name in zip(designs, ("gate", "word")):
        total = sum(d.toggle_count(by_net=False).values())
        print(f"{name:5s} signal changes: {total}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
