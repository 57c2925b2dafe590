"""BatchDesign and korvel._engine.Batch on small netlists: construction, ports,
forcing per lane, lanes that do not settle, reset and the errors.

Lane-by-lane equivalence with independent designs on real netlists is in
tests/conformance/test_batch_lanes.py.
"""

import gc
import threading
import warnings

import numpy as np
import pytest

import korvel
from conftest import Module, build, toggler, wire
from korvel import PortConfig, _engine


def batch_of(tmp_path, module, config=None, lanes=4, **kwargs):
    netlist, order = module.write(tmp_path)
    return korvel.BatchDesign(netlist, order, config or {}, lanes=lanes, **kwargs)


def wires():
    """Inputs wired straight to outputs: a -> y (8 bits), w -> wy (70), b -> by (16), s -> sy (8)."""
    m = Module()
    for (name, out), (first, width) in zip([("a", "y"), ("w", "wy"), ("b", "by"), ("s", "sy")],
                                           [(2, 8), (10, 70), (80, 16), (96, 8)]):
        bits = list(range(first, first + width))
        m.port(name, "input", bits).port(out, "output", bits)
    return m


WIRES_CONFIG = {
    "w": lambda: PortConfig(shape=(1, 70), dtype=np.bool_), "wy": lambda: PortConfig(shape=(1, 70), dtype=np.bool_),
    "b": lambda: PortConfig(shape=(1, 4), dtype=np.uint8), "by": lambda: PortConfig(shape=(1, 4), dtype=np.uint8),
    "s": lambda: PortConfig(dtype=np.int8), "sy": lambda: PortConfig(dtype=np.int8),
}


def wires_config():
    return {name: make() for name, make in WIRES_CONFIG.items()}


@pytest.fixture
def wired(tmp_path):
    return batch_of(tmp_path, wires(), wires_config(), lanes=4)


def ring():
    """osc = NAND(en, osc): settles at 1 while en is 0, oscillates while en is 1; beside it a toggler on clk."""
    return (Module().port("en", "input", [2]).port("osc", "output", [3]).port("clk", "input", [4])
            .port("q", "output", [5])
            .cell("nand", "$_NAND_", A=2, B=3, Y=3)
            .cell("ff", "$_DFF_P_", C=4, D=6, Q=5).cell("inv", "$_NOT_", A=5, Y=6))


CLOCK = {"clk": lambda: PortConfig(clock=True, polarity=1)}


# --- construction -------------------------------------------------------------


def test_attributes_and_port_arrays_follow_the_design(tmp_path, wired):
    single = build(tmp_path, wires(), wires_config())
    assert wired.lanes == 4
    assert wired.modules == single.modules
    assert wired.netlist() == single.netlist()
    for name in ("a", "y", "w", "wy", "b", "by", "s", "sy"):
        want = getattr(single.ports, name)
        got = getattr(wired.ports, name)
        assert got.shape == (4, want.shape[0]) and got.dtype == want.dtype, name
        assert wired.is_port_input(name) == single.is_port_input(name)
    assert sorted(dir(wired.ports)) == sorted(["a", "y", "w", "wy", "b", "by", "s", "sy"])


def test_sixty_four_lanes_by_default(tmp_path):
    netlist, order = wire(1).write(tmp_path)
    batch = korvel.BatchDesign(netlist, order, {})
    assert batch.lanes == 64 and batch.ports.y.shape == (64, 1)
    assert "BatchDesign" in korvel.__all__ and korvel.BatchDesign is korvel.batch.BatchDesign


@pytest.mark.parametrize("lanes, exc, message", [
    (0, ValueError, "lanes must be between 1 and 64, not 0"),
    (65, ValueError, "lanes must be between 1 and 64, not 65"),
    (-1, ValueError, "lanes must be between 1 and 64, not -1"),
    (2 ** 70, ValueError, "lanes must be between 1 and 64"),
    (2.0, TypeError, "argument 'lanes': 'float' object cannot be cast as 'int'"),
    ("4", TypeError, "argument 'lanes': 'str' object cannot be cast as 'int'"),
    (None, TypeError, "argument 'lanes': 'NoneType' object cannot be cast as 'int'"),
    (True, TypeError, "argument 'lanes': 'bool' object cannot be cast as 'int'"),
])
def test_lane_count_errors(tmp_path, lanes, exc, message):
    netlist, order = wire(1).write(tmp_path)
    single = korvel.HardwareDesign(netlist, order, {})
    for make in (lambda: korvel.BatchDesign(netlist, order, {}, lanes=lanes), lambda: _engine.Batch(single, lanes)):
        with pytest.raises(exc) as info:
            make()
        assert str(info.value).startswith(message)


def test_lane_count_takes_integer_like_values_and_stays_as_built(tmp_path):
    netlist, order = wire(1).write(tmp_path)
    batch = korvel.BatchDesign(netlist, order, {}, lanes=np.int64(3))
    assert batch.lanes == 3 and type(batch.lanes) is int and batch.ports.y.shape == (3, 1)
    with pytest.raises(AttributeError):
        batch.lanes = 5  # type: ignore[misc]
    batch.stick_signal(2, 1)  # every lane of the three


@pytest.mark.parametrize("args, keywords", [
    (("missing.json", "missing.torder", {}), {}),                                  # file errors
    (("netlist.json", "torder.txt", {"a": PortConfig(clock=True)}), {}),            # a clock without polarity
    (("netlist.json", "torder.txt", {"a": 5}), {}),                                 # not a PortConfig
    (("netlist.json", "torder.txt", {}), {"hierarchy_separator": ""}),
    (("netlist.json", "torder.txt", {}), {"top_module": "nope"}),
    (("netlist.json", "torder.txt", {}), {"colour": "blue"}),                      # unknown keyword
])
def test_design_errors_pass_through(tmp_path, monkeypatch, args, keywords):
    wire(8).write(tmp_path)
    monkeypatch.chdir(tmp_path)
    with pytest.raises(Exception) as single:
        korvel.HardwareDesign(*args, **keywords)
    with pytest.raises(type(single.value)) as batch:
        korvel.BatchDesign(*args, lanes=2, **keywords)
    assert str(batch.value) == str(single.value)
    assert getattr(batch.value, "__notes__", None) == getattr(single.value, "__notes__", None)


def test_engine_batch_takes_a_design_and_keeps_it_alive(tmp_path):
    with pytest.raises(TypeError, match="argument 'design': 'str' object is not a korvel.HardwareDesign"):
        _engine.Batch("design", 2)
    single = build(tmp_path, wire(8))
    batch = _engine.Batch(single, 2)
    assert batch.design is single and batch.lanes == 2
    del single
    gc.collect()
    batch.write_port("a", np.array([[3], [4]], dtype=np.uint64))
    batch.eval()
    assert batch.read_port("y").tolist() == [[3], [4]]


# --- ports ----------------------------------------------------------------------


@pytest.mark.parametrize("port, value, expected", [
    ("a", 5, [[5]] * 4),                                   # a scalar in every lane
    ("a", np.arange(4), [[0], [1], [2], [3]]),            # one value per lane for a one-element port
    ("a", [7, 8, 9, 10], [[7], [8], [9], [10]]),
    ("a", [[1], [2], [3], [4]], [[1], [2], [3], [4]]),   # (lanes, count)
    ("a", -1, [[255]] * 4),                                # integers by their two's complement bits
    ("a", 0x1FF, [[0xFF]] * 4),                            # truncated to the port's width
    ("b", [1, 2, 3, 4], [[1, 2, 3, 4]] * 4),               # a row for every lane
    ("b", np.arange(16).reshape(4, 4), np.arange(16).reshape(4, 4).tolist()),
    ("b", [[9], [8], [7], [6]], [[9] * 4, [8] * 4, [7] * 4, [6] * 4]),
    ("s", -3, [[-3]] * 4),
    ("s", [-1, -2, 3, 4], [[-1], [-2], [3], [4]]),
])
def test_assignment_broadcasts_over_lanes(wired, port, value, expected):
    setattr(wired.ports, port, value)
    wired.eval()
    out = {"a": "y", "b": "by", "s": "sy"}[port]
    assert getattr(wired.ports, out).tolist() == expected


def test_every_lane_reads_what_its_own_design_reads(tmp_path, wired):
    rng = np.random.default_rng(7)
    values = {"a": rng.integers(0, 256, (4, 1), dtype=np.uint64),
              "w": rng.integers(0, 2, (4, 70)).astype(np.bool_),
              "b": rng.integers(0, 256, (4, 4), dtype=np.uint8),
              "s": rng.integers(-128, 128, (4, 1), dtype=np.int8)}
    for name, array in values.items():
        setattr(wired.ports, name, array)
    wired.eval()
    for lane in range(4):
        (tmp_path / str(lane)).mkdir()
        single = build(tmp_path / str(lane), wires(), wires_config())
        for name, array in values.items():
            setattr(single.ports, name, array[lane])
        single.eval()
        for name in ("y", "wy", "by", "sy", "a", "w", "b", "s"):
            got = getattr(wired.ports, name)[lane]
            assert got.tolist() == getattr(single.ports, name).tolist(), (lane, name)
        assert wired._batch.state_digest(lane) == _engine.state_digest(single)


def test_reading_gives_a_copy_and_inputs_keep_their_last_value(wired):
    wired.ports.a = 6
    read = wired.ports.a
    read[:] = 1
    assert wired.ports.a.tolist() == [[6]] * 4
    wired.reset()
    assert wired.ports.a.tolist() == [[6]] * 4     # as HardwareDesign: the array keeps the value
    assert wired.ports.y.tolist() == [[0]] * 4


@pytest.mark.parametrize("port, value, exc, message", [
    ("a", [1, 2, 3], ValueError, None),
    ("a", np.zeros((4, 2)), ValueError, None),
    ("b", [1, 2], ValueError, None),
    ("a", 1.5, TypeError, None),
    ("w", 1, TypeError, None),                     # a boolean port takes booleans
    ("y", 1, AttributeError, "Cannot set output port `y`"),
    ("nope", 1, AttributeError, "Port `nope` doesn't exist"),
])
def test_assignment_errors_change_nothing(wired, port, value, exc, message):
    wired.ports.a = 3
    with pytest.raises(exc) as info:
        setattr(wired.ports, port, value)
    if message:
        assert str(info.value) == message
    wired.eval()
    assert wired.ports.a.tolist() == [[3]] * 4 and wired.ports.y.tolist() == [[3]] * 4


def test_unknown_port_read_and_delete(wired):
    with pytest.raises(AttributeError, match="nope"):
        wired.ports.nope
    with pytest.raises(AttributeError):
        del wired.ports.a
    with pytest.raises(AttributeError, match="Port `nope` doesn't exist"):
        wired._batch.read_port("nope")
    with pytest.raises(AttributeError, match="Cannot set output port `y`"):
        wired._batch.write_port("y", 1)


# As in HardwareDesign: a value wider than the port's bits per element drives
# its low bits with a PortValueWarning; -1 (all ones) and values that fit say nothing.
@pytest.mark.parametrize("port, value, warning, driven", [
    ("a", 300, "300 does not fit the 8 bits of port `a`", [[44]] * 4),
    ("a", [1, 2, 3, 256], "256 does not fit the 8 bits of port `a`", [[1], [2], [3], [0]]),
    ("b", [1, 2, 3, 16], "16 does not fit the 4 bits of element 3 of port `b`", None),
    ("a", -1, None, [[255]] * 4),
    ("a", [0, 1, 254, 255], None, [[0], [1], [254], [255]]),
])
def test_values_wider_than_the_port_warn(wired, port, value, warning, driven):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        setattr(wired.ports, port, value)
    messages = [str(w.message) for w in caught if issubclass(w.category, korvel.PortValueWarning)]
    assert [m.split(":")[0] for m in messages] == ([] if warning is None else [warning])
    if warning is not None:
        assert caught[0].filename == __file__  # points at the assignment
    if driven is not None:
        wired.eval()
        assert wired.ports.y.tolist() == driven


@pytest.mark.parametrize("action, message, note", [
    (lambda p: p.aa, "aa", "did you mean `a`? ports: a, b, by, s, sy, w, wy, y"),
    (lambda p: setattr(p, "wyy", 1), "Port `wyy` doesn't exist", "did you mean `wy`? ports: a, b, by, s, sy, w, wy, y"),
    (lambda p: p._private, "_private", None),
])
def test_unknown_port_names_get_a_note(wired, action, message, note):
    with pytest.raises(AttributeError) as info:
        action(wired.ports)
    assert str(info.value) == message
    assert getattr(info.value, "__notes__", None) == (None if note is None else [note])


def test_missing_clock_names_the_config_keys_that_named_no_port(tmp_path):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        batch = batch_of(tmp_path, toggler(), {"clkx": PortConfig(clock=True, polarity=1)}, lanes=2)
    assert any("config key `clkx` names no port" in str(w.message) for w in caught)
    for call in (batch.eval_clocked, batch.eval_reset_clocked):
        with pytest.raises(RuntimeError) as info:
            call(1)
        assert str(info.value) in ("No clock configured", "No reset configured")
        assert len(info.value.__notes__) == 1 and "`clkx` named no port" in info.value.__notes__[0]


def test_output_wider_than_its_element_type_fails_as_in_the_design(tmp_path):
    config = {"y": PortConfig(dtype=np.uint8)}
    single = build(tmp_path, wire(12), config)
    batch = batch_of(tmp_path, wire(12), {"y": PortConfig(dtype=np.uint8)}, lanes=2)
    with pytest.raises(ValueError) as want:
        single.ports.y
    with pytest.raises(ValueError) as got:
        batch.ports.y
    assert str(got.value) == str(want.value)


def test_unsupported_element_type_fails_as_in_the_design(tmp_path):
    single = build(tmp_path, wire(8), {"a": PortConfig(dtype=np.float64)})
    batch = batch_of(tmp_path, wire(8), {"a": PortConfig(dtype=np.float64)}, lanes=2)
    with pytest.raises(ValueError) as want:
        single.ports.a = 1.0
    with pytest.raises(ValueError) as got:
        batch.ports.a = 1.0
    assert str(got.value) == str(want.value) == "Unsupported item type: <f8"


# --- forcing --------------------------------------------------------------------


def test_forcing_applies_to_the_lanes_of_the_mask(tmp_path):
    batch = batch_of(tmp_path, wire(4), lanes=4)
    batch.ports.a = 0
    batch.stick_signal(3, 1, lanes=0b0110)           # bit 1 of the port in lanes 1 and 2
    batch.stick_signal(2, 1)                         # bit 0 in every lane
    batch.eval()
    assert batch.ports.y[:, 0].tolist() == [1, 3, 3, 1]
    batch.unstick_signal(3, lanes=0b0010)
    batch.unstick_signal(2)
    batch.ports.a = 0xC
    batch.eval()
    assert batch.ports.y[:, 0].tolist() == [0xC, 0xC, 0xE, 0xC]


@pytest.mark.parametrize("call", [
    lambda d, mask: d.stick_signal(999, 1, *mask),   # no such net
    lambda d, mask: d.stick_signal(2, 2, *mask),     # not a bit
    lambda d, mask: d.unstick_signal(999, *mask),
])
def test_forcing_errors_are_the_designs(tmp_path, call):
    single = build(tmp_path, wire(4))
    batch = batch_of(tmp_path, wire(4), lanes=3)
    with pytest.raises(Exception) as want:
        call(single, ())
    with pytest.raises(type(want.value)) as got:
        call(batch, (0b101,))
    assert str(got.value) == str(want.value)


@pytest.mark.parametrize("mask", [0b1000, -1, 1 << 64])
def test_lane_masks_outside_the_batch_are_refused(tmp_path, mask):
    batch = batch_of(tmp_path, wire(4), lanes=3)
    with pytest.raises(ValueError, match="names lanes outside the batch's 3 lanes"):
        batch.stick_signal(2, 1, mask)
    with pytest.raises(TypeError, match="argument 'lanes'"):
        batch.unstick_signal(2, "all")


# --- lanes that do not settle -------------------------------------------------------


@pytest.mark.parametrize("method", ["eval", "eval_clocked"])
def test_lanes_that_do_not_settle_fail_alone(tmp_path, method):
    lanes, failing = 6, [2, 5]
    en = [1 if lane in failing else 0 for lane in range(lanes)]
    batch = batch_of(tmp_path, ring(), {n: make() for n, make in CLOCK.items()}, lanes=lanes)
    singles = []
    for lane in range(lanes):
        (tmp_path / str(lane)).mkdir()
        singles.append(build(tmp_path / str(lane), ring(), {n: make() for n, make in CLOCK.items()}))
    batch.ports.en = en
    with pytest.raises(RuntimeError) as got:
        getattr(batch, method)()
    for d, value in zip(singles, en):
        d.ports.en = value
        if value:
            with pytest.raises(RuntimeError) as want:
                getattr(d, method)()
        else:
            getattr(d, method)()
    assert str(got.value) == str(want.value) and "did not settle" in str(got.value)
    assert got.value.lanes == failing and batch._batch.failed_lanes() == failing
    notes = got.value.__notes__
    assert notes[:-1] == getattr(want.value, "__notes__", [])
    assert "lanes 2, 5 of 6 did not settle" in notes[-1]
    for lane, d in enumerate(singles):
        assert batch._batch.state_digest(lane) == _engine.state_digest(d), lane
        assert batch.ports.q[lane].tolist() == d.ports.q.tolist()
    batch.ports.en = 0
    batch.eval()
    assert batch._batch.failed_lanes() == []


def test_one_failing_lane_is_named_alone(tmp_path):
    batch = batch_of(tmp_path, ring(), lanes=3)
    batch.ports.en = [0, 0, 1]
    with pytest.raises(RuntimeError) as got:
        batch.eval()
    assert got.value.lanes == [2] and got.value.__notes__[-1] == "lane 2 of 3 did not settle"


# --- reset, evaluation, counts ------------------------------------------------------


def test_reset_returns_every_lane_to_a_fresh_design(tmp_path):
    config = {"clk": PortConfig(clock=True, polarity=1), "rst": PortConfig(reset=True, polarity=1)}
    batch = batch_of(tmp_path, toggler(), config, lanes=5)
    fresh = build(tmp_path, toggler(), {"clk": PortConfig(clock=True, polarity=1),
                                        "rst": PortConfig(reset=True, polarity=1)})
    batch.eval_reset_clocked(2)
    batch.eval_clocked(3)
    batch.stick_signal(4, 1, 0b10)
    assert batch.ports.q[:, 0].tolist() == [1, 1, 1, 1, 1]
    batch.reset()
    assert [batch._batch.state_digest(lane) for lane in range(5)] == [_engine.state_digest(fresh)] * 5
    assert batch.toggle_count(by_net=False) == {s: 5 * n for s, n in fresh.toggle_count(by_net=False).items()}


def test_toggle_counts_per_lane_and_summed(tmp_path):
    batch = batch_of(tmp_path, wire(2), lanes=3)
    batch.ports.a = [1, 2, 3]
    batch.eval()
    batch.ports.a = 0
    batch.eval()
    per_lane = batch.toggle_count(per_lane=True)
    assert {n: v.tolist() for n, v in per_lane[""].items()} == {"a": [2, 2, 4], "y": [2, 2, 4]}
    assert batch.toggle_count() == {"": {"a": 8, "y": 8}}
    assert batch.toggle_count("rising", by_net=False) == {"": 8}
    assert batch.toggle_count("falling", by_net=False, per_lane=True)[""].tolist() == [2, 2, 4]
    with pytest.raises(ValueError, match="Invalid toggle category `bogus`"):
        batch.toggle_count("bogus")


def test_evaluation_mode_and_digest_lane(tmp_path):
    batch = batch_of(tmp_path, wire(2), lanes=3)._batch
    assert batch.evaluation() == "activity"
    batch.set_evaluation("full")
    assert batch.evaluation() == "full"
    with pytest.raises(ValueError, match="evaluation mode"):
        batch.set_evaluation("fast")
    with pytest.raises(IndexError, match="lane 3 out of range for 3 lanes"):
        batch.state_digest(3)


def test_batches_evaluate_in_parallel_threads(tmp_path):
    single = build(tmp_path, toggler(), {n: make() for n, make in CLOCK.items()})
    single.eval_clocked(2001)
    batches = []
    for k in range(2):
        (tmp_path / str(k)).mkdir()
        batches.append(batch_of(tmp_path / str(k), toggler(), {n: make() for n, make in CLOCK.items()}, lanes=64))
    threads = [threading.Thread(target=b.eval_clocked, args=(2001,)) for b in batches]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for b in batches:
        assert b.ports.q[:, 0].tolist() == [1] * 64
        assert {b._batch.state_digest(lane) for lane in range(64)} == {_engine.state_digest(single)}


def test_a_running_batch_refuses_other_calls_and_leaves_its_design_free(tmp_path):
    batch = batch_of(tmp_path, toggler(), {n: make() for n, make in CLOCK.items()}, lanes=2)
    thread = threading.Thread(target=batch.eval_clocked, args=(300_001,))
    refused = []
    thread.start()
    while thread.is_alive() and not refused:
        try:
            batch.ports.q
        except RuntimeError as e:
            refused.append(str(e))
    batch.design.eval_clocked(1)        # the design's own state is not the batch's
    thread.join()
    assert refused == ["Already mutably borrowed"]
    assert batch.ports.q[:, 0].tolist() == [1, 1] and batch.design.ports.q.tolist() == [1]


# --- word-level kinds on lane words --------------------------------------------
#
# One word-level cell per case, its inputs on ports driven with different
# random values in every lane; each lane must equal its own HardwareDesign
# (ports, every net's value, forcing and counts, every kept level, passes).
# A pin is a width (fresh nets and a port of their own) or a function of the
# nets made so far and `fresh(n)`: operands repeated into wide pins,
# constant bits, a net listed twice in an output, outputs fed back as inputs.

def _p(**values):
    return values


_ABY = ("A", "B", "Y")


def _y_dup(nets, fresh):
    y = fresh(4)
    return y + [y[1], y[0]]


WORD_CASES = [
    # (type, params, pins): pins in the order the cell lists them, inputs first
    ("$add", _p(A_SIGNED=1, B_SIGNED=1), dict(A=5, B=3, Y=8)),
    ("$add", _p(), dict(A=8, B=8, Y=6)),
    ("$add", _p(), dict(A=40, B=lambda n, f: n["A"] + f(30), Y=lambda n, f: f(72))),  # wider than 64
    ("$sub", _p(A_SIGNED=1, B_SIGNED=1), dict(A=4, B=6, Y=9)),
    ("$sub", _p(), dict(A=6, B=4, Y=7)),
    ("$neg", _p(A_SIGNED=1), dict(A=5, Y=7)),
    ("$neg", _p(), dict(A=5, Y=3)),
    ("$and", _p(A_SIGNED=1, B_SIGNED=1), dict(A=3, B=5, Y=7)),
    ("$or", _p(), dict(A=6, B=2, Y=4)),
    ("$xor", _p(), dict(A=4, B=4, Y=_y_dup)),
    ("$xor", _p(A_SIGNED=1, B_SIGNED=1), dict(A=40, B=40, Y=lambda n, f: f(70))),
    ("$xnor", _p(A_SIGNED=1, B_SIGNED=1), dict(A=3, B=5, Y=7)),
    ("$xnor", _p(A_SIGNED=1), dict(A=3, B=5, Y=7)),  # extended as signed only when both are
    ("$not", _p(A_SIGNED=1), dict(A=3, Y=6)),
    ("$pos", _p(A_SIGNED=0), dict(A=6, Y=3)),
    ("$pos", _p(A_SIGNED=1), dict(A=3, Y=5)),
    ("$reduce_and", _p(), dict(A=3, Y=2)),
    ("$reduce_or", _p(), dict(A=5, Y=1)),
    ("$reduce_bool", _p(), dict(A=lambda n, f: f(2) + ["0"], Y=2)),
    ("$reduce_xor", _p(), dict(A=5, Y=3)),
    ("$reduce_xnor", _p(), dict(A=4, Y=2)),
    ("$logic_not", _p(), dict(A=3, Y=1)),
    ("$logic_and", _p(), dict(A=2, B=3, Y=2)),
    ("$logic_or", _p(), dict(A=2, B=1, Y=1)),
    ("$lt", _p(A_SIGNED=1, B_SIGNED=1), dict(A=4, B=6, Y=2)),
    ("$le", _p(), dict(A=3, B=3, Y=1)),
    ("$gt", _p(A_SIGNED=1, B_SIGNED=1), dict(A=3, B=3, Y=1)),
    ("$ge", _p(), dict(A=5, B=2, Y=3)),
    ("$eq", _p(A_SIGNED=1, B_SIGNED=1), dict(A=2, B=4, Y=2)),
    ("$ne", _p(), dict(A=3, B=2, Y=1)),
    ("$eq", _p(), dict(A=40, B=lambda n, f: n["A"] + ["0"] * 30, Y=1)),  # wider than 64
    ("$lt", _p(A_SIGNED=1, B_SIGNED=1), dict(A=40, B=lambda n, f: f(30) + n["A"], Y=1)),
    ("$eqx", _p(A_SIGNED=1, B_SIGNED=1), dict(A=2, B=3, Y=2)),
    ("$nex", _p(), dict(A=3, B=2, Y=1)),
    ("$mux", _p(), dict(A=5, B=5, S=1, Y=5)),
    ("$mux", _p(), dict(A=3, B=5, S=1, Y=4)),  # sources of different widths: each writes its own
    ("$mux", _p(), dict(A=4, B=4, S=1, Y=_y_dup)),
    ("$pmux", _p(), dict(A=3, B=9, S=3, Y=3)),
    ("$pmux", _p(), dict(A=2, B=5, S=3, Y=3)),  # word 2 of B is cut short
    ("$shl", _p(A_SIGNED=1), dict(A=6, B=3, Y=9)),
    ("$shl", _p(), dict(A=5, B=lambda n, f: f(2) + ["1"], Y=6)),  # an amount bit fixed at 1
    ("$shl", _p(), dict(A=40, B=3, Y=lambda n, f: f(70))),
    ("$shr", _p(A_SIGNED=1), dict(A=8, B=4, Y=5)),  # amounts beyond the width
    ("$shr", _p(), dict(A=5, B=2, Y=8)),
    ("$sshl", _p(A_SIGNED=1), dict(A=4, B=3, Y=7)),
    ("$sshr", _p(A_SIGNED=1), dict(A=7, B=3, Y=9)),
    ("$sshr", _p(), dict(A=6, B=4, Y=4)),
    ("$and", _p(), dict(A=lambda n, f: f(1) + ["x"], B=2, Y=2)),  # output fed back into A (set below)
    ("$dff", _p(CLK_POLARITY=1), dict(CLK="clk", D=4, Q=_y_dup)),
    ("$dff", _p(CLK_POLARITY=0), dict(CLK="clk", D=3, Q=5)),
    ("$dff", _p(CLK_POLARITY=1), dict(CLK="clk", D=lambda n, f: f(1) + ["q"], Q=2)),  # a shift register
    ("$dffe", _p(CLK_POLARITY=1, EN_POLARITY=0), dict(CLK="clk", EN=1, D=4, Q=4)),
    ("$adff", _p(CLK_POLARITY=1, ARST_POLARITY=1, ARST_VALUE="101"), dict(CLK="clk", ARST=1, D=3, Q=3)),
    ("$sdff", _p(CLK_POLARITY=1, SRST_POLARITY=0, SRST_VALUE="0110"), dict(CLK="clk", SRST=1, D=4, Q=4)),
    ("$sdffe", _p(CLK_POLARITY=1, SRST_POLARITY=1, EN_POLARITY=1, SRST_VALUE="11"),
     dict(CLK="clk", SRST=1, EN=1, D=3, Q=2)),
    ("$sdffce", _p(CLK_POLARITY=0, SRST_POLARITY=1, EN_POLARITY=1, SRST_VALUE="101"),
     dict(CLK="clk", SRST=1, EN=1, D=3, Q=3)),
    ("$adffe", _p(CLK_POLARITY=1, ARST_POLARITY=0, EN_POLARITY=1, WIDTH=3, ARST_VALUE="110"),
     dict(CLK="clk", ARST=1, EN=1, D=3, Q=3)),
    ("$aldff", _p(CLK_POLARITY=1, ALOAD_POLARITY=1), dict(CLK="clk", ALOAD=1, AD=3, D=3, Q=3)),
    ("$aldffe", _p(CLK_POLARITY=1, ALOAD_POLARITY=0, EN_POLARITY=1), dict(CLK="clk", ALOAD=1, EN=1, AD=3, D=3, Q=3)),
    ("$dffsr", _p(CLK_POLARITY=1, SET_POLARITY=1, CLR_POLARITY=0), dict(CLK="clk", SET=3, CLR=3, D=3, Q=3)),
    ("$dffsre", _p(CLK_POLARITY=0, SET_POLARITY=1, CLR_POLARITY=1, EN_POLARITY=1),
     dict(CLK="clk", SET=2, CLR=3, EN=1, D=3, Q=3)),
    ("$dlatch", _p(EN_POLARITY=1), dict(EN=1, D=3, Q=3)),
    ("$adlatch", _p(EN_POLARITY=0, ARST_POLARITY=1, ARST_VALUE="01"), dict(EN=1, ARST=1, D=2, Q=2)),
    ("$dlatchsr", _p(EN_POLARITY=1, SET_POLARITY=0, CLR_POLARITY=1), dict(EN=1, SET=3, CLR=3, D=3, Q=3)),
    ("$sr", _p(SET_POLARITY=1, CLR_POLARITY=1), dict(SET=2, CLR=2, Q=2)),
    ("$ff", _p(), dict(D=3, Q=3)),
    ("$shift", _p(A_SIGNED=1, B_SIGNED=1), dict(A=5, B=3, Y=7)),  # negative amounts shift left
    ("$shift", _p(), dict(A=6, B=3, Y=4)),
    ("$shiftx", _p(B_SIGNED=1), dict(A=6, B=3, Y=3)),
    ("$shiftx", _p(A_SIGNED=1), dict(A=5, B=4, Y=3)),
    ("$fa", _p(), dict(A=3, B=3, C=3, X=3, Y=3)),
    ("$lcu", _p(), dict(P=4, G=4, CI=1, CO=4)),
    ("$alu", _p(A_SIGNED=1, B_SIGNED=1), dict(A=3, B=5, CI=1, BI=1, X=6, Y=6, CO=6)),
    ("$alu", _p(), dict(A=4, B=4, CI=1, BI=1, X=3, Y=4, CO=2)),
    ("$slice", _p(OFFSET=2), dict(A=6, Y=5)),  # reaches past A
    ("$concat", _p(), dict(A=3, B=2, Y=6)),
    ("$demux", _p(), dict(A=2, S=2, Y=7)),
    ("$bmux", _p(), dict(A=10, S=3, Y=3)),  # words beyond the table write nothing
    # a kind without a lane rule, lane by lane (lanes that agree share an evaluation)
    ("$mul", _p(A_SIGNED=1, B_SIGNED=1), dict(A=3, B=4, Y=6)),
]


def _word_cell(type_, params, pins):
    """The module of one cell: its nets, ports and the cell."""
    m = Module().port("clk", "input", [2])
    counter = iter(range(3, 10_000))
    outputs = {"Y", "Q", "X", "CO"}

    def fresh(n):
        return [next(counter) for _ in range(n)]

    nets = {}
    for pin in [p for p in pins if p not in outputs] + [p for p in pins if p in outputs]:
        spec = pins[pin]
        if spec == "clk":
            nets[pin] = [2]
        elif isinstance(spec, int):
            nets[pin] = fresh(spec)
        else:
            nets[pin] = spec(nets, fresh)
        if pin not in outputs and isinstance(spec, int):
            m.port(pin.lower(), "input", nets[pin])
        elif pin not in outputs and spec != "clk":  # the fresh nets among them get a port of their own
            driven = {b for port in m.ports.values() for b in port["bits"]}
            free = [b for b in nets[pin] if isinstance(b, int) and b not in driven]
            for i in range(0, len(free), 64):
                m.port(f"{pin.lower()}_free{i // 64}", "input", free[i:i + 64])
    out = next(p for p in pins if p in outputs)
    for pin, bits in nets.items():  # "x", "q": output bit 0 fed back into an input
        nets[pin] = [nets[out][0] if b in ("x", "q") else b for b in bits]
        for i, b in enumerate(bits):
            if b in ("x", "q"):
                m.port(f"{pin.lower()}{i}", "output", [nets[out][0]])
    driven = {b for p in m.ports.values() for b in p["bits"]}
    unique = list(dict.fromkeys(b for p in nets if p in outputs for b in nets[p]
                                if not isinstance(b, str) and b not in driven))
    m.port("y", "output", unique[:64])
    if unique[64:]:
        m.port("y_high", "output", unique[64:])
    m.cell("u", type_, **nets)
    cell = m.cells["u"]
    cell["port_directions"] = {p: ("output" if p in outputs else "input") for p in nets}
    widths = {f"{p}_WIDTH": len(nets[p]) for p in ("A", "B", "S", "Y") if p in nets}
    widths["WIDTH"] = len(nets[out])
    for name, value in {**widths, **params}.items():
        cell["parameters"][name] = value if isinstance(value, str) else format(value, "032b")
    return m


@pytest.mark.parametrize("mode, alike", [("activity", False), ("full", False), ("activity", True)])
@pytest.mark.parametrize("type_, params, pins", WORD_CASES,
                         ids=[f"{t}-{i}" for i, (t, _, _) in enumerate(WORD_CASES)])
def test_word_kinds_on_lane_words_match_each_lanes_design(tmp_path, type_, params, pins, mode, alike):
    """`alike`: every lane takes the same inputs; the lanes differ by their forcing only."""
    module = _word_cell(type_, params, pins)
    lanes, cycles = 13, 12
    config = {"clk": PortConfig(clock=True, polarity=1)}
    batch = batch_of(tmp_path, module, config, lanes=lanes)
    batch._batch.set_evaluation(mode)
    singles = [build(tmp_path, module, {"clk": PortConfig(clock=True, polarity=1)}) for _ in range(lanes)]
    inputs = {name: len(p["bits"]) for name, p in module.ports.items() if p["direction"] == "input" and name != "clk"}
    names = sorted(module.ports)
    rng = np.random.default_rng(len(type_) * 1000 + WORD_CASES.index((type_, params, pins)))
    y0 = module.ports["y"]["bits"][0]
    stuck, released = 0b1010101010101, 0b0000100000001
    for cycle in range(cycles):
        for name, width in inputs.items():
            values = [int(v) for v in rng.integers(0, 1 << width, size=lanes)]
            values = [values[0]] * lanes if alike else values
            setattr(batch.ports, name, np.array(values, dtype=np.uint64))
            for d, v in zip(singles, values):
                setattr(d.ports, name, v)
        if cycle == 4:  # an input bit and an output bit forced in some lanes
            batch.stick_signal(3, 1, stuck)
            batch.stick_signal(y0, 0, stuck)
            for lane in range(lanes):
                if stuck >> lane & 1:
                    singles[lane].stick_signal(3, 1)
                    singles[lane].stick_signal(y0, 0)
        if cycle == 7:
            batch.unstick_signal(y0, released)
            for lane in range(lanes):
                if released >> lane & 1:
                    singles[lane].unstick_signal(y0)
        # A net listed twice in Y with different values oscillates, in the lanes where they differ.
        for run in [batch.eval_clocked] + [d.eval_clocked for d in singles]:
            try:
                run(1)
            except RuntimeError as e:
                assert "did not settle" in str(e)
        passes = batch.settle_passes()
        for lane, d in enumerate(singles):
            got = ([getattr(batch.ports, n)[lane].tolist() for n in names], batch._batch.state_digest(lane), passes[lane])
            want = ([getattr(d.ports, n).tolist() for n in names], _engine.state_digest(d), _engine.settle_passes(d))
            assert got == want, f"{type_} cycle {cycle} lane {lane}"
    assert batch.toggle_count(per_lane=True)[""].keys() == singles[0].toggle_count()[""].keys()
    for name, per_lane in batch.toggle_count(per_lane=True)[""].items():
        assert per_lane.tolist() == [d.toggle_count()[""][name] for d in singles], name


def test_a_value_the_lanes_cannot_take_keeps_numpy_s_error_and_names_the_port(tmp_path):
    netlist, order = wire(4).write(tmp_path)
    batch = korvel.BatchDesign(str(netlist), str(order), {}, lanes=3)
    with pytest.raises(ValueError) as info:
        batch.ports.a = [1, 2]                     # neither one value nor one per lane
    (note,) = info.value.__notes__
    assert note.startswith("port `a` cannot take [1, 2]; it holds 1 element of 4 bits in each of 3 lanes")
    assert "integers from 0 to 15" in note
