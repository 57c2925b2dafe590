"""Port access through the Ports object, and is_port_input."""

import numpy as np
import pytest

from conftest import build, inverter, wire
from korvel import PortConfig


@pytest.fixture
def design(tmp_path):
    return build(tmp_path, wire(8), {"a": PortConfig(dtype=np.uint8), "y": PortConfig(dtype=np.uint8)})


def test_output_reads_refresh_the_same_array(design):
    first = design.ports.y
    design.ports.a = 5
    second = design.ports.y
    assert second is first
    assert first[0] == 5


def test_inputs_read_their_last_assignment(design):
    assert design.ports.a.tolist() == [0]
    design.ports.a = 5
    assert design.ports.a.tolist() == [5]


def test_one_element_takes_a_python_int_over_all_nets(tmp_path):
    design = build(tmp_path, wire(8))
    design.ports.a = 0xA5
    assert design.ports.y[0] == 0xA5


def test_value_numpy_cannot_broadcast_changes_nothing(design):
    design.ports.a = 3
    with pytest.raises(ValueError):
        design.ports.a = np.array([1, 2], dtype=np.uint8)
    assert design.ports.a.tolist() == [3]
    assert design.ports.y.tolist() == [3]
    counts = design.toggle_count()[""]["a"]
    with pytest.raises(TypeError):
        design.ports.a = np.array([1.5])  # float64 -> uint8 is not a safe cast
    assert design.toggle_count()[""]["a"] == counts


@pytest.mark.parametrize(
    "action, exc, message",
    [
        (lambda p: setattr(p, "y", 1), AttributeError, "Cannot set output port `y`"),
        (lambda p: setattr(p, "q", 1), AttributeError, "Port `q` doesn't exist"),
        (lambda p: setattr(p, "__doc__", "x"), AttributeError, "Port `__doc__` doesn't exist"),
        (lambda p: delattr(p, "a"), AttributeError, "can't delete attribute"),
        (lambda p: delattr(p, "y"), AttributeError, "can't delete attribute"),
        (lambda p: p.q, AttributeError, "q"),
    ],
)
def test_attribute_errors(design, action, exc, message):
    with pytest.raises(exc) as info:
        action(design.ports)
    assert str(info.value) == message
    assert info.value.args == (message,)
    assert design.ports.y.tolist() == [0]


def test_other_attributes_still_resolve(design):
    assert type(design.ports).__name__ == "Ports"
    assert set(design.ports.__dict__) == {"a", "y"}
    assert not hasattr(design.ports, "q")


def test_in_place_change_waits_for_the_next_assignment(design):
    arr = design.ports.a
    arr[0] = 7
    assert design.ports.y[0] == 0
    design.ports.a = design.ports.a
    assert design.ports.y[0] == 7


def test_reset_clears_nets_but_not_stored_inputs(design):
    design.ports.a = 5
    design.reset()
    assert design.ports.a[0] == 5
    assert design.ports.y[0] == 0
    design.ports.a = design.ports.a
    assert design.ports.y[0] == 5


def test_forced_input_net_keeps_its_value(design):
    design.stick_signal(2, 1)  # bit 0 of a
    design.ports.a = 0b10
    assert design.ports.y[0] == 0b11
    counts = design.toggle_count("rising")[""]
    assert counts["a"] == 1  # only bit 1 rose through the write


def test_writes_are_visible_only_after_eval(tmp_path):
    design = build(tmp_path, inverter())
    design.eval()
    assert design.ports.y[0] == 1
    design.ports.a = 1
    assert design.ports.y[0] == 1
    design.eval()
    assert design.ports.y[0] == 0


@pytest.mark.parametrize("name, expected", [("a", True), ("y", False)])
def test_is_port_input(design, name, expected):
    assert design.is_port_input(name) is expected
    assert design.is_port_input(name=name) is expected


@pytest.mark.parametrize(
    "args, exc, message",
    [
        (("q",), RuntimeError, "Port `q` doesn't exist"),
        ((1,), TypeError, "argument 'name': 'int' object cannot be cast as 'str'"),
        ((), TypeError, "HardwareDesign.is_port_input() missing 1 required positional argument: 'name'"),
        (("a", "y"), TypeError, "HardwareDesign.is_port_input() takes 1 positional argument but 2 were given"),
    ],
)
def test_is_port_input_errors(design, args, exc, message):
    with pytest.raises(exc) as info:
        design.is_port_input(*args)
    assert type(info.value) is exc and str(info.value) == message
