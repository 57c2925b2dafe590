"""Gate-level netlists as place-and-route flows write them, made loadable.

OpenROAD and OpenLane write the final netlist of a design as structural
Verilog over the cells of a standard-cell library (``6_final.v``, ``*.nl.v``,
``*.pnl.v``).  `korvel.synth(..., flavour="netlist")` reads such a netlist
with korvel's own reader (in the core, no Yosys process):

- the cells' pins come from the Liberty files, read by the same reader that
  builds the cell kinds: signal pins with their directions and bus ranges,
  power and ground pins (``pg_pin``), and which cells compute nothing (no
  output pin: fill, tap, decap, antenna diode);
- supply ports (``VPWR``, ``VGND``, ``vccd1``, ``VDD``, ...) and their nets,
  the power and ground connections of every cell, and the cells that compute
  nothing are left out; a signal pin tied to a supply net reads the constant
  of that supply; an ``inout`` port that no cell connects (an analog pin of
  a digital wrapper) is left out too;
- the result is the flattened top module as Yosys JSON, its cell order as
  Yosys's ``torder`` gives it with a stop at every output of a sequential
  cell, and the same netlist as Verilog.

Invariants: instance names are never changed, so that activity written for
the result names the cells of the netlist the flow wrote; a cell type that
no Liberty file defines and that has signal connections is an error, never
silently dropped.  Netlist files may be gzip-compressed.
"""

from __future__ import annotations

import dataclasses
import gzip
import pathlib
from collections.abc import Sequence

from . import _engine

__all__ = ["IDLE_CELLS_ATTRIBUTE", "NetlistFlowError", "NetlistReading", "read_netlist"]


# The module attribute holding the Liberty cells left out for computing nothing,
# which power analysis still counts (leakage, pin loads): a line per cell,
# "NAME<tab>TYPE<tab>PIN=POSITION:SIGNAL ..." for its single-bit signal pins.
IDLE_CELLS_ATTRIBUTE = "korvel_idle_cells"


class NetlistFlowError(RuntimeError):
    """The netlist cannot be made loadable: a syntax error, an unknown cell type, an undecidable supply."""


@dataclasses.dataclass(frozen=True)
class NetlistReading:
    """What `read_netlist` gives: the texts of the three files korvel loads or writes."""

    json: str  #: the flattened top module as a Yosys JSON netlist
    order: str  #: the cell order, as ``torder`` prints it
    verilog: str  #: the netlist as structural Verilog, every instance under its own name
    notes: tuple[str, ...]  #: what was left out, one line each
    cells: int  #: cells kept


def read_netlist(sources: Sequence[pathlib.Path], top: str,
                 liberty: Sequence[pathlib.Path]) -> NetlistReading:
    """Reads the gate-level netlist `sources` (structural Verilog, plain or gzip-compressed)
    under top module `top`, with the cells of the Liberty files `liberty`.

    Raises `NetlistFlowError` with the file, line and column of a syntax error or the
    instance concerned; `OSError` when a file cannot be read.
    """
    texts = []
    for path in sources:
        data = pathlib.Path(path).read_bytes()
        if data[:2] == b"\x1f\x8b":
            data = gzip.decompress(data)
        texts.append((str(path), data))
    try:
        json_text, order, verilog, notes, cells = _engine.read_gate_netlist(
            texts, top, [str(p) for p in liberty])
    except OSError:
        raise
    except RuntimeError as e:
        error = NetlistFlowError(str(e))
        for note in getattr(e, "__notes__", ()):
            error.add_note(note)
        raise error from None
    return NetlistReading(json_text, order, verilog, tuple(notes), cells)
