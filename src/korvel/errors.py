"""korvel's exception classes: the kind of a failure as data, its message for people.

The compiled classes raise these; each derives from the exception type the
failure always had (`DesignError` from `RuntimeError`, `ClockResetError` from
`AttributeError`), so ``except RuntimeError`` keeps working, and code that
needs to know what happened reads the attributes instead of the message.
"""

from __future__ import annotations

__all__ = ["DesignError", "ClockResetError"]


class DesignError(RuntimeError):
    """A design failure (construction, clocking, forcing, a port lookup).

    `kind` names it: ``"TopModule"``, ``"MissingCell"``, ``"Cell"``, ``"Port"``,
    ``"MissingReset"``, ``"MissingClock"``, ``"MissingNet"``, ``"MissingPort"``,
    ``"Netlist"`` or ``"DoubleAssign"``.  For ``"Cell"`` and ``"Port"``,
    `reason` says which: ``"Unsupported"`` (a cell type korvel does not know),
    ``"Direction"`` (a direction it does not support), ``"UndefinedBit"`` (an
    ``x`` or ``z`` bit where a net is expected) or ``"Shape"`` (a port
    configuration that does not fit the port); otherwise None.  `name` is the
    object concerned: a cell, port or type name, a direction, the bit letter
    (``"X"``, ``"Z"``) or a net id; None when there is none.
    """

    kind: str | None
    reason: str | None
    name: str | int | None

    def __init__(self, *args: object, kind: str | None = None, reason: str | None = None,
                 name: str | int | None = None) -> None:
        super().__init__(*args)
        self.kind = kind
        self.reason = reason
        self.name = name


class ClockResetError(AttributeError):
    """A port configured as the clock or the reset that cannot be one.

    `kind` is ``"NoNet"`` (the design has no signal of that name) or
    ``"Width"`` (the port is not one bit wide); `port` is its name.
    """

    kind: str | None
    port: str | None

    def __init__(self, *args: object, kind: str | None = None, port: str | None = None) -> None:
        super().__init__(*args)
        self.kind = kind
        self.port = port
