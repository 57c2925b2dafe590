"""Public post-layout netlists (tests/data/netlists, licences in its README): korvel's
reader against Yosys's `torder`, and the simulation against Icarus on the netlist
file itself with the cells' models from the Liberty file.

By default a few netlists run; KORVEL_EXHAUSTIVE=1 runs them all.
"""

from __future__ import annotations

import gzip
import json
import os
import subprocess

import pytest

import korvel
from conftest import DATA
from korvel import netlist_flow, synthesis
from netlist_harness import HAVE_TOOLS, mismatches, models, netlist_text, run_icarus, run_korvel, stimulus

CORPUS = DATA / "netlists"
SKY130 = DATA / "liberty" / "sky130" / "sky130_fd_sc_hd__tt_025C_1v80.lib.gz"
GF180 = DATA / "liberty" / "gf180mcu" / "gf180mcu_fd_sc_mcu7t5v0__tt_025C_5v00.lib.gz"
EXHAUSTIVE = bool(os.environ.get("KORVEL_EXHAUSTIVE"))

# file, top, clock, reset, reset level, run by default
NETLISTS = [
    ("gcd_sky130hd.v.gz", "gcd", "clk", "reset", 1, True),
    ("tt_um_S2P.v.gz", "tt_um_S2P", "clk", "rst_n", 0, True),
    ("tt_um_LFSR_shivam.v.gz", "tt_um_LFSR_shivam", "clk", "rst_n", 0, False),
    ("tt_um_Counter_1_shivam.v.gz", "tt_um_Counter_1_shivam", "clk", "rst_n", 0, False),
    ("tt_um_andychip1_sn74169.v.gz", "tt_um_andychip1_sn74169", "clk", "rst_n", 0, False),
    ("tt_um_factory_test.v.gz", "tt_um_factory_test", "clk", "rst_n", 0, False),
    ("tt_um_faramire_gate_guesser.v.gz", "tt_um_faramire_gate_guesser", "clk", "rst_n", 0, False),
    ("tt_um_wallace_hhrb98.v.gz", "tt_um_wallace_hhrb98", "clk", "rst_n", 0, False),
    ("tt_um_rng.v.gz", "tt_um_rng", "clk", "rst_n", 0, False),
    ("tt_um_ss_register.v.gz", "tt_um_ss_register", "clk", "rst_n", 0, False),
    ("tt_um_stepper.v.gz", "tt_um_stepper", "clk", "rst_n", 0, False),
    ("tt_um_coloquinte_moosic.v.gz", "tt_um_coloquinte_moosic", "clk", "rst_n", 0, False),
    ("tt_um_dgkaminski.v.gz", "tt_um_dgkaminski", "clk", "rst_n", 0, False),
    ("tt_um_CDMA_Santiago.v.gz", "tt_um_CDMA_Santiago", "clk", "rst_n", 0, False),
    ("tt_um_voting_thingey.v.gz", "tt_um_voting_thingey", "clk", "rst_n", 0, False),
    ("tt_um_ericsmi_weste_problem_4_11.v.gz", "tt_um_ericsmi_weste_problem_4_11", "clk", "rst_n", 0, False),
    ("tt_um_dlmiles_muldiv8.v.gz", "tt_um_dlmiles_muldiv8", "clk", "rst_n", 0, True),
    ("tt_um_mayrmichael_wave_generator.v.gz", "tt_um_mayrmichael_wave_generator", "clk", "rst_n", 0, False),
    ("tt_um_minibyte.v.gz", "tt_um_minibyte", "clk", "rst_n", 0, False),
    ("tt_um_ps2_morse_encoder_top.v.gz", "tt_um_ps2_morse_encoder_top", "clk", "rst_n", 0, False),
    ("tt_um_rejunity_fp4_mul_i8.v.gz", "tt_um_rejunity_fp4_mul_i8", "clk", "rst_n", 0, False),
    ("tt_um_fstolzcode.v.gz", "tt_um_fstolzcode", "clk", "rst_n", 0, False),
    ("caravel_clocking_gf180mcu.v.gz", "caravel_clocking", "pll_clk", "resetb", 0, True),
]
# The library of each netlist not over sky130_fd_sc_hd.
LIBRARIES = {"caravel_clocking": GF180}
# Netlists that differ from Icarus for reasons of clock and reset structure the
# engine does not follow yet, with the reason.
XFAIL: dict[str, str] = {}
# Ring oscillators: without delays they never settle, and korvel says so.
OSCILLATORS = {"tt_um_ericsmi_weste_problem_4_11"}

CASES = [pytest.param(*row[:5], id=row[1], marks=() if row[5] or EXHAUSTIVE else pytest.mark.skip(
    reason="one of the corpus; KORVEL_EXHAUSTIVE=1 runs all")) for row in NETLISTS]

needs_tools = pytest.mark.skipif(not HAVE_TOOLS, reason="needs yosys, iverilog and vvp")


@pytest.fixture(scope="module")
def plain_liberty(tmp_path_factory):
    """Per library, the file uncompressed, for Yosys, and its sequential cells' outputs."""
    done = {}

    def plain(liberty):
        if liberty not in done:
            path = tmp_path_factory.mktemp("lib") / liberty.name.removesuffix(".gz")
            path.write_bytes(gzip.decompress(liberty.read_bytes()))
            done[liberty] = path, synthesis.liberty_sequential_outputs(path.read_text())
        return done[liberty]

    return plain


def _synth(name, top, tmp_path):
    return korvel.synth(CORPUS / name, top, flavour="netlist", liberty=LIBRARIES.get(top, SKY130),
                        cache_dir=tmp_path / "cache", out_dir=tmp_path / "out")


@needs_tools
@pytest.mark.parametrize("name, top, clock, reset, level", CASES)
def test_order_is_yosys_torder(tmp_path, plain_liberty, name, top, clock, reset, level):
    """The order korvel computes is the one Yosys's torder prints for the same cells,
    with a stop at every output of a sequential cell."""
    lib, stops = plain_liberty(LIBRARIES.get(top, SKY130))
    result = _synth(name, top, tmp_path)
    script = tmp_path / "order.ys"
    script.write_text("\n".join([
        f"read_liberty -lib {lib}", f"read_verilog {result.verilog}", f"hierarchy -top {top}",
        f"tee -q -o {tmp_path / 'yosys.torder'} torder " + " ".join(f"-stop {c} {p}" for c, p in stops), ""]))
    subprocess.run(["yosys", "-q", "-s", str(script)], check=True, capture_output=True)

    def cells(text):
        return [line.split(None, 1)[1] for line in text.splitlines() if line.startswith("  cell ")]

    want = cells((tmp_path / "yosys.torder").read_text())
    got = cells(result.order.read_text())
    assert len(got) == len(json.loads(result.netlist.read_text())["modules"][top]["cells"])
    assert got == want


@needs_tools
@pytest.mark.parametrize("name, top, clock, reset, level", CASES)
def test_netlist_matches_icarus(tmp_path, name, top, clock, reset, level, request):
    if top in XFAIL:
        request.applymarker(pytest.mark.xfail(reason=XFAIL[top], strict=True))
    result = _synth(name, top, tmp_path)
    module = json.loads(result.netlist.read_text())["modules"][top]
    ports = {n: (p["direction"], len(p["bits"])) for n, p in module["ports"].items()}
    outputs = [n for n, (d, _) in ports.items() if d == "output"]
    steps = stimulus(ports, 60 if EXHAUSTIVE else 30, seed=len(top), clock=clock, reset=reset, reset_level=level)
    liberty = LIBRARIES.get(top, SKY130)
    if top in OSCILLATORS:
        with pytest.raises(RuntimeError, match="did not settle"):
            run_korvel(result, str(liberty), steps, outputs)
        return
    got = run_korvel(result, str(liberty), steps, outputs)
    want = run_icarus(tmp_path, CORPUS / name, models(liberty, netlist_text(CORPUS / name), tmp_path),
                      top, ports, steps, outputs)
    assert len(want) == len(steps)
    compared = sum(v is not None for row in want for v in row.values())
    assert compared >= len(steps) // 2  # Icarus has values for most outputs
    assert mismatches(want, got) == []


def test_netlist_without_cells_loads_in_every_flavour(tmp_path):
    """A digital wrapper of an analog block: ports and nothing else, an analog inout."""
    source = CORPUS / "tt_um_vks_pll.v.gz"
    result = korvel.synth(source, "tt_um_vks_pll", flavour="netlist", liberty=SKY130, cache_dir=tmp_path)
    assert result.notes == ("supply ports left out: VGND, VPWR", "inout ports that no cell connects left out: ua")
    with pytest.warns(korvel.KorvelWarning, match="nothing drives"):
        design = korvel.HardwareDesign(result.netlist, result.order, {}, liberty=str(SKY130))
    design.eval()
    assert int(design.ports.uo_out[0]) == 0


@pytest.mark.skipif(not HAVE_TOOLS, reason="needs yosys")
@pytest.mark.parametrize("flavour", ["gate", "word", "liberty"])
def test_netlist_without_cells_synthesises_in_every_flavour(tmp_path, flavour):
    (tmp_path / "stub.v").write_text(netlist_text(CORPUS / "tt_um_vks_pll.v.gz"))
    liberty = DATA / "asap7_functions.lib" if flavour == "liberty" else None
    result = korvel.synth(tmp_path / "stub.v", "tt_um_vks_pll", flavour=flavour, liberty=liberty,
                          yosys="yosys", cache_dir=tmp_path / "cache")
    assert "inout ports that no cell connects left out: ua" in result.notes
    design = korvel.HardwareDesign(result.netlist, result.order, {})
    design.eval()
    assert int(design.ports.uo_out[0]) == 0
    assert "ua" not in korvel._engine.port_table(design)


def test_syntax_error_names_its_file_line_and_column(tmp_path):
    """A syntax error in one file of several names that file, its line and column."""
    (tmp_path / "bad.v").write_text("module blk(a);\n  input a\nendmodule\n")
    with pytest.raises(netlist_flow.NetlistFlowError, match=r"bad\.v:3:1: expected `;`"):
        netlist_flow.read_netlist([CORPUS / "gcd_sky130hd.v.gz", tmp_path / "bad.v"], "gcd", [SKY130])
