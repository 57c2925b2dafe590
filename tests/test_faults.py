"""Stuck-at fault grading (korvel.faults) against one independent design per fault."""

from __future__ import annotations

import json
import os
import random
import re
import shutil
from pathlib import Path

import numpy as np
import pytest

import korvel
from korvel.faults import Fault, FaultReport, FaultResult, grade, grade_batch, stuck_at_faults
from korvel.stimulus import Stimulus
from lanes_reference import ReferenceBatch

NETLISTS = Path(__file__).resolve().parent / "conformance" / "netlists"
EXHAUSTIVE = os.environ.get("KORVEL_EXHAUSTIVE") == "1"
CLOCKED = {"clk": korvel.PortConfig(clock=True, polarity=1), "rst": korvel.PortConfig(reset=True, polarity=1)}

BATCH_TYPES = [pytest.param(ReferenceBatch, id="reference"), pytest.param(korvel.BatchDesign, id="batch")]


def files(design: str, flavour: str = "gate") -> tuple[Path, Path]:
    return NETLISTS / design / f"{flavour}.json", NETLISTS / design / f"{flavour}.torder"


def full_config(netlist: Path) -> dict:
    """Clock and reset, and one bit per element for ports wider than 64 bits (as grade does)."""
    module = next(m for m in json.loads(netlist.read_text())["modules"].values() if m["attributes"].get("top"))
    config = dict(CLOCKED)
    for name, port in module["ports"].items():
        if len(port["bits"]) > 64:
            config[name] = korvel.PortConfig(shape=(1, len(port["bits"])), dtype=np.bool_)
    return config


def brute_force(netlist, order, config, stimulus: Stimulus, faults) -> list[FaultResult]:
    """Each fault in a design of its own, run by hand, its outputs compared with a fault-free run."""
    design = korvel.HardwareDesign(netlist, order, config)
    widths = korvel._engine.port_table(design)
    outputs = sorted(n for n, (d, _, _) in widths.items() if d == "output")

    def encode(name, value):
        count, bits = widths[name][1:]
        if count == 1:
            return value
        return np.array([(value >> (i * bits)) & ((1 << bits) - 1) for i in range(count)],
                        dtype=getattr(design.ports, name).dtype)

    def run(fault):
        """Yields (cycle, outputs or None when the design did not settle)."""
        design.reset()
        if fault is not None:
            design.stick_signal(fault.net, fault.value)
        if stimulus.reset_cycles:
            try:
                design.eval_reset_clocked(stimulus.reset_cycles)
            except RuntimeError:
                yield 0, None
                return
        for c in range(stimulus.cycles):
            for name in stimulus.ports:
                setattr(design.ports, name, encode(name, int(stimulus.values(name)[c])))
            try:
                design.eval_clocked(1)
            except RuntimeError:
                yield c, None
                return
            yield c, [np.array(getattr(design.ports, o)) for o in outputs]

    good = [values for _, values in run(None)]
    assert all(v is not None for v in good), "the fault-free design settles"
    results = []
    for fault in faults:
        result = FaultResult(fault, False, None, None)
        for c, values in run(fault):
            if values is None:
                result = FaultResult(fault, True, c, None, settled=False)
                break
            differs = [o for o, a, b in zip(outputs, values, good[c]) if not np.array_equal(a, b)]
            if differs:
                result = FaultResult(fault, True, c, differs[0])
                break
        results.append(result)
    return results


if EXHAUSTIVE:
    GRADED = [(d.name, f) for d in sorted(NETLISTS.iterdir()) for f in ("gate", "word", "asap7")
              if (d / f"{f}.json").exists()]
else:
    GRADED = [("counter_en", "gate"), ("crc", "gate"), ("hier", "word")]


@pytest.mark.parametrize("batch_type", BATCH_TYPES)
@pytest.mark.parametrize("design,flavour", GRADED, ids=[f"{d}-{f}" for d, f in GRADED])
def test_grade_equals_one_design_per_fault(design, flavour, batch_type):
    netlist, order = files(design, flavour)
    config = full_config(netlist)
    probe = korvel.HardwareDesign(netlist, order, config)
    faults = stuck_at_faults(probe)
    if not EXHAUSTIVE:  # a sample, spread over the whole list, more than one batch of them
        faults = sorted(random.Random(design).sample(faults, min(len(faults), 90)))
    stimulus = Stimulus.random(probe, 24, seed=7, reset_cycles=1)
    report = grade(netlist, order, config, stimulus, faults, batch_type=batch_type)
    expected = brute_force(netlist, order, config, stimulus, faults)
    assert report.results == expected
    assert report.cycles == 24
    assert report.coverage == pytest.approx(sum(r.detected for r in expected) / len(expected))
    if not EXHAUSTIVE:
        assert 0 < report.coverage < 1  # the sample shows both outcomes


def test_wide_outputs_are_compared_in_full():
    """A fault that changes only the upper bits of a 100-bit output is detected without a wide config."""
    netlist, order = files("cmp100", "word")
    config = full_config(netlist)
    probe = korvel.HardwareDesign(netlist, order, config)
    stimulus = Stimulus.random(probe, 6, seed=1)
    faults = [f for f in stuck_at_faults(probe, None) if f.signal in ("a[90]", "b[99]", "a[1]")]
    report = grade(netlist, order, CLOCKED, stimulus, faults, batch_type=ReferenceBatch)
    assert report.results == brute_force(netlist, order, config, stimulus, faults)
    assert any(r.detected for r in report.results)


# --- fault lists -----------------------------------------------------------------

def raw_module(design: str, flavour: str = "gate") -> dict:
    return next(m for m in json.loads(files(design, flavour)[0].read_text())["modules"].values()
                if m["attributes"].get("top"))


def raw_netnames(design: str, flavour: str = "gate") -> dict:
    return raw_module(design, flavour)["netnames"]


def detectable_nets(module: dict) -> set:
    """Nets that a cell input or an output port reads and a cell output or an input port drives."""
    read, driven = set(), set()
    for port in module["ports"].values():
        (read if port["direction"] == "output" else driven).update(port["bits"])
    for cell in module["cells"].values():
        for pin, bits in cell["connections"].items():
            (read if cell["port_directions"][pin] == "input" else driven).update(bits)
    return read & driven


@pytest.mark.parametrize("scope,prefixes", [
    (None, None),
    ("", None),
    ("u_s0", ("u_s0 ",)),
    ("u_s1.u_leaf", ("u_s1 u_leaf ",)),
])
def test_stuck_at_faults_cover_the_nets_of_a_scope_and_below(scope, prefixes):
    netlist, order = files("hier")
    design = korvel.HardwareDesign(netlist, order, CLOCKED)
    faults = stuck_at_faults(design, scope)
    expected = set()
    for name, net in raw_netnames("hier").items():
        hdl = net.get("attributes", {}).get("hdlname", "")
        if prefixes is None or any(hdl.startswith(p) for p in prefixes):
            expected |= {b for b in net["bits"] if isinstance(b, int)}
    expected &= detectable_nets(raw_module("hier"))
    assert {f.net for f in faults} == expected
    assert faults == sorted(faults)
    assert [(f.net, f.value) for f in faults] == [(n, v) for n in sorted(expected) for v in (0, 1)]


def test_stuck_at_fault_names():
    netlist, order = files("hier")
    design = korvel.HardwareDesign(netlist, order, CLOCKED)
    names = {f.net: f.signal for f in stuck_at_faults(design)}
    din = raw_netnames("hier")["din"]["bits"]
    assert [names[b] for b in din] == [f"din[{i}]" for i in range(8)]  # the top-level name wins
    assert names[raw_netnames("hier")["clk"]["bits"][0]] == "clk"  # one bit: no index
    inner = {f.net: f.signal for f in stuck_at_faults(design, "u_s0")}
    assert [inner[b] for b in din] == [f"u_s0.in[{i}]" for i in range(8)]  # the highest name in the scope
    leaf_sum = raw_netnames("hier")["u_s0.u_leaf.s"]["bits"]
    assert inner[leaf_sum[3]] == "u_s0.sum[3]"
    public = [f for f in stuck_at_faults(design) if not f.signal.startswith("$")]
    assert len(public) < len(stuck_at_faults(design))  # internal nets are fault sites too


def test_declared_bit_numbering_and_constants(tmp_path):
    module = {"attributes": {"top": 1},
              "ports": {"a": {"direction": "input", "bits": [2, 3]}, "y": {"direction": "output", "bits": [4, 5]}},
              "cells": {"g0": {"type": "$_NOT_", "port_directions": {"A": "input", "Y": "output"},
                               "connections": {"A": [2], "Y": [4]}},
                        "g1": {"type": "$_NOT_", "port_directions": {"A": "input", "Y": "output"},
                               "connections": {"A": [3], "Y": [5]}}},
              "netnames": {"a": {"bits": [2, 3], "offset": 4}, "y": {"bits": [4, 5], "upto": 1},
                           "k": {"bits": ["0", "1", 3]}}}
    netlist = tmp_path / "t.json"
    netlist.write_text(json.dumps({"modules": {"t": module}}))
    order = tmp_path / "t.torder"
    order.write_text("module t\n  cell g0\n  cell g1\n")
    design = korvel.HardwareDesign(netlist, order, {})
    names = {f.net: f.signal for f in stuck_at_faults(design)}
    assert names == {2: "a[4]", 3: "a[5]", 4: "y[1]", 5: "y[0]"}


# A net that nothing reads or nothing drives holds no fault a stimulus can
# detect; a cell without pin directions leaves every net in.
@pytest.mark.parametrize("extra, kept", [
    ({}, {2, 3, 4, 5}),
    ({"cell": ("dead", "$_NOT_", {"A": 2, "Y": 6}), "net": ("unread", [6])}, {2, 3, 4, 5}),  # nothing reads it
    ({"net": ("floating", [7])}, {2, 3, 4, 5}),                                              # nothing drives it
    ({"cell": ("sink", "$_AND_", {"A": 7, "B": 2, "Y": 8}), "net": ("floating", [7]),
      "port": ("w", "output", [8])}, {2, 3, 4, 5, 8}),                                       # read, but undriven
    ({"net": ("tied", ["0", "1", 4])}, {2, 3, 4, 5}),                                        # constants
    ({"cell": ("blind", "$_NOT_", {"A": 2, "Y": 6}), "net": ("unread", [6]),
      "no_directions": "blind"}, {2, 3, 4, 5, 6}),                                           # directions unknown
])
def test_stuck_at_faults_leave_out_what_nothing_reads_or_drives(tmp_path, extra, kept):
    from conftest import Module, build
    module = Module().port("a", "input", [2]).port("y", "output", [3]).cell("inv", "$_NOT_", A=2, Y=3).net("mid", [4])
    module.cell("buf", "$_NOT_", A=3, Y=4).cell("use", "$_AND_", A=4, B=2, Y=5).port("z", "output", [5])
    if "cell" in extra:
        name, type_, pins = extra["cell"]
        module.cell(name, type_, **pins)
    if "net" in extra:
        module.net(*extra["net"])
    if "port" in extra:
        module.port(*extra["port"])
    if "no_directions" in extra:
        del module.cells[extra["no_directions"]]["port_directions"]
    design = build(tmp_path, module)
    assert {f.net for f in stuck_at_faults(design)} == kept


@pytest.mark.parametrize("net", [0, 1, np.uint32(1)])
def test_a_fault_on_a_constant_net_is_refused(net):
    with pytest.raises(ValueError, match=f"net {net} is the constant {net}"):
        Fault(net, 0, "k")


def test_unknown_scope():
    design = korvel.HardwareDesign(*files("hier"), CLOCKED)
    with pytest.raises(ValueError, match=r"unknown scope `u_s2` \(scopes: .*'u_s0'"):
        stuck_at_faults(design, "u_s2")


@pytest.mark.parametrize("batch_type", BATCH_TYPES)
def test_faults_may_name_their_net(batch_type):
    netlist, order = files("counter_en")
    stimulus = Stimulus({"en": [1] * 20, "up": [1] * 20}, reset_cycles=1)
    listed = {(f.signal, f.value): f for f in stuck_at_faults(korvel.HardwareDesign(netlist, order, CLOCKED))}
    wanted = [("count[0]", 1), ("count[1]", 0), ("rst", 0)]
    named = [Fault(name, value) for name, value in wanted]
    got = grade(netlist, order, CLOCKED, stimulus, named, batch_type=batch_type).results
    want = grade(netlist, order, CLOCKED, stimulus, [listed[w] for w in wanted], batch_type=batch_type).results
    assert [r.fault for r in got] == named
    assert [(r.detected, r.cycle, r.output) for r in got] == [(r.detected, r.cycle, r.output) for r in want]
    assert [r.detected for r in got] == [True, True, False]
    with pytest.raises(ValueError, match=r"^net 'count\[99\]' of a fault is not a net id \(an int >= 0\) or a signal "
                                         r"name: `count` has no bit \[99\]: its bits are \[0\] to \[\d+\]$"):
        grade(netlist, order, CLOCKED, stimulus, [Fault("count[99]", 1)], batch_type=batch_type)


# --- lanes, dropping, settling ---------------------------------------------------

class CountingBatch(ReferenceBatch):
    """Records the evaluation calls and the lanes forced."""

    def __init__(self, *args, **kw):
        super().__init__(*args, **kw)
        self.cycles = 0
        self.stuck: list[tuple[int, int, int]] = []

    def eval_clocked(self, cycles=None):
        self.cycles += 1 if cycles is None else cycles
        super().eval_clocked(cycles)

    def stick_signal(self, net, val, lanes=None):
        self.stuck.append((net, val, lanes))
        super().stick_signal(net, val, lanes)


def test_grade_batch_lane_layout_dropping_and_reuse():
    netlist, order = files("counter_en")
    batch = CountingBatch(netlist, order, CLOCKED, lanes=4)
    stimulus = Stimulus({"en": [1] * 40, "up": [1] * 40}, reset_cycles=1)
    faults = stuck_at_faults(batch)
    count = {f.signal: f for f in faults if f.signal.startswith("count[")}
    rst0 = next(f for f in faults if f.signal == "rst" and f.value == 0)
    first = [count["count[0]"], rst0, count["count[1]"]]
    with pytest.raises(ValueError, match="3 faulty lanes"):
        grade_batch(batch, stimulus, first + [rst0])

    results = grade_batch(batch, stimulus, first)
    assert [net for net, _, _ in batch.stuck] == [f.net for f in first]
    assert [lanes for _, _, lanes in batch.stuck] == [0b10, 0b100, 0b1000]
    assert [r.fault for r in results] == first
    assert [r.detected for r in results] == [True, False, True]
    assert batch.cycles == 40  # one fault undetected: every cycle runs

    # Reversed, on the same batch: nothing of the previous run remains, results follow the faults.
    again = grade_batch(batch, stimulus, first[::-1])
    assert again == results[::-1]

    # Every fault detected: the run stops at the last first detection.
    batch.cycles = 0
    detected = grade_batch(batch, stimulus, [count["count[0]"], count["count[1]"]])
    assert batch.cycles == max(r.cycle for r in detected) + 1 < 40
    assert [r.output for r in detected] == ["count", "count"]


def test_report():
    fault = Fault(3, 1, "a")
    results = [FaultResult(fault, True, 4, "y"), FaultResult(Fault(3, 0, "a"), False, None, None),
               FaultResult(Fault(5, 0, "b"), True, 0, None, settled=False)]
    report = FaultReport.from_results(results, 10)
    assert report.coverage == pytest.approx(2 / 3)
    assert report.detected() == [results[0], results[2]] and report.undetected() == [results[1]]
    text = report.summary()
    assert "3 stuck-at faults" in text and "2 detected" in text and "1 detected because" in text
    assert FaultReport.from_results([], 5).coverage == 1.0
    pandas = pytest.importorskip("pandas")
    frame = report.to_dataframe()
    assert list(frame.columns) == ["net", "value", "signal", "detected", "cycle", "output", "settled"]
    assert frame["cycle"].tolist()[0] == 4 and frame["cycle"].isna().tolist() == [False, True, False]
    assert isinstance(frame, pandas.DataFrame)


# A ring that oscillates when its enable `en = a & b` is 1: the fault-free design
# keeps b at 0, and y = NAND(en, y) settles at 1.
RING = {"attributes": {"top": 1},
        "ports": {"a": {"direction": "input", "bits": [2]}, "b": {"direction": "input", "bits": [3]},
                  "y": {"direction": "output", "bits": [5]}},
        "cells": {"g_en": {"type": "$_AND_", "port_directions": {"A": "input", "B": "input", "Y": "output"},
                           "connections": {"A": [2], "B": [3], "Y": [4]}},
                  "g_ring": {"type": "$_NAND_", "port_directions": {"A": "input", "B": "input", "Y": "output"},
                             "connections": {"A": [4], "B": [5], "Y": [5]}}},
        "netnames": {"a": {"bits": [2]}, "b": {"bits": [3]}, "en": {"bits": [4]}, "y": {"bits": [5]}}}


@pytest.fixture
def ring(tmp_path):
    netlist = tmp_path / "ring.json"
    netlist.write_text(json.dumps({"modules": {"ring": RING}}))
    order = tmp_path / "ring.torder"
    order.write_text("module ring\n  cell g_en\n  cell g_ring\n")
    return netlist, order


@pytest.mark.parametrize("batch_type", BATCH_TYPES)
def test_a_fault_that_makes_a_lane_oscillate(ring, batch_type):
    stimulus = Stimulus({"a": [0, 1, 0, 1, 1], "b": [0] * 5})
    report = grade(*ring, {}, stimulus, batch_type=batch_type)
    got = {(r.fault.signal, r.fault.value): (r.detected, r.cycle, r.output, r.settled) for r in report.results}
    assert got == {
        ("a", 0): (False, None, None, True), ("a", 1): (False, None, None, True),
        ("b", 0): (False, None, None, True), ("b", 1): (True, 1, None, False),  # en follows a
        ("en", 0): (False, None, None, True), ("en", 1): (True, 0, None, False),
        ("y", 0): (True, 0, "y", True), ("y", 1): (False, None, None, True),
    }
    assert report.coverage == pytest.approx(3 / 8)
    assert report.results == brute_force_unclocked(*ring, stimulus, [r.fault for r in report.results])

    # The fault-free lane itself oscillating is an error, not a detection.
    with pytest.raises(RuntimeError) as failure:
        grade(*ring, {}, Stimulus({"a": [0, 1], "b": [1, 1]}), batch_type=batch_type)
    assert 0 in failure.value.lanes


@pytest.mark.parametrize("batch_type", BATCH_TYPES)
@pytest.mark.parametrize("values,faults", [
    ({"a": [0, 1], "b": [1, 1]}, [Fault(5, 0, "y"), Fault(3, 1, "b")]),  # lane 0 oscillates in cycle 1
    ({"a": [0], "b": [0]}, [Fault(5, 0, "y"), Fault(99, 0, "nowhere")]),  # the second fault cannot be stuck
], ids=["fault-free-lane-fails", "stick-fails"])
def test_a_failed_grading_leaves_no_fault_on_the_batch(ring, batch_type, values, faults):
    batch = batch_type(*ring, {}, lanes=4)
    with pytest.raises(RuntimeError):
        grade_batch(batch, Stimulus(values), faults)
    batch.ports.a, batch.ports.b = 0, 0
    batch.eval()
    assert np.asarray(batch.ports.y).ravel().tolist() == [1] * 4  # y = NAND(0, y) in every lane, none held at 0


def brute_force_unclocked(netlist, order, stimulus, faults):
    results = []
    design = korvel.HardwareDesign(netlist, order, {})
    good = []
    for c in range(stimulus.cycles):
        for name in stimulus.ports:
            setattr(design.ports, name, int(stimulus.values(name)[c]))
        design.eval()
        good.append(int(design.ports.y[0]))
    for fault in faults:
        design.reset()
        design.stick_signal(fault.net, fault.value)
        result = FaultResult(fault, False, None, None)
        for c in range(stimulus.cycles):
            for name in stimulus.ports:
                setattr(design.ports, name, int(stimulus.values(name)[c]))
            try:
                design.eval()
            except RuntimeError:
                result = FaultResult(fault, True, c, None, settled=False)
                break
            if int(design.ports.y[0]) != good[c]:
                result = FaultResult(fault, True, c, "y")
                break
        results.append(result)
    return results


def test_grade_arguments(ring):
    stimulus = Stimulus({"a": [1], "b": [0]})
    with pytest.raises(ValueError, match="either faults or scope"):
        grade(*ring, {}, stimulus, [Fault(2, 0, "a")], scope="", batch_type=ReferenceBatch)
    built = []
    with pytest.raises(ValueError, match="either faults or scope"):  # before building anything
        grade(*ring, {}, stimulus, [], scope="", batch_type=lambda *a, **k: built.append(a))
    assert built == []
    with pytest.raises(ValueError, match="not 0 or 1"):
        grade(*ring, {}, stimulus, [Fault(2, 2, "a")], batch_type=ReferenceBatch)
    for net in (-1, "2", 2.0):
        with pytest.raises(ValueError, match=f"net {re.escape(repr(net))} of a is not a net id"):
            grade(*ring, {}, stimulus, [Fault(net, 0, "a")], batch_type=ReferenceBatch)
    with pytest.raises(TypeError, match="Fault records, not int"):
        grade(*ring, {}, stimulus, [2], batch_type=ReferenceBatch)
    report = grade(*ring, {}, stimulus, [], batch_type=ReferenceBatch)
    assert report.results == [] and report.coverage == 1.0
    few = grade(*ring, {}, stimulus, lanes=3, progress=True, batch_type=ReferenceBatch)  # 4 batches of 2
    assert few.results == grade(*ring, {}, stimulus, batch_type=ReferenceBatch).results


@pytest.mark.skipif(not shutil.which("yosys"), reason="needs yosys on PATH")
def test_readme_fault_example_runs_as_written(tmp_path, monkeypatch, capsys):
    monkeypatch.setenv("KORVEL_CACHE_DIR", str(tmp_path / "cache"))
    monkeypatch.setenv("KORVEL_YOSYS", "yosys")
    monkeypatch.chdir(tmp_path)
    text = (Path(__file__).resolve().parent.parent / "README.md").read_text()
    tutorial = text[text.index("## Five-minute tutorial"):]
    Path("tutorial.v").write_text(re.search(r"```verilog\n(.*?)```", tutorial, re.S).group(1))
    section = text[text.index("## Stimuli and stuck-at fault grading"):]
    section = section[:section.index("\n## ", 1)]
    blocks = re.findall(r"```(\w+)\n(.*?)```", section, flags=re.S)
    assert [language for language, _ in blocks] == ["python"]
    exec(compile(blocks[0][1], "README.md", "exec"), {})
    out = capsys.readouterr().out
    assert re.search(r"stuck-at faults, 40 cycles: \d+ detected", out)
    assert re.search(r"^(0|1)\.\d+$|^1\.0$", out.splitlines()[-1])
