"""reset, eval, eval_clocked and eval_reset_clocked."""

import numpy as np
import pytest

from conftest import DATA, Module, build, inverter, toggler
from korvel import HardwareDesign, PortConfig


def counts(design, name, category="total"):
    return design.toggle_count(category)[""][name]


def test_one_cycle_without_argument(clocked):
    clocked.eval_clocked()
    assert clocked.ports.q[0] == 1
    clocked.eval_clocked(cycles=None)
    assert clocked.ports.q[0] == 0
    clocked.eval_clocked(3)
    assert clocked.ports.q[0] == 1


def test_zero_cycles_evaluates_nothing(clocked):
    clocked.eval_clocked(0)
    assert clocked.toggle_count(by_net=False) == {"": 0}


def test_active_high_cycle_counts_one_edge_each_way(clocked):
    clocked.eval_clocked(5)
    assert counts(clocked, "clk", "rising") == 5
    assert counts(clocked, "clk", "falling") == 5
    assert clocked.ports.clk[0] == 0  # the stored input, not the net


def test_active_low_cycle_ends_at_the_inactive_level(tmp_path):
    design = build(tmp_path, toggler(), {"clk": PortConfig(clock=True, polarity=0)})
    design.eval_clocked()
    # the drive to 0 changes nothing, the drive back to 1 is a rising edge
    assert counts(design, "clk", "rising") == 1
    assert counts(design, "clk", "falling") == 0
    assert design.ports.q[0] == 1
    design.eval_clocked()
    assert counts(design, "clk", "falling") == 1
    assert design.ports.q[0] == 0


def test_reset_cycles_hold_the_register_then_release(clocked):
    clocked.eval_clocked()
    assert clocked.ports.q[0] == 1
    clocked.eval_reset_clocked(2)
    assert clocked.ports.q[0] == 0
    assert counts(clocked, "rst", "rising") == 1 and counts(clocked, "rst", "falling") == 1
    clocked.eval_clocked()
    assert clocked.ports.q[0] == 1


def test_reset_with_zero_cycles_pulses_the_reset_net_only(clocked):
    clocked.eval_reset_clocked(0)
    assert counts(clocked, "rst") == 2
    assert counts(clocked, "clk") == 0


def test_missing_clock_leaves_reset_asserted(tmp_path):
    m = toggler().port("rst_seen", "output", [3])
    design = build(tmp_path, m, {"rst": PortConfig(reset=True, polarity=1)})
    with pytest.raises(RuntimeError, match="^No clock configured$"):
        design.eval_reset_clocked()
    assert design.ports.rst_seen[0] == 1


@pytest.mark.parametrize("config", [{}, {"clk": PortConfig(clock=True, polarity=1)}])
def test_missing_reset_changes_nothing(tmp_path, config):
    design = build(tmp_path, toggler(), config)
    with pytest.raises(RuntimeError, match="^No reset configured$"):
        design.eval_reset_clocked(3)
    assert design.toggle_count(by_net=False) == {"": 0}


def test_missing_clock_fails_even_for_zero_cycles(tmp_path):
    design = build(tmp_path, toggler())
    with pytest.raises(RuntimeError, match="^No clock configured$"):
        design.eval_clocked(0)


def test_reset_does_not_evaluate(tmp_path):
    design = build(tmp_path, inverter())
    design.eval()
    assert design.ports.y[0] == 1
    design.reset()
    assert design.ports.y[0] == 0
    design.eval()
    assert design.ports.y[0] == 1


def test_reset_releases_forcing_and_zeroes_counts(clocked):
    clocked.eval_clocked(2)
    clocked.stick_signal(4, 1)
    clocked.reset()
    assert clocked.toggle_count(by_net=False) == {"": 0}
    assert clocked.ports.q[0] == 0
    clocked.eval_clocked()
    assert clocked.ports.q[0] == 1


def test_forced_clock_is_not_driven(clocked):
    clocked.stick_signal(2, 0)
    clocked.eval_clocked(3)
    assert counts(clocked, "clk") == 0
    assert clocked.ports.q[0] == 0


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda d: d.eval_clocked("2"), TypeError, "argument 'cycles': 'str' object cannot be cast as 'int'"),
        (lambda d: d.eval_clocked(1.0), TypeError, "argument 'cycles': 'float' object cannot be cast as 'int'"),
        (lambda d: d.eval_clocked(-1), OverflowError, None),
        (lambda d: d.eval_reset_clocked(2**64), OverflowError, None),
        (lambda d: d.eval_clocked(n=1), TypeError,
         "HardwareDesign.eval_clocked() got an unexpected keyword argument 'n'"),
        (lambda d: d.eval_reset_clocked(1, 2), TypeError,
         "HardwareDesign.eval_reset_clocked() takes from 0 to 1 positional arguments but 2 were given"),
        (lambda d: d.eval(1), TypeError, None),
        (lambda d: d.reset(cycles=1), TypeError, None),
    ],
)
def test_argument_errors_change_nothing(clocked, call, exc, message):
    with pytest.raises(exc) as info:
        call(clocked)
    assert type(info.value) is exc
    if message:
        assert str(info.value) == message
    assert clocked.toggle_count(by_net=False) == {"": 0}


def test_numpy_integers_are_cycle_counts(clocked):
    clocked.eval_clocked(np.uint8(3))
    assert counts(clocked, "clk", "rising") == 3


def test_oscillating_design_fails_to_settle(tmp_path):
    m = Module().port("y", "output", [2]).cell("ring", "$_NOT_", A=2, Y=2)
    design = build(tmp_path, m)
    with pytest.raises(RuntimeError, match="did not settle"):
        design.eval()


def test_yosys_counter(tmp_path):
    d = DATA / "yosys" / "counter"
    design = HardwareDesign(d / "netlist.json", d / "torder.txt", {
        "clk": PortConfig(clock=True, polarity=1),
        "rst": PortConfig(reset=True, polarity=1),
        "count": PortConfig(dtype=np.uint8),
    })
    design.eval_reset_clocked()
    design.ports.en = 1
    for expected in range(1, 20):
        design.eval_clocked()
        assert design.ports.count[0] == expected % 16
    design.ports.en = 0
    design.eval_clocked(4)
    assert design.ports.count[0] == 19 % 16
    design.eval_reset_clocked(1)
    assert design.ports.count[0] == 0


def _registers_with_init(init_q, init_r):
    """Two $_DFF_P_ registers: q <= d and r <= q, their outputs named with `init`
    attributes (Yosys writes them for initial values), and y = q & r."""
    m = Module().port("clk", "input", [2]).port("d", "input", [3]).port("y", "output", [6])
    m.cell("fq", "$_DFF_P_", C=2, D=3, Q=4).cell("fr", "$_DFF_P_", C=2, D=4, Q=5)
    m.cell("and", "$_AND_", A=4, B=5, Y=6)
    m.netnames["q"] = {"hide_name": 0, "bits": [4], "attributes": {"init": init_q}}
    m.netnames["r"] = {"hide_name": 0, "bits": [5], "attributes": {"init": init_r}}
    return m


@pytest.mark.parametrize("init_q, init_r, q0, r0", [
    ("1", "1", 1, 1),
    ("1", "0", 1, 0),
    ("x", "1", 0, 1),  # an undefined initial value leaves the net at 0
    (1, "00000000000000000000000000000001", 1, 1),
])
def test_init_attributes_give_registers_their_starting_value(tmp_path, init_q, init_r, q0, r0):
    d = build(tmp_path, _registers_with_init(init_q, init_r), {"clk": PortConfig(clock=True, polarity=1)})
    d.eval()
    assert d.ports.y[0] == q0 & r0
    assert d.toggle_count()[""]["q"] == 0  # a starting value is no change
    d.ports.d = 0
    d.eval_clocked(1)  # q takes d, r takes q's starting value
    assert d.ports.y[0] == 0
    assert d.toggle_count()[""]["r"] == int(q0 != r0)
    d.reset()  # back to the starting values, not to 0
    d.eval()
    assert d.ports.y[0] == q0 & r0 and d.toggle_count()[""]["q"] == 0


@pytest.mark.parametrize("role, names", [
    ("clock", ("c1", "c2", "c3")),
    ("clock", ("c3", "c1", "c2")),
    ("reset", ("c2", "c3", "c1")),
])
def test_the_first_configured_clock_or_reset_is_taken(tmp_path, role, names):
    # Three one-bit inputs, each counted by its own toggle count; the one the
    # design drives is the first of its role in the configuration, whatever
    # the port order, and each other one gets a warning naming it.
    import warnings
    m = Module().port("c1", "input", [2]).port("c2", "input", [3]).port("c3", "input", [4])
    config = {n: PortConfig(**{role: True}, polarity=1) for n in names}
    if role == "reset":  # with zero cycles the clock never moves
        m.port("clk", "input", [5])
        config["clk"] = PortConfig(clock=True, polarity=1)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        d = build(tmp_path, m, config)
    chosen = names[0]
    assert [str(w.message) for w in caught] == [
        f"port `{n}` is configured as a {role} too: `{chosen}`, the first {role} in the configuration, "
        f"is the design's {role}; `{n}` is left out" for n in names[1:]]
    if role == "clock":
        d.eval_clocked(1)
    else:
        d.eval_reset_clocked(0)
    assert {n: c for n, c in d.toggle_count()[""].items() if c} == {chosen: 2}
