"""The compiled core of korvel: `HardwareDesign`, `Ports` and `PortConfig`.

A design is built from a Yosys JSON netlist of a flattened top module and the
cell order that Yosys's ``torder`` printed for it (`korvel.synth` writes both).
It has no notion of time: it moves from settled state to settled state, and
clocked behaviour comes from driving the configured clock between settlings.

Failures of the core reach Python as `RuntimeError` with the core's message
(for example "Port `x` doesn't exist", "No clock configured"); a few checks
raise `ValueError` or `AttributeError` directly, as each method states.
"""

import os
from collections.abc import Mapping, Sequence
from typing import Any, Literal, final

from typing_extensions import disjoint_base

_Path = str | os.PathLike[str]
_CellMapping = Mapping[str, tuple[str, Mapping[str, str] | None]]

@disjoint_base
class PortConfig:
    """How one top-level port is exposed; pass a dict of them as ``config``.

    - ``shape``: ``(1, n)`` splits the port's bits evenly over ``n`` array
      elements (element 0 holds the least significant bits); rows other than 1
      are rejected when the design is built (``ValueError``).
    - ``dtype``: NumPy element type of the port's array (default ``numpy.uint``);
      ``numpy.bool_`` with ``shape=(1, width)`` gives one bit per element.
    - ``clock`` / ``reset``: the port is the design's clock / reset input; both
      need ``polarity`` (the active level, 0 or 1) and a single-bit port.

    Only the Python types are checked here (``TypeError``; ``OverflowError`` for
    a polarity outside 0..255).  Changing a record later does not affect
    designs already built from it.

    Example::

        config = {"clk": PortConfig(clock=True, polarity=1),
                  "data": PortConfig(shape=(1, 4), dtype=numpy.uint8)}
    """

    shape: tuple[int, int]
    dtype: Any
    clock: bool
    reset: bool
    polarity: int | None
    def __new__(cls, shape: tuple[int, int] = ..., dtype: Any = None, clock: bool = False,
                reset: bool = False, polarity: int | None = None) -> PortConfig: ...

@final
class Ports:
    """The ports of a design, as attributes (``design.ports``); not instantiable.

    Reading an attribute returns the port's NumPy array, refreshed from the nets
    for an output port.  Assigning to an input port copies the value into its
    array (``numpy.copyto``: an int, a sequence or an array) and drives the nets;
    the design settles at the next ``eval``.  A value wider than the port's
    bits per element drives its low bits, with a `korvel.PortValueWarning`
    (``warnings.simplefilter("error", korvel.PortValueWarning)`` makes it an
    error).  Assigning to an output raises ``AttributeError`` "Cannot set output
    port `y`"; an unknown name raises ``AttributeError`` with a note listing the
    ports and close matches.  A port array of an element type without a bit
    conversion (e.g. float64) raises ``ValueError`` "Unsupported item type: ...".

    Example::

        design.ports.a = 7
        design.eval()
        print(int(design.ports.y[0]))
    """

    def __getattribute__(self, name: str, /) -> Any: ...
    def __setattr__(self, name: str, value: Any, /) -> None: ...
    def __delattr__(self, name: str, /) -> None: ...

@final
class HardwareDesign:
    """A simulated design: nets, cells in evaluation order, ports, toggle counts.

    ``HardwareDesign(netlist_path, torder_path, config)`` reads the JSON
    netlist and the order file, flattens the top module (the one marked top, or
    ``top_module``), and builds one cell record per cell.  ``config`` maps port
    names to `PortConfig`; ports without an entry get one element of
    ``numpy.uint``.  ``hierarchy_separator`` splits flattened names into scopes
    (default: the names' own hierarchy); ``cell_mapping`` maps other libraries'
    type names, with an optional pin map, onto korvel's cell kinds:
    ``{"MYAND": ("$_AND_", {"A1": "A", "A2": "B", "Z": "Y"})}``.

    Attributes kept in the instance dictionary: ``ports`` (the `Ports` object)
    and ``modules`` (the list of scope names, "" for the top level).

    ``undefined_bits`` (keyword only): ``"error"`` (default) refuses a netlist
    with undefined ("x", "z") bits; ``"zero"`` maps them to 0 first and prints
    their count on stderr (nothing when there are none).  A cell input with
    nothing connected (an empty bit list, or no entry) floats as an undefined
    bit does: refused ("Input `B` of cell `u` is not connected", reason
    "Unconnected", name the cell), or read as 0 and counted with ``"zero"``.
    A cell output with nothing connected (``.LO()``) is legal: its value goes
    nowhere.
    The ``RuntimeError`` of a design failure says what failed in its attributes
    ``kind`` ("TopModule", "MissingCell", "Cell", "Port", "MissingReset",
    "MissingClock", "MissingNet", "MissingPort", "Netlist", "DoubleAssign",
    "MultipleDrivers": a net driven by more than one cell, the message naming
    the first 8 such nets with their drivers),
    ``reason`` (for "Cell" and "Port": "Unsupported", "Direction",
    "Unconnected", "UndefinedBit" or "Shape", else None) and ``name`` (the cell, port or type
    name, direction, bit letter or net id concerned, else None); the
    ``AttributeError`` of a clock or reset port in ``kind`` ("NoNet", "Width")
    and ``port``.  Decide by these, not by the message.

    Raises ``RuntimeError`` for an unreadable or malformed netlist or order file
    (with line and column; a note names the file, and the likely mistake when
    the two files look swapped), a missing top module or cell, an unsupported
    cell type ("Unsupported cell `X`"), or a clock that is also the reset;
    ``AttributeError`` for a clock/reset wider than one bit; ``ValueError`` for
    a clock/reset without polarity.  A ``config`` key that names no port is
    ignored with a `korvel.KorvelWarning` naming it and the ports (a later
    "No clock configured" carries a note naming it too); so are a reset named
    active-low (``rst_n``) configured with polarity 1, and named signals that
    nothing drives (they read 0 forever).

    Example::

        design = HardwareDesign("top.json", "top.torder",
                                {"clk": PortConfig(clock=True, polarity=1)})
        design.ports.en = 1
        design.eval_clocked(10)
        print(design.toggle_count(by_net=False))
    """

    ports: Ports
    modules: list[str]
    @property
    def clock_port(self) -> str | None:
        """The name of the port configured as the clock, or None."""
    @property
    def reset_port(self) -> str | None:
        """The name of the port configured as the reset, or None."""
    def __new__(cls, netlist_path: _Path, torder_path: _Path, config: Mapping[str, PortConfig],
                hierarchy_separator: str | None = None, top_module: str | None = None,
                cell_mapping: _CellMapping | None = None, *,
                undefined_bits: Literal["error", "zero"] = "error",
                liberty: _Path | Sequence[_Path] | None = None) -> HardwareDesign: ...
    def reset(self) -> None:
        """Clear every net, kept clock level and toggle count, without evaluating."""
    def eval(self) -> None:
        """Settle the design: evaluate the cells in order until a pass changes no net."""
    def eval_clocked(self, cycles: int | None = None) -> None:
        """Run `cycles` clock cycles (default 1): drive the clock active, settle, back, settle.

        Raises ``RuntimeError`` "No clock configured" when the design has no clock.
        Ctrl-C (any signal handler that raises) stops the run at a cycle
        boundary within a few milliseconds, the completed cycles applied, and
        raises the handler's exception (``KeyboardInterrupt``).
        """
    def eval_reset_clocked(self, cycles: int | None = None) -> None:
        """Like `eval_clocked` with the reset held active during the cycles, released after.

        Raises ``RuntimeError`` "No reset configured" / "No clock configured".
        Interrupted as `eval_clocked` is, it releases the reset and settles first.
        """
    def stick_signal(self, net: int, val: int) -> None:
        """Force net id `net` to `val` (0 or 1); forced nets keep their value and count no toggles.

        To force by name, resolve it first:
        ``design.stick_signal(korvel.net_id(design, "u_core.q[3]"), 1)``
        (`BatchDesign.stick_signal` and `korvel.faults` take names directly).

        Raises ``RuntimeError`` for an unknown net ("Net `n` doesn't exist") or a
        value above 1 ("Couldn't convert `2` to a Bit, must be 0 or 1").
        """
    def unstick_signal(self, net: int) -> None:
        """Release a net forced by `stick_signal`; it keeps its value until driven.

        By name: ``design.unstick_signal(korvel.net_id(design, "u_core.q[3]"))``.
        """
    def is_port_input(self, name: str) -> bool:
        """True for an input port, False for an output; ``RuntimeError`` "Port `x` doesn't exist"."""
    def toggle_count(self, category: Literal["total", "rising", "falling"] | str = "total",
                     by_net: bool = True, kind: Literal["all", "functional", "glitch"] = "all",
                     group: Literal["name", "driver"] = "name") -> dict[str, Any]:
        """Signal changes since construction or `reset`, grouped by scope ("" is the top level).

        With ``by_net`` (default) ``{scope: {signal: count}}``, else ``{scope: count}``.
        ``category`` selects rising, falling or both ("total"); anything else
        raises ``ValueError`` "Invalid toggle category `x`".  ``kind`` counts
        every change ("all", the default), the functional ones (a net's settled
        value differs from its value at the previous settle) or the glitches
        (the rest).  ``group="driver"`` (with ``by_net=False``) counts every
        net once, in the scope of the cell driving it (top-level inputs at
        ""): its values add up to the design's total.
        """
    def netlist(self) -> dict[str, Any]:
        """The netlist as plain Python data (the Yosys JSON layout, top module's names flattened)."""
    def netlist_graph(self) -> Any:
        """A networkx ``DiGraph``: one node per cell and two port nodes, an edge per driven net.

        Needs networkx (``pip install korvel[graph]``); fails only this call without it.
        """
