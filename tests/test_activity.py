"""Waveforms (korvel.trace, VCD) and switching activity (korvel.write_saif, SAIF).

VCD files are read back with vcdvcd, an independent reader; SAIF files with the
small reader in saif.py.  The hand-computed cases run the toggler (q toggles
on every rising clk edge, nq = not q) through the time model: a clock cycle
is two steps, the settle opening a cycle shares the step before it.
"""

import contextlib
import json
import pathlib
import re
import resource
import signal
import subprocess

import numpy
import pytest
import vcdvcd

import korvel
from korvel import _engine, activity

import saif
from conftest import Module, build, toggler
from conformance.test_conformance import NETLISTS, _trace, open_design
from conformance import synth

CONFIG = {
    "clk": korvel.PortConfig(clock=True, polarity=1),
    "rst": korvel.PortConfig(reset=True, polarity=1),
}


@pytest.fixture
def design(tmp_path):
    return build(tmp_path, toggler(), CONFIG)


def changes(vcd, ref):
    """(time, value) pairs of one var, as vcdvcd reads them."""
    return [(t, v) for t, v in vcd[ref].tv]


# --- time model ----------------------------------------------------------------

@pytest.mark.parametrize("calls, steps", [
    ([("eval_clocked", 1)], 2),
    ([("eval_clocked", 3)], 6),
    ([("eval",)], 1),
    ([("eval",), ("eval",)], 2),
    ([("eval_reset_clocked", 1)], 3),
    ([("eval_reset_clocked", 2), ("eval_clocked", 2)], 9),
    ([("eval_clocked", 0)], 0),
    ([("eval_clocked", 2), ("reset",), ("eval_clocked", 1)], 2),
])
def test_steps_per_call(design, calls, steps):
    for name, *args in calls:
        getattr(design, name)(*args)
    assert activity.steps(design) == steps


@pytest.mark.parametrize("period, vcd, saif_scale", [
    ("10ns", ("1ns", 5), ("1 ns", 5)),
    ("2ns", ("1ns", 1), ("1 ns", 1)),
    ("1ns", ("100ps", 5), ("100 ps", 5)),
    ("20 ns", ("10ns", 1), ("10 ns", 1)),
    ("2.5ns", ("10ps", 125), ("10 ps", 125)),
    ("1us", ("100ns", 5), ("100 ns", 5)),
    ("200us", ("100ns", 1000), ("100 us", 1)),
])
def test_timescale_is_the_coarsest_that_divides_a_step(period, vcd, saif_scale):
    step = activity._step_fs(period)
    assert activity._timescale(step, ("ps", "ns"), "") == vcd
    assert activity._timescale(step, ("fs", "ps", "ns", "us"), " ") == saif_scale


@pytest.mark.parametrize("period, message", [
    ("10", "is not a number followed by"),
    ("ten ns", "is not a number followed by"),
    ("0ns", "must be positive"),
    ("1fs", "whole even number of femtoseconds"),
    ("0.0001fs", "whole even number of femtoseconds"),
])
def test_bad_period(design, tmp_path, period, message):
    design.eval_clocked(1)
    with pytest.raises(ValueError, match=message):
        korvel.write_saif(design, tmp_path / "x.saif", period=period)
    with pytest.raises(ValueError, match=message):
        korvel.trace(design, tmp_path / "x.vcd", period=period)


def test_vcd_step_may_be_femtoseconds(design, tmp_path):
    # VCD readers (and OpenSTA) take 1, 10 and 100 fs timescales.
    with korvel.trace(design, tmp_path / "x.vcd", period="1ps") as t:
        design.eval_clocked(2)
    assert (t.timescale, t.step) == ("100fs", 5)
    assert "$timescale 100fs $end" in (tmp_path / "x.vcd").read_text()


# --- VCD -----------------------------------------------------------------------

def test_vcd_of_the_toggler(design, tmp_path):
    path = tmp_path / "t.vcd"
    with korvel.trace(design, path, period="10ns") as t:
        design.eval_clocked(4)
    assert t.closed and t.vars == 4
    text = path.read_text()
    assert "$timescale 1ns $end" in text
    assert re.search(r"#0\n\$dumpvars\n(.*\n){4}\$end\n", text)
    vcd = vcdvcd.VCDVCD(str(path))
    assert changes(vcd, "top.clk") == [(0, "0"), (5, "1"), (10, "0"), (15, "1"), (20, "0"),
                                       (25, "1"), (30, "0"), (35, "1"), (40, "0")]
    assert changes(vcd, "top.q") == [(0, "0"), (5, "1"), (15, "0"), (25, "1"), (35, "0")]
    # nq rises in the settle that opens the first cycle: part of the values at 0.
    assert changes(vcd, "top.nq") == [(0, "1"), (5, "0"), (15, "1"), (25, "0"), (35, "1")]
    assert changes(vcd, "top.rst") == [(0, "0")]


def test_inputs_written_between_cycles_change_with_the_inactive_edge(tmp_path):
    # q follows d on every rising edge.
    m = (Module().port("clk", "input", [2]).port("d", "input", [3]).port("q", "output", [4])
         .cell("ff", "$_DFF_P_", C=2, D=3, Q=4))
    d = build(tmp_path, m, {"clk": korvel.PortConfig(clock=True, polarity=1)})
    path = tmp_path / "d.vcd"
    with korvel.trace(d, path, period="2ns"):
        d.eval_clocked(1)
        d.ports.d = 1
        d.eval_clocked(2)
        d.ports.d = 0
        d.eval()
    vcd = vcdvcd.VCDVCD(str(path))
    assert changes(vcd, "top.d") == [(0, "0"), (2, "1"), (7, "0")]
    assert changes(vcd, "top.q") == [(0, "0"), (3, "1")]
    assert activity.steps(d) == 7


def test_a_glitch_takes_no_time_but_counts(tmp_path):
    # y = a ^ buf(a), evaluated before the buffer: y pulses inside one settle.
    m = (Module().port("a", "input", [2]).port("y", "output", [4])
         .cell("x", "$_XOR_", A=2, B=3, Y=4).cell("b", "$_BUF_", A=2, Y=3).net("ab", [3]))
    d = build(tmp_path, m)
    with korvel.trace(d, tmp_path / "g.vcd"):
        d.eval()
        d.ports.a = 1
        d.eval()
        d.eval()
    assert d.toggle_count()[""]["y"] == 2
    vcd = vcdvcd.VCDVCD(str(tmp_path / "g.vcd"))
    assert changes(vcd, "top.y") == [(0, "0")]
    assert changes(vcd, "top.a") == [(0, "0"), (10, "1")]
    korvel.write_saif(d, tmp_path / "g.saif", period="20ns")
    y = saif.read(tmp_path / "g.saif").at("top").nets["y"]
    assert y == {"T0": 3, "T1": 0, "TX": 0, "TC": 2, "IG": 2}  # timescale 10 ns
    korvel.write_saif(d, tmp_path / "g.saif", period="20ns", tc="functional")
    y = saif.read(tmp_path / "g.saif").at("top").nets["y"]
    assert y == {"T0": 3, "T1": 0, "TX": 0, "TC": 0, "IG": 2}


def test_trace_goes_on_after_reset(design, tmp_path):
    path = tmp_path / "r.vcd"
    with korvel.trace(design, path, signals=["q", "clk"]):
        design.eval_clocked(1)   # q rises at 5
        design.reset()           # cleared: shown at the next step, 15
        design.eval_clocked(1)   # shares 15, rises at 20
    vcd = vcdvcd.VCDVCD(str(path))
    assert changes(vcd, "top.q") == [(0, "0"), (5, "1"), (15, "0"), (20, "1")]
    assert changes(vcd, "top.clk") == [(0, "0"), (5, "1"), (10, "0"), (20, "1"), (25, "0")]


def test_trace_opened_mid_run_starts_at_zero(design, tmp_path):
    design.eval_clocked(3)
    with korvel.trace(design, tmp_path / "m.vcd", signals="q"):
        design.eval_clocked(1)
    vcd = vcdvcd.VCDVCD(str(tmp_path / "m.vcd"))
    assert changes(vcd, "top.q") == [(0, "1"), (5, "0")]


@pytest.mark.parametrize("signals, scopes, refs", [
    (["q"], None, {"top.q"}),
    ("nq", None, {"top.nq"}),
    (None, [""], {"top.q", "top.nq", "top.clk", "top.rst"}),
    (["q", "q"], None, {"top.q"}),
])
def test_trace_selection(design, tmp_path, signals, scopes, refs):
    with korvel.trace(design, tmp_path / "s.vcd", signals=signals, scopes=scopes):
        design.eval_clocked(2)
    assert set(vcdvcd.VCDVCD(str(tmp_path / "s.vcd")).references_to_ids) == refs


@pytest.mark.parametrize("kwargs, message", [
    ({"signals": ["nope"]}, "no signal named `nope`"),
    ({"scopes": ["u_nope"]}, "no scope named `u_nope`"),
])
def test_trace_unknown_names(design, tmp_path, kwargs, message):
    with pytest.raises(ValueError, match=message):
        korvel.trace(design, tmp_path / "x.vcd", **kwargs)
    korvel.trace(design, tmp_path / "x.vcd").close()  # the failed call left nothing attached


def test_one_trace_at_a_time(design, tmp_path):
    first = korvel.trace(design, tmp_path / "a.vcd")
    with pytest.raises(RuntimeError, match="already being traced"):
        korvel.trace(design, tmp_path / "b.vcd")
    first.close()
    first.close()
    with korvel.trace(design, tmp_path / "b.vcd"):
        design.eval_clocked(1)


def test_trace_dropped_without_close_detaches(design, tmp_path):
    korvel.trace(design, tmp_path / "a.vcd")  # dropped at once
    design.eval_clocked(1)
    with korvel.trace(design, tmp_path / "b.vcd"):
        pass
    assert "$dumpvars" in (tmp_path / "a.vcd").read_text()


def test_trace_file_errors(design, tmp_path):
    with pytest.raises(FileNotFoundError):
        korvel.trace(design, tmp_path / "missing" / "x.vcd")
    with pytest.raises(TypeError, match="is not a korvel.HardwareDesign"):
        korvel.trace(object(), tmp_path / "x.vcd")


def test_saif_while_tracing(design, tmp_path):
    """A SAIF written while a trace records holds the activity so far, exactly as without the trace."""
    (tmp_path / "twin").mkdir()
    twin = build(tmp_path / "twin", toggler(), CONFIG)
    design.eval_clocked(1)
    twin.eval_clocked(1)
    t = korvel.trace(design, tmp_path / "x.vcd", period="10ns")
    korvel.write_saif(design, tmp_path / "x.saif", period="10ns")
    korvel.write_saif(twin, tmp_path / "twin.saif", period="10ns")
    traced, alone = saif.read(tmp_path / "x.saif"), saif.read(tmp_path / "twin.saif")
    assert traced.header["DURATION"] == ["10"]
    assert traced.at("top").nets["q"] == {"T0": 5, "T1": 5, "TX": 0, "TC": 1, "IG": 0}
    assert traced.top == alone.top
    design.eval_clocked(2)
    twin.eval_clocked(2)
    korvel.write_saif(design, tmp_path / "x.saif", period="10ns")
    korvel.write_saif(twin, tmp_path / "twin.saif", period="10ns")
    t.close()
    traced, alone = saif.read(tmp_path / "x.saif"), saif.read(tmp_path / "twin.saif")
    assert traced.header["DURATION"] == ["30"] and traced.top == alone.top
    assert traced.at("top").nets["q"]["TC"] == 3
    assert [v for _, v in vcdvcd.VCDVCD(str(tmp_path / "x.vcd"))["top.q"].tv][-1] == "1"


def _wide_module():
    """A 70-bit bus declared [69:0] and a 4-bit one declared [0:3]."""
    m = Module().port("a", "input", range(2, 72)).port("y", "output", range(2, 72))
    m.netnames["u"] = {"hide_name": 0, "bits": [2, 3, 4, 5], "upto": 1, "attributes": {}}
    return m


def test_buses_are_written_at_full_width_with_their_range(tmp_path):
    d = build(tmp_path, _wide_module(), {"a": korvel.PortConfig(shape=(1, 70), dtype=bool)})
    path = tmp_path / "w.vcd"
    with korvel.trace(d, path):
        d.ports.a = numpy.array([1] + [0] * 69, dtype=bool)
        d.eval()
    text = path.read_text()
    assert re.search(r"\$var wire 70 \S+ a \[69:0\] \$end", text)
    assert re.search(r"\$var wire 4 \S+ u \[0:3\] \$end", text)
    assert "b" + "0" * 69 + "1 " in text  # bit 0 last, no leading zeros dropped
    vcd = vcdvcd.VCDVCD(str(path))
    assert vcd["top.a[69:0]"].tv[-1] == (5, "0" * 69 + "1")


# --- VCD against the ports, on real netlists -------------------------------------------

FLAVOURS = ["word", "gate", "asap7"]


def _less(counts, start):
    return {scope: {n: c - start[scope][n] for n, c in names.items()} for scope, names in counts.items()}


def _instances(inst):
    yield inst
    for child in inst.children.values():
        yield from _instances(child)


def _run(design, run, cycles, each=None):
    """Drives the first `cycles` cycles of a conformance run, calling `each` after each."""
    inputs = {n: [int(v, 16) for v in vals] for n, vals in run["inputs"].items()}
    for cycle in range(cycles):
        for name, values in inputs.items():
            setattr(design.ports, name, values[cycle])
        design.eval_clocked(1)
        if each:
            each(cycle)
    return inputs


@pytest.mark.parametrize("flavour", FLAVOURS)
def test_vcd_matches_the_ports_every_cycle(tmp_path, flavour):
    trace = _trace("hier")
    d = open_design("hier", flavour, trace["ports"])
    seen = []
    path = tmp_path / "hier.vcd"
    with korvel.trace(d, path, period="10ns"):
        _run(d, trace["runs"][0], 60,
             lambda c: seen.append({p: int(getattr(d.ports, p)[0]) for p in trace["ports"] if p != "clk"}))
    # Cycle k spans (10k, 10k + 10]: its inputs were written at 10k (the settle
    # opening the cycle shares that step), the clock rises at 10k + 5 and falls
    # at 10k + 10, where the next cycle's inputs appear too.  The registers of
    # this design move on the rising edge only, so what the ports show after
    # cycle k is the state during (10k + 5, 10k + 10).
    vcd = vcdvcd.VCDVCD(str(path))
    for cycle, values in enumerate(seen):
        for port, value in values.items():
            width = trace["ports"][port]["width"]
            ref = f"hier.{port}" + (f"[{width - 1}:0]" if width > 1 else "")
            assert int(vcd[ref][10 * cycle + 9], 2) == value, (cycle, port)
            if port in ("din", "k0", "k1", "rst"):
                assert int(vcd[ref][10 * cycle], 2) == value, (cycle, port)
    refs = set(vcd.references_to_ids)
    assert {"hier.u_s0.out[7:0]", "hier.u_s1.u_leaf.x[7:0]"} <= refs


# --- SAIF ----------------------------------------------------------------------

def test_saif_of_the_toggler_by_hand(design, tmp_path):
    design.eval_reset_clocked(1)   # steps 1..3: rst high until the release settle
    design.eval_clocked(2)         # steps 4..7: q rises at 4, falls at 6
    path = tmp_path / "t.saif"
    assert korvel.write_saif(design, path, period="10ns") == "top"
    s = saif.read(path)
    assert s.header["TIMESCALE"] == ["1", "ns"]
    assert s.header["DURATION"] == ["35"]
    assert s.header["SAIFVERSION"] == ["2.0"]
    top = s.at("top")
    # nq: 1 during [0,4) and [6,7) steps; rises at 0 (its value at time 0,
    # not a transition) and 6, falls at 4.  rst is 1 at time 0 and falls once.
    expected = {
        "clk": {"T0": 20, "T1": 15, "TX": 0, "TC": 6, "IG": 0},
        "rst": {"T0": 20, "T1": 15, "TX": 0, "TC": 1, "IG": 0},
        "q": {"T0": 25, "T1": 10, "TX": 0, "TC": 2, "IG": 0},
    }
    assert top.nets == expected
    assert set(top.children) == {"ff", "inv"}
    assert top.children["ff"].nets == {"C": expected["clk"], "R": expected["rst"], "Q": expected["q"],
                                       "D": {"T0": 10, "T1": 25, "TX": 0, "TC": 2, "IG": 0}}
    assert top.children["inv"].nets == {"A": expected["q"], "Y": {"T0": 10, "T1": 25, "TX": 0, "TC": 2, "IG": 0}}

    korvel.write_saif(design, path, period="1ns", form="nets", top_instance="tb/dut")
    s = saif.read(path)
    assert s.header["TIMESCALE"] == ["100", "ps"] and s.header["DURATION"] == ["35"]
    assert s.at("tb/dut").nets["nq"] == {"T0": 10, "T1": 25, "TX": 0, "TC": 2, "IG": 0}


def test_reset_restarts_the_activity(design, tmp_path):
    design.eval_clocked(5)
    design.reset()
    with pytest.raises(ValueError, match="no time has passed"):
        korvel.write_saif(design, tmp_path / "x.saif")
    design.eval_clocked(1)
    korvel.write_saif(design, tmp_path / "x.saif")
    s = saif.read(tmp_path / "x.saif")
    assert s.header["DURATION"] == ["10"]
    assert s.at("top").nets["q"] == {"T0": 5, "T1": 5, "TX": 0, "TC": 1, "IG": 0}


def test_forced_net_holds_its_forced_value(design, tmp_path):
    # q's net forced to 1 without a settle: T1 counts from the next step.
    q = design.netlist()["modules"]["top"]["netnames"]["q"]["bits"][0]
    design.eval()
    design.stick_signal(q, 1)
    design.eval()
    design.eval()
    korvel.write_saif(design, tmp_path / "x.saif", period="2ns")
    assert saif.read(tmp_path / "x.saif").at("top").nets["q"] == {"T0": 2, "T1": 1, "TX": 0, "TC": 0, "IG": 0}


@pytest.mark.parametrize("kwargs, error, message", [
    ({"form": "ports"}, ValueError, "form must be 'pins' or 'nets'"),
    ({"top_instance": "tb//dut"}, ValueError, "has an empty level"),
    ({"top_instance": 3}, TypeError, "top_instance must be a str"),
])
def test_saif_argument_errors(design, tmp_path, kwargs, error, message):
    design.eval_clocked(1)
    with pytest.raises(error, match=message):
        korvel.write_saif(design, tmp_path / "x.saif", **kwargs)


def test_saif_names(tmp_path):
    """Cells with Yosys names use the quoted instance form with the netlist's key;
    ports and pins OpenSTA cannot read are left out with a warning; bus bits are
    escaped; the top instance path nests."""
    m = (Module().port("a", "input", [2, 3]).port("$odd", "input", [4]).port("y", "output", [5])
         .cell("$abc$42$auto$x.v:7$43", "$_AND_", A=2, B=3, Y=5)
         .cell("u5.esc", "$_NOT_", A=4, Y=6).net("n6", [6]))
    d = build(tmp_path, m)
    d.eval()
    path = tmp_path / "n.saif"
    with pytest.warns(UserWarning, match="1 port or pin bits left out"):
        assert korvel.write_saif(d, path, top_instance="tb/u_dut") == "tb/u_dut"
    text = path.read_text()
    assert '(INSTANCE "$abc$42$auto$x.v:7$43" _abc_42_auto_x_v_7_43' in text
    assert '(INSTANCE "u5.esc" u5_esc' in text
    assert "(a\\[0\\] " in text
    top = saif.read(path).at("tb/u_dut")
    assert set(top.nets) == {"a[0]", "a[1]", "y"}
    assert set(top.children) == {"$abc$42$auto$x.v:7$43", "u5.esc"}

    korvel.write_saif(d, path, form="nets")
    assert "(\\$odd " in path.read_text()
    assert set(saif.read(path).at("top").nets) == {"a[0]", "a[1]", "y", "$odd", "n6"}


def test_saif_file_errors(design, tmp_path):
    design.eval()
    with pytest.raises(FileNotFoundError):
        korvel.write_saif(design, tmp_path / "missing" / "x.saif")


# --- SAIF round trip on real netlists ---------------------------------------------------

def _counts_by_net(design, counts=None):
    """Toggle count of every net that is a one-bit named signal (from `counts`, default toggle_count's)."""
    netnames = design.netlist()["modules"][activity._engine.top_module(design)]["netnames"]
    out = {}
    for scope, signals in (design.toggle_count() if counts is None else counts).items():
        for name, count in signals.items():
            bits = netnames[f"{scope}.{name}" if scope else name]["bits"]
            if len(bits) == 1 and isinstance(bits[0], int):
                out[bits[0]] = count
    return out


def _time_at_one(vcd, ref, end):
    """Time at 1 of each bit (least significant first) of a VCD var up to `end`."""
    tv = vcd[ref].tv
    width = len(tv[0][1])
    ones = [0] * width
    for (t, v), (t_next, _) in zip(tv, tv[1:] + [(end, None)]):
        for bit, c in enumerate(reversed(v.rjust(width, "0"))):
            ones[bit] += (t_next - t) if c == "1" else 0
    return ones


@pytest.mark.parametrize("flavour", FLAVOURS)
def test_saif_round_trip(tmp_path, flavour):
    trace = _trace("hier")
    d = open_design("hier", flavour, trace["ports"])
    cycles = 50
    with korvel.trace(d, tmp_path / "hier.vcd", period="10ns"):
        inputs = _run(d, trace["runs"][0], cycles)
    assert korvel.write_saif(d, tmp_path / "pins.saif", period="10ns") == "hier"
    korvel.write_saif(d, tmp_path / "nets.saif", period="10ns", form="nets")
    korvel.write_saif(d, tmp_path / "functional.saif", period="10ns", form="nets", tc="functional")
    pins, nets = saif.read(tmp_path / "pins.saif"), saif.read(tmp_path / "nets.saif")
    functional = saif.read(tmp_path / "functional.saif")
    # The start-up settle (cycle 0's first) gives the values at time 0: a
    # design that ran only that settle counts what the SAIF leaves out.
    start = open_design("hier", flavour, trace["ports"])
    for port, values in inputs.items():
        setattr(start.ports, port, values[0])
    start.eval()
    kinds = ("all", "functional", "glitch")
    counts = {k: _less(d.toggle_count(kind=k), start.toggle_count(kind=k)) for k in kinds}
    duration = 10 * cycles
    assert pins.header["DURATION"] == nets.header["DURATION"] == [str(duration)]

    # TC counts functional changes only where asked; IG is the glitches.
    entries = lambda s: [c for inst in _instances(s.at("hier")) for c in inst.nets.values()]
    assert [c["TC"] for c in entries(functional)] == [c["TC"] - c["IG"] for c in entries(nets)]
    assert [c["IG"] for c in entries(functional)] == [c["IG"] for c in entries(nets)]
    assert sum(c["IG"] for c in entries(nets)) == sum(sum(v.values()) for v in counts["glitch"].values()) > 0
    counts = counts["all"]

    # Per net: every bit of every named signal; TC sums to toggle_count less
    # the start-up changes, T1 is what the VCD shows.
    vcd = vcdvcd.VCDVCD(str(tmp_path / "hier.vcd"))
    by_signal = {}
    stack = [((), nets.at("hier"))]
    while stack:
        scope, inst = stack.pop()
        stack += [((*scope, k), v) for k, v in inst.children.items()]
        for entry, c in inst.nets.items():
            assert c["T0"] + c["T1"] == duration
            name, bit = re.fullmatch(r"(.*?)(?:\[(\d+)\])?", entry).groups()
            by_signal.setdefault((".".join(scope), name), {})[int(bit or 0)] = c
    assert {(s, n) for s, names in counts.items() for n in names} == set(by_signal)
    for (scope, name), bits in by_signal.items():
        assert sum(c["TC"] for c in bits.values()) == counts[scope][name], (scope, name)
        width = len(bits)
        # a name that is not an identifier is written escaped (`\$abc$1$rtlil.cc:25`)
        vname = name if re.fullmatch(r"[A-Za-z0-9_$]+", name) else "\\" + name
        ref = ".".join(["hier", *([scope] if scope else []), vname]) + (f"[{width - 1}:0]" if width > 1 else "")
        assert _time_at_one(vcd, ref, duration) == [bits[b]["T1"] for b in range(width)], ref

    # Input ports: T1 from the stimulus alone (a value written before a cycle
    # holds for its two steps).
    top = pins.at("hier")
    for port, values in inputs.items():
        width = trace["ports"][port]["width"]
        for bit in range(width):
            entry = f"{port}[{bit}]" if width > 1 else port
            assert top.nets[entry]["T1"] == sum(10 for v in values[:cycles] if v >> bit & 1), entry

    # Per pin: the ports, every cell with every pin, counts of the net on it.
    netlist = json.loads((NETLISTS / "hier" / f"{flavour}.json").read_text())["modules"]["hier"]
    expected_ports = {f"{p}[{i}]" if len(v["bits"]) > 1 else p
                      for p, v in netlist["ports"].items() for i in range(len(v["bits"]))}
    assert set(top.nets) == expected_ports
    for port, v in netlist["ports"].items():
        assert sum(c["TC"] for e, c in top.nets.items() if re.fullmatch(rf"{port}(\[\d+\])?", e)) == counts[""][port]
    assert set(top.children) == set(netlist["cells"])
    tc_of_net = _counts_by_net(d, counts)
    by_net = {}
    for name, cell in netlist["cells"].items():
        inst = top.children[name]
        expected_pins = {f"{p}[{i}]" if len(b) > 1 else p
                         for p, b in cell["connections"].items() for i, bit in enumerate(b) if bit not in ("x", "z")}
        assert set(inst.nets) == expected_pins, name
        for p, b in cell["connections"].items():
            for i, bit in enumerate(b):
                c = inst.nets[f"{p}[{i}]" if len(b) > 1 else p]
                net = {"0": 0, "1": 1}.get(bit, bit)
                assert by_net.setdefault(net, c) == c, (name, p, i)  # one net, one set of counts
                if net in tc_of_net:
                    assert c["TC"] == tc_of_net[net], (name, p, i)


def test_saif_instances_are_those_of_the_norename_verilog(tmp_path):
    """The instance names and pins OpenSTA reads from Yosys's `write_verilog
    -norename` netlist of the ASAP7 flavour are exactly the per-pin SAIF's."""

    verilog = tmp_path / "hier.v"
    netlist = NETLISTS / "hier" / "asap7.json"
    subprocess.run([*synth.yosys_command(), "-q", "-p", f"read_json {netlist}; write_verilog -norename {verilog}"],
                   check=True)
    text = verilog.read_text()
    body = text[text.index("module hier("):]
    body = body[:body.index("endmodule")]
    instances = {}
    for cell, name, pins in re.findall(r"^\s+(\w+_ASAP7_75t_R)\s+(\\\S+|\w+)\s*\((.*?)\);", body, re.M | re.S):
        instances[name.removeprefix("\\")] = set(re.findall(r"\.(\w+)\(", pins))

    trace = _trace("hier")
    d = open_design("hier", "asap7", trace["ports"])
    _run(d, trace["runs"][0], 5)
    korvel.write_saif(d, tmp_path / "hier.saif")
    top = saif.read(tmp_path / "hier.saif").at("hier")
    assert instances and {n: set(i.nets) for n, i in top.children.items()} == instances


@contextlib.contextmanager
def _file_size_limit(limit):
    """Writes past `limit` bytes fail with EFBIG ("File too large") in this process while the block runs."""
    old = resource.getrlimit(resource.RLIMIT_FSIZE)
    handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, old[1]))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, old)
        signal.signal(signal.SIGXFSZ, handler)


def test_write_errors_are_reported(design, tmp_path):
    (tmp_path / "out").mkdir()
    vcd, saif_path = tmp_path / "out" / "x.vcd", tmp_path / "out" / "x.saif"
    vcd.write_text("previous vcd")
    saif_path.write_text("previous saif")
    with _file_size_limit(600):
        t = korvel.trace(design, vcd)
        design.eval_clocked(200)
        with pytest.raises(OSError, match="File too large"):
            t.close()
        t.close()  # once reported, closed
        with pytest.raises(OSError, match="File too large"):
            korvel.write_saif(design, saif_path)
    assert (vcd.read_text(), saif_path.read_text()) == ("previous vcd", "previous saif")
    assert sorted(p.name for p in vcd.parent.iterdir()) == ["x.saif", "x.vcd"]  # no temporary file left


# --- sparse net ids ------------------------------------------------------------
# The engine numbers nets densely; the files and the changed-net list must not
# show it: a design whose nets carry large, scattered ids writes the same VCD
# and SAIF as the same design numbered 2, 3, 4, ... and reports its own ids.

def _toggler_with(ids):
    clk, rst, q, nq = ids
    return (Module().port("clk", "input", [clk]).port("rst", "input", [rst]).port("q", "output", [q])
            .cell("ff", "$_SDFF_PP0_", C=clk, R=rst, D=nq, Q=q).cell("inv", "$_NOT_", A=q, Y=nq).net("nq", [nq]))


def test_sparse_ids_write_the_files_of_dense_ones(tmp_path):
    texts, changed = [], []
    for k, ids in enumerate([(2, 3, 4, 5), (70000, 9, 2**28 - 1, 123456)]):
        (tmp_path / str(k)).mkdir()
        d = build(tmp_path / str(k), _toggler_with(ids), CONFIG)
        with korvel.trace(d, tmp_path / f"{k}.vcd") as t:
            d.eval_clocked(3)
            d.stick_signal(ids[3], 0)
            d.eval()
        korvel.write_saif(d, tmp_path / f"{k}p.saif", form="pins")
        korvel.write_saif(d, tmp_path / f"{k}n.saif", form="nets")
        d.unstick_signal(ids[3])
        d.eval_clocked(1)
        changed.append(sorted(_engine.settle_changes(d)))
        texts.append([re.sub(r"\(DATE [^)]*\)", "", (tmp_path / f"{k}{s}").read_text())
                      for s in (".vcd", "p.saif", "n.saif")])
    assert texts[0] == texts[1]
    assert changed == [[2], [70000]]  # the clock edge that closes the cycle, by netlist id
    assert saif.read(tmp_path / "1p.saif").at("top").children["ff"].nets["Q"]["TC"] > 0
