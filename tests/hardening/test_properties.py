"""Property tests: port conversions and word-level arithmetic against Python.

Conversions: for every supported element type, random element counts and
element widths, a value written to an input port reads back unchanged through
an output port on the same nets (the low element-width bits, as a
non-negative number, when the element width is narrower than the type).

Arithmetic: one word-level cell per generated netlist, random operand and
result widths (1 to 200 bits, with the 32/64/128 boundaries favoured) and
signedness, checked bit for bit against a model built on unbounded Python
integers.  Operands and results travel as boolean arrays (one element per
bit), so every width goes through the same path.

KORVEL_QUICK=1 (set by the sanitizer run) lowers the number of examples.
"""

import os
import tempfile
from pathlib import Path

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import korvel
from conftest import Module, wire

QUICK = bool(os.environ.get("KORVEL_QUICK"))
SETTINGS = settings(
    max_examples=25 if QUICK else 150,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow],
)

_TMP = tempfile.TemporaryDirectory(prefix="korvel-props-")
_designs = {}


def design_for(key, module, config):
    """Builds each distinct netlist once per session; later examples reuse it."""
    if key not in _designs:
        folder = Path(_TMP.name) / str(len(_designs))
        folder.mkdir()
        netlist, order = module.write(folder)
        _designs[key] = korvel.HardwareDesign(str(netlist), str(order), config)
    return _designs[key]


# --- conversions --------------------------------------------------------------

INT_TYPES = [np.uint8, np.uint16, np.uint32, np.uint64, np.int8, np.int16, np.int32, np.int64]
FLOAT_TYPES = [(np.float16, np.uint16), (np.float32, np.uint32)]


@st.composite
def int_case(draw):
    dtype = draw(st.sampled_from(INT_TYPES))
    bits = np.dtype(dtype).itemsize * 8
    width = draw(st.integers(1, bits))
    count = draw(st.integers(1, 6))
    info = np.iinfo(dtype)
    values = draw(st.lists(st.integers(int(info.min), int(info.max)), min_size=count, max_size=count))
    return dtype, width, values


@SETTINGS
@given(int_case())
def test_integer_elements_round_trip(case):
    dtype, width, values = case
    count = len(values)
    config = {p: korvel.PortConfig(shape=(1, count), dtype=dtype) for p in ("a", "y")}
    design = design_for(("int", np.dtype(dtype).str, width, count), wire(width * count), config)
    design.ports.a = np.array(values, dtype=dtype)
    got = design.ports.y.copy()
    assert got.dtype == np.dtype(dtype)
    if width == np.dtype(dtype).itemsize * 8:
        expected = values
    else:
        expected = [v & ((1 << width) - 1) for v in values]
    assert [int(v) for v in got] == expected


@SETTINGS
@given(
    types=st.sampled_from(FLOAT_TYPES),
    count=st.integers(1, 4),
    data=st.data(),
)
def test_float_elements_carry_their_bit_patterns(types, count, data):
    ftype, utype = types
    bits = np.dtype(ftype).itemsize * 8
    width = data.draw(st.integers(1, bits), label="width")
    patterns = data.draw(st.lists(st.integers(0, (1 << bits) - 1), min_size=count, max_size=count))
    config = {p: korvel.PortConfig(shape=(1, count), dtype=ftype) for p in ("a", "y")}
    design = design_for(("float", bits, width, count), wire(width * count), config)
    design.ports.a = np.array(patterns, dtype=utype).view(ftype)
    got = design.ports.y.view(utype)
    assert [int(v) for v in got] == [p & ((1 << width) - 1) for p in patterns]


@SETTINGS
@given(st.lists(st.booleans(), min_size=1, max_size=70))
def test_boolean_elements_map_one_to_one_onto_nets(values):
    n = len(values)
    config = {p: korvel.PortConfig(shape=(1, n), dtype=np.bool_) for p in ("a", "y")}
    design = design_for(("bool", n), wire(n), config)
    design.ports.a = values
    assert design.ports.y.tolist() == values


# --- word-level arithmetic ----------------------------------------------------

ARITH = ["$add", "$sub", "$mul", "$div", "$mod"]
COMPARE = ["$lt", "$le", "$gt", "$ge", "$eq", "$ne"]
SHIFT = ["$shl", "$shr"]


def param(value):
    return format(value, "032b")


def word_cell_module(kind, a_width, b_width, y_width, a_signed, b_signed):
    a = list(range(2, 2 + a_width))
    b = list(range(2 + a_width, 2 + a_width + b_width))
    y = list(range(b[-1] + 1, b[-1] + 1 + y_width))
    m = Module().port("a", "input", a).port("b", "input", b).port("y", "output", y)
    m.cell("c", kind, A=a, B=b, Y=y)
    m.cells["c"]["parameters"] = {
        "A_SIGNED": param(a_signed), "B_SIGNED": param(b_signed),
        "A_WIDTH": param(a_width), "B_WIDTH": param(b_width), "Y_WIDTH": param(y_width),
    }
    return m


def to_bits(value, width):
    return [bool(value >> i & 1) for i in range(width)]


def from_bits(bits):
    return sum(1 << i for i, b in enumerate(bits) if b)


def model(kind, a, a_width, b, b_width, y_width, a_signed, b_signed):
    """The expected bits of Y, from unbounded Python integers.

    Arithmetic and comparisons: a cell is signed when either operand is; the
    operands are extended accordingly and the exact result is cut to Y.
    Division truncates toward zero; by zero, `$div` gives all ones and `$mod`
    the dividend.  Shifts follow Yosys: the amount is unsigned; `$shl` shifts
    the extended A left; `$shr` extends A to max(len A, len Y) and shifts that
    word right with zeros entering at the top.
    """
    y_mask = (1 << y_width) - 1

    def extend(v, width, sign):
        return v - (1 << width) if sign and v >> (width - 1) & 1 else v

    if kind in SHIFT:
        x = extend(a, a_width, a_signed)
        if kind == "$shl":
            r = x << b
        else:
            r = (x & ((1 << max(a_width, y_width)) - 1)) >> b
    else:
        signed = bool(a_signed or b_signed)
        x, y = extend(a, a_width, signed), extend(b, b_width, signed)
        if kind == "$add":
            r = x + y
        elif kind == "$sub":
            r = x - y
        elif kind == "$mul":
            r = x * y
        elif kind in ("$div", "$mod") and y == 0:
            r = -1 if kind == "$div" else x
        elif kind in ("$div", "$mod"):
            q = abs(x) // abs(y)
            if (x < 0) != (y < 0):
                q = -q
            r = q if kind == "$div" else x - q * y
        else:
            r = {"$lt": x < y, "$le": x <= y, "$gt": x > y, "$ge": x >= y, "$eq": x == y, "$ne": x != y}[kind]
    return to_bits(int(r) & y_mask, y_width)


@st.composite
def word_case(draw, kinds):
    kind = draw(st.sampled_from(kinds))
    small = st.integers(1, 8)
    width = small | st.sampled_from([31, 32, 33, 63, 64, 65, 127, 128, 129]) | st.integers(1, 200)
    y_width = draw(width)
    a_width = draw(width)
    b_width = draw(st.integers(1, 10) if kind in SHIFT else width)
    a_signed = draw(st.integers(0, 1))
    b_signed = draw(st.integers(0, 1))
    operand = lambda w: st.integers(0, (1 << w) - 1) | st.sampled_from([0, 1, (1 << w) - 1, 1 << (w - 1)])
    a = draw(operand(a_width))
    b = draw(operand(b_width))
    return kind, a, a_width, b, b_width, y_width, a_signed, b_signed


def run_word_cell(kind, a, a_width, b, b_width, y_width, a_signed, b_signed):
    config = {
        "a": korvel.PortConfig(shape=(1, a_width), dtype=np.bool_),
        "b": korvel.PortConfig(shape=(1, b_width), dtype=np.bool_),
        "y": korvel.PortConfig(shape=(1, y_width), dtype=np.bool_),
    }
    key = ("word", kind, a_width, b_width, y_width, a_signed, b_signed)
    design = design_for(key, word_cell_module(kind, a_width, b_width, y_width, a_signed, b_signed), config)
    design.ports.a = to_bits(a, a_width)
    design.ports.b = to_bits(b, b_width)
    design.eval()
    return design.ports.y.tolist()


@SETTINGS
@given(word_case(ARITH))
def test_arithmetic_matches_python_integers(case):
    kind, a, a_width, b, b_width, y_width, a_signed, b_signed = case
    got = run_word_cell(*case)
    want = model(*case)
    assert got == want, f"{kind} a={a}/{a_width} b={b}/{b_width} y={y_width} signed={a_signed},{b_signed}: " \
                        f"got {from_bits(got):#x}, want {from_bits(want):#x}"


@SETTINGS
@given(word_case(COMPARE))
def test_comparisons_match_python_integers(case):
    assert run_word_cell(*case) == model(*case)


@SETTINGS
@given(word_case(SHIFT))
def test_shifts_match_python_integers(case):
    assert run_word_cell(*case) == model(*case)


@pytest.mark.parametrize(
    "kind, a, a_width, b, b_width, y_width, a_signed, b_signed",
    [
        ("$div", 1 << 63, 64, (1 << 64) - 1, 64, 64, 1, 1),  # most negative / -1
        ("$mod", 1 << 63, 64, (1 << 64) - 1, 64, 64, 1, 1),
        ("$div", 1 << 127, 128, (1 << 128) - 1, 128, 128, 1, 1),
        ("$mod", 1 << 127, 128, (1 << 128) - 1, 128, 128, 1, 1),
        ("$mul", (1 << 64) - 1, 64, (1 << 64) - 1, 64, 128, 0, 0),
        ("$add", 0x80, 8, 0x80, 8, 200, 1, 1),
        ("$div", 7, 4, 0, 4, 4, 0, 0),             # by zero: all ones
        ("$mod", 0b1001, 4, 0, 4, 8, 1, 1),        # by zero: the extended dividend
        ("$shr", 0b100, 3, 0, 1, 70, 1, 0),
        ("$shr", 0b10100, 5, 3, 2, 5, 1, 0),       # logical, after extension to 5 bits
        ("$shr", 0b100, 3, 1, 1, 70, 1, 0),        # the extension's top bit shifts out
        ("$shl", 0b0101, 4, 0b100, 3, 8, 1, 1),
        ("$shl", 0xFF, 8, 1023, 10, 8, 0, 0),
    ],
)
def test_word_cell_corners(kind, a, a_width, b, b_width, y_width, a_signed, b_signed):
    case = (kind, a, a_width, b, b_width, y_width, a_signed, b_signed)
    assert run_word_cell(*case) == model(*case)
