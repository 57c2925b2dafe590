"""Many stimuli at once: up to 64 independent copies ("lanes") of one design.

`BatchDesign` builds a `HardwareDesign` and simulates up to 64 copies of it
together, one bit per lane in every net: each lane behaves exactly as an
independent design given that lane's inputs (outputs, kept state, forcing,
toggle counts, settle passes and the failure to settle).
"""

from __future__ import annotations

import operator
import os
import warnings
from collections.abc import Mapping
from typing import Any, Literal

import numpy

from . import _engine
from ._diagnostics import (PortValueWarning, unfit_port_value_message, unknown_name_note, unmatched_keys_note,
                           values_note)
from .korvel import HardwareDesign, PortConfig
from .names import net_id

__all__ = ["BatchDesign", "BatchPorts"]

_Path = str | os.PathLike[str]
_CellMapping = Mapping[str, tuple[str, Mapping[str, str] | None]]
_Category = Literal["rising", "falling", "total"]
_Kind = Literal["all", "functional", "glitch"]
_Group = Literal["name", "driver"]


def _lane_count(lanes: object) -> int:
    if isinstance(lanes, bool):
        raise TypeError("argument 'lanes': 'bool' object cannot be cast as 'int'")
    try:
        count = operator.index(lanes)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"argument 'lanes': '{type(lanes).__name__}' object cannot be cast as 'int'") from None
    if not 1 <= count <= 64:
        raise ValueError(f"lanes must be between 1 and 64, not {count}")
    return count


class BatchPorts:
    """The ports of a `BatchDesign`, as attributes (``batch.ports``).

    Reading a port gives a NumPy array of shape ``(lanes, count)``: row ``i`` is
    what ``design.ports.NAME`` of lane ``i``'s own design would give (an output
    read from the nets, an input as last written), in the port's element type.

    Assigning an input drives it in every lane.  The value goes through
    ``numpy.broadcast_to(value, (lanes, count))``; a one-dimensional value of
    length ``lanes`` for a port of one element gives one value per lane.
    Integers convert to an integer element type by their two's complement bits
    (``-1`` drives all ones); everything else follows ``numpy.copyto`` (so a
    boolean port takes booleans, as `HardwareDesign`'s does).  An integer wider
    than the port's bits per element drives its low bits, with a
    `korvel.PortValueWarning`.  Assigning an output raises ``AttributeError``
    "Cannot set output port `y`"; an unknown name raises ``AttributeError``
    with a note listing the ports and close matches.
    """

    __slots__ = ("_BatchPorts__batch", "_BatchPorts__ports", "_BatchPorts__dtypes")
    __batch: _engine.Batch
    __ports: dict[str, tuple[str, int, int]]
    __dtypes: dict[str, numpy.dtype[Any]]

    def __init__(self, batch: _engine.Batch, ports: Mapping[str, tuple[str, int, int]]) -> None:
        object.__setattr__(self, "_BatchPorts__batch", batch)
        object.__setattr__(self, "_BatchPorts__ports", dict(ports))
        object.__setattr__(self, "_BatchPorts__dtypes",
                           {name: batch.read_port(name).dtype for name, port in ports.items() if port[0] == "input"})

    def __getattr__(self, name: str) -> numpy.ndarray:
        if name not in self.__ports:
            error = AttributeError(name)
            if not name.startswith("_"):  # not the special names Python and libraries probe for
                error.add_note(unknown_name_note("port", name, list(self.__ports)))
            raise error
        return self.__batch.read_port(name)

    def __setattr__(self, name: str, value: Any) -> None:
        port = self.__ports.get(name)
        if port is None:
            error = AttributeError(f"Port `{name}` doesn't exist")
            error.add_note(unknown_name_note("port", name, list(self.__ports)))
            raise error
        direction, count, _ = port
        if direction != "input":
            raise AttributeError(f"Cannot set output port `{name}`")
        try:
            values = self._lane_values(name, value, count, port[2])
        except (TypeError, ValueError, OverflowError) as e:   # NumPy's error, with what the port takes
            e.add_note(values_note(name, value, self.__dtypes[name], count, port[2], self.__batch.lanes))
            raise
        self.__batch.write_port(name, values)

    def __delattr__(self, name: str) -> None:
        raise AttributeError("can't delete attribute")

    def __dir__(self) -> list[str]:
        return sorted(self.__ports)

    def _lane_values(self, name: str, value: Any, count: int, width: int) -> numpy.ndarray:
        lanes = self.__batch.lanes
        if count == 1 and numpy.ndim(value) == 1 and len(value) == lanes:
            value = numpy.reshape(value, (lanes, 1))
        source = numpy.broadcast_to(value, (lanes, count))
        dtype = self.__dtypes[name]
        out = numpy.empty((lanes, count), dtype=dtype)
        integers = source.dtype.kind in "biu" and dtype.kind in "iu"
        if dtype.kind in "iu" and source.dtype.kind in "iuO" and 0 < width < 8 * dtype.itemsize:
            _warn_unfit(name, source, count, width)
        numpy.copyto(out, source, casting="unsafe" if integers else "same_kind")
        return out


def _warn_unfit(name: str, source: numpy.ndarray, count: int, width: int) -> None:
    """Warn (`korvel.PortValueWarning`) when a value needs more than the port's
    `width` bits per element; the lanes take its low bits, as `HardwareDesign`'s do."""
    low, high = -(1 << (width - 1)), (1 << width) - 1
    try:
        bad = numpy.argwhere((source < low) | (source > high))
    except TypeError:  # objects that are no numbers: numpy.copyto reports them
        return
    if len(bad):
        lane, k = (int(i) for i in bad[0])
        warnings.warn(unfit_port_value_message(name, source[lane, k], k, count, width, True),
                      PortValueWarning, stacklevel=4)


class BatchDesign:
    """Up to 64 copies ("lanes") of one design, each given its own inputs, simulated at once.

    The constructor takes `HardwareDesign`'s arguments, keyword-only ones such
    as ``liberty`` (cell kinds from Liberty files) included, and raises its
    errors, plus ``lanes`` (1 to 64).  Every lane starts as a freshly built design and
    behaves exactly as an independent `HardwareDesign` driven with that lane's
    inputs; the methods mean per lane what `HardwareDesign`'s mean.  A call in
    which some lanes do not settle completes in the other lanes and then raises
    `RuntimeError` with the message the lowest failing lane's own design would
    give, an attribute ``lanes`` (the failing lanes, sorted) and a note naming
    them.

    Attributes: ``lanes``, ``modules`` (the scope names, as `HardwareDesign`'s),
    ``ports`` (`BatchPorts`: arrays of shape ``(lanes, count)``) and ``design``
    (the `HardwareDesign` built for it; its own state is separate from every lane's).

    Example::

        batch = korvel.BatchDesign("demo.json", "demo.torder", config, lanes=64)
        batch.eval_reset_clocked(1)
        batch.ports.en = 1                     # every lane
        batch.ports.a = numpy.arange(64)       # lane i gets a = i
        batch.eval_clocked(3)
        print(batch.ports.count[:, 0])         # one count per lane
    """

    modules: list[str]
    ports: BatchPorts
    design: HardwareDesign

    def __init__(self, netlist_path: _Path, torder_path: _Path, config: Mapping[str, PortConfig],
                 hierarchy_separator: str | None = None, top_module: str | None = None,
                 cell_mapping: _CellMapping | None = None, *, lanes: int = 64,
                 functional_counts: bool = False, **keywords: Any) -> None:
        """Build the design as `HardwareDesign` does and ``lanes`` copies of it.

        With ``functional_counts`` the lanes also count functional changes, so
        that `toggle_count` gives ``kind="functional"`` and ``kind="glitch"``
        (it makes a clock cycle about 8% longer, a single design's about 7%).
        Raises ``TypeError`` for a ``lanes`` that is not an int and ``ValueError``
        outside 1..64 (checked before the design is read); every other error is
        `HardwareDesign`'s.
        """
        count = _lane_count(lanes)
        self.design = HardwareDesign(netlist_path, torder_path, config, hierarchy_separator, top_module,
                                     cell_mapping, **keywords)
        self._batch = _engine.Batch(self.design, count, bool(functional_counts))
        self.modules = list(self.design.modules)
        table = _engine.port_table(self.design)
        self.ports = BatchPorts(self._batch, table)
        # Keys that named no port (the design warned about them): named again
        # beside a missing clock or reset.
        self._unmatched = sorted(key for key in config if key not in table)

    @property
    def lanes(self) -> int:
        """The number of lanes."""
        return int(self._batch.lanes)

    @property
    def clock_port(self) -> str | None:
        """The name of the port configured as the clock, or None."""
        return self.design.clock_port

    @property
    def reset_port(self) -> str | None:
        """The name of the port configured as the reset, or None."""
        return self.design.reset_port

    def __repr__(self) -> str:
        return f"<korvel.BatchDesign of {self.lanes} lanes, top module {_engine.top_module(self.design)}>"

    def _mask(self, lanes: int | None) -> int:
        return (1 << self.lanes) - 1 if lanes is None else lanes

    def reset(self) -> None:
        """Put every lane back into the state of a freshly built design (port arrays keep their values)."""
        self._batch.reset()

    def eval(self) -> None:
        """Settle every lane."""
        self._batch.eval()

    def eval_clocked(self, cycles: int | None = None) -> None:
        """Run ``cycles`` clock cycles (default 1) in every lane."""
        try:
            self._batch.eval_clocked(cycles)
        except RuntimeError as e:
            self._note_unmatched(e, reset=False)
            raise

    def eval_reset_clocked(self, cycles: int | None = None) -> None:
        """Run ``cycles`` clock cycles (default 1) with the reset active in every lane."""
        try:
            self._batch.eval_reset_clocked(cycles)
        except RuntimeError as e:
            self._note_unmatched(e, reset=True)
            raise

    def _note_unmatched(self, error: RuntimeError, reset: bool) -> None:
        """Beside "No clock configured" (or reset), the configuration keys that named no port."""
        clock_port, reset_port = _engine.clock_and_reset(self.design)
        if self._unmatched and (clock_port is None or (reset and reset_port is None)):
            error.add_note(unmatched_keys_note(self._unmatched))

    def stick_signal(self, net: int | str, val: int, lanes: int | None = None) -> None:
        """Force a net to ``val`` in the lanes of the bit mask ``lanes`` (bit i: lane i; None: every lane).

        ``net`` is its netlist id or a signal name, "scope.signal[bit]" or a
        single-bit "scope.signal" (`korvel.net_id`).  ``ValueError`` for a mask
        naming lanes the batch lacks and for a name that names no net.
        """
        self._batch.stick_signal(self._net(net), val, self._mask(lanes))

    def unstick_signal(self, net: int | str, lanes: int | None = None) -> None:
        """Release a forced net (id or name, as `stick_signal`) in the lanes of ``lanes`` (None: every lane)."""
        self._batch.unstick_signal(self._net(net), self._mask(lanes))

    def _net(self, net: int | str) -> int:
        return net_id(self.design, net) if isinstance(net, str) else net

    def is_port_input(self, name: str) -> bool:
        """Whether the port ``name`` is an input (as `HardwareDesign.is_port_input`)."""
        return self.design.is_port_input(name)

    def toggle_count(self, category: _Category = "total", by_net: bool = True,
                     per_lane: bool = False, kind: _Kind = "all", group: _Group = "name") -> dict[str, Any]:
        """Rises and falls per scope, as `HardwareDesign.toggle_count` gives them.

        Without ``per_lane`` every count is summed over the lanes; with it every
        count is a ``numpy.uint64`` array of shape ``(lanes,)``.  ``kind`` and
        ``group`` choose what is counted and how nets are grouped, as for
        `HardwareDesign.toggle_count`; each lane's counts are those its own
        design would give.  ``kind`` other than ``"all"`` needs a batch built
        with ``functional_counts=True`` (``ValueError`` otherwise).
        """
        return self._batch.toggle_count(category, by_net, per_lane, kind, group)

    def netlist(self) -> dict[str, Any]:
        """The netlist as a dictionary (as `HardwareDesign.netlist`)."""
        return self.design.netlist()

    def netlist_graph(self) -> Any:
        """The netlist as a networkx graph (as `HardwareDesign.netlist_graph`)."""
        return self.design.netlist_graph()

    def settle_passes(self) -> list[int]:
        """The passes each lane's most recent settle ran."""
        return self._batch.settle_passes()
