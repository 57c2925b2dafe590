"""Shared helpers: small netlists written inline, in the Yosys JSON layout.

`Module` collects ports and cells of one top module; `build` writes it with a
matching order file into a temporary directory and constructs the design.
"""

import json
from pathlib import Path

import pytest

import korvel

DATA = Path(__file__).parent / "data"

# Pin directions of the gate cells used in the tests.
_OUTPUT_PINS = {"Y", "Q", "QN", "CON", "SN"}


class Module:
    def __init__(self):
        self.ports = {}
        self.cells = {}
        self.netnames = {}

    def port(self, name, direction, bits):
        self.ports[name] = {"direction": direction, "bits": list(bits)}
        self.netnames[name] = {"hide_name": 0, "bits": list(bits), "attributes": {}}
        return self

    def cell(self, name, type_, attributes=None, **pins):
        conns = {pin: (list(bits) if isinstance(bits, (list, tuple)) else [bits]) for pin, bits in pins.items()}
        self.cells[name] = {
            "hide_name": 0,
            "type": type_,
            "parameters": {},
            "attributes": attributes or {},
            "port_directions": {p: ("output" if p in _OUTPUT_PINS else "input") for p in conns},
            "connections": conns,
        }
        return self

    def net(self, name, bits, hide=0):
        self.netnames[name] = {"hide_name": hide, "bits": list(bits), "attributes": {}}
        return self

    def netlist(self, top="top"):
        return {
            "creator": "korvel tests",
            "modules": {
                top: {
                    "attributes": {"top": "00000000000000000000000000000001"},
                    "ports": self.ports,
                    "cells": self.cells,
                    "netnames": self.netnames,
                }
            },
        }

    def order(self, top="top"):
        # The design evaluates the order file's cells last first.
        return "module " + top + "\n" + "".join(f"  cell {c}\n" for c in reversed(list(self.cells)))

    def write(self, directory, top="top"):
        directory = Path(directory)
        netlist = directory / "netlist.json"
        order = directory / "torder.txt"
        netlist.write_text(json.dumps(self.netlist(top)))
        order.write_text(self.order(top))
        return netlist, order


def build(tmp_path, module, config=None, **kwargs):
    netlist, order = module.write(tmp_path)
    return korvel.HardwareDesign(str(netlist), str(order), config or {}, **kwargs)


def inverter():
    """a -> $_NOT_ -> y."""
    return Module().port("a", "input", [2]).port("y", "output", [3]).cell("inv", "$_NOT_", A=2, Y=3)


def wire(width):
    """An input port `a` and an output port `y` on the same `width` nets."""
    bits = list(range(2, 2 + width))
    return Module().port("a", "input", bits).port("y", "output", bits)


def toggler():
    """q toggles on every rising clk edge; rst (active high, synchronous) clears it."""
    return (
        Module()
        .port("clk", "input", [2])
        .port("rst", "input", [3])
        .port("q", "output", [4])
        .cell("ff", "$_SDFF_PP0_", C=2, R=3, D=5, Q=4)
        .cell("inv", "$_NOT_", A=4, Y=5)
        .net("nq", [5])
    )


@pytest.fixture
def clocked(tmp_path):
    """The toggler with clk as active-high clock and rst as active-high reset."""
    config = {
        "clk": korvel.PortConfig(clock=True, polarity=1),
        "rst": korvel.PortConfig(reset=True, polarity=1),
    }
    return build(tmp_path, toggler(), config)
