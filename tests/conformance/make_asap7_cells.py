"""Writes tests/data/asap7_cells.lib: ASAP7 cells as a Liberty library, written
from the cell functions korvel's built-in ASAP7 kinds implement, every cell
named `LIB_<name>` so that it never resolves to the built-in kind of the same
name.  Read with `liberty=`, the same netlist on `LIB_` names must simulate
exactly as on the built-in kinds (tests/test_liberty_asap7.py).

The combinational cells come from make_liberty.py's table; the sequential cells
from the library's own groups: flip-flops on either edge (with and without
scan), the flip-flop with asynchronous set and reset, the latches, and the
integrated clock gate in its `clock_gating_integrated_cell` form.

Run: python tests/conformance/make_asap7_cells.py
"""

from __future__ import annotations

import pathlib

from make_liberty import CELLS, SUFFIX

PREFIX = "LIB_"
LIB_PATH = pathlib.Path(__file__).resolve().parents[1] / "data" / "asap7_cells.lib"

# (name, inputs, outputs {pin: function}, group text)
SEQUENTIAL = [
    ("DFFHQNx1", ["CLK", "D"], {"QN": "IQN"}, 'ff (IQ, IQN) { clocked_on : "CLK"; next_state : "D"; }'),
    ("DFFHQx4", ["CLK", "D"], {"Q": "IQ"}, 'ff (IQ, IQN) { clocked_on : "CLK"; next_state : "D"; }'),
    ("DFFLQNx1", ["CLK", "D"], {"QN": "IQN"}, 'ff (IQ, IQN) { clocked_on : "!CLK"; next_state : "D"; }'),
    ("DFFLQx4", ["CLK", "D"], {"Q": "IQ"}, 'ff (IQ, IQN) { clocked_on : "!CLK"; next_state : "D"; }'),
    ("SDFHx1", ["CLK", "D", "SE", "SI"], {"QN": "IQN"},
     'ff (IQ, IQN) { clocked_on : "CLK"; next_state : "(D*!SE)+(SE*SI)"; }\n'
     '    test_cell () { ff (IQ, IQN) { clocked_on : "CLK"; next_state : "D"; } }'),
    ("SDFLx1", ["CLK", "D", "SE", "SI"], {"QN": "IQN"},
     'ff (IQ, IQN) { clocked_on : "!CLK"; next_state : "(D*!SE)+(SE*SI)"; }'),
    ("DFFASRHQNx1", ["CLK", "D", "RESETN", "SETN"], {"QN": "IQN"},
     'ff (IQ, IQN) { clocked_on : "CLK"; next_state : "D"; clear : "!RESETN"; preset : "!SETN";\n'
     '      clear_preset_var1 : H; clear_preset_var2 : L; }'),
    ("DHLx1", ["CLK", "D"], {"Q": "IQ"}, 'latch (IQ, IQN) { enable : "CLK"; data_in : "D"; }'),
    ("DLLx1", ["CLK", "D"], {"Q": "IQ"}, 'latch (IQ, IQN) { enable : "!CLK"; data_in : "D"; }'),
    ("ICGx1", ["CLK", "ENA", "SE"], {"GCLK": None}, 'clock_gating_integrated_cell : "latch_posedge_precontrol";'),
]
GATE_PINS = {"CLK": "clock_gate_clock_pin", "ENA": "clock_gate_enable_pin", "SE": "clock_gate_test_pin",
             "GCLK": "clock_gate_out_pin"}


def liberty_text() -> str:
    out = ["/* korvel: ASAP7 cells as Liberty groups, named LIB_<cell> (see make_asap7_cells.py). */",
           "library (asap7_cells) {", "  delay_model : table_lookup;", ""]
    for kind, name, inputs, outputs in CELLS:
        if kind == "DFFHQN":
            continue  # with its ff group below
        out.append(f"  cell ({PREFIX}{name}{SUFFIX}) {{")
        out += [f"    pin ({pin}) {{ direction : input; }}" for pin in inputs]
        out += [f"    pin ({pin}) {{ direction : output; function : \"{f}\"; }}" for pin, f in outputs.items()]
        out.append("  }")
    for name, inputs, outputs, group in SEQUENTIAL:
        out.append(f"  cell ({PREFIX}{name}{SUFFIX}) {{")
        out.append(f"    {group}")
        for pin in inputs:
            extra = f" {GATE_PINS[pin]} : true;" if name.startswith("ICG") else ""
            out.append(f"    pin ({pin}) {{ direction : input;{extra} }}")
        for pin, f in outputs.items():
            text = f" function : \"{f}\";" if f else f" {GATE_PINS[pin]} : true;"
            out.append(f"    pin ({pin}) {{ direction : output;{text} }}")
        out.append("  }")
    out.append("}")
    return "\n".join(out) + "\n"


def main() -> None:
    LIB_PATH.write_text(liberty_text())
    print(f"wrote {LIB_PATH}")


if __name__ == "__main__":
    main()
