"""Word-level results the simulation models leave undefined (x) or that
Icarus gets wrong, so the differential tests cannot check them: the values
korvel defines for them on two-valued nets."""

from __future__ import annotations

import json

import numpy as np
import pytest

import korvel
from korvel import PortConfig
from word_harness import Instance, _netlist


def run(tmp_path, inst: Instance, **values) -> int:
    netlist, order = _netlist([inst])
    (tmp_path / "n.json").write_text(json.dumps(netlist))
    (tmp_path / "o.txt").write_text(order)
    config = {f"c0_{p}": PortConfig(shape=(1, w), dtype=np.uint8) for p, w in {**inst.inputs, **inst.outputs}.items()}
    design = korvel.HardwareDesign(str(tmp_path / "n.json"), str(tmp_path / "o.txt"), config)
    for pin, value in values.items():
        width = inst.inputs[pin]
        setattr(design.ports, f"c0_{pin}", np.array([(value >> i) & 1 for i in range(width)], dtype=np.uint8))
    design.eval()
    (out,) = inst.outputs
    return sum(int(b) << i for i, b in enumerate(getattr(design.ports, f"c0_{out}")))


def binary(kind, wa, wb, wy, a_signed=0, b_signed=0):
    p = {"A_SIGNED": (32, a_signed), "B_SIGNED": (32, b_signed), "A_WIDTH": (32, wa), "B_WIDTH": (32, wb),
         "Y_WIDTH": (32, wy)}
    return Instance(kind, p, {"A": wa, "B": wb}, {"Y": wy})


M40 = (1 << 40) - 1


@pytest.mark.parametrize(
    "inst, a, b, y",
    [
        # A shifter reading outside A gives 0 there (the model: x).
        (binary("$shiftx", 8, 4, 8), 0xA5, 4, 0x0A),
        (binary("$shiftx", 8, 4, 8, b_signed=1), 0xA5, 0b1110, 0x94),  # B = -2
        (binary("$shiftx", 8, 70, 8), 0xA5, 1 << 69, 0),
        (binary("$shiftx", 8, 70, 8, b_signed=1), 0xA5, (1 << 70) - 1, 0x4A),  # B = -1
        # Division by zero: all ones; remainder by zero: the dividend.
        (binary("$divfloor", 8, 8, 12, 1, 1), 0x85, 0, 0xFFF),
        (binary("$divfloor", 100, 8, 100), 12345, 0, (1 << 100) - 1),
        (binary("$modfloor", 8, 8, 12, 1, 1), 0x85, 0, 0xF85),
        (binary("$modfloor", 8, 8, 12), 0x85, 0, 0x085),
        # Floor rounding at the sign boundaries, wide and narrow.
        (binary("$divfloor", 8, 8, 8, 1, 1), 0xF9, 2, 0xFC),  # -7 / 2 = -4
        (binary("$modfloor", 8, 8, 8, 1, 1), 0xF9, 2, 0x01),  # -7 mod 2 = 1
        (binary("$modfloor", 8, 8, 8, 1, 1), 7, 0xFE, 0xFF),  # 7 mod -2 = -1
        (binary("$divfloor", 90, 90, 90, 1, 1), (1 << 90) - 7, 2, (1 << 90) - 4),
        # Negative powers (IEEE 1364 table; Icarus gives 0 above 32 bits).
        (binary("$pow", 4, 4, 40, 1, 1), 0xF, 0xD, M40),  # (-1) ** -3 = -1
        (binary("$pow", 4, 4, 40, 1, 1), 0xF, 0xE, 1),  # (-1) ** -2 = 1
        (binary("$pow", 4, 4, 40, 0, 1), 1, 0xF, 1),  # 1 ** -1 = 1
        (binary("$pow", 4, 4, 40, 0, 1), 0xF, 0xF, 0),  # 15 ** -1 = 0 (A unsigned)
        (binary("$pow", 4, 4, 4, 0, 1), 0xF, 0xF, 0),  # the same where A fills Y
        (binary("$pow", 4, 4, 40, 1, 1), 0, 0xF, M40),  # 0 ** -1: as 1/0
        (binary("$pow", 4, 4, 40, 1, 1), 0x2, 0xF, 0),  # 2 ** -1 = 0
        # Wide exponents and results.
        (binary("$pow", 8, 70, 100, 0, 1), 3, 5, 243),
        (binary("$pow", 8, 70, 100, 0, 1), 3, (1 << 70) - 2, 0),  # 3 ** -2
        (binary("$pow", 2, 8, 100), 2, 99, 1 << 99),
        (binary("$pow", 2, 8, 100), 2, 100, 0),
        (binary("$pow", 4, 3, 100, 1, 0), 0xE, 3, (1 << 100) - 8),  # (-2) ** 3
    ],
    ids=lambda v: v.type if isinstance(v, Instance) else None,
)
def test_defined_results(tmp_path, inst, a, b, y):
    assert run(tmp_path, inst, A=a, B=b) == y


def test_ff_takes_d_once_per_pass_and_settles(tmp_path):
    """`$ff` (global clock, no net): Q follows D with one pass of delay."""
    inst = Instance("$ff", {"WIDTH": (32, 70)}, {"D": 70}, {"Q": 70})
    assert run(tmp_path, inst, D=(1 << 69) | 5) == (1 << 69) | 5


@pytest.mark.parametrize(
    "width, depth, table, a, y",
    [
        (2, 1, (4, 0b0010), 0b01, 1),  # one term: A[0] = 1
        (2, 1, (4, 0b0010), 0b10, 0),
        (2, 2, (8, 0b1000_0010), 0b10, 1),  # A[0] = 1, or A[1] = 1
        (2, 2, (8, 0b0100_0001), 0b11, 0),  # A[0] = 0, or A[1] = 0
        # TABLE shorter than the terms: the missing terms require nothing.
        (2, 3, (4, 0b0010), 0b00, 1),
        # Hostile sizes build at once and cost nothing per evaluation.
        (1 << 20, 1 << 20, (4, 0b0010), 0b00, 1),
        (2, 1 << 30, (8, 0b1000_0010), 0b00, 1),
    ],
)
def test_sop_table(tmp_path, width, depth, table, a, y):
    p = {"WIDTH": (32, width), "DEPTH": (32, depth), "TABLE": table}
    assert run(tmp_path, Instance("$sop", p, {"A": 2}, {"Y": 1}), A=a) == y


def test_macc_config_beyond_its_value_adds_nothing(tmp_path):
    # One port A[1:0] * A[3:2] (3-bit size fields), then CONFIG_WIDTH claiming
    # a billion more ports whose bits the value does not carry.
    nbits = 3
    config = nbits | (0 | 0 << 1 | 2 << 2 | 2 << (2 + nbits)) << 4
    p = {"A_WIDTH": (32, 4), "B_WIDTH": (32, 1), "Y_WIDTH": (32, 8), "CONFIG": (12, config),
         "CONFIG_WIDTH": (32, 1 << 31)}
    assert run(tmp_path, Instance("$macc", p, {"A": 4, "B": 1}, {"Y": 8}), A=0b1110, B=1) == 3 * 2 + 1


def test_memory_contents_survive_settles_and_reset_restores_init(tmp_path):
    """A 4x8 memory, one asynchronous read port, one clocked write port:
    a write shows at once on the read port; `reset` brings INIT back."""
    init = 0x44_33_22_11
    p = {"MEMID": (8, 0), "SIZE": (32, 4), "OFFSET": (32, 0), "ABITS": (32, 2), "WIDTH": (32, 8), "INIT": (32, init),
         "RD_PORTS": (32, 1), "RD_CLK_ENABLE": (1, 0), "RD_CLK_POLARITY": (1, 1), "RD_TRANSPARENCY_MASK": (1, 0),
         "RD_COLLISION_X_MASK": (1, 0), "RD_WIDE_CONTINUATION": (1, 0), "RD_CE_OVER_SRST": (1, 0),
         "RD_ARST_VALUE": (8, 0), "RD_SRST_VALUE": (8, 0), "RD_INIT_VALUE": (8, 0), "WR_PORTS": (32, 1),
         "WR_CLK_ENABLE": (1, 1), "WR_CLK_POLARITY": (1, 1), "WR_PRIORITY_MASK": (1, 0), "WR_WIDE_CONTINUATION": (1, 0)}
    inputs = {"RD_CLK": 1, "RD_EN": 1, "RD_ARST": 1, "RD_SRST": 1, "RD_ADDR": 2, "WR_CLK": 1, "WR_EN": 8,
              "WR_ADDR": 2, "WR_DATA": 8}
    inst = Instance("$mem_v2", p, inputs, {"RD_DATA": 8})
    netlist, order = _netlist([inst])
    (tmp_path / "n.json").write_text(json.dumps(netlist))
    (tmp_path / "o.txt").write_text(order)
    d = korvel.HardwareDesign(str(tmp_path / "n.json"), str(tmp_path / "o.txt"), {})
    ports = d.ports
    for addr, want in enumerate([0x11, 0x22, 0x33, 0x44]):
        ports.c0_RD_ADDR = addr
        d.eval()
        assert ports.c0_RD_DATA[0] == want
    ports.c0_WR_ADDR, ports.c0_WR_DATA, ports.c0_WR_EN = 2, 0xA5, 0x0F  # low nibble only
    ports.c0_RD_ADDR = 2
    d.eval()
    assert ports.c0_RD_DATA[0] == 0x33
    ports.c0_WR_CLK = 1
    d.eval()
    assert ports.c0_RD_DATA[0] == 0x35
    ports.c0_WR_CLK = 0
    ports.c0_WR_DATA = 0
    d.eval()
    assert ports.c0_RD_DATA[0] == 0x35  # kept without any net holding it
    d.reset()
    ports.c0_RD_ADDR = 2
    d.eval()
    assert ports.c0_RD_DATA[0] == 0x33
