"""korvel's internal compiled module: functions on a design beyond the classes' methods.

Every function taking a design raises ``TypeError`` when it is not a
`korvel.HardwareDesign`.  Not a stable interface: use the documented
functions of the `korvel` package.
"""

from typing import Literal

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

def port_table(design: HardwareDesign, /) -> dict[str, tuple[str, int, int]]:
    """The design's ports: ``{name: (direction, element count, bits per element)}``."""

# Waveforms and activity files, used by `korvel.activity` (`korvel.trace`, `korvel.write_saif`).

def trace_open(design: HardwareDesign, path: str, signals: list[str] | None, scopes: list[str] | None,
               timescale: str, step_units: int, top_scope: str, version: str) -> object:
    """Open a VCD file and attach it to the design; return the trace handle.

    Raises ``OSError`` when the file cannot be created, ``ValueError`` for an
    unknown signal or scope name.
    """

def trace_close(handle: object, path: str, /) -> None:
    """Write the last step, detach the trace and close its file (``OSError`` on a failed write)."""

def trace_vars(handle: object, /) -> int:
    """Number of vars the trace declares."""

def write_saif(design: HardwareDesign, path: str, per_pin: bool, top_instance: list[str], timescale: str,
               step_units: int, design_name: str, version: str, date: str) -> tuple[int, int]:
    """Write the design's switching activity as SAIF; return (entries written, entries skipped)."""

def steps(design: HardwareDesign, /) -> int:
    """Steps of the design's time base since construction or the last reset."""

def top_module(design: HardwareDesign, /) -> str:
    """The name of the design's top module."""
