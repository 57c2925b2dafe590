"""Stuck-at fault grading on batch lanes.

A stuck-at fault holds one net at 0 or at 1 (`BatchDesign.stick_signal`).  A
stimulus detects it when some output port differs, after some cycle, from the
output of the fault-free design under the same stimulus.  `grade` runs a
design's faults 63 at a time in a 64-lane `korvel.BatchDesign`: lane 0 is the
fault-free design, every other lane carries one fault, and the outputs of
every lane are compared with lane 0's after every cycle.  A batch stops as
soon as every fault in it is detected.  A faulty lane that does not settle
counts as detected at that cycle (``settled=False``).

`stuck_at_faults` lists only faults some stimulus could detect: a net that no
cell input and no output port reads cannot change an output, and a net that
no cell output and no input port drives (a named wire left unconnected)
carries no value a fault could change; constants are no nets at all.  Counting
them would only lower the coverage of every stimulus alike.

Example::

    stim = korvel.Stimulus.random(design, cycles=200, seed=1)
    report = korvel.faults.grade("top.json", "top.torder", config, stim)
    print(report.summary())
    for r in report.undetected()[:5]:
        print(r.fault.signal, "stuck at", r.fault.value)
"""

from __future__ import annotations

import os
from collections.abc import Callable, Mapping, Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np

from .names import net_id
from .stimulus import Stimulus, bitwise_wide_ports, port_widths, top_module

__all__ = ["Fault", "FaultResult", "FaultReport", "stuck_at_faults", "grade_batch", "grade"]


@dataclass(frozen=True, order=True)
class Fault:
    """One stuck-at fault: net `net` held at `value` (0 or 1).

    `net` is the netlist net id, or a signal name that `korvel.net_id`
    resolves when the fault is graded: ``Fault("u_core.q[3]", 1)``.
    `signal` is one name of the net, "scope.name[bit]" ("name" at the top
    level, "[bit]" only for a multi-bit signal, with its declared index).
    """

    net: int | str
    value: int
    signal: str = ""

    def __post_init__(self) -> None:
        if isinstance(self.net, (int, np.integer)) and not isinstance(self.net, bool) and self.net in (0, 1):
            raise ValueError(f"net {self.net} is the constant {self.net}, not a net a fault can hold: "
                             "give the id of a net of the design (stuck_at_faults lists them)")


@dataclass(frozen=True)
class FaultResult:
    """The grading of one fault.

    `cycle`: the first cycle (0-based, after its evaluation) at which an output
    differed from the fault-free lane's, None when undetected (a lane that
    fails to settle during the reset cycles counts as cycle 0); `output`: the
    first differing output port (in name order), None when undetected or not
    settled; `settled`: False when the faulty lane did not settle (detected).
    """

    fault: Fault
    detected: bool
    cycle: int | None
    output: str | None
    settled: bool = True


@dataclass
class FaultReport:
    """The results of grading faults with one stimulus of `cycles` cycles.

    `coverage` is detected / total (1.0 for no faults).
    """

    results: list[FaultResult]
    cycles: int
    coverage: float

    @classmethod
    def from_results(cls, results: Sequence[FaultResult], cycles: int) -> FaultReport:
        results = list(results)
        found = sum(r.detected for r in results)
        return cls(results, cycles, found / len(results) if results else 1.0)

    def detected(self) -> list[FaultResult]:
        return [r for r in self.results if r.detected]

    def undetected(self) -> list[FaultResult]:
        return [r for r in self.results if not r.detected]

    def to_dataframe(self) -> Any:
        """One row per fault: net, value, signal, detected, cycle, output, settled (needs pandas)."""
        import pandas as pd  # type: ignore[import-untyped,unused-ignore]
        rows = [{"net": r.fault.net, "value": r.fault.value, "signal": r.fault.signal, "detected": r.detected,
                 "cycle": r.cycle, "output": r.output, "settled": r.settled} for r in self.results]
        frame = pd.DataFrame(rows, columns=["net", "value", "signal", "detected", "cycle", "output", "settled"])
        frame["cycle"] = frame["cycle"].astype("Int64")
        return frame

    def summary(self) -> str:
        total = len(self.results)
        found = len(self.detected())
        lines = [f"{total} stuck-at faults, {self.cycles} cycles: {found} detected, {total - found} undetected "
                 f"(coverage {100 * self.coverage:.2f}%)"]
        unsettled = sum(not r.settled for r in self.results)
        if unsettled:
            lines.append(f"{unsettled} detected because the faulty design did not settle")
        cycles = sorted(r.cycle for r in self.results if r.detected and r.cycle is not None)
        if cycles:
            lines.append(f"first detection: median cycle {cycles[len(cycles) // 2]}, last at cycle {cycles[-1]}")
        return "\n".join(lines)


# --- fault lists ------------------------------------------------------------------

def _bit_index(position: int, width: int, net: Mapping[str, Any]) -> int:
    offset = int(net.get("offset", 0))
    return offset + (width - 1 - position if net.get("upto") else position)


def _observable_nets(module: Mapping[str, Any]) -> set[int] | None:
    """The nets some cell or output port reads and some cell or input port drives; None when unknown.

    A net outside this set cannot be detected whatever the stimulus: nothing
    reads a net no cell input and no output port takes, and holding a net
    nothing drives at 0 or 1 only changes a value nothing produced.  A cell
    without pin directions (a type the netlist does not describe) makes the
    set unknown: every net then counts."""
    read: set[int] = set()
    driven: set[int] = set()
    for port in module.get("ports", {}).values():
        direction = port.get("direction")
        bits = [b for b in port.get("bits", ()) if isinstance(b, int)]
        if direction in ("output", "inout"):
            read.update(bits)
        if direction in ("input", "inout"):
            driven.update(bits)
    for cell in module.get("cells", {}).values():
        directions = cell.get("port_directions") or {}
        for pin, bits in cell.get("connections", {}).items():
            direction = directions.get(pin)
            if direction is None:
                return None
            nets = [b for b in bits if isinstance(b, int)]
            if direction in ("input", "inout"):
                read.update(nets)
            if direction in ("output", "inout"):
                driven.update(nets)
    return read & driven


def stuck_at_faults(design: Any, scope: str | None = None) -> list[Fault]:
    """Stuck-at-0 and stuck-at-1 of every net of the named signals of `scope` and the scopes below it.

    `design`: a HardwareDesign or a BatchDesign; `scope`: a name of
    ``design.modules`` ("" is the top level), None for the whole design.
    Each net comes once, named by its shortest public name in those scopes.
    Left out are the faults no stimulus can detect: those of constants, of
    nets that no cell input and no output port reads, and of nets that no
    cell output and no input port drives (a named wire left unconnected).
    Sorted by (net, value).
    """
    modules = list(design.modules)
    if scope is not None and scope not in modules:
        known = ", ".join(repr(m) if m else "<top>" for m in sorted(modules))
        error = ValueError(f"unknown scope `{scope}` (scopes: {known})")
        if "" in modules:
            error.add_note('the top level <top> is scope ""')
        raise error
    module = top_module(design)
    netnames = module["netnames"]
    observable = _observable_nets(module)
    best: dict[int, tuple[tuple[bool, int, int, str], str]] = {}
    for where, signals in design.toggle_count().items():
        if scope and not (where == scope or where.startswith(scope + ".")):
            continue
        depth = where.count(".") + 1 if where else 0
        for name in signals:
            key = f"{where}.{name}" if where else name
            net = netnames.get(key)
            if net is None:
                continue
            bits = net["bits"]
            hidden = name.startswith("$") or bool(net.get("hide_name"))
            for position, bit in enumerate(bits):
                if not isinstance(bit, int):  # "0", "1", "x", "z"
                    continue
                if observable is not None and bit not in observable:
                    continue
                label = key if len(bits) == 1 else f"{key}[{_bit_index(position, len(bits), net)}]"
                rank = (hidden, depth, len(label), label)
                if bit not in best or rank < best[bit][0]:
                    best[bit] = (rank, label)
    return [Fault(net, value, best[net][1]) for net in sorted(best) for value in (0, 1)]


# --- grading -------------------------------------------------------------------------

def grade_batch(batch: Any, stimulus: Stimulus, faults: Sequence[Fault]) -> list[FaultResult]:
    """Grade up to ``batch.lanes - 1`` faults with one run of `stimulus`.

    Resets the batch, then lane 0 runs fault-free and lane i + 1 carries
    ``faults[i]``; every output of every lane is compared with lane 0's after
    every cycle; the run stops once every fault is detected.  A lane that does
    not settle is detected at that cycle (``settled=False``) and its fault is
    released; when lane 0 does not settle, its `RuntimeError` propagates.
    Returns the results in the order of `faults`.
    """
    faults = list(faults)
    n = len(faults)
    if n > batch.lanes - 1:
        raise ValueError(f"{n} faults do not fit the {batch.lanes - 1} faulty lanes of a {batch.lanes}-lane batch")
    nets: list[int] = []
    for f in faults:
        if not isinstance(f, Fault):
            raise TypeError(f"faults must be korvel.faults.Fault records, not {type(f).__name__}")
        if isinstance(f.net, str):
            try:
                nets.append(net_id(batch, f.net))
            except ValueError as e:
                error = ValueError(f"net {f.net!r} of {f.signal or 'a fault'} is not a net id (an int >= 0) "
                                   f"or a signal name: {e}")
                for note in getattr(e, "__notes__", ()):
                    error.add_note(note)
                raise error from None
        elif not isinstance(f.net, (int, np.integer)) or isinstance(f.net, bool) or f.net < 0:
            raise ValueError(f"net {f.net!r} of {f.signal or 'a fault'} is not a net id (an int >= 0) "
                             f"or a signal name")
        else:
            nets.append(int(f.net))
        if f.value not in (0, 1):
            raise ValueError(f"stuck-at value {f.value!r} of {f.signal or f.net} is not 0 or 1")
    drive = stimulus.driver(batch)
    outputs = sorted(name for name, (direction, _, _) in port_widths(batch).items() if direction == "output")
    batch.reset()
    stuck = 0
    try:
        for i, f in enumerate(faults):
            batch.stick_signal(nets[i], f.value, lanes=1 << (i + 1))
            stuck = i + 1
        return _run_faults(batch, drive, stimulus.cycles, faults, nets, outputs)
    finally:  # the caller's batch carries no fault afterwards, whatever went wrong
        for i in range(stuck):
            batch.unstick_signal(nets[i], lanes=1 << (i + 1))


def _run_faults(batch: Any, drive: Any, cycles: int, faults: list[Fault], nets: list[int],
                outputs: list[str]) -> list[FaultResult]:
    """The run of `grade_batch` once lane i + 1 carries ``faults[i]``."""
    n = len(faults)
    results: list[FaultResult | None] = [None] * n
    pending = np.ones(n, dtype=bool)

    def run(call: Callable[[], None], cycle: int) -> None:
        try:
            call()
        except RuntimeError as e:
            lanes = getattr(e, "lanes", None)
            if lanes is None or 0 in lanes:
                raise
            for lane in lanes:
                i = lane - 1
                if 0 <= i < n and pending[i]:
                    results[i] = FaultResult(faults[i], True, cycle, None, settled=False)
                    pending[i] = False
                    batch.unstick_signal(nets[i], lanes=1 << lane)

    ports = batch.ports
    run(drive.reset, 0)
    for c in range(cycles):
        if not pending.any():
            break
        run(lambda: drive.cycle(c), c)
        for name in outputs:
            values = np.asarray(getattr(ports, name))
            differs = np.any(values[1:n + 1] != values[0], axis=-1) & pending
            for k in np.flatnonzero(differs).tolist():
                results[k] = FaultResult(faults[k], True, c, name)
            pending &= ~differs
    for k in np.flatnonzero(pending).tolist():
        results[k] = FaultResult(faults[k], False, None, None)
    return [r for r in results if r is not None]


def _batch_type() -> Any:
    import korvel
    batch = getattr(korvel, "BatchDesign", None)
    if batch is None:
        raise RuntimeError("this korvel has no korvel.BatchDesign")
    return batch


def grade(netlist_path: str | os.PathLike[str], torder_path: str | os.PathLike[str],
          config: Mapping[str, Any], stimulus: Stimulus, faults: Sequence[Fault] | None = None, *,
          scope: str | None = None, progress: bool = False, lanes: int = 64,
          batch_type: Callable[..., Any] | None = None, **design_keywords: Any) -> FaultReport:
    """Grade stuck-at faults of a design with `stimulus`.

    Builds a `korvel.BatchDesign` of `lanes` lanes (the other arguments and
    `design_keywords` as for `korvel.HardwareDesign`), takes `faults` or
    else ``stuck_at_faults(design, scope)``, and grades them ``lanes - 1`` at a
    time with `grade_batch`.  `progress` shows a tqdm bar on stderr.
    `batch_type` replaces `korvel.BatchDesign` (same constructor).
    """
    if faults is not None and scope is not None:
        raise ValueError("give either faults or scope, not both")
    make = batch_type if batch_type is not None else _batch_type()
    batch = make(netlist_path, torder_path, config, lanes=lanes, **design_keywords)
    # Outputs are compared in full: ports wider than a machine word that the
    # configuration leaves as one element are read one bit per element instead.
    bitwise = bitwise_wide_ports(batch, config)
    if bitwise is not None:
        batch = make(netlist_path, torder_path, bitwise, lanes=lanes, **design_keywords)
    if faults is None:
        faults = stuck_at_faults(batch, scope)
    faults = list(faults)
    per_batch = batch.lanes - 1
    if per_batch < 1 and faults:
        raise ValueError("grading needs at least 2 lanes")
    results: list[FaultResult] = []
    bar = None
    if progress:
        import sys

        from tqdm import tqdm  # type: ignore[import-untyped]
        bar = tqdm(total=len(faults), unit="fault", file=sys.stderr, leave=False, dynamic_ncols=True)
    try:
        for start in range(0, len(faults), max(per_batch, 1)):
            chunk = faults[start:start + per_batch]
            results += grade_batch(batch, stimulus, chunk)
            if bar is not None:
                bar.update(len(chunk))
    finally:
        if bar is not None:
            bar.close()
    return FaultReport.from_results(results, stimulus.cycles)
