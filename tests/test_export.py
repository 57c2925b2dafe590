"""netlist() and netlist_graph()."""

import json
import sys

import pytest

from conftest import DATA, Module, build
from korvel import HardwareDesign


def small():
    """a -> inv(u0) -> mux(u1) selected by b; u1 -> y; u1 also reads its own output."""
    m = (
        Module()
        .port("a", "input", [2])
        .port("b", "input", [3])
        .port("y", "output", [5])
        .cell("u0", "$_NOT_", attributes={"src": "top.v:3.5-3.9 "}, A=2, Y=4)
        .cell("u1", "$_MUX_", attributes={"src": "0101"}, A=4, B=5, S=3, Y=5)
        .net("n", [4])
    )
    return m


def test_graph_node_by_node(tmp_path):
    design = build(tmp_path, small())
    g = design.netlist_graph()
    assert dict(g.nodes(data=True)) == {
        0: {"rtlid": "$input"},
        1: {"rtlid": "$output"},
        2: {"rtlid": "u1", "cell_type": "$_MUX_"},
        3: {"rtlid": "u0", "cell_type": "$_NOT_", "src": "top.v:3.5-3.9"},
    }
    assert sorted(g.edges(data=True), key=lambda e: (e[0], e[1])) == [
        (0, 2, {"net": 3, "user": "S"}),
        (0, 3, {"net": 2, "user": "A"}),
        (2, 1, {"net": 5, "driver": "Y"}),
        (2, 2, {"net": 5, "driver": "Y", "user": "B"}),
        (3, 2, {"net": 4, "driver": "Y", "user": "A"}),
    ]


def test_parallel_nets_keep_the_last_edge(tmp_path):
    m = (Module().port("a", "input", [2]).port("y", "output", [9])
         .cell("drv", "$_NOT_", A=2, Y=[7])
         .cell("drv2", "$_BUF_", A=7, Y=[9]))
    m.cells["drv"]["connections"]["Y"] = [7]
    m.cells["drv"]["connections"]["extra"] = [9]
    m.cells["drv"]["port_directions"]["extra"] = "output"
    m.cells["use"] = {"hide_name": 0, "type": "$_AND_", "parameters": {}, "attributes": {},
                      "port_directions": {"A": "input", "B": "input", "Y": "output"},
                      "connections": {"A": [7], "B": [9], "Y": [10]}}
    del m.cells["drv2"]
    design = build(tmp_path, m)
    g = design.netlist_graph()
    ids = {data["rtlid"]: n for n, data in g.nodes(data=True)}
    assert g.edges[ids["drv"], ids["use"]] == {"net": 9, "driver": "extra", "user": "B"}


def test_cellless_design_connects_input_to_output(tmp_path):
    g = build(tmp_path, Module().port("a", "input", [2]).port("y", "output", [2])).netlist_graph()
    assert list(g.nodes) == [0, 1]
    assert list(g.edges(data=True)) == [(0, 1, {"net": 2})]


def test_undriven_net_gives_no_edge(tmp_path):
    m = Module().port("y", "output", [3]).cell("u", "$_NOT_", A=7, Y=3).net("floating", [7])
    g = build(tmp_path, m).netlist_graph()
    assert list(g.in_edges(2)) == []


def test_inout_cell_pin_fails_the_graph_only(tmp_path):
    m = small()
    m.cells["u0"]["port_directions"]["A"] = "inout"
    design = build(tmp_path, m)
    with pytest.raises(AttributeError, match="^Direction `inout` not supported$"):
        design.netlist_graph()
    assert design.netlist()["modules"]["top"]["cells"]["u0"]["port_directions"]["A"] == "inout"


def test_missing_networkx_fails_only_that_call(tmp_path, monkeypatch):
    design = build(tmp_path, small())
    monkeypatch.setitem(sys.modules, "networkx", None)
    with pytest.raises(ImportError):
        design.netlist_graph()
    assert design.netlist()["creator"] == "korvel tests"
    design.eval()


def test_netlist_writes_every_field(tmp_path):
    m = small()
    nl = m.netlist()
    nl["modules"]["other"] = {"attributes": {"blackbox": 1}, "ports": {}, "cells": {}, "netnames": {}}
    (tmp_path / "netlist.json").write_text(json.dumps(nl))
    (tmp_path / "torder.txt").write_text(m.order())
    design = HardwareDesign(tmp_path / "netlist.json", tmp_path / "torder.txt", {})
    out = design.netlist()
    assert list(out) == ["creator", "modules"]
    assert list(out["modules"]) == ["top", "other"]
    top = out["modules"]["top"]
    assert list(top) == ["attributes", "parameter_default_values", "ports", "cells", "memories", "netnames"]
    assert top["ports"]["a"] == {"direction": "input", "bits": [2], "offset": 0, "upto": 0, "signed": 0}
    assert list(top["cells"]) == ["u1", "u0"]  # order-file order
    assert top["cells"]["u0"] == {
        "hide_name": 0, "type": "$_NOT_", "parameters": {}, "attributes": {"src": "top.v:3.5-3.9 "},
        "port_directions": {"A": "input", "Y": "output"}, "connections": {"A": [2], "Y": [4]},
    }
    assert top["netnames"]["n"] == {"hide_name": 0, "bits": [4], "offset": 0, "upto": 0, "signed": 0,
                                    "attributes": {}}
    assert out["modules"]["other"]["attributes"] == {"blackbox": 1}
    assert out["modules"]["other"]["memories"] == {}


def test_yosys_netlist_round_trips(tmp_path):
    d = DATA / "yosys" / "comb"
    design = HardwareDesign(d / "netlist.json", d / "torder.txt", {})
    out = design.netlist()
    original = json.loads((d / "netlist.json").read_text())
    assert set(out["modules"]) == set(original["modules"])
    g = design.netlist_graph()
    assert g.number_of_nodes() == 2 + len(out["modules"]["comb"]["cells"])
    assert all("cell_type" in g.nodes[n] for n in g.nodes if n >= 2)
    assert all("net" in data for _, _, data in g.edges(data=True))


_LIB = """library (l) {
  cell (MYINV) { pin (I) { direction : input; } pin (ZN) { direction : output; function : "!I"; } }
}
"""


@pytest.mark.parametrize("type_, a, y, liberty", [
    ("$_NOT_", "A", "Y", False),
    ("MYINV", "I", "ZN", True),
])
def test_pins_without_directions_take_their_kinds(tmp_path, type_, a, y, liberty):
    """A netlist that gives no port_directions (written by another tool) still has
    its edges: the kind's description, built in or read from Liberty, knows the pins."""
    m = (Module().port("a", "input", [2]).port("y", "output", [4])
         .cell("u0", type_, **{a: 2, y: 3}).cell("u1", type_, **{a: 3, y: 4}))
    for cell in m.cells.values():
        del cell["port_directions"]
    kwargs = {}
    if liberty:
        (tmp_path / "l.lib").write_text(_LIB)
        kwargs["liberty"] = str(tmp_path / "l.lib")
    g = build(tmp_path, m, **kwargs).netlist_graph()
    ids = {data["rtlid"]: n for n, data in g.nodes(data=True)}
    assert sorted(g.edges(data=True), key=lambda e: e[2]["net"]) == [
        (0, ids["u0"], {"net": 2, "user": a}),
        (ids["u0"], ids["u1"], {"net": 3, "driver": y, "user": a}),
        (ids["u1"], 1, {"net": 4, "driver": y}),
    ]
