"""The internal module korvel._engine: its functions check their design argument."""

import pytest

import korvel
from korvel import _engine

from conftest import build, inverter


@pytest.mark.parametrize("value", [3, None, "design", korvel.PortConfig()])
def test_design_argument_must_be_a_hardware_design(value):
    with pytest.raises(TypeError, match="is not a korvel.HardwareDesign"):
        _engine.settle_passes(value)


def test_settle_passes_counts_the_last_settle(tmp_path):
    design = build(tmp_path, inverter())
    design.eval()  # the inverter's output rises, then a pass confirms it
    assert _engine.settle_passes(design) == 2
    design.eval()  # nothing changed since: one confirming pass
    assert _engine.settle_passes(design) == 1


def test_cell_types_lists_the_registry_sorted():
    types = _engine.cell_types()
    assert types == sorted(set(types))
    assert {"$_AND_", "$add", "$dff", "NAND2x1_ASAP7_75t_R"} <= set(types)


def test_port_table_gives_direction_elements_and_width(tmp_path):
    from conftest import Module
    module = Module().port("a", "input", range(2, 10)).port("y", "output", range(10, 12))
    design = build(tmp_path, module, {"a": korvel.PortConfig(shape=(1, 4))})
    assert _engine.port_table(design) == {"a": ("input", 4, 2), "y": ("output", 1, 2)}
