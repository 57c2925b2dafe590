"""Cell kinds from Liberty files: the `liberty=` keyword and every construct read.

tests/data/liberty_constructs.lib holds one small cell per construct; each case
below builds a netlist of one such cell, applies input steps and checks the
outputs after each.  sky130 and ASAP7 are covered by test_liberty_sky130.py
and test_liberty_asap7.py.
"""

from __future__ import annotations

import gzip
import itertools
import json
import pathlib
import random
import re
import shutil
import signal
import subprocess
import sys
import time

import numpy
import pytest

import korvel

DATA = pathlib.Path(__file__).parent / "data"
LIB = DATA / "liberty_constructs.lib"


def one_cell(directory: pathlib.Path, type_: str, pins: dict[str, tuple[str, int]]) -> tuple[str, str]:
    """A netlist of one cell of `type_`, every pin on a top-level port of its name."""
    ports, conns, net = {}, {}, 2
    for pin, (direction, width) in pins.items():
        bits = list(range(net, net + width))
        net += width
        ports[pin] = {"direction": direction, "bits": bits}
        conns[pin] = bits
    module = {"attributes": {"top": "1"}, "ports": ports,
              "cells": {"u": {"hide_name": 0, "type": type_, "parameters": {}, "attributes": {},
                              "port_directions": {p: d for p, (d, _) in pins.items()}, "connections": conns}},
              "netnames": {p: {"hide_name": 0, "bits": b["bits"], "attributes": {}} for p, b in ports.items()}}
    netlist = directory / "one.json"
    netlist.write_text(json.dumps({"modules": {"top": module}}))
    order = directory / "one.torder"
    order.write_text("module top\n  cell u\n")
    return str(netlist), str(order)


def io(inputs: str, outputs: str, widths: dict[str, int] | None = None) -> dict[str, tuple[str, int]]:
    widths = widths or {}
    return {**{p: ("input", widths.get(p, 1)) for p in inputs.split()},
            **{p: ("output", widths.get(p, 1)) for p in outputs.split()}}


COMBINATIONAL = [
    ("OPS", "A B C", {"Y1": lambda a, b, c: (a & b) | (1 - c), "Y2": lambda a, b, c: (a ^ b) & (1 - c),
                      "Y3": lambda a, b, c: a | (b & c), "Y4": lambda a, b, c: 1}),
    ("WIDE", "A B C D E F G", {"Y": lambda *v: sum(v) & 1}),
    ("MUX4", "A0 A1 A2 A3 S0 S1", {"Y": lambda a0, a1, a2, a3, s0, s1: (a0, a1, a2, a3)[s0 + 2 * s1]}),
]


@pytest.mark.parametrize("cell, inputs, functions", COMBINATIONAL, ids=[c[0] for c in COMBINATIONAL])
def test_combinational_cells_compute_their_functions(tmp_path, cell, inputs, functions):
    pins = io(inputs, " ".join(functions))
    d = korvel.HardwareDesign(*one_cell(tmp_path, cell, pins), {}, liberty=str(LIB))
    names = inputs.split()
    for values in itertools.product((0, 1), repeat=len(names)):
        for n, v in zip(names, values):
            setattr(d.ports, n, v)
        d.eval()
        for out, f in functions.items():
            assert int(getattr(d.ports, out)[0]) == f(*values), (cell, values, out)


# (cell, pins, steps: (inputs to set, outputs expected after the settle))
SEQUENCES = [
    ("MUX4", io("A0 A1 A2 A3 S0 S1", "Y"), [
        ({"A2": 1}, {"Y": 0}), ({"S1": 1}, {"Y": 1}), ({"S0": 1}, {"Y": 0}), ({"A3": 1}, {"Y": 1}),
        ({"S1": 0, "A1": 1}, {"Y": 1}),
    ]),
    ("INV2", io("A", "Y", {"A": 2, "Y": 2}), [({"A": 0b01}, {"Y": 0b10}), ({"A": 0b11}, {"Y": 0b00})]),
    ("BUNDLE", io("A", "Q0 Q1"), [({"A": 1}, {"Q0": 1, "Q1": 0}), ({"A": 0}, {"Q0": 0, "Q1": 1})]),
    # Outputs keep their value until the first event; clear and preset are
    # levels; both active: clear_preset_var1/2 (L, L).
    ("DFFRS", io("CK D RN SN", "Q QN"), [
        ({"RN": 1, "SN": 1, "D": 1}, {"Q": 0, "QN": 0}),
        ({"CK": 1}, {"Q": 1, "QN": 0}),
        ({"CK": 0, "D": 0}, {"Q": 1, "QN": 0}),
        ({"CK": 1}, {"Q": 0, "QN": 1}),
        ({"SN": 0}, {"Q": 1, "QN": 0}),
        ({"RN": 0}, {"Q": 0, "QN": 0}),
        ({"SN": 1}, {"Q": 0, "QN": 1}),
        ({"RN": 1, "D": 1}, {"Q": 0, "QN": 1}),
    ]),
    # Falling edge (CK'), next state from IQ and IQN.
    ("TFF", io("CK T", "Q"), [
        ({"CK": 1, "T": 1}, {"Q": 0}), ({"CK": 0}, {"Q": 1}), ({"CK": 1}, {"Q": 1}), ({"CK": 0}, {"Q": 0}),
        ({"CK": 1, "T": 0}, {"Q": 0}), ({"CK": 0}, {"Q": 0}),
    ]),
    # The cell's own next_state counts, not its test_cell's.
    ("SDFF", io("CK D SE SI", "Q"), [
        ({"D": 1}, {"Q": 0}), ({"CK": 1}, {"Q": 1}), ({"CK": 0, "SE": 1}, {"Q": 1}), ({"CK": 1}, {"Q": 0}),
    ]),
    ("LATR", io("G D R", "Q"), [
        ({"G": 1, "D": 1}, {"Q": 1}), ({"D": 0}, {"Q": 0}), ({"G": 0, "D": 1}, {"Q": 0}),
        ({"G": 1}, {"Q": 1}), ({"R": 1}, {"Q": 0}), ({"R": 0}, {"Q": 1}),
    ]),
    # Statetable with a rising-edge row: a flip-flop.
    ("STFF", io("CK D", "Q"), [
        ({"D": 1}, {"Q": 0}), ({"CK": 1}, {"Q": 1}), ({"D": 0}, {"Q": 1}), ({"CK": 0}, {"Q": 1}),
        ({"CK": 1}, {"Q": 0}),
    ]),
    ("SRLAT", io("S R", "Q"), [
        ({"S": 1}, {"Q": 1}), ({"S": 0}, {"Q": 1}), ({"R": 1}, {"Q": 0}), ({"S": 1}, {"Q": 0}),
        ({"R": 0}, {"Q": 1}),
    ]),
    ("CG_POS", io("CK E", "GCK"), [
        ({"E": 1}, {"GCK": 0}), ({"CK": 1}, {"GCK": 1}), ({"E": 0}, {"GCK": 1}), ({"CK": 0}, {"GCK": 0}),
        ({"CK": 1}, {"GCK": 0}),
    ]),
    ("CG_LATCH", io("CK E", "GCK"), [
        ({"E": 1}, {"GCK": 0}), ({"CK": 1}, {"GCK": 1}), ({"E": 0}, {"GCK": 1}), ({"CK": 0}, {"GCK": 0}),
        ({"CK": 1}, {"GCK": 0}),
    ]),
    ("CG_POS_PRE", io("CK E TE", "GCK"), [
        ({"TE": 1}, {"GCK": 0}), ({"CK": 1}, {"GCK": 1}), ({"CK": 0, "TE": 0}, {"GCK": 0}), ({"CK": 1}, {"GCK": 0}),
    ]),
    ("CG_POS_POST", io("CK E TE", "GCK"), [
        ({"CK": 1}, {"GCK": 0}), ({"TE": 1}, {"GCK": 1}), ({"TE": 0}, {"GCK": 0}),
        ({"CK": 0, "E": 1}, {"GCK": 0}), ({"CK": 1}, {"GCK": 1}),
    ]),
    # Latch open while CK is 1; GCK = CK | !IQ.
    ("CG_NEG", io("CK E", "GCK"), [
        ({"CK": 1, "E": 1}, {"GCK": 1}), ({"CK": 0}, {"GCK": 0}), ({"E": 0}, {"GCK": 0}), ({"CK": 1}, {"GCK": 1}),
        ({"CK": 0}, {"GCK": 1}),
    ]),
    ("CG_NONE_POS", io("CK E", "GCK"), [
        ({"CK": 1}, {"GCK": 0}), ({"E": 1}, {"GCK": 1}), ({"CK": 0}, {"GCK": 0}),
    ]),
    ("CG_NONE_NEG", io("CK E", "GCK"), [
        ({"CK": 0, "E": 1}, {"GCK": 0}), ({"E": 0}, {"GCK": 1}), ({"CK": 1, "E": 1}, {"GCK": 1}),
    ]),
]


@pytest.mark.parametrize("cell, pins, steps", SEQUENCES, ids=[c[0] for c in SEQUENCES])
def test_cells_follow_their_groups(tmp_path, cell, pins, steps):
    d = korvel.HardwareDesign(*one_cell(tmp_path, cell, pins), {}, liberty=str(LIB))
    for k, (inputs, outputs) in enumerate(steps):
        for n, v in inputs.items():
            setattr(d.ports, n, v)
        d.eval()
        got = {n: int(getattr(d.ports, n)[0]) for n in outputs}
        assert got == outputs, f"{cell} step {k} after {inputs}"


@pytest.mark.parametrize("cell, pins, steps", SEQUENCES, ids=[c[0] for c in SEQUENCES])
def test_lanes_follow_the_same_groups(tmp_path, cell, pins, steps):
    """Each lane of a batch is exactly its own design: lane i runs the steps from i on."""
    lanes = len(steps)
    batch = korvel.BatchDesign(*one_cell(tmp_path, cell, pins), {}, liberty=str(LIB), lanes=lanes)
    singles = [korvel.HardwareDesign(*one_cell(tmp_path, cell, pins), {}, liberty=str(LIB)) for _ in range(lanes)]
    inputs = [p for p, (d, _) in pins.items() if d == "input"]
    state = [{p: 0 for p in inputs} for _ in range(lanes)]
    for t in range(2 * lanes):
        for lane in range(lanes):
            state[lane].update(steps[(t + lane) % lanes][0])
        for p in inputs:
            values = numpy.array([state[lane][p] for lane in range(lanes)])
            setattr(batch.ports, p, values)
            for lane, s in enumerate(singles):
                setattr(s.ports, p, int(values[lane]))
        batch.eval()
        for s in singles:
            s.eval()
        for p, (direction, _) in pins.items():
            if direction == "output":
                want = [int(getattr(s.ports, p)[0]) for s in singles]
                assert [int(v) for v in getattr(batch.ports, p)[:, 0]] == want, (cell, t, p)


def test_refused_cells_fail_when_used_with_a_way_out(tmp_path):
    for cell, pins in [("TBUF", io("A OE", "Z")), ("PAD", io("", "PAD")), ("MACRO", io("A", "Y"))]:
        with pytest.raises(RuntimeError, match=f"Unsupported cell `{cell}`") as info:
            korvel.HardwareDesign(*one_cell(tmp_path, cell, pins), {}, liberty=str(LIB))
        notes = " ".join(getattr(info.value, "__notes__", []))
        assert "cannot simulate with two values" in notes and "cell_mapping" in notes, cell
    # Mapped onto a cell korvel simulates, the netlist loads.
    mapping = {"TBUF": ("BUNDLE", {"A": "A", "OE": "OE", "Z": "Q0"})}
    d = korvel.HardwareDesign(*one_cell(tmp_path, "TBUF", io("A OE", "Z")), {}, liberty=str(LIB),
                              cell_mapping=mapping)
    d.ports.A = 1
    d.eval()
    assert int(d.ports.Z[0]) == 1


def test_summary_line_counts_ignored_cells(tmp_path, capsys):
    copy = tmp_path / "copy.lib"  # a file of its own: the library is read once per process
    copy.write_text(LIB.read_text())
    korvel.HardwareDesign(*one_cell(tmp_path, "OPS", io("A B C", "Y1")), {}, liberty=copy)
    err = capsys.readouterr().err
    assert err.count("korvel: Liberty:") == 1
    assert "3 ignored (no signal output)" in err and "3 not two-valued" in err


def test_gzipped_files_and_lists_of_files(tmp_path):
    packed = tmp_path / "constructs.lib.gz"
    packed.write_bytes(gzip.compress(LIB.read_bytes()))
    other = tmp_path / "other.lib"
    # A second file: its OPS is another function, but the first file's cell wins.
    other.write_text('library (o) { cell (OPS) { pin (A) { direction : input; } '
                     'pin (Y1) { direction : output; function : "0"; } } '
                     'cell (ONLY) { pin (A) { direction : input; } pin (Y) { direction : output; function : "A"; } } }')
    d = korvel.HardwareDesign(*one_cell(tmp_path, "OPS", io("A B C", "Y1")), {}, liberty=[packed, str(other)])
    d.eval()
    assert int(d.ports.Y1[0]) == 1  # C = 0: C' = 1
    d = korvel.HardwareDesign(*one_cell(tmp_path, "ONLY", io("A", "Y")), {}, liberty=(str(packed), other))
    d.ports.A = 1
    d.eval()
    assert int(d.ports.Y[0]) == 1


def test_built_in_kinds_come_first(tmp_path):
    lib = tmp_path / "shadow.lib"
    lib.write_text('library (s) { cell ($_NOT_) { pin (A) { direction : input; } '
                   'pin (Y) { direction : output; function : "A"; } } }')
    d = korvel.HardwareDesign(*one_cell(tmp_path, "$_NOT_", io("A", "Y")), {}, liberty=lib)
    d.eval()
    assert int(d.ports.Y[0]) == 1


@pytest.mark.parametrize("text, exception, says", [
    (None, RuntimeError, "No such file or directory (os error 2)"),
    ("library (x) {\n  cell (A) {\n", RuntimeError, "line 2 column 3: group `cell` is not closed"),
    ("cell (A) { }", RuntimeError, "does not begin with a `library` group"),
])
def test_unreadable_files_fail_clearly(tmp_path, text, exception, says):
    path = tmp_path / "missing.lib"
    if text is not None:
        path = tmp_path / f"bad{random.random()}.lib"
        path.write_text(text)
    with pytest.raises(exception, match=said(says)) as info:
        korvel.HardwareDesign(*one_cell(tmp_path, "OPS", io("A B C", "Y1")), {}, liberty=path)
    if text is None:
        assert f"reading the Liberty file `{path}`" in getattr(info.value, "__notes__", [])


def said(text: str) -> str:
    import re
    return re.escape(text)


@pytest.mark.parametrize("value, exception", [(42, TypeError), ([], ValueError)])
def test_liberty_argument_types(tmp_path, value, exception):
    with pytest.raises(exception, match="liberty"):
        korvel.HardwareDesign(*one_cell(tmp_path, "OPS", io("A B C", "Y1")), {}, liberty=value)


def test_without_liberty_unknown_types_fail_as_before(tmp_path):
    with pytest.raises(RuntimeError, match="Unsupported cell `OPS`"):
        korvel.HardwareDesign(*one_cell(tmp_path, "OPS", io("A B C", "Y1")), {})


# --- bus bits, against Icarus on Yosys's reading -------------------------------

BUS_LIB = """library (bus) {
  type (down) { base_type : array; data_type : bit; bit_width : 2; bit_from : 1; bit_to : 0; downto : true; }
  type (up) { base_type : array; data_type : bit; bit_width : 2; bit_from : 0; bit_to : 1; downto : false; }
  cell (SEL_DOWN) { bus (A) { bus_type : down; direction : input; }
    pin (Y) { direction : output; function : "A[1]"; } }
  cell (SEL_UP) { bus (A) { bus_type : up; direction : input; }
    pin (Y) { direction : output; function : "A[1]"; } }
  cell (INV_DOWN) { bus (A) { bus_type : down; direction : input; }
    bus (Y) { bus_type : down; direction : output; function : "!A"; } }
  cell (INV_UP) { bus (A) { bus_type : up; direction : input; }
    bus (Y) { bus_type : up; direction : output; function : "!A"; } }
  cell (MIX_UP) { bus (A) { bus_type : up; direction : input; } pin (B) { direction : input; }
    bus (Y) { bus_type : up; direction : output; function : "A & !B"; } }
}
"""
BUS_TOP = """module top(input [1:0] a, input b, output y1, output y2, output [1:0] y3, output [1:0] y4,
           output [1:0] y5);
  SEL_DOWN u1 (.A(a), .Y(y1));
  SEL_UP u2 (.A(a), .Y(y2));
  INV_DOWN u3 (.A(a), .Y(y3));
  INV_UP u4 (.A(a), .Y(y4));
  MIX_UP u5 (.A(a), .B(b), .Y(y5));
endmodule
"""


@pytest.mark.skipif(not (shutil.which("yosys") and shutil.which("iverilog")), reason="needs yosys and iverilog")
def test_bus_bits_follow_the_declared_range_as_icarus_does(tmp_path):
    """`A[1]` of a bus [1:0] is its most significant bit, of a bus [0:1] its least,
    as Yosys declares the bus (`read_liberty -lib`); the cells' behaviour is
    written from their functions onto those declarations and run by Icarus."""
    lib = tmp_path / "bus.lib"
    lib.write_text(BUS_LIB)
    (tmp_path / "top.v").write_text(BUS_TOP)
    subprocess.run(["yosys", "-q", "-p", f"read_liberty -lib {lib}; write_verilog -noattr -blackboxes "
                    f"{tmp_path / 'cells.v'}; read_verilog {tmp_path / 'top.v'}; hierarchy -top top; "
                    f"write_json {tmp_path / 'top.json'}"], check=True, capture_output=True)
    # The functions in Verilog (a one-bit operand of a bus operator applies to every bit).
    functions = {"SEL_DOWN": "A[1]", "SEL_UP": "A[1]", "INV_DOWN": "~A", "INV_UP": "~A", "MIX_UP": "A & {2{~B}}"}
    models = re.sub(r"module (\w+)\((.*?)\);(.*?)endmodule",
                    lambda m: f"module {m.group(1)}({m.group(2)});{m.group(3)}"
                              f"  assign Y = {functions[m.group(1)]};\nendmodule",
                    (tmp_path / "cells.v").read_text(), flags=re.S)
    assert "input [0:1] A" in models and "input [1:0] A" in models
    (tmp_path / "cells.v").write_text(models)
    (tmp_path / "tb.v").write_text("""module tb; reg [1:0] a; reg b; wire y1, y2; wire [1:0] y3, y4, y5; integer i;
  top t (.a(a), .b(b), .y1(y1), .y2(y2), .y3(y3), .y4(y4), .y5(y5));
  initial for (i = 0; i < 8; i = i + 1) begin {b, a} = i; #1 $display("%b %b %b %b %b", y1, y2, y3, y4, y5); end
endmodule
""")
    subprocess.run(["iverilog", "-o", str(tmp_path / "tb.vvp"), *(str(tmp_path / f) for f in ("tb.v", "top.v", "cells.v"))],
                   check=True, capture_output=True)
    icarus = subprocess.run(["vvp", "-n", str(tmp_path / "tb.vvp")], check=True, capture_output=True,
                            text=True).stdout.split("\n")
    (tmp_path / "top.torder").write_text("module top\n" + "".join(f"  cell u{k}\n" for k in range(1, 6)))
    d = korvel.HardwareDesign(str(tmp_path / "top.json"), str(tmp_path / "top.torder"), {}, liberty=lib)
    for i in range(8):
        d.ports.a, d.ports.b = i & 3, i >> 2
        d.eval()
        got = " ".join(format(int(getattr(d.ports, p)[0]), "01b" if p in ("y1", "y2") else "02b")
                       for p in ("y1", "y2", "y3", "y4", "y5"))
        assert got == icarus[i].strip(), f"a={i & 3:02b} b={i >> 2}"


# --- errors in a file -----------------------------------------------------------

TYPO_LIB = """library (t) {
  cell (GOOD) { pin (A) { direction : input; } pin (Y) { direction : output; function : "!A"; } }
  cell (TYPO) { pin (A) { direction : input; } pin (B) { direction : input; }
    pin (Y) { direction : output;
      function : "A & ? B"; } }
}
"""


def test_a_typo_in_a_function_is_a_syntax_error_where_it_is(tmp_path, capsys):
    lib = tmp_path / "typo.lib"
    lib.write_text(TYPO_LIB)
    # Unused, the cell costs nothing: it is read when a netlist uses it.
    d = korvel.HardwareDesign(*one_cell(tmp_path, "GOOD", io("A", "Y")), {}, liberty=lib)
    d.eval()
    assert int(d.ports.Y[0]) == 1
    assert "2 cells read, 0 ignored (no signal output), 0 not two-valued" in capsys.readouterr().err
    with pytest.raises(RuntimeError) as info:
        korvel.HardwareDesign(*one_cell(tmp_path, "TYPO", io("A B", "Y")), {}, liberty=lib)
    e = info.value
    assert str(e) == (f"Liberty file `{lib}` line 5 column 23: the function of pin `Y` of cell `TYPO`: "
                      "function `A & ? B` has a syntax error at `?`")
    assert (e.kind, e.filename, e.line, e.column) == ("Liberty", str(lib), 5, 23)
    notes = " ".join(getattr(e, "__notes__", []))
    assert "two values" not in notes and "three-state" not in notes and "netlist file" not in notes
    assert "Cell `u` has type `TYPO`" in notes


@pytest.mark.parametrize("text, says", [
    # One Latin-1 byte in a function: read as its character, which names no pin.
    (b'library (l) { cell (X) { pin (A) { direction : input; } '
     b'pin (Y) { direction : output; function : "A \xe9"; } } }', "reads `\u00e9`, which is not a pin of the cell"),
    # A megabyte-long word: about 60 characters of it, and its length.
    (b"library (l) {\n" + b"w" * 1_000_000 + b" }", "line 2 column 1: expected `:` or `(` after `" + "w" * 60 +
     "...` (1000000 bytes), not `}`"),
    (b"library (l) { cell (X) { pin (A) { direction : input; } pin (Y) { direction : output; function : \""
     + b"(" * 20000 + b"A" + b")" * 20000 + b"\"; } } }", "is nested too deeply"),
])
def test_errors_in_a_file_are_short_and_name_it(tmp_path, text, says):
    lib = tmp_path / "bad.lib"
    lib.write_bytes(text)
    with pytest.raises(RuntimeError) as info:
        korvel.HardwareDesign(*one_cell(tmp_path, "X", io("A", "Y")), {}, liberty=lib)
    message = str(info.value)
    assert says in message and f"Liberty file `{lib}`" in message
    assert len(message) < 400
    assert info.value.filename == str(lib)


def test_latin1_names_read_as_their_characters(tmp_path):
    lib = tmp_path / "latin1.lib"
    lib.write_bytes(b'library (l) { /* \xa9 1999 */ cell (X) { pin (A\xe9) { direction : input; } '
                    b'pin (Y) { direction : output; function : "!A\xe9"; } } }')
    d = korvel.HardwareDesign(*one_cell(tmp_path, "X", io("A\u00e9", "Y")), {}, liberty=lib)
    d.eval()
    assert int(d.ports.Y[0]) == 1


def test_the_command_line_names_the_liberty_file(tmp_path, capsys):
    from korvel.cli import main
    lib = tmp_path / "bad.lib"
    lib.write_bytes(b'library (l) { cell (X) { pin (A) { direction : input; } '
                    b'pin (Y) { direction : output; function : "A \xe9"; } } }')
    netlist, order = one_cell(tmp_path, "X", io("A", "Y"))
    assert main(["run", netlist, order, "--liberty", str(lib), "--cycles", "1"]) == 2
    err = capsys.readouterr().err
    assert f"Liberty file `{lib}` line 1 column" in err and "\u00e9" in err
    assert f"cannot load {netlist}" not in err and "UnicodeDecodeError" not in err


# --- gzip'ed files --------------------------------------------------------------

def test_gzip_text_is_bounded_and_truncation_is_named(tmp_path, monkeypatch):
    text = LIB.read_bytes()
    bomb = tmp_path / "bomb.lib.gz"
    bomb.write_bytes(gzip.compress(b" " * (3 << 20) + text))
    monkeypatch.setenv("KORVEL_LIBERTY_MAX_BYTES", "2M")
    with pytest.raises(RuntimeError, match="its text is larger than 2097152 bytes.*KORVEL_LIBERTY_MAX_BYTES"):
        korvel.HardwareDesign(*one_cell(tmp_path, "OPS", io("A B C", "Y1")), {}, liberty=bomb)
    monkeypatch.setenv("KORVEL_LIBERTY_MAX_BYTES", "4M")  # raised: the same file reads
    korvel.HardwareDesign(*one_cell(tmp_path, "OPS", io("A B C", "Y1")), {}, liberty=bomb)
    monkeypatch.setenv("KORVEL_LIBERTY_MAX_BYTES", "lots")
    with pytest.raises(ValueError, match="KORVEL_LIBERTY_MAX_BYTES"):
        korvel.HardwareDesign(*one_cell(tmp_path, "OPS", io("A B C", "Y1")), {}, liberty=bomb)
    monkeypatch.delenv("KORVEL_LIBERTY_MAX_BYTES")
    cut = tmp_path / "cut.lib.gz"
    packed = gzip.compress(text)
    cut.write_bytes(packed[: len(packed) * 2 // 3])
    with pytest.raises(RuntimeError, match=r"Liberty file `.*cut\.lib\.gz`: the gzip'ed file is truncated"):
        korvel.HardwareDesign(*one_cell(tmp_path, "OPS", io("A B C", "Y1")), {}, liberty=cut)


# --- functions tabulated when used ---------------------------------------------

def test_wide_functions_are_tabulated_when_used_and_bounded(tmp_path):
    pins = " ".join(f"pin (V{i}) {{ direction : input; }}" for i in range(16))
    wide = " ^ ".join(f"V{i}" for i in range(16))
    huge = " + ".join(f"(V{i % 16} & !V{(i + 1) % 16})" for i in range(60000))
    lib = tmp_path / "wide.lib"
    lib.write_text(f'library (w) {{\n cell (WIDE) {{ {pins} pin (Y) {{ direction : output; function : "{wide}"; }} }}\n'
                   f' cell (HUGE) {{ {pins} pin (Y) {{ direction : output; function : "{huge}"; }} }}\n}}\n')
    inputs = " ".join(f"V{i}" for i in range(16))
    d = korvel.HardwareDesign(*one_cell(tmp_path, "WIDE", io(inputs, "Y")), {}, liberty=lib)
    rng = random.Random(3)
    for _ in range(50):
        values = [rng.randrange(2) for _ in range(16)]
        for i, v in enumerate(values):
            setattr(d.ports, f"V{i}", v)
        d.eval()
        assert int(d.ports.Y[0]) == sum(values) & 1
    with pytest.raises(RuntimeError, match="line 3 .*cell `HUGE`.* too large to tabulate: 65536 rows of"):
        korvel.HardwareDesign(*one_cell(tmp_path, "HUGE", io(inputs, "Y")), {}, liberty=lib)


# --- a long read: other threads run, Ctrl-C stops it -----------------------------

LOAD_CHILD = """
import signal, sys, threading, time
import korvel
ticks = 0
def tick():
    global ticks
    while True:
        time.sleep(0.005)
        ticks += 1
threading.Thread(target=tick, daemon=True).start()
print("started", flush=True)
start = time.monotonic()
try:
    korvel.HardwareDesign(sys.argv[1], sys.argv[2], {}, liberty=sys.argv[3])
    print("loaded", flush=True)
except KeyboardInterrupt:
    print("interrupted", ticks, time.monotonic() - start, flush=True)
"""


def test_a_long_read_lets_threads_run_and_stops_at_ctrl_c(tmp_path):
    # About 200 MB of text in a small gzip'ed file: seconds of reading.
    cells = "".join(f'cell (C{i}) {{ area : 1.0; pin (A) {{ direction : input; capacitance : 0.001; '
                    f'timing () {{ related_pin : "B"; values ("0.1, 0.2, 0.3", "0.4, 0.5, 0.6"); }} }} }}\n'
                    for i in range(4000))
    chunk = cells.encode()
    packer = gzip.GzipFile(tmp_path / "big.lib.gz", "wb", compresslevel=1)
    packer.write(b"library (big) {\n")
    for _ in range(200_000_000 // len(chunk)):
        packer.write(chunk)
    packer.write(LIB.read_bytes()[LIB.read_bytes().index(b"{") + 1:])  # the constructs' cells, and the end
    packer.close()
    netlist, order = one_cell(tmp_path, "OPS", io("A B C", "Y1"))
    child = subprocess.Popen([sys.executable, "-c", LOAD_CHILD, netlist, order, str(tmp_path / "big.lib.gz")],
                             stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "started"
        time.sleep(1.0)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out = child.stdout.readline().split()
        stopped = time.monotonic() - sent
    finally:
        child.kill()
        child.wait()
    assert out and out[0] == "interrupted", out
    assert stopped < 2.0
    assert int(out[1]) > 10  # the other thread ran while the file was read (held: none)
