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
