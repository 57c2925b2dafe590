"""Gate-level benchmark designs for bench/peers.py, synthesised by Yosys.

The design is bench/peers/mac_array.v: a ring of TILES multiply-accumulate
tiles, each fed by its own LFSR, with clk and rst as the only inputs.  Yosys
(`synth -flatten`, then `dfflegalize` and `abc -g`) maps it to the gate cells
korvel loads: $_BUF_ $_NOT_ $_AND_ $_OR_ $_XOR_ $_NAND_ $_NOR_ $_XNOR_ $_ANDNOT_
$_ORNOT_ $_MUX_ $_NMUX_ $_AOI3_ $_OAI3_ $_DFF_P_ $_SDFF_PP0_.  One run writes, for
the same netlist:

- `<stem>.json`    the Yosys JSON netlist (korvel's input)
- `<stem>.torder`  the cell order `torder` prints
- `<stem>.v`       the netlist written back with `write_verilog -noattr`
                   (Icarus Verilog and Verilator read it)
- `<stem>.cells`   the number of cells, one line

under bench/data/peers/, keyed by the tile count and a hash of the design
source and the flow, so a changed design or flow synthesises again.  A size is
given as a cell count ("10k", "50k", "200k", "12345") and turned into a tile
count; or directly as tiles ("t7").

    python bench/peers_design.py 10k 50k      # synthesise (cached), print the cell counts
"""

from __future__ import annotations

import argparse
import collections
import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE / "peers" / "mac_array.v"
DATA = HERE / "data" / "peers"
TOP = "mac_array"

GATE_KINDS = (
    "$_BUF_ $_NOT_ $_AND_ $_OR_ $_XOR_ $_NAND_ $_NOR_ $_XNOR_ $_ANDNOT_ $_ORNOT_ "
    "$_MUX_ $_NMUX_ $_AOI3_ $_OAI3_ $_DFF_P_ $_SDFF_PP0_"
).split()
ABC_GATES = "AND,NAND,OR,NOR,XOR,XNOR,ANDNOT,ORNOT,MUX,NMUX,AOI3,OAI3"

# Cells per tile of this design after the flow below (Yosys 0.23), measured (1 tile:
# 1769 cells, 4 tiles: 7216).  Only used to turn a cell count into a tile count.
CELLS_PER_TILE = 1815


def flow(tiles: int, source: str, json_out: str, order_out: str, verilog_out: str) -> str:
    not_gates = "t:* " + " ".join(f"t:{k} %d" for k in GATE_KINDS)
    lines = [
        f"read_verilog {source}",
        f"chparam -set TILES {tiles} {TOP}",
        f"synth -flatten -top {TOP} -noabc",
        "dfflegalize -cell $_DFF_P_ 01 -cell $_SDFF_PP0_ 01",
        f"abc -g {ABC_GATES}",
        "opt_clean",
        f"select -assert-none {not_gates}",
        "check -assert",
        f"write_json {json_out}",
        f"tee -q -o {order_out} torder -stop $_DFF_P_ Q -stop $_SDFF_PP0_ Q",
        f"write_verilog -noattr {verilog_out}",
    ]
    return "\n".join(lines) + "\n"


def tiles_for(size: str) -> int:
    """Tile count for a size: "10k", "200k", "12345" (cells) or "t7" (tiles)."""
    text = size.strip().lower()
    if text.startswith("t"):
        return max(1, int(text[1:]))
    scale = 1
    if text.endswith("k"):
        text, scale = text[:-1], 1000
    cells = float(text) * scale
    return max(1, round(cells / CELLS_PER_TILE))


def _key(tiles: int) -> str:
    digest = hashlib.sha256()
    digest.update(SOURCE.read_bytes())
    digest.update(flow(tiles, "SRC", "J", "O", "V").encode())
    digest.update(subprocess.run(["yosys", "-V"], capture_output=True, text=True).stdout.encode())
    return f"mac{tiles}-{digest.hexdigest()[:10]}"


class Design:
    """One synthesised netlist: paths of its files and its cell count."""

    def __init__(self, tiles: int, stem: pathlib.Path, synth_seconds: float | None):
        self.tiles = tiles
        self.json = stem.with_suffix(".json")
        self.order = stem.with_suffix(".torder")
        self.verilog = stem.with_suffix(".v")
        self.cells = int(stem.with_suffix(".cells").read_text())
        self.synth_seconds = synth_seconds  # None when it came from the cache
        self.top = TOP

    def __repr__(self):
        return f"Design({self.tiles} tiles, {self.cells} cells, {self.json})"


def synthesize(tiles: int, log=print) -> Design:
    """The design with `tiles` tiles, from the cache or synthesised now."""
    stem = DATA / _key(tiles)
    files = [stem.with_suffix(s) for s in (".json", ".torder", ".v", ".cells")]
    if all(f.exists() for f in files):
        return Design(tiles, stem, None)
    if shutil.which("yosys") is None:
        raise RuntimeError("no yosys on PATH (Debian package `yosys`)")
    DATA.mkdir(parents=True, exist_ok=True)
    log(f"synthesising {tiles} tiles with yosys (cached in {DATA.relative_to(HERE.parent)}) ...")
    start = time.perf_counter()
    with tempfile.TemporaryDirectory(prefix="korvel-peers-", dir=DATA) as tmp:
        tmp = pathlib.Path(tmp)
        outs = {s: tmp / f"out{s}" for s in (".json", ".torder", ".v")}
        script = tmp / "flow.ys"
        # Yosys runs next to the source and reads it by its plain name, so the netlist's
        # source locations do not depend on where the checkout lives.
        script.write_text(flow(tiles, SOURCE.name, str(outs[".json"]), str(outs[".torder"]), str(outs[".v"])))
        logfile = tmp / "yosys.log"
        proc = subprocess.run(["yosys", "-q", "-l", str(logfile), "-s", str(script)],
                              cwd=SOURCE.parent, capture_output=True, text=True)
        if proc.returncode != 0 or not all(p.exists() for p in outs.values()):
            tail = logfile.read_text()[-3000:] if logfile.exists() else ""
            raise RuntimeError(f"yosys failed (rc={proc.returncode}):\n{proc.stderr}\n{tail}")
        module = json.loads(outs[".json"].read_text())["modules"][TOP]
        check_defined(module)
        cells = len(module["cells"])
        # Rename into place last, so an interrupted run leaves no half entry.
        for suffix, path in outs.items():
            os.replace(path, stem.with_suffix(suffix))
        stem.with_suffix(".cells").write_text(f"{cells}\n")
    return Design(tiles, stem, time.perf_counter() - start)


def check_defined(module: dict) -> None:
    """Fail on an undefined ("x"/"z") bit anywhere in the top module: korvel rejects them."""
    places = [("port", n, p["bits"]) for n, p in module["ports"].items()]
    places += [("net", n, v["bits"]) for n, v in module["netnames"].items()]
    for cname, cell in module["cells"].items():
        places += [("cell", f"{cname}.{pin}", bits) for pin, bits in cell["connections"].items()]
    bad = [f"{what} {name}" for what, name, bits in places if any(b in ("x", "z") for b in bits)]
    if bad:
        raise RuntimeError("undefined bits in " + ", ".join(bad[:10]))


def cell_counts(design: Design) -> dict[str, int]:
    module = json.loads(design.json.read_text())["modules"][TOP]
    return dict(sorted(collections.Counter(c["type"] for c in module["cells"].values()).items()))


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sizes", nargs="+", help='cell counts ("10k", "50k", "200k") or tile counts ("t4")')
    parser.add_argument("--kinds", action="store_true", help="also print the cells per kind")
    args = parser.parse_args(argv)
    for size in args.sizes:
        design = synthesize(tiles_for(size))
        took = "cached" if design.synth_seconds is None else f"yosys {design.synth_seconds:.1f} s"
        print(f"{size:>6}: {design.tiles:4d} tiles, {design.cells:7d} cells ({took})  {design.json}")
        if args.kinds:
            print("        " + ", ".join(f"{k} {n}" for k, n in cell_counts(design).items()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
