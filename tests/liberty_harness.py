"""Cells of a Liberty file in korvel against Yosys's reading of the same file.

Yosys's `read_liberty` (without `-lib`) turns every cell into a Verilog model;
one testbench holds many cells at once, each on its own ports, and Icarus runs
it on the same stimulus korvel runs: every input combination of a
combinational cell (a Gray code, one input changing per step) and random
single-input changes for sequential cells (so a clock never moves together
with its data).  Outputs are compared at every step where Icarus has a value
(a flip-flop's state is x until it is first loaded).
"""

from __future__ import annotations

import json
import pathlib
import random
import re
import shutil
import subprocess

import korvel

HAVE_TOOLS = bool(shutil.which("yosys") and shutil.which("iverilog") and shutil.which("vvp"))


class CellModel:
    """One module of the Yosys reading: its single-bit inputs and outputs."""

    def __init__(self, name: str, body: str):
        self.name = name
        self.reference = name  # the Verilog module Icarus runs for it
        self.body = body
        self.inputs = re.findall(r"^\s*input (\w+);", body, re.M)
        self.outputs = re.findall(r"^\s*output (\w+);", body, re.M)
        self.sequential = bool(re.search(r"^\s*reg ", body, re.M))
        # Asynchronous controls (edge, pin) of a flip-flop: everything but the
        # clock in its event list.  Never two of them active at once: Yosys's
        # models and the Liberty file (clear_preset_var) disagree there.
        self.controls: list[tuple[str, str]] = []
        events = re.search(r"always @\(([^)]*)\)", body)
        if events and "," in events.group(1):
            items = [i.strip().split() for i in events.group(1).split(",")]
            self.controls = [(e, p) for e, p in items[1:]]


def yosys_models(liberty: pathlib.Path, directory: pathlib.Path) -> tuple[pathlib.Path, dict[str, CellModel]]:
    out = directory / "models.v"
    subprocess.run(["yosys", "-q", "-p", f"read_liberty -ignore_miss_func {liberty}; write_verilog -noattr {out}"],
                   check=True, capture_output=True)
    text = out.read_text()
    models = {}
    for m in re.finditer(r"^module (\S+)\((.*?)^endmodule", text, re.M | re.S):
        models[m.group(1)] = CellModel(m.group(1), m.group(2))
    return out, models


def stimulus(cell: CellModel, steps: int, rng: random.Random) -> list[int]:
    """Input values per step (bit i: input i)."""
    n = len(cell.inputs)
    if not cell.sequential:
        return [(t % (1 << n)) ^ ((t % (1 << n)) >> 1) for t in range(steps)] if n else [0] * steps
    active = [(cell.inputs.index(p), 0 if e == "negedge" else 1) for e, p in cell.controls if p in cell.inputs]
    value = 0
    for i, level in active:  # controls start inactive
        value |= (1 - level) << i
    out = []
    for _ in range(steps):
        for _attempt in range(8):
            v = value ^ (1 << rng.randrange(n))
            if sum(((v >> i) & 1) == level for i, level in active) <= 1:
                value = v
                break
        out.append(value)
    return out


def write_netlist(directory: pathlib.Path, cells: list[CellModel]) -> tuple[pathlib.Path, pathlib.Path]:
    """A Yosys JSON netlist instantiating each cell once, cell k on ports i<k> and o<k>."""
    ports, instances, netnames = {}, {}, {}
    net = 2
    for k, c in enumerate(cells):
        conns = {}
        for kind, pins in (("input", c.inputs), ("output", c.outputs)):
            bits = list(range(net, net + len(pins)))
            net += len(pins)
            if bits:
                name = ("i" if kind == "input" else "o") + str(k)
                ports[name] = {"direction": kind, "bits": bits}
                netnames[name] = {"hide_name": 0, "bits": bits, "attributes": {}}
            conns.update({p: [b] for p, b in zip(pins, bits)})
        instances[f"u{k}"] = {"hide_name": 0, "type": c.name, "parameters": {}, "attributes": {},
                              "port_directions": {p: ("input" if p in c.inputs else "output") for p in conns},
                              "connections": conns}
    netlist = {"modules": {"top": {"attributes": {"top": "1"}, "ports": ports, "cells": instances,
                                   "netnames": netnames}}}
    path = directory / "cells.json"
    path.write_text(json.dumps(netlist))
    order = directory / "cells.torder"
    order.write_text("module top\n" + "".join(f"  cell u{k}\n" for k in reversed(range(len(cells)))))
    return path, order


def run_korvel(netlist, order, cells, stim, liberty) -> list[list[int]]:
    design = korvel.HardwareDesign(str(netlist), str(order), {}, liberty=liberty)
    ports = design.ports
    rows = []
    for t in range(len(stim[0]) if stim else 0):
        for k, c in enumerate(cells):
            if c.inputs:
                setattr(ports, f"i{k}", stim[k][t])
        design.eval()
        rows.append([int(getattr(ports, f"o{k}")[0]) if c.outputs else 0 for k, c in enumerate(cells)])
    return rows


def run_icarus(directory, sources, cells, stim) -> list[list[int | None]]:
    """Per step and cell, the output bits (None where Icarus has x or z)."""
    steps = len(stim[0]) if stim else 0
    width = sum(len(c.inputs) for c in cells)
    outs = sum(len(c.outputs) for c in cells)
    lines = ["module tb;", f"  reg [{max(width, 1) - 1}:0] v [0:{steps - 1}];",
             f"  reg [{max(width, 1) - 1}:0] i;", f"  wire [{max(outs, 1) - 1}:0] o;", "  integer t;"]
    at_in = at_out = 0
    for k, c in enumerate(cells):
        conns = [f".{p}(i[{at_in + j}])" for j, p in enumerate(c.inputs)]
        conns += [f".{p}(o[{at_out + j}])" for j, p in enumerate(c.outputs)]
        at_in += len(c.inputs)
        at_out += len(c.outputs)
        lines.append(f"  {c.reference} u{k} ({', '.join(conns)});")
    lines += ['  initial begin', '    $readmemb("stim.mem", v);',
              f'    for (t = 0; t < {steps}; t = t + 1) begin i = v[t]; #1 $display("%b", o); end',
              '  end', 'endmodule']
    (directory / "tb.v").write_text("\n".join(lines) + "\n")
    mem = []
    for t in range(steps):
        bits = []
        for k, c in enumerate(cells):
            bits += [(stim[k][t] >> j) & 1 for j in range(len(c.inputs))]
        mem.append("".join(str(b) for b in reversed(bits)) or "0")
    (directory / "stim.mem").write_text("\n".join(mem) + "\n")
    subprocess.run(["iverilog", "-g2012", "-o", str(directory / "tb.vvp"), str(directory / "tb.v"),
                    *map(str, sources)], check=True, capture_output=True, cwd=directory)
    run = subprocess.run(["vvp", "-n", str(directory / "tb.vvp")], check=True, capture_output=True, text=True,
                         cwd=directory)
    rows = []
    for line in run.stdout.split():
        bits = line[::-1]
        row, at = [], 0
        for c in cells:
            value = 0
            for j in range(len(c.outputs)):
                b = bits[at + j]
                if b not in "01":
                    value = None
                    break
                value |= int(b) << j
            at += len(c.outputs)
            row.append(value)
        rows.append(row)
    return rows


def mismatches(cells, stim, want, got, limit=10) -> list[str]:
    out = []
    for t, (w, g) in enumerate(zip(want, got)):
        for k, c in enumerate(cells):
            if w[k] is not None and w[k] != g[k]:
                out.append(f"{c.name} step {t}: inputs {dict(zip(c.inputs, _bits(stim[k][t])))}: "
                           f"Yosys {dict(zip(c.outputs, _bits(w[k])))}, korvel {dict(zip(c.outputs, _bits(g[k])))}")
                if len(out) >= limit:
                    return out
    return out


def _bits(v: int) -> list[int]:
    return [(v >> j) & 1 for j in range(32)]
