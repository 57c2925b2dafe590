"""Cells read from Liberty against built-in kinds, side by side in one run.

The peers design (bench/peers/mac_array.v) is mapped once onto ASAP7 cells
(`korvel.synth`, flavour "liberty", tests/data/asap7_functions.lib) and run:

- on korvel's built-in ASAP7 kinds (the netlist as written);
- on the same cells read from tests/data/asap7_cells.lib (`liberty=`), the
  netlist's types renamed to that file's `LIB_` names.

Printed per variant: construction time and cycles per second (medians of
--repeats runs, interleaved with the first alternating, so both see the same
machine load), and their ratio.  Then, unless --no-sky130, the same design
mapped onto sky130_fd_sc_hd (or the netlist given with --sky130-netlist /
--sky130-order) and its cycles per second.  Timing never fails.

    python bench/bench_liberty.py --tiles 4 --cycles 2000 --repeats 5
"""

from __future__ import annotations

import argparse
import gzip
import json
import pathlib
import re
import statistics
import sys
import tempfile
import time

import korvel

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
SOURCE = HERE / "peers" / "mac_array.v"
ASAP7_FUNCTIONS = ROOT / "tests" / "data" / "asap7_functions.lib"
ASAP7_CELLS = ROOT / "tests" / "data" / "asap7_cells.lib"
SKY130 = pathlib.Path(__file__).resolve().parents[1] / "tests" / "data" / "liberty" / "sky130" / "sky130_fd_sc_hd__tt_025C_1v80.lib.gz"
RESET = 4


def mapped(tiles: int, liberty: pathlib.Path, work: pathlib.Path) -> korvel.SynthResult:
    source = work / f"mac_array_{tiles}.v"
    source.write_text(re.sub(r"parameter TILES = \d+", f"parameter TILES = {tiles}", SOURCE.read_text()))
    return korvel.synth([source], "mac_array", flavour="liberty", liberty=liberty, out_dir=work / liberty.stem)


def renamed(netlist: pathlib.Path, out: pathlib.Path) -> pathlib.Path:
    names = set(re.findall(r"cell \(LIB_(\S+)\)", ASAP7_CELLS.read_text()))
    data = json.loads(netlist.read_text())
    for module in data["modules"].values():
        for cell in module.get("cells", {}).values():
            if cell["type"] in names:
                cell["type"] = "LIB_" + cell["type"]
    out.write_text(json.dumps(data))
    return out


CONFIG = {"clk": korvel.PortConfig(clock=True, polarity=1), "rst": korvel.PortConfig(reset=True, polarity=1)}


def measure(netlist, order, cycles: int, **keywords) -> tuple[float, float, list[int]]:
    """(construction seconds, cycles per second, outputs after the run)."""
    start = time.perf_counter()
    design = korvel.HardwareDesign(str(netlist), str(order), CONFIG, **keywords)
    built = time.perf_counter() - start
    design.eval_reset_clocked(RESET)
    start = time.perf_counter()
    design.eval_clocked(cycles)
    rate = cycles / (time.perf_counter() - start)
    return built, rate, [int(design.ports.acc_x[0]), int(design.ports.prod_x[0])]


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tiles", type=int, default=4)
    ap.add_argument("--cycles", type=int, default=2000)
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--no-sky130", action="store_true")
    ap.add_argument("--sky130", type=pathlib.Path, default=SKY130, help="the sky130_fd_sc_hd Liberty file")
    ap.add_argument("--sky130-netlist", type=pathlib.Path, help="a netlist already mapped onto sky130")
    ap.add_argument("--sky130-order", type=pathlib.Path, help="its order file")
    args = ap.parse_args(argv)

    with tempfile.TemporaryDirectory(prefix="korvel-bench-liberty-") as tmp:
        work = pathlib.Path(tmp)
        asap7 = mapped(args.tiles, ASAP7_FUNCTIONS, work)
        cells = len(json.loads(asap7.netlist.read_text())["modules"]["mac_array"]["cells"])
        lib_netlist = renamed(asap7.netlist, work / "lib.json")
        variants = {"built-in ASAP7": (asap7.netlist, {}),
                    "Liberty ASAP7": (lib_netlist, {"liberty": str(ASAP7_CELLS)})}
        results = {name: [] for name in variants}
        outputs = {}
        measure(lib_netlist, asap7.order, 10, liberty=str(ASAP7_CELLS))  # reads the library once
        for repeat in range(args.repeats):
            # Alternate which variant runs first, so a drifting load favours neither.
            order = list(variants.items())
            for name, (netlist, kw) in (order if repeat % 2 == 0 else order[::-1]):
                built, rate, out = measure(netlist, asap7.order, args.cycles, **kw)
                results[name].append((built, rate))
                outputs[name] = out
        print(f"peers design, {args.tiles} tiles, {cells} ASAP7 cells, {args.cycles} cycles, "
              f"median of {args.repeats}")
        print(f"{'variant':<16} {'construction s':>15} {'cycles/s':>12}")
        med = {}
        for name, runs in results.items():
            med[name] = (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs))
            print(f"{name:<16} {med[name][0]:>15.4f} {med[name][1]:>12.1f}")
        b, lib = med["built-in ASAP7"], med["Liberty ASAP7"]
        print(f"Liberty / built-in: construction time x{lib[0] / b[0]:.3f}, cycles/s x{lib[1] / b[1]:.3f}")
        same = outputs["built-in ASAP7"] == outputs["Liberty ASAP7"]
        print("outputs:", "MATCH" if same else f"MISMATCH {outputs}")

        if not args.no_sky130:
            if args.sky130_netlist:
                netlist, order = args.sky130_netlist, args.sky130_order
            else:
                plain = work / "sky130_fd_sc_hd.lib"
                plain.write_bytes(gzip.decompress(args.sky130.read_bytes()))
                sky = mapped(args.tiles, plain, work)
                netlist, order = sky.netlist, sky.order
            sky_cells = len(json.loads(pathlib.Path(netlist).read_text())["modules"]["mac_array"]["cells"])
            runs = [measure(netlist, order, args.cycles, liberty=str(args.sky130)) for _ in range(args.repeats)]
            print(f"sky130_fd_sc_hd: {sky_cells} cells, construction {statistics.median(r[0] for r in runs):.4f} s, "
                  f"{statistics.median(r[1] for r in runs):.1f} cycles/s")
        return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
