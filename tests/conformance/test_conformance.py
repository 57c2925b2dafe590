"""korvel against Icarus Verilog on real Yosys netlists.

Every design in designs/ was synthesised by synth.py into three netlists (Yosys
word-level cells, Yosys gates, ASAP7 standard cells) and simulated from its RTL
by Icarus Verilog (reference.py), which recorded a random stimulus and the
outputs after every clock cycle in traces/.  Here each netlist replays the
stimulus through the Python API, cycle by cycle, and must reproduce every
output of the trace.

When a Yosys of the same version as the committed netlists is installed, the
flows are rerun into a temporary directory and must yield the same cell types
and counts, so the committed netlists stay what the scripts produce.
"""

from __future__ import annotations

import json
import pathlib
import shutil
import subprocess
import sys

import numpy
import pytest

import korvel

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import synth  # noqa: E402

TRACES = HERE / "traces"
NETLISTS = HERE / "netlists"
DESIGNS = sorted(p.stem for p in TRACES.glob("*.json"))
MAX_REPORTED = 12


def _trace(design: str) -> dict:
    return json.loads((TRACES / f"{design}.json").read_text())


def _config(ports: dict) -> dict:
    config = {"clk": korvel.PortConfig(clock=True, polarity=1)}
    for name, port in ports.items():
        if port["width"] > 64:
            # One bit per element: element k is bit k of the port.
            config[name] = korvel.PortConfig(shape=(1, port["width"]), dtype=numpy.bool_)
    return config


def _to_port(value: int, width: int):
    if width > 64:
        return numpy.array([(value >> k) & 1 for k in range(width)], dtype=numpy.bool_)
    return value


def _from_port(array: numpy.ndarray, width: int) -> int:
    if width > 64:
        return sum(int(bit) << k for k, bit in enumerate(array))
    return int(array[0])


def replay(design: str, flavour: str, run: dict, ports: dict) -> list[str]:
    """Drive one trace run into the netlist; return a line per mismatching output."""
    netlist = NETLISTS / design / f"{flavour}.json"
    order = NETLISTS / design / f"{flavour}.torder"
    d = korvel.HardwareDesign(str(netlist), str(order), _config(ports))
    inputs = {name: [int(v, 16) for v in values] for name, values in run["inputs"].items()}
    outputs = {name: [int(v, 16) for v in values] for name, values in run["outputs"].items()}
    mismatches = []
    for cycle in range(run["cycles"]):
        for name, values in inputs.items():
            setattr(d.ports, name, _to_port(values[cycle], ports[name]["width"]))
        d.eval_clocked(1)
        for name, values in outputs.items():
            got = _from_port(getattr(d.ports, name), ports[name]["width"])
            if got != values[cycle]:
                stim = ", ".join(f"{n}={inputs[n][cycle]:#x}" for n in inputs)
                mismatches.append(
                    f"{design}/{flavour} seed {run['seed']} cycle {cycle} port {name}: "
                    f"expected {values[cycle]:#x}, got {got:#x} (inputs {stim})")
    return mismatches


@pytest.mark.parametrize("flavour", synth.FLAVOURS)
@pytest.mark.parametrize("design", DESIGNS)
def test_netlist_matches_icarus(design, flavour):
    trace = _trace(design)
    mismatches = []
    for run in trace["runs"]:
        mismatches += replay(design, flavour, run, trace["ports"])
    if mismatches:
        shown = "\n".join(mismatches[:MAX_REPORTED])
        pytest.fail(f"{len(mismatches)} mismatching outputs; first ones:\n{shown}")


def test_every_design_has_all_netlists_and_a_trace():
    sources = sorted(p.stem for p in (HERE / "designs").glob("*.v"))
    assert DESIGNS == sources
    for design in sources:
        for flavour in synth.FLAVOURS:
            assert (NETLISTS / design / f"{flavour}.json").is_file(), (design, flavour)
            assert (NETLISTS / design / f"{flavour}.torder").is_file(), (design, flavour)
        runs = _trace(design)["runs"]
        assert len(runs) >= 3 and all(r["cycles"] >= 300 for r in runs), design


def _committed_yosys(design: str, flavour: str) -> str:
    return json.loads((NETLISTS / design / f"{flavour}.json").read_text())["creator"]


def _available_yosys() -> str | None:
    try:
        return synth.yosys_version()
    except (RuntimeError, OSError, subprocess.CalledProcessError):
        return None


@pytest.mark.parametrize("design", DESIGNS)
def test_flows_reproduce_committed_netlists(design, tmp_path):
    version = _available_yosys()
    if version is None:
        pytest.skip("no Yosys installed")
    committed = _committed_yosys(design, "word")
    if not committed.startswith(version):
        pytest.skip(f"netlists were made by {committed}, this is {version}")
    for flavour in synth.FLAVOURS:
        fresh, _ = synth.synthesize([HERE / "designs" / f"{design}.v"], design, flavour, tmp_path)
        assert synth.cell_counts(fresh, design) == \
            synth.cell_counts(NETLISTS / design / f"{flavour}.json", design), flavour
