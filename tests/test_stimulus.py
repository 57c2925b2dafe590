"""korvel.Stimulus: CSV and random sources, applying a stimulus to a design or a batch, digests."""

from __future__ import annotations

import contextlib
import io
import re
from pathlib import Path

import numpy as np
import pytest

import korvel
from korvel import cli
from korvel.stimulus import Stimulus, clock_and_reset
from lanes_reference import ReferenceBatch

NETLISTS = Path(__file__).resolve().parent / "conformance" / "netlists"
COUNTER = (NETLISTS / "counter_en" / "gate.json", NETLISTS / "counter_en" / "gate.torder")
CLOCKED = {"clk": korvel.PortConfig(clock=True, polarity=1), "rst": korvel.PortConfig(reset=True, polarity=1)}

BATCH_TYPES = [pytest.param(ReferenceBatch, id="reference"), pytest.param(korvel.BatchDesign, id="batch")]


@pytest.fixture
def counter():
    return korvel.HardwareDesign(*COUNTER, CLOCKED)


# --- CSV ---------------------------------------------------------------------------

@pytest.mark.parametrize("text,message", [
    ("", "{p}: empty stimulus (no header)"),
    ("\n  ,  \n", "{p}: empty stimulus (no header)"),
    ("en,bogus\n1,1\n", "{p}:1: unknown input port `bogus` (inputs: en, rst, up)"),
    ("\nclk\n1\n", "{p}:2: `clk` is the clock; korvel drives it"),
    ("en,en\n1,1\n", "{p}:1: a port is named twice in the header"),
    ("en,up\n1,1\n1\n", "{p}:3: 1 values for 2 ports"),
    ("en\n-1\n", "{p}:2: `-1` for `en` is not a decimal or 0x-hex number"),
    ("en\n0b1\n", "{p}:2: `0b1` for `en` is not a decimal or 0x-hex number"),
    ("en\n2\n", "{p}:2: 2 does not fit the 1 bits of `en`"),
    ("en\n\n0x1\n0x2\n", "{p}:4: 0x2 does not fit the 1 bits of `en`"),
    ("en\n01\n010\n", "{p}:3: 010 does not fit the 1 bits of `en`"),
    ("en\n" + "1" * 200_000 + "\n", "{p}:2: field larger than field limit (131072)"),
], ids=["empty", "blank", "unknown-port", "clock", "twice", "row-length", "negative", "binary-literal",
        "too-wide", "too-wide-hex", "zero-padded", "huge-field"])
def test_csv_errors_name_file_and_line(tmp_path, counter, text, message):
    path = tmp_path / "s.csv"
    path.write_text(text)
    with pytest.raises(ValueError) as error:
        Stimulus.from_csv(path, design=counter)
    assert str(error.value) == message.format(p=path)
    # korvel run prints the same text
    err = io.StringIO()
    with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
        status = cli.main(["run", *map(str, COUNTER), "--clock", "clk", "--reset", "rst",
                           "--stimulus", str(path), "--no-progress"])
    assert status == 2 and err.getvalue() == f"korvel: error: {message.format(p=path)}\n"


def test_csv_without_a_design_checks_only_the_format(tmp_path):
    path = tmp_path / "s.csv"
    path.write_text("up, en\n1,0x0\n\n0,1\n")
    stim = Stimulus.from_csv(path, reset_cycles=2)
    assert (stim.ports, stim.cycles, stim.reset_cycles) == (["en", "up"], 2, 2)
    assert stim.values("en").tolist() == [0, 1] and stim.values("up").tolist() == [1, 0]
    path.write_text("a\n010\n0X0a\n007\n")  # zero-padded decimal stays decimal
    assert Stimulus.from_csv(path).values("a").tolist() == [10, 10, 7]
    path.write_bytes(b"\xff\xfe\x00en\n")
    with pytest.raises(ValueError, match=re.escape(f"{path}: not a text file")):
        Stimulus.from_csv(path)
    with pytest.raises(OSError):
        Stimulus.from_csv(tmp_path / "missing.csv")


@pytest.mark.parametrize("text, value", [
    ("\ufeffa\n5\n", 5),                                  # a byte order mark is no part of the first name
    ("a\n" + "7" * 5000 + "\n", int("7" * 1000) * 10 ** 4000 + int("7" * 4000)),   # beyond int()'s digit limit
    ("a\n" + "0" * 5000 + "12\n", 12),
    ("a\n0x" + "f" * 4000 + "\n", (1 << 16000) - 1),
], ids=["byte order mark", "long decimal", "zero-padded", "long hex"])
def test_csv_values_of_any_length(tmp_path, text, value):
    path = tmp_path / "s.csv"
    path.write_text(text, encoding="utf-8")
    stim = Stimulus.from_csv(path)
    assert stim.ports == ["a"] and int(stim.values("a")[0]) == value


# --- construction ------------------------------------------------------------------

@pytest.mark.parametrize("values,kw,error,match", [
    ({"a": [1, 2], "b": [1]}, {}, ValueError, "same number of cycles"),
    ({"a": [1, -2]}, {}, ValueError, "negative value -2 for `a`"),
    ({"a": np.array([1, -2])}, {}, ValueError, "negative value for `a`"),
    ({"a": [1.5]}, {}, TypeError, "must be ints, not float"),
    ({"a": [True]}, {}, TypeError, "must be ints, not bool"),
    ({"a": np.zeros((2, 2), dtype=int)}, {}, ValueError, "one-dimensional"),
    ({"a": [1, 2]}, {"cycles": 3}, ValueError, "cycles=3 but the values have 2"),
    ({}, {"reset_cycles": -1}, ValueError, "reset_cycles"),
    ([1, 2], {}, TypeError, "values must be a mapping of port name to values per cycle, not list"),
])
def test_constructor_errors(values, kw, error, match):
    with pytest.raises(error, match=match):
        Stimulus(values, **kw)


def test_no_ports_take_the_cycles_given():
    assert Stimulus({}, cycles=5).cycles == 5 and Stimulus({}).cycles == 0


# --- random ------------------------------------------------------------------------

def test_random_is_deterministic_and_leaves_out_clock_and_reset(counter):
    a = Stimulus.random(counter, 50, seed=3)
    assert a.ports == ["en", "up"] and a.cycles == 50 and a.reset_cycles == 1
    assert a.digest() == Stimulus.random(counter, 50, seed=3).digest()
    assert a.digest() != Stimulus.random(counter, 50, seed=4).digest()
    assert set(a.values("en").tolist()) == {0, 1}


@pytest.mark.parametrize("exclude, ports", [
    (["clk"], ["en", "up"]),
    ("up", ["en"]),           # one name, on top of the clock and the reset
    (["en", "up"], []),
    ([], ["en", "up"]),
])
def test_random_exclude_adds_to_clock_and_reset(counter, exclude, ports):
    assert Stimulus.random(counter, 5, seed=3, exclude=exclude).ports == ports


def test_clock_and_reset_as_configured(counter):
    assert clock_and_reset(counter) == {"clk", "rst"}
    clock_only = korvel.HardwareDesign(*COUNTER, {"clk": CLOCKED["clk"]})
    assert clock_and_reset(clock_only) == {"clk"}  # an unconfigured reset is an input like any other
    assert Stimulus.random(clock_only, 3, seed=0).ports == ["en", "rst", "up"]
    assert clock_and_reset(korvel.HardwareDesign(*COUNTER, {})) == set()

    class Foreign:  # another object with a design's interface: its `config`, if it has one
        config = {"c": CLOCKED["clk"], "r": CLOCKED["rst"], "d": korvel.PortConfig()}
    assert clock_and_reset(Foreign()) == {"c", "r"}


def test_random_matches_korvel_run(counter, capsys):
    """Stimulus.random draws what `korvel run --random` draws: the same outputs after the run."""
    assert cli.main(["run", *map(str, COUNTER), "--clock", "clk", "--reset", "rst", "--random",
                     "--seed", "11", "--cycles", "37", "--no-progress"]) == 0
    printed = re.search(r"^outputs: (.*)$", capsys.readouterr().out, re.M).group(1)
    Stimulus.random(counter, 37, seed=11).run(counter)
    ours = ", ".join(f"{n}={int(getattr(counter.ports, n)[0]):#x}" for n in ("at_max", "count", "wrapped"))
    assert printed == ours


def test_random_wide_ports():
    netlist, order = NETLISTS / "cmp100" / "word.json", NETLISTS / "cmp100" / "word.torder"
    config = {**CLOCKED, "a": korvel.PortConfig(shape=(1, 100), dtype=np.bool_),
              "b": korvel.PortConfig(shape=(1, 4), dtype=np.uint32)}
    design = korvel.HardwareDesign(netlist, order, config)
    stim = Stimulus.random(design, 8, seed=2)
    assert max(int(v) for v in stim.values("a")) >= 1 << 64  # Python ints beyond 64 bits
    stim.run(design)
    a = int(stim.values("a")[-1])
    assert np.array_equal(design.ports.a, [(a >> i) & 1 for i in range(100)])
    b = int(stim.values("b")[-1])
    assert design.ports.b.tolist() == [(b >> (25 * i)) & ((1 << 25) - 1) for i in range(4)]


CMP100 = (NETLISTS / "cmp100" / "word.json", NETLISTS / "cmp100" / "word.torder")


@pytest.mark.parametrize("make", [
    pytest.param(lambda config: korvel.HardwareDesign(*CMP100, config), id="design"),
    pytest.param(lambda config: korvel.BatchDesign(*CMP100, config, lanes=2), id="batch"),
])
def test_values_the_port_array_cannot_hold_are_refused(make):
    """100-bit ports in one uint64 element: values within 64 bits drive, wider ones are an error."""
    design = make({})
    narrow = "`a` has 100-bit elements, its uint64 elements hold 64 bits; give it a PortConfig of 64 bits or less per element"
    with pytest.raises(ValueError, match=re.escape(f"{1 << 99} does not fit the elements of `a`: {narrow}")):
        Stimulus({"a": [1, 1 << 99], "b": [1, 0]}).run(design)
    Stimulus({"a": [(1 << 64) - 1], "b": [(1 << 64) - 1]}).run(design)
    assert np.asarray(design.ports.eq).ravel().tolist() == [1] * np.asarray(design.ports.eq).size
    with pytest.raises(ValueError, match=re.escape(f"random values of the whole port do not fit: {narrow}")):
        Stimulus.random(design, 3, seed=1)
    # Four uint8 elements of 25 bits each: every element's top 17 bits are out of reach.
    design = make({"a": korvel.PortConfig(shape=(1, 4), dtype=np.uint8)})
    Stimulus({"a": [0xFF << 75 | 0xFF]}).run(design)
    assert np.asarray(design.ports.a).reshape(-1, 4)[0].tolist() == [0xFF, 0, 0, 0xFF]
    with pytest.raises(ValueError, match="^256 does not fit the elements of `a`: `a` has 25-bit elements, its uint8"):
        Stimulus({"a": [0x100]}).run(design)


# --- run ---------------------------------------------------------------------------

def test_run_drives_each_cycle_then_calls_back(counter):
    stim = Stimulus({"en": [1, 1, 0, 1], "up": [1, 1, 1, 0]}, reset_cycles=2)
    seen = []
    stim.run(counter, on_cycle=lambda c: seen.append((c, int(counter.ports.count[0]))))
    assert seen == [(0, 1), (1, 2), (2, 2), (3, 1)]

    hand = korvel.HardwareDesign(*COUNTER, CLOCKED)
    hand.eval_reset_clocked(2)
    for en, up in zip([1, 1, 0, 1], [1, 1, 1, 0]):
        hand.ports.en, hand.ports.up = en, up
        hand.eval_clocked(1)
    assert korvel._engine.state_digest(hand) == korvel._engine.state_digest(counter)


@pytest.mark.parametrize("values,message", [
    ({"count": [1]}, "unknown input port `count` (inputs: en, rst, up)"),
    ({"en": [0, 2]}, "2 does not fit the 1 bits of `en`"),
    ({"clk": [1] * 5, "en": [1] * 5}, "`clk` is the clock; korvel drives it"),
])
def test_run_errors(counter, values, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        Stimulus(values).run(counter)


def test_an_unconfigured_clock_is_an_input_like_any_other():
    design = korvel.HardwareDesign(*COUNTER, {})
    Stimulus({"clk": [0, 1, 0], "en": [1] * 3, "up": [1] * 3}).run(design)
    assert int(design.ports.count[0]) == 1  # one rising edge


def test_steps_stop_early(counter):
    stim = Stimulus({"en": [1] * 10, "up": [1] * 10}, reset_cycles=1)
    for c in stim.steps(counter):
        if c == 2:
            break
    assert int(counter.ports.count[0]) == 3


@pytest.mark.parametrize("batch_type", BATCH_TYPES)
def test_run_on_a_batch_drives_every_lane_alike(counter, batch_type):
    batch = batch_type(*COUNTER, CLOCKED, lanes=3)
    stim = Stimulus.random(counter, 20, seed=5, reset_cycles=1)
    outputs = []
    stim.run(counter, on_cycle=lambda c: outputs.append(int(counter.ports.count[0])))
    lanes = []
    stim.run(batch, on_cycle=lambda c: lanes.append(batch.ports.count[:, 0].tolist()))
    assert lanes == [[v] * 3 for v in outputs]


# --- digest ------------------------------------------------------------------------

def test_digest_is_stable_and_follows_the_content():
    stim = Stimulus({"b": [1, 2, 3], "a": np.array([0, 1 << 70, 5], dtype=object)}, reset_cycles=1)
    assert stim.digest() == "84fac3e2101a3253d57e29773c4d718bd5c9d5e58c5a46564e60f660a71020af"
    same = Stimulus({"a": [0, 1 << 70, 5], "b": np.array([1, 2, 3], dtype=np.uint8)}, reset_cycles=1)
    assert same.digest() == stim.digest() and same == stim
    for other in (Stimulus({"b": [1, 2, 3], "a": [0, 1 << 70, 5]}),
                  Stimulus({"b": [1, 2, 4], "a": [0, 1 << 70, 5]}, reset_cycles=1),
                  Stimulus({"c": [1, 2, 3], "a": [0, 1 << 70, 5]}, reset_cycles=1)):
        assert other.digest() != stim.digest()
    assert Stimulus({}, cycles=3).digest() != Stimulus({}, cycles=4).digest()


@pytest.mark.parametrize("config, calls", [
    pytest.param(CLOCKED, ["eval_reset_clocked(1)", "eval_clocked(1)", "eval_clocked(1)"], id="clocked"),
    pytest.param({}, ["eval_reset_clocked(1)", "eval_clocked(1)", "eval()", "eval()"], id="no-clock"),
])
def test_an_object_that_does_not_tell_its_clock_is_run_without_probing(config, calls):
    """An unknown object: its first calls tell whether it has a clock; nothing runs zero cycles to ask."""
    inner = korvel.HardwareDesign(*COUNTER, config)

    class Wrapped:
        def __init__(self):
            self.ports, self.seen = inner.ports, []

        def netlist(self):
            return inner.netlist()

        def eval(self):
            self.seen.append("eval()")
            inner.eval()

        def eval_clocked(self, cycles=None):
            self.seen.append(f"eval_clocked({cycles})")
            inner.eval_clocked(cycles)

        def eval_reset_clocked(self, cycles=None):
            self.seen.append(f"eval_reset_clocked({cycles})")
            inner.eval_reset_clocked(cycles)

    wrapped, stim = Wrapped(), Stimulus({"en": [1, 1], "up": [1, 1]}, reset_cycles=1)
    stim.run(wrapped)
    assert wrapped.seen == calls
    known = korvel.HardwareDesign(*COUNTER, config)
    stim.run(known)
    assert int(inner.ports.count[0]) == int(known.ports.count[0])
