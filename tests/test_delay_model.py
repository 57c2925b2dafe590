"""The delay model of the toggle counts, checked against Icarus Verilog.

With the cells listed drivers first in the order file (the evaluation list
runs loads first), every pass of a settle is one gate delay: all changes equal
the transitions of a simulation with a delay of 1 on every gate, the
functional changes equal the transitions of a zero-delay simulation sampled
once the design has settled, and the glitches are the difference.  With the
order file reversed (the list runs drivers first) the counts are the
zero-delay ones and nothing glitches.  The references are independent: each
netlist is written as Verilog (`always @(*) y <= #1 f;` per gate, a transport
delay, or `assign y = f;`) and counted by Icarus, cycle by cycle.
"""

from __future__ import annotations

import random
import re
import shutil
import subprocess

import pytest

import korvel
from korvel import _engine
from conftest import Module

pytestmark = pytest.mark.skipif(shutil.which("iverilog") is None, reason="needs Icarus Verilog")

# Cell type -> (Verilog function of its pins, output pin).  Written from the
# cells' documented functions, not from korvel's rules.
FUNCTIONS = {
    "$_NOT_": ("~A", "Y"), "$_AND_": ("A & B", "Y"), "$_OR_": ("A | B", "Y"), "$_XOR_": ("A ^ B", "Y"),
    "$_NAND_": ("~(A & B)", "Y"), "$_XNOR_": ("~(A ^ B)", "Y"), "$_ANDNOT_": ("A & ~B", "Y"),
    "$_MUX_": ("S ? B : A", "Y"),
    "INVx1_ASAP7_75t_R": ("~A", "Y"), "AND2x2_ASAP7_75t_R": ("A & B", "Y"),
    "NAND2xp5_ASAP7_75t_R": ("~(A & B)", "Y"), "XOR2xp5_ASAP7_75t_R": ("A ^ B", "Y"),
    "AOI21xp5_ASAP7_75t_R": ("~((A1 & A2) | B)", "Y"), "OAI21xp5_ASAP7_75t_R": ("~((A1 | A2) & B)", "Y"),
    "MAJIxp5_ASAP7_75t_R": ("~((A & B) | (A & C) | (B & C))", "Y"),
}
# Flip-flops: type -> (clock pin, data pin, output pin, output is inverted).
FLOPS = {"$_DFF_P_": ("C", "D", "Q", False), "DFFHQNx1_ASAP7_75t_R": ("CLK", "D", "QN", True)}


class Netlist:
    """A top module of single-bit nets, its cells listed drivers first."""

    def __init__(self, inputs: int):
        self.inputs = [f"i{k}" for k in range(inputs)]
        self.module = Module().port("clk", "input", [2])
        for k, name in enumerate(self.inputs):
            self.module.port(name, "input", [3 + k])
        self.next = 3 + inputs
        self.cells: list[tuple[str, dict[str, int]]] = []

    def add(self, type_: str, **pins: int) -> int:
        out = FLOPS[type_][2] if type_ in FLOPS else FUNCTIONS[type_][1]
        pins[out] = y = self.next
        self.next += 1
        self.module.cell(f"c{len(self.cells)}", type_, **pins)
        self.module.net(f"n{y}", [y])
        self.cells.append((type_, pins))
        return y

    def nets(self) -> list[int]:
        return [2, *range(3, self.next)]

    def write(self, directory, reverse: bool):
        netlist, order = self.module.write(directory)
        names = [f"c{k}" for k in range(len(self.cells))]
        if reverse:
            names.reverse()
        order.write_text("module top\n" + "".join(f"  cell {c}\n" for c in names))
        return netlist, order


def name_of(net: int, inputs: list[str]) -> str:
    return "clk" if net == 2 else inputs[net - 3] if net < 3 + len(inputs) else f"n{net}"


def xor_tree() -> Netlist:
    """A parity tree over inputs that also reach it through longer paths."""
    n = Netlist(4)
    a, b, c, d = 3, 4, 5, 6
    ab = n.add("$_XOR_", A=a, B=b)
    na = n.add("$_NOT_", A=a)
    nna = n.add("$_NOT_", A=na)
    cd = n.add("$_XOR_", A=c, B=nna)
    top = n.add("$_XOR_", A=ab, B=cd)
    n.add("$_XNOR_", A=top, B=d)
    n.add("$_ANDNOT_", A=top, B=ab)
    return n


def mux_tree() -> Netlist:
    """Muxes whose select and data come from the same inputs by paths of different depth."""
    n = Netlist(3)
    a, b, s = 3, 4, 5
    x = n.add("$_XOR_", A=a, B=b)
    y = n.add("$_NAND_", A=a, B=s)
    m0 = n.add("$_MUX_", A=x, B=y, S=s)
    ns = n.add("$_NOT_", A=s)
    m1 = n.add("$_MUX_", A=m0, B=x, S=ns)
    n.add("$_OR_", A=m1, B=m0)
    return n


def registered() -> Netlist:
    """A flip-flop ring feeding reconvergent logic: glitches after the clock edge."""
    n = Netlist(2)
    a, b = 3, 4
    q0 = n.add("$_DFF_P_", C=2, D=0)  # D connected below
    q1 = n.add("$_DFF_P_", C=2, D=0)
    x = n.add("$_XOR_", A=q0, B=a)
    nx = n.add("$_NOT_", A=x)
    y = n.add("$_XOR_", A=nx, B=q1)
    z = n.add("$_AND_", A=y, B=x)
    n.add("$_XNOR_", A=z, B=b)
    n.module.cells["c0"]["connections"]["D"] = [y]
    n.cells[0][1]["D"] = y
    n.module.cells["c1"]["connections"]["D"] = [z]
    n.cells[1][1]["D"] = z
    return n


def asap7() -> Netlist:
    """ASAP7 cells: an adder-like slice with a registered inverted output."""
    n = Netlist(3)
    a, b, c = 3, 4, 5
    p = n.add("XOR2xp5_ASAP7_75t_R", A=a, B=b)
    s = n.add("XOR2xp5_ASAP7_75t_R", A=p, B=c)
    m = n.add("MAJIxp5_ASAP7_75t_R", A=a, B=b, C=c)
    nm = n.add("INVx1_ASAP7_75t_R", A=m)
    g = n.add("AOI21xp5_ASAP7_75t_R", A1=s, A2=nm, B=p)
    h = n.add("OAI21xp5_ASAP7_75t_R", A1=g, A2=a, B=s)
    k = n.add("NAND2xp5_ASAP7_75t_R", A=h, B=nm)
    q = n.add("DFFHQNx1_ASAP7_75t_R", CLK=2, D=k)
    n.add("AND2x2_ASAP7_75t_R", A=q, B=g)
    return n


NETLISTS = {"xor_tree": xor_tree, "mux_tree": mux_tree, "registered": registered, "asap7": asap7}
CYCLES = 40
HALF = 100  # Icarus time units between the phases of a cycle: far more than any path


def icarus(netlist: Netlist, stimulus: list[list[int]], unit: bool, tmp_path) -> list[dict[str, tuple[int, int]]]:
    """Per cycle and net: (transitions during the cycle, changes between the settled samples)."""
    nets = netlist.nets()
    # Inputs and gate outputs start unknown, flip-flops at 0 (as in korvel):
    # the inputs going to 0 at time 0 evaluate every gate once.
    flops = {pins[FLOPS[t][2]] for t, pins in netlist.cells if t in FLOPS}
    body = ["module tb;", "  reg clk;"]
    body += [f"  reg {name};" for name in netlist.inputs]
    for net in nets[1 + len(netlist.inputs):]:
        body.append(f"  reg w{net}{' = 0' if net in flops else ''};")
    wire = {2: "clk", **{3 + k: name for k, name in enumerate(netlist.inputs)}}
    wire.update({net: f"w{net}" for net in nets[1 + len(netlist.inputs):]})
    for type_, pins in netlist.cells:
        if type_ in FLOPS:
            clk, d, q, inverted = FLOPS[type_]
            value = ("~" if inverted else "") + wire[pins[d]]
            body.append(f"  always @(posedge {wire[pins[clk]]}) {wire[pins[q]]} <= {'#1 ' if unit else ''}{value};")
            continue
        expr, out = FUNCTIONS[type_]
        expr = re.sub(r"\b[A-Z][A-Z0-9]*\b", lambda m: wire[pins[m.group()]], expr)
        if unit:
            body.append(f"  always @(*) {wire[pins[out]]} <= #1 {expr};")
        else:
            body.append(f"  always @(*) {wire[pins[out]]} = {expr};")
    for net in nets:
        body.append(f"  integer t{net} = 0; always @({wire[net]}) t{net} = t{net} + 1;")
    body.append("  initial begin")
    body.append("    clk = 0; " + " ".join(f"{name} = 0;" for name in netlist.inputs))
    body.append(f"    #{HALF};")  # the start-up values settle first
    for row in stimulus:
        body.append("    " + " ".join(f"{name} = {v};" for name, v in zip(netlist.inputs, row)))
        probes = ", ".join(wire[n] for n in nets)
        fmt = " ".join("%0d" for _ in nets)
        body.append(f"    #{HALF - 1}; $display(\"S {fmt}\", {probes}); #1 clk = 1;")
        body.append(f"    #{HALF - 1}; $display(\"S {fmt}\", {probes}); #1 clk = 0;")
        counts = ", ".join(f"t{n}" for n in nets)
        body.append(f"    #{HALF - 1}; $display(\"S {fmt}\", {probes}); $display(\"T {fmt}\", {counts}); #1;")
    body.append("    $finish;")
    body.append("  end")
    body.append("endmodule")
    source = tmp_path / ("unit.v" if unit else "zero.v")
    source.write_text("\n".join(body) + "\n")
    binary = tmp_path / ("unit.vvp" if unit else "zero.vvp")
    subprocess.run(["iverilog", "-o", str(binary), str(source)], check=True)
    out = subprocess.run(["vvp", "-n", str(binary)], check=True, capture_output=True, text=True).stdout

    samples, totals = [], []
    for line in out.splitlines():
        kind, *values = line.split()
        (samples if kind == "S" else totals if kind == "T" else []).append([int(v) for v in values])
    names = [name_of(n, netlist.inputs) for n in nets]
    per_cycle = []
    for c in range(len(stimulus)):
        before = totals[c - 1] if c else totals[0]  # cycle 0 is compared with nothing
        settled = [samples[3 * c - 1] if c else samples[0], *samples[3 * c:3 * c + 3]]
        per_cycle.append({
            name: (totals[c][i] - before[i] if c else 0,
                   sum(settled[j][i] != settled[j + 1][i] for j in range(3)))
            for i, name in enumerate(names)})
    return per_cycle


def korvel_counts(netlist: Netlist, stimulus: list[list[int]], reverse: bool, tmp_path, mode: str):
    """Per cycle and net: korvel's (all, functional, glitch) changes in evaluation `mode`."""
    netlist_path, order = netlist.write(tmp_path, reverse)
    design = korvel.HardwareDesign(str(netlist_path), str(order), {"clk": korvel.PortConfig(clock=True, polarity=1)})
    _engine.set_evaluation(design, mode)
    kinds = ("all", "functional", "glitch")
    last = {k: design.toggle_count(kind=k)[""] for k in kinds}
    per_cycle = []
    for row in stimulus:
        for name, v in zip(netlist.inputs, row):
            setattr(design.ports, name, v)
        design.eval_clocked(1)
        now = {k: design.toggle_count(kind=k)[""] for k in kinds}
        per_cycle.append({name: tuple(now[k][name] - last[k][name] for k in kinds) for name in now["all"]})
        last = now
    return per_cycle


@pytest.mark.parametrize("mode", ["activity", "fields"])
@pytest.mark.parametrize("name", sorted(NETLISTS))
def test_counts_equal_unit_delay_and_zero_delay_references(name, mode, tmp_path):
    netlist = NETLISTS[name]()
    rng = random.Random(name)
    stimulus = [[rng.randint(0, 1) for _ in netlist.inputs] for _ in range(CYCLES)]
    unit = icarus(netlist, stimulus, True, tmp_path)
    zero = icarus(netlist, stimulus, False, tmp_path)
    ours = korvel_counts(netlist, stimulus, False, tmp_path, mode)
    glitched = 0
    for cycle in range(1, CYCLES):  # cycle 0 settles from the start-up values
        for net, (everything, functional, glitch) in ours[cycle].items():
            transitions, settled = unit[cycle][net]
            assert settled == zero[cycle][net][1], (cycle, net)  # both references settle alike
            assert (everything, functional, glitch) == (transitions, settled, transitions - settled), (cycle, net)
            glitched += glitch
    assert glitched > 0  # the netlist does exercise glitches

    # Drivers first in the evaluation list: zero-delay counts, no glitch.
    again = korvel_counts(netlist, stimulus, True, tmp_path, mode)
    for cycle in range(1, CYCLES):
        for net, (everything, functional, glitch) in again[cycle].items():
            assert (everything, functional, glitch) == (zero[cycle][net][1],) * 2 + (0,), (cycle, net)
