"""Hostile input end to end: every malformed file, absurd number or odd path
that a user can hand to the constructor ends in a clear Python exception
(type and message checked), never a crash, a hang, a huge allocation or an
internal error."""

import json
from pathlib import Path

import numpy as np
import pytest

import korvel
from conftest import Module, inverter

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def netlist_of(module_dict, top="top"):
    return json.dumps({"modules": {top: module_dict}}).encode()


def top_module(ports=None, cells=None, netnames=None, attributes=None):
    return {
        "attributes": {"top": "00000000000000000000000000000001"} if attributes is None else attributes,
        "ports": ports or {},
        "cells": cells or {},
        "netnames": netnames or {},
    }


def one_port(bits, direction="input"):
    return netlist_of(top_module(
        ports={"a": {"direction": direction, "bits": bits}},
        netnames={"a": {"hide_name": 0, "bits": bits, "attributes": {}}},
    ))


def gate(type_, **pins):
    return {
        "hide_name": 0, "type": type_, "parameters": {}, "attributes": {},
        "port_directions": {p: ("output" if p in ("Y", "Q") else "input") for p in pins},
        "connections": {p: list(b) for p, b in pins.items()},
    }


DEMO = (EXAMPLES / "demo.json").read_bytes()
DEMO_ORDER = (EXAMPLES / "demo.torder").read_bytes()
ORDER = b"module top\n"

# (id, netlist bytes, order bytes, exception type, message fragment)
FILE_CASES = [
    ("empty netlist", b"", ORDER, RuntimeError, "line 1"),
    ("truncated netlist", DEMO[: len(DEMO) // 2], DEMO_ORDER, RuntimeError, "EOF"),
    ("binary garbage", bytes(range(256)) * 4, ORDER, RuntimeError, "line 1"),
    ("deep nesting", b'{"unknown": ' + b"[" * 200_000, ORDER, RuntimeError, "recursion limit"),
    ("deep nesting in a value", b'{"modules":{"top":{"attributes":' + b'{"a":' * 100_000, ORDER,
     RuntimeError, "recursion limit"),
    ("modules not an object", b'{"modules": [1, 2]}', ORDER, RuntimeError, "line 1"),
    ("invalid UTF-8 in a name", b'{"modules":{"t\xff\xfe":{}}}', ORDER, RuntimeError, "line 1"),
    ("net id 2^64 - 1", one_port([2**64 - 1]), ORDER, RuntimeError, "too large"),
    ("net id 2^64", one_port([2**64]), ORDER, RuntimeError, "line 1"),
    ("net id 10^12", one_port([10**12]), ORDER, RuntimeError, "too large"),
    ("negative net id", one_port([-1]), ORDER, RuntimeError, "line 1"),
    ("fractional net id", one_port([2.5]), ORDER, RuntimeError, "line 1"),
    ("x bit in a port", one_port(["x"]), ORDER, RuntimeError, "Direction `X` not supported"),
    ("z bit in a port", one_port(["z"]), ORDER, RuntimeError, "Direction `Z` not supported"),
    ("inout port", one_port([2], "inout"), ORDER, RuntimeError, "inout"),
    ("no top attribute", netlist_of(top_module(attributes={})), ORDER, RuntimeError, "Missing top module"),
    ("order names another module", one_port([2]), b"module other\n", RuntimeError, "Missing top module"),
    ("empty order file", one_port([2]), b"", RuntimeError, "Missing top module"),
    ("non-UTF-8 order file", one_port([2]), b"module top\n  cell \xff\xfe\n", RuntimeError,
     "stream did not contain valid UTF-8"),
    ("unknown cell type", netlist_of(top_module(cells={"c": gate("$frobnicate", A=[2], Y=[3])})), ORDER,
     RuntimeError, "$frobnicate"),
    ("x bit on a cell pin", netlist_of(top_module(cells={"c": gate("$_NOT_", A=["x"], Y=[3])})), ORDER,
     RuntimeError, "Direction `X` not supported"),
    ("huge cell net id", netlist_of(top_module(cells={"c": gate("$_NOT_", A=[2], Y=[2**63])})), ORDER,
     RuntimeError, "too large"),
]


@pytest.mark.parametrize("name, netlist, order, exc, fragment", FILE_CASES, ids=[c[0] for c in FILE_CASES])
def test_malformed_files_fail_clearly(tmp_path, name, netlist, order, exc, fragment):
    (tmp_path / "n.json").write_bytes(netlist)
    (tmp_path / "o.txt").write_bytes(order)
    with pytest.raises(exc) as info:
        korvel.HardwareDesign(str(tmp_path / "n.json"), str(tmp_path / "o.txt"), {})
    assert type(info.value) is exc
    assert fragment in str(info.value)


# Cells whose pins do not fit their kind: an input with no net is a design
# error naming the cell and the pin, never a crash or a half-built design.
MALFORMED_CELLS = [
    ("$add without B", gate("$add", A=[2], Y=[3]), "Input `B` of cell `c` is not connected"),
    ("$_DFF_P_ without C", gate("$_DFF_P_", D=[2], Q=[3]), "Input `C` of cell `c` is not connected"),
    ("standard cell without B", gate("NAND2x1_ASAP7_75t_R", A=[2], Y=[3]), "Input `B` of cell `c` is not connected"),
    ("$_NOT_ with an empty A", gate("$_NOT_", A=[], Y=[3]), "Input `A` of cell `c` is not connected"),
]


@pytest.mark.parametrize("name, cell, message", MALFORMED_CELLS, ids=[c[0] for c in MALFORMED_CELLS])
def test_malformed_cells_end_in_an_exception(tmp_path, name, cell, message):
    (tmp_path / "n.json").write_bytes(netlist_of(top_module(
        ports={"y": {"direction": "output", "bits": [3]}}, cells={"c": cell},
        netnames={"y": {"hide_name": 0, "bits": [3], "attributes": {}}})))
    (tmp_path / "o.txt").write_bytes(b"module top\n  cell c\n")
    with pytest.raises(RuntimeError) as info:
        korvel.HardwareDesign(str(tmp_path / "n.json"), str(tmp_path / "o.txt"), {})
    assert type(info.value) is RuntimeError and str(info.value) == message


PATH_CASES = [
    ("netlist is a directory", lambda d: (d, d / "o.txt"), RuntimeError, "Is a directory (os error 21)"),
    ("order is a directory", lambda d: (d / "n.json", d), RuntimeError, "Is a directory (os error 21)"),
    ("netlist missing", lambda d: (d / "missing.json", d / "o.txt"), RuntimeError,
     "No such file or directory (os error 2)"),
    ("NUL in the path", lambda d: (str(d / "n.json") + "\0x", d / "o.txt"), RuntimeError,
     "file name contained an unexpected NUL byte"),
    ("bytes path", lambda d: (bytes(d / "n.json"), d / "o.txt"), TypeError, "netlist_path"),
    ("no path at all", lambda d: (42, d / "o.txt"), TypeError, "netlist_path"),
]


@pytest.mark.parametrize("name, paths, exc, fragment", PATH_CASES, ids=[c[0] for c in PATH_CASES])
def test_bad_paths_fail_clearly(tmp_path, name, paths, exc, fragment):
    inverter().write(tmp_path)
    (tmp_path / "netlist.json").rename(tmp_path / "n.json")
    (tmp_path / "torder.txt").rename(tmp_path / "o.txt")
    netlist, order = paths(tmp_path)
    with pytest.raises(exc) as info:
        korvel.HardwareDesign(netlist, order, {})
    assert fragment in str(info.value)


ODD_NAMES = ["", " ", "a b", "a.b", "a\\b", "ünïcødé", "名前", "$dollar", "\t", "x" * 10_000, "__class__",
             "ports", "a\u0000b"]


@pytest.mark.parametrize("name", ODD_NAMES, ids=[repr(n)[:20] for n in ODD_NAMES])
def test_odd_port_names_load_and_stay_reachable(tmp_path, name):
    m = Module().port(name, "input", [2]).port("y", "output", [3]).cell("inv", "$_NOT_", A=2, Y=3)
    netlist, order = m.write(tmp_path)
    design = korvel.HardwareDesign(str(netlist), str(order), {})
    assert design.is_port_input(name)
    if name == "__class__":
        return  # the type's attribute wins on lookup, as for any object
    setattr(design.ports, name, 1)
    design.eval()
    assert design.ports.y.tolist() == [0]
    assert getattr(design.ports, name).tolist() == [1]


def test_an_oscillating_loop_fails_to_settle(tmp_path):
    m = Module().port("y", "output", [2]).cell("inv", "$_NOT_", A=2, Y=2)
    netlist, order = m.write(tmp_path)
    design = korvel.HardwareDesign(str(netlist), str(order), {})
    with pytest.raises(RuntimeError, match="did not settle"):
        design.eval()


def test_a_stable_loop_settles(tmp_path):
    # Two inverters in a ring: a latch, not an oscillator.
    m = Module().port("y", "output", [2]).cell("i0", "$_NOT_", A=2, Y=3).cell("i1", "$_NOT_", A=3, Y=2)
    netlist, order = m.write(tmp_path)
    design = korvel.HardwareDesign(str(netlist), str(order), {})
    design.eval()
    assert design.ports.y.tolist() in ([0], [1])


CONFIG_CASES = [
    ("columns not dividing the width", {"a": korvel.PortConfig(shape=(1, 3))}, RuntimeError, None),
    ("columns near 2^64", {"a": korvel.PortConfig(shape=(1, 2**64 - 1))}, RuntimeError, None),
    ("two rows", {"a": korvel.PortConfig(shape=(2, 1))}, ValueError, "Only 1D shapes supported: (2, 1)"),
    ("clock on a bus", {"a": korvel.PortConfig(clock=True, polarity=1)}, AttributeError,
     ">1 clock or reset bits"),
    ("polarity 2", {"c": korvel.PortConfig(clock=True, polarity=2)}, RuntimeError, "`2`"),
    ("unknown port", {"nope": korvel.PortConfig(clock=True, polarity=1)}, None, None),
    ("dtype that is not a type", {"a": korvel.PortConfig(dtype="not a dtype")}, TypeError, None),
    ("big-endian dtype", {"a": korvel.PortConfig(dtype=">u4")}, None, None),
]


@pytest.mark.parametrize("name, config, exc, fragment", CONFIG_CASES, ids=[c[0] for c in CONFIG_CASES])
def test_bad_port_configuration_fails_clearly(tmp_path, name, config, exc, fragment):
    m = Module().port("a", "input", [2, 3, 4, 5]).port("c", "input", [6]).port("y", "output", [7])
    netlist, order = m.write(tmp_path)
    if exc is None:  # accepted at construction; the port must still behave
        design = korvel.HardwareDesign(str(netlist), str(order), config)
        try:
            design.ports.a = 3
        except ValueError as e:
            assert "Unsupported item type" in str(e)
        return
    with pytest.raises(exc) as info:
        korvel.HardwareDesign(str(netlist), str(order), config)
    if fragment:
        assert fragment in str(info.value)


def test_port_values_that_do_not_fit_fail_without_writing(tmp_path):
    m = Module().port("a", "input", [2, 3, 4, 5]).port("y", "output", [2, 3, 4, 5])
    netlist, order = m.write(tmp_path)
    design = korvel.HardwareDesign(str(netlist), str(order), {"a": korvel.PortConfig(shape=(1, 2), dtype=np.uint8),
                                                             "y": korvel.PortConfig(shape=(1, 2), dtype=np.uint8)})
    design.ports.a = np.array([1, 2], dtype=np.uint8)
    for value in ([1, 2, 3], "text", object(), [[1, 2]], 2**70, [-1, 1], np.array([1.5, 2]), [1, 2]):
        with pytest.raises((ValueError, TypeError, OverflowError)):
            design.ports.a = value
        assert design.ports.y.tolist() == [1, 2]
