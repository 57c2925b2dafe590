"""A testbench's VCD as stimulus: Icarus runs the RTL testbench, korvel the gate
netlist from the inputs the VCD holds, and the outputs agree cycle by cycle."""

from __future__ import annotations

import pathlib
import shutil
import subprocess
import sys

import pytest

import korvel

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "scripts"))
import power_reference as ref  # noqa: E402

TB = """
`timescale 1ns/1ps
module tb;
  reg clk = 0, rst = 1, en = 0, up = 0;
  wire [11:0] count; wire at_max, wrapped;
  counter_en dut(.clk(clk), .rst(rst), .en(en), .up(up), .count(count), .at_max(at_max), .wrapped(wrapped));
  always #5 clk = ~clk;
  integer i, seed = 7;
  initial begin
    $dumpfile("tb.vcd"); $dumpvars(0, tb);
    @(posedge clk); @(posedge clk); #1 rst = 0;
    for (i = 0; i < 120; i = i + 1) begin
      @(posedge clk); #1 en = $random(seed); up = ($random(seed) % 4) != 0;
    end
    @(posedge clk); #1 $finish;
  end
endmodule
"""


@pytest.fixture(scope="module")
def tb_vcd(tmp_path_factory):
    if shutil.which("iverilog") is None:
        pytest.skip("needs Icarus Verilog")
    tmp = tmp_path_factory.mktemp("tb")
    (tmp / "tb.v").write_text(TB)
    subprocess.run(["iverilog", "-o", "tb.vvp", "tb.v", str(ROOT / "tests/conformance/designs/counter_en.v")],
                   cwd=tmp, check=True)
    subprocess.run(["vvp", "-n", "tb.vvp"], cwd=tmp, check=True, capture_output=True)
    return tmp / "tb.vcd"


def design():
    d = ref.DATA / "openlane_sky130"
    return korvel.HardwareDesign(str(d / "counter_en.json"), str(d / "counter_en.torder"),
                                 ref.config(d / "counter_en.json", "counter_en"), liberty=str(ref.SKY130))


def test_gate_netlist_follows_the_rtl_testbench(tb_vcd):
    from korvel.vcd_input import read_vcd_cycles

    dut = design()
    stim = korvel.Stimulus.from_vcd(tb_vcd, scope="tb.dut", clock="clk", design=dut)
    assert stim.reset_cycles == 2 and sorted(stim.ports) == ["en", "up"]
    everything, _, _ = read_vcd_cycles(tb_vcd, "tb.dut", "clk", reset="rst")
    counts = everything["count"]
    seen = []
    stim.run(dut, on_cycle=lambda c: seen.append(int(dut.ports.count[0])))
    # the value before edge c+1 is the value after edge c
    assert seen[:-1] == counts[1:len(seen)]
    assert len(set(seen)) > 5


@pytest.mark.parametrize("kwargs, message", [
    ({"scope": "tb.nope", "clock": "clk"}, r"has no scope `tb.nope`"),
    ({"scope": "tb.dut", "clock": "clock"}, r"no clock var `clock`"),
])
def test_mismatches_are_one_line(tb_vcd, kwargs, message):
    with pytest.raises(ValueError, match=message):
        korvel.Stimulus.from_vcd(tb_vcd, design=design(), **kwargs)


@pytest.mark.parametrize("replacement, message", [
    (r"$var \1 2 \2 up $end", r"input `up` is 1 bits in the design but 2 in the VCD scope `tb.dut`"),
    (r"$var \1 1 \2 upp $end", r"input `up` \(1 bits\) has no var in the VCD scope `tb.dut`"),
])
def test_port_mismatch(tb_vcd, tmp_path, replacement, message):
    import re
    bad = tmp_path / "bad.vcd"
    bad.write_text(re.sub(r"\$var (wire|reg) 1 (\S+) up \$end", replacement, tb_vcd.read_text()))
    with pytest.raises(ValueError, match=message):
        korvel.Stimulus.from_vcd(bad, scope="tb.dut", clock="clk", design=design())
