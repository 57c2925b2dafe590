"""Differential testing of cell types against Yosys's own simulation models.

Many random instances of model cells go into one netlist: every pin of every
instance is wired to its own top-level port (pins wider than 64 bits are split
over several ports), so the instances are independent.  One seeded random
stimulus drives the whole netlist step by step, in Icarus Verilog running the
model file (one generated testbench per run) and in korvel through its Python
API; every output is compared after every step.

The harness is generic over the model file: `read_models` takes any Verilog
file of cell modules (`simcells.v`, `simlib.v`) and reads each module's ports
with their directions and widths; an `Instance` names the module, its
parameters and the width of each pin (for modules whose widths are
parameters).

Both simulators start from all zeros: korvel's nets are 0 when built, and the
testbench sets each instance's `reg` outputs (those listed in `Instance.regs`)
to 0 at time 0.  Stimulus starts at time 1, so an input leaving x for its
first value is an edge exactly when korvel counts an arrival at the active
level (its kept levels start inactive).
"""

from __future__ import annotations

import dataclasses
import json
import os
import pathlib
import random
import re
import shutil
import subprocess
import tempfile

import korvel

YOSYS_SHARE = pathlib.Path("/usr/share/yosys")
SIMCELLS = YOSYS_SHARE / "simcells.v"
SIMLIB = YOSYS_SHARE / "simlib.v"

# The reference tools run without the sanitizer run's preloaded runtime (it
# would instrument, and abort, iverilog itself).
TOOL_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def exhaustive() -> bool:
    """Full sweeps when KORVEL_EXHAUSTIVE=1, a representative sample otherwise."""
    return os.environ.get("KORVEL_EXHAUSTIVE", "") not in ("", "0")


def tools_available() -> bool:
    return shutil.which("iverilog") is not None and shutil.which("vvp") is not None


@dataclasses.dataclass
class Port:
    name: str
    direction: str  # "input" or "output"
    reg: bool       # an output declared `output reg`
    width: str      # the declared range's width expression ("1" when scalar)


def read_models(path: pathlib.Path = SIMCELLS) -> dict[str, list[Port]]:
    """Module name (e.g. `$_DFF_PP0_`) -> its ports in declaration order.

    Modules inside `ifdef` blocks are skipped: the simulator does not see them
    without the define (simcells.v keeps `$_FF_` behind SIMCELLS_FF)."""
    text = path.read_text()
    models: dict[str, list[Port]] = {}
    depth = 0
    module = None
    for line in text.splitlines():
        stripped = line.split("//")[0].strip()
        if stripped.startswith("`ifdef") or stripped.startswith("`ifndef"):
            depth += 1
        elif stripped.startswith("`endif"):
            depth -= 1
        m = re.match(r"module\s+\\(\S+)\s*(?:#\(.*)?\(?", stripped)
        if m and depth == 0:
            module = m.group(1)
            models[module] = []
            continue
        if stripped.startswith("endmodule"):
            module = None
            continue
        if module is None:
            continue
        d = re.match(r"(input|output)\s+(reg\s+|wire\s+)?(signed\s+)?(\[([^\]]*)\]\s*)?(.*);", stripped)
        if not d:
            continue
        width = "1"
        if d.group(5):
            hi, lo = d.group(5).split(":")
            width = f"({hi.strip()})-({lo.strip()})+1"
        for name in d.group(6).split(","):
            models[module].append(Port(name.strip(), d.group(1), bool(d.group(2) and "reg" in d.group(2)), width))
    return models


@dataclasses.dataclass
class Instance:
    type: str
    pins: dict[str, tuple[str, int]]          # pin -> (direction, width)
    parameters: dict[str, int] = dataclasses.field(default_factory=dict)
    regs: list[str] = dataclasses.field(default_factory=list)  # outputs to start at 0

    @classmethod
    def of_model(cls, name: str, ports: list[Port], widths: dict[str, int] | None = None, **kw):
        """An instance of a model with its declared pins; `widths` for ranged pins."""
        pins = {}
        for p in ports:
            w = 1 if p.width == "1" else (widths or {})[p.name]
            pins[p.name] = (p.direction, w)
        regs = [p.name for p in ports if p.reg]
        return cls(name, pins, regs=regs, **kw)


@dataclasses.dataclass
class Mismatch:
    step: int
    instance: int
    type: str
    pin: str
    expected: str
    got: str
    inputs: dict[str, str]

    def __str__(self):
        ins = ", ".join(f"{k}={v}" for k, v in self.inputs.items())
        return (f"step {self.step} instance {self.instance} {self.type}: {self.pin} expected {self.expected}, "
                f"got {self.got} (inputs {ins})")


def _chunks(width: int) -> list[tuple[int, int]]:
    """(offset, width) of the <= 64-bit ports one pin is split into."""
    return [(o, min(64, width - o)) for o in range(0, width, 64)] or [(0, 0)]


class Bench:
    """One batch of instances, one stimulus, both simulators."""

    def __init__(self, instances: list[Instance], steps: int, seed: int, toggle: float = 0.35,
                 model: pathlib.Path = SIMCELLS):
        self.instances = instances
        self.steps = steps
        self.model = model
        rnd = random.Random(seed)
        # Input bits: (instance, pin) -> list of per-step values; each bit flips
        # with probability `toggle` per step, so edges and quiet spells both occur.
        self.inputs: list[dict[str, list[int]]] = []
        for inst in instances:
            per_pin = {}
            for pin, (direction, width) in inst.pins.items():
                if direction != "input":
                    continue
                value = rnd.getrandbits(width) if width else 0
                values = []
                for _ in range(steps):
                    flips = 0
                    for b in range(width):
                        if rnd.random() < toggle:
                            flips |= 1 << b
                    value ^= flips
                    values.append(value)
                per_pin[pin] = values
            self.inputs.append(per_pin)

    # --- korvel ---------------------------------------------------------------

    def _netlist(self) -> tuple[dict, list[tuple[int, str, list[tuple[str, int, int]]]]]:
        ports, cells, netnames = {}, {}, {}
        layout = []  # (instance, pin, [(port, offset, width)])
        net = 2
        for k, inst in enumerate(self.instances):
            conns, dirs = {}, {}
            for pin, (direction, width) in inst.pins.items():
                bits = list(range(net, net + width))
                net += width
                conns[pin] = bits
                dirs[pin] = direction
                parts = []
                for offset, w in _chunks(width):
                    if w == 0:
                        continue
                    name = f"u{k}_{pin}_{offset}"
                    ports[name] = {"direction": direction, "bits": bits[offset:offset + w]}
                    netnames[name] = {"hide_name": 0, "bits": bits[offset:offset + w], "attributes": {}}
                    parts.append((name, offset, w))
                layout.append((k, pin, parts))
            cells[f"u{k}"] = {
                "hide_name": 0, "type": inst.type,
                "parameters": {p: format(v, "032b") for p, v in inst.parameters.items()},
                "attributes": {}, "port_directions": dirs, "connections": conns,
            }
        module = {"attributes": {"top": "00000000000000000000000000000001"}, "ports": ports, "cells": cells,
                  "netnames": netnames}
        return {"creator": "korvel cell tests", "modules": {"top": module}}, layout

    def run_korvel(self, directory: pathlib.Path) -> list[list[dict[str, int]]]:
        """Outputs per step per instance: pin -> value."""
        netlist, layout = self._netlist()
        (directory / "cells.json").write_text(json.dumps(netlist))
        order = "module top\n" + "".join(f"  cell u{k}\n" for k in range(len(self.instances)))
        (directory / "cells.torder").write_text(order)
        d = korvel.HardwareDesign(str(directory / "cells.json"), str(directory / "cells.torder"), {})
        drive = [(k, pin, parts) for k, pin, parts in layout if self.instances[k].pins[pin][0] == "input"]
        read = [(k, pin, parts) for k, pin, parts in layout if self.instances[k].pins[pin][0] == "output"]
        result = []
        for step in range(self.steps):
            for k, pin, parts in drive:
                v = self.inputs[k][pin][step]
                for name, offset, w in parts:
                    setattr(d.ports, name, (v >> offset) & ((1 << w) - 1))
            d.eval()
            outs: list[dict[str, int]] = [{} for _ in self.instances]
            for k, pin, parts in read:
                outs[k][pin] = sum(int(getattr(d.ports, name)[0]) << offset for name, offset, _ in parts)
            result.append(outs)
        return result

    # --- Icarus ---------------------------------------------------------------

    def _testbench(self) -> str:
        lines = ["`timescale 1ns/1ns", "module tb;"]
        for k, inst in enumerate(self.instances):
            for pin, (direction, width) in inst.pins.items():
                kind = "reg" if direction == "input" else "wire"
                lines.append(f"  {kind} [{max(width, 1) - 1}:0] u{k}_{pin};")
            params = ", ".join(f".{p}({v})" for p, v in inst.parameters.items())
            conns = ", ".join(f".{pin}(u{k}_{pin})" for pin in inst.pins)
            lines.append(f"  \\{inst.type} " + (f"#({params}) " if params else "") + f"u{k} ({conns});")
        lines.append("  integer step;")
        lines.append("  initial begin")
        for k, inst in enumerate(self.instances):
            for reg in inst.regs:
                lines.append(f"    u{k}.{reg} = 0;")
        for step in range(self.steps):
            lines.append("    #1;")
            for k, per_pin in enumerate(self.inputs):
                for pin, values in per_pin.items():
                    w = self.instances[k].pins[pin][1]
                    if w:
                        lines.append(f"    u{k}_{pin} = {w}'h{values[step]:x};")
            lines.append("    #1;")
            outs = [(k, pin, w) for k, inst in enumerate(self.instances)
                    for pin, (direction, w) in inst.pins.items() if direction == "output"]
            fmt = " ".join("%b" for _ in outs)
            args = ", ".join(f"u{k}_{pin}" for k, pin, _ in outs)
            lines.append(f'    $display("S {fmt}", {args});')
        lines.append("    $finish;")
        lines.append("  end")
        lines.append("endmodule")
        return "\n".join(lines) + "\n"

    def run_icarus(self, directory: pathlib.Path) -> list[list[dict[str, str]]]:
        """Outputs per step per instance: pin -> binary text (may hold x or z)."""
        (directory / "tb.v").write_text(self._testbench())
        subprocess.run(["iverilog", "-g2012", "-o", "sim", "tb.v", str(self.model)], cwd=directory, check=True,
                       capture_output=True, text=True, env=TOOL_ENV)
        run = subprocess.run(["vvp", "-n", "sim"], cwd=directory, check=True, capture_output=True, text=True,
                             env=TOOL_ENV)
        outs = [(k, pin) for k, inst in enumerate(self.instances)
                for pin, (direction, _) in inst.pins.items() if direction == "output"]
        result = []
        for line in run.stdout.splitlines():
            if not line.startswith("S "):
                continue
            fields = line.split()[1:]
            per: list[dict[str, str]] = [{} for _ in self.instances]
            for (k, pin), text in zip(outs, fields):
                per[k][pin] = text
            result.append(per)
        if len(result) != self.steps:
            raise RuntimeError(f"Icarus printed {len(result)} steps of {self.steps}:\n{run.stdout[-2000:]}")
        return result

    def compare(self) -> list[Mismatch]:
        with tempfile.TemporaryDirectory(prefix="korvel-cells-") as tmp:
            directory = pathlib.Path(tmp)
            ref = self.run_icarus(directory)
            got = self.run_korvel(directory)
        wrong = []
        for step in range(self.steps):
            for k, inst in enumerate(self.instances):
                for pin, text in ref[step][k].items():
                    width = inst.pins[pin][1]
                    mine = format(got[step][k][pin], f"0{width}b") if width else ""
                    if text.lower() != mine:
                        ins = {p: format(v[step], "b") for p, v in self.inputs[k].items()}
                        wrong.append(Mismatch(step, k, inst.type, pin, text, mine, ins))
        return wrong
