"""Every cell of the sky130_fd_sc_hd library against Yosys's reading of it.

All computing cells run at once in one netlist (see liberty_harness.py).  The
clock gates, which Yosys 0.23 cannot read (their output is a
`state_function` of a statetable), run against the integrated clock gate's
textbook model: a latch open while CLK is 0 on GATE (or GATE | SCE), and
GCLK = CLK & latch.  Latches with a clear or preset run against a model written
from their `latch` group: Yosys 0.23 reads such a latch wrongly (its model
loads `enable | clear` into the latch while `enable` is 1, so Q follows the
enable, not 0, while clear is active).
"""

from __future__ import annotations

import gzip
import os
import pathlib
import random
import re
import subprocess

import pytest

import korvel
from liberty_harness import (HAVE_TOOLS, CellModel, mismatches, run_icarus, run_korvel, stimulus, write_netlist,
                             yosys_models)

SKY130 = pathlib.Path(__file__).resolve().parent / "data" / "liberty" / "sky130" / "sky130_fd_sc_hd__tt_025C_1v80.lib.gz"

pytestmark = [pytest.mark.skipif(not HAVE_TOOLS, reason="needs yosys and iverilog")]

CLOCK_GATE = """module {name}(CLK, GATE, {test}GCLK);
  input CLK;
  input GATE;{test_in}
  output GCLK;
  reg m;
  always @* if (!CLK) m = GATE{test_or};
  assign GCLK = CLK & m;
endmodule
"""


def to_verilog(function: str) -> str:
    """A Liberty function of sky130's simple forms as a Verilog expression."""
    text = function.strip('"').replace("!", "~").replace("*", "&").replace("+", "|")
    return re.sub(r"(\w+)'", r"~\1", text)


def latch_model(name: str, block: str, model: CellModel) -> str:
    """The Verilog model of a latch cell with clear or preset, from its latch group."""
    group = re.search(r"latch\s*\(([^)]*)\)\s*\{(.*?)\}", block, re.S)
    iq, iqn = [v.strip().strip('"') for v in group.group(1).split(",")]
    attrs = dict(re.findall(r'(\w+)\s*:\s*"([^"]*)"', group.group(2)))
    functions = {}
    for pin in model.outputs:
        m = re.search(r'pin\s*\(\s*"?' + pin + r'"?\s*\)\s*\{.*?function\s*:\s*"([^"]*)"', block, re.S)
        functions[pin] = m.group(1)
    lines = [f"module {name}({', '.join(model.inputs + model.outputs)});"]
    lines += [f"  input {p};" for p in model.inputs] + [f"  output {p};" for p in model.outputs]
    lines += [f"  reg {iq};", f"  wire {iqn} = ~{iq};", "  always @*"]
    cond = "if"
    if "clear" in attrs:
        lines.append(f"    {cond} ({to_verilog(attrs['clear'])}) {iq} = 0;")
        cond = "else if"
    if "preset" in attrs:
        lines.append(f"    {cond} ({to_verilog(attrs['preset'])}) {iq} = 1;")
        cond = "else if"
    lines.append(f"    {cond} ({to_verilog(attrs['enable'])}) {iq} = {to_verilog(attrs['data_in'])};")
    lines += [f"  assign {p} = {to_verilog(f)};" for p, f in functions.items()]
    return "\n".join(lines) + "\nendmodule\n"


def cell_blocks(text: str) -> dict[str, str]:
    starts = [(m.start(), m.group(1)) for m in re.finditer(r'^\s*cell\s*\(\s*"?([^")]+)"?\s*\)', text, re.M)]
    return {name: text[a:b] for (a, name), (b, _) in zip(starts, starts[1:] + [(len(text), "")])}


@pytest.fixture(scope="module")
def sky130(tmp_path_factory):
    directory = tmp_path_factory.mktemp("sky130")
    plain = directory / "sky130.lib"
    plain.write_bytes(gzip.decompress(SKY130.read_bytes()))
    models_path, models = yosys_models(plain, directory)
    blocks = cell_blocks(plain.read_text())
    return directory, models_path, models, blocks


def test_every_computing_cell_matches_yosys(sky130):
    directory, models_path, models, blocks = sky130
    cells, extra = [], []
    for name, block in blocks.items():
        if "three_state" in block:
            continue  # not two-valued: refused (test_three_state_cells_are_refused)
        if name in models and re.search(r"latch\s*\(", block) and re.search(r"\b(clear|preset)\s*:", block):
            source = latch_model("ref_" + name, block, models[name])
            extra.append(source)
            cells.append(CellModel(name, source.split("\n", 1)[1]))
            cells[-1].reference = "ref_" + name
        elif name in models:
            model = models[name]
            if model.outputs:
                cells.append(model)
        elif "clock_gating_integrated_cell" in block:
            scan = "SCE" in block
            source = CLOCK_GATE.format(name=name, test="SCE, " if scan else "", test_in="\n  input SCE;" if scan else "",
                                       test_or=" | SCE" if scan else "")
            extra.append(source)
            cells.append(CellModel(name, source.split("\n", 1)[1]))
    # Every cell with a function, ff, latch, statetable or clock-gating group.
    assert len(cells) > 300
    sample = os.environ.get("KORVEL_EXHAUSTIVE") != "1"
    rng = random.Random(130)
    steps = 400 if sample else 1500
    stim = [stimulus(c, steps, rng) for c in cells]
    gates = directory / "clock_gates.v"
    gates.write_text("".join(extra))
    netlist, order = write_netlist(directory, cells)
    got = run_korvel(netlist, order, cells, stim, str(SKY130))
    want = run_icarus(directory, [models_path, gates], cells, stim)
    assert len(want) == steps
    bad = mismatches(cells, stim, want, got)
    assert not bad, "\n".join(bad)
    # The comparison saw values: every sequential cell was loaded at some step.
    for k, c in enumerate(cells):
        assert any(row[k] is not None for row in want), c.name


def test_three_state_cells_are_refused(sky130, tmp_path):
    directory, models_path, models, blocks = sky130
    model = models["sky130_fd_sc_hd__ebufn_1"]
    netlist, order = write_netlist(tmp_path, [model])
    with pytest.raises(RuntimeError, match="Unsupported cell `sky130_fd_sc_hd__ebufn_1`") as info:
        korvel.HardwareDesign(str(netlist), str(order), {}, liberty=str(SKY130))
    notes = "\n".join(getattr(info.value, "__notes__", []))
    assert "three-state" in notes and "cell_mapping" in notes
    # The documented way out: map it onto a cell korvel simulates.
    design = korvel.HardwareDesign(str(netlist), str(order), {}, liberty=str(SKY130),
                                   cell_mapping={"sky130_fd_sc_hd__ebufn_1": ("sky130_fd_sc_hd__buf_1",
                                                                              {"A": "A", "TE_B": "TE_B", "Z": "X"})})
    assert design is not None


@pytest.mark.parametrize("instance, loads", [
    ("sky130_fd_sc_hd__conb_1 t (.HI(h), .LO());", True),        # an unused tie output, as layout leaves it
    ("sky130_fd_sc_hd__nand2_1 t (.A(a), .B(), .Y(h));", False),  # a floating input
])
def test_netlists_with_unconnected_pins_as_yosys_writes_them(tmp_path, instance, loads):
    (tmp_path / "t.v").write_text(f"module top(input a, output h);\n  {instance}\nendmodule\n")
    with gzip.open(SKY130, "rt") as f:
        (tmp_path / "sky.lib").write_text(f.read())
    subprocess.run(["yosys", "-q", "-p", "read_liberty -lib sky.lib; read_verilog t.v; hierarchy -top top; "
                    "write_json t.json; tee -q -o t.torder torder"], check=True, capture_output=True, cwd=tmp_path)
    args = (str(tmp_path / "t.json"), str(tmp_path / "t.torder"), {})
    if not loads:
        with pytest.raises(RuntimeError, match=r"^Input `B` of cell `t` is not connected"):
            korvel.HardwareDesign(*args, liberty=str(SKY130))
        return
    design = korvel.HardwareDesign(*args, liberty=str(SKY130))
    design.eval()
    assert int(design.ports.h[0]) == 1
