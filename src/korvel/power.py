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
            raise ValueError("the design was built without liberty=: pass the Liberty files with liberty=")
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

    def by_scope(self, group: str = "name") -> dict[str, dict[str, float]]:
        """Power summed per hierarchical scope of the cells: by the scope of
        each cell's name (``group="name"``), or of the net its output drives as
        ``toggle_count(group="driver")`` places it (cells Yosys made after
        flattening go to the scope they serve)."""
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
        i = self.cells.index(name)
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
        raise TypeError("power() takes a HardwareDesign; for a BatchDesign use power_lanes()")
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
        without_internal=raw["without_internal"],
        _coefficients=(u32("coef_cell"), u32("coef_net"), f64("coef_joules"),
                       numpy.frombuffer(raw["coef_kind"], dtype=numpy.uint8), raw["net_count"]),
    )
    if report.without_internal:
        import warnings

        from ._diagnostics import KorvelWarning

        shown = ", ".join(report.without_internal[:5]) + (", ..." if len(report.without_internal) > 5 else "")
        warnings.warn(f"{len(report.without_internal)} cell type(s) have no internal_power data, "
                      f"their internal power is 0: {shown}", KorvelWarning, stacklevel=2)
    return report
