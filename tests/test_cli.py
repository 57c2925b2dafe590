"""The korvel command line: run and synth, stimulus files, and one-line errors."""

import json
import os
import re
import shutil
import subprocess
import sys

import pytest

import korvel
from korvel.cli import main

from conftest import Module

HERE = os.path.dirname(__file__)
NETLISTS = os.path.join(HERE, "conformance", "netlists")
COUNTER = [os.path.join(NETLISTS, "counter_en", f"gate.{ext}") for ext in ("json", "torder")]
CPU = [os.path.join(NETLISTS, "cpu", f"gate.{ext}") for ext in ("json", "torder")]


def run(capsys, *argv):
    """`korvel run ARGV...` in this process: (exit status, stdout, stderr)."""
    status = main(["run", *(str(a) for a in argv)])
    out, err = capsys.readouterr()
    return status, out, err


def outputs(out):
    line = next(ln for ln in out.splitlines() if ln.startswith("outputs: "))
    return {k: int(v, 16) for k, v in (item.split("=") for item in line[9:].split(", "))}


def test_stimulus_rows_drive_one_cycle_each(tmp_path, capsys):
    # count: +1 on three cycles, held on one, -1 on one: 3 - 1 = 2
    csv = tmp_path / "stim.csv"
    csv.write_text("en,up\n1,1\n1,0x1\n\n0,0\n1,1\n1,0\n")
    status, out, err = run(capsys, *COUNTER, "--clock", "clk", "--reset", "rst", "--stimulus", csv)
    assert (status, err) == (0, "")
    assert "ran 5 cycles after 1 reset cycle(s)" in out
    assert outputs(out) == {"count": 2, "at_max": 0, "wrapped": 0}
    # --cycles below the row count uses the first rows only.
    status, out, _ = run(capsys, *COUNTER, "--clock", "clk", "--reset", "rst", "--stimulus", csv, "--cycles", 2)
    assert outputs(out)["count"] == 2 and "ran 2 cycles" in out


def test_random_run_prints_the_toggle_table_and_writes_the_counts(tmp_path, capsys):
    toggles = tmp_path / "toggles.json"
    argv = [*CPU, "--clock", "clk", "--reset", "rst", "--cycles", 300, "--random", "--seed", 5,
            "--no-progress", "--toggles", toggles]
    status, out, err = run(capsys, *argv)
    assert (status, err) == (0, "")
    data = json.loads(toggles.read_text())
    assert data["cycles"] == 300 and data["reset_cycles"] == 1
    table = out[out.index("scope "):out.index("total")].splitlines() + [out[out.index("total"):].splitlines()[0]]
    rows = {ln.split()[0]: int(ln.split()[1].replace(",", "")) for ln in table[2:]}
    assert rows["<top>"] == data["scopes"][""] == sum(data["signals"][""].values()) > 0
    assert rows["total"] == sum(data["scopes"].values())
    # The same seed gives the same run.
    again = tmp_path / "again.json"
    run(capsys, *argv[:-2], "--toggles", again)
    assert json.loads(again.read_text()) == data


def test_group_driver_lists_every_net_once_by_its_driving_cell(tmp_path, capsys):
    toggles = tmp_path / "toggles.json"
    argv = [*CPU, "--clock", "clk", "--reset", "rst", "--cycles", 200, "--random", "--seed", 3,
            "--no-progress", "--group", "driver", "--toggles", toggles]
    status, out, err = run(capsys, *argv)
    assert (status, err) == (0, "")
    data = json.loads(toggles.read_text())
    assert data["group"] == "driver"
    lines = out.splitlines()
    head = next(i for i, ln in enumerate(lines) if ln.startswith("scope "))
    end = next(i for i, ln in enumerate(lines) if ln.startswith("<each net once>"))
    rows = {ln.rsplit(None, 3)[0]: int(ln.rsplit(None, 3)[1].replace(",", "")) for ln in lines[head + 2:end + 1]}
    # the scopes of the driving cells partition the nets: their sum is every net once
    assert rows["total"] == rows["<each net once>"] == sum(data["scopes"].values()) > 0


# The SAIF leaves out the first pulse: it happens in the start-up settle, which
# gives the values at time 0.
@pytest.mark.parametrize("saif_tc, y", [("all", {"TC": 4, "IG": 4}), ("functional", {"TC": 0, "IG": 4})])
def test_table_shows_glitches_and_saif_keeps_them_apart(tmp_path, capsys, saif_tc, y):
    # y = a ^ buf(a), listed before the buffer: every change of a makes y pulse
    # (two changes, both glitches).  Three changes of a in three cycles.
    import saif
    m = (Module().port("clk", "input", [2]).port("a", "input", [3]).port("y", "output", [5])
         .cell("x", "$_XOR_", A=3, B=4, Y=5).cell("b", "$_BUF_", A=3, Y=4).net("ab", [4]))
    netlist, order = m.write(tmp_path)
    csv = tmp_path / "stim.csv"
    csv.write_text("a\n1\n0\n1\n")
    status, out, err = run(capsys, netlist, order, "--clock", "clk", "--stimulus", csv,
                           "--saif", tmp_path / "y.saif", "--saif-tc", saif_tc)
    assert (status, err) == (0, "")
    lines = out.splitlines()
    head = next(i for i, ln in enumerate(lines) if ln.startswith("scope "))
    assert lines[head].split() == ["scope", "toggles", "glitches", "glitch", "share"]
    rows = {ln.rsplit(None, 3)[0]: ln.rsplit(None, 3)[1:] for ln in lines[head + 2:head + 5]}
    # clk 6, a 3, ab 3, y 6 (all glitches); every net is named once.
    assert rows == {"<top>": ["18", "6", "33.3%"], "total": ["18", "6", "33.3%"],
                    "<each net once>": ["18", "6", "33.3%"]}
    entry = saif.read(tmp_path / "y.saif").at("top").nets["y"]
    assert {k: entry[k] for k in ("TC", "IG")} == y


def test_inputs_hold_without_stimulus(capsys):
    status, out, _ = run(capsys, *COUNTER, "--clock", "clk", "--reset", "rst", "--cycles", 1000)
    assert status == 0 and outputs(out)["count"] == 0 and "ran 1000 cycles" in out


def test_ports_wider_than_64_bits(tmp_path, capsys):
    bits = list(range(3, 3 + 70))
    module = Module().port("clk", "input", [2]).port("a", "input", bits).port("y", "output", bits)
    netlist, order = module.write(tmp_path)
    value = (1 << 69) | 0x123456789ABCDEF
    csv = tmp_path / "stim.csv"
    csv.write_text(f"a\n{value:#x}\n")
    status, out, _ = run(capsys, netlist, order, "--clock", "clk", "--stimulus", csv)
    assert status == 0 and outputs(out)["y"] == value
    status, out, _ = run(capsys, netlist, order, "--clock", "clk", "--cycles", 3, "--random", "--seed", 1)
    assert status == 0 and outputs(out)["y"] >> 64  # random values reach the top bits


@pytest.mark.parametrize("csv_text, message", [
    ("en,nope\n1,1\n", r"stim.csv:1: unknown input port `nope` \(inputs: en, rst, up\)"),
    ("en,clk\n1,1\n", r"stim.csv:1: `clk` is the clock"),
    ("en,count\n1,1\n", r"stim.csv:1: unknown input port `count`"),
    ("en,up\n1,1\n1\n", r"stim.csv:3: 1 values for 2 ports"),
    ("en,up\n1,1\n\n1,x\n", r"stim.csv:4: `x` for `up` is not a decimal or 0x-hex number"),
    ("en,up\n1,-1\n", r"stim.csv:2: `-1` for `up`"),
    ("en,up\n2,0\n", r"stim.csv:2: 2 does not fit the 1 bits of `en`"),
    ("en,up\n1,1\n", r"stim.csv has 1 rows, fewer than --cycles 4"),
    ("", r"stim.csv: empty stimulus"),
    ("en,up\n1," + "9" * 5000 + "\n", r"stim.csv:2: 9{20,}…9999 \(5000 characters\) does not fit the 1 bits of `up`"),
    ("en,up\n1,0x" + "f" * 100_000 + "\n", r"stim.csv:2: 0xf{20,}…ffff \(100002 characters\) does not fit"),
    ("en,up\n1,0x" + "0" * 5000 + "2\n", r"stim.csv:2: 0x0{20,}…0002 \(5003 characters\) does not fit the 1 bits"),
    ("en,up\n1," + "1" * 60 + "x\n", r"stim.csv:2: `1{20,}…111x \(61 characters\)` for `up` is not a decimal"),
])
def test_bad_stimulus_is_one_line_with_its_line_number(tmp_path, capsys, csv_text, message):
    csv = tmp_path / "stim.csv"
    csv.write_text(csv_text)
    extra = ["--cycles", 4] if "fewer" in message else []
    status, out, err = run(capsys, *COUNTER, "--clock", "clk", "--reset", "rst", "--stimulus", csv, *extra)
    assert status == 2
    assert err.startswith("korvel: error: ") and err.count("\n") == 1 and len(err) < 300
    assert re.search(message, err), err


@pytest.mark.parametrize("csv_bytes, argv, count", [
    ("en,up\n1,1\n1,1\n1,0\n".encode("utf-8-sig"), [], 1),                  # a byte order mark before the header
    (b"en,up\r\n1,1\r\n1,1\r\n", [], 2),
    (b"en,up\n" + b"1,1\n" * 1000 + b"1,x\n", ["--cycles", 10], 10),          # rows past --cycles are not read
    (b"en,up\n" + b"1,0" + b"0" * 5000 + b"1\n", [], 1),                      # a zero-padded 1: fits
])
def test_stimulus_files_that_run(tmp_path, capsys, csv_bytes, argv, count):
    csv = tmp_path / "stim.csv"
    csv.write_bytes(csv_bytes)
    status, out, err = run(capsys, *COUNTER, "--clock", "clk", "--reset", "rst", "--stimulus", csv, *argv)
    assert (status, err) == (0, ""), err
    assert outputs(out)["count"] == count


@pytest.fixture
def broken(tmp_path):
    path = tmp_path / "broken.json"
    path.write_text('{"modules": {"top": {"ports": {')
    return path


@pytest.mark.parametrize("argv, message", [
    (["missing.json", COUNTER[1], "--clock", "clk", "--cycles", 1], "no such file: missing.json"),
    ([*COUNTER, "--clock", "clkx", "--cycles", 1],
     "--clock: `clkx` names no port of the design; did you mean `clk`[?] input ports: clk, en, rst"),
    ([*COUNTER, "--clock", "clk", "--reset", "count", "--cycles", 1], r"must be single-bit input ports \(--clock clk, --reset count\)"),
    ([*COUNTER, "--clock", "clk"], "--cycles N is required"),
    ([*COUNTER, "--clock", "clk", "--cycles", -1], "--cycles must not be negative"),
    ([COUNTER[0], "--clock", "clk", "--cycles", 1], "give a netlist and its order file"),
    (["BROKEN", COUNTER[1], "--clock", "clk", "--cycles", 1], "cannot load .*broken.json: .* at line 1 column"),
    ([*COUNTER, "--clock", "clk", "--cycles", 1, "--top", "other"], "cannot load .*: Missing top module"),
    (["BROKEN", COUNTER[1], "--clock", "clk", "--cycles", 1, "--random", "--seed", -1],
     "--seed must not be negative"),                       # before the design is loaded
])
def test_errors_are_one_line_and_exit_status_2(capsys, broken, argv, message):
    argv = [str(broken) if a == "BROKEN" else a for a in argv]
    status, out, err = run(capsys, *argv)
    assert status == 2
    assert err.startswith("korvel: error: ") and err.count("\n") == 1 and "Traceback" not in err
    assert re.search(message, err), err


def test_command_line_entry_points(tmp_path):
    """`python -m korvel` and the `korvel` script run; an error is one line and status 2."""
    script = shutil.which("korvel", path=os.path.dirname(sys.executable)) or "korvel"
    for command in ([sys.executable, "-m", "korvel"], [script]):
        ok = subprocess.run([*command, "run", *COUNTER, "--clock", "clk", "--cycles", "3"],
                            capture_output=True, text=True)
        assert ok.returncode == 0 and "ran 3 cycles" in ok.stdout, ok.stderr
        bad = subprocess.run([*command, "run", "nope.json", "nope.torder", "--clock", "clk", "--cycles", "3"],
                             capture_output=True, text=True)
        assert (bad.returncode, bad.stderr) == (2, "korvel: error: no such file: nope.json\n")


needs_yosys = pytest.mark.skipif(shutil.which("yosys") is None, reason="needs yosys on PATH")

VERILOG = """
module blink(input clk, input rst, output reg [3:0] n);
  always @(posedge clk) n <= rst ? 4'd0 : n + 4'd1;
endmodule
"""


@needs_yosys
def test_run_synthesises_verilog_sources_first(tmp_path, capsys):
    src = tmp_path / "blink.v"
    src.write_text(VERILOG)
    argv = [src, "--top", "blink", "--clock", "clk", "--reset", "rst", "--cycles", 21,
            "--yosys", "yosys", "--cache-dir", tmp_path / "cache"]
    status, out, err = run(capsys, *argv)
    assert (status, err) == (0, "") and outputs(out) == {"n": 21 % 16}
    status, _, err = run(capsys, *argv[:1], *argv[3:])
    assert status == 2 and "Verilog sources need --top MODULE" in err


@needs_yosys
def test_synth_command_writes_the_three_files(tmp_path, capsys):
    src = tmp_path / "blink.v"
    src.write_text(VERILOG)
    argv = ["synth", src, "--top", "blink", "--out", tmp_path / "out", "--yosys", "yosys",
            "--cache-dir", tmp_path / "cache"]
    assert main([str(a) for a in argv]) == 0
    out = capsys.readouterr().out
    for ext in ("json", "torder", "v"):
        assert str(tmp_path / "out" / f"blink.{ext}") in out
    assert main([str(a) for a in argv]) == 0 and "(from the cache)" in capsys.readouterr().out
    src.write_text("module blink(; endmodule\n")
    assert main([str(a) for a in argv]) == 2
    assert "ERROR" in capsys.readouterr().err


def test_plot_option_writes_a_png(tmp_path, capsys):
    pytest.importorskip("matplotlib")
    png = tmp_path / "activity.png"
    status, out, _ = run(capsys, *CPU, "--clock", "clk", "--cycles", 10, "--plot", png)
    assert status == 0 and png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_vcd_and_saif_options_write_their_files(tmp_path, capsys):
    vcd, saif = tmp_path / "run.vcd", tmp_path / "run.saif"
    status, out, err = run(capsys, *COUNTER, "--clock", "clk", "--reset", "rst", "--cycles", 20,
                           "--vcd", vcd, "--saif", saif, "--period", "2ns")
    assert (status, err) == (0, "")
    assert "$dumpvars" in vcd.read_text() and "(SAIFILE" in saif.read_text()
    assert "read_saif -scope" in out


# --- clocks: the active edge, and designs without one --------------------------------

def _capture_on_falling_edge(tmp_path):
    """Two `$_DFF_N_` registers that take `d` on the falling edge of `clk`."""
    m = (Module().port("clk", "input", [2]).port("d", "input", [3, 4]).port("q", "output", [5, 6])
         .cell("f0", "$_DFF_N_", C=2, D=3, Q=5).cell("f1", "$_DFF_N_", C=2, D=4, Q=6))
    netlist, order = m.write(tmp_path)
    stimulus = tmp_path / "d.csv"
    stimulus.write_text("d\n1\n2\n3\n0\n")
    return netlist, order, stimulus


def _api_toggles(netlist, order, polarity, rows):
    design = korvel.HardwareDesign(str(netlist), str(order),
                                   {"clk": korvel.PortConfig(clock=True, polarity=polarity)})
    for d in rows:
        design.ports.d = d
        design.eval_clocked(1)
    return design.toggle_count()


@pytest.mark.parametrize("clock, polarity", [
    (["--clock", "clk"], 1),
    (["--clock", "clk:posedge"], 1),
    (["--clock", "clk:negedge"], 0),
    (["--clock", "clk", "--clock-polarity", "0"], 0),
    (["--clock", "clk:negedge", "--clock-polarity", "0"], 0),
])
def test_the_clock_runs_on_the_edge_given(tmp_path, capsys, clock, polarity):
    netlist, order, stimulus = _capture_on_falling_edge(tmp_path)
    rows = [1, 2, 3, 0]
    expected = _api_toggles(netlist, order, polarity, rows)
    assert expected != _api_toggles(netlist, order, 1 - polarity, rows)  # the edge shows in the counts
    counts = tmp_path / "t.json"
    status, out, err = run(capsys, netlist, order, *clock, "--stimulus", stimulus, "--toggles", counts)
    assert (status, err) == (0, "")
    assert json.loads(counts.read_text())["signals"] == expected


@pytest.mark.parametrize("argv, message", [
    (["--clock", "clk:fast"], "--clock `clk:fast`: unknown field `fast` "
                              "(fields: posedge, negedge, a period such as 2ns, phase=T, duty=F)"),
    (["--clock", "clk:posedge:negedge"], "--clock `clk:posedge:negedge`: give one edge (posedge or negedge), not two"),
    (["--clock", ":negedge"], "--clock `:negedge`: give the clock port's name first, as in clk:negedge"),
    (["--clock", "clk:negedge", "--clock-polarity", "1"], "--clock clk:negedge and --clock-polarity 1 disagree"),
    (["--clock-polarity", "0"], "--clock-polarity needs --clock NAME"),
    (["--reset", "d"], "--reset d needs --clock NAME: a reset is held for clock cycles"),
    (["--clock", "clkx:negedge"], "--clock: `clkx` names no port of the design; did you mean `clk`? "
                                  "input ports: clk, d"),
])
def test_clock_spec_errors(tmp_path, capsys, argv, message):
    netlist, order, _ = _capture_on_falling_edge(tmp_path)
    status, _, err = run(capsys, netlist, order, *argv, "--cycles", 1)
    assert (status, err) == (2, f"korvel: error: {message}\n")


def test_help_shows_the_clock_edge_options(capsys):
    with pytest.raises(SystemExit):
        main(["run", "-h"])
    text = " ".join(capsys.readouterr().out.split())
    assert "--clock-polarity {0,1}" in text and "NAME:negedge" in text


def test_version(capsys):
    with pytest.raises(SystemExit) as e:
        main(["--version"])
    assert e.value.code == 0 and capsys.readouterr().out == f"korvel {korvel.__version__}\n"


def test_a_combinational_design_runs_without_a_clock(tmp_path, capsys):
    """Each cycle applies its row and settles once: one time step, half the period."""
    from conftest import inverter
    netlist, order = inverter().write(tmp_path)
    stimulus = tmp_path / "a.csv"
    stimulus.write_text("a\n1\n0\n1\n1\n")
    vcd, saif = tmp_path / "x.vcd", tmp_path / "x.saif"
    status, out, err = run(capsys, netlist, order, "--stimulus", stimulus, "--vcd", vcd, "--saif", saif,
                           "--period", "10ns")
    assert (status, err) == (0, "")
    assert "ran 4 cycles" in out and outputs(out) == {"y": 0}
    assert re.search(r"\(DURATION 20\)", saif.read_text()) and "(TIMESCALE 1 ns)" in saif.read_text()
    assert "#15" in vcd.read_text()  # the fourth settle's step


def test_errors_carry_the_notes_the_python_error_has(capsys):
    """The command line says what the Python API's notes say: swapped files get the same hint."""
    status, _, err = run(capsys, COUNTER[1], COUNTER[0], "--clock", "clk", "--cycles", 1)
    assert status == 2 and err.startswith("korvel: error: cannot load ") and err.count("\n") == 1
    assert "are the two swapped?" in err
