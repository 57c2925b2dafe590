"""korvel.Clocks: several clocks with periods, phases and duty cycles, in real time."""

from __future__ import annotations

import re

import pytest

import korvel
from korvel.clocks import format_time, parse_time

SWAP = """
module swap(input clk_a, input clk_b, input rst, input [3:0] d,
            output reg [3:0] a, output reg [3:0] b, output reg [3:0] n);
  always @(posedge clk_a) if (rst) a <= 4'd1; else a <= b;
  always @(posedge clk_b) if (rst) b <= 4'd2; else b <= a;
  always @(negedge clk_a) if (rst) n <= 4'd0; else n <= n + d;
endmodule
"""


@pytest.fixture(scope="module")
def swap(tmp_path_factory):
    source = tmp_path_factory.mktemp("source") / "swap.v"  # not beside the outputs: swap.v is one
    source.write_text(SWAP)
    return korvel.synth(source, "swap", flavour="gate", out_dir=tmp_path_factory.mktemp("swap"))


def design_of(netlist, batch=False):
    if batch:
        return korvel.BatchDesign(netlist.netlist, netlist.order, {}, lanes=3)
    return korvel.HardwareDesign(netlist.netlist, netlist.order, {})


@pytest.mark.parametrize(("text", "fs"), [("2ns", 2_000_000), ("2.5 ns", 2_500_000), ("1us", 10**9),
                                          ("0.5ps", 500), (7, 7)])
def test_parse_time(text, fs):
    assert parse_time(text) == fs
    assert parse_time(format_time(fs)) == fs


@pytest.mark.parametrize(("clocks", "message"), [
    ({"clk_a": "0ns"}, "period must be positive"),
    ({"clk_a": "2 apples"}, "is not a number followed by"),
    ({"clk_a": "0.0005fs"}, "whole number of femtoseconds"),
    ({"clk_a": ("2ns", {"duty": 1.0})}, "0 < duty < 1"),
    ({"clk_a": ("2ns", {"skew": "1ns"})}, "unknown option"),
    ({"clk_a": ("2ns", {"polarity": 2})}, "polarity"),
    ({"nope": "2ns"}, "`nope` is not a port"),
    ({"a": "2ns"}, "output port"),
    ({}, "at least one clock"),
])
def test_bad_clocks(swap, clocks, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        korvel.Clocks(design_of(swap), clocks)


@pytest.mark.parametrize("batch", [False, True])
def test_edges_at_one_instant_sample_before_any_update(swap, batch):
    # Equal periods and phases: every rising edge of the two clocks falls at
    # one instant, so the registers swap their values at every edge.
    d = design_of(swap, batch)
    clocks = korvel.Clocks(d, {"clk_a": "4ns", "clk_b": "4ns"})
    clocks.reset("rst", cycles=1, of="clk_a")
    values = []
    clocks.on("clk_a", lambda n: values.append((int(d.ports.a.flat[0]), int(d.ports.b.flat[0]))), edge="active")
    clocks.run(cycles=4, of="clk_a")
    assert values == [(2, 1), (1, 2), (2, 1), (1, 2)]


def test_run_covers_cycles_and_times(swap):
    d = design_of(swap)
    clocks = korvel.Clocks(d, {"clk_a": ("2ns", {"phase": "1ns"}), "clk_b": ("5ns", {"phase": "1ns"})})
    active = {"clk_a": [], "clk_b": []}
    for name in active:
        clocks.on(name, lambda n, t=active[name]: t.append(clocks.now), edge="active")
    clocks.run(cycles=2, of="clk_b")   # from clk_b's edge at 1ns up to (not including) 11ns
    assert clocks.now == parse_time("11ns")
    assert active["clk_b"] == [parse_time("1ns"), parse_time("6ns")]
    assert active["clk_a"] == [parse_time(f"{t}ns") for t in (1, 3, 5, 7, 9)]
    clocks.run("1ns")                  # 11ns included, 12ns not
    assert active["clk_b"][-1] == parse_time("11ns") and clocks.now == parse_time("12ns")


def test_inputs_at_the_inactive_edge_and_at_times(swap):
    d = design_of(swap)
    clocks = korvel.Clocks(d, {"clk_a": "4ns", "clk_b": "6ns"})
    clocks.apply("clk_b", {"d": [1, 2, 3]})   # at 6ns, 12ns, 18ns
    clocks.at(["7ns", "13ns"], lambda t: seen.append((t, int(d.ports.d[0]))))
    seen: list = []
    clocks.reset("rst", time="5ns")
    clocks.run("20ns")
    assert seen == [(parse_time("7ns"), 1), (parse_time("13ns"), 2)]
    # n adds d at every falling edge of clk_a after the reset: at 8ns (d=1),
    # 12ns (still 1: clk_b's write at 12ns comes after that instant's edges),
    # 16ns (2), 20ns and 24ns (3)
    assert int(d.ports.n[0]) == 1 + 1 + 2 + 3 + 3


@pytest.mark.parametrize(("polarity", "a_after_reset"), [(0, 1), (1, 0)])
def test_active_low_clock_starts_high(swap, polarity, a_after_reset):
    # An active-low clock is driven high at time 0: a rising edge of clk_a
    # while the reset holds (a takes 1).  Then it falls at 2ns and rises at 4ns.
    d = design_of(swap)
    clocks = korvel.Clocks(d, {"clk_a": ("4ns", {"polarity": polarity}), "clk_b": "4ns"}, resolution="1ns")
    clocks.reset("rst", time="1ns")
    assert int(d.ports.a[0]) == a_after_reset
    log = []
    clocks.observe(lambda t: log.append(t))
    clocks.run("4ns")
    assert log == [parse_time("2ns"), parse_time("4ns")]


@pytest.mark.parametrize(("clocks", "timescale", "step"), [
    ({"clk_a": "2ns", "clk_b": ("5ns", {"phase": "1ns"})}, "100ps", 5),
    ({"clk_a": "10ns", "clk_b": "20ns"}, "1ns", 5),
    ({"clk_a": ("3ns", {"duty": "1ns"}), "clk_b": "3ns"}, "100ps", 5),
])
def test_files_in_real_time(swap, tmp_path, clocks, timescale, step):
    d = design_of(swap)
    c = korvel.Clocks(d, clocks)
    with c.trace(tmp_path / "run.vcd", signals=["clk_a", "clk_b"]) as trace:
        c.reset("rst", time="10ns")   # released between edges: the time base must not lose the gap
        c.run("20ns")
    assert (trace.timescale, trace.step) == (timescale, step)
    text = (tmp_path / "run.vcd").read_text()
    unit = parse_time(timescale)
    stamps = [int(s) * unit for s in re.findall(r"^#(\d+)", text, re.M)]
    # every clock change of the run is at a VCD time, and nothing else is
    edges = set()
    for name, spec in clocks.items():
        from korvel.clocks import _Clock
        k = _Clock(name, spec)
        edges |= set(range(k.phase, parse_time("30ns"), k.period))
        edges |= set(range(k.phase + k.high, parse_time("30ns"), k.period))
    assert set(stamps) - {0} == edges - {0}
    c.write_saif(tmp_path / "run.saif", form="nets")
    saif = (tmp_path / "run.saif").read_text()
    scale = parse_time(re.search(r"\(TIMESCALE (\d+) (\w+)\)", saif).expand(r"\1\2"))
    assert int(re.search(r"\(DURATION (\d+)\)", saif).group(1)) * scale == parse_time("30ns")
    for name, spec in clocks.items():
        k = _Clock(name, spec)
        t1 = int(re.search(rf"\({name} \(T0 \d+\) \(T1 (\d+)\)", saif).group(1)) * scale
        high = sum(min(k.high, parse_time("30ns") - t) for t in range(k.phase, parse_time("30ns"), k.period))
        assert t1 == high


@pytest.mark.parametrize(("call", "message"), [
    (lambda c: c.run(), "a time or a number of cycles"),
    (lambda c: c.run("1ns", cycles=2, of="clk_a"), "a time or a number of cycles"),
    (lambda c: c.run(cycles=2), "say which clock"),
    (lambda c: c.run(cycles=2, of="clk_x"), "`clk_x` is not one of the clocks"),
    (lambda c: c.run("100ps"), "not a whole number of ticks of 1ns"),
    (lambda c: c.on("clk_a", print, edge="sideways"), "edge must be"),
    (lambda c: c.reset("rst"), "a time or a number of cycles"),
    (lambda c: c.apply("clk_a", {"a": [1]}), "output port"),
])
def test_bad_calls(swap, call, message):
    c = korvel.Clocks(design_of(swap), {"clk_a": "2ns", "clk_b": "4ns"})
    with pytest.raises(ValueError, match=re.escape(message)):
        call(c)


def test_batch_has_no_files(swap, tmp_path):
    c = korvel.Clocks(design_of(swap, batch=True), {"clk_a": "2ns"})
    with pytest.raises(TypeError, match="keeps no time base"):
        c.trace(tmp_path / "x.vcd")


# --- the command line --------------------------------------------------------

@pytest.mark.parametrize(("text", "rest", "timing"), [
    ("clk", "clk", {}),
    ("clk:2ns", "clk", {"period": "2ns"}),
    ("clk:5ns:negedge", "clk:negedge", {"period": "5ns"}),
    ("clk:phase=1ns:5ns:duty=0.25", "clk", {"period": "5ns", "phase": "1ns", "duty": 0.25}),
    ("clk:4ns:duty=1ns", "clk", {"period": "4ns", "duty": "1ns"}),
])
def test_clock_fields(text, rest, timing):
    from korvel.cli import _clock_period
    assert _clock_period(text) == (rest, timing)


@pytest.mark.parametrize(("text", "message"), [
    ("clk:2ns:3ns", "period given twice"),
    ("clk:phase=1ns", "need a period"),
    ("clk:2ns:phase=soon", "phase `soon` is not a time"),
])
def test_clock_field_errors(text, message):
    from korvel.cli import CliError, _clock_period
    with pytest.raises(CliError, match=re.escape(message)):
        _clock_period(text)


def test_command_line_runs_two_clocks(swap, tmp_path, capsys):
    from korvel.cli import main
    saif = tmp_path / "run.saif"
    status = main(["run", str(swap.netlist), str(swap.order), "--clock", "clk_a:4ns", "--clock",
                   "clk_b:4ns", "--reset", "rst", "--time", "16ns", "--saif", str(saif), "--no-progress"])
    out = capsys.readouterr().out
    assert status == 0
    # reset for one cycle of clk_a (released at 4ns), then 16ns: the registers
    # swap at every common edge (6, 10, 14, 18ns): four swaps bring them back
    assert "outputs: a=0x1, b=0x2" in out
    # what ran: the reset, then the time asked for
    assert re.search(r"^ran 16ns of clk_a 4ns, clk_b 4ns after 1 reset cycle\(s\) of clk_a \(4ns\) in [0-9.]+ s$",
                     out, re.M), out
    text = saif.read_text()
    assert "(TIMESCALE 1 ns)" in text and "(DURATION 20)" in text


def test_real_time_waveforms_say_what_a_step_is(swap, tmp_path):
    d = design_of(swap)
    c = korvel.Clocks(d, {"clk_a": "2ns"})
    with c.trace(tmp_path / "real.vcd"):
        c.run("10ns")
    header = (tmp_path / "real.vcd").read_text().split("$enddefinitions")[0]
    assert "eval_clocked" not in header
    assert "$comment real time: each change at the time of its instant (korvel.Clocks) $end" in header
    d = korvel.HardwareDesign(swap.netlist, swap.order, {"clk_a": korvel.PortConfig(clock=True, polarity=1)})
    with korvel.trace(d, tmp_path / "steps.vcd"):
        d.eval_clocked(2)
    assert "a clock cycle of eval_clocked is two steps" in (tmp_path / "steps.vcd").read_text()


@pytest.mark.parametrize(("argv", "message"), [
    (["--clock", "clk_a:2ns", "--clock", "clk_b"], "several clocks need a period each"),
    (["--clock", "clk_a:2ns", "--clock", "clk_a:4ns", "--time", "1ns"], "a clock is given twice"),
    (["--clock", "clk_a", "--time", "10ns"], "--time needs clocks with periods"),
    (["--clock", "clk_a:2ns", "--clock", "a:4ns", "--time", "4ns"], "`a` is not an input port"),
    (["--clock", "clk_a:2ns"], "give --time T or --cycles N"),
])
def test_command_line_errors(swap, capsys, argv, message):
    from korvel.cli import main
    assert main(["run", str(swap.netlist), str(swap.order), *argv]) == 2
    assert message in capsys.readouterr().err


def test_vcd_names_that_are_not_identifiers_are_escaped(swap, tmp_path):
    # Yosys's internal names hold ':' and '.'; GTKWave rejects such a plain
    # reference name and loads nothing of the file.
    d = design_of(swap)
    c = korvel.Clocks(d, {"clk_a": "2ns"})
    with c.trace(tmp_path / "n.vcd"):
        c.run("4ns")
    names = re.findall(r"^\$var wire \d+ \S+ (\S+)", (tmp_path / "n.vcd").read_text(), re.M)
    assert any(n.startswith("\\$auto$alumacc.cc:") for n in names)
    assert all(re.fullmatch(r"[A-Za-z0-9_$]+", n) or n.startswith("\\") for n in names)
    assert "clk_a" in names


@pytest.mark.parametrize("clocks", [
    {"clk_a": "4ns", "clk_b": "6ns"},
    {"clk_a": ("7ns", {"phase": "1ns", "duty": 0.4}), "clk_b": ("11ns", {"polarity": 0})},
    {"clk_a": ("3ns", {"duty": "1ns"}), "clk_b": ("3ns", {"phase": "0ns"})},
])
def test_instants_made_in_cpp_match_the_schedule_in_python(swap, clocks):
    # Without observers the stretches between callbacks are made and run in
    # C++; with one, every instant goes through Python.  Same end state, same
    # counts, same time.
    from korvel import _engine
    designs = [design_of(swap), design_of(swap)]
    for k, d in enumerate(designs):
        c = korvel.Clocks(d, clocks)
        c.apply("clk_a", {"d": [i % 16 for i in range(40)]})
        if k:
            c.observe(lambda t: None)
        c.reset("rst", cycles=2, of="clk_b")
        c.run("61ns")
        c.run(cycles=3, of="clk_a")
    assert _engine.state_digest(designs[0]) == _engine.state_digest(designs[1])
    assert _engine.steps(designs[0]) == _engine.steps(designs[1])


# --- callbacks, long runs and the limits of time ---------------------------------

def test_callbacks_at_one_instant_run_in_the_order_added(swap):
    # Edge and timed callbacks at one instant run in the order they were
    # added, whatever their kind; a callback may add times later in the same run.
    d = design_of(swap)
    c = korvel.Clocks(d, {"clk_a": "4ns"}, resolution="1ns")
    log = []
    c.at("4ns", lambda t: log.append(("at", t)))
    c.on("clk_a", lambda n: log.append(("inactive", n)))
    c.at(["4ns", "8ns"], lambda t: (log.append(("late", t)), c.at(t + parse_time("1ns"), log.append)))
    c.run("10ns")
    ns = parse_time("1ns")
    assert log == [("at", 4 * ns), ("inactive", 0), ("late", 4 * ns), 5 * ns,
                   ("inactive", 1), ("late", 8 * ns), 9 * ns]
    with pytest.raises(ValueError, match="has passed"):
        c.at("9ns", print)


@pytest.mark.parametrize("kind", ["on", "observe"])
def test_a_long_run_holds_no_schedule_of_its_own(swap, kind):
    # The callbacks' due times are made as the run goes: a run of 20,000
    # cycles allocates what one cycle does, not a list of all its edges.
    import tracemalloc
    d = design_of(swap)
    c = korvel.Clocks(d, {"clk_a": "2ns", "clk_b": "3ns"})
    calls = []
    if kind == "on":
        c.on("clk_a", lambda n: calls.append(1) if n < 0 else None)
    else:
        c.observe(lambda t: calls.append(1) if t < 0 else None)
    c.run("200ns")   # warm: the caches of a first run are not the run's
    tracemalloc.start()
    try:
        c.run("40us")
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert c.now == parse_time("40200ns")
    assert peak < 400_000, f"{peak} bytes at the peak of a 20,000-cycle run"


@pytest.mark.parametrize(("clocks", "call", "message"), [
    # The 64-bit time counter would wrap: one clear error, never a hang.
    ({"clk_a": "1s"}, lambda c: c.run(2**64 - 1), "time 18446744073709551615fs is past the last time"),
    ({"clk_a": "1s"}, lambda c: c.run(2**64), "is past the last time"),
    ({"clk_a": "1s"}, lambda c: c.run(2**63), "is past the last time"),
    ({"clk_a": "1s"}, lambda c: c.run("10000s"), "time 10000s is past the last time"),
    ({"clk_a": "1s"}, lambda c: c.run(cycles=2**64, of="clk_a"), "end of the run"),
    ({"clk_a": "1s"}, lambda c: c.reset("rst", cycles=10**6, of="clk_a"), "end of the reset"),
    ({"clk_a": "1s"}, lambda c: c.reset("rst", time=2**63 - 1, polarity=1) or c.run("2s"), "end of the run"),
    ({"clk_a": "1s"}, lambda c: c.at(2**64, print), "is past the last time"),
    ({"clk_a": 2**64}, None, "clock `clk_a` period 18446744073709551616fs is past the last time"),
])
def test_times_past_the_last_time_are_refused(swap, clocks, call, message):
    d = design_of(swap)
    with pytest.raises(ValueError, match=re.escape(message)) as info:
        c = korvel.Clocks(d, clocks, resolution="1fs")
        call(c)
    assert "2**63 - 1 fs" in str(info.value)


@pytest.mark.parametrize("batch", [False, True])
def test_a_run_to_the_last_time_ends(swap, batch):
    # Edges near the top of the range saturate instead of wrapping around.
    from korvel.clocks import MAX_TIME
    d = design_of(swap, batch)
    c = korvel.Clocks(d, {"clk_a": ("1s", {"phase": MAX_TIME - 3}), "clk_b": "2000s"}, resolution="1fs")
    c.run(MAX_TIME)
    assert c.now == MAX_TIME


def test_trace_takes_a_femtosecond_tick(swap, tmp_path):
    d = design_of(swap)
    c = korvel.Clocks(d, {"clk_a": "1.001ns"})
    with c.trace(tmp_path / "fs.vcd", signals=["clk_a"]) as trace:
        c.run("3003ps")
    assert (trace.timescale, trace.step) == ("100fs", 5005)
    text = (tmp_path / "fs.vcd").read_text()
    assert "$timescale 100fs $end" in text
    assert [int(s) for s in re.findall(r"^#(\d+)", text, re.M)] == [0, 5005, 10010, 15015, 20020, 25025]


def test_command_line_finds_a_tick_for_the_end_of_the_run(swap, capsys):
    from korvel.cli import main
    status = main(["run", str(swap.netlist), str(swap.order), "--clock", "clk_a:7ns", "--time", "1us",
                   "--no-progress"])
    captured = capsys.readouterr()
    assert status == 0, captured.err
    assert "of clk_a 7ns" in captured.out
