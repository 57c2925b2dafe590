"""Signal names to net ids, for forcing nets by name.

`HardwareDesign.stick_signal` takes netlist net ids, as ``netlist()`` numbers
them.  `net_id` finds the id of one bit of a named signal:

- ``"u_core.q[3]"``: bit 3 of the signal ``q`` of scope ``u_core``, by the
  signal's declared index (so ``q[7:4]`` has bits 4 to 7);
- ``"u_core.flag"``: a single-bit signal as a whole;
- ``"count[0]"``: a top-level signal (no scope).

Example::

    design.stick_signal(korvel.net_id(design, "u_core.q[3]"), 1)
    batch.stick_signal("u_core.q[3]", 1, lanes=0b10)    # BatchDesign takes names itself

The names are read once per design from its netlist and kept while the
design lives.
"""

from __future__ import annotations

import re
import weakref
from typing import Any

from ._diagnostics import close_matches, listing, unknown_name_note

__all__ = ["net_id"]

# name -> (bits, declared index of bit 0, upto)
_Signals = dict[str, tuple[list[Any], int, bool]]
_cache: weakref.WeakKeyDictionary[Any, _Signals] = weakref.WeakKeyDictionary()
_INDEXED = re.compile(r"^(.*)\[(-?\d+)\]$")


def _design(design: Any) -> Any:
    inner = getattr(design, "design", None)  # a BatchDesign: its HardwareDesign
    return inner if inner is not None and hasattr(inner, "netlist") else design


def _signals(design: Any) -> _Signals:
    design = _design(design)
    try:
        return _cache[design]
    except (KeyError, TypeError):
        pass
    from .stimulus import top_module
    signals: _Signals = {}
    for name, net in top_module(design)["netnames"].items():
        signals[name] = (list(net["bits"]), int(net.get("offset", 0)), bool(net.get("upto", 0)))
    try:
        _cache[design] = signals
    except TypeError:  # not weakly referenceable: nothing kept
        pass
    return signals


def _unknown(name: str, signals: _Signals) -> ValueError:
    m = _INDEXED.match(name)
    base = m.group(1) if m else name
    scope, _, local = base.rpartition(".")
    # Close matches among the signals of the same scope, by their local
    # names: a design may name hundreds of thousands of signals, a scope only
    # a few of them.
    same_scope = {n.rpartition(".")[2]: n for n in signals if n.rpartition(".")[0] == scope}
    error = ValueError(f"No signal `{name}` in the design")
    if same_scope:
        close = [same_scope[c] for c in close_matches(local, same_scope)]
        hint = f"did you mean {' or '.join(f'`{c}`' for c in close)}? " if close else ""
        where = f" in scope `{scope}`" if scope else " at the top level"
        error.add_note(f"{hint}signals{where}: {listing(same_scope.values())}")
    else:
        scopes = sorted({n.rpartition(".")[0] for n in signals} - {""})
        error.add_note(unknown_name_note("scope", scope, scopes))
    return error


def net_id(design: Any, name: str) -> int:
    """The netlist id of the net `name` names: "scope.signal[bit]" or a single-bit "scope.signal".

    `design`: a `HardwareDesign` or a `BatchDesign`.  The id is what
    `HardwareDesign.stick_signal` and `unstick_signal` take.  Raises
    ``ValueError`` for a name no signal has (with close matches in a note), a
    multi-bit signal named without a bit, a bit the signal does not have, and
    a bit that is a constant rather than a net.
    """
    if not isinstance(name, str):
        raise TypeError(f"a signal name must be a str, not {type(name).__name__}")
    signals = _signals(design)
    found = signals.get(name)
    bit: int | None = None
    base = name
    if found is None:
        m = _INDEXED.match(name)
        if m is not None and m.group(1) in signals:
            base, bit = m.group(1), int(m.group(2))
            found = signals[base]
    if found is None:
        raise _unknown(name, signals)
    bits, offset, upto = found
    width = len(bits)
    declared = f"[{offset}] to [{offset + width - 1}]"
    if bit is None:
        if width != 1:
            raise ValueError(f"`{name}` has {width} bits: name one of them, as `{name}[{offset}]` "
                             f"(its bits are {declared})")
        position = 0
    else:
        position = bit - offset
        if upto:
            position = width - 1 - position
        if not 0 <= position < width:
            raise ValueError(f"`{base}` has no bit [{bit}]: its bits are {declared}")
    net = bits[position]
    if not isinstance(net, int):
        raise ValueError(f"`{name}` is the constant {net}, not a net: it cannot be forced")
    return net
