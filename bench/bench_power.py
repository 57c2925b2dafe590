"""Power of a 50k-cell sky130 design: korvel.power beside OpenSTA's read_saif +
report_power on the same activity, and what a power trace of one window per
cycle adds to the run.

The design is generated: layers of random sky130_fd_sc_hd gates between
dfxtp flip-flops (whose outputs feed back), spread over a few scopes, written
as a Yosys JSON netlist, its order file and the Verilog netlist OpenSTA reads.

    python bench/bench_power.py [--cells 50000] [--cycles 200] [--sta PATH] [--repeat 3]

Prints medians of each side, measured in one run, and their ratio; OpenSTA's
side is skipped when it is not found (--sta, $KORVEL_STA, sta on PATH).
"""

from __future__ import annotations

import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "scripts"))
import power_reference as ref  # noqa: E402

import korvel  # noqa: E402

P = "sky130_fd_sc_hd__"
GATES = [("inv_1", "A", "Y", 10), ("nand2_1", "AB", "Y", 14), ("nor2_1", "AB", "Y", 9),
         ("xor2_1", "AB", "X", 6), ("a21oi_1", ["A1", "A2", "B1"], "Y", 6),
         ("o21ai_0", ["A1", "A2", "B1"], "Y", 6), ("mux2_1", ["A0", "A1", "S"], "X", 6),
         ("and2_1", "AB", "X", 6), ("buf_1", "A", "X", 3)]
SCOPES = ["u_core", "u_core.u_alu", "u_mem", "u_io"]


def generate(cells: int, out: Path, seed: int = 1, width: int = 32) -> tuple[Path, Path, Path]:
    rng = random.Random(seed)
    next_net = [2]

    def net() -> int:
        next_net[0] += 1
        return next_net[0] - 1

    ins = [net() for _ in range(width)]
    clk = net()
    flops = max(1, cells // 10)
    q = [net() for _ in range(flops)]
    pool = ins + q
    body, order, verilog = {}, [], []
    weights = [g[3] for g in GATES]
    comb = cells - flops
    level = list(pool)
    outs = []
    for i in range(comb):
        name, pins, outp, _ = rng.choices(GATES, weights)[0]
        pins = list(pins)
        src = level if rng.random() < 0.7 else pool
        conns = {p: [rng.choice(src)] for p in pins}
        y = net()
        conns[outp] = [y]
        scope = SCOPES[i % len(SCOPES)]
        cname = f"{scope}.g{i}"
        body[cname] = {"hide_name": 0, "type": P + name, "parameters": {}, "attributes": {},
                       "port_directions": {**{p: "input" for p in pins}, outp: "output"}, "connections": conns}
        order.append(cname)
        level.append(y)
        if len(level) > 400:
            level = level[-400:]
        pool.append(y)
        outs.append(y)
    for k in range(flops):
        d = rng.choice(outs)
        cname = f"{SCOPES[k % len(SCOPES)]}.r{k}"
        body[cname] = {"hide_name": 0, "type": P + "dfxtp_1", "parameters": {}, "attributes": {},
                       "port_directions": {"CLK": "input", "D": "input", "Q": "output"},
                       "connections": {"CLK": [clk], "D": [d], "Q": [q[k]]}}
        order.append(cname)
    y_out = outs[-width:]
    ports = {"clk": {"direction": "input", "bits": [clk]}, "a": {"direction": "input", "bits": ins},
             "y": {"direction": "output", "bits": y_out}}
    netnames = {"clk": {"hide_name": 0, "bits": [clk], "attributes": {}},
                "a": {"hide_name": 0, "bits": ins, "attributes": {}},
                "y": {"hide_name": 0, "bits": y_out, "attributes": {}}}
    top = "big"
    (out / "big.json").write_text(json.dumps({"creator": "bench_power", "modules": {top: {
        "attributes": {"top": "00000000000000000000000000000001"}, "ports": ports, "cells": body,
        "netnames": netnames}}}))
    (out / "big.torder").write_text("module big\n" + "".join(f"  cell {c}\n" for c in order))
    # The Verilog OpenSTA reads, names as the JSON keys.
    vname = lambda s: s if s.replace("_", "a").isalnum() else f"\\{s} "
    wires = {}

    def w(n: int) -> str:
        if n == clk:
            return "clk"
        if n in ins:
            return f"a[{ins.index(n)}]"
        return wires.setdefault(n, f"n{n}")

    lines = []
    for cname, c in body.items():
        conns = ", ".join(f".{p}({w(b[0])})" for p, b in c["connections"].items())
        lines.append(f"  {c['type']} {vname(cname)} ({conns});")
    assigns = [f"  assign y[{i}] = {w(n)};" for i, n in enumerate(y_out)]
    text = [f"module big(clk, a, y);", "  input clk;", f"  input [{width - 1}:0] a;", f"  output [{width - 1}:0] y;"]
    text += [f"  wire {v};" for v in wires.values()] + lines + assigns + ["endmodule", ""]
    (out / "big.v").write_text("\n".join(text))
    return out / "big.json", out / "big.torder", out / "big.v"


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cells", type=int, default=50_000)
    ap.add_argument("--cycles", type=int, default=200)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--sta")
    args = ap.parse_args()
    sta = ref.find_sta(args.sta)
    with tempfile.TemporaryDirectory(prefix="korvel-bench-power-") as tmp:
        tmp = Path(tmp)
        netlist, order, verilog = generate(args.cells, tmp)
        lib = ref.plain_liberty(ref.SKY130, tmp)
        cfg = {"clk": korvel.PortConfig(clock=True, polarity=1)}
        rng = random.Random(2)

        def run(trace: bool):
            design = korvel.HardwareDesign(str(netlist), str(order), cfg, liberty=str(lib))
            values = [rng.getrandbits(32) for _ in range(args.cycles)]
            t0 = time.perf_counter()
            pt = korvel.PowerTrace(design) if trace else None
            for v in values:
                design.ports.a = v
                design.eval_clocked(1)
                if pt is not None:
                    pt.sample()
            return design, time.perf_counter() - t0, pt

        plain, traced, powers, finishes = [], [], [], []
        design = None
        for _ in range(args.repeat):
            design, t, _ = run(False)
            plain.append(t)
            d2, t, pt = run(True)
            traced.append(t)
            t0 = time.perf_counter()
            pt.finish(period="10ns")
            finishes.append(time.perf_counter() - t0)
            t0 = time.perf_counter()
            report = korvel.power(design, period="10ns")
            powers.append(time.perf_counter() - t0)
        m = statistics.median
        print(f"{args.cells} cells, {args.cycles} cycles: run {m(plain):.3f} s, with a power trace "
              f"(a window per cycle) {m(traced):.3f} s: +{100 * (m(traced) / m(plain) - 1):.1f}%; "
              f"pricing the trace {m(finishes):.3f} s")
        print(f"korvel.power: {m(powers):.3f} s (median of {args.repeat}), total {report.groups()['Total']['total']:.4e} W")
        if sta is None:
            print("OpenSTA: skipped (not found)")
            return 0
        saif = tmp / "big.saif"
        scope = korvel.write_saif(design, saif, period="10ns")
        load = tmp / "load.tcl"
        load.write_text(f"read_liberty {lib}\nread_verilog {verilog}\nlink_design big\n"
                        "create_clock -name clk -period 10 [get_ports clk]\n")
        full = tmp / "full.tcl"
        full.write_text(load.read_text() + f"read_saif -scope {scope} {saif}\nreport_power\n")
        sta_load, sta_full = [], []
        out = ""
        for _ in range(args.repeat):
            for script, acc in ((load, sta_load), (full, sta_full)):
                t0 = time.perf_counter()
                r = subprocess.run([sta, "-no_init", "-no_splash", "-exit", str(script)],
                                   capture_output=True, text=True, check=False)
                acc.append(time.perf_counter() - t0)
                out = r.stdout if script is full else out
        total = next((ln for ln in out.splitlines() if ln.startswith("Total")), "Total ?")
        sta_power = m(sta_full) - m(sta_load)
        print(f"OpenSTA read_saif + report_power: {sta_power:.3f} s (whole session {m(sta_full):.3f} s, "
              f"of which reading the library and netlist {m(sta_load):.3f} s); {total.split()[4] if len(total.split()) > 4 else '?'} W")
        print(f"ratio OpenSTA / korvel.power: {sta_power / m(powers):.1f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
