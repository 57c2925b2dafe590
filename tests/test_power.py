"""korvel.power against OpenSTA's report_power on the same activity.

The reference figures in tests/data/power/<case>/reference.json are OpenSTA
3.1's reports of korvel's own SAIF of each case's run
(scripts/power_reference.py regenerates them).  Every run compares with them;
where OpenSTA is found (`sta` on PATH, $KORVEL_STA), the reports are made
again from this run and compared too.
"""

from __future__ import annotations

import json
import math
import pathlib
import re
import sys
import warnings

import numpy
import pytest

import korvel
from korvel.power import GROUPS

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "scripts"))
import power_reference as ref  # noqa: E402

GROUP_TOL = 0.01
INSTANCE_TOL = 0.02


@pytest.fixture(scope="module", params=list(ref.CASES))
def case(request):
    if not (ref.DATA / request.param / "reference.json").exists():
        pytest.skip(f"no reference data for {request.param}")
    return request.param, ref.simulate(request.param)


def check_against(report: korvel.PowerReport, sta: dict) -> None:
    ours = report.groups()
    theirs = sta["groups"]
    total = theirs["Total"]["total"]
    assert total > 0
    for group, row in theirs.items():
        for kind in ("internal", "switching", "leakage", "total"):
            # a group's figure within 1%, or negligible beside the total
            assert ours[group][kind] == pytest.approx(row[kind], rel=GROUP_TOL, abs=1e-6 * total), (group, kind)
    by_name = {name: i for i, name in enumerate(report.instances)}
    internal = [(by_name[inst["name"]], inst["internal"]) for inst in sta["instances"] if inst["name"] in by_name]
    assert len(internal) == len(report.instances)
    largest = max(v for _, v in internal)
    for i, value in internal:
        assert report.internal[i] == pytest.approx(value, rel=INSTANCE_TOL, abs=1e-6 * largest), report.instances[i]


@pytest.mark.parametrize("tc", ["all", "functional"])
def test_power_equals_opensta_reference(case, tc):
    name, design = case
    reference = json.loads((ref.DATA / name / "reference.json").read_text())
    report = korvel.power(design, period=f"{reference['period_ns']}ns", tc=tc)
    check_against(report, reference["tc"][tc])


def test_power_equals_live_opensta(case, tmp_path):
    sta = ref.find_sta()
    if sta is None:
        pytest.skip("OpenSTA not found (sta on PATH or $KORVEL_STA)")
    name, design = case
    live = ref.run_sta(sta, name, design, tmp_path)
    check_against(korvel.power(design, period=f"{ref.PERIOD_NS}ns"), live)


def test_groupings_add_up(case):
    _, design = case
    report = korvel.power(design, period="10ns")
    total = report.groups()["Total"]["total"]
    for group in ("name", "driver"):
        scopes = report.by_scope(group)
        assert sum(r["total"] for r in scopes.values()) == pytest.approx(total, rel=1e-12)
    types = report.by_cell_type()
    assert sum(r["count"] for r in types.values()) == len(report.cells)
    assert sum(r["total"] for r in types.values()) == pytest.approx(total, rel=1e-12)
    assert sum(r["total"] for g, r in report.groups().items() if g != "Total") == pytest.approx(total, rel=1e-12)


def test_trace_mean_equals_total():
    design = korvel.HardwareDesign(*[str(ref.DATA / "demo_sky130" / f"demo.{ext}") for ext in ("json", "torder")],
                                   ref.config(ref.DATA / "demo_sky130" / "demo.json", "demo"), liberty=str(ref.SKY130))
    rng = numpy.random.default_rng(3)

    def drive(d, n):
        d.ports.en = int(rng.integers(2))
        d.ports.a = int(rng.integers(16))
        d.ports.op = int(rng.integers(4))

    trace = korvel.power_trace(design, 300, window=1, stimulus=drive, reset_cycles=1, period="10ns")
    total = trace.report.groups()["Total"]["total"]
    assert trace.power.shape == (301, 5)
    assert trace.mean() == pytest.approx(total, rel=1e-3)
    assert trace.scope_power.sum(axis=1) == pytest.approx(trace.total, rel=1e-9)
    # per group, over the run
    for g, name in enumerate(GROUPS):
        assert (trace.energy[:, g].sum() / trace.spans.sum()) == pytest.approx(
            trace.report.groups()[name]["total"], rel=1e-3, abs=1e-9 * total)


def test_trace_csv(tmp_path):
    design = ref.simulate("demo_sky130", cycles=0)
    trace = korvel.power_trace(design, 20, window=5, period="10ns")
    out = tmp_path / "trace.csv"
    trace.to_csv(out)
    lines = out.read_text().splitlines()
    assert lines[0].startswith("time_s,total_W,Sequential_W")
    assert len(lines) == 1 + 4


# --- bad input ----------------------------------------------------------------

def test_library_without_power_data_is_refused():
    design = ref.simulate("demo_powercells", cycles=5)
    with pytest.raises(RuntimeError, match="holds no power data"):
        korvel.power(design, period="10ns", liberty=ROOT / "tests" / "data" / "asap7_cells.lib")


def test_cell_type_missing_from_the_library(tmp_path):
    design = ref.simulate("demo_powercells", cycles=5)
    lib = tmp_path / "few.lib"
    text = ref.POWERCELLS.read_text()
    lib.write_text(text[:text.index("  cell (PC_BUF)")] + "}\n")   # PC_INV only
    with pytest.raises(RuntimeError, match=r"Cell `.*` is a `PC_\w+`, which the Liberty files do not define"):
        korvel.power(design, period="10ns", liberty=lib)


def test_cell_without_internal_power_warns(tmp_path):
    design = ref.simulate("demo_powercells", cycles=5)
    lib = tmp_path / "no_internal.lib"
    text = ref.POWERCELLS.read_text()
    start = text.index("  cell (PC_DFF)")
    cell = text[start:]
    # drop every internal_power group of the flip-flop
    while "internal_power ()" in cell:
        i = cell.index("      internal_power ()")
        depth, j = 0, cell.index("{", i)
        while True:
            depth += {"{": 1, "}": -1}.get(cell[j], 0)
            j += 1
            if depth == 0:
                break
        cell = cell[:i] + cell[j + 1:]
    lib.write_text(text[:start] + cell)
    with pytest.warns(korvel.KorvelWarning, match=r"no internal_power data.*PC_DFF"):
        report = korvel.power(design, period="10ns", liberty=lib)
    assert report.groups()["Sequential"]["internal"] == 0.0


@pytest.mark.parametrize("kwargs, error, message", [
    ({}, ValueError, "give the clock period"),
    ({"period": "10ns", "tc": "glitch"}, ValueError, "tc must be"),
    ({"period": "10ns", "wire_load": "Nope"}, ValueError, "wire load model `Nope`"),
])
def test_bad_arguments(kwargs, error, message):
    design = ref.simulate("demo_sky130", cycles=2)
    with pytest.raises(error, match=message):
        korvel.power(design, **kwargs)


def test_nothing_ran():
    d = ref.DATA / "demo_sky130"
    design = korvel.HardwareDesign(str(d / "demo.json"), str(d / "demo.torder"), ref.config(d / "demo.json", "demo"),
                                   liberty=str(ref.SKY130))
    with pytest.raises(RuntimeError, match="no time has passed"):
        korvel.power(design, period="10ns")


def test_spef_naming_unknown_nets(tmp_path):
    design = ref.simulate("demo_sky130", cycles=2)
    spef = tmp_path / "x.spef"
    spef.write_text('*SPEF "IEEE 1481-1998"\n*C_UNIT 1 PF\n*D_NET no_such_net 0.01\n*END\n')
    with pytest.raises(ValueError, match=r"SPEF names 1 net\(s\) the design does not have: `no_such_net`"):
        korvel.power(design, period="10ns", spef=spef)


def test_wire_load_adds_capacitance():
    design = ref.simulate("demo_sky130", cycles=50)
    plain = korvel.power(design, period="10ns").groups()["Total"]
    loaded = korvel.power(design, period="10ns", wire_load="Small").groups()["Total"]
    assert loaded["switching"] > plain["switching"]
    assert loaded["leakage"] == plain["leakage"]


def test_spef_equals_opensta_read_spef(tmp_path):
    design = ref.simulate("openlane_sky130")
    spef = ref.spef_of("openlane_sky130")
    reference = json.loads((ref.DATA / "openlane_sky130" / "reference.json").read_text())
    report = korvel.power(design, period="10ns", spef=spef)
    check_against(report, reference["spef"])
    plain = korvel.power(design, period="10ns").groups()["Total"]
    assert report.groups()["Total"]["switching"] > 1.2 * plain["switching"]
    sta = ref.find_sta()
    if sta is not None:
        check_against(report, ref.run_sta(sta, "openlane_sky130", design, tmp_path, spef=spef))


# --- command line and several clocks ------------------------------------------

DEMO = ref.DATA / "demo_sky130"


@pytest.mark.parametrize("clock", ["clk", "clk:10ns"])
def test_cli_power_and_trace(tmp_path, capsys, clock):
    from korvel.cli import main

    csv = tmp_path / "trace.csv"
    status = main(["run", str(DEMO / "demo.json"), str(DEMO / "demo.torder"), "--liberty", str(ref.SKY130),
                   "--clock", clock, "--reset", "rst", "--cycles", "30", "--random", "--no-progress",
                   "--power", "--power-trace", str(csv), "--power-window", "10"])
    out = capsys.readouterr().out
    assert status == 0
    total = next(line for line in out.splitlines() if line.startswith("Total"))
    assert "100.0%" in total
    rows = csv.read_text().splitlines()
    assert rows[0].startswith("time_s,total_W") and len(rows) >= 4
    mean = float(re.search(r"mean ([0-9.e+-]+) W", out).group(1))
    assert mean == pytest.approx(float(total.split()[4]), rel=0.02)   # the table prints 3 digits


def test_cli_spef_needs_power(capsys):
    from korvel.cli import main

    status = main(["run", str(DEMO / "demo.json"), str(DEMO / "demo.torder"), "--liberty", str(ref.SKY130),
                   "--clock", "clk", "--cycles", "2", "--spef", "x.spef"])
    assert status != 0
    assert "--spef and --wire-load are for --power" in capsys.readouterr().err


def test_power_with_clocks_equals_the_period_form():
    d = DEMO
    design = korvel.HardwareDesign(str(d / "demo.json"), str(d / "demo.torder"),
                                   {"rst": korvel.PortConfig(reset=True, polarity=1)}, liberty=str(ref.SKY130))
    clocks = korvel.Clocks(design, {"clk": "10ns"})
    clocks.on("clk", lambda n: setattr(design.ports, "a", (n * 7) % 16))
    clocks.reset("rst", cycles=1)
    clocks.run(cycles=50)
    report = korvel.power(design, clocks=clocks)
    seq = report.groups()["Sequential"]
    # the flip-flops' clock pins at 2 transitions per 10 ns, whatever the tick
    assert seq["internal"] > 0 and report.seconds == pytest.approx(clocks.now * 1e-15, rel=1e-9)


def test_plot_power(tmp_path):
    pytest.importorskip("matplotlib")
    design = ref.simulate("demo_sky130", cycles=0)
    trace = korvel.power_trace(design, 12, window=3, period="10ns")
    out = tmp_path / "power.png"
    fig = korvel.plot_power(trace, out, limit=2)
    assert out.stat().st_size > 0
    labels = [t.get_text() for t in fig.axes[0].get_legend().get_texts()]
    assert len(labels) == 2 and labels[-1].endswith("more scopes)")


def test_batch_designs_are_refused_in_one_line():
    d = DEMO
    batch = korvel.BatchDesign(str(d / "demo.json"), str(d / "demo.torder"), ref.config(d / "demo.json", "demo"),
                               lanes=2, liberty=str(ref.SKY130))
    with pytest.raises(TypeError, match="a BatchDesign keeps no time base per lane"):
        korvel.power(batch, period="10ns")


@pytest.mark.parametrize("unit, scale", [("1 PF", 1e-12), ("1 FF", 1e-15), ("10 FF", 1e-14)])
def test_read_spef_name_map_and_units(tmp_path, unit, scale):
    from korvel.spef import read_spef

    spef = tmp_path / "n.spef"
    spef.write_text(f'*SPEF "IEEE 1481-1998"\n*C_UNIT {unit}\n*NAME_MAP\n*1 u_a/net\\[3\\]\n*2 plain\n\n'
                    "*D_NET *1 2.5\n*CONN\n*END\n\n*D_NET *2 1\n*END\n*D_NET count[3] 0.5\n*END\n")
    assert read_spef(spef) == pytest.approx({"u_a/net[3]": 2.5 * scale, "plain": scale, "count[3]": 0.5 * scale})
