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

import concurrent.futures
import json
import os
import pathlib
import subprocess
import sys

import numpy
import pytest

import korvel

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import reference  # noqa: E402
import synth  # noqa: E402

TRACES = HERE / "traces"
NETLISTS = HERE / "netlists"
DESIGNS = sorted(p.stem for p in TRACES.glob("*.json"))
MAX_REPORTED = 12
# Set by the sanitizer run: one seed per netlist, no resynthesis.
QUICK = bool(os.environ.get("KORVEL_QUICK"))
# Every seed of every netlist of the stock flows.
EXHAUSTIVE = os.environ.get("KORVEL_EXHAUSTIVE", "") not in ("", "0")
# (design, flavour) of every netlist of the three restricted flows.
CASES = [(d, f) for d in DESIGNS for f in synth.FLAVOURS if (d, f) not in synth.NOT_MAPPED]

# Netlists known to disagree with their RTL, and why.  netlist_icarus.py replays a trace
# on a netlist in Icarus Verilog with Yosys's cell models, which tells a faulty netlist
# (it disagrees there too) from a fault of korvel.
_INIT_LOST = ("dfflibmap maps the memory's flip-flops onto ASAP7 DFFHQN cells (inverted output) "
              "and leaves their `init` attributes on wires no cell drives: the netlist has lost "
              "the initial contents")
_ALDFF_SRST = ("Yosys 0.23's `opt` (opt_dff) drops the synchronous reset of a register with "
               "an asynchronous load: the netlist gives the same values in Icarus")
KNOWN_MISMATCHES = {
    ("mem_init", "asap7"): _INIT_LOST,
    **{("async_load", f): _ALDFF_SRST for f in synth.FLOWS},
}
# Designs whose outputs follow `rst` combinationally, so that sampling after
# `eval_reset_clocked` released the reset is not what the trace holds.
RESET_COMBINATIONAL = {"async_sr": "the asynchronous load takes its data once the reset is released"}


def _marked(cases):
    """The parameter sets (design, flavour, ...), the known mismatches marked as strict
    expected failures."""
    return [pytest.param(*c, marks=pytest.mark.xfail(reason=KNOWN_MISMATCHES[c[0], c[1]], strict=True))
            if (c[0], c[1]) in KNOWN_MISMATCHES else c for c in cases]


def _trace(design: str) -> dict:
    return json.loads((TRACES / f"{design}.json").read_text())


# How ports wider than 64 bits are split into array elements: (bits per element, dtype).
# "bits": one bool per bit, element k = bit k; "nibbles": uint8 elements of 4 bits each.
WIDE_LAYOUTS = {"bits": (1, numpy.bool_), "nibbles": (4, numpy.uint8)}


def _config(ports: dict, wide: str) -> dict:
    config = {"clk": korvel.PortConfig(clock=True, polarity=1)}
    element_bits, dtype = WIDE_LAYOUTS[wide]
    for name, port in ports.items():
        if port["width"] > 64:
            config[name] = korvel.PortConfig(shape=(1, port["width"] // element_bits), dtype=dtype)
    return config


def _to_port(value: int, width: int, wide: str):
    if width <= 64:
        return value
    element_bits, dtype = WIDE_LAYOUTS[wide]
    mask = (1 << element_bits) - 1
    return numpy.array([(value >> (k * element_bits)) & mask
                        for k in range(width // element_bits)], dtype=dtype)


def _from_port(array: numpy.ndarray, width: int, wide: str) -> int:
    if width <= 64:
        return int(array[0])
    element_bits, _ = WIDE_LAYOUTS[wide]
    return sum(int(element) << (k * element_bits) for k, element in enumerate(array))


def open_design(design: str, flavour: str, ports: dict, *, reset_method: bool = False,
                wide: str = "bits", order: pathlib.Path | None = None) -> korvel.HardwareDesign:
    """The committed netlist of one flavour, clocked by `clk`; with reset_method, `rst` is
    the configured reset; wide is the element layout of ports over 64 bits (WIDE_LAYOUTS);
    `order` replaces the committed order file."""
    config = _config(ports, wide)
    if reset_method:
        config["rst"] = korvel.PortConfig(reset=True, polarity=1)
    netlist = NETLISTS / design / f"{flavour}.json"
    order = order or NETLISTS / design / f"{flavour}.torder"
    if has_undefined_bits(netlist):
        return korvel.HardwareDesign(str(netlist), str(order), config, undefined_bits="zero")
    return korvel.HardwareDesign(str(netlist), str(order), config)


def has_undefined_bits(netlist: pathlib.Path) -> bool:
    """True when a connection, port or net of the netlist has an "x" or "z" bit, or a
    parameter an x or z digit (the stock flows run no `setundef`)."""
    module = next(iter(json.loads(netlist.read_text())["modules"].values()))
    bits = [b for p in [*module["ports"].values(), *module["netnames"].values()] for b in p["bits"]]
    bits += [b for c in module["cells"].values() for conn in c["connections"].values() for b in conn]
    params = [v for c in module["cells"].values() for v in c["parameters"].values()]
    return any(b in ("x", "z") for b in bits) or \
        any(isinstance(v, str) and set(v) <= set("01xz") and set(v) & set("xz") for v in params)


def replay(d: korvel.HardwareDesign, label: str, run: dict, ports: dict, *,
           reset_method: bool = False, rerun_after: int = 0, wide: str = "bits") -> list[str]:
    """Drive one trace run into the design; return a line per mismatching output.

    reset_method: cycles with reset asserted run through `eval_reset_clocked` instead of
    driving `rst` (the design must have it configured as its reset).
    rerun_after: replay that many cycles first, then `reset()` the design and replay the
    whole run; the second pass must not see anything of the first.
    """
    inputs = {name: [int(v, 16) for v in values] for name, values in run["inputs"].items()}
    outputs = {name: [int(v, 16) for v in values] for name, values in run["outputs"].items()}
    driven = {name: values for name, values in inputs.items()
              if not (reset_method and name == "rst")}

    def cycle_step(cycle: int) -> None:
        for name, values in driven.items():
            setattr(d.ports, name, _to_port(values[cycle], ports[name]["width"], wide))
        if reset_method and inputs["rst"][cycle]:
            d.eval_reset_clocked(1)
        else:
            d.eval_clocked(1)

    if rerun_after:
        for cycle in range(rerun_after):
            cycle_step(cycle)
        d.reset()
    mismatches = []
    for cycle in range(run["cycles"]):
        cycle_step(cycle)
        for name, values in outputs.items():
            got = _from_port(getattr(d.ports, name), ports[name]["width"], wide)
            if got != values[cycle]:
                stim = ", ".join(f"{n}={inputs[n][cycle]:#x}" for n in inputs)
                mismatches.append(
                    f"{label} seed {run['seed']} cycle {cycle} port {name}: "
                    f"expected {values[cycle]:#x}, got {got:#x} (inputs {stim})")
    return mismatches


@pytest.mark.parametrize("design, flavour", _marked(CASES))
def test_netlist_matches_icarus(design, flavour):
    trace = _trace(design)
    mismatches = []
    for run in trace["runs"][:1] if QUICK else trace["runs"]:
        d = open_design(design, flavour, trace["ports"])
        mismatches += replay(d, f"{design}/{flavour}", run, trace["ports"])
    if mismatches:
        shown = "\n".join(mismatches[:MAX_REPORTED])
        pytest.fail(f"{len(mismatches)} mismatching outputs; first ones:\n{shown}")


@pytest.mark.parametrize("design, flavour", _marked(CASES))
def test_reset_methods_on_real_netlists(design, flavour):
    """The first trace run again, with reset cycles through `eval_reset_clocked`, after
    some cycles have run and `reset()` cleared the design: from that state (tie cells not
    yet driving, clocked cells expecting a fresh edge) the same stimulus must give the same
    outputs.  No output depends on `rst` combinationally, so sampling after the reset is
    released matches the trace.  Wide ports use 4-bit elements here."""
    if design in RESET_COMBINATIONAL:
        pytest.skip(RESET_COMBINATIONAL[design])
    trace = _trace(design)
    run = trace["runs"][0]
    d = open_design(design, flavour, trace["ports"], reset_method=True, wide="nibbles")
    mismatches = replay(d, f"{design}/{flavour}", run, trace["ports"], reset_method=True,
                        rerun_after=37, wide="nibbles")
    if mismatches:
        shown = "\n".join(mismatches[:MAX_REPORTED])
        pytest.fail(f"{len(mismatches)} mismatching outputs; first ones:\n{shown}")


def _flow_runs() -> list[tuple[str, str, int]]:
    """(design, flow, trace run) replayed on the stock flows' netlists: every run with
    KORVEL_EXHAUSTIVE=1, else the first run of each; under KORVEL_QUICK each design through
    one flow, a different flow for consecutive designs."""
    if EXHAUSTIVE:
        return [(d, f, r) for d in DESIGNS for f in synth.FLOWS for r in range(len(reference.SEEDS))]
    if QUICK:
        return [(d, synth.FLOWS[k % len(synth.FLOWS)], 0) for k, d in enumerate(DESIGNS)]
    return [(d, f, 0) for d in DESIGNS for f in synth.FLOWS]


@pytest.mark.parametrize("design, flow, run", _marked(_flow_runs()))
def test_stock_flow_netlist_matches_icarus(design, flow, run):
    """The netlists of the stock Yosys flows (gate cells of `synth` with and without ABC,
    ABC's cmos4 and AIG gate sets, word-level cells with memories kept), loaded as Yosys
    wrote them; undefined bits are mapped to 0 where there are any."""
    trace = _trace(design)
    d = open_design(design, flow, trace["ports"])
    mismatches = replay(d, f"{design}/{flow}", trace["runs"][run], trace["ports"])
    if mismatches:
        shown = "\n".join(mismatches[:MAX_REPORTED])
        pytest.fail(f"{len(mismatches)} mismatching outputs; first ones:\n{shown}")


def _edges(values: list[int]) -> tuple[int, int]:
    """Rising and falling bit changes along a sequence of port values, starting from 0."""
    rises = falls = 0
    previous = 0
    for value in values:
        rises += bin(value & ~previous).count("1")
        falls += bin(previous & ~value).count("1")
        previous = value
    return rises, falls


@pytest.mark.parametrize("flavour", synth.FLAVOURS)
def test_toggle_counts_by_yosys_scope(flavour):
    """Toggle counts of the hierarchical design, grouped by the scopes Yosys's flatten
    recorded (hdlname).  Inputs change once per cycle and the register outputs once per
    clock edge, so their counts follow from the trace alone."""
    trace = _trace("hier")
    run = trace["runs"][0]
    d = open_design("hier", flavour, trace["ports"])
    assert not replay(d, f"hier/{flavour}", run, trace["ports"])
    counts = d.toggle_count()
    assert {"", "u_s0", "u_s1", "u_s0.u_leaf", "u_s1.u_leaf"} <= set(counts)
    inputs = {n: [int(v, 16) for v in vals] for n, vals in run["inputs"].items()}
    outputs = {n: [int(v, 16) for v in vals] for n, vals in run["outputs"].items()}
    if flavour == "asap7":
        # Every net starts at 0, so a DFFHQN register (QN = 0) holds ones until the first
        # reset edge: the first settle raises its inverted outputs.
        outputs = {n: [0xFF] + vals for n, vals in outputs.items()}
    expected = {
        ("", "clk"): 2 * run["cycles"],
        ("", "din"): sum(_edges(inputs["din"])),
        ("", "k0"): sum(_edges(inputs["k0"])),
        ("", "rst"): sum(_edges(inputs["rst"])),
        ("", "mid"): sum(_edges(outputs["mid"])),
        ("", "dout"): sum(_edges(outputs["dout"])),
        # The instances' ports are the same nets under their own scope.
        ("u_s0", "out"): sum(_edges(outputs["mid"])),
        ("u_s0", "k"): sum(_edges(inputs["k0"])),
        ("u_s1", "out"): sum(_edges(outputs["dout"])),
        ("u_s0.u_leaf", "x"): sum(_edges(inputs["din"])),
        ("u_s1.u_leaf", "y"): sum(_edges(inputs["k1"])),
    }
    got = {(scope, name): counts[scope][name] for scope, name in expected}
    assert got == expected
    rising = d.toggle_count("rising")
    assert rising[""]["mid"] == _edges(outputs["mid"])[0]
    assert d.toggle_count("falling")["u_s1"]["out"] == _edges(outputs["dout"])[1]
    sums = d.toggle_count("total", False)
    assert sums == {scope: sum(names.values()) for scope, names in counts.items()}
def test_every_design_has_all_netlists_and_a_trace():
    sources = sorted(p.stem for p in (HERE / "designs").glob("*.v"))
    assert DESIGNS == sources
    for design in sources:
        for flavour in synth.flavours_of(design):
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
    if QUICK:
        pytest.skip("resynthesis does not exercise korvel")
    version = _available_yosys()
    if version is None:
        pytest.skip("no Yosys installed")
    committed = _committed_yosys(design, "word")
    if not committed.startswith(version):
        pytest.skip(f"netlists were made by {committed}, this is {version}")
    source = HERE / "designs" / f"{design}.v"
    # The stock flows' netlists only with KORVEL_EXHAUSTIVE=1: five more Yosys runs each.
    flavours = [f for f in synth.flavours_of(design) if EXHAUSTIVE or f in synth.FLAVOURS]
    # Yosys runs as a subprocess: the flows can run side by side.
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        fresh = dict(zip(flavours, pool.map(
            lambda flavour: synth.synthesize([source], design, flavour, tmp_path)[0],
            flavours)))
    for flavour in flavours:
        assert synth.cell_counts(fresh[flavour], design) == \
            synth.cell_counts(NETLISTS / design / f"{flavour}.json", design), flavour


def _liberty_eval(function: str, pins: dict[str, int]) -> int:
    """Value of a Liberty function (`!`, `*`, `^`, `+`, parentheses, 0/1) for 0/1 pins."""
    tokens = function.replace("(", " ( ").replace(")", " ) ").replace("!", " ! ") \
        .replace("*", " * ").replace("+", " + ").replace("^", " ^ ").split()
    pos = 0

    def take():
        nonlocal pos
        pos += 1
        return tokens[pos - 1]

    def peek():
        return tokens[pos] if pos < len(tokens) else None

    def atom():
        tok = take()
        if tok == "!":
            return 1 - atom()
        if tok == "(":
            value = disjunction()
            assert take() == ")"
            return value
        return int(tok) if tok in ("0", "1") else pins[tok]

    def xor():
        value = atom()
        while peek() == "^":
            take()
            value ^= atom()
        return value

    def conjunction():
        value = xor()
        while peek() == "*":
            take()
            value &= xor()
        return value

    def disjunction():
        value = conjunction()
        while peek() == "+":
            take()
            value |= conjunction()
        return value

    result = disjunction()
    assert pos == len(tokens), function
    return result


def test_cell_library_file_is_generated_from_its_table():
    import make_liberty
    assert make_liberty.LIB_PATH.read_text() == make_liberty.liberty_text()


def test_cell_library_functions_match_korvel_cells(tmp_path):
    """Every combinational cell of the mapping library, exhaustively, in one netlist:
    the functions ABC maps with are the functions korvel simulates."""
    import make_liberty
    cells = [c for c in make_liberty.CELLS if c[0] != "DFFHQN"]
    width = max(len(inputs) for _, _, inputs, _ in cells)
    x_bits = list(range(2, 2 + width))
    next_net = 2 + width
    ports = {"x": {"direction": "input", "bits": x_bits}}
    netlist_cells = {}
    outputs = []
    for kind, name, inputs, functions in cells:
        conns = {pin: [x_bits[i]] for i, pin in enumerate(inputs)}
        for pin in functions:
            port = f"{kind}_{pin}"
            conns[pin] = [next_net]
            ports[port] = {"direction": "output", "bits": [next_net]}
            outputs.append((port, inputs, functions[pin]))
            next_net += 1
        netlist_cells[f"u_{kind}"] = {
            "hide_name": 0, "type": name + make_liberty.SUFFIX, "parameters": {}, "attributes": {},
            "port_directions": {p: ("input" if p in inputs else "output") for p in conns},
            "connections": conns,
        }
    module = {
        "attributes": {"top": 1}, "ports": ports, "cells": netlist_cells,
        "netnames": {n: {"hide_name": 0, "bits": p["bits"], "attributes": {}}
                     for n, p in ports.items()},
    }
    netlist = tmp_path / "cells.json"
    netlist.write_text(json.dumps({"creator": "korvel tests", "modules": {"cells": module}}))
    order = tmp_path / "cells.torder"
    order.write_text("module cells\n" + "".join(f"  cell {c}\n" for c in netlist_cells))
    d = korvel.HardwareDesign(str(netlist), str(order), {})
    wrong = []
    for x in range(1 << width):
        d.ports.x = x
        d.eval()
        for port, inputs, function in outputs:
            pins = {pin: (x >> i) & 1 for i, pin in enumerate(inputs)}
            expected = _liberty_eval(function, pins)
            got = int(getattr(d.ports, port)[0])
            if got != expected:
                wrong.append(f"{port} = {function} with {pins}: expected {expected}, got {got}")
    assert not wrong, "\n".join(wrong[:20])
