"""Designs with several clocks, run by `korvel.Clocks`, against their RTL in Icarus.

Each case gives the clocks' periods, phases and duty cycles, a reset time and,
per clock, the inputs driven at its falling (inactive) edges from a seeded
random draw.  Icarus runs the RTL of `clocks/designs/` with the same clocks
(blocking clock assignments, the inputs and the reset release written with
non-blocking assignments) and prints every output with `$strobe` at every
change of every clock.  korvel runs the committed netlists of the three
flavours (`clocks/regen.py`) and reads every output after every instant
(`Clocks.observe`); every bit Icarus knows (not x) must agree at every time.
Before the reset ends, registers Icarus holds at x may take an x clock edge
(`0 -> x` is a posedge) where korvel's start at 0 takes none: the comparison
starts when the reset is released.  The batch cases run one seed per lane and
compare each lane with its own Icarus run.
"""

from __future__ import annotations

import functools
import json
import pathlib
import random
import subprocess
import tempfile

import numpy
import pytest

import korvel
from korvel.clocks import _Clock, parse_time

HERE = pathlib.Path(__file__).resolve().parent / "clocks"
FLAVOURS = ("word", "gate", "asap7")

# design: clocks (as Clocks takes them), reset time, run time, inputs per clock
CASES = {
    # coprime periods, a phase and a duty cycle other than one half
    "afifo": ({"wclk": "7ns", "rclk": ("11ns", {"phase": "2ns", "duty": 0.4})}, "40ns", "600ns",
              {"wclk": ["winc", "wdata"], "rclk": ["rinc"]}),
    "sync2": ({"clk_a": "3ns", "clk_b": ("5ns", {"phase": "1ns"})}, "20ns", "300ns",
              {"clk_a": ["req"]}),
    "divider": ({"clk": "4ns"}, "20ns", "300ns", {"clk": ["d"]}),
    # clk_a's rising edges meet clk_b's at 6ns + 12k (both clocked the same instant)
    "gated": ({"clk_a": ("4ns", {"phase": "2ns"}), "clk_b": ("6ns", {"phase": "6ns", "duty": "2ns"})},
              "30ns", "300ns", {"clk_b": ["en"], "clk_a": ["d"]}),
}


def ports_of(design: str) -> dict[str, tuple[str, int]]:
    module = json.loads((HERE / "netlists" / design / "word.json").read_text())["modules"][design]
    return {name: (p["direction"], len(p["bits"])) for name, p in module["ports"].items()}


def stimulus(design: str, seed: int) -> dict[str, list[int]]:
    """Values of each clock's inputs, one per falling edge of that clock."""
    clocks, _, run, inputs = CASES[design]
    ports = ports_of(design)
    rng = random.Random(f"{design}/{seed}")
    out = {}
    for clock, names in inputs.items():
        spec = clocks[clock]
        period = parse_time(spec if isinstance(spec, str) else spec[0])
        edges = parse_time(run) // period + 2
        for name in names:
            out[name] = [rng.getrandbits(ports[name][1]) for _ in range(edges)]
    return out


def _clock_times(spec) -> tuple[int, int, int]:
    """(phase, high, low) in ps, as korvel.Clocks reads a clock's period, phase and duty."""
    c = _Clock("c", spec)
    return c.phase // 1000, c.high // 1000, (c.period - c.high) // 1000


def make_testbench(design: str, stim: dict[str, list[int]]) -> str:
    clocks, reset, run, inputs = CASES[design]
    ports = ports_of(design)
    outs = [n for n, (d, _) in ports.items() if d == "output"]
    lines = ["`timescale 1ps/1ps", "module tb;"]
    for clock in clocks:
        lines.append(f"  reg {clock} = 1'b0;")
    lines.append("  reg rst = 1'b1;")
    for name, (direction, width) in ports.items():
        if direction == "output":
            lines.append(f"  wire [{width - 1}:0] {name};")
        elif name not in clocks and name != "rst":
            lines.append(f"  reg [{width - 1}:0] {name} = 0;")
    lines.append(f"  {design} dut(" + ", ".join(f".{n}({n})" for n in ports) + ");")
    for clock, spec in clocks.items():
        phase, high, low = _clock_times(spec)
        lines.append(f"  initial begin #{phase}; forever begin {clock} = 1'b1; #{high}; {clock} = 1'b0; #{low}; end end")
    lines.append(f"  initial begin #{parse_time(reset) // 1000}; rst <= 1'b0; end")
    for clock, names in inputs.items():
        count = len(stim[names[0]])
        lines.append(f"  integer i_{clock} = 0;")
        for name in names:
            width = ports[name][1]
            lines.append(f"  reg [{width - 1}:0] s_{name} [0:{count - 1}];")
            lines.append("  initial begin " + " ".join(f"s_{name}[{i}] = {v};" for i, v in enumerate(stim[name])) + " end")
        body = " ".join(f"{name} <= s_{name}[i_{clock}];" for name in names)
        lines.append(f"  always @(negedge {clock}) begin if (i_{clock} < {count}) begin {body} end "
                     f"i_{clock} = i_{clock} + 1; end")
    sense = " or ".join(clocks)
    lines.append(f'  always @({sense}) $strobe("%0t' + " %b" * len(outs) + '", $time, ' + ", ".join(outs) + ");")
    lines.append(f"  initial begin #{parse_time(run) // 1000}; $finish; end")
    lines.append("endmodule")
    return "\n".join(lines) + "\n"


@functools.lru_cache(maxsize=None)
def icarus(design: str, seed: int) -> dict[int, list[str]]:
    """Every output (binary text, x where unknown) at every clock change, by time in fs."""
    stim = stimulus(design, seed)
    with tempfile.TemporaryDirectory(prefix="korvel-clocks-") as tmp:
        tmp = pathlib.Path(tmp)
        (tmp / "tb.v").write_text(make_testbench(design, stim))
        subprocess.run(["iverilog", "-g2012", "-o", "sim", "tb.v", str(HERE / "designs" / f"{design}.v")],
                       cwd=tmp, check=True)
        out = subprocess.run(["vvp", "-n", "sim"], cwd=tmp, check=True, capture_output=True, text=True).stdout
    end = parse_time(CASES[design][2])
    rows = {}
    for line in out.splitlines():
        fields = line.split()
        if fields and fields[0].isdigit() and int(fields[0]) * 1000 < end:
            rows[int(fields[0]) * 1000] = fields[1:]
    return rows


def agree(expected: list[str], got: list[int]) -> bool:
    for text, value in zip(expected, got):
        for i, ch in enumerate(reversed(text)):
            if ch in "01" and int(ch) != (value >> i) & 1:
                return False
    return True


def run_korvel(design: str, flavour: str, seeds: list[int]) -> list[dict[int, list[int]]]:
    """Runs the netlist with korvel.Clocks; one seed: a HardwareDesign, several: a BatchDesign
    with one seed per lane.  The outputs after every instant, per lane."""
    clocks_spec, reset, run, inputs = CASES[design]
    netlist = HERE / "netlists" / design
    args = (str(netlist / f"{flavour}.json"), str(netlist / f"{flavour}.torder"), {})
    batch = len(seeds) > 1
    dut = korvel.BatchDesign(*args, lanes=len(seeds)) if batch else korvel.HardwareDesign(*args)
    outs = [n for n, (d, _) in ports_of(design).items() if d == "output"]
    stims = [stimulus(design, s) for s in seeds]
    clocks = korvel.Clocks(dut, clocks_spec)
    for clock, names in inputs.items():
        clocks.apply(clock, {n: numpy.array([s[n] for s in stims]).T if batch else stims[0][n] for n in names})
    seen: list[dict[int, list[int]]] = [{} for _ in seeds]

    def observe(t: int) -> None:
        values = [getattr(dut.ports, n) for n in outs]
        for lane in range(len(seeds)):
            seen[lane][t] = [int(v[lane, 0] if batch else v[0]) for v in values]

    clocks.observe(observe)
    clocks.reset("rst", time=reset)
    clocks.run(parse_time(run) - clocks.now)
    return seen


def compare(design: str, seed: int, seen: dict[int, list[int]]) -> None:
    expected = icarus(design, seed)
    assert set(expected) <= set(seen), f"instants korvel did not run: {sorted(set(expected) - set(seen))[:5]}"
    assert set(seen) - set(expected) <= {0}
    outs = [n for n, (d, _) in ports_of(design).items() if d == "output"]
    released = parse_time(CASES[design][1])
    for t in sorted(expected):
        if t >= released and not agree(expected[t], seen[t]):
            got = [format(v, "b") for v in seen[t]]
            pytest.fail(f"{design} at {t / 1e6} ns: Icarus {dict(zip(outs, expected[t]))}, "
                        f"korvel {dict(zip(outs, got))}")


def _cases():
    return [(d, f) for d in sorted(CASES) for f in FLAVOURS]


@pytest.mark.parametrize(("design", "flavour"), _cases())
def test_every_output_at_every_edge(design, flavour):
    (seen,) = run_korvel(design, flavour, [0])
    compare(design, 0, seen)


@pytest.mark.parametrize(("design", "flavour"), _cases())
def test_batch_lanes(design, flavour):
    seeds = [1, 2, 3]
    for seed, seen in zip(seeds, run_korvel(design, flavour, seeds)):
        compare(design, seed, seen)
