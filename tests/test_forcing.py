"""stick_signal and unstick_signal."""

import pytest

import korvel
from conftest import Module, build, inverter

# inverter(): a is net 2, y is net 3; the store holds nets 0 to 3.


@pytest.fixture
def design(tmp_path):
    return build(tmp_path, inverter())


def test_forcing_is_immediate_and_uncounted(design):
    design.stick_signal(2, 1)
    assert design.toggle_count()[""] == {"a": 0, "y": 0}
    assert design.ports.y[0] == 0  # the inverter has not run yet
    design.eval()
    assert design.ports.y[0] == 0
    assert design.toggle_count()[""] == {"a": 0, "y": 0}


def test_forced_cell_output_ignores_the_cell(design):
    design.stick_signal(net=3, val=0)
    design.eval()
    assert design.ports.y[0] == 0
    design.ports.a = 1
    design.eval()
    design.ports.a = 0
    design.eval()
    assert design.ports.y[0] == 0
    assert design.toggle_count()[""]["y"] == 0


def test_forced_input_ignores_port_writes(design):
    design.stick_signal(2, 0)
    design.ports.a = 1
    design.eval()
    assert design.ports.y[0] == 1
    assert design.toggle_count()[""]["a"] == 0


def test_unstick_keeps_the_value_until_the_next_write(design):
    design.eval()
    design.stick_signal(3, 0)
    design.unstick_signal(3)
    assert design.ports.y[0] == 0
    design.eval()
    assert design.ports.y[0] == 1


def test_unstick_of_a_free_net_changes_nothing(design):
    design.eval()
    design.unstick_signal(2)
    assert design.ports.y[0] == 1


def test_constant_nets_can_be_released_and_flipped(tmp_path):
    m = Module().port("y", "output", [2]).cell("and", "$_AND_", A="1", B="1", Y=2)
    design = build(tmp_path, m)
    design.eval()
    assert design.ports.y[0] == 1
    design.stick_signal(1, 0)
    design.eval()
    assert design.ports.y[0] == 0
    design.reset()  # forces the constants again
    design.eval()
    assert design.ports.y[0] == 1


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda d: d.stick_signal(2, 2), RuntimeError, "Couldn't convert `2` to a Bit, must be 0 or 1"),
        (lambda d: d.stick_signal(99, 255), RuntimeError, "Couldn't convert `255` to a Bit, must be 0 or 1"),
        (lambda d: d.stick_signal(2, 256), OverflowError, "out of range integral type conversion attempted"),
        (lambda d: d.stick_signal(4, 1), RuntimeError, "Net `4` doesn't exist"),
        (lambda d: d.unstick_signal(4), RuntimeError, "Net `4` doesn't exist"),
        (lambda d: d.stick_signal(-1, 1), OverflowError, None),
        (lambda d: d.stick_signal("x", "y"), TypeError, "argument 'net': 'str' object cannot be cast as 'int'"),
        (lambda d: d.stick_signal(2, None), TypeError, "argument 'val': 'NoneType' object cannot be cast as 'int'"),
        (lambda d: d.stick_signal(2), TypeError,
         "HardwareDesign.stick_signal() missing 1 required positional argument: 'val'"),
        (lambda d: d.unstick_signal(net=2, val=1), TypeError,
         "HardwareDesign.unstick_signal() got an unexpected keyword argument 'val'"),
    ],
)
def test_errors_leave_the_store_untouched(design, call, exc, message):
    design.eval()
    with pytest.raises(exc) as info:
        call(design)
    assert type(info.value) is exc
    if message:
        assert str(info.value) == message
    assert design.ports.y[0] == 1
    design.ports.a = 1
    design.eval()
    assert design.ports.y[0] == 0


# Netlist ids may be sparse, up to the largest accepted (2**28 - 1): forcing
# takes the netlist's ids, and ids below net_count that nothing uses are
# accepted without effect.
HUGE = 2**28 - 1


@pytest.fixture
def sparse(tmp_path):
    m = (Module().port("a", "input", [1000]).port("y", "output", [HUGE]).net("mid", [5000000])
         .cell("i1", "$_NOT_", A=1000, Y=5000000).cell("i2", "$_NOT_", A=5000000, Y=HUGE))
    return build(tmp_path, m)


def test_sparse_ids_are_forced_by_netlist_id(sparse):
    sparse.ports.a = 1
    sparse.eval()
    assert sparse.ports.y[0] == 1
    sparse.stick_signal(5000000, 1)
    sparse.eval()
    assert sparse.ports.y[0] == 0
    sparse.unstick_signal(5000000)
    sparse.eval()
    assert sparse.ports.y[0] == 1
    sparse.stick_signal(HUGE, 0)
    assert sparse.ports.y[0] == 0
    assert sparse.toggle_count()[""] == {"a": 1, "y": 3, "mid": 1}


@pytest.mark.parametrize("net", [2, 999, 1001, 4999999, HUGE - 1])
def test_unused_ids_below_net_count_change_nothing(sparse, net):
    sparse.eval()
    sparse.stick_signal(net, 1)
    sparse.ports.a = 1
    sparse.eval()
    sparse.unstick_signal(net)
    assert sparse.ports.y[0] == 1
    assert sparse.toggle_count()[""] == {"a": 1, "y": 1, "mid": 2}


@pytest.mark.parametrize("call", [lambda d: d.stick_signal(HUGE + 1, 0), lambda d: d.unstick_signal(HUGE + 1)])
def test_net_count_of_a_sparse_design_is_its_largest_id_plus_one(sparse, call):
    with pytest.raises(RuntimeError, match=f"^Net `{HUGE + 1}` doesn't exist$"):
        call(sparse)


def test_sparse_ids_stay_in_the_exports(sparse):
    top = sparse.netlist()["modules"]["top"]
    assert top["ports"]["y"]["bits"] == [HUGE]
    assert top["cells"]["i2"]["connections"] == {"A": [5000000], "Y": [HUGE]}
    graph = sparse.netlist_graph()
    assert sorted((u, v, d["net"]) for u, v, d in graph.edges(data=True)) == [(0, 3, 1000), (2, 1, HUGE),
                                                                              (3, 2, 5000000)]


# --- forcing by name ---------------------------------------------------------------
# a: declared [5:4]; y: declared [0:1] (upto); u_core.flag: one bit; u_core.k: constants and a net.


def named(tmp_path):
    m = (Module().port("a", "input", [2, 3]).port("y", "output", [4, 5])
         .cell("u_core.g0", "$_NOT_", A=2, Y=4).cell("u_core.g1", "$_NOT_", A=3, Y=5)
         .net("u_core.flag", [4]).net("u_core.k", ["0", "1", 3]))
    m.netnames["a"]["offset"] = 4
    m.netnames["y"]["upto"] = 1
    return build(tmp_path, m)


@pytest.mark.parametrize("name, net", [
    ("a[4]", 2), ("a[5]", 3), ("y[1]", 4), ("y[0]", 5), ("u_core.flag", 4), ("u_core.flag[0]", 4), ("u_core.k[2]", 3),
])
def test_net_id_follows_the_declared_bit_numbering(tmp_path, name, net):
    assert korvel.net_id(named(tmp_path), name) == net


@pytest.mark.parametrize("name, message, note", [
    ("a", "`a` has 2 bits: name one of them, as `a[4]` (its bits are [4] to [5])", None),
    ("a[3]", "`a` has no bit [3]: its bits are [4] to [5]", None),
    ("u_core.k[0]", "`u_core.k[0]` is the constant 0, not a net: it cannot be forced", None),
    ("u_core.flg", "No signal `u_core.flg` in the design",
     "did you mean `u_core.flag`? signals in scope `u_core`: u_core.flag, u_core.k"),
    ("u_cor.flag[0]", "No signal `u_cor.flag[0]` in the design", "did you mean `u_core`? scopes: u_core"),
])
def test_net_id_errors_name_the_fix(tmp_path, name, message, note):
    with pytest.raises(ValueError) as info:
        korvel.net_id(named(tmp_path), name)
    assert str(info.value) == message
    assert getattr(info.value, "__notes__", None) == (None if note is None else [note])


def test_forcing_by_name(tmp_path):
    design = named(tmp_path)
    design.stick_signal(korvel.net_id(design, "u_core.flag"), 1)
    design.eval()
    assert design.ports.y.tolist() == [3]
    design.unstick_signal(korvel.net_id(design, "y[1]"))
    design.eval()
    assert design.ports.y.tolist() == [3]
    batch = korvel.BatchDesign(*inverter().write(tmp_path), {}, lanes=3)
    batch.stick_signal("y", 0, lanes=0b010)
    batch.eval()
    assert batch.ports.y[:, 0].tolist() == [1, 0, 1]
    batch.unstick_signal("y")
    batch.eval()
    assert batch.ports.y[:, 0].tolist() == [1, 1, 1]
    with pytest.raises(ValueError) as info:
        batch.stick_signal("yy", 1)
    assert str(info.value) == "No signal `yy` in the design"
    assert info.value.__notes__ == ["did you mean `y`? signals at the top level: a, y"]
