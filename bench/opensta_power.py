"""Power of the demo in OpenSTA from both counts: every change, and functional changes only.

Synthesises examples/demo.v onto a handful of sky130_fd_sc_hd cells (the
library cut down to cells korvel simulates through a cell mapping), runs
random cycles, writes two SAIF files (``tc="all"``: TC counts every change,
glitches included; ``tc="functional"``: TC counts the settled changes only,
as a zero-delay simulator would) and has OpenSTA report the power from each.
Prints both reports' totals and their ratio.  Skips (exit status 0) when
OpenSTA, Yosys or the library is missing.

    python bench/opensta_power.py [--sta PATH] [--cycles N] [--seed N]

`--sta` defaults to $KORVEL_STA, else `sta` on PATH, else the binary
scripts/build-opensta.sh leaves in build/opensta.
"""

from __future__ import annotations

import argparse
import gzip
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import korvel

ROOT = Path(__file__).resolve().parent.parent
LIBERTY = Path(__file__).resolve().parents[1] / "tests" / "data" / "liberty" / "sky130" / "sky130_fd_sc_hd__tt_025C_1v80.lib.gz"
PERIOD_NS = 10

# sky130 cell -> (korvel type, pin map).  Only these are left in the library
# Yosys maps onto.
CELLS = {
    "sky130_fd_sc_hd__inv_1": ("INVx1_ASAP7_75t_R", {"A": "A", "Y": "Y"}),
    "sky130_fd_sc_hd__buf_1": ("BUFx2_ASAP7_75t_R", {"A": "A", "X": "Y"}),
    "sky130_fd_sc_hd__nand2_1": ("NAND2xp5_ASAP7_75t_R", {"A": "A", "B": "B", "Y": "Y"}),
    "sky130_fd_sc_hd__nor2_1": ("NOR2xp33_ASAP7_75t_R", {"A": "A", "B": "B", "Y": "Y"}),
    "sky130_fd_sc_hd__and2_1": ("AND2x2_ASAP7_75t_R", {"A": "A", "B": "B", "X": "Y"}),
    "sky130_fd_sc_hd__or2_1": ("OR2x2_ASAP7_75t_R", {"A": "A", "B": "B", "X": "Y"}),
    "sky130_fd_sc_hd__xor2_1": ("XOR2xp5_ASAP7_75t_R", {"A": "A", "B": "B", "X": "Y"}),
    "sky130_fd_sc_hd__xnor2_1": ("XNOR2xp5_ASAP7_75t_R", {"A": "A", "B": "B", "Y": "Y"}),
    "sky130_fd_sc_hd__a21oi_1": ("AOI21xp5_ASAP7_75t_R", {"A1": "A1", "A2": "A2", "B1": "B", "Y": "Y"}),
    "sky130_fd_sc_hd__o21ai_0": ("OAI21xp5_ASAP7_75t_R", {"A1": "A1", "A2": "A2", "B1": "B", "Y": "Y"}),
    "sky130_fd_sc_hd__mux2_1": ("$_MUX_", {"A0": "A", "A1": "B", "S": "S", "X": "Y"}),
    "sky130_fd_sc_hd__dfxtp_1": ("$_DFF_P_", {"CLK": "C", "D": "D", "Q": "Q"}),
}


def find_sta(given: str | None) -> str | None:
    for candidate in (given, os.environ.get("KORVEL_STA"), shutil.which("sta"),
                      str(ROOT / "build" / "opensta" / "OpenSTA" / "build" / "sta")):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


def cut_library(text: str, keep: set[str]) -> str:
    """The library with only the cells of `keep` (a cell group ends at its matching brace)."""
    out, i = [], 0
    for m in re.finditer(r'^\s*cell\s*\(\s*"?([\w$]+)"?\s*\)\s*\{', text, re.M):
        if m.start() < i:
            continue
        depth, j = 1, m.end()
        while depth:
            depth += {"{": 1, "}": -1}.get(text[j], 0)
            j += 1
        out.append(text[i:m.start()])
        if m.group(1) in keep:
            out.append(text[m.start():j])
        i = j
    out.append(text[i:])
    return "".join(out)


def total_power(report: str) -> float:
    line = next(ln for ln in report.splitlines() if ln.startswith("Total"))
    return float(line.split()[4])


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sta")
    ap.add_argument("--cycles", type=int, default=2000)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    sta = find_sta(args.sta)
    if sta is None or not LIBERTY.is_file():
        print("skipped: needs OpenSTA (--sta, $KORVEL_STA, sta on PATH) and " + str(LIBERTY))
        return 0

    with tempfile.TemporaryDirectory(prefix="korvel-power-") as tmp:
        tmp = Path(tmp)
        full = tmp / "sky130.lib"
        full.write_text(gzip.decompress(LIBERTY.read_bytes()).decode())
        cut = tmp / "sky130_cut.lib"
        cut.write_text(cut_library(full.read_text(), set(CELLS)))
        try:
            out = korvel.synth(ROOT / "examples" / "demo.v", "demo", flavour="liberty", liberty=cut, out_dir=tmp)
        except (RuntimeError, OSError) as e:
            print(f"skipped: synthesis failed: {e}")
            return 0
        config = {"clk": korvel.PortConfig(clock=True, polarity=1), "rst": korvel.PortConfig(reset=True, polarity=1)}
        design = korvel.HardwareDesign(out.netlist, out.order, config, cell_mapping=CELLS)
        design.eval_reset_clocked(1)
        rng = random.Random(args.seed)
        for _ in range(args.cycles):
            design.ports.en = rng.getrandbits(1)
            design.ports.a = rng.getrandbits(4)
            design.ports.op = rng.getrandbits(2)
            design.eval_clocked(1)
        every = sum(design.toggle_count(by_net=False, group="driver").values())
        glitches = sum(design.toggle_count(by_net=False, group="driver", kind="glitch").values())
        print(f"{args.cycles} cycles on {len(design.netlist()['modules']['demo']['cells'])} sky130 cells: "
              f"{every} changes, {glitches} glitches ({100 * glitches / every:.1f}%)")

        reports = {}
        for tc in ("all", "functional"):
            saif = tmp / f"{tc}.saif"
            scope = korvel.write_saif(design, saif, period=f"{PERIOD_NS}ns", tc=tc)
            script = tmp / f"{tc}.tcl"
            script.write_text(
                f"read_liberty {full}\nread_verilog {out.verilog}\nlink_design demo\n"
                f"create_clock -name clk -period {PERIOD_NS} [get_ports clk]\n"
                f"read_saif -scope {scope} {saif}\nreport_power\nexit\n")
            run = subprocess.run([sta, "-no_init", "-no_splash", "-exit", str(script)],
                                 capture_output=True, text=True, check=False)
            annotated = re.search(r"Annotated (\d+) pin activities", run.stdout + run.stderr)
            reports[tc] = run.stdout
            print(f"--- report_power, TC = {tc} changes "
                  f"({annotated.group(1) if annotated else '?'} pin activities annotated) ---")
            print("\n".join(ln for ln in run.stdout.splitlines()
                            if re.match(r"\s*(Group|Sequential|Combinational|Clock|Macro|Pad|Total|-)", ln)))
        try:
            a, f = total_power(reports["all"]), total_power(reports["functional"])
            print(f"total power: every change {a:.3e} W, functional changes {f:.3e} W, ratio {a / f:.3f}")
        except (StopIteration, IndexError, ValueError, ZeroDivisionError):
            print("could not read the total power from OpenSTA's reports")
    return 0


if __name__ == "__main__":
    sys.exit(main())
