"""Many stimuli at once: up to 64 independent copies ("lanes") of one design.

`BatchDesign` builds a `HardwareDesign` and simulates up to 64 copies of it
together, one bit per lane in every net: each lane behaves exactly as an
independent design given that lane's inputs (outputs, kept state, forcing,
toggle counts, settle passes and the failure to settle).
"""

from __future__ import annotations

import operator
import os
from collections.abc import Mapping
from typing import Any, Literal

import numpy

from . import _engine
from .korvel import HardwareDesign, PortConfig

__all__ = ["BatchDesign", "BatchPorts"]

_Path = str | os.PathLike[str]
_CellMapping = Mapping[str, tuple[str, Mapping[str, str] | None]]
_Category = Literal["rising", "falling", "total"]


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
    boolean port takes booleans, as `HardwareDesign`'s does).  Assigning an
    output raises ``AttributeError`` "Cannot set output port `y`"; an unknown
    name raises ``AttributeError``.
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
            raise AttributeError(name)
        return self.__batch.read_port(name)

    def __setattr__(self, name: str, value: Any) -> None:
        port = self.__ports.get(name)
        if port is None:
            raise AttributeError(f"Port `{name}` doesn't exist")
        direction, count, _ = port
        if direction != "input":
            raise AttributeError(f"Cannot set output port `{name}`")
        self.__batch.write_port(name, self._lane_values(name, value, count))

    def __delattr__(self, name: str) -> None:
        raise AttributeError("can't delete attribute")

    def __dir__(self) -> list[str]:
        return sorted(self.__ports)

    def _lane_values(self, name: str, value: Any, count: int) -> numpy.ndarray:
        lanes = self.__batch.lanes
        if count == 1 and numpy.ndim(value) == 1 and len(value) == lanes:
            value = numpy.reshape(value, (lanes, 1))
        source = numpy.broadcast_to(value, (lanes, count))
        dtype = self.__dtypes[name]
        out = numpy.empty((lanes, count), dtype=dtype)
        integers = source.dtype.kind in "biu" and dtype.kind in "iu"
        numpy.copyto(out, source, casting="unsafe" if integers else "same_kind")
        return out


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
                 cell_mapping: _CellMapping | None = None, *, lanes: int = 64, **keywords: Any) -> None:
        """Build the design as `HardwareDesign` does and ``lanes`` copies of it.

        Raises ``TypeError`` for a ``lanes`` that is not an int and ``ValueError``
        outside 1..64 (checked before the design is read); every other error is
        `HardwareDesign`'s.
        """
        count = _lane_count(lanes)
        self.design = HardwareDesign(netlist_path, torder_path, config, hierarchy_separator, top_module,
                                     cell_mapping, **keywords)
        self._batch = _engine.Batch(self.design, count)
        self.modules = list(self.design.modules)
        self.ports = BatchPorts(self._batch, _engine.port_table(self.design))

    @property
    def lanes(self) -> int:
        """The number of lanes."""
        return int(self._batch.lanes)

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
        self._batch.eval_clocked(cycles)

    def eval_reset_clocked(self, cycles: int | None = None) -> None:
        """Run ``cycles`` clock cycles (default 1) with the reset active in every lane."""
        self._batch.eval_reset_clocked(cycles)

    def stick_signal(self, net: int, val: int, lanes: int | None = None) -> None:
        """Force net ``net`` (its netlist id) to ``val`` in the lanes of the bit mask ``lanes``
        (bit i: lane i; None: every lane).  ``ValueError`` for a mask naming lanes the batch lacks."""
        self._batch.stick_signal(net, val, self._mask(lanes))

    def unstick_signal(self, net: int, lanes: int | None = None) -> None:
        """Release a forced net in the lanes of the bit mask ``lanes`` (None: every lane)."""
        self._batch.unstick_signal(net, self._mask(lanes))

    def is_port_input(self, name: str) -> bool:
        """Whether the port ``name`` is an input (as `HardwareDesign.is_port_input`)."""
        return self.design.is_port_input(name)

    def toggle_count(self, category: _Category = "total", by_net: bool = True,
                     per_lane: bool = False) -> dict[str, Any]:
        """Rises and falls per scope, as `HardwareDesign.toggle_count` gives them.

        Without ``per_lane`` every count is summed over the lanes; with it every
        count is a ``numpy.uint64`` array of shape ``(lanes,)``.
        """
        return self._batch.toggle_count(category, by_net, per_lane)

    def netlist(self) -> dict[str, Any]:
        """The netlist as a dictionary (as `HardwareDesign.netlist`)."""
        return self.design.netlist()

    def netlist_graph(self) -> Any:
        """The netlist as a networkx graph (as `HardwareDesign.netlist_graph`)."""
        return self.design.netlist_graph()

    def settle_passes(self) -> list[int]:
        """The passes each lane's most recent settle ran."""
        return self._batch.settle_passes()
