"""Port access through the Ports object, and is_port_input."""

import warnings

import numpy as np
import pytest

import korvel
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


# A value wider than the port's bits per element drives its low bits (as a
# narrower hardware signal takes them) and says so; values that fit, negative
# ones of a signed array included, pass without a word.
@pytest.mark.parametrize(
    "width, config, value, warning, nets",
    [
        (8, {}, 300, "300 does not fit the 8 bits of port `a`", 44),
        (1, {}, 2, "2 does not fit the 1 bit of port `a`", 0),
        (8, {"a": PortConfig(shape=(1, 2), dtype=np.uint8)}, np.array([3, 17], dtype=np.uint8),
         "17 does not fit the 4 bits of element 1 of port `a`", 0x13),
        (4, {"a": PortConfig(dtype=np.int8)}, -9, "-9 does not fit the 4 bits of port `a`", 7),
        (8, {}, 255, None, 255),
        (4, {"a": PortConfig(dtype=np.int8)}, -8, None, 8),
        (4, {"a": PortConfig(dtype=np.int8)}, -1, None, 15),
        (3, {"a": PortConfig(shape=(1, 3), dtype=np.bool_)}, [True, False, True], None, 5),
        (64, {}, 2**64 - 1, None, 2**64 - 1),
    ],
)
def test_values_wider_than_the_port_warn_and_drive_their_low_bits(tmp_path, width, config, value, warning, nets):
    design = build(tmp_path, wire(width), config)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        design.ports.a = value
    messages = [str(w.message) for w in caught if issubclass(w.category, korvel.PortValueWarning)]
    if warning is None:
        assert messages == []
    else:
        assert len(messages) == 1 and messages[0].startswith(warning + ":"), messages
        assert caught[0].filename == __file__  # points at the assignment
    design.eval()
    y = design.ports.y
    assert sum(int(v) << (i * (width // len(y))) for i, v in enumerate(y)) == nets


def test_the_warning_can_be_made_an_error_before_any_net_changes(tmp_path):
    design = build(tmp_path, wire(8))
    design.ports.a = 5
    with warnings.catch_warnings():
        warnings.simplefilter("error", korvel.PortValueWarning)
        with pytest.raises(korvel.PortValueWarning, match="^300 does not fit the 8 bits of port `a`"):
            design.ports.a = 300
    assert design.ports.y.tolist() == [5]


# The messages stay as they are; a note names the ports and close matches,
# except for the private names Python and libraries probe with hasattr.
@pytest.mark.parametrize(
    "action, message, note",
    [
        (lambda p: p.aa, "aa", "did you mean `a`? ports: a, y"),
        (lambda p: setattr(p, "b", 1), "Port `b` doesn't exist", "ports: a, y"),
        (lambda p: p.__array__, "__array__", None),
    ],
)
def test_unknown_port_names_get_a_note(design, action, message, note):
    with pytest.raises(AttributeError) as info:
        action(design.ports)
    assert str(info.value) == message
    assert getattr(info.value, "__notes__", None) == (None if note is None else [note])


@pytest.mark.parametrize("width, config, value, exc, note", [
    (4, {}, -1, OverflowError, "port `a` cannot take -1; it holds one element of 4 bits (a uint64 array): "
                               "integers from 0 to 15 fit"),
    (4, {}, [1, 2], TypeError, "port `a` cannot take [1, 2]; it holds one element of 4 bits (a uint64 array): "
                                "integers from 0 to 15 fit"),
    (8, {"a": PortConfig(shape=(1, 2), dtype=np.int8)}, [1, 2, 3], ValueError,
     "port `a` cannot take [1, 2, 3]; it holds 2 elements of 4 bits each (an int8 array): one value for every "
     "element or a sequence of 2, integers from -8 to 15"),
    (4, {}, "x", TypeError, "port `a` cannot take 'x'"),
])
def test_values_numpy_refuses_keep_its_error_and_name_the_port(tmp_path, width, config, value, exc, note):
    design = build(tmp_path, wire(width), config)
    with pytest.raises(exc) as info:
        design.ports.a = value
    assert type(info.value) is exc                      # NumPy's own exception and message
    (got,) = info.value.__notes__
    assert got.startswith(note)
    assert design.ports.a.tolist() == [0] * design.ports.a.size
