"""Reference traces from Icarus Verilog for the conformance designs.

For each design and seed, a seeded random stimulus drives the RTL in Icarus
Verilog.  One cycle: assign every input except `clk` (clock low), raise the
clock, lower it, then sample every output.  Reset (`rst`) is held for the first
cycles and asserted now and then later.  The trace, inputs and outputs per
cycle as hex strings, goes to traces/<design>.json; test_conformance.py replays
it on every synthesised netlist.

The port list (names, widths, directions) comes from the design's word netlist,
so run synth.py first.

Run: python tests/conformance/reference.py [design ...]   (all designs by default)
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import random
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
DESIGNS = HERE / "designs"
NETLISTS = HERE / "netlists"
TRACES = HERE / "traces"
SEEDS = (1, 2, 3)
CYCLES = 320
RESET_CYCLES = 3
RESET_RATE = 0.02


def ports_of(design: str) -> list[tuple[str, str, int]]:
    """(name, direction, width) of the design's top-level ports, in netlist order."""
    netlist = json.loads((NETLISTS / design / "word.json").read_text())
    ports = netlist["modules"][design]["ports"]
    return [(name, p["direction"], len(p["bits"])) for name, p in ports.items()]


def stimulus(ports: list[tuple[str, str, int]], seed: int, cycles: int) -> dict[str, list[int]]:
    """Random input values per cycle, biased toward the values that reach corner cases:
    zero, all ones, and (for ports of equal width) the value of another input."""
    rnd = random.Random(seed)
    inputs = [(n, w) for n, d, w in ports if d == "input" and n != "clk"]
    values: dict[str, list[int]] = {n: [] for n, _ in inputs}
    for cycle in range(cycles):
        now: dict[str, int] = {}
        for name, width in inputs:
            if name == "rst":
                v = int(cycle < RESET_CYCLES or rnd.random() < RESET_RATE)
            elif width == 1:
                v = rnd.getrandbits(1)
            else:
                pick = rnd.random()
                peers = [now[n] for n, w in inputs if w == width and n in now and n != name]
                if pick < 0.08:
                    v = 0
                elif pick < 0.13:
                    v = (1 << width) - 1
                elif pick < 0.23 and peers:
                    v = rnd.choice(peers)
                elif pick < 0.30:
                    v = rnd.getrandbits(min(width, 3))
                else:
                    v = rnd.getrandbits(width)
            now[name] = v
            values[name].append(v)
    return values


def testbench(design: str, ports: list[tuple[str, str, int]], cycles: int) -> str:
    ins = [(n, w) for n, d, w in ports if d == "input" and n != "clk"]
    outs = [(n, w) for n, d, w in ports if d == "output"]
    has_clk = any(n == "clk" for n, _, _ in ports)
    lines = ["`timescale 1ns/1ps", "module korvel_tb;"]
    if has_clk:
        lines.append("  reg clk = 1'b0;")
    for n, w in ins:
        lines.append(f"  reg [{w - 1}:0] {n};")
        lines.append(f"  reg [{w - 1}:0] stim_{n} [0:{cycles - 1}];")
    for n, w in outs:
        lines.append(f"  wire [{w - 1}:0] {n};")
    conns = ", ".join(f".{n}({n})" for n, _, _ in ports)
    lines.append(f"  {design} dut ({conns});")
    lines.append("  integer i;")
    lines.append("  initial begin")
    for n, _ in ins:
        lines.append(f"    $readmemh(\"stim_{n}.hex\", stim_{n});")
    lines.append(f"    for (i = 0; i < {cycles}; i = i + 1) begin")
    for n, _ in ins:
        lines.append(f"      {n} = stim_{n}[i];")
    if has_clk:
        lines.append("      #5 clk = 1'b1;")
        lines.append("      #5 clk = 1'b0;")
    lines.append("      #5;")
    fmt = " ".join("%h" for _ in outs)
    args = ", ".join(n for n, _ in outs)
    lines.append(f"      $display(\"{fmt}\", {args});")
    lines.append("    end")
    lines.append("    $finish;")
    lines.append("  end")
    lines.append("endmodule")
    return "\n".join(lines) + "\n"


# Icarus and Yosys run without the sanitizer runtime a test run may preload.
TOOL_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def run_testbench(design: str, ports: list[tuple[str, str, int]], stim: dict[str, list[int]], cycles: int,
                  sources: list[pathlib.Path]) -> list[list[str]]:
    """Runs `testbench` over the stimulus in Icarus with the given Verilog sources; returns the
    printed outputs, one row of hex strings (in port order) per cycle."""
    outs = [n for n, d, _ in ports if d == "output"]
    widths = {n: w for n, _, w in ports}
    with tempfile.TemporaryDirectory(prefix="korvel-ref-") as tmp:
        tmpdir = pathlib.Path(tmp)
        for name, vals in stim.items():
            digits = (widths[name] + 3) // 4
            (tmpdir / f"stim_{name}.hex").write_text("".join(f"{v:0{digits}x}\n" for v in vals))
        (tmpdir / "tb.v").write_text(testbench(design, ports, cycles))
        subprocess.run(["iverilog", "-g2012", "-o", "sim", "tb.v", *map(str, sources)],
                       cwd=tmpdir, check=True, env=TOOL_ENV)
        run = subprocess.run(["vvp", "-n", "sim"], cwd=tmpdir, check=True,
                             capture_output=True, text=True, env=TOOL_ENV)
    rows = [line.split() for line in run.stdout.splitlines()
            if line and not line.startswith(("VCD", "WARNING"))]
    return [r for r in rows if len(r) == len(outs)]


def simulate(design: str, seed: int, cycles: int = CYCLES) -> dict:
    ports = ports_of(design)
    stim = stimulus(ports, seed, cycles)
    outs = [(n, w) for n, d, w in ports if d == "output"]
    rows = run_testbench(design, ports, stim, cycles, [DESIGNS / f"{design}.v"])
    if len(rows) != cycles:
        raise RuntimeError(f"{design} seed {seed}: expected {cycles} samples, got {len(rows)}")
    outputs: dict[str, list[str]] = {n: [] for n, _ in outs}
    for cycle, row in enumerate(rows):
        for (name, _), text in zip(outs, row):
            if any(c in text.lower() for c in "xz"):
                raise RuntimeError(f"{design} seed {seed} cycle {cycle}: output {name} is {text}; "
                                   "every state element must be reset")
            outputs[name].append(f"{int(text, 16):x}")
    return {
        "seed": seed,
        "cycles": cycles,
        "inputs": {n: [f"{v:x}" for v in vals] for n, vals in stim.items()},
        "outputs": outputs,
    }


def write_trace(design: str, seeds=SEEDS) -> pathlib.Path:
    ports = ports_of(design)
    trace = {
        "design": design,
        "ports": {n: {"direction": d, "width": w} for n, d, w in ports},
        "runs": [simulate(design, seed) for seed in seeds],
    }
    TRACES.mkdir(exist_ok=True)
    path = TRACES / f"{design}.json"
    # Compact separators: the traces are data, not something to read by eye.
    with path.open("w") as f:
        json.dump(trace, f, separators=(",", ":"))
        f.write("\n")
    return path


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("designs", nargs="*")
    args = parser.parse_args(argv)
    names = args.designs or sorted(p.stem for p in DESIGNS.glob("*.v"))
    for name in names:
        path = write_trace(name)
        print(f"{name:14s} {path.stat().st_size // 1024:5d} KiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
