"""PortConfig: argument conversion, properties and their errors."""

import numpy as np
import pytest

from korvel import PortConfig


def test_defaults():
    cfg = PortConfig()
    assert cfg.shape == (1, 1)
    assert cfg.dtype is np.uint
    assert cfg.clock is False and cfg.reset is False
    assert cfg.polarity is None


def test_positional_and_keyword_forms_agree():
    a = PortConfig((1, 4), np.uint8, True, False, 1)
    b = PortConfig(shape=(1, 4), dtype=np.uint8, clock=True, reset=False, polarity=1)
    for cfg in (a, b):
        assert (cfg.shape, cfg.dtype, cfg.clock, cfg.reset, cfg.polarity) == ((1, 4), np.uint8, True, False, 1)


@pytest.mark.parametrize(
    "kwargs, stored",
    [
        ({"polarity": 255}, ("polarity", 255)),
        ({"polarity": True}, ("polarity", 1)),
        ({"polarity": np.uint8(1)}, ("polarity", 1)),
        ({"clock": np.bool_(True)}, ("clock", True)),
        ({"reset": np.True_}, ("reset", True)),
        ({"shape": (1, 0)}, ("shape", (1, 0))),
        ({"shape": (3, 7)}, ("shape", (3, 7))),
        ({"dtype": "int8"}, ("dtype", "int8")),
    ],
)
def test_accepted_values(kwargs, stored):
    name, value = stored
    got = getattr(PortConfig(**kwargs), name)
    assert got == value and type(got) is type(value)


@pytest.mark.parametrize(
    "kwargs, exc, message",
    [
        ({"shape": [1, 4]}, TypeError, "argument 'shape': 'list' object cannot be cast as 'tuple'"),
        ({"shape": (1, 2, 3)}, ValueError, "expected tuple of length 2, but got tuple of length 3"),
        ({"shape": (1, -1)}, OverflowError, None),
        ({"shape": (1, 2**64)}, OverflowError, None),
        ({"shape": (1, "4")}, TypeError, "argument 'shape': 'str' object cannot be cast as 'int'"),
        ({"clock": 1}, TypeError, "argument 'clock': 'int' object cannot be cast as 'bool'"),
        ({"reset": None}, TypeError, "argument 'reset': 'NoneType' object cannot be cast as 'bool'"),
        ({"polarity": 256}, OverflowError, "out of range integral type conversion attempted"),
        ({"polarity": -1}, OverflowError, "out of range integral type conversion attempted"),
        ({"polarity": 1.0}, TypeError, "argument 'polarity': 'float' object cannot be cast as 'int'"),
        ({"colour": 1}, TypeError, "PortConfig.__new__() got an unexpected keyword argument 'colour'"),
    ],
)
def test_rejected_arguments(kwargs, exc, message):
    with pytest.raises(exc) as info:
        PortConfig(**kwargs)
    assert type(info.value) is exc
    if message is not None:
        assert str(info.value) == message


def test_too_many_positional_arguments():
    with pytest.raises(TypeError, match=r"^PortConfig.__new__\(\) takes from 0 to 5 positional arguments but 6"):
        PortConfig((1, 1), None, False, False, None, 0)


def test_arguments_are_converted_in_order():
    # shape fails first even though clock is wrong too
    with pytest.raises(TypeError, match="argument 'shape'"):
        PortConfig(shape=[1], clock=1)


def test_shape_reads_a_new_equal_tuple():
    cfg = PortConfig(shape=(1, 4))
    assert cfg.shape == cfg.shape and cfg.shape is not cfg.shape


@pytest.mark.parametrize(
    "name, value, read_back",
    [
        ("shape", (1, 8), (1, 8)),
        ("dtype", None, None),
        ("dtype", np.int16, np.int16),
        ("clock", True, True),
        ("reset", np.bool_(True), True),
        ("polarity", 0, 0),
        ("polarity", None, None),
    ],
)
def test_assignment(name, value, read_back):
    cfg = PortConfig(polarity=1)
    setattr(cfg, name, value)
    assert getattr(cfg, name) is read_back or getattr(cfg, name) == read_back


@pytest.mark.parametrize(
    "name, value, exc, message",
    [
        ("shape", [1, 2], TypeError, "argument 'shape': 'list' object cannot be cast as 'tuple'"),
        ("shape", (1,), ValueError, "expected tuple of length 2, but got tuple of length 1"),
        ("clock", 0, TypeError, "argument 'clock': 'int' object cannot be cast as 'bool'"),
        ("polarity", 300, OverflowError, "out of range integral type conversion attempted"),
    ],
)
def test_failed_assignment_keeps_the_field(name, value, exc, message):
    cfg = PortConfig(shape=(1, 2), clock=True, polarity=1)
    before = getattr(cfg, name)
    with pytest.raises(exc) as info:
        setattr(cfg, name, value)
    assert str(info.value) == message
    assert getattr(cfg, name) == before


@pytest.mark.parametrize("name", ["shape", "dtype", "clock", "reset", "polarity"])
def test_attributes_cannot_be_deleted(name):
    cfg = PortConfig(clock=True, polarity=1)
    before = getattr(cfg, name)
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        delattr(cfg, name)
    assert getattr(cfg, name) == before


def test_no_other_attributes():
    cfg = PortConfig()
    with pytest.raises(AttributeError):
        cfg.width = 3
    assert not hasattr(cfg, "__dict__")
