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
    ("library (x) {\n  cell (A) {\n", RuntimeError, "line 2: group `cell` is not closed"),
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
