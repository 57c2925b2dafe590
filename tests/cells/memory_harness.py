"""Differential testing of unmerged memories ($memrd, $memrd_v2, $memwr,
$memwr_v2, $meminit, $meminit_v2): korvel against Icarus Verilog running
the $mem_v2 that Yosys's own `memory_collect` makes of the same cells.

A batch is a list of random memories.  Each becomes cells of one netlist
(every pin a top-level port, the memory declared in the module's `memories`
section as `write_json` writes it, MEMIDs named as `flatten` names them) in a
shuffled cell order.  korvel loads that netlist; Yosys reads it, runs
`memory_collect` and writes it again, and the collected `$mem_v2` cells
become a testbench over simlib.v.  Both get the same stimulus: per step and
memory either new values on the data inputs or one flip of a clock or
asynchronous reset, never both.  Bits the model leaves undefined (reads
outside the memory, words never written or initialised, collisions) match
any korvel value.
"""

from __future__ import annotations

import json
import random
import shutil
import subprocess
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

import korvel
from korvel import PortConfig
from word_harness import SIMLIB, TOOL_ENV, Result

def available() -> bool:
    return all(shutil.which(t) for t in ("iverilog", "vvp", "yosys")) and SIMLIB.exists()


def _bin(value: int, width: int) -> str:
    return format(value & ((1 << width) - 1), f"0{width}b") if width else ""


@dataclass
class Memory:
    """One memory: its declaration and cells.  Cells are (type, parameters as
    JSON text, pins {name: (direction, width or constant bits)})."""

    name: str
    size: int
    offset: int
    width: int
    cells: list[tuple[str, dict[str, str], dict[str, tuple[str, object]]]] = field(default_factory=list)
    clocks: list[bool] = field(default_factory=list)  # the polarity each clock net is mostly used with


def random_memory(rng: random.Random, name: str) -> Memory:
    size = rng.randint(1, 12)
    offset = rng.randint(-3, 3)
    width = rng.randint(1, 8) if rng.random() < 0.85 else rng.randint(60, 70)
    abits = max(1, (size + abs(offset) - 1).bit_length()) + rng.randint(0, 1)
    if offset < 0 and rng.random() < 0.5:
        abits = 32  # a negative address wraps to the memory's first words
    m = Memory(name, size, offset, width)
    memid = "\\" + name
    clocks = m.clocks = [rng.randint(0, 1) == 1 for _ in range(rng.randint(1, 2))]
    wr_v2 = rng.random() < 0.7
    nwr = rng.choice([0, 1, 1, 2, 2, 3])
    ids = rng.sample(range(6), nwr)  # PORTID or PRIORITY, not in cell order
    writes = []
    for j in range(nwr):
        # An asynchronous write port only alone: next to another write port,
        # the model rewrites its data whenever an output changes, so it wins
        # or loses a collision by the number of reruns.
        clocked = nwr > 1 or rng.random() < 0.7
        clk = rng.randrange(len(clocks))
        pol = clocks[clk] if rng.random() < 0.8 else not clocks[clk]
        writes.append((clocked, clk, pol, ids[j]))
        p = {"MEMID": memid, "ABITS": _bin(abits, 32), "WIDTH": _bin(width, 32),
             "CLK_ENABLE": _bin(clocked, 1), "CLK_POLARITY": _bin(pol, 1)}
        if wr_v2:
            p.update({"PORTID": _bin(ids[j], 32), "PRIORITY_MASK": _bin(0, 6)})
        else:
            p["PRIORITY"] = _bin(ids[j], 32)
        pins = {"CLK": ("clock", clk if clocked else "0"), "EN": ("input", width), "ADDR": ("input", abits),
                "DATA": ("input", width)}
        m.cells.append(("$memwr_v2" if wr_v2 else "$memwr", p, pins))
    for _ in range(rng.randint(1, 3)):
        v2 = rng.random() < 0.6
        clocked = rng.random() < 0.6
        clk = rng.randrange(len(clocks))
        pol = clocks[clk] if rng.random() < 0.8 else not clocks[clk]
        p = {"MEMID": memid, "ABITS": _bin(abits, 32), "WIDTH": _bin(width, 32),
             "CLK_ENABLE": _bin(clocked, 1), "CLK_POLARITY": _bin(pol, 1)}
        # Transparency only towards clocked write ports of the same clock.
        same = [w for w in writes if clocked and w[0] and w[1] == clk and w[2] == pol]
        pins: dict[str, tuple[str, object]] = {"CLK": ("clock", clk if clocked else "x"),
                                                "EN": ("input", 1) if clocked else ("const", "1" if v2 else "x")}
        if v2:
            mask = 0
            for w in same:
                if rng.random() < 0.6:
                    mask |= 1 << w[3]
            p.update({"TRANSPARENCY_MASK": _bin(mask, 6), "COLLISION_X_MASK": _bin(0, 6),
                      "ARST_VALUE": _bin(rng.getrandbits(width), width),
                      "SRST_VALUE": _bin(rng.getrandbits(width), width),
                      "INIT_VALUE": "x" * width, "CE_OVER_SRST": _bin(rng.randint(0, 1), 1)})
            pins["ARST"] = ("reset", 1) if clocked and rng.random() < 0.5 else ("const", "0")
            pins["SRST"] = ("input", 1) if clocked and rng.random() < 0.5 else ("const", "0")
        else:
            p["TRANSPARENT"] = _bin(clocked and rng.random() < 0.6, 32)
        pins["ADDR"] = ("input", abits)
        pins["DATA"] = ("output", width)
        m.cells.append(("$memrd_v2" if v2 else "$memrd", p, pins))
    # Often one init of every word first (fewer undefined reads), then small
    # overlapping ones.
    full = rng.random() < 0.6
    for k in range(rng.randint(0, 2) + full):
        v2 = rng.random() < 0.7
        words = rng.randint(1, 3)
        at = rng.randint(min(0, offset), size + offset)
        if full and k == 0:
            words, at = size, offset
        p = {"MEMID": memid, "ABITS": _bin(32, 32), "WIDTH": _bin(width, 32), "WORDS": _bin(words, 32),
             "PRIORITY": _bin(rng.randint(0, 20) * 2 + k if k or not full else 0, 32)}
        pins = {"ADDR": ("const", _bin(at, 32)), "DATA": ("const", _bin(rng.getrandbits(words * width), words * width))}
        if v2:
            pins["EN"] = ("const", _bin(rng.getrandbits(width) | rng.getrandbits(width), width))
        m.cells.append(("$meminit_v2" if v2 else "$meminit", p, pins))
    return m


def _netlist(memories: list[Memory], rng: random.Random):
    """The korvel netlist, and per memory its input ports by role."""
    ports, cells, netnames, memdecl = {}, {}, {}, {}
    next_net = [2]
    roles = []

    def port(name, direction, width):
        bits = list(range(next_net[0], next_net[0] + width))
        next_net[0] += width
        ports[name] = {"direction": direction, "bits": bits}
        netnames[name] = {"hide_name": 0, "bits": bits, "attributes": {}}
        return bits

    for k, m in enumerate(memories):
        memdecl[m.name] = {"hide_name": 0, "attributes": {}, "width": m.width, "start_offset": m.offset,
                           "size": m.size}
        r = {"clock": [], "reset": [], "data": [], "out": [], "range": {}, "async": []}
        clock_bits = [port(f"m{k}_clk{c}", "input", 1) for c in range(len(m.clocks))]
        r["clock"] = [f"m{k}_clk{c}" for c in range(len(m.clocks))]
        for n, (type_, params, pins) in enumerate(m.cells):
            conns, dirs = {}, {}
            if type_.startswith("$memwr") and params["CLK_ENABLE"] == "0":
                r["async"].append([f"m{k}_c{n}_{pin}" for pin in ("EN", "ADDR", "DATA")])
            for pin, (role, what) in pins.items():
                name = f"m{k}_c{n}_{pin}"
                if role == "const":
                    conns[pin] = list(reversed(what))
                    dirs[pin] = "input"
                elif role == "clock":
                    conns[pin] = clock_bits[what] if isinstance(what, int) else [what]
                    dirs[pin] = "input"
                elif role == "output":
                    conns[pin] = port(name, "output", what)
                    dirs[pin] = "output"
                    r["out"].append(name)
                else:
                    conns[pin] = port(name, "input", what)
                    dirs[pin] = "input"
                    r["reset" if role == "reset" else "data"].append(name)
                    if pin == "ADDR":
                        r["range"][name] = (m.offset, m.size)
            cells[f"{m.name}.c{n}"] = {"hide_name": 0, "type": type_, "parameters": params, "attributes": {},
                                       "port_directions": dirs, "connections": conns}
        roles.append(r)
    netlist = {"creator": "korvel memory tests", "modules": {"top": {
        "attributes": {"top": "00000000000000000000000000000001"}, "ports": ports, "cells": cells,
        "memories": memdecl, "netnames": netnames}}}
    names = list(cells)
    rng.shuffle(names)
    order = "module top\n" + "".join(f"  cell {n}\n" for n in names)
    return netlist, order, roles


def _collected_testbench(collected: dict, steps: list[dict[str, int]]) -> tuple[str, list[str]]:
    """A testbench of the collected `$mem_v2` cells over the netlist's ports."""
    top = collected["modules"]["top"]
    where = {}
    for name, p in top["ports"].items():
        for i, b in enumerate(p["bits"]):
            where[b] = f"{name}[{i}]"
    lines = ["module tb;"]
    outs = []
    for name, p in top["ports"].items():
        w = len(p["bits"])
        if p["direction"] == "input":
            lines.append(f"  reg [{w - 1}:0] {name};")
        else:
            lines.append(f"  wire [{w - 1}:0] {name};")
            outs.append(name)

    def sig(bits):
        parts = [where[b] if isinstance(b, int) else f"1'b{b}" for b in reversed(bits)]
        return "{" + ", ".join(parts) + "}" if parts else "1'b0"

    cells = collected["modules"]["top"]["cells"]
    for n, (cname, cell) in enumerate(cells.items()):
        assert cell["type"] == "$mem_v2", cell["type"]
        params = []
        for k, v in cell["parameters"].items():
            if k == "MEMID" or v == "":
                continue
            params.append(f".{k}({v})" if isinstance(v, int) else f".{k}({len(v)}'b{v})")
        conns = []
        for pin, bits in cell["connections"].items():
            conns.append(f".{pin}({sig(bits)})")
        lines.append(f"  \\$mem_v2 #({', '.join(params)}) u{n} ({', '.join(conns)});")
    lines.append("  initial begin")
    for step in steps:
        for name, value in step.items():
            w = len(top["ports"][name]["bits"])
            lines.append(f"    {name} = {w}'b{_bin(value, w)};")
        fmt = " ".join(["%b"] * len(outs))
        lines.append(f'    #1 $display("{fmt}", {", ".join(outs)});')
    lines += ["  end", "endmodule"]
    return "\n".join(lines) + "\n", outs


def _stimulus(rng, memories, roles, widths, count):
    state = {name: 0 for r in roles for group in ("clock", "reset", "data") for name in r[group]}
    steps = [dict(state)]
    for _ in range(count - 1):
        change = {}
        for r in roles:
            controls = r["clock"] + r["reset"]
            if rng.random() < 0.5 and controls:
                pin = rng.choice(r["clock"] if rng.random() < 0.85 or not r["reset"] else r["reset"])
                change[pin] = state[pin] ^ 1
            else:
                for pin in r["data"]:
                    if rng.random() < 0.7:
                        w = widths[pin]
                        v = rng.getrandbits(w)
                        if pin in r["range"] and rng.random() < 0.85:  # mostly inside the memory
                            first, size = r["range"][pin]
                            v = first + rng.randrange(size)
                        if pin.endswith("_EN") and w > 1 and rng.random() < 0.5:
                            v = (1 << w) - 1 if rng.random() < 0.7 else 0
                        change[pin] = v
                # Ports meeting at one address: collisions, transparency.
                addrs = list(r["range"])
                for pin in addrs:
                    if rng.random() < 0.35:
                        other = rng.choice(addrs)
                        change[pin] = change.get(other, state[other])
                # An asynchronous write port sees one of its inputs change at
                # a time: Icarus may run the model between the updates of
                # several (and write with the new enable at the old address).
                for group in r["async"]:
                    keep = rng.choice(group)
                    for pin in group:
                        if pin != keep:
                            change.pop(pin, None)
        state.update(change)
        steps.append(change)
    return steps


def run_batch(memories: list[Memory], steps: int, seed: int) -> Result:
    rng = random.Random(seed)
    netlist, order, roles = _netlist(memories, rng)
    top = netlist["modules"]["top"]
    widths = {n: len(p["bits"]) for n, p in top["ports"].items()}
    stim = _stimulus(rng, memories, roles, widths, steps)
    res = Result(instances=len(memories), steps=steps)
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        (work / "netlist.json").write_text(json.dumps(netlist))
        (work / "order.txt").write_text(order)
        done = subprocess.run(["yosys", "-q", "-p", "read_json netlist.json; memory_collect; write_json collected.json"],
                              cwd=work, capture_output=True, text=True, env=TOOL_ENV)
        assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
        collected = json.loads((work / "collected.json").read_text())
        tb, outs = _collected_testbench(collected, stim)
        (work / "tb.v").write_text(tb)
        subprocess.run(["iverilog", "-g2012", "-o", "sim", "tb.v", str(SIMLIB)], cwd=work, check=True,
                       capture_output=True, env=TOOL_ENV)
        out = subprocess.run(["vvp", "-n", "sim"], cwd=work, check=True, capture_output=True, text=True,
                             env=TOOL_ENV).stdout
        rows = [line.split() for line in out.splitlines() if line and line[0] in "01xzXZ"]
        assert len(rows) == len(stim), out[-2000:]
        config = {n: PortConfig(shape=(1, w), dtype=np.uint8) for n, w in widths.items()}
        design = korvel.HardwareDesign(str(work / "netlist.json"), str(work / "order.txt"), config)
    ports = design.ports
    for k, step in enumerate(stim):
        for name, value in step.items():
            setattr(ports, name, np.array([(value >> i) & 1 for i in range(widths[name])], dtype=np.uint8))
        design.eval()
        for col, name in enumerate(outs):
            want = rows[k][col][::-1]
            got = getattr(ports, name)
            for i in range(widths[name]):
                if want[i] in "xzXZ":
                    res.undefined_bits += 1
                    continue
                res.compared_bits += 1
                if int(want[i]) != int(got[i]):
                    res.mismatch_count += 1
                    if len(res.mismatches) < 20:
                        res.mismatches.append(f"step {k} {name}: want {rows[k][col]} "
                                              f"got {''.join(str(int(b)) for b in got[::-1])}")
                    break
    return res


def describe(m: Memory) -> str:
    cells = "; ".join(f"{t} {p}" for t, p, _ in m.cells)
    return f"{m.name}: {m.size} x {m.width} from {m.offset}: {cells}"
