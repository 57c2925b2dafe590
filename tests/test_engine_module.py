"""The internal module korvel._engine: its functions check their design argument."""

import subprocess
import sys
from importlib.machinery import EXTENSION_SUFFIXES
from pathlib import Path

import pytest

import korvel
from korvel import _engine

from conftest import Module, build, inverter


def test_one_extension_binary_holds_korvel_and_engine():
    package = Path(korvel.__file__).parent
    binaries = sorted(p.name for p in package.iterdir() if p.name.endswith(tuple(EXTENSION_SUFFIXES)))
    assert binaries == [Path(korvel.korvel.__file__).name]
    assert sys.modules["korvel._engine"] is _engine
    assert _engine.__name__ == "korvel._engine"


# Each runs first thing in a fresh interpreter, as a Dask worker or an unpickler would.
FRESH_IMPORTS = [
    "import korvel._engine\nimport korvel\nengine = korvel._engine",
    "from korvel._engine import port_table\nimport korvel._engine as engine\n"
    "assert port_table is engine.port_table",
    "import korvel.korvel\nfrom korvel import _engine as engine",
    "import importlib\nengine = importlib.import_module('korvel._engine')",
    "import pickle, korvel._engine\nengine = pickle.loads(pickle.dumps(korvel._engine.Batch))\n"
    "engine = sys.modules[engine.__module__]",
]


@pytest.mark.parametrize("code", FRESH_IMPORTS)
def test_engine_module_imports_in_a_fresh_process(code, tmp_path):
    check = ("import sys\n" + code + "\nimport korvel\n"
             "assert engine is sys.modules['korvel._engine'] is korvel._engine\n"
             "assert engine.Batch.__module__ == 'korvel._engine'\n"
             "assert korvel.HardwareDesign is korvel.korvel.HardwareDesign\n"
             "import importlib.util\n"
             "assert importlib.util.find_spec('korvel._engine').origin == korvel.korvel.__file__\n")
    result = subprocess.run([sys.executable, "-c", check], capture_output=True, text=True, cwd=tmp_path)
    assert result.returncode == 0, result.stderr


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


def _ring(length):
    """An enable `en` gating a ring of `length` inverters closed through an AND."""
    m = Module().port("en", "input", [2]).port("y", "output", [3])
    m.cell("gate", "$_AND_", A=2, B=3 + length - 1, Y=3)
    for k in range(1, length):
        m.cell(f"inv{k}", "$_NOT_", A=3 + k - 1, Y=3 + k)
    return m


@pytest.mark.parametrize("length", [2, 3, 6])
def test_evaluation_modes_agree_on_loops(tmp_path, length):
    """A loop that oscillates (odd inversions) fails with the same message, pass count
    and state in both modes; one that latches settles the same way."""
    designs = {}
    for mode in ("activity", "full"):
        (tmp_path / mode).mkdir()
        designs[mode] = build(tmp_path / mode, _ring(length))
        _engine.set_evaluation(designs[mode], mode)
        assert _engine.evaluation(designs[mode]) == mode
    outcomes = {}
    for mode, d in designs.items():
        d.eval()
        d.ports.en = 1
        try:
            d.eval()
            outcomes[mode] = "settled"
        except RuntimeError as e:
            outcomes[mode] = str(e)
        outcomes[mode] = (outcomes[mode], _engine.settle_passes(d), _engine.state_digest(d), d.ports.y.tolist())
    assert outcomes["activity"] == outcomes["full"]
    assert ("did not settle" in outcomes["full"][0]) == (length % 2 == 0)


def test_set_evaluation_rejects_unknown_modes(tmp_path):
    design = build(tmp_path, inverter())
    with pytest.raises(ValueError, match="activity"):
        _engine.set_evaluation(design, "fast")
    assert _engine.evaluation(design) == "activity"
