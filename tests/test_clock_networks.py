"""Clock and reset structures of post-layout netlists, against Icarus.

Real netlists clock flip-flops through buffer trees, divide clocks with
flip-flops, make clock pulses with gates, and release resets through
synchronisers.  Each structure here runs in korvel and in Icarus on the same
stimulus, cycle by cycle: synthesised from RTL (the reset synchroniser, in
every flavour, against the RTL), or as a structural sky130 netlist (against
the netlist with the functional models of data/liberty/sky130/), in both
list orders, in one design and in the lanes of a batch.  A netlist whose net
has two drivers is refused.
"""

from __future__ import annotations

import json
import pathlib
import random
import shutil
import subprocess

import pytest

import korvel

DATA = pathlib.Path(__file__).resolve().parent / "data"
SKY130 = DATA / "liberty" / "sky130" / "sky130_fd_sc_hd__tt_025C_1v80.lib.gz"
MODELS = DATA / "liberty" / "sky130" / "functional_models.v"
HAVE_ICARUS = bool(shutil.which("iverilog") and shutil.which("vvp"))
HAVE_TOOLS = HAVE_ICARUS and bool(shutil.which("yosys"))
OUTPUT_PINS = {"Q", "X", "Y"}
CONFIG = {"clk": korvel.PortConfig(clock=True, polarity=1), "rst_n": korvel.PortConfig(reset=True, polarity=0)}
CYCLES = 40
RESET_CYCLES = 2

needs_icarus = pytest.mark.skipif(not HAVE_ICARUS, reason="needs iverilog")
needs_tools = pytest.mark.skipif(not HAVE_TOOLS, reason="needs yosys and iverilog")


# --- structural sky130 netlists --------------------------------------------------
# (instance, cell, {pin: net}); inputs clk, rst_n, din; output `out` holds OUT's nets.

def _reset(cells):
    return [(name, cell, {**pins, "RESET_B": "rst_n"} if cell == "dfrtp_1" else pins) for name, cell, pins in cells]


# A clock divided by a flip-flop and buffered: flip-flops of a shift register
# hang one, two or three buffers deep, and one samples a register of the
# undivided clock at the edge that makes the divided one.
DIVIDED = _reset([
    ("divider", "dfrtp_1", {"CLK": "clk", "D": "divn", "Q": "div"}),
    ("divinv", "inv_1", {"A": "div", "Y": "divn"}),
    ("b1", "clkbuf_1", {"A": "div", "X": "c1"}),
    ("b2", "clkbuf_1", {"A": "c1", "X": "c2"}),
    ("b3", "clkbuf_1", {"A": "c2", "X": "c3"}),
    ("s0", "dfrtp_1", {"CLK": "c3", "D": "din", "Q": "q0"}),
    ("s1", "dfrtp_1", {"CLK": "c1", "D": "q0", "Q": "q1"}),
    ("s2", "dfrtp_1", {"CLK": "c2", "D": "q1", "Q": "q2"}),
    ("s3", "dfrtp_1", {"CLK": "c1", "D": "q2", "Q": "q3"}),
    ("m0", "dfrtp_1", {"CLK": "clk", "D": "din", "Q": "qm"}),
    ("s4", "dfrtp_1", {"CLK": "c2", "D": "qm", "Q": "q4"}),
])
DIVIDED_OUT = ["div", "q0", "q1", "q2", "q3", "qm", "q4"]

# A clock pulse made by gates: clk & ~clk delayed by three inverters.  The
# pulse clocks a shift register and a register sampling one of the clock.
PULSE = _reset([
    ("i1", "inv_1", {"A": "clk", "Y": "n1"}),
    ("i2", "inv_1", {"A": "n1", "Y": "n2"}),
    ("i3", "inv_1", {"A": "n2", "Y": "n3"}),
    ("g", "and2_1", {"A": "clk", "B": "n3", "X": "pulse"}),
    ("p0", "dfrtp_1", {"CLK": "pulse", "D": "din", "Q": "qp"}),
    ("p1", "dfrtp_1", {"CLK": "pulse", "D": "qp", "Q": "qp1"}),
    ("m0", "dfrtp_1", {"CLK": "clk", "D": "qp1", "Q": "qm"}),
    ("p2", "dfrtp_1", {"CLK": "pulse", "D": "qm", "Q": "qp2"}),
])
PULSE_OUT = ["qp", "qp1", "qm", "qp2"]

# The reset synchroniser as cells: s2 releases the counter bit's reset.
SYNCHRONISER = [
    ("s1", "dfrtp_1", {"CLK": "clk", "D": "one", "RESET_B": "rst_n", "Q": "r1"}),
    ("s2", "dfrtp_1", {"CLK": "clk", "D": "r1", "RESET_B": "rst_n", "Q": "r2"}),
    ("c0", "dfrtp_1", {"CLK": "clk", "D": "c0n", "RESET_B": "r2", "Q": "c0q"}),
    ("c0i", "inv_1", {"A": "c0q", "Y": "c0n"}),
    ("b", "buf_1", {"A": "din", "X": "one"}),
]
SYNCHRONISER_OUT = ["r2", "c0q"]

STRUCTURES = {
    "divided": (DIVIDED, DIVIDED_OUT),
    "pulse": (PULSE, PULSE_OUT),
    "synchroniser": (SYNCHRONISER, SYNCHRONISER_OUT),
}


def write_structure(directory: pathlib.Path, cells, out, reverse: bool) -> tuple[pathlib.Path, pathlib.Path]:
    """The Yosys JSON netlist and order file of `cells`; the order file lists them
    as given, or reversed."""
    ids: dict[str, int] = {}

    def net(name: str) -> int:
        return ids.setdefault(name, len(ids) + 2)

    ports = {name: {"direction": "input", "bits": [net(name)]} for name in ("clk", "rst_n", "din")}
    json_cells = {}
    for name, cell, pins in cells:
        json_cells[name] = {
            "hide_name": 0, "type": "sky130_fd_sc_hd__" + cell, "parameters": {}, "attributes": {},
            "port_directions": {p: "output" if p in OUTPUT_PINS else "input" for p in pins},
            "connections": {p: [net(n)] for p, n in pins.items()},
        }
    ports["out"] = {"direction": "output", "bits": [net(n) for n in out]}
    netnames = {name: {"hide_name": 0, "bits": [i], "attributes": {}} for name, i in ids.items()}
    netnames["out"] = {"hide_name": 0, "bits": ports["out"]["bits"], "attributes": {}}
    module = {"attributes": {"top": "00000000000000000000000000000001"}, "ports": ports, "cells": json_cells,
              "netnames": netnames}
    netlist, order = directory / "netlist.json", directory / "netlist.torder"
    netlist.write_text(json.dumps({"creator": "korvel tests", "modules": {"top": module}}))
    names = [name for name, _, _ in cells]
    order.write_text("module top\n" + "".join(f"  cell {n}\n" for n in (names[::-1] if reverse else names)))
    return netlist, order


def structure_verilog(cells, out) -> str:
    nets = sorted({n for _, _, pins in cells for n in pins.values()} - {"clk", "rst_n", "din"})
    lines = [f"module top(input clk, input rst_n, input din, output [{len(out) - 1}:0] out);"]
    lines += [f"  wire {n};" for n in nets]
    for name, cell, pins in cells:
        conns = ", ".join(f".{p}({n})" for p, n in pins.items())
        lines.append(f"  sky130_fd_sc_hd__{cell} u_{name} ({conns});")
    lines.append("  assign out = {" + ", ".join(reversed(out)) + "};")
    lines.append("endmodule")
    return "\n".join(lines) + "\n"


TESTBENCH = """
`timescale 1ns / 1ps
module tb;
  reg clk = 0, rst_n = 1, din = 0;
  wire [{msb}:0] out;
  reg stim [0:{last}];
  integer i;
  top dut(.clk(clk), .rst_n(rst_n), .din(din), .out(out));
  initial begin
    $readmemb("{stim}", stim);
    #1 rst_n = 0;
    repeat ({reset}) begin #5 clk = 1; #5 clk = 0; end
    #1 rst_n = 1;
    for (i = 0; i <= {last}; i = i + 1) begin
      #1 din = stim[i];
      #5 clk = 1; #5 clk = 0;
      #1 $display("%b", out);
    end
    $finish;
  end
endmodule
"""


def icarus(directory: pathlib.Path, sources: list[pathlib.Path], width: int, din: list[int]) -> list[str]:
    """`out` after every cycle, as Icarus prints it (MSB first, x where unknown)."""
    stim = directory / "stim.txt"
    stim.write_text("".join(f"{v}\n" for v in din))
    tb = directory / "tb.v"
    tb.write_text(TESTBENCH.format(msb=width - 1, last=len(din) - 1, stim=stim, reset=RESET_CYCLES))
    binary = directory / "sim.vvp"
    subprocess.run(["iverilog", "-g2012", "-o", str(binary), str(tb), *map(str, sources)], check=True,
                   capture_output=True, text=True)
    run = subprocess.run(["vvp", "-n", str(binary)], check=True, capture_output=True, text=True)
    return [line.strip() for line in run.stdout.splitlines() if line.strip() and set(line.strip()) <= set("01xz")]


def korvel_runs(design, width: int, stimuli: list[list[int]]) -> list[list[str]]:
    """`out` after every cycle in each lane (a design has one), MSB first."""
    design.eval_reset_clocked(RESET_CYCLES)
    seen: list[list[str]] = [[] for _ in stimuli]
    lanes = len(stimuli) > 1 or isinstance(design, korvel.BatchDesign)
    for t in range(len(stimuli[0])):
        design.ports.din = [[s[t]] for s in stimuli] if lanes else stimuli[0][t]
        design.eval_clocked(1)
        values = design.ports.out
        for k in range(len(stimuli)):
            value = int(values[k][0] if lanes else values[0])
            seen[k].append(format(value, f"0{width}b"))
    return seen


def stimulus(seed: str) -> list[int]:
    rng = random.Random(seed)
    return [rng.randrange(2) for _ in range(CYCLES)]


def compare(got: list[str], want: list[str]) -> list[int]:
    """Cycles where a bit Icarus knows differs."""
    return [t for t, (g, w) in enumerate(zip(got, want, strict=True))
            if any(wb in "01" and gb != wb for gb, wb in zip(g, w))]


@needs_icarus
@pytest.mark.parametrize("reverse", [False, True], ids=["listed", "reversed"])
@pytest.mark.parametrize("structure", list(STRUCTURES))
def test_structural_netlist_matches_icarus(tmp_path, structure, reverse):
    cells, out = STRUCTURES[structure]
    netlist, order = write_structure(tmp_path, cells, out, reverse)
    rtl = tmp_path / "top.v"
    rtl.write_text(structure_verilog(cells, out))
    stimuli = [stimulus(f"{structure}/{seed}") for seed in range(2)]
    want = [icarus(tmp_path, [rtl, MODELS], len(out), s) for s in stimuli]
    assert all(len(w) == CYCLES for w in want)
    design = korvel.HardwareDesign(str(netlist), str(order), CONFIG, liberty=str(SKY130))
    got = korvel_runs(design, len(out), stimuli[:1])[0]
    assert compare(got, want[0]) == [], (got, want[0])
    batch = korvel.BatchDesign(str(netlist), str(order), CONFIG, lanes=len(stimuli), liberty=str(SKY130))
    for lane, (g, w) in enumerate(zip(korvel_runs(batch, len(out), stimuli), want)):
        assert compare(g, w) == [], (lane, g, w)


# --- the reset synchroniser from RTL, in every flavour -----------------------------

SYNCHRONISER_RTL = """
module top(input clk, input rst_n, input din, output [4:0] out);
  reg s1, s2;
  reg [3:0] count;
  always @(posedge clk or negedge rst_n)
    if (!rst_n) {s2, s1} <= 2'b00;
    else {s2, s1} <= {s1, 1'b1};
  always @(posedge clk or negedge s2)
    if (!s2) count <= 4'd0;
    else count <= count + 4'd1;
  assign out = {count, s2};
endmodule
"""


@needs_tools
@pytest.mark.parametrize("flavour", ["gate", "word", "liberty"])
def test_reset_synchroniser_releases_at_the_edge_icarus_does(tmp_path, flavour):
    rtl = tmp_path / "top.v"
    rtl.write_text(SYNCHRONISER_RTL)
    din = stimulus("synchroniser")[:8]
    want = icarus(tmp_path, [rtl], 5, din)
    result = korvel.synth(rtl, "top", flavour=flavour, liberty=str(SKY130) if flavour == "liberty" else None,
                          out_dir=tmp_path / flavour, cache=False)
    design = korvel.HardwareDesign(str(result.netlist), str(result.order), CONFIG,
                                   **({"liberty": str(SKY130)} if flavour == "liberty" else {}))
    got = korvel_runs(design, 5, [din])[0]
    # Released before the first cycle: s1 rises at it, s2 at the second, whose
    # edge still finds the counter in reset.
    assert [int(w[:4], 2) for w in want][:4] == [0, 0, 1, 2]
    assert compare(got, want) == [], (got, want)


# --- two drivers on one net ----------------------------------------------------------

def _two_drivers(nets: int, drivers: int = 2):
    cells = []
    for n in range(nets):
        for d in range(drivers):
            cells.append((f"u{n}_{d}", "inv_1", {"A": "din" if d % 2 else "clk", "Y": f"w{n}"}))
    return cells, [f"w{n}" for n in range(nets)]


@pytest.mark.parametrize("nets, drivers, listed, more", [
    # a net by its first name in name order: the output port `out` holds every w<n>
    (1, 2, ["`out` (net 5) by `u0_0`, `u0_1`"], None),
    (1, 6, ["`out` (net 5) by `u0_0`, `u0_1`, `u0_2`, `u0_3` and 2 more"], None),
    (10, 2, [f"`out[{n}]` (net {5 + n}) by `u{n}_0`, `u{n}_1`" for n in range(8)], "; and 2 more nets"),
])
def test_a_net_with_two_drivers_is_refused(tmp_path, nets, drivers, listed, more):
    cells, out = _two_drivers(nets, drivers)
    netlist, order = write_structure(tmp_path, cells, out, reverse=False)
    with pytest.raises(RuntimeError) as info:
        korvel.HardwareDesign(str(netlist), str(order), {}, liberty=str(SKY130))
    e = info.value
    assert e.kind == "MultipleDrivers"
    text = str(e)
    assert text.startswith("Nets driven by more than one cell: ")
    assert text.removeprefix("Nets driven by more than one cell: ").split("; ")[:len(listed)] == listed
    assert text.endswith(more or listed[-1])
    assert any("one driving cell" in note for note in e.__notes__)


@needs_icarus
def test_icarus_gives_two_disagreeing_drivers_no_value(tmp_path):
    cells, out = _two_drivers(1)
    rtl = tmp_path / "top.v"
    rtl.write_text(structure_verilog(cells, out))
    assert icarus(tmp_path, [rtl, MODELS], 1, [1, 1, 1]) == ["x"] * 3
