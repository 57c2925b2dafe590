"""Built-in ASAP7 kinds and the same cells read from a Liberty file simulate alike.

tests/data/asap7_cells.lib describes the ASAP7 cells under `LIB_` names
(tests/conformance/make_asap7_cells.py).  The same netlist on built-in names
and on `LIB_` names, driven alike, must give the same values after every step
and the same toggle counts, net by net: every cell on its own with random
single-input changes, and the conformance designs mapped onto ASAP7.
"""

from __future__ import annotations

import json
import pathlib
import random
import re

import pytest

import korvel
from liberty_harness import CellModel, stimulus, write_netlist

DATA = pathlib.Path(__file__).parent / "data"
LIB = DATA / "asap7_cells.lib"
NETLISTS = pathlib.Path(__file__).parent / "conformance" / "netlists"
LIB_NAMES = set(re.findall(r"cell \(LIB_(\S+)\)", LIB.read_text()))


def lib_cells() -> list[CellModel]:
    cells = []
    for m in re.finditer(r"cell \(LIB_(\S+)\) \{(.*?)\n  \}", LIB.read_text(), re.S):
        body = m.group(2)
        c = CellModel(m.group(1), "")
        c.inputs = re.findall(r"pin \((\w+)\) \{ direction : input", body)
        c.outputs = re.findall(r"pin \((\w+)\) \{ direction : output", body)
        c.sequential = bool(re.search(r"\b(ff|latch|clock_gating_integrated_cell)\b", body))
        if "clear" in body:
            c.controls = [("negedge", "RESETN"), ("negedge", "SETN")]
        cells.append(c)
    return cells


def renamed(netlist: dict) -> dict:
    """The netlist with every cell of the Liberty file on its `LIB_` name."""
    out = json.loads(json.dumps(netlist))
    for module in out["modules"].values():
        for cell in module.get("cells", {}).values():
            if cell["type"] in LIB_NAMES:
                cell["type"] = "LIB_" + cell["type"]
    return out


def counts(design) -> dict:
    return design.toggle_count("total", by_net=True)


def test_every_cell_alike_on_its_own(tmp_path):
    cells = lib_cells()
    assert len(cells) > 80
    rng = random.Random(7)
    steps = 200
    stim = [stimulus(c, steps, rng) for c in cells]
    netlist, order = write_netlist(tmp_path, cells)
    lib_netlist = tmp_path / "lib.json"
    lib_netlist.write_text(json.dumps(renamed(json.loads(netlist.read_text()))))
    built_in = korvel.HardwareDesign(str(netlist), str(order), {})
    liberty = korvel.HardwareDesign(str(lib_netlist), str(order), {}, liberty=str(LIB))
    for t in range(steps):
        for design in (built_in, liberty):
            for k, c in enumerate(cells):
                if c.inputs:
                    setattr(design.ports, f"i{k}", stim[k][t])
            design.eval()
        for k, c in enumerate(cells):
            want, got = int(getattr(built_in.ports, f"o{k}")[0]), int(getattr(liberty.ports, f"o{k}")[0])
            assert got == want, f"{c.name} step {t}: built-in {want:#x}, Liberty {got:#x}"
    assert counts(liberty) == counts(built_in)


DESIGNS = sorted(p.name for p in NETLISTS.iterdir() if (p / "asap7.json").exists())


@pytest.mark.parametrize("design", DESIGNS)
def test_conformance_design_alike(design, tmp_path):
    source = NETLISTS / design / "asap7.json"
    order = NETLISTS / design / "asap7.torder"
    netlist = json.loads(source.read_text())
    lib_netlist = tmp_path / "lib.json"
    lib_netlist.write_text(json.dumps(renamed(netlist)))
    top = next(name for name, m in netlist["modules"].items() if m.get("attributes", {}).get("top"))
    ports = netlist["modules"][top]["ports"]
    config = {"clk": korvel.PortConfig(clock=True, polarity=1)} if "clk" in ports else {}
    built_in = korvel.HardwareDesign(str(source), str(order), config)
    liberty = korvel.HardwareDesign(str(lib_netlist), str(order), config, liberty=str(LIB))
    inputs = [(n, len(p["bits"])) for n, p in ports.items() if p["direction"] == "input" and n != "clk"]
    # Ports wider than 64 bits stay 0 / are seen through the toggle counts only.
    outputs = [n for n, p in ports.items() if p["direction"] == "output" and len(p["bits"]) <= 64]
    rng = random.Random(design)
    for cycle in range(60):
        values = {n: rng.getrandbits(w) if w <= 64 else None for n, w in inputs}
        for d in (built_in, liberty):
            for n, v in values.items():
                if v is not None:
                    setattr(d.ports, n, v)
            if config:
                d.eval_clocked(1)
            else:
                d.eval()
        for n in outputs:
            want, got = getattr(built_in.ports, n), getattr(liberty.ports, n)
            assert list(got) == list(want), f"{design} cycle {cycle} {n}"
    assert counts(liberty) == counts(built_in)
