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


@functools.cache
def storage_pins() -> tuple[tuple[str, str], ...]:
    """(type, pin) of every output that holds a cell's stored state: a flip-flop's or
    latch's ``Q``, sorted by type."""
    return tuple(sorted((name, pin[0]) for k in kinds() for pin in k["pins"] if pin[4] for name in k["names"]))


@functools.cache
def state_types() -> frozenset[str]:
    """Every type whose cells keep state: flip-flops, latches and memories."""
    return frozenset(name for k in kinds() if k["keeps_state"] or any(pin[4] for pin in k["pins"])
                     for name in k["names"])
