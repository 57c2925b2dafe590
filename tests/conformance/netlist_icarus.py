"""Replays a design's trace on one of its netlists in Icarus Verilog (Yosys's cell models).

When korvel and the RTL disagree on a netlist, this tells whether the netlist
itself (the synthesis flow) or korvel is at fault: the netlist is written back
as Verilog by Yosys and simulated with `simlib.v`/`simcells.v` against the same
stimulus (netlists of Yosys cells only: the ASAP7 flavour has no models here).
Prints the first mismatching cycles, or "agrees".

Run: python tests/conformance/netlist_icarus.py DESIGN FLAVOUR [SEED_INDEX]
"""

from __future__ import annotations

import json
import pathlib
import subprocess
import sys
import tempfile

import reference
import synth

HERE = pathlib.Path(__file__).resolve().parent
MODELS = pathlib.Path("/usr/share/yosys")


def netlist_outputs(design: str, flavour: str, run: dict) -> dict[str, list[int]]:
    ports = reference.ports_of(design)
    outs = [n for n, d, _ in ports if d == "output"]
    stim = {name: [int(v, 16) for v in vals] for name, vals in run["inputs"].items()}
    with tempfile.TemporaryDirectory(prefix="korvel-netlist-") as tmp:
        net = pathlib.Path(tmp) / "net.v"
        subprocess.run(synth.yosys_command() + [
            "-q", "-p", f"read_json {HERE / 'netlists' / design / (flavour + '.json')}; "
            f"write_verilog -noattr {net}"], check=True, env=reference.TOOL_ENV)
        rows = reference.run_testbench(design, ports, stim, run["cycles"],
                                       [net, MODELS / "simlib.v", MODELS / "simcells.v"])
    return {n: [int(r[k], 16) if all(c in "0123456789abcdef" for c in r[k]) else -1 for r in rows]
            for k, n in enumerate(outs)}


def main(argv: list[str]) -> int:
    design, flavour = argv[0], argv[1]
    index = int(argv[2]) if len(argv) > 2 else 0
    run = json.loads((HERE / "traces" / f"{design}.json").read_text())["runs"][index]
    got = netlist_outputs(design, flavour, run)
    bad = [(c, n, int(v[c], 16), got[n][c]) for n, v in run["outputs"].items()
           for c in range(run["cycles"]) if got[n][c] != int(v[c], 16)]
    for cycle, name, want, have in sorted(bad)[:10]:
        print(f"cycle {cycle} {name}: RTL {want:#x}, netlist {have:#x}" if have >= 0 else
              f"cycle {cycle} {name}: RTL {want:#x}, netlist x")
    print(f"{design}/{flavour}: " + (f"{len(bad)} mismatches" if bad else "agrees"))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
