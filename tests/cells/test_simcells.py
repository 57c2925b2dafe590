"""Every cell type of Yosys's gate library against its simulation model.

Random instances of each type of simcells.v, driven by random stimulus that
toggles every input (clocks, enables, asynchronous set, reset and load
included), run in Icarus Verilog on simcells.v and in korvel, compared after
every step.  By default a sample of each family's polarity and reset-value
variants runs; KORVEL_EXHAUSTIVE=1 runs every variant with more instances and
steps.
"""

import random
import re
from collections import defaultdict

import pytest

import cell_harness as h

# Types whose meaning needs more than two values.
NOT_TWO_VALUED = {"$_TBUF_"}


def families(models) -> dict[str, list[str]]:
    """Family pattern (`$_DFF_???_`) -> its types: the polarity and value letters of a
    name are its variant, everything else its family."""
    out = defaultdict(list)
    for name in models:
        if name in NOT_TWO_VALUED:
            continue
        m = re.fullmatch(r"(\$_[A-Z0-9]+_)([PN01]+)_", name)
        key = m.group(1) + "?" * len(m.group(2)) + "_" if m else name
        out[key].append(name)
    return dict(out)


def chosen_types(models, rnd) -> list[str]:
    picked = []
    for key, names in sorted(families(models).items()):
        if h.exhaustive() or len(names) <= 3:
            picked += names
            continue
        # The all-positive, reset-to-0 variant, the all-negative one, and one more.
        first = min(names, key=lambda n: n.replace("P", "0").replace("N", "1"))
        last = max(names, key=lambda n: n.replace("P", "0").replace("N", "1"))
        rest = [n for n in names if n not in (first, last)]
        picked += [first, last, rnd.choice(rest)]
    return picked


MODELS = h.read_models(h.SIMCELLS)


def test_every_family_is_covered():
    """The families the tests sample are every two-valued type simcells.v defines."""
    fams = families(MODELS)
    assert {"$_DFF_?_", "$_DFF_???_", "$_DFFE_????_", "$_SDFFCE_????_", "$_ALDFFE_???_", "$_DFFSRE_????_",
            "$_DLATCH_?_", "$_DLATCH_???_", "$_DLATCHSR_???_", "$_SR_??_", "$_MUX16_", "$_OAI4_"} <= set(fams)
    assert sum(len(v) for v in fams.values()) == len(MODELS) - len(NOT_TWO_VALUED & set(MODELS))


@pytest.mark.parametrize("seed", [1, 2])
def test_gate_library_matches_simcells(seed):
    rnd = random.Random(seed)
    copies, steps = (4, 400) if h.exhaustive() else (2, 120)
    instances = [h.Instance.of_model(t, MODELS[t]) for t in chosen_types(MODELS, rnd) for _ in range(copies)]
    rnd.shuffle(instances)
    wrong = h.Bench(instances, steps=steps, seed=seed).compare()
    by_type = defaultdict(list)
    for m in wrong:
        by_type[m.type].append(m)
    report = [f"{t}: {len(ms)} mismatches, first: {ms[0]}" for t, ms in sorted(by_type.items())]
    assert not wrong, "\n".join(report)


def test_every_two_valued_type_loads(tmp_path):
    """One instance of every two-valued type of simcells.v (every variant, not a
    sample) builds, and `$_FF_` (behind a define in simcells.v) too."""
    types = [t for fam in families(MODELS).values() for t in fam]
    instances = [h.Instance.of_model(t, MODELS[t]) for t in types]
    instances.append(h.Instance("$_FF_", {"D": ("input", 1), "Q": ("output", 1)}))
    bench = h.Bench(instances, steps=1, seed=0)
    outs = bench.run_korvel(tmp_path)
    assert len(outs[0]) == len(types) + 1
