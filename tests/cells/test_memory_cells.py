"""Unmerged memory cells against the $mem_v2 Yosys collects from them, run by
Icarus Verilog with simlib.v (see memory_harness.py), and what construction
makes of a memory's declaration and of memories it cannot build.

Random sizes, offsets, widths (beyond 64 bits too), both versions of every
cell, port counts, clocks and polarities, transparency, read resets, write
priorities and overlapping initialisations, in a shuffled cell order.  The
default run samples a few batches; KORVEL_EXHAUSTIVE=1 runs many more.
"""

from __future__ import annotations

import json
import os
import random

import pytest

import korvel

from memory_harness import available, describe, random_memory, run_batch
from word_harness import Instance, _netlist

needs_tools = pytest.mark.skipif(not available(), reason="needs yosys, iverilog and Yosys's simlib.v")

EXHAUSTIVE = os.environ.get("KORVEL_EXHAUSTIVE") == "1"
BATCHES = 12 if EXHAUSTIVE else 2
MEMORIES = 12 if EXHAUSTIVE else 8
STEPS = 200 if EXHAUSTIVE else 80


@needs_tools
@pytest.mark.parametrize("seed", range(BATCHES))
def test_unmerged_memories_match_collected_simlib(seed):
    rng = random.Random(seed)
    memories = [random_memory(rng, f"u{k}.mem") for k in range(MEMORIES)]
    res = run_batch(memories, STEPS, seed)
    detail = "\n".join(describe(m) for m in memories)
    assert not res.mismatches, f"{res.mismatch_count} mismatches:\n" + "\n".join(res.mismatches) + "\n" + detail
    print(f"{res.instances} memories, {res.steps} steps, {res.compared_bits} bits compared, "
          f"{res.undefined_bits} undefined, 0 mismatches")


# ---------------------------------------------------------------------------
# Construction of unmerged memories: the declaration, and what cannot be built.

def _bits(value: int, width: int) -> str:
    return format(value, f"0{width}b")


def _rom_netlist(tmp_path, *, declared=True, offset=0, memid="\\rom", abits=2, data_width=4, init_addr="const",
                 extra=None, order=("init", "rd")):
    """A ROM of 4 words of 4 bits from address `offset` (addresses 0 to 3
    initialised to 3, 5, 9, 12) with an asynchronous read port: inputs a
    (ABITS bits), output y."""
    a = list(range(2, 2 + abits))
    y = list(range(2 + abits, 2 + abits + data_width))
    words = [3, 5, 9, 12]
    data = "".join(_bits(w, 4) for w in reversed(words))
    if init_addr == "signal":
        addr = [a[0]] + ["0"] * 31
    else:  # a constant address, 32-bit two's complement
        addr = list(reversed(_bits((0 if init_addr == "const" else init_addr) & 0xFFFFFFFF, 32)))
    params = lambda **p: {"MEMID": memid, "WIDTH": _bits(4, 32), **p}  # noqa: E731
    cells = {
        "rd": {"hide_name": 0, "type": "$memrd", "attributes": {},
               "parameters": params(ABITS=_bits(abits, 32), CLK_ENABLE="0", CLK_POLARITY="0", TRANSPARENT="0"),
               "port_directions": {"CLK": "input", "EN": "input", "ADDR": "input", "DATA": "output"},
               "connections": {"CLK": ["x"], "EN": ["x"], "ADDR": a, "DATA": y}},
        "init": {"hide_name": 0, "type": "$meminit_v2", "attributes": {},
                 "parameters": params(ABITS=_bits(32, 32), WORDS=_bits(4, 32), PRIORITY=_bits(1, 32)),
                 "port_directions": {"ADDR": "input", "DATA": "input", "EN": "input"},
                 "connections": {"ADDR": addr, "DATA": list(reversed(data)), "EN": ["1"] * 4}},
    }
    if extra:
        extra(cells)
    module = {"attributes": {"top": "00000000000000000000000000000001"},
              "ports": {"a": {"direction": "input", "bits": a}, "y": {"direction": "output", "bits": y}},
              "cells": cells,
              "netnames": {"a": {"hide_name": 0, "bits": a, "attributes": {}},
                           "y": {"hide_name": 0, "bits": y, "attributes": {}}}}
    if declared:
        module["memories"] = {"rom": {"hide_name": 0, "attributes": {}, "width": 4, "start_offset": offset, "size": 4}}
    (tmp_path / "n.json").write_text(json.dumps({"creator": "test", "modules": {"top": module}}))
    (tmp_path / "n.torder").write_text("module top\n" + "".join(f"  cell {c}\n" for c in order))
    return korvel.HardwareDesign(str(tmp_path / "n.json"), str(tmp_path / "n.torder"), {})


@pytest.mark.parametrize("declared, offset, abits, reads", [
    (True, 0, 2, [3, 5, 9, 12]),
    (True, 0, 3, [3, 5, 9, 12, 0, 0, 0, 0]),     # outside the 4 declared words: 0
    (True, 2, 3, [0, 0, 9, 12, 0, 0, 0, 0]),     # words 2..5: addresses 0, 1 initialise nothing
    (False, 2, 3, [3, 5, 9, 12, 0, 0, 0, 0]),    # undeclared: 2^ABITS words from 0, never set: 0
])
def test_rom_contents_by_declaration(tmp_path, declared, offset, abits, reads):
    d = _rom_netlist(tmp_path, declared=declared, offset=offset, abits=abits)
    got = []
    for a in range(len(reads)):
        d.ports.a = a
        d.eval()
        got.append(int(d.ports.y[0]))
    assert got == reads


@pytest.mark.parametrize("offset, abits, init_addr, reads", [
    # Words -2..1; 32-bit addresses wrap as simlib.v's ADDR - OFFSET does.
    (-2, 32, -2, {-2: 3, -1: 5, 0: 9, 1: 12, 2: 0, -3: 0}),
    (-2, 32, 0, {-2: 0, -1: 0, 0: 3, 1: 5}),       # the init from word 0: two words fall past the end
    (-2, 2, -2, {0: 9, 1: 12, 2: 0, 3: 0}),        # a 2-bit address never reaches below zero
    (-(2**31), 32, -(2**31), {-(2**31): 3, -(2**31) + 3: 12, 2**31 - 1: 0, 0: 0}),
    (2**31 - 4, 32, 2**31 - 4, {2**31 - 4: 3, 2**31 - 1: 12, 0: 0}),
])
def test_rom_below_zero_and_at_the_ends_of_the_offsets(tmp_path, offset, abits, init_addr, reads):
    d = _rom_netlist(tmp_path, offset=offset, abits=abits, init_addr=init_addr)
    got = {}
    for a in reads:
        d.ports.a = a & ((1 << abits) - 1)
        d.eval()
        got[a] = int(d.ports.y[0])
    assert got == reads


def _second_memid(cells):
    cells["init"]["parameters"]["MEMID"] = "\\other"


def _short_init(cells):
    cells["init"]["connections"]["DATA"].pop()


def _no_memid(cells):
    del cells["rd"]["parameters"]["MEMID"]


def _without(cell, pin):
    def edit(cells):
        del cells[cell]["connections"][pin]
        del cells[cell]["port_directions"][pin]
    return edit


def _empty(cell, pin):
    def edit(cells):
        cells[cell]["connections"][pin] = []
    return edit


@pytest.mark.parametrize("case, message", [
    (dict(declared=False, abits=30), "Memory `\\rom` is not declared in the module's `memories` and its ports "
                                     "take 30 address bits"),
    (dict(data_width=8), "Memory `\\rom`: cell `rd` has 8 bits on DATA for words of 4 bits (wide ports are not "
                         "supported)"),
    (dict(init_addr="signal"), "Memory `\\rom`: cell `init` initialises from a signal, not a constant"),
    (dict(extra=_short_init), "Memory `\\rom`: cell `init` has 15 bits on DATA, not a whole number of words of "
                              "4 bits"),
    (dict(extra=_no_memid), "Cell `rd` of type `$memrd` names no memory (MEMID)"),
    (dict(abits=65), "Memory `\\rom`: cell `rd` has 65 bits on ADDR (more than 64 address bits are not supported)"),
    (dict(offset=2**31), "Memory `\\rom` starts at word 2147483648, beyond the supported offsets (32-bit signed)"),
    (dict(offset=-(2**31) - 1), "Memory `\\rom` starts at word -2147483649, beyond the supported offsets "
                                "(32-bit signed)"),
])
def test_unbuildable_memories_fail(tmp_path, case, message):
    with pytest.raises(RuntimeError) as info:
        _rom_netlist(tmp_path, **case)
    assert str(info.value) == message


# A part's missing pin fails the same way whichever cell comes first.
@pytest.mark.parametrize("order", [("init", "rd"), ("rd", "init")])
@pytest.mark.parametrize("edit, message", [
    (_without("rd", "ADDR"), "Memory `\\rom`: cell `rd` has no pin ADDR"),
    (_without("rd", "CLK"), "Memory `\\rom`: cell `rd` has no pin CLK"),
    (_without("init", "EN"), "Memory `\\rom`: cell `init` has no pin EN"),
    (_empty("rd", "EN"), "Memory `\\rom`: cell `rd` has no bits on EN"),
])
def test_memory_parts_without_a_pin_fail(tmp_path, order, edit, message):
    with pytest.raises(RuntimeError) as info:
        _rom_netlist(tmp_path, extra=edit, order=order)
    assert str(info.value) == message


def test_cells_of_another_memid_stay_apart(tmp_path):
    # The init names another (undeclared, unread) memory: the ROM is never set.
    d = _rom_netlist(tmp_path, extra=_second_memid)
    d.ports.a = 1
    d.eval()
    assert int(d.ports.y[0]) == 0


# ---------------------------------------------------------------------------
# Whole memories (`$mem_v2`, `$mem`) whose parameters disagree with their pins
# or ask for more than can be built: clear failures before anything is built.

def _whole_memory(tmp_path, kind="$mem_v2", params=None, inputs=None, outputs=None):
    """A 4x8 memory with one asynchronous read port and one clocked write port."""
    p = {"MEMID": (8, 0), "SIZE": (32, 4), "OFFSET": (32, 0), "ABITS": (32, 2), "WIDTH": (32, 8), "INIT": (32, 0),
         "RD_PORTS": (32, 1), "RD_CLK_ENABLE": (1, 0), "RD_CLK_POLARITY": (1, 1), "WR_PORTS": (32, 1),
         "WR_CLK_ENABLE": (1, 1), "WR_CLK_POLARITY": (1, 1)}
    p.update({"RD_TRANSPARENCY_MASK": (1, 0), "RD_CE_OVER_SRST": (1, 0), "RD_ARST_VALUE": (8, 0),
              "RD_SRST_VALUE": (8, 0)} if kind == "$mem_v2" else {"RD_TRANSPARENT": (1, 0)})
    ins = {"RD_CLK": 1, "RD_EN": 1, "RD_ADDR": 2, "WR_CLK": 1, "WR_EN": 8, "WR_ADDR": 2, "WR_DATA": 8}
    if kind == "$mem_v2":
        ins.update({"RD_ARST": 1, "RD_SRST": 1})
    p.update(params or {})
    ins.update(inputs or {})
    outs = {"RD_DATA": 8, **(outputs or {})}
    netlist, order = _netlist([Instance(kind, p, {k: w for k, w in ins.items() if w is not None}, outs)])
    (tmp_path / "n.json").write_text(json.dumps(netlist))
    (tmp_path / "o.txt").write_text(order)
    return korvel.HardwareDesign(str(tmp_path / "n.json"), str(tmp_path / "o.txt"), {})


@pytest.mark.parametrize("kind", ["$mem_v2", "$mem"])
@pytest.mark.parametrize("case, message", [
    (dict(params={"RD_PORTS": (32, 65536)}), "has 1 bits on RD_CLK for 65536 read ports (RD_PORTS)"),
    (dict(params={"WR_PORTS": (32, 2)}), "has 1 bits on WR_CLK for 2 write ports (WR_PORTS)"),
    (dict(params={"RD_PORTS": (32, 65536), "WR_PORTS": (32, 65536)}),
     ": 65536 read ports and 65536 write ports are beyond the supported 2^24 pairs"),
    (dict(params={"SIZE": (32, 65536), "WIDTH": (32, 65537)}),
     ": 65536 words of 65537 bits is beyond the supported size (2^32 bits)"),
    (dict(inputs={"RD_ADDR": 3}), "has 3 bits on RD_ADDR for 1 read ports (RD_PORTS) of 2 bits"),
    (dict(inputs={"WR_EN": 4}), "has 4 bits on WR_EN for 1 write ports (WR_PORTS) of 8 bits"),
    (dict(outputs={"RD_DATA": 16}), "has 16 bits on RD_DATA for 1 read ports (RD_PORTS) of 8 bits"),
    (dict(inputs={"WR_DATA": None}), " has no pin WR_DATA"),
])
def test_whole_memories_that_cannot_be_built_fail(tmp_path, kind, case, message):
    with pytest.raises(RuntimeError) as info:
        _whole_memory(tmp_path, kind, **case)
    assert str(info.value) == f"Cell `u0` of type `{kind}`" + (" " if message.startswith("has") else "") + message


@pytest.mark.parametrize("kind", ["$mem_v2", "$mem"])
def test_whole_memory_of_consistent_pins_builds(tmp_path, kind):
    d = _whole_memory(tmp_path, kind, params={"INIT": (32, 0x44_33_22_11)})
    d.ports.c0_RD_ADDR = 3
    d.eval()
    assert d.ports.c0_RD_DATA[0] == 0x44
