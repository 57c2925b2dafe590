"""The activity-driven pass and the field settle against the full sweep on every conformance netlist.

Two designs per netlist, one evaluated activity-driven (the default) or by the
field settle, and one by the full sweep, take the same trace stimulus; after every cycle their outputs,
the pass count of their last settle, the nets changed by it and a digest of
their whole state (every net's value, forcing and rise/fall counts, every kept
level) must agree, and at the end their toggle counts.  The field settle runs
under the order file as written, reversed and shuffled.  The stimulus includes a
forced net and a `reset()` midway, so forcing, releasing and resetting are
covered too.  By default the first run of each trace is replayed on the netlists
of the restricted flows; with KORVEL_EXHAUSTIVE=1 every run, on the stock flows'
netlists too.
"""

from __future__ import annotations

import os
import pathlib
import random

import pytest

from korvel import _engine

from test_conformance import CASES, NETLISTS, _from_port, _to_port, _trace, open_design, synth

EXHAUSTIVE = bool(os.environ.get("KORVEL_EXHAUSTIVE"))


def _state(d, ports: dict, outputs) -> tuple:
    values = tuple(_from_port(getattr(d.ports, name), ports[name]["width"], "bits") for name in outputs)
    return values, _engine.settle_passes(d), sorted(_engine.settle_changes(d)), _engine.state_digest(d)


# The stock flows' netlists too with KORVEL_EXHAUSTIVE=1.
STOCK = [(d, f) for d in sorted({d for d, _ in CASES}) for f in synth.FLOWS] if EXHAUSTIVE else []


def _order_file(design: str, flavour: str, arrangement: str, tmp_path: pathlib.Path) -> pathlib.Path | None:
    """The committed order file (None), its cell lines reversed, or shuffled (a fixed seed)."""
    if arrangement == "torder":
        return None
    lines = (NETLISTS / design / f"{flavour}.torder").read_text().splitlines(keepends=True)
    cells = [k for k, line in enumerate(lines) if line.startswith("  cell ")]
    moved = [lines[k] for k in cells]
    if arrangement == "reversed":
        moved.reverse()
    else:
        random.Random(f"{design}/{flavour}").shuffle(moved)
    for k, line in zip(cells, moved):
        lines[k] = line
    path = tmp_path / f"{flavour}.{arrangement}.torder"
    path.write_text("".join(lines))
    return path


# The field settle under the order file as written, reversed (every connection's
# delay flips) and shuffled (delays differ per connection).
MODES = [("activity", "torder"), ("fields", "torder"), ("fields", "reversed"), ("fields", "shuffled")]


@pytest.mark.parametrize("mode, arrangement", MODES)
@pytest.mark.parametrize("design, flavour", CASES + STOCK)
def test_mode_matches_full_sweep(design, flavour, mode, arrangement, tmp_path):
    trace = _trace(design)
    ports = trace["ports"]
    order = _order_file(design, flavour, arrangement, tmp_path)
    for run in trace["runs"] if EXHAUSTIVE else trace["runs"][:1]:
        pair = {m: open_design(design, flavour, ports, order=order) for m in ("activity", "full")}
        _engine.set_evaluation(pair["full"], "full")
        assert _engine.evaluation(pair["activity"]) == "activity"
        _engine.set_evaluation(pair["activity"], mode)
        inputs = {name: [int(v, 16) for v in values] for name, values in run["inputs"].items()}
        forced = 2  # the lowest net id a Yosys netlist numbers
        for cycle in range(run["cycles"]):
            for d in pair.values():
                for name, values in inputs.items():
                    setattr(d.ports, name, _to_port(values[cycle], ports[name]["width"], "bits"))
                if cycle == run["cycles"] // 3:
                    d.stick_signal(forced, 1)
                if cycle == run["cycles"] // 3 + 5:
                    d.unstick_signal(forced)
                if cycle == run["cycles"] // 2:
                    d.reset()
                d.eval_clocked(1)
            got = {mode: _state(d, ports, run["outputs"]) for mode, d in pair.items()}
            assert got["activity"] == got["full"], f"{design}/{flavour} seed {run['seed']} cycle {cycle}"
        assert pair["activity"].toggle_count() == pair["full"].toggle_count()
