"""korvel's internal compiled module: functions on a design beyond the classes' methods.

Every function taking a design raises ``TypeError`` when it is not a
`korvel.HardwareDesign`.  Not a stable interface: use the documented
functions of the `korvel` package.
"""

from .korvel import HardwareDesign

def settle_passes(design: HardwareDesign, /) -> int:
    """Number of passes the design's most recent settle ran (at least 1 once it settled)."""

def cell_types() -> list[str]:
    """Sorted list of every cell type name korvel simulates (`korvel.synth` keeps exactly these)."""

def port_table(design: HardwareDesign, /) -> dict[str, tuple[str, int, int]]:
    """The design's ports: ``{name: (direction, element count, bits per element)}``."""
