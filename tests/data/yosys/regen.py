"""Regenerates the small Yosys fixtures in this folder (gate flavour).

Each subfolder holds design.v (top module named after the folder); this writes
netlist.json and torder.txt beside it with the conformance suite's gate flow
(tests/conformance/synth.py): `synth -flatten`, flip-flops legalised to
$_DFF_P_/$_SDFF_PP0_, `abc -g` onto korvel's gate set.  Running it again with the
same Yosys gives identical files.

Run: python tests/data/yosys/regen.py [fixture ...]
"""

from __future__ import annotations

import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "conformance"))

import synth  # noqa: E402

FIXTURES = ("comb", "counter")


def regen(name: str, out_dir: pathlib.Path | None = None) -> None:
    src = HERE / name / "design.v"
    out_dir = out_dir or HERE / name
    json_out, order_out = synth.synthesize([src], name, "gate", out_dir, stem="netlist")
    order_out.replace(out_dir / "torder.txt")
    counts = synth.cell_counts(json_out, name)
    print(f"{name}: {sum(counts.values())} cells {counts}")


if __name__ == "__main__":
    for fixture in sys.argv[1:] or FIXTURES:
        regen(fixture)
