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
    cycles = run["cycles"]
    widths = {n: w for n, _, w in ports}
    outs = [n for n, d, _ in ports if d == "output"]
    with tempfile.TemporaryDirectory(prefix="korvel-netlist-") as tmp:
        tmpdir = pathlib.Path(tmp)
        subprocess.run(synth.yosys_command() + [
            "-q", "-p", f"read_json {HERE / 'netlists' / design / (flavour + '.json')}; "
            f"write_verilog -noattr {tmpdir / 'net.v'}"], check=True)
        for name, vals in run["inputs"].items():
            digits = (widths[name] + 3) // 4
            (tmpdir / f"stim_{name}.hex").write_text("".join(f"{int(v, 16):0{digits}x}\n" for v in vals))
        (tmpdir / "tb.v").write_text(reference.testbench(design, ports, cycles))
        subprocess.run(["iverilog", "-g2012", "-o", "sim", "tb.v", "net.v",
                        str(MODELS / "simlib.v"), str(MODELS / "simcells.v")], cwd=tmpdir, check=True)
        out = subprocess.run(["vvp", "-n", "sim"], cwd=tmpdir, check=True, capture_output=True,
                             text=True).stdout
    rows = [r.split() for r in out.splitlines() if len(r.split()) == len(outs)]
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
