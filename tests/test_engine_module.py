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
