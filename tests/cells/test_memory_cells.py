"""Unmerged memory cells against the $mem_v2 Yosys collects from them, run by
Icarus Verilog with simlib.v (see memory_harness.py).

Random sizes, offsets, widths (beyond 64 bits too), both versions of every
cell, port counts, clocks and polarities, transparency, read resets, write
priorities and overlapping initialisations, in a shuffled cell order.  The
default run samples a few batches; KORVEL_EXHAUSTIVE=1 runs many more.
"""

from __future__ import annotations

import os
import random

import pytest

from memory_harness import available, describe, random_memory, run_batch

pytestmark = pytest.mark.skipif(not available(), reason="needs yosys, iverilog and Yosys's simlib.v")

EXHAUSTIVE = os.environ.get("KORVEL_EXHAUSTIVE") == "1"
BATCHES = 12 if EXHAUSTIVE else 2
MEMORIES = 12 if EXHAUSTIVE else 8
STEPS = 200 if EXHAUSTIVE else 80


@pytest.mark.parametrize("seed", range(BATCHES))
def test_unmerged_memories_match_collected_simlib(seed):
    rng = random.Random(seed)
    memories = [random_memory(rng, f"u{k}.mem") for k in range(MEMORIES)]
    res = run_batch(memories, STEPS, seed)
    detail = "\n".join(describe(m) for m in memories)
    assert not res.mismatches, f"{res.mismatch_count} mismatches:\n" + "\n".join(res.mismatches) + "\n" + detail
    print(f"{res.instances} memories, {res.steps} steps, {res.compared_bits} bits compared, "
          f"{res.undefined_bits} undefined, 0 mismatches")
