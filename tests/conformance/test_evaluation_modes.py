"""The activity-driven pass against the full sweep on every conformance netlist.

Two designs per netlist, one evaluated activity-driven (the default) and one by
the full sweep, take the same trace stimulus; after every cycle their outputs,
the pass count of their last settle, the nets changed by it and a digest of
their whole state (every net's value, forcing and rise/fall counts, every kept
level) must agree, and at the end their toggle counts.  The stimulus includes a
forced net and a `reset()` midway, so forcing, releasing and resetting are
covered too.  By default the first run of each trace is replayed on the netlists
of the restricted flows; with KORVEL_EXHAUSTIVE=1 every run, on the stock flows'
netlists too.
"""

from __future__ import annotations

import os

import pytest

from korvel import _engine

from test_conformance import CASES, _from_port, _to_port, _trace, open_design, synth

EXHAUSTIVE = bool(os.environ.get("KORVEL_EXHAUSTIVE"))


def _state(d, ports: dict, outputs) -> tuple:
    values = tuple(_from_port(getattr(d.ports, name), ports[name]["width"], "bits") for name in outputs)
    return values, _engine.settle_passes(d), sorted(_engine.settle_changes(d)), _engine.state_digest(d)


# The stock flows' netlists too with KORVEL_EXHAUSTIVE=1.
STOCK = [(d, f) for d in sorted({d for d, _ in CASES}) for f in synth.FLOWS] if EXHAUSTIVE else []


@pytest.mark.parametrize("design, flavour", CASES + STOCK)
def test_activity_matches_full_sweep(design, flavour):
    trace = _trace(design)
    ports = trace["ports"]
    for run in trace["runs"] if EXHAUSTIVE else trace["runs"][:1]:
        pair = {mode: open_design(design, flavour, ports) for mode in ("activity", "full")}
        _engine.set_evaluation(pair["full"], "full")
        assert _engine.evaluation(pair["activity"]) == "activity"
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
