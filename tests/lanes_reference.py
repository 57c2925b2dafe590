"""`ReferenceBatch`: the interface of `korvel.BatchDesign` over independent HardwareDesigns.

Lane i is a HardwareDesign of its own, so the batch is slow but plainly right:
the oracle the fault-grading tests compare `korvel.BatchDesign` and
`korvel.faults` with, and a stand-in where the compiled batch is missing.
"""

from __future__ import annotations

from typing import Any

import numpy as np

import korvel
from korvel import _engine


class _Ports:
    def __init__(self, batch: ReferenceBatch):
        object.__setattr__(self, "_batch", batch)

    def __getattr__(self, name: str) -> np.ndarray:
        designs = object.__getattribute__(self, "_batch")._designs
        return np.stack([np.array(getattr(d.ports, name)) for d in designs])

    def __setattr__(self, name: str, value: Any) -> None:
        batch = object.__getattribute__(self, "_batch")
        designs = batch._designs
        first = getattr(designs[0].ports, name)  # AttributeError for an unknown port
        count = first.shape[-1]
        value = np.asarray(value)
        if value.dtype.kind in "iub":
            value = value.astype(first.dtype)
        if count == 1 and value.ndim == 1 and value.shape[0] == batch.lanes:
            value = value.reshape(batch.lanes, 1)
        per_lane = np.broadcast_to(value, (batch.lanes, count))
        for d, row in zip(designs, per_lane):
            setattr(d.ports, name, row)


class ReferenceBatch:
    """`lanes` HardwareDesigns behind the `korvel.BatchDesign` interface."""

    def __init__(self, netlist_path, torder_path, config, hierarchy_separator=None, top_module=None,
                 cell_mapping=None, *, lanes: int = 64, **keywords):
        if not isinstance(lanes, int) or isinstance(lanes, bool):
            raise TypeError(f"lanes must be an int, not {type(lanes).__name__}")
        if not 1 <= lanes <= 64:
            raise ValueError(f"lanes must be 1..64, not {lanes}")
        self.config = dict(config)
        self._designs = [korvel.HardwareDesign(netlist_path, torder_path, config, hierarchy_separator,
                                               top_module, cell_mapping, **keywords) for _ in range(lanes)]
        self.design = self._designs[0]
        self.lanes = lanes
        self.modules = self.design.modules
        self.ports = _Ports(self)

    def _each(self, call) -> None:
        failed: list[tuple[int, RuntimeError]] = []
        for lane, d in enumerate(self._designs):
            try:
                call(d)
            except RuntimeError as e:
                failed.append((lane, e))
        if failed:
            error = RuntimeError(str(failed[0][1]))
            error.lanes = [lane for lane, _ in failed]  # type: ignore[attr-defined]
            error.add_note(f"lanes that failed: {', '.join(str(lane) for lane, _ in failed)}")
            raise error

    def _selected(self, lanes: int | None) -> list[Any]:
        if lanes is None:
            return self._designs
        return [d for i, d in enumerate(self._designs) if lanes >> i & 1]

    def reset(self) -> None:
        for d in self._designs:
            d.reset()

    def eval(self) -> None:
        self._each(lambda d: d.eval())

    def eval_clocked(self, cycles: int | None = None) -> None:
        self._each(lambda d: d.eval_clocked(cycles))

    def eval_reset_clocked(self, cycles: int | None = None) -> None:
        self._each(lambda d: d.eval_reset_clocked(cycles))

    def stick_signal(self, net: int, val: int, lanes: int | None = None) -> None:
        for d in self._selected(lanes):
            d.stick_signal(net, val)

    def unstick_signal(self, net: int, lanes: int | None = None) -> None:
        for d in self._selected(lanes):
            d.unstick_signal(net)

    def is_port_input(self, name: str) -> bool:
        return self.design.is_port_input(name)

    def toggle_count(self, category: str = "total", by_net: bool = True, per_lane: bool = False) -> dict:
        counts = [d.toggle_count(category, by_net) for d in self._designs]

        def merge(parts: list[Any]) -> Any:
            if isinstance(parts[0], dict):
                return {k: merge([p[k] for p in parts]) for k in parts[0]}
            return np.array(parts, dtype=np.uint64) if per_lane else sum(parts)

        return merge(counts)

    def netlist(self) -> dict:
        return self.design.netlist()

    def netlist_graph(self) -> Any:
        return self.design.netlist_graph()

    def settle_passes(self) -> list[int]:
        return [_engine.settle_passes(d) for d in self._designs]

    def state_digest(self, lane: int) -> int:
        return _engine.state_digest(self._designs[lane])
