"""toggle_count: per-signal and per-scope rise/fall counts."""

import pytest

from conftest import DATA, build, toggler
from korvel import HardwareDesign, PortConfig


@pytest.fixture
def design(tmp_path):
    m = toggler().net("q_and_one", ["1", 4]).net("q_twice", [4, 4]).net("consts", ["0", "1"])
    return build(tmp_path, m, {"clk": PortConfig(clock=True, polarity=1)})


# Three cycles of the toggler, derived by hand: the first settle sets nq; each
# rising clk edge flips q, which flips nq back.
AFTER_THREE = {
    "rising": {"clk": 3, "rst": 0, "q": 2, "nq": 2, "q_and_one": 2, "q_twice": 4, "consts": 0},
    "falling": {"clk": 3, "rst": 0, "q": 1, "nq": 2, "q_and_one": 1, "q_twice": 2, "consts": 0},
    "total": {"clk": 6, "rst": 0, "q": 3, "nq": 4, "q_and_one": 3, "q_twice": 6, "consts": 0},
}


def test_everything_is_listed_at_zero(design):
    assert design.toggle_count() == {"": {name: 0 for name in AFTER_THREE["total"]}}
    assert design.toggle_count(by_net=False) == {"": 0}


@pytest.mark.parametrize("category", ["rising", "falling", "total"])
def test_counts_after_three_cycles(design, category):
    design.eval_clocked(3)
    assert design.toggle_count(category) == {"": AFTER_THREE[category]}
    assert design.toggle_count(category=category, by_net=False) == {"": sum(AFTER_THREE[category].values())}


def test_reading_counts_changes_nothing(design):
    design.eval_clocked(3)
    first = design.toggle_count()
    assert design.toggle_count() == first
    assert design.toggle_count() is not first


def test_port_writes_count(design):
    design.ports.rst = 1
    design.ports.rst = 1
    design.ports.rst = 0
    assert design.toggle_count("rising")[""]["rst"] == 1
    assert design.toggle_count("falling")[""]["rst"] == 1


def test_scopes_of_a_hierarchical_design():
    d = DATA / "yosys_hier"
    design = HardwareDesign(d / "netlist.json", d / "torder.txt", {"clk": PortConfig(clock=True, polarity=1)})
    design.eval_clocked(5)
    by_net = design.toggle_count()
    sums = design.toggle_count(by_net=False)
    assert set(by_net) == set(sums)
    assert len(by_net) > 1 and "" in by_net
    assert set(by_net) <= set(design.modules)
    for scope, signals in by_net.items():
        assert sums[scope] == sum(signals.values())
    rising, falling = design.toggle_count("rising"), design.toggle_count("falling")
    for scope, signals in by_net.items():
        for name, total in signals.items():
            assert total == rising[scope][name] + falling[scope][name]


@pytest.mark.parametrize(
    "args, exc, message",
    [
        (("Total",), ValueError, "Invalid toggle category `Total`"),
        (("",), ValueError, "Invalid toggle category ``"),
        ((1,), TypeError, "argument 'category': 'int' object cannot be cast as 'str'"),
        (("total", 1), TypeError, "argument 'by_net': 'int' object cannot be cast as 'bool'"),
        ((1, 1), TypeError, "argument 'category': 'int' object cannot be cast as 'str'"),
    ],
)
def test_argument_errors(design, args, exc, message):
    with pytest.raises(exc) as info:
        design.toggle_count(*args)
    assert type(info.value) is exc and str(info.value) == message


# --- functional changes and glitches -------------------------------------------

def pulse():
    """y = a ^ buf(a), y listed before the buffer: each change of a makes y pulse."""
    from conftest import Module
    return (Module().port("a", "input", [2]).port("y", "output", [4])
            .cell("x", "$_XOR_", A=2, B=3, Y=4).cell("b", "$_BUF_", A=2, Y=3).net("ab", [3]))


# After a = 1 from the start: a and ab rise once (functional), y rises,
# falls back in the same settle (a glitch of two changes, no functional one).
@pytest.mark.parametrize("category, kind, expected", [
    ("total", "all", {"a": 1, "ab": 1, "y": 2}),
    ("total", "functional", {"a": 1, "ab": 1, "y": 0}),
    ("total", "glitch", {"a": 0, "ab": 0, "y": 2}),
    ("rising", "functional", {"a": 1, "ab": 1, "y": 0}),
    ("rising", "glitch", {"a": 0, "ab": 0, "y": 1}),
    ("falling", "glitch", {"a": 0, "ab": 0, "y": 1}),
    ("falling", "all", {"a": 0, "ab": 0, "y": 1}),
])
def test_functional_changes_and_glitches(tmp_path, category, kind, expected):
    import korvel
    d = build(tmp_path, pulse())
    d.eval()
    d.ports.a = 1
    d.eval()
    d.eval()
    assert d.toggle_count(category, kind=kind)[""] == expected
    assert d.toggle_count(category, False, kind)[""] == sum(expected.values())
    # Each lane of a batch counts as its own design: lane 1 keeps a at 0.
    netlist, order = tmp_path / "netlist.json", tmp_path / "torder.txt"
    batch = korvel.BatchDesign(netlist, order, {}, lanes=2, functional_counts=True)
    batch.eval()
    batch.ports.a = [1, 0]
    batch.eval()
    batch.eval()
    lanes = batch.toggle_count(category, per_lane=True, kind=kind)[""]
    assert {n: v.tolist() for n, v in lanes.items()} == {n: [v, 0] for n, v in expected.items()}
    assert batch.toggle_count(category, kind=kind)[""] == expected


def test_the_start_up_settle_counts_as_functional(tmp_path):
    # The inverter's output rises in the first settle: a functional change
    # (the value it had before is the all-zero start).
    from conftest import inverter
    d = build(tmp_path, inverter())
    d.eval()
    assert [d.toggle_count(kind=k)[""]["y"] for k in ("all", "functional", "glitch")] == [1, 1, 0]
    d.reset()
    assert d.toggle_count(kind="functional")[""]["y"] == 0


def test_forcing_counts_in_neither_kind(tmp_path):
    # A forced jump is not a change; what follows compares with the forced value.
    import korvel
    from conftest import inverter
    steps = [("eval",), ("stick", 3, 0), ("eval",), ("unstick", 3), ("eval",), ("stick", 3, 1),
             ("unstick", 3), ("set", 0), ("eval",), ("set", 1), ("stick", 3, 1), ("eval",)]
    d = build(tmp_path, inverter())
    batch = korvel.BatchDesign(tmp_path / "netlist.json", tmp_path / "torder.txt", {}, lanes=3, functional_counts=True)
    for step in steps:
        for target in (d, batch):
            if step[0] == "eval":
                target.eval()
            elif step[0] == "set":
                target.ports.a = step[1]
            elif step[0] == "stick":
                target.stick_signal(*step[1:])
            else:
                target.unstick_signal(step[1])
        for kind in ("all", "functional", "glitch"):
            for category in ("rising", "falling"):
                mine = d.toggle_count(category, kind=kind)[""]
                assert all(v >= 0 for v in mine.values()), step
                lanes = batch.toggle_count(category, per_lane=True, kind=kind)[""]
                assert {n: v.tolist() for n, v in lanes.items()} == {n: [v] * 3 for n, v in mine.items()}, step
    # y rises in the first settle, is forced to 0 (not a change), rises again
    # once released; forced to 1 where it already is, it no longer moves.
    assert d.toggle_count(kind="all")[""]["y"] == d.toggle_count(kind="functional")[""]["y"] == 2


def test_driver_grouping_counts_every_net_once(tmp_path):
    # n is named in the top level and in u; it is driven by u's inverter.
    from conftest import Module
    m = (Module().port("a", "input", [2]).port("y", "output", [4])
         .cell("u.inv", "$_NOT_", A=2, Y=3).cell("v.inv", "$_NOT_", A=3, Y=4)
         .net("n", [3]).net("u.n", [3]).net("v.out", [4]))
    d = build(tmp_path, m, hierarchy_separator=".")
    d.eval()
    d.ports.a = 1
    d.eval()
    by_name = d.toggle_count(by_net=False)
    assert by_name == {"": 1 + 2 + 1, "u": 2, "v": 1}  # a, n, y at the top: n twice over all
    assert d.toggle_count(by_net=False, group="driver") == {"": 1, "u": 2, "v": 1}
    assert d.toggle_count(by_net=False, group="driver", kind="functional") == {"": 1, "u": 2, "v": 1}
    import korvel
    batch = korvel.BatchDesign(tmp_path / "netlist.json", tmp_path / "torder.txt", {}, hierarchy_separator=".",
                               lanes=2, functional_counts=True)
    batch.eval()
    batch.ports.a = [1, 0]
    batch.eval()
    lanes = batch.toggle_count(by_net=False, per_lane=True, group="driver", kind="functional")
    assert {s: v.tolist() for s, v in lanes.items()} == {"": [1, 0], "u": [2, 1], "v": [1, 0]}


def test_driver_grouping_places_cells_synthesis_made_after_flattening(tmp_path):
    """`$abc$` cells sit at the top level without a scope of their own: each takes the
    scope of the named signal it drives, else that of the cells reading its output."""
    from conftest import Module
    # Listed loads first, as the design evaluates them.
    m = (Module().port("a", "input", [2]).port("y", "output", [4])
         .cell("v.inv", "$_NOT_", A=5, Y=6)             # v's own cell, reads net 5
         .cell("$abc$2$auto", "$_AND_", A=3, B=2, Y=5)  # unnamed output read by v.inv: v
         .cell("$abc$1$auto", "$_NOT_", A=2, Y=3)       # drives u.x: u
         .cell("$abc$3$auto", "$_NOT_", A=6, Y=4)       # drives the port y only: the top level
         .net("u.x", [3]).net("v.out", [6]))
    d = build(tmp_path, m, hierarchy_separator=".")
    d.eval()
    for a in (1, 0, 1):
        d.ports.a = a
        d.eval()
    names = d.toggle_count()
    by_driver = d.toggle_count(by_net=False, group="driver")
    assert set(by_driver) == {"", "u", "v"}
    assert by_driver[""] == names[""]["a"] + names[""]["y"]
    assert by_driver["u"] == names["u"]["x"] > 0
    assert by_driver["v"] > names["v"]["out"] > 0      # net 5 counts in v too


@pytest.mark.parametrize("kwargs, message", [
    ({"kind": "Glitch"}, "Invalid toggle kind `Glitch`"),
    ({"kind": ""}, "Invalid toggle kind ``"),
    ({"group": "cell", "by_net": False}, "Invalid toggle grouping `cell` (expected \"name\" or \"driver\")"),
    ({"group": "driver"}, "group=\"driver\" gives one count per scope: pass by_net=False"),
])
def test_kind_and_group_errors(design, kwargs, message):
    with pytest.raises(ValueError) as info:
        design.toggle_count(**kwargs)
    assert str(info.value) == message


def test_a_batch_counts_functional_changes_when_asked(tmp_path):
    import korvel
    netlist, order = pulse().write(tmp_path)
    batch = korvel.BatchDesign(netlist, order, {}, lanes=2)
    batch.ports.a = [1, 0]
    batch.eval()
    assert batch.toggle_count()[""] == {"a": 1, "ab": 1, "y": 2}
    with pytest.raises(ValueError, match="build it with functional_counts=True"):
        batch.toggle_count(kind="glitch")
