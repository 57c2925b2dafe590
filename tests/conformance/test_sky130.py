"""korvel on a real standard-cell library: the conformance designs mapped onto
sky130_fd_sc_hd, and netlists in the shape OpenLane writes them.

- Each design synthesised onto the library (`synth`, `dfflibmap -liberty`,
  `abc -liberty`) replays its Icarus trace of the RTL cycle for cycle in korvel
  (a sample of designs; all of them with KORVEL_EXHAUSTIVE=1).
- A design rewritten as OpenLane's final netlist (power pins, supply ports, a
  clock tree, fill/tap/decap/antenna cells, tie cells, escaped names, assigns)
  goes through `korvel.synth(flavour="netlist")`: the netlist it writes agrees
  with the RTL in Icarus (the cells' models from Yosys's reading of the library),
  korvel agrees with the RTL, and the SAIF korvel writes is annotated by OpenSTA
  against the OpenLane-shaped netlist itself, every pin of it (when OpenSTA is
  installed: ``sta`` on PATH or named by $KORVEL_STA).
"""

from __future__ import annotations

import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import korvel

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import sky130  # noqa: E402
from test_conformance import _ALDFF_SRST, EXHAUSTIVE, _config, _trace, replay  # noqa: E402

# The library is part of the repository: when it is missing, these tests fail.
pytestmark = [pytest.mark.skipif(shutil.which("yosys") is None, reason="needs yosys on PATH")]

ALL = sorted(p.stem for p in (HERE / "traces").glob("*.json"))
# Flip-flops with and without asynchronous reset, an FSM, a small CPU with a register file.
SAMPLE = ["async_rst", "counter_en", "cpu", "fsm"]
OPENLANE_DESIGN = "counter_en"
STA = os.environ.get("KORVEL_STA") or shutil.which("sta")
# Mapped netlists that disagree with their RTL in Icarus too (sky130.icarus_outputs).
KNOWN_MISMATCHES = {"async_load": _ALDFF_SRST}



@pytest.fixture(scope="module")
def cache(tmp_path_factory):
    return tmp_path_factory.mktemp("sky130-synth")


def _design(result, ports: dict) -> korvel.HardwareDesign:
    return korvel.HardwareDesign(str(result.netlist), str(result.order), _config(ports, "bits"),
                                 liberty=str(sky130.LIBERTY))


def _fail_on(mismatches: list[str]) -> None:
    if mismatches:
        shown = "\n".join(mismatches[:12])
        pytest.fail(f"{len(mismatches)} mismatching outputs; first ones:\n{shown}")


@pytest.mark.parametrize("design", [
    pytest.param(d, marks=pytest.mark.xfail(reason=KNOWN_MISMATCHES[d], strict=True))
    if d in KNOWN_MISMATCHES else d for d in (ALL if EXHAUSTIVE else SAMPLE)])
def test_design_mapped_onto_sky130_matches_the_rtl(design, cache):
    trace = _trace(design)
    result = sky130.mapped(design, cache)
    mismatches = []
    for run in trace["runs"] if EXHAUSTIVE else trace["runs"][:1]:
        mismatches += replay(_design(result, trace["ports"]), f"{design}/sky130", run, trace["ports"])
    _fail_on(mismatches)


@pytest.fixture(scope="module")
def openlane(cache, tmp_path_factory):
    """(OpenLane-shaped netlist file, korvel.synth's reading of it)."""
    folder = tmp_path_factory.mktemp("openlane")
    netlist = folder / f"{OPENLANE_DESIGN}.pnl.v"
    netlist.write_text(sky130.openlane_netlist(sky130.mapped(OPENLANE_DESIGN, cache).netlist,
                                               OPENLANE_DESIGN))
    result = korvel.synth(netlist, OPENLANE_DESIGN, flavour="netlist", liberty=sky130.LIBERTY,
                          yosys=os.environ.get("YOSYS", "yosys"), cache_dir=cache, out_dir=folder)
    return netlist, result


def test_openlane_netlist_is_read_as_written(openlane):
    source, result = openlane
    text = source.read_text()
    module = json.loads(result.netlist.read_text())["modules"][OPENLANE_DESIGN]
    instances = set(re.findall(r"^  sky130_fd_sc_hd__\w+ \\?(\S+) ", text, re.M))
    idle = {i for i in instances if i.startswith(("FILLER_", "TAP_", "PHY_", "ANTENNA_"))}
    assert idle and set(module["cells"]) == instances - idle
    assert "vccd1" not in module["ports"] and "vssd1" not in module["ports"]
    assert not {"VPWR", "VGND", "VPB", "VNB"} & {p for c in module["cells"].values() for p in c["connections"]}
    assert result.notes[0] == "supply ports left out: vccd1, vssd1"


def test_openlane_netlist_as_read_agrees_with_the_rtl_in_icarus(openlane):
    _, result = openlane
    run = _trace(OPENLANE_DESIGN)["runs"][0]
    got = sky130.icarus_outputs(result.verilog, OPENLANE_DESIGN, OPENLANE_DESIGN, run)
    bad = [(c, n) for n, values in run["outputs"].items() for c in range(run["cycles"])
           if got[n][c] != int(values[c], 16)]
    assert not bad, f"{len(bad)} mismatches, first (cycle, port): {bad[:5]}"


def _expected_pins(netlist: pathlib.Path, top: str) -> int:
    """Port bits plus connected signal pin bits of every cell: what a per-pin SAIF annotates."""
    module = json.loads(netlist.read_text())["modules"][top]
    ports = sum(len(p["bits"]) for p in module["ports"].values())
    pins = sum(len(bits) for c in module["cells"].values() for bits in c["connections"].values() if bits)
    return ports + pins


@pytest.fixture(scope="module")
def openlane_saif(openlane, tmp_path_factory):
    """The OpenLane-shaped design after replaying a trace: (design, SAIF file, its top instance)."""
    _, result = openlane
    trace = _trace(OPENLANE_DESIGN)
    design = _design(result, trace["ports"])
    _fail_on(replay(design, f"{OPENLANE_DESIGN}/openlane", trace["runs"][0], trace["ports"]))
    saif = tmp_path_factory.mktemp("saif") / "activity.saif"
    return design, saif, korvel.write_saif(design, saif)


def test_openlane_netlist_simulates_without_supplies(openlane_saif):
    design, saif, _ = openlane_saif
    counts = design.toggle_count()
    assert not {"vccd1", "vssd1"} & {n for names in counts.values() for n in names}
    text = saif.read_text()
    assert '(INSTANCE "state_reg[0]"' in text and "(INSTANCE clkbuf_0_clk" in text
    assert not any(word in text for word in ("FILLER_", "TAP_", "ANTENNA_", "VPWR", "vccd1"))


@pytest.mark.skipif(STA is None, reason="OpenSTA not installed (sta on PATH or $KORVEL_STA)")
@pytest.mark.parametrize("netlist", ["flow", "korvel"])
def test_openlane_saif_annotates_every_pin_in_opensta(openlane, openlane_saif, netlist, tmp_path):
    """OpenSTA reads the SAIF against the flow's own netlist (power pins, fill cells and
    all) and against the flat netlist korvel.synth wrote: every port bit and every
    signal pin of every cell is annotated."""
    source, result = openlane
    _, saif, scope = openlane_saif
    script = tmp_path / "annotate.tcl"
    script.write_text("\n".join([
        f"read_liberty {sky130.LIBERTY}",
        f"read_verilog {source if netlist == 'flow' else result.verilog}",
        f"link_design {OPENLANE_DESIGN}",
        "create_clock -name clk -period 10 [get_ports clk]",
        f"read_saif -scope {scope} {saif}",
        "exit", ""]))
    out = subprocess.run([STA, "-no_init", "-exit", str(script)], capture_output=True, text=True,
                         timeout=600)
    found = re.search(r"Annotated (\d+) pin activities", out.stdout + out.stderr)
    assert found, out.stdout + out.stderr
    assert int(found.group(1)) == _expected_pins(result.netlist, OPENLANE_DESIGN)
