"""Memories through real Yosys flows: memory_flows/memtop.v (a register file
with an asynchronous and a registered read port, and a byte-writable RAM
instantiated twice) synthesised by Debian's yosys 0.23 into netlists that
keep the memories as Yosys's memory cells, compared cycle by cycle with
Icarus Verilog running the RTL.

- `unmerged`: `proc` alone leaves `$memrd`, `$memwr_v2` and `$meminit_v2`
  cells naming their memory by MEMID (prefixed by `flatten`), undefined
  bits on unused pins included;
- `unmerged_dff`: `memory_dff` folds the read registers into `$memrd_v2`
  (and writes the initial contents as `$meminit`);
- `collected`: `memory -nomap` gathers each memory into one `$mem_v2`;
- `collected_x`: the same without `setundef -zero`, so the asynchronous read
  port's clock stays undefined, as it does in the unmerged flows.

The netlists are committed; `python tests/cells/test_memory_flows.py`
writes them again.
"""

from __future__ import annotations

import collections
import importlib.util
import json
import pathlib
import shutil
import subprocess
import sys

import pytest

import korvel
from korvel import _engine

HERE = pathlib.Path(__file__).resolve().parent
FLOWS_DIR = HERE / "memory_flows"
DESIGN = "memtop"
CYCLES = 300

FLOWS = {
    "unmerged": "proc; opt -mux_undef; flatten; opt_clean",
    "unmerged_dff": "proc; opt -mux_undef; flatten; memory_dff; opt_clean",
    "collected": "proc; opt -mux_undef; flatten; memory -nomap; setundef -zero; opt_clean",
    "collected_x": "proc; opt -mux_undef; flatten; memory -nomap; opt_clean",
}
# The memory cells each flow must leave.
EXPECTED = {
    "unmerged": {"$memrd", "$memwr_v2", "$meminit_v2"},
    "unmerged_dff": {"$memrd_v2", "$memwr_v2", "$meminit"},
    "collected": {"$mem_v2"},
    "collected_x": {"$mem_v2"},
}


def _reference_module():
    spec = importlib.util.spec_from_file_location("conformance_reference", HERE.parent / "conformance" / "reference.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


reference = _reference_module()


def synthesize(flow: str, out_dir: pathlib.Path = FLOWS_DIR) -> None:
    json_out, order_out = out_dir.resolve() / f"{flow}.json", out_dir.resolve() / f"{flow}.torder"
    script = (f"read_verilog {DESIGN}.v; hierarchy -check -top {DESIGN}; {FLOWS[flow]}; check -assert; "
              f"write_json {json_out}; tee -q -o {order_out} torder -stop $dff Q -stop $dffe Q")
    subprocess.run(["yosys", "-q", "-p", script], cwd=FLOWS_DIR, check=True, env=reference.TOOL_ENV)


def cell_counts(path: pathlib.Path) -> dict[str, int]:
    module = json.loads(path.read_text())["modules"][DESIGN]
    return dict(collections.Counter(c["type"] for c in module["cells"].values()))


def ports_of(flow: str) -> list[tuple[str, str, int]]:
    module = json.loads((FLOWS_DIR / f"{flow}.json").read_text())["modules"][DESIGN]
    return [(n, p["direction"], len(p["bits"])) for n, p in module["ports"].items()]


def icarus(ports, seed: int) -> tuple[dict[str, list[int]], dict[str, list[int]]]:
    """Inputs and outputs per cycle of the RTL in Icarus (clock rises mid-cycle)."""
    stim = reference.stimulus(ports, seed, CYCLES)
    outs = [n for n, d, _ in ports if d == "output"]
    rows = reference.run_testbench(DESIGN, ports, stim, CYCLES, [FLOWS_DIR / f"{DESIGN}.v"])
    assert len(rows) == CYCLES
    outputs = {n: [int(row[k], 16) for row in rows] for k, n in enumerate(outs)}
    return stim, outputs


needs_icarus = pytest.mark.skipif(shutil.which("iverilog") is None, reason="needs iverilog")


@pytest.mark.parametrize("flow", sorted(FLOWS))
def test_flow_leaves_its_memory_cells(flow):
    types = cell_counts(FLOWS_DIR / f"{flow}.json")
    assert {t for t in types if t.startswith("$mem")} == EXPECTED[flow]


@pytest.mark.skipif(shutil.which("yosys") is None, reason="needs yosys")
@pytest.mark.parametrize("flow", sorted(FLOWS))
def test_flow_reproduces_committed_netlist(flow, tmp_path):
    committed = json.loads((FLOWS_DIR / f"{flow}.json").read_text())["creator"]
    version = subprocess.run(["yosys", "-V"], capture_output=True, text=True, env=reference.TOOL_ENV).stdout.strip()
    if version.split()[:2] != committed.split()[:2]:
        pytest.skip(f"netlists written by {committed}, not {version}")
    synthesize(flow, tmp_path)
    assert cell_counts(tmp_path / f"{flow}.json") == cell_counts(FLOWS_DIR / f"{flow}.json")


@needs_icarus
@pytest.mark.parametrize("mode, seed", [("activity", 1), ("activity", 2), ("full", 3)])
@pytest.mark.parametrize("flow", sorted(FLOWS))
def test_flow_netlist_matches_rtl(flow, mode, seed):
    ports = ports_of(flow)
    stim, want = icarus(ports, seed)
    config = {"clk": korvel.PortConfig(clock=True, polarity=1)}
    design = korvel.HardwareDesign(str(FLOWS_DIR / f"{flow}.json"), str(FLOWS_DIR / f"{flow}.torder"), config)
    _engine.set_evaluation(design, mode)  # activity-driven passes (the default) or the full sweep
    mismatches = []
    for cycle in range(CYCLES):
        for name, values in stim.items():
            setattr(design.ports, name, values[cycle])
        design.eval_clocked(1)
        for name, values in want.items():
            got = int(getattr(design.ports, name)[0])
            if got != values[cycle]:
                mismatches.append(f"cycle {cycle} {name}: want {values[cycle]:#x}, got {got:#x}")
    assert not mismatches, "\n".join(mismatches[:20])
    # The memories start over with `reset`: the first cycles again.
    design.reset()
    for cycle in range(8):
        for name, values in stim.items():
            setattr(design.ports, name, values[cycle])
        design.eval_clocked(1)
        assert {n: int(getattr(design.ports, n)[0]) for n in want} == {n: v[cycle] for n, v in want.items()}


@pytest.mark.parametrize("flow", sorted(FLOWS))
def test_flow_netlist_in_batch_lanes(flow):
    """Each lane of a BatchDesign (memory contents per lane) equals its own design."""
    import numpy
    lanes, config = 11, {"clk": korvel.PortConfig(clock=True, polarity=1)}
    paths = (str(FLOWS_DIR / f"{flow}.json"), str(FLOWS_DIR / f"{flow}.torder"))
    batch = korvel.BatchDesign(*paths, config, lanes=lanes)
    singles = [korvel.HardwareDesign(*paths, config) for _ in range(lanes)]
    rng = numpy.random.default_rng(7)
    for cycle in range(40):
        if cycle == 25:  # the contents start over in every lane
            batch.reset()
            for d in singles:
                d.reset()
        for name, direction, width in ports_of(flow):
            if direction != "input" or name == "clk":
                continue
            values = rng.integers(0, 1 << width, size=lanes, dtype=numpy.uint64)
            setattr(batch.ports, name, values)
            for d, v in zip(singles, values):
                setattr(d.ports, name, int(v))
        batch.eval_clocked(1)
        for d in singles:
            d.eval_clocked(1)
        digests = [batch._batch.state_digest(i) for i in range(lanes)]
        assert digests == [_engine.state_digest(d) for d in singles], f"cycle {cycle}"


if __name__ == "__main__":
    for flow in (sys.argv[1:] or FLOWS):
        synthesize(flow)
        print(f"wrote {FLOWS_DIR / flow}.json")
