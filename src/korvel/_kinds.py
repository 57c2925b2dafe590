"""What the engine's kind descriptions say about the built-in cell types.

The engine describes each kind once (type names, pins with direction, clock and
stored-state marks, model); the synthesis and netlist flows ask here instead of
keeping lists of their own.
"""

from __future__ import annotations

import functools

from . import _engine


@functools.cache
def kinds() -> tuple[dict, ...]:
    """Every built-in kind's description (`_engine.cell_kinds`)."""
    return tuple(_engine.cell_kinds())


# The Yosys models: gate-level cells (simcells.v) and word-level cells (simlib.v).
GATE_MODEL = "simcells.v"
WORD_MODEL = "simlib.v"


@functools.cache
def types_of(model: str) -> tuple[str, ...]:
    """The type names of the kinds `model` defines, sorted."""
    return tuple(sorted(name for k in kinds() if k["model"] == model for name in k["names"]))


@functools.cache
def storage_pins() -> tuple[tuple[str, str], ...]:
    """(type, pin) of every output that holds a cell's stored state: a flip-flop's or
    latch's ``Q``, sorted by type."""
    return tuple(sorted((name, pin[0]) for k in kinds() for pin in k["pins"] if pin[4] for name in k["names"]))


@functools.cache
def yosys_types() -> frozenset[str]:
    """The Yosys cell types korvel simulates, gate and word level."""
    return frozenset(types_of(GATE_MODEL) + types_of(WORD_MODEL))


def yosys_storage_pins() -> list[tuple[str, str]]:
    """`storage_pins` of the Yosys cells."""
    return [(t, pin) for t, pin in storage_pins() if t in yosys_types()]


@functools.cache
def state_types() -> frozenset[str]:
    """Every type whose cells keep state: flip-flops, latches and memories."""
    return frozenset(name for k in kinds() if k["keeps_state"] or any(pin[4] for pin in k["pins"])
                     for name in k["names"])
