"""Every lane of a BatchDesign against an independent HardwareDesign per lane.

For each case a BatchDesign of N lanes and N HardwareDesigns of the same
conformance netlist take a different random stimulus per lane (every input,
`rst` included, a new value every cycle).  After every cycle each lane's ports,
`Batch.state_digest(lane)` (every net's value, forcing and rise/fall counts,
every kept level) and the passes of its last settle must equal its own
design's; toggle counts, per lane and summed over the lanes, are compared
before a midway `reset()` and at the end.  Midway, nets are forced in some
lanes and released in fewer (the single designs of those lanes are forced the
same way).  By default a sample of designs and lane counts on all three
flavours and a few netlists of the stock flows runs ~20 cycles;
KORVEL_EXHAUSTIVE=1 runs every design through every flow with 64 and 13 lanes
for more cycles; under KORVEL_QUICK one case per flavour, shorter.  A few
cases (memories, word cells) give most lanes lane 0's stimulus, so that lanes
that agree share evaluations of the cells run lane by lane.
"""

from __future__ import annotations

import dataclasses
import os
import zlib

import numpy
import pytest

import korvel
from korvel import _engine

from test_conformance import NETLISTS, QUICK, _config, _to_port, _trace, has_undefined_bits, open_design, synth

EXHAUSTIVE = bool(os.environ.get("KORVEL_EXHAUSTIVE"))


@dataclasses.dataclass(frozen=True)
class Case:
    design: str
    lanes: int
    wide: str = "bits"             # layout of ports over 64 bits (test_conformance.WIDE_LAYOUTS)
    mode: str = "activity"         # evaluation mode of the batch (the single designs stay activity-driven)
    reset_method: bool = False     # rst is the configured reset, run through eval_reset_clocked
    alike: bool = False            # lanes take lane 0's stimulus but for a few lanes now and then

    def __str__(self) -> str:
        extra = [self.wide] if self.wide != "bits" else []
        extra += [self.mode] if self.mode != "activity" else []
        extra += ["reset"] if self.reset_method else []
        extra += ["alike"] if self.alike else []
        return "-".join([self.design, str(self.lanes), *extra])


SAMPLE = [
    Case("counter_en", 64),
    Case("cpu", 13, reset_method=True),
    Case("cmp100", 5),
    Case("cmp100", 3, wide="nibbles"),
    Case("regfile", 1),
    Case("muldiv", 7, mode="full"),
    Case("fsm", 33),
]
# (case, flavour): the sample on the three flavours, plus by default a few netlists of
# the stock flows (latches, memories with initial contents); every design through
# every flow it has under KORVEL_EXHAUSTIVE.
if QUICK:
    PAIRS = [(SAMPLE[0], f) for f in synth.FLAVOURS]
    CYCLES = 8
elif EXHAUSTIVE:
    PAIRS = [(c, f) for c in SAMPLE for f in synth.FLAVOURS]
    PAIRS += [(Case(d, lanes), f) for d in sorted(p.name for p in NETLISTS.iterdir()) for lanes in (64, 13)
              for f in synth.flavours_of(d)]
    CYCLES = 60
else:
    PAIRS = [(c, f) for c in SAMPLE for f in synth.FLAVOURS]
    PAIRS += [(Case("latches", 9), "plain"), (Case("mem_init", 64), "word"), (Case("mem_sync", 17), "keepmem")]
    CYCLES = 20
if not QUICK:
    # Memories and word cells with most lanes alike (lanes share evaluations where they agree).
    PAIRS += [(Case("regfile", 64, alike=True), "keepmem"), (Case("mem_sync", 13, alike=True), "keepmem"),
              (Case("cpu", 64, alike=True), "word")]


def _stimulus(ports: dict, lanes: int, cycles: int, seed: int) -> dict[str, list[list[int]]]:
    """stimulus[port][cycle][lane]: random values for every input but clk (rst set 1 in 8)."""
    rng = numpy.random.default_rng(seed)
    out = {}
    for name, port in ports.items():
        if port["direction"] != "input" or name == "clk":
            continue
        width = port["width"]
        if name == "rst":
            out[name] = [[int(rng.random() < 0.125) for _ in range(lanes)] for _ in range(cycles)]
        else:
            out[name] = [[int.from_bytes(rng.bytes((width + 7) // 8), "little") & ((1 << width) - 1)
                          for _ in range(lanes)] for _ in range(cycles)]
    return out


def _mostly_alike(stimulus: dict, seed: int) -> dict:
    """Every lane takes lane 0's values, but for lanes 3, 8, 13, ... on about one cycle in three."""
    rng = numpy.random.default_rng(seed)
    out = {}
    for name, cycles in stimulus.items():
        out[name] = [[v if lane % 5 == 3 and rng.random() < 0.35 else values[0] for lane, v in enumerate(values)]
                     for values in cycles]
    return out


def _forced_nets(design: korvel.HardwareDesign) -> list[int]:
    """The lowest net id Yosys numbers and bit 0 of the first output port."""
    module = next(m for m in design.netlist()["modules"].values())
    outputs = [p for p in module["ports"].values() if p["direction"] == "output"]
    return [2, outputs[0]["bits"][0]]


def _lanes_of(mask: int) -> list[int]:
    return [lane for lane in range(64) if mask >> lane & 1]


def _snapshot(batch: korvel.BatchDesign, singles: list, names: list[str]):
    arrays = {name: getattr(batch.ports, name) for name in names}
    passes = batch.settle_passes()
    got = [(tuple(tuple(int(v) for v in arrays[name][lane]) for name in names),
            batch._batch.state_digest(lane), passes[lane]) for lane in range(batch.lanes)]
    want = [(tuple(tuple(int(v) for v in getattr(d.ports, name)) for name in names),
             _engine.state_digest(d), _engine.settle_passes(d)) for d in singles]
    return got, want


def _check_toggles(batch: korvel.BatchDesign, singles: list, label: str) -> None:
    for category in ("rising", "falling", "total"):
        for by_net in (True, False):
            each = [d.toggle_count(category, by_net) for d in singles]
            per_lane = batch.toggle_count(category, by_net, per_lane=True)
            summed = batch.toggle_count(category, by_net)
            if by_net:
                flat = {(s, n): v for s, sig in per_lane.items() for n, v in sig.items()}
                want = {(s, n): [e[s][n] for e in each] for s, sig in each[0].items() for n in sig}
                total = {s: {n: sum(e[s][n] for e in each) for n in sig} for s, sig in each[0].items()}
            else:
                flat = dict(per_lane)
                want = {s: [e[s] for e in each] for s in each[0]}
                total = {s: sum(e[s] for e in each) for s in each[0]}
            assert {k: v.tolist() for k, v in flat.items()} == want, f"{label}: per-lane {category} counts"
            assert all(v.dtype == numpy.uint64 and v.shape == (batch.lanes,) for v in flat.values())
            assert summed == total, f"{label}: summed {category} counts"


@pytest.mark.parametrize("case,flavour", PAIRS, ids=[f"{c}-{f}" for c, f in PAIRS])
def test_every_lane_matches_its_own_design(case: Case, flavour: str) -> None:
    trace = _trace(case.design)
    ports = trace["ports"]
    lanes = case.lanes
    singles = [open_design(case.design, flavour, ports, reset_method=case.reset_method, wide=case.wide)
               for _ in range(lanes)]
    config = _config(ports, case.wide)
    if case.reset_method:
        config["rst"] = korvel.PortConfig(reset=True, polarity=1)
    netlist = NETLISTS / case.design / f"{flavour}.json"
    undefined = {"undefined_bits": "zero"} if has_undefined_bits(netlist) else {}
    batch = korvel.BatchDesign(netlist, NETLISTS / case.design / f"{flavour}.torder", config, lanes=lanes,
                               **undefined)
    batch._batch.set_evaluation(case.mode)
    assert batch._batch.evaluation() == case.mode

    stimulus = _stimulus(ports, lanes, CYCLES, seed=zlib.crc32(f"{case}/{flavour}".encode()))
    if case.alike:
        stimulus = _mostly_alike(stimulus, seed=lanes)
    driven = {name: values for name, values in stimulus.items() if not (case.reset_method and name == "rst")}
    names = sorted(ports)
    forced = _forced_nets(singles[0])
    all_lanes = (1 << lanes) - 1
    stuck = all_lanes & 0x5555_5555_5555_5555 if lanes > 1 else 1      # lanes 0, 2, 4, ...
    released = stuck & 0x1111_1111_1111_1111                           # lanes 0, 4, 8, ...
    reset_at = CYCLES * 2 // 3

    for cycle in range(CYCLES):
        label = f"{case}/{flavour} cycle {cycle}"
        for name, values in driven.items():
            width = ports[name]["width"]
            arrays = [_to_port(v, width, case.wide) for v in values[cycle]]
            for d, value in zip(singles, arrays):
                setattr(d.ports, name, value)
            setattr(batch.ports, name, numpy.stack(arrays) if width > 64
                    else numpy.array(values[cycle], dtype=numpy.uint64))
        if cycle == CYCLES // 3:
            batch.stick_signal(forced[0], 1, stuck)
            batch.stick_signal(forced[1], 0, stuck)
            for lane in _lanes_of(stuck):
                singles[lane].stick_signal(forced[0], 1)
                singles[lane].stick_signal(forced[1], 0)
        if cycle == CYCLES // 3 + 3:
            batch.unstick_signal(forced[0], released)
            for lane in _lanes_of(released):
                singles[lane].unstick_signal(forced[0])
        if cycle == reset_at:
            _check_toggles(batch, singles, label)
            batch.reset()
            for d in singles:
                d.reset()
        if case.reset_method and (cycle == 0 or cycle == reset_at):
            batch.eval_reset_clocked(1)
            for d in singles:
                d.eval_reset_clocked(1)
        else:
            batch.eval_clocked(1)
            for d in singles:
                d.eval_clocked(1)
        got, want = _snapshot(batch, singles, names)
        for lane in range(lanes):
            assert got[lane] == want[lane], f"{label} lane {lane} (ports {names}, digest, passes)"
    _check_toggles(batch, singles, f"{case}/{flavour} end")
