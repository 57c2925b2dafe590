"""Power of a running design, from its switching activity and the Liberty files
of its cells, per group, per instance, per scope, per cell type and per window.

`power(design, period="10ns")` computes what OpenSTA's ``report_power``
reports for the design's activity since it was built or last reset, without
parasitics (or with a SPEF file's net capacitances, `spef=`):

- switching: ½·C·V² per transition of every cell output, C the capacitance of
  the input pins it drives (plus the wire: a wire-load model named with
  `wire_load=`, or the SPEF);
- internal: each output's transitions times the energy of its
  ``internal_power`` tables at the related input's transition and the
  output's load, the related inputs weighted by how often each makes the
  output switch; input pins with their own tables add theirs;
- leakage: the ``leakage_power`` states weighted by their probability from
  the pins' duties, ``cell_leakage_power`` for the rest of the time.

Transitions are those of the Liberty timing arcs' tables, propagated from 0
at the input ports and on the ideal clock network; clock nets toggle twice
per period.  Groups follow ``report_power``: Macro (``is_macro_cell``,
memories), Pad, Clock (every output on the clock network), Sequential
(flip-flops and latches), Combinational.
"""

from __future__ import annotations

import math
import os
from dataclasses import dataclass, field
from typing import Any, Iterable, Mapping, Optional, Union

import numpy

from . import _engine

__all__ = ["power", "PowerReport", "power_trace", "PowerTrace", "plot_power", "GROUPS"]

GROUPS = ("Sequential", "Combinational", "Clock", "Macro", "Pad")
_KINDS = ("internal", "switching", "leakage")


def _liberty_paths(design, liberty) -> list[str]:
    if liberty is None:
        paths = _engine.liberty_files(design)
        if not paths:
            raise ValueError("the design was built without Liberty files: give them with liberty= (korvel run: --liberty)")
        return list(paths)
    if isinstance(liberty, (str, os.PathLike)):
        return [os.fspath(liberty)]
    return [os.fspath(p) for p in liberty]


def _timing(design, period, clocks) -> tuple[float, list[tuple[str, float]]]:
    """The time of a step in seconds and the clock roots with their periods."""
    from .activity import _step_fs

    if clocks is not None:
        if period is not None:
            raise ValueError("give period= or clocks=, not both")
        roots = [(name, clocks.period(name) * 1e-15) for name in clocks.names]
        return clocks.tick * 1e-15, roots
    if period is None:
        raise ValueError("give the clock period (period=\"10ns\") or the Clocks the design ran with (clocks=)")
    step = _step_fs(period)
    clock, _ = _engine.clock_and_reset(design)
    return step * 1e-15, ([(clock, 2 * step * 1e-15)] if clock else [])


@dataclass
class PowerReport:
    """Power of a design: per instance, and summed per group, scope and cell type.

    Arrays are parallel to `cells` (the cells' hierarchical names), in watts.
    """

    cells: list[str]
    internal: numpy.ndarray
    switching: numpy.ndarray
    leakage: numpy.ndarray
    group: numpy.ndarray            # index into GROUPS
    cell_type: numpy.ndarray        # index into type_names
    type_names: list[str]
    scopes: list[str]
    scope_by_name: numpy.ndarray    # index into scopes
    scope_by_driver: numpy.ndarray
    seconds: float                  # the time the activity spans
    without_internal: list[str] = field(default_factory=list)
    instances: list[str] = field(default_factory=list)   # instance names as the netlist file has them
    _coefficients: Any = field(default=None, repr=False)

    @property
    def total(self) -> numpy.ndarray:
        return self.internal + self.switching + self.leakage

    def groups(self) -> dict[str, dict[str, float]]:
        """``report_power``'s rows: {group: {"internal", "switching", "leakage", "total"}} and "Total"."""
        out = {}
        for g, name in enumerate(GROUPS):
            mask = self.group == g
            out[name] = self._row(mask)
        out["Total"] = self._row(slice(None))
        return out

    def _row(self, mask) -> dict[str, float]:
        row = {k: float(getattr(self, k)[mask].sum()) for k in _KINDS}
        row["total"] = row["internal"] + row["switching"] + row["leakage"]
        return row

    def by_scope(self, group: str = "driver") -> dict[str, dict[str, float]]:
        """Power summed per hierarchical scope: each cell in the scope
        ``toggle_count(group="driver")`` gives the net its output drives (its
        own scope, or for cells Yosys made after flattening, such as ABC's, the
        scope they serve; the default), or in the scope of its instance name
        (``group="name"``; a flattened netlist's ABC cells are all at the top)."""
        if group not in ("name", "driver"):
            raise ValueError(f"Invalid power grouping `{group}` (expected \"name\" or \"driver\")")
        index = self.scope_by_name if group == "name" else self.scope_by_driver
        out = {}
        for k in _KINDS:
            sums = numpy.bincount(index, weights=getattr(self, k), minlength=len(self.scopes))
            for s, v in enumerate(sums):
                out.setdefault(self.scopes[s], {})[k] = float(v)
        for row in out.values():
            row["total"] = row["internal"] + row["switching"] + row["leakage"]
        return {s: r for s, r in out.items() if numpy.any(index == self.scopes.index(s))}

    def by_cell_type(self) -> dict[str, dict[str, float]]:
        """Power summed per cell type, with the number of instances ("count")."""
        out = {}
        counts = numpy.bincount(self.cell_type, minlength=len(self.type_names))
        sums = {k: numpy.bincount(self.cell_type, weights=getattr(self, k), minlength=len(self.type_names))
                for k in _KINDS}
        for t, name in enumerate(self.type_names):
            row = {"count": int(counts[t])} | {k: float(sums[k][t]) for k in _KINDS}
            row["total"] = row["internal"] + row["switching"] + row["leakage"]
            out[name] = row
        return out

    def instance(self, name: str) -> dict[str, float]:
        """One cell's power, by its hierarchical name or its instance name in the netlist file."""
        i = self.cells.index(name) if name in self.cells else self.instances.index(name)
        return {"internal": float(self.internal[i]), "switching": float(self.switching[i]),
                "leakage": float(self.leakage[i]), "total": float(self.total[i]), "group": GROUPS[self.group[i]]}

    def format(self) -> str:
        """The table as OpenSTA's ``report_power`` prints it."""
        rows = self.groups()
        total = rows["Total"]["total"]
        lines = [f"{'Group':<20}{'Internal':>11}{'Switching':>11}{'Leakage':>11}{'Total':>11}",
                 f"{'':<20}{'Power':>11}{'Power':>11}{'Power':>11}{'Power':>11} (Watts)",
                 "-" * 64]
        for name in GROUPS:
            r = rows[name]
            share = 100 * r["total"] / total if total else 0.0
            lines.append(f"{name:<20}{r['internal']:>11.2e}{r['switching']:>11.2e}{r['leakage']:>11.2e}"
                         f"{r['total']:>11.2e} {share:5.1f}%")
        lines.append("-" * 64)
        r = rows["Total"]
        lines.append(f"{'Total':<20}{r['internal']:>11.2e}{r['switching']:>11.2e}{r['leakage']:>11.2e}"
                     f"{r['total']:>11.2e} 100.0%")
        shares = [100 * r[k] / total if total else 0.0 for k in _KINDS]
        lines.append(f"{'':<20}" + "".join(f"{s:>10.1f}%" for s in shares))
        return "\n".join(lines)

    __str__ = format

    def to_pandas(self):
        """The instances as a pandas DataFrame (pandas is optional)."""
        import pandas

        return pandas.DataFrame({
            "cell": self.cells,
            "type": [self.type_names[t] for t in self.cell_type],
            "group": [GROUPS[g] for g in self.group],
            "scope": [self.scopes[s] for s in self.scope_by_name],
            "scope_by_driver": [self.scopes[s] for s in self.scope_by_driver],
            "internal": self.internal, "switching": self.switching, "leakage": self.leakage,
            "total": self.total,
        })


def power(design, *, liberty: Union[str, os.PathLike, Iterable, None] = None, period: Optional[str] = None,
          clocks=None, tc: str = "all", wire_load: Optional[str] = None, spef=None) -> PowerReport:
    """The power of `design` over its activity since it was built or last reset.

    - `liberty`: the Liberty files (a path or a list); default: those the
      design was built with (``HardwareDesign(..., liberty=...)``).
    - `period`: the clock period the design ran at (``"10ns"``, as for
      ``write_saif``), or `clocks`: the ``korvel.Clocks`` it ran with.
    - `tc`: ``"all"`` counts every change, glitches included; ``"functional"``
      the settled changes only (what a zero-delay simulator sees).
    - `wire_load`: the name of a wire-load model of the library, whose
      capacitance by fanout is added to every net (OpenSTA's
      ``set_wire_load_model -name``); none by default.
    - `spef`: a SPEF file whose nets' total capacitances are added (see
      :func:`korvel.power` in the README).

    Raises ValueError for bad arguments, RuntimeError when a cell type is
    missing from the Liberty files or they hold no power data.
    """
    if tc not in ("all", "functional"):
        raise ValueError(f"tc must be 'all' or 'functional', not {tc!r}")
    if getattr(design, "_batch", None) is not None or type(design).__name__ == "BatchDesign":
        raise TypeError("power() takes a HardwareDesign: a BatchDesign keeps no time base per lane; "
                        "run the lane's stimulus on a HardwareDesign")
    step, roots = _timing(design, period, clocks)
    library = _engine.power_library(_liberty_paths(design, liberty))
    wire_cap = None
    if spef is not None:
        from .spef import net_capacitances

        wire_cap = net_capacitances(design, spef)
    raw = _engine.power(design, library, step, tc == "functional", roots, wire_cap, wire_load)
    f64 = lambda k: numpy.frombuffer(raw[k], dtype=numpy.float64)
    u32 = lambda k: numpy.frombuffer(raw[k], dtype=numpy.uint32)
    report = PowerReport(
        cells=raw["cells"], internal=f64("internal"), switching=f64("switching"), leakage=f64("leakage"),
        group=numpy.frombuffer(raw["group"], dtype=numpy.uint8), cell_type=u32("type"),
        type_names=raw["type_names"], scopes=raw["scopes"], scope_by_name=u32("scope_by_name"),
        scope_by_driver=u32("scope_by_driver"), seconds=raw["seconds"],
        without_internal=raw["without_internal"], instances=raw["instances"],
        _coefficients=(u32("coef_cell"), u32("coef_net"), f64("coef_joules"),
                       numpy.frombuffer(raw["coef_kind"], dtype=numpy.uint8), raw["net_count"],
                       u32("clock_nets"), f64("clock_periods")),
    )
    # Types without internal power data whose outputs switch (a tie cell's never do).
    switching = numpy.bincount(report.cell_type, weights=report.switching, minlength=len(report.type_names))
    report.without_internal = [t for t in report.without_internal if switching[report.type_names.index(t)] > 0]
    if report.without_internal:
        import warnings

        from ._diagnostics import KorvelWarning

        shown = ", ".join(report.without_internal[:5]) + (", ..." if len(report.without_internal) > 5 else "")
        warnings.warn(f"{len(report.without_internal)} cell type(s) have no internal_power data, "
                      f"their internal power is 0: {shown}", KorvelWarning, stacklevel=2)
    return report


class PowerTrace:
    """Energy and power per window of a run, per group and per top scope.

    Made before the run; every :meth:`sample` closes a window at the current
    point (``power_trace`` samples every `window` cycles; with ``Clocks``,
    ``clocks.on("clk", lambda n: trace.sample())``).  A sample copies the
    design's change counters (8 bytes a net) and keeps the window's changes
    per net (2 bytes a net and window, 4 once a net changed 65,536 times in
    one); nothing is simulated twice.  :meth:`finish` computes the run's power
    (:func:`power`, with the same arguments) and prices every window's changes
    at the energies per transition it found, leakage by the window's time: the
    windows' mean is the run's power when the trace started right after the
    design was built or reset.

    After :meth:`finish`:
    - `seconds`: the time at the end of each window (W,);
    - `energy`: joules per window and group (W, 5), columns `GROUPS`;
    - `power`: watts per window and group (W, 5); `total`: watts per window (W,);
    - `scopes`: the top scopes (the first level of each cell's scope as
      :meth:`PowerReport.by_scope` gives it, "" for the top level) and
      `scope_power`: watts per window and scope (W, S);
    - `report`: the run's :class:`PowerReport`.
    """

    def __init__(self, design, *, tc: str = "all") -> None:
        if tc not in ("all", "functional"):
            raise ValueError(f"tc must be 'all' or 'functional', not {tc!r}")
        self.design = design
        self.tc = tc
        self._functional = tc == "functional"
        self._start_steps = _engine.steps(design)
        self._last = numpy.frombuffer(_engine.net_counts(design, self._functional, True), dtype=numpy.uint64)
        self._deltas: list[numpy.ndarray] = []
        self._steps: list[int] = []
        self.report: Optional[PowerReport] = None

    def sample(self) -> None:
        """Closes a window here."""
        now = numpy.frombuffer(_engine.net_counts(self.design, self._functional, True), dtype=numpy.uint64)
        delta = now - self._last
        self._last = now
        top = int(delta.max()) if delta.size else 0
        self._deltas.append(delta.astype(numpy.uint16 if top < 65536 else numpy.uint32))
        self._steps.append(_engine.steps(self.design))

    def finish(self, *, scope_group: str = "driver", **power_args) -> "PowerTrace":
        """Prices the windows; `power_args` as for :func:`power` (period or clocks, liberty, ...)."""
        if not self._deltas:
            raise ValueError("the trace has no window: sample() at least once")
        if scope_group not in ("name", "driver"):
            raise ValueError(f"Invalid power grouping `{scope_group}` (expected \"name\" or \"driver\")")
        power_args.setdefault("tc", self.tc)
        report = power(self.design, **power_args)
        step = report.seconds / max(1, _engine.steps(self.design))
        cells, nets, joules, _kind, net_count, clock_nets, clock_periods = report._coefficients
        scope_of = report.scope_by_name if scope_group == "name" else report.scope_by_driver
        tops = sorted({s.split(".")[0] for s in report.scopes})
        top_index = numpy.array([tops.index(s.split(".")[0]) for s in report.scopes], dtype=numpy.intp)
        cell_top = top_index[scope_of] if len(scope_of) else numpy.zeros(0, dtype=numpy.intp)
        # Energy per transition of each net, per group and per top scope.
        per_group = numpy.zeros((net_count, len(GROUPS)))
        numpy.add.at(per_group, (nets, report.group[cells]), joules)
        per_scope = numpy.zeros((net_count, len(tops)))
        numpy.add.at(per_scope, (nets, cell_top[cells]), joules)
        # Changes of the start-up settle are the values at time 0, not transitions.
        if self._start_steps == 0:
            startup = (numpy.frombuffer(_engine.net_counts(self.design, self._functional, True), dtype=numpy.uint64)
                       - numpy.frombuffer(_engine.net_counts(self.design, self._functional, False), dtype=numpy.uint64))
        else:
            startup = None
        W = len(self._deltas)
        energy = numpy.zeros((W, len(GROUPS)))
        scope_energy = numpy.zeros((W, len(tops)))
        steps = numpy.array(self._steps, dtype=numpy.float64)
        spans = numpy.diff(numpy.concatenate(([float(self._start_steps)], steps))) * step
        for w, delta in enumerate(self._deltas):
            d = delta.astype(numpy.float64)
            if startup is not None and w == 0:
                d -= startup
            # Clock nets switch at their clock's rate, as in the run's power.
            d[clock_nets] = 2.0 * spans[w] / clock_periods
            energy[w] = d @ per_group
            scope_energy[w] = d @ per_scope
        leak_group = numpy.bincount(report.group, weights=report.leakage, minlength=len(GROUPS))
        leak_scope = numpy.bincount(cell_top, weights=report.leakage, minlength=len(tops)) if len(cell_top) else numpy.zeros(len(tops))
        energy += numpy.outer(spans, leak_group)
        scope_energy += numpy.outer(spans, leak_scope)
        with numpy.errstate(divide="ignore", invalid="ignore"):
            self.power = numpy.where(spans[:, None] > 0, energy / spans[:, None], 0.0)
            self.scope_power = numpy.where(spans[:, None] > 0, scope_energy / spans[:, None], 0.0)
        self.energy = energy
        self.scope_energy = scope_energy
        self.total = self.power.sum(axis=1)
        self.seconds = steps * step
        self.spans = spans
        self.scopes = tops
        self.report = report
        return self

    def mean(self) -> float:
        """The mean power over the traced time (watts)."""
        return float(self.energy.sum() / self.spans.sum())

    def to_csv(self, path) -> None:
        """Writes one row per window: end time (s), total and each group's and top scope's power (W)."""
        from . import _output

        head = ["time_s", "total_W"] + [f"{g}_W" for g in GROUPS] + [f"scope:{s or '<top>'}_W" for s in self.scopes]
        with _output.replacing(path, inputs=_output.design_inputs(self.design), what="power trace path") as temp:
            with open(temp, "w", encoding="utf-8") as f:
                f.write(",".join(head) + "\n")
                for w in range(len(self.total)):
                    row = [self.seconds[w], self.total[w], *self.power[w], *self.scope_power[w]]
                    f.write(",".join(f"{v:.6e}" for v in row) + "\n")


def power_trace(design, cycles: Optional[int] = None, *, window: int = 1, stimulus=None, reset_cycles: int = 0,
                tc: str = "all", scope_group: str = "driver", **power_args) -> PowerTrace:
    """Runs `cycles` clock cycles of `design` and returns its :class:`PowerTrace`,
    one window every `window` cycles (reset cycles, if any, first as one window).

    `stimulus`: a ``korvel.Stimulus`` (its reset cycles and values, cycle by
    cycle; `cycles` defaults to its length), or ``stimulus(design, n)`` called
    before cycle n to drive the inputs.  The other arguments are
    :func:`power`'s (``period="10ns"``, ``liberty=``, ...).
    """
    from .stimulus import Stimulus

    if not isinstance(window, int) or window < 1:
        raise ValueError(f"window must be at least 1 cycle, not {window!r}")
    trace = PowerTrace(design, tc=tc)
    if isinstance(stimulus, Stimulus):
        driver = stimulus.driver(design)
        cycles = stimulus.cycles if cycles is None else min(cycles, stimulus.cycles)
        if stimulus.reset_cycles:
            driver.reset()
            trace.sample()
        step = lambda n: driver.cycle(n)
    elif stimulus is None or callable(stimulus):
        if cycles is None:
            raise ValueError("give the number of cycles (or a korvel.Stimulus)")
        if reset_cycles:
            design.eval_reset_clocked(reset_cycles)
            trace.sample()

        def step(n):
            if stimulus is not None:
                stimulus(design, n)
            design.eval_clocked(1)
    else:
        raise TypeError(f"stimulus must be a korvel.Stimulus or callable(design, cycle), not {type(stimulus).__name__}")
    if stimulus is None:
        done = 0
        while done < cycles:
            n = min(window, cycles - done)
            design.eval_clocked(n)
            done += n
            trace.sample()
    else:
        for n in range(cycles):
            step(n)
            if (n + 1) % window == 0 or n + 1 == cycles:
                trace.sample()
    return trace.finish(scope_group=scope_group, **power_args)


def plot_power(trace: PowerTrace, path=None, *, limit: int = 8, title: Optional[str] = None) -> Any:
    """Draws the power per window of the trace's top scopes, stacked; returns the matplotlib Figure.

    At most `limit` scopes (the largest by energy), the rest summed into one
    band.  With `path`, the figure is also saved (format from the extension),
    by way of a temporary file renamed into place.  Raises ModuleNotFoundError
    without matplotlib (``pip install korvel[plot]``).
    """
    try:
        from matplotlib.figure import Figure
    except ModuleNotFoundError as e:
        raise ModuleNotFoundError(
            "plotting needs matplotlib: pip install 'korvel[plot]' (or pip install matplotlib)",
            name=e.name) from None
    if trace.report is None:
        raise ValueError("the trace is not finished: call finish() first")
    if path is not None:
        from . import _output
        _output.target(path, inputs=_output.design_inputs(trace.design), what="plot path")
    if limit < 1:
        raise ValueError(f"limit must be at least 1, not {limit}")
    order = numpy.argsort(-trace.scope_energy.sum(axis=0), kind="stable")
    shown = list(order[:limit if len(order) <= limit else limit - 1])
    bands = [trace.scope_power[:, s] for s in shown]
    labels = [trace.scopes[s] or "<top>" for s in shown]
    if len(order) > len(shown):
        rest = order[len(shown):]
        bands.append(trace.scope_power[:, rest].sum(axis=1))
        labels.append(f"({len(rest)} more scopes)")
    fig = Figure(figsize=(9, 4), layout="constrained")
    ax = fig.add_subplot()
    x = trace.seconds * 1e9
    ax.stackplot(x, *[b * 1e3 for b in bands], labels=labels, step="pre")
    ax.set_xlabel("time (ns)")
    ax.set_ylabel("power (mW)")
    ax.set_title(title or f"Power per window, mean {trace.mean() * 1e3:.4g} mW")
    ax.legend(loc="upper right", fontsize=8)
    ax.grid(alpha=0.3)
    if path is not None:
        from . import _output
        suffix = os.path.splitext(_output.fspath(path))[1]
        with _output.replacing(path, inputs=_output.design_inputs(trace.design), what="plot path",
                               suffix=suffix) as temp:
            from matplotlib import rcParams
            fig.savefig(temp, dpi=120, format=suffix[1:].lower() or rcParams["savefig.format"])
    return fig
