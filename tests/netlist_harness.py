"""Post-layout netlists in korvel against Icarus on the same netlist.

The reference runs the netlist file as the flow wrote it (power pins, fill
cells and all) under Icarus, with cell models from Yosys's reading of the
same Liberty file (`read_liberty`, each cell's functions as Verilog; latches with a
clear or preset and clock gates, which Yosys 0.23 misreads, as test_liberty_sky130
models them).  The
models gain the pins the netlist connects that the Liberty functions do not
name (power and ground pins), and a cell that computes nothing (fill, tap,
decap, diode) gets an empty model with the pins the netlist gives it.

Both sides see the same steps: with the clock low the inputs change one bit
a step, then the clock rises; the outputs are read after each step.  Outputs are compared
wherever Icarus has a value (a register without reset is x until loaded).
"""

from __future__ import annotations

import gzip
import os
import pathlib
import random
import re
import shutil
import subprocess

import korvel

HAVE_TOOLS = bool(shutil.which("yosys") and shutil.which("iverilog") and shutil.which("vvp"))
# The reference tools run without the sanitizer runtime that the sanitizer
# pass preloads into pytest: it would report the tools' own faults.
TOOL_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}

_INSTANCE = re.compile(r"^\s*(\\?[\w$\[\]]+)\s+(\\\S+|[\w$]+)\s*\((.*?)\);", re.M | re.S)
_PIN = re.compile(r"\.(\\\S+|[\w$]+)\s*\(")


def netlist_text(path: pathlib.Path) -> str:
    data = path.read_bytes()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    return data.decode()


def used_pins(text: str) -> dict[str, set[str]]:
    """Cell type -> the pins its instances connect, from the netlist text."""
    found: dict[str, set[str]] = {}
    for m in _INSTANCE.finditer(text):
        ctype = m.group(1)
        if ctype in ("module", "input", "output", "inout", "wire", "assign", "reg"):
            continue
        found.setdefault(ctype, set()).update(p.lstrip("\\") for p in _PIN.findall(m.group(3)))
    return found


def models(liberty: pathlib.Path, text: str, directory: pathlib.Path) -> pathlib.Path:
    """Verilog models of the cells `text` uses, with every pin it connects.

    Yosys's reading of the Liberty file, except where Yosys 0.23 reads a cell
    wrongly or not at all: latches with a clear or preset and integrated clock
    gates get the models test_liberty_sky130 holds them against."""
    from liberty_harness import CellModel
    from test_liberty_sky130 import CLOCK_GATE, cell_blocks, latch_model

    cache = directory / "liberty_models.v"
    plain = directory / "liberty.lib"
    if not cache.exists():
        data = liberty.read_bytes()
        plain.write_bytes(gzip.decompress(data) if data[:2] == b"\x1f\x8b" else data)
        subprocess.run(["yosys", "-q", "-p", f"read_liberty -ignore_miss_func {plain}; write_verilog -noattr {cache}"],
                       check=True, capture_output=True)
    library = {m.group(1): m.group(0) for m in
               re.finditer(r"^module (\S+)\((.*?)^endmodule", cache.read_text(), re.M | re.S)}
    blocks = cell_blocks(plain.read_text())
    out = []
    for ctype, pins in sorted(used_pins(text).items()):
        body = library.get(ctype)
        block = blocks.get(ctype, "")
        if body is not None and re.search(r"latch\s*\(", block) and re.search(r"\b(clear|preset)\s*:", block):
            body = latch_model(ctype, block, CellModel(ctype, body.split("\n", 1)[1]))
        elif body is None and "clock_gating_integrated_cell" in block:
            scan = "SCE" in block
            body = CLOCK_GATE.format(name=ctype, test="SCE, " if scan else "", test_in="\n  input SCE;" if scan else "",
                                     test_or=" | SCE" if scan else "")
        if body is None:
            ports = sorted(pins)
            out.append(f"module {ctype}({', '.join(ports)});\n" + "".join(f"  input {p};\n" for p in ports)
                       + "endmodule\n")
            continue
        header = re.match(r"module (\S+)\((.*?)\);", body, re.S)
        have = {p.strip() for p in header.group(2).split(",")}
        extra = sorted(pins - have)
        if extra:
            body = body.replace(header.group(0), f"module {ctype}({header.group(2)}, {', '.join(extra)});"
                                + "".join(f"\n  input {p};" for p in extra), 1)
        out.append(body.rstrip() + "\n")
    path = directory / "models.v"
    path.write_text("\n".join(out))
    return path


def stimulus(ports: dict[str, tuple[str, int]], cycles: int, seed: int, clock: str,
             reset: str | None, reset_level: int, reset_cycles: int = 3) -> list[dict[str, int]]:
    """Per step, the value of every input port.  A cycle: the clock falls, the inputs
    change one bit a step (a design may clock itself from an input bit, which must
    never move together with its data), then the clock rises.  The reset is held at
    `reset_level` for the first cycles; an input named ``ena`` held at 1; every other
    input takes a random value per cycle."""
    rng = random.Random(seed)
    values = {name: 0 for name, (direction, _) in ports.items() if direction == "input" and name != clock}
    steps = []
    for cycle in range(cycles):
        values[clock] = 0
        steps.append(dict(values))
        changes = []
        for name, (direction, width) in ports.items():
            if direction != "input" or name == clock:
                continue
            if name == reset:
                new = reset_level if cycle < reset_cycles else 1 - reset_level
            elif name == "ena":
                new = 1
            else:
                new = rng.getrandbits(width)
            changes += [(name, b, (new >> b) & 1) for b in range(width) if (values[name] >> b) & 1 != (new >> b) & 1]
        rng.shuffle(changes)
        for name, b, bit in changes:
            values[name] = values[name] & ~(1 << b) | (bit << b)
            steps.append(dict(values))
        values[clock] = 1
        steps.append(dict(values))
    return steps


def run_korvel(result: korvel.SynthResult, liberty, steps, outputs) -> list[dict[str, int]]:
    design = korvel.HardwareDesign(str(result.netlist), str(result.order), {}, liberty=liberty)
    rows = []
    for step in steps:
        for name, value in step.items():
            setattr(design.ports, name, value)
        design.eval()
        rows.append({name: int(getattr(design.ports, name)[0]) for name in outputs})
    return rows


def run_icarus(directory: pathlib.Path, netlist: pathlib.Path, models_v: pathlib.Path, top: str,
               ports: dict[str, tuple[str, int]], steps, outputs) -> list[dict[str, int | None]]:
    lines = ["`timescale 1ns/1ps", "module tb;"]
    conns = []
    for name, (direction, width) in ports.items():
        rng = f"[{width - 1}:0] " if width > 1 else ""
        if direction == "input":
            lines.append(f"  reg {rng}{name} = 0;")
        else:
            lines.append(f"  wire {rng}{name};")
        conns.append(f".{name}({name})")
    # The supply ports korvel left out are tied to their levels.
    header = re.search(r"module\s+" + re.escape(top) + r"\s*\((.*?)\);", netlist_text(netlist), re.S)
    for port in re.findall(r"[\w$]+", header.group(1)) if header else ():
        if port in ("VPWR", "VDD", "vccd1"):
            conns.append(f".{port}(1'b1)")
        elif port in ("VGND", "VSS", "vssd1"):
            conns.append(f".{port}(1'b0)")
    lines.append(f"  {top} dut ({', '.join(conns)});")
    lines.append("  initial begin")
    for step in steps:
        lines.append("    " + " ".join(f"{n} = {v};" for n, v in step.items()) + " #1;")
        lines.append('    $display("' + " ".join("%b" for _ in outputs) + '", ' + ", ".join(outputs) + ");")
    lines += ["  end", "endmodule"]
    tb = directory / "tb.v"
    tb.write_text("\n".join(lines) + "\n")
    plain = directory / "netlist.v"
    plain.write_text(netlist_text(netlist))
    subprocess.run(["iverilog", "-g2012", "-o", str(directory / "tb.vvp"), str(tb), str(plain), str(models_v)], env=TOOL_ENV,
                   check=True, capture_output=True, cwd=directory)
    run = subprocess.run(["vvp", "-n", str(directory / "tb.vvp")], env=TOOL_ENV, check=True, capture_output=True, text=True,
                         cwd=directory)
    rows = []
    for line in run.stdout.splitlines():
        if not line.strip():
            continue
        row = {}
        for name, bits in zip(outputs, line.split()):
            row[name] = int(bits, 2) if set(bits) <= {"0", "1"} else None
        rows.append(row)
    return rows


def mismatches(want, got, limit=10) -> list[str]:
    out = []
    for t, (w, g) in enumerate(zip(want, got)):
        for name, value in w.items():
            if value is not None and value != g[name]:
                out.append(f"step {t}: {name} Icarus {value:#x}, korvel {g[name]:#x}")
                if len(out) >= limit:
                    return out
    return out
