"""Gate-level netlists as place-and-route flows write them: `korvel.synth(flavour="netlist")`
and `korvel.netlist_flow`, on a small two-file library and hierarchical netlist.  The
netlist is read by korvel itself: none of these tests needs Yosys unless it synthesises RTL."""

import json
import os
import shutil
import subprocess

import pytest

import korvel
from korvel import cli

NATIVE = shutil.which("yosys")
needs_yosys = pytest.mark.skipif(NATIVE is None, reason="needs yosys on PATH")

PG = """
    pg_pin (VDD) { pg_type : primary_power; voltage_name : VDD; }
    pg_pin (VSS) { pg_type : primary_ground; voltage_name : VSS; }"""
# Two Liberty files, as a design with a macro library next to its standard cells has.
LOGIC_LIB = f"""
library (logic) {{
  cell (INV) {{ {PG}
    pin (A) {{ direction : input; }}
    pin (Y) {{ direction : output; function : "!A"; }}
  }}
  cell (DFF) {{ {PG}
    ff (IQ, IQN) {{ clocked_on : "CLK"; next_state : "D"; }}
    pin (CLK) {{ direction : input; clock : true; }}
    pin (D) {{ direction : input; }}
    pin (Q) {{ direction : output; function : "IQ"; }}
  }}
}}
"""
PHYSICAL_LIB = f"""
library (physical) {{
  cell (TIE) {{ {PG}
    pin (HI) {{ direction : output; function : "1"; }}
    pin (LO) {{ direction : output; function : "0"; }}
  }}
  cell (FILL) {{ {PG} }}
  cell (DIODE) {{ {PG}
    pin (DIODE) {{ direction : input; }}
  }}
}}
"""
# A block in its own file, instantiated twice under escaped names; power pins everywhere,
# an unknown fill cell with supply pins only, a signal pin tied to the supply, assigns.
BLOCK_V = """
module blk(VDD, VSS, i, o);
  inout VDD; inout VSS;
  input i; output o;
  wire m;
  INV u0 (.A(i), .Y(m), .VDD(VDD), .VSS(VSS));
  INV u1 (.A(m), .Y(o), .VDD(VDD), .VSS(VSS));
endmodule
"""
TOP_V = """
module top(VDD, VSS, clk, a, y, z);
  inout VDD; inout VSS;
  input clk; input [1:0] a; output y; output [2:0] z;
  wire \\n.1 ; wire \\n.2 ; wire t;
  blk \\u_blk[0]  (.VDD(VDD), .VSS(VSS), .i(a[0]), .o(\\n.1 ));
  blk \\u_blk[1]  (.VDD(VDD), .VSS(VSS), .i(\\n.1 ), .o(\\n.2 ));
  DFF \\q_reg[0]  (.CLK(clk), .D(\\n.2 ), .Q(y), .VDD(VDD), .VSS(VSS));
  TIE tie_0 (.HI(t), .LO(), .VDD(VDD), .VSS(VSS));
  INV tied (.A(VSS), .Y(z[1]), .VDD(VDD), .VSS(VSS));
  FILL FILLER_0 (.VDD(VDD), .VSS(VSS));
  FILLCELL_X8 FILLER_1 (.VDD(VDD), .VSS(VSS));
  DIODE ANTENNA_0 (.DIODE(a[1]), .VDD(VDD), .VSS(VSS));
  assign z[0] = t;
  assign z[2] = a[1];
endmodule
"""
CELLS = {"u_blk[0].u0", "u_blk[0].u1", "u_blk[1].u0", "u_blk[1].u1", "q_reg[0]", "tie_0", "tied"}


@pytest.fixture
def flow_files(tmp_path):
    files = {"logic.lib": LOGIC_LIB, "physical.lib": PHYSICAL_LIB, "blk.v": BLOCK_V, "top.v": TOP_V}
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    return tmp_path


def load(flow_files, **kwargs):
    return korvel.synth([flow_files / "top.v", flow_files / "blk.v"], "top", flavour="netlist",
                        liberty=[flow_files / "logic.lib", flow_files / "physical.lib"],
                        cache_dir=flow_files / "cache", yosys="yosys", **kwargs)


def test_netlist_is_loaded_without_its_supplies_and_idle_cells(flow_files):
    result = load(flow_files, out_dir=flow_files / "out")
    module = json.loads(result.netlist.read_text())["modules"]["top"]
    assert set(module["ports"]) == {"clk", "a", "y", "z"}
    assert set(module["cells"]) == CELLS
    assert not any(pin in ("VDD", "VSS") for c in module["cells"].values() for pin in c["connections"])
    assert not {"VDD", "VSS"} & {name.split(".")[-1] for name in module["netnames"]}
    # The signal pin on the ground net reads the constant, and names stay as written.
    assert module["cells"]["tied"]["connections"]["A"] == ["0"]
    assert {"n.1", "n.2", "t"} <= set(module["netnames"])
    order = [line.split()[-1].lstrip("\\") for line in result.order.read_text().splitlines()
             if line.startswith("  cell ")]
    assert sorted(order) == sorted(CELLS)
    verilog = result.verilog.read_text()
    assert "\\u_blk[1].u0 " in verilog and "VDD" not in verilog
    assert result.notes == (
        "supply ports left out: VDD, VSS",
        "3 cells that compute nothing left out (fill, tap, decap, diode): "
        "DIODE x1, FILL x1, FILLCELL_X8 x1",
        "1 signal pins tied to a supply net read as constants",
    )
    assert load(flow_files).notes == result.notes  # kept with the cached result


@needs_yosys
def test_order_is_yosys_torder_on_the_hierarchical_netlist(flow_files):
    """Flattened names (`u_blk[0].u0`) sort as Yosys sorts them, and the flip-flop's
    output is a stop: the order is the one torder prints for the written netlist."""
    from korvel.synthesis import liberty_sequential_outputs
    result = load(flow_files, out_dir=flow_files / "out")
    stops = [s for lib in ("logic.lib", "physical.lib")
             for s in liberty_sequential_outputs((flow_files / lib).read_text())]
    script = "\n".join([f"read_liberty -lib {flow_files / 'logic.lib'}",
                        f"read_liberty -lib {flow_files / 'physical.lib'}",
                        f"read_verilog {result.verilog}", "hierarchy -top top",
                        f"tee -q -o {flow_files / 'y.torder'} torder " +
                        " ".join(f"-stop {c} {p}" for c, p in stops), ""])
    (flow_files / "order.ys").write_text(script)
    subprocess.run(["yosys", "-q", "-s", str(flow_files / "order.ys")], check=True, capture_output=True)

    def cells(text):
        return [line.split(None, 1)[1] for line in text.splitlines() if line.startswith("  cell ")]

    assert cells(result.order.read_text()) == cells((flow_files / "y.torder").read_text())
    assert len(cells(result.order.read_text())) == len(CELLS)


def test_compressed_liberty_is_read(flow_files):
    import gzip
    for name in ("logic.lib", "physical.lib"):
        (flow_files / (name + ".gz")).write_bytes(gzip.compress((flow_files / name).read_bytes()))
    result = korvel.synth([flow_files / "top.v", flow_files / "blk.v"], "top", flavour="netlist",
                          liberty=[flow_files / "logic.lib.gz", flow_files / "physical.lib.gz"],
                          cache_dir=flow_files / "cache", yosys="yosys")
    assert set(json.loads(result.netlist.read_text())["modules"]["top"]["cells"]) == CELLS
    assert not list(result.netlist.parent.glob("*.lib"))  # no uncompressed copy left in the cache


@pytest.mark.parametrize("edit, message", [
    # A cell no Liberty file defines that computes something is an error, never dropped.
    (("INV tied", "MYSTERY tied"), "cell `tied` is of type `MYSTERY`, which no Liberty file given defines"),
    # RTL is not a netlist: its flip-flops would come back as Yosys cells.
    (("endmodule", "reg r; always @(posedge clk) r <= a[0];\nendmodule"), r"top.v:16:8: `always` is not structural"),
    (("tie_0 (.HI(t)", "tie_0 (.HI(t[1])"), r"top.v:9:18: index 1 is outside `t`"),
    (("INV tied (.A(VSS)", "INV tied (.A(VSS), .B(a[1])"), "cell `tied` connects pin `B`, which `INV` does not have"),
])
def test_netlists_that_cannot_be_read(flow_files, edit, message):
    top = flow_files / "top.v"
    top.write_text(TOP_V.replace(*edit))
    with pytest.raises(korvel.SynthError, match=message):
        load(flow_files)


def test_netlist_flavour_starts_no_process(flow_files, monkeypatch):
    """korvel reads the netlist itself: no Yosys, named or not, runs."""
    import subprocess as sp

    def no_process(*args, **kwargs):
        raise AssertionError(f"a process was started: {args[0] if args else kwargs}")

    monkeypatch.setattr(sp, "run", no_process)
    monkeypatch.setattr(sp, "Popen", no_process)
    result = korvel.synth([flow_files / "top.v", flow_files / "blk.v"], "top", flavour="netlist",
                          liberty=[flow_files / "logic.lib", flow_files / "physical.lib"],
                          cache_dir=flow_files / "cache", yosys="no-such-yosys")
    assert set(json.loads(result.netlist.read_text())["modules"]["top"]["cells"]) == CELLS


def test_netlist_flavour_needs_a_liberty_file(tmp_path):
    (tmp_path / "n.v").write_text("module n; endmodule\n")
    with pytest.raises(ValueError, match="the netlist flavour needs the Liberty file"):
        korvel.synth(tmp_path / "n.v", "n", flavour="netlist", cache_dir=tmp_path)


PINS_LIB = """
library (pins) {
  type (bus2) { base_type : array; data_type : bit; bit_width : 2; bit_from : 1; bit_to : 0; }
  cell (PICK) {
    pg_pin (VDD) { pg_type : primary_power; }
    pin ("A[0]") { direction : input; }
    pin ("A[1]") { direction : input; }
    pin (Y) { direction : output; function : "A[1]"; }
  }
  cell (SWAP) {
    bus (D) { bus_type : bus2; direction : input; }
    bundle (Q) {
      members (Q0, Q1); direction : output;
      pin (Q0) { function : "D[1]"; }
      pin (Q1) { function : "D[0]"; }
    }
  }
  cell (ISO) {
    pg_pin (VP) { }
    pin (A) { direction : input; }
    pin (Y) { direction : output; function : "A"; }
  }
}
"""


def test_liberty_pins_with_brackets_stay_pins(tmp_path):
    """Pins whose names hold brackets are pins of their own, not bits of a bus: the cell
    computes, and the ports that feed it stay signal ports."""
    (tmp_path / "pins.lib").write_text(PINS_LIB)
    (tmp_path / "top.v").write_text("module top(VDD, a, b, y); inout VDD; input a, b; output y;\n"
                                    "  PICK p (.\\A[0] (a), .\\A[1] (b), .Y(y), .VDD(VDD));\nendmodule\n")
    result = korvel.synth(tmp_path / "top.v", "top", flavour="netlist", liberty=tmp_path / "pins.lib",
                          cache_dir=tmp_path / "cache")
    module = json.loads(result.netlist.read_text())["modules"]["top"]
    assert set(module["ports"]) == {"a", "b", "y"}
    assert set(module["cells"]["p"]["connections"]) == {"A[0]", "A[1]", "Y"}
    design = korvel.HardwareDesign(result.netlist, result.order, {}, liberty=str(tmp_path / "pins.lib"))
    for a in (0, 1):
        for b in (0, 1):
            design.ports.a, design.ports.b = a, b
            design.eval()
            assert int(design.ports.y[0]) == b


def test_bus_pins_and_bundle_members(tmp_path):
    """A bus pin takes a concatenation, most significant first, and the JSON lists its
    bits least significant first, as Yosys writes them; bundle members are pins."""
    (tmp_path / "pins.lib").write_text(PINS_LIB)
    (tmp_path / "top.v").write_text("module top(a, b, y, z); input a, b; output y, z;\n"
                                    "  SWAP s (.D({a, b}), .Q0(y), .Q1(z));\nendmodule\n")
    result = korvel.synth(tmp_path / "top.v", "top", flavour="netlist", liberty=tmp_path / "pins.lib",
                          cache_dir=tmp_path / "cache")
    module = json.loads(result.netlist.read_text())["modules"]["top"]
    ports = {name: port["bits"] for name, port in module["ports"].items()}
    cell = module["cells"]["s"]
    assert cell["connections"] == {"D": ports["b"] + ports["a"], "Q0": ports["y"], "Q1": ports["z"]}
    assert cell["port_directions"] == {"D": "input", "Q0": "output", "Q1": "output"}


@pytest.mark.parametrize("netlist, message", [
    ("module top(p, a, y); inout p; input a; output y;\n  ISO x (.A(p), .Y(y), .VP(p));\nendmodule\n",
     "pin `A` of cell `x` is tied to a supply net whose level is unknown"),
    ("module top(a, y); input a; output y;\n  ISO x (.A(a) .Y(y));\nendmodule\n",
     "top.v:2:16: expected `,`"),
])
def test_netlist_refusals(tmp_path, netlist, message):
    (tmp_path / "pins.lib").write_text(PINS_LIB)
    (tmp_path / "top.v").write_text(netlist)
    with pytest.raises(korvel.SynthError, match=message):
        korvel.synth(tmp_path / "top.v", "top", flavour="netlist", liberty=tmp_path / "pins.lib",
                     cache_dir=tmp_path / "cache")


def test_supply_port_known_by_its_power_pins_only(flow_files):
    """A port under no usual supply name is a supply when only power pins use it."""
    (flow_files / "top.v").write_text(
        "module top(pwr, gnd_0, a, y); inout pwr; input gnd_0; input a; output y;\n"
        "  INV x (.A(a), .Y(y), .VDD(pwr), .VSS(gnd_0));\nendmodule\n")
    result = korvel.synth(flow_files / "top.v", "top", flavour="netlist", liberty=flow_files / "logic.lib",
                          cache_dir=flow_files / "cache")
    assert set(json.loads(result.netlist.read_text())["modules"]["top"]["ports"]) == {"a", "y"}
    assert result.notes[0] == "supply ports left out: pwr, gnd_0"


@pytest.mark.parametrize("argv, flavour", [
    (["--liberty", "logic.lib", "--liberty", "physical.lib"], "netlist"),
    (["--flavour", "netlist", "--liberty", "logic.lib", "--liberty", "physical.lib"], "netlist"),
])
def test_cli_synth_reads_a_netlist_with_several_liberty_files(flow_files, monkeypatch, capsys, argv, flavour):
    monkeypatch.chdir(flow_files)
    status = cli.main(["synth", "top.v", "blk.v", "--top", "top", "--out", "out",
                       "--cache-dir", "cache", "--yosys", "yosys", *argv])
    out, err = capsys.readouterr()
    assert status == 0, err
    assert out.startswith(f"{flavour} netlist of `top`")
    assert "supply ports left out: VDD, VSS" in err
    assert set(json.loads((flow_files / "out" / "top.json").read_text())["modules"]["top"]["cells"]) == CELLS


@pytest.mark.parametrize("argv, message", [
    (["--flavour", "netlist"], "--flavour netlist needs --liberty FILE"),
    (["--flavour", "liberty"], "--flavour liberty needs --liberty FILE"),
])
def test_cli_flavours_that_need_liberty(tmp_path, capsys, argv, message):
    (tmp_path / "n.v").write_text("module n; endmodule\n")
    assert cli.main(["synth", str(tmp_path / "n.v"), "--top", "n", *argv]) == 2
    assert message in capsys.readouterr().err



def test_loaded_netlist_simulates_without_supply_signals(flow_files):
    result = load(flow_files)
    libs = [str(flow_files / "logic.lib"), str(flow_files / "physical.lib")]
    config = {"clk": korvel.PortConfig(clock=True, polarity=1)}
    design = korvel.HardwareDesign(result.netlist, result.order, config, liberty=libs)
    seen = []
    for a in (1, 0, 3, 2, 2):
        design.ports.a = a
        design.eval_clocked(1)
        seen.append((int(design.ports.y[0]), int(design.ports.z[0])))
    # y follows a[0] one clock later through four inverters; z = {a[1], ~VSS, HI}.
    assert seen == [(1, 0b011), (0, 0b011), (1, 0b111), (0, 0b111), (0, 0b111)]
    counts = design.toggle_count()
    assert not any(name in ("VDD", "VSS") for names in counts.values() for name in names)


@pytest.mark.parametrize("command, expect", [
    (["run", "--cycles", "6", "--random", "--saif", "out.saif"], "SAIF written to out.saif"),
    (["campaign", "--seeds", "2", "--cycles", "6", "--workers", "0", "--no-progress"], "2 jobs on inline"),
])
def test_cli_commands_load_a_netlist_with_its_liberty_files(flow_files, monkeypatch, capsys, command, expect):
    monkeypatch.chdir(flow_files)
    status = cli.main([command[0], "top.v", "blk.v", "--top", "top", "--clock", "clk",
                       "--liberty", "logic.lib", "--liberty", "physical.lib",
                       "--cache-dir", "cache", "--yosys", "yosys", *command[1:]])
    out, err = capsys.readouterr()
    assert status == 0, err
    assert expect in out
    if command[0] == "run":
        saif = (flow_files / "out.saif").read_text()
        assert '(INSTANCE "u_blk[1].u0"' in saif and "(INSTANCE tied" in saif
        assert not any(word in saif for word in ("VDD", "VSS", "FILLER", "ANTENNA"))


@needs_yosys
def test_liberty_flavour_maps_onto_the_first_of_several_liberty_files(flow_files):
    from conftest import DATA
    rtl = flow_files / "acc.v"
    rtl.write_text("module acc(input clk, input [3:0] d, output reg [3:0] q);\n"
                   "  always @(posedge clk) q <= q + d;\nendmodule\n")
    result = korvel.synth(rtl, "acc", flavour="liberty", yosys="yosys", cache_dir=flow_files / "cache",
                          liberty=[DATA / "asap7_functions.lib", flow_files / "physical.lib"])
    types = {c["type"] for c in json.loads(result.netlist.read_text())["modules"]["acc"]["cells"].values()}
    assert types and all(t.endswith("_ASAP7_75t_R") for t in types)


STA = os.environ.get("KORVEL_STA") or shutil.which("sta")


@pytest.mark.skipif(STA is None, reason="OpenSTA not installed (sta on PATH or $KORVEL_STA)")
def test_hierarchical_netlist_saif_annotates_every_pin_of_the_written_netlist(flow_files):
    """Blocks from several files are flattened: OpenSTA reads the flat netlist korvel.synth
    wrote, whose instance names (`u_blk[1].u0`) are the SAIF's."""
    result = load(flow_files, out_dir=flow_files / "out")
    libs = [str(flow_files / "logic.lib"), str(flow_files / "physical.lib")]
    design = korvel.HardwareDesign(result.netlist, result.order,
                                   {"clk": korvel.PortConfig(clock=True, polarity=1)}, liberty=libs)
    design.eval_clocked(10)
    scope = korvel.write_saif(design, flow_files / "a.saif")
    (flow_files / "a.tcl").write_text("\n".join([
        *(f"read_liberty {lib}" for lib in libs), f"read_verilog {result.verilog}", "link_design top",
        f"read_saif -scope {scope} {flow_files / 'a.saif'}", "exit", ""]))
    out = subprocess.run([STA, "-no_init", "-exit", str(flow_files / "a.tcl")],
                         capture_output=True, text=True, timeout=300)
    module = json.loads(result.netlist.read_text())["modules"]["top"]
    pins = sum(len(p["bits"]) for p in module["ports"].values()) + \
        sum(len(bits) for c in module["cells"].values() for bits in c["connections"].values())
    assert f"Annotated {pins} pin activities." in out.stdout, out.stdout + out.stderr
