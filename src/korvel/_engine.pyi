"""korvel's internal compiled module: functions on a design beyond the classes' methods.

Every function taking a design raises ``TypeError`` when it is not a
`korvel.HardwareDesign`.  Not a stable interface: use the documented
functions of the `korvel` package.
"""

from collections.abc import Iterable, Sequence
from typing import Any, Literal, final

import numpy

from .korvel import HardwareDesign

def settle_passes(design: HardwareDesign, /) -> int:
    """Number of passes the design's most recent settle ran (at least 1 once it settled)."""

def evaluation(design: HardwareDesign, /) -> Literal["activity", "full"]:
    """The design's evaluation mode, ``"activity"`` or ``"full"``."""

def set_evaluation(design: HardwareDesign, mode: Literal["activity", "full"], /) -> None:
    """Evaluate the design's passes activity-driven (``"activity"``, the default) or by
    sweeping every cell (``"full"``).  Both give the same results.  ``ValueError``
    for another mode."""

def settle_changes(design: HardwareDesign, /) -> list[int]:
    """The netlist ids of the nets changed during the most recent settle (with clock, reset and port
    writes made since the settle before), each once, in the order of their first change."""

def cells_evaluated(design: HardwareDesign, /) -> int:
    """Cell evaluations the design has run since it was built (a measure of the work the
    evaluation mode does, for benchmarks)."""

def state_digest(design: HardwareDesign, /) -> int:
    """A 64-bit digest of every net's value, forcing and toggle counts and every kept level."""

def cell_types() -> list[str]:
    """Sorted list of every cell type name korvel simulates (`korvel.synth` keeps exactly these)."""

def cell_kinds() -> list[dict[str, Any]]:
    """Every built-in cell kind as described to the engine: ``{"kind", "model", "names",
    "pins": [(name, "input" | "output", "bit" | "list", clock, stored), ...], "keeps_state"}``."""

def read_gate_netlist(sources: Sequence[tuple[str, bytes]], top: str, liberty: Sequence[str], /
                      ) -> tuple[str, str, str, list[str], int]:
    """A gate-level netlist over Liberty cells read without Yosys: ``(json, order, verilog,
    notes, cells)`` for the structural Verilog `sources` (name, bytes) under `top`."""

def port_table(design: HardwareDesign, /) -> dict[str, tuple[str, int, int]]:
    """The design's ports: ``{name: (direction, element count, bits per element)}``."""

def clock_and_reset(design: HardwareDesign, /) -> tuple[str | None, str | None]:
    """The names of the design's clock and reset ports (None where none is configured)."""

# Waveforms and activity files, used by `korvel.activity` (`korvel.trace`, `korvel.write_saif`).

def trace_open(design: HardwareDesign, path: str, signals: list[str] | None, scopes: list[str] | None,
               timescale: str, step_units: int, top_scope: str, version: str, comment: str | None = None) -> object:
    """Open a VCD file and attach it to the design; return the trace handle.

    Raises ``OSError`` when the file cannot be created, ``ValueError`` for an
    unknown signal or scope name.
    """

def trace_close(handle: object, path: str, /) -> None:
    """Write the last step, detach the trace and close its file (``OSError`` on a failed write)."""

def trace_vars(handle: object, /) -> int:
    """Number of vars the trace declares."""

def write_saif(design: HardwareDesign, path: str, per_pin: bool, top_instance: list[str], timescale: str,
               step_units: int, design_name: str, version: str, date: str,
               functional_tc: bool = False) -> tuple[int, int]:
    """Write the design's switching activity as SAIF; return (entries written, entries skipped)."""

def steps(design: HardwareDesign, /) -> int:
    """Steps of the design's time base since construction or the last reset."""

def top_module(design: HardwareDesign, /) -> str:
    """The name of the design's top module."""

def input_files(design: HardwareDesign, /) -> list[str]:
    """The files the design was built from (netlist, order file, Liberty files), absolute."""

# Power, used by `korvel.power` (module `korvel.power`).
def power_library(paths: Iterable[str], /) -> Any:
    """The power data of Liberty files (a capsule), read once while they are unchanged."""
def liberty_files(design: HardwareDesign, /) -> list[str]:
    """The Liberty files the design's cells were read from."""
def power(design: HardwareDesign, library: Any, step_seconds: float, functional: bool,
          clocks: Iterable[tuple[str, float]], wire_cap: tuple[bytes, bytes] | None = None,
          wire_load: str | None = None,
          extra: Iterable[tuple[str, str, Iterable[tuple[str, int]]]] | None = None) -> dict[str, Any]:
    """Per cell internal, switching and leakage power, groups, scopes and energies per transition."""
def net_counts(design: HardwareDesign, functional: bool, raw: bool = False, /) -> bytes:
    """Per net, its changes since construction or reset (uint64 bytes); raw: the start-up settle's included."""

# Several clocks in real time, used by `korvel.Clocks` (module `korvel.clocks`).

def run_instants(design: HardwareDesign, clocks: Iterable[str], times: bytes, levels: bytes) -> None:
    """Per instant: drive the clock ports to its level word (bit j: clocks[j]), settle, stamped at its time
    (``times`` and ``levels``: 64-bit words)."""

def run_clocks(design: HardwareDesign, clocks: Iterable[str], spec: bytes, lo: int, hi: int, base: int, origin: int,
               tick: int) -> tuple[int | None, BaseException | None]:
    """Run every instant of periodic clocks in [lo, hi) fs (``spec``: period, phase, high, active level per
    clock), each settle stamped ``base + (t - origin) // tick``, a stretch at a time; the time of the last
    instant run (or None), and the exception of a Ctrl-C that stopped the run between two instants (or None)."""

def settle_at(design: HardwareDesign, time: int, /) -> None:
    """One settle stamped at ``time`` (ticks of the design's time base)."""

def advance_time(design: HardwareDesign, time: int, /) -> None:
    """Move the design's time base on to ``time`` without a settle."""

# Batch lanes, used by `korvel.BatchDesign` (module `korvel.batch`).

@final
class Batch:
    """Up to 64 independent copies (lanes) of a built design, simulated at once.

    ``Batch(design, lanes)`` keeps a reference to ``design`` and shares its structure,
    not its simulation state.  ``TypeError`` for a ``lanes`` that is not an int,
    ``ValueError`` outside 1..64.  A settling call in which lanes fail raises
    ``RuntimeError`` with the lowest failing lane's message, an attribute ``lanes``
    (the failing lanes) and a note naming them.
    """

    def __new__(cls, design: HardwareDesign, lanes: int, functional: bool = False) -> Batch: ...
    @property
    def lanes(self) -> int:
        """The number of lanes."""
    @property
    def design(self) -> HardwareDesign:
        """The HardwareDesign the batch was made from."""
    def reset(self) -> None:
        """Every lane back to the state of a freshly built design."""
    def eval(self) -> None:
        """Settle every lane."""
    def eval_clocked(self, cycles: int | None = 1) -> None:
        """Run clock cycles in every lane."""
    def eval_reset_clocked(self, cycles: int | None = 1) -> None:
        """Run clock cycles with the reset active in every lane."""
    def run_clocks(self, clocks: Iterable[str], spec: bytes, lo: int, hi: int) -> tuple[int | None, BaseException | None]:
        """Run every instant of periodic clocks in [lo, hi) fs in every lane, a stretch at a time; the last
        instant's time (or None), and the exception of a Ctrl-C that stopped the run (or None)."""
    def run_instants(self, clocks: Iterable[str], levels: bytes) -> None:
        """Per level word (bit j: clocks[j]): drive the clock ports to it and settle every lane."""
    def stick_signal(self, net: int, val: int, lanes: int) -> None:
        """Force a net (netlist id) to ``val`` in the lanes of the bit mask ``lanes``."""
    def unstick_signal(self, net: int, lanes: int) -> None:
        """Release a forced net in the lanes of the bit mask ``lanes``."""
    def read_port(self, name: str) -> numpy.ndarray:
        """A port's values, shape (lanes, count): an output's from the nets, an input's as last written."""
    def write_port(self, name: str, values: Any) -> None:
        """Drive an input port in every lane (``values`` copied with numpy.copyto into shape (lanes, count))."""
    def toggle_count(self, category: Literal["rising", "falling", "total"] = "total", by_net: bool = True,
                     per_lane: bool = False, kind: Literal["all", "functional", "glitch"] = "all",
                     group: Literal["name", "driver"] = "name") -> dict[str, Any]:
        """Toggle counts per scope, summed over lanes or (per_lane) uint64 arrays of one count per lane."""
    def settle_passes(self) -> list[int]:
        """Passes of the most recent settle of each lane."""
    def state_digest(self, lane: int, /) -> int:
        """The digest `state_digest` gives for an independent design in this lane's state."""
    def failed_lanes(self) -> list[int]:
        """The lanes whose settle failed in the most recent evaluation call."""
    def set_evaluation(self, mode: Literal["activity", "full"], /) -> None:
        """Evaluate activity-driven (``"activity"``) or by full sweeps (``"full"``)."""
    def evaluation(self) -> Literal["activity", "full"]:
        """The evaluation mode."""
