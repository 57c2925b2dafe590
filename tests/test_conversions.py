"""Array element rules: every element type key in both directions.

Each case drives an input port `a` from an array and checks the port's nets
through a boolean view port `bits` (element k is net k), then reads the
same nets back through an output `y` of a chosen element type.
"""

import numpy as np
import pytest

from conftest import Module, build
from korvel import PortConfig


def _design(tmp_path, width, a_cfg, y_cfg):
    nets = list(range(2, 2 + width))
    m = Module().port("a", "input", nets).port("y", "output", nets).port("bits", "output", nets)
    config = {"a": a_cfg, "y": y_cfg, "bits": PortConfig(shape=(1, width), dtype=bool)}
    return build(tmp_path, m, config)


def _bits(value, width):
    return [(value >> i) & 1 for i in range(width)]


def cfg(dtype, count=1):
    return PortConfig(shape=(1, count), dtype=dtype)


# (id, port width, config of a, value written, nets expected LSB first, config of y, value read back)
CASES = [
    ("u1 pattern", 8, cfg(np.uint8), 0b10110001, [1, 0, 0, 0, 1, 1, 0, 1], cfg(np.uint8), [0b10110001]),
    ("u1 two elements", 16, cfg(np.uint8, 2), np.array([0x34, 0x12], np.uint8), _bits(0x1234, 16),
     cfg(np.uint8, 2), [0x34, 0x12]),
    ("i1 narrow port", 4, cfg(np.int8), -1, [1, 1, 1, 1], cfg(np.int8), [15]),
    ("i1 full width", 8, cfg(np.int8), -128, _bits(0x80, 8), cfg(np.int8), [-128]),
    ("u1 zero-extends", 12, cfg(np.uint8), 0xFF, _bits(0x0FF, 12), cfg(np.uint16), [0x0FF]),
    ("i1 sign-extends", 12, cfg(np.int8), -1, _bits(0xFFF, 12), cfg(np.uint16), [0xFFF]),
    ("i1 sign-extends per element", 16, cfg(np.int8, 2), np.array([-2, 3], np.int8), _bits(0x03FE, 16),
     cfg(np.int16, 2), [0xFE, 3]),
    ("u1 drops high bits", 4, cfg(np.uint8), 0xF5, [1, 0, 1, 0], cfg(np.uint8), [5]),
    ("u2", 16, cfg(np.uint16), 0xBEEF, _bits(0xBEEF, 16), cfg(np.uint16), [0xBEEF]),
    ("i2", 16, cfg(np.int16), -2, _bits(0xFFFE, 16), cfg(np.int16), [-2]),
    ("u4", 32, cfg(np.uint32), 0xDEADBEEF, _bits(0xDEADBEEF, 32), cfg(np.uint32), [0xDEADBEEF]),
    ("i4", 32, cfg(np.int32), -(2**31), _bits(2**31, 32), cfg(np.int32), [-(2**31)]),
    ("u8", 64, cfg(np.uint64), 2**64 - 1, [1] * 64, cfg(np.uint64), [2**64 - 1]),
    ("i8", 64, cfg(np.int64), -1, [1] * 64, cfg(np.int64), [-1]),
    ("i8 narrower port", 40, cfg(np.int64), -3, _bits(2**40 - 3, 40), cfg(np.int64), [2**40 - 3]),
    ("u8 wider port", 96, cfg(np.uint64), 2**64 - 1, [1] * 64 + [0] * 32, cfg(np.uint64, 2), [2**48 - 1, 2**16 - 1]),
    ("f4 bit pattern", 32, cfg(np.float32), 1.0, [0] * 23 + [1] * 7 + [0, 0], cfg(np.uint32), [0x3F800000]),
    ("f4 read back", 32, cfg(np.uint32), 0x40490FDB, _bits(0x40490FDB, 32), cfg(np.float32), [np.float32(np.pi)]),
    ("f2 bit pattern", 16, cfg(np.float16), -2.0, _bits(0xC000, 16), cfg(np.float16), [-2.0]),
    ("V1", 8, cfg("V1"), np.array([b"\x5a"], "V1"), _bits(0x5A, 8), cfg(np.uint8), [0x5A]),
    ("V1 read back", 16, cfg(np.uint16), 0x1234, _bits(0x1234, 16), cfg("V1", 2), [0x34, 0x12]),
    ("b1 one net per element", 3, cfg(bool, 3), [True, False, True], [1, 0, 1], cfg(bool, 3), [True, False, True]),
    ("b1 single element", 3, cfg(bool), True, [1, 0, 0], cfg(bool), [True]),
]


@pytest.mark.parametrize("width, a_cfg, value, nets, y_cfg, read", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_conversion(tmp_path, width, a_cfg, value, nets, y_cfg, read):
    design = _design(tmp_path, width, a_cfg, y_cfg)
    design.ports.a = value
    assert design.ports.bits.astype(int).tolist() == nets
    y = design.ports.y
    if y.dtype.kind == "V":
        y = y.view(np.uint8)
    assert y.tolist() == read


def test_bool_single_element_reads_only_the_first_net(tmp_path):
    design = _design(tmp_path, 3, cfg(np.uint8), cfg(bool))
    design.ports.a = 0b110
    assert design.ports.y.tolist() == [False]
    design.ports.a = 0b111
    assert design.ports.y.tolist() == [True]


@pytest.mark.parametrize("dtype, key", [(np.float64, "<f8"), (">u4", ">u4"), (np.complex64, "<c8"), (object, "|O")])
def test_unsupported_element_types(tmp_path, dtype, key):
    design = _design(tmp_path, 8, cfg(dtype), cfg(dtype))
    with pytest.raises(ValueError, match=f"^Unsupported item type: {key}$"):
        design.ports.y
    with pytest.raises(ValueError, match=f"^Unsupported item type: {key}$"):
        design.ports.a = 3
    # the array took the value, the nets did not
    assert design.ports.__dict__["a"][0] == 3
    assert design.ports.bits.tolist() == [False] * 8


def test_output_wider_than_its_element_type_is_refused(tmp_path):
    design = _design(tmp_path, 70, cfg(np.uint64), PortConfig())
    design.ports.a = 2**64 - 1
    with pytest.raises(ValueError) as info:
        design.ports.y
    message = str(info.value)
    assert message == ("Output port `y` has 70-bit elements, wider than the 64 bits of its array's element type "
                       "`<u8`; configure the port with PortConfig(shape=(1, 2)) to split it into 35-bit elements")
    assert design.ports.__dict__["y"][0] == 0  # nothing truncated into it


def test_wide_output_hint_names_a_split_that_divides_the_port(tmp_path):
    design = _design(tmp_path, 24, cfg(np.uint32), cfg(np.uint8))
    with pytest.raises(ValueError, match=r"shape=\(1, 3\)\) to split it into 8-bit elements, "
                                         r"or with a dtype of at least 24 bits$"):
        design.ports.y


def test_zero_width_ports_read_and_write_nothing(tmp_path):
    m = Module().port("e", "input", []).port("z", "output", []).port("a", "input", [2]).port("y", "output", [2])
    design = build(tmp_path, m, {"z": PortConfig(dtype=np.uint8)})
    design.ports.e = 7
    assert design.ports.e[0] == 7
    assert design.ports.z.tolist() == [0]
    design.ports.a = 1
    assert design.ports.y[0] == 1
    assert design.toggle_count()[""]["e"] == 0


def test_read_only_output_array_is_left_unchanged(tmp_path):
    design = _design(tmp_path, 8, cfg(np.uint8), cfg(np.uint8))
    y = design.ports.y
    y.flags.writeable = False
    design.ports.a = 9
    with pytest.raises(ValueError, match="`y`.*read-only"):
        design.ports.y
    assert y[0] == 0
    y.flags.writeable = True
    assert design.ports.y[0] == 9
