"""A post-layout netlist file to its first cycle: korvel's own reader against Yosys.

Two paths from the same netlist and Liberty file to a design that has run one
cycle, side by side in one run (medians of --repeats, alternating which goes
first, so both see the same machine load):

- korvel: `korvel.synth(flavour="netlist", cache=False)` (the Liberty file
  read in the core, the structural Verilog read, supplies left out, the order
  computed), then `HardwareDesign(..., liberty=)` and one `eval_clocked`;
- Yosys: what the flow ran before it had its own reader, counted low: its two
  Yosys processes (the netlist read and flattened with blackbox cells that
  carry power pins; then ``read_liberty -lib``, the cleaned netlist,
  ``write_json``, ``write_verilog``, ``torder`` with the sequential stops),
  then the same construction and cycle.  Its Liberty pass and cleaning in
  Python (10 s and more for sky130) are not counted.

The Liberty reading is part of every korvel run: the design's `liberty=`
cache is cleared by a fresh library file name per repeat.

Printed per netlist: wall-clock seconds and CPU seconds (Yosys's processes
included) of each path, and the ratio of the wall-clock times.  On a loaded
machine the CPU seconds are the steadier figure.

Netlists: by default a generated one in the shape OpenROAD writes for sky130
(power pins on every cell, fill, tap and decap cells, clock buffers, flip-flops
with reset, about --cells instances) and the smallest tile of the test corpus;
or any netlist given with --netlist/--top.  Timing never fails.

    python bench/bench_netlist_reader.py --cells 20000 --repeats 3
    python bench/bench_netlist_reader.py --netlist tile.v.gz --top tt_um_x
"""

from __future__ import annotations

import argparse
import gzip
import os
import pathlib
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import korvel
from korvel import synthesis

ROOT = pathlib.Path(__file__).resolve().parents[1]
SKY130 = ROOT / "tests" / "data" / "liberty" / "sky130" / "sky130_fd_sc_hd__tt_025C_1v80.lib.gz"
CORPUS = ROOT / "tests" / "data" / "netlists"

_PG = ".VGND(VGND), .VNB(VGND), .VPB(VPWR), .VPWR(VPWR)"
_COMB = [("sky130_fd_sc_hd__nand2_1", ("A", "B"), "Y"), ("sky130_fd_sc_hd__nor2_1", ("A", "B"), "Y"),
         ("sky130_fd_sc_hd__xor2_1", ("A", "B"), "X"), ("sky130_fd_sc_hd__a21oi_1", ("A1", "A2", "B1"), "Y"),
         ("sky130_fd_sc_hd__o21ai_0", ("A1", "A2", "B1"), "Y"), ("sky130_fd_sc_hd__mux2_1", ("A0", "A1", "S"), "X"),
         ("sky130_fd_sc_hd__inv_2", ("A",), "Y"), ("sky130_fd_sc_hd__buf_1", ("A",), "X")]


def generate(cells: int, seed: int = 1) -> str:
    """A netlist of about `cells` instances as OpenROAD writes one for sky130: a third
    fill/tap/decap, a tenth flip-flops behind a clock buffer tree, the rest logic."""
    rng = random.Random(seed)
    flops = cells // 10
    logic = cells - flops - cells // 3
    lines = ["module gen (VGND, VPWR, clk, rst_n, ui_in, uo_out);", " input VGND;", " input VPWR;",
             " input clk;", " input rst_n;", " input [7:0] ui_in;", " output [7:0] uo_out;"]
    body, nets = [], [f"ui_in[{i}]" for i in range(8)]
    qs = [f"q{i}" for i in range(flops)]
    lines += [f" wire {q};" for q in qs]
    nets += qs
    clocks = [f"clknet_{i}" for i in range(max(1, flops // 16))]
    lines += [f" wire {c};" for c in clocks]
    for c in clocks:
        body.append(f" sky130_fd_sc_hd__clkbuf_16 {c}_buf (.A(clk), .X({c}), {_PG});")
    for i in range(logic):
        ctype, ins, out = _COMB[rng.randrange(len(_COMB))]
        net = f"_{i:06d}_"
        lines.append(f" wire {net};")
        window = nets[-2000:]
        conns = ", ".join(f".{p}({rng.choice(window)})" for p in ins)
        body.append(f" {ctype} _{i}_ ({conns}, .{out}({net}), {_PG});")
        nets.append(net)
    for i, q in enumerate(qs):
        body.append(f" sky130_fd_sc_hd__dfrtp_1 \\r_reg[{i}]  (.CLK({clocks[i % len(clocks)]}), "
                    f".D({rng.choice(nets[-3000:])}), .RESET_B(rst_n), .Q({q}), {_PG});")
    for i in range(8):
        body.append(f" sky130_fd_sc_hd__buf_2 out{i} (.A({nets[-1 - i]}), .X(uo_out[{i}]), {_PG});")
    fills = ("sky130_fd_sc_hd__decap_4", "sky130_fd_sc_hd__fill_1", "sky130_fd_sc_hd__tapvpwrvgnd_1",
             "sky130_ef_sc_hd__decap_12")
    for i in range(cells // 3):
        ftype = fills[i % len(fills)]
        pins = ".VGND(VGND), .VPWR(VPWR)" if "tap" in ftype else _PG
        body.append(f" {ftype} FILLER_{i} ({pins});")
    return "\n".join(lines + body + ["endmodule", ""])


def cpu() -> float:
    """CPU seconds of this process and its finished children."""
    t = os.times()
    return t.user + t.system + t.children_user + t.children_system


def korvel_path(netlist: pathlib.Path, top: str, lib: pathlib.Path, work: pathlib.Path) -> tuple[float, float]:
    start, start_cpu = time.perf_counter(), cpu()
    result = korvel.synth(netlist, top, flavour="netlist", liberty=lib, cache=False,
                          cache_dir=work / "cache")
    first_cycle(result, lib)
    return time.perf_counter() - start, cpu() - start_cpu


def first_cycle(files: korvel.SynthResult, lib: pathlib.Path) -> None:
    config = {"clk": korvel.PortConfig(clock=True, polarity=1)}
    design = korvel.HardwareDesign(files.netlist, files.order, config, liberty=str(lib))
    design.eval_clocked(1)


def yosys_path(netlist: pathlib.Path, top: str, lib: pathlib.Path, work: pathlib.Path,
               files: korvel.SynthResult) -> tuple[float, float]:
    """The flow's two Yosys runs before it read netlists itself: the netlist with
    every cell's power pins, flattened; then the cells from the Liberty file, the
    cleaned netlist (korvel's JSON stands in for the Python pass that made it), the
    outputs and the order.  The Python Liberty pass and cleaning are not counted."""
    plain = work / "plain.lib"
    verilog = work / "netlist.v"
    stubs = work / "cells_pg.v"
    if not plain.exists():
        data = lib.read_bytes()
        plain.write_bytes(gzip.decompress(data) if data[:2] == b"\x1f\x8b" else data)
        data = netlist.read_bytes()
        verilog.write_bytes(gzip.decompress(data) if data[:2] == b"\x1f\x8b" else data)
        stubs.write_text(blackboxes(verilog.read_text(), files))
    stops = synthesis.liberty_sequential_outputs(plain.read_text())
    read = "\n".join([f"read_verilog -lib {stubs}", f"read_verilog -sv {verilog}", f"hierarchy -top {top}",
                      "proc", "flatten", f"write_json {work / 'read.json'}"])
    write = "\n".join([f"read_liberty -lib {plain}", f"read_json {files.netlist}", f"hierarchy -top {top}",
                       f"write_json {work / 'y.json'}", f"write_verilog -noattr -norename -noexpr {work / 'y.v'}",
                       f"tee -q -o {work / 'y.torder'} torder " + " ".join(f"-stop {c} {p}" for c, p in stops)])
    (work / "read.ys").write_text(read + "\n")
    (work / "write.ys").write_text(write + "\n")
    start, start_cpu = time.perf_counter(), cpu()
    for script in ("read.ys", "write.ys"):
        run = subprocess.run(["yosys", "-q", "-s", str(work / script)], capture_output=True, text=True)
        if run.returncode:
            raise RuntimeError(f"Yosys failed on {script}: {(run.stderr or run.stdout)[-500:]}")
    first_cycle(files, lib)
    return time.perf_counter() - start, cpu() - start_cpu


def blackboxes(text: str, files: korvel.SynthResult) -> str:
    """Blackbox modules of every cell type the netlist uses, with every pin it
    connects: signal pins with their directions from korvel's reading, the rest inout."""
    import json
    import re
    module = next(iter(json.loads(files.netlist.read_text())["modules"].values()))
    directions: dict[str, dict[str, str]] = {}
    for cell in module["cells"].values():
        directions.setdefault(cell["type"], {}).update(cell["port_directions"])
    pins: dict[str, set[str]] = {}
    for m in re.finditer(r"^\s*([\w$]+)\s+(\\\S+|[\w$]+)\s*\((.*?)\);", text, re.M | re.S):
        if m.group(1) not in ("module", "input", "output", "inout", "wire", "assign"):
            pins.setdefault(m.group(1), set()).update(re.findall(r"\.([\w$]+)\s*\(", m.group(3)))
    out = []
    for ctype, names in sorted(pins.items()):
        names = sorted(names)
        out.append(f"(* blackbox *)\nmodule {ctype}({', '.join(names)});")
        out += [f"  {directions.get(ctype, {}).get(p, 'inout')} {p};" for p in names]
        out.append("endmodule")
    return "\n".join(out) + "\n"


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cells", type=int, default=20000, help="instances of the generated netlist")
    ap.add_argument("--netlist", type=pathlib.Path, action="append", help="a netlist file (repeatable)")
    ap.add_argument("--top", action="append", help="its top module (one per --netlist)")
    ap.add_argument("--liberty", type=pathlib.Path, default=SKY130)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--no-yosys", action="store_true", help="time korvel's path only")
    args = ap.parse_args()
    have_yosys = shutil.which("yosys") is not None and not args.no_yosys
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        cases = []
        if args.netlist:
            cases += list(zip(args.netlist, args.top or []))
        else:
            gen = tmp / "gen.v"
            gen.write_text(generate(args.cells))
            cases.append((gen, "gen"))
            tiles = sorted(CORPUS.glob("tt_um_*.v.gz"))
            if tiles:
                cases.append((tiles[0], tiles[0].name.split(".")[0]))
        print(f"{'netlist':36} {'cells':>6} {'korvel s':>9} {'cpu':>6} {'Yosys s':>9} {'cpu':>7} {'ratio':>6}")
        for netlist, top in cases:
            work = tmp / top
            work.mkdir()
            mine, theirs = [], []
            files = None
            suffix = "".join(args.liberty.suffixes)
            for r in range(args.repeats):
                # A new file for each path and repeat: the library is read afresh every time.
                lib_k, lib_y = work / f"k{r}{suffix}", work / f"y{r}{suffix}"
                shutil.copy(args.liberty, lib_k)
                shutil.copy(args.liberty, lib_y)
                runs = [lambda: mine.append(korvel_path(netlist, top, lib_k, work))]
                if have_yosys:
                    if files is None:
                        files = korvel.synth(netlist, top, flavour="netlist", liberty=args.liberty,
                                             cache_dir=work / "cache")
                    runs.append(lambda: theirs.append(yosys_path(netlist, top, lib_y, work, files)))
                for run in (runs if r % 2 == 0 else runs[::-1]):
                    run()
            reading = korvel.netlist_flow.read_netlist([netlist], top, [args.liberty])
            k = statistics.median(w for w, _ in mine)
            kc = statistics.median(c for _, c in mine)
            y = statistics.median(w for w, _ in theirs) if theirs else float("nan")
            yc = statistics.median(c for _, c in theirs) if theirs else float("nan")
            print(f"{netlist.name:36} {reading.cells:6d} {k:9.3f} {kc:6.3f} {y:9.3f} {yc:7.3f} {y / k:5.1f}x",
                  flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
