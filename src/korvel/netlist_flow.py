"""Gate-level netlists as place-and-route flows write them, made loadable.

OpenROAD and OpenLane write the final netlist of a design as structural
Verilog over the cells of a standard-cell library (``6_final.v``, ``*.nl.v``,
``*.pnl.v``).  `korvel.synth(..., flavour="netlist")` reads such a netlist
without synthesising it again; this module holds what that flow needs beyond
Yosys itself:

- the cells of the Liberty files: their signal pins with directions (bus pins
  with their ranges, bundle members), their power and ground pins
  (``pg_pin``), and which of them compute nothing (no output pin: fill, tap,
  decap, antenna diode);
- blackbox Verilog modules of every cell *with* its power and ground pins,
  since Yosys's ``read_liberty -lib`` leaves those pins out and netlists
  written with power pins connect them;
- `clean_netlist`, which takes the flattened Yosys JSON netlist and leaves out
  what is no signal: supply ports (``VPWR``, ``VGND``, ``vccd1``, ``VDD``, ...)
  and their nets, the power and ground connections of every cell, and the
  cells that compute nothing.  Signal pins tied to a supply net become the
  constant of that supply.

Invariants: instance names are never changed, so that activity written for
the cleaned netlist names the cells of the netlist the flow wrote; a cell type
that no Liberty file defines and that has signal connections is an error
(`NetlistFlowError`), never silently dropped.
"""

from __future__ import annotations

import dataclasses
import gzip
import pathlib
import re
from collections import Counter
from collections.abc import Iterable, Sequence

from . import _kinds

__all__ = ["LibertyCell", "NetlistFlowError", "read_liberty_cells", "blackbox_verilog",
           "clean_netlist", "liberty_text"]


class NetlistFlowError(RuntimeError):
    """The netlist cannot be made loadable: an unknown cell type, an undecidable supply."""


@dataclasses.dataclass
class LibertyCell:
    """What the netlist flow needs to know of one Liberty cell."""

    name: str
    pins: dict[str, tuple[str, int, int]]  #: signal pin -> (direction, msb, lsb); scalar: (d, -1, -1)
    pg_pins: dict[str, str]  #: power/ground pin -> pg_type ("" when not given)

    @property
    def computes_nothing(self) -> bool:
        """No output pin: fill, tap, decap and antenna cells."""
        return not any(d in ("output", "inout") for d, _, _ in self.pins.values())


# Names of supply nets and pins in the open PDKs' libraries and flows (case-insensitive).
_SUPPLY_NAME = re.compile(
    r"(vpwr|vgnd|vpb|vnb|kapwr|lowlvpwr|vpwrin|vdd|vss|vcc|gnd|vddio|vssio|vddpe|vddce|vsse|"
    r"vccd\d*|vssd\d*|vdda\d*|vssa\d*)", re.I)
_POWER_NAME = re.compile(r"(vpwr|vpb|kapwr|lowlvpwr|vpwrin|vdd|vcc)", re.I)
_GROUND_NAME = re.compile(r"(vgnd|vnb|vss|gnd)", re.I)


def is_supply_name(name: str) -> bool:
    """True for the usual names of power and ground nets (``VPWR``, ``vssd1``, ``VDD``...)."""
    return _SUPPLY_NAME.fullmatch(name) is not None


def _supply_value(name: str, pg_type: str = "") -> str | None:
    """"1" for a power net, "0" for a ground net, None when neither name nor type tells."""
    if _POWER_NAME.match(name):
        return "1"
    if _GROUND_NAME.match(name):
        return "0"
    if pg_type in ("primary_power", "backup_power", "internal_power"):
        return "1"
    if pg_type in ("primary_ground", "backup_ground", "internal_ground"):
        return "0"
    return None


# --- Liberty ---------------------------------------------------------------------

def liberty_text(path: pathlib.Path) -> str:
    """The text of a Liberty file, gzip-compressed (``.gz``) or not."""
    data = path.read_bytes()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    return data.decode("utf-8", errors="replace")


def _strip(text: str) -> str:
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    return text.replace("\\\n", " ")


def _group_end(text: str, open_brace: int) -> int:
    depth = 0
    in_string = False
    for i in range(open_brace, len(text)):
        c = text[i]
        if c == '"':
            in_string = not in_string
        elif in_string:
            continue
        elif c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                return i + 1
    raise NetlistFlowError("Liberty file: unbalanced braces")


def _groups(text: str, kind: str) -> Iterable[tuple[str, str, int, int]]:
    """(name, body, start, end) of every top-most `kind (name) { body }` group in `text`."""
    pattern = re.compile(r"(?<![\w$])" + kind + r'\s*\(\s*([^)]*?)\s*\)\s*\{')
    pos = 0
    while True:
        m = pattern.search(text, pos)
        if not m:
            return
        end = _group_end(text, m.end() - 1)
        yield m.group(1).strip().strip('"'), text[m.end():end - 1], m.start(), end
        pos = end


def _without(text: str, kinds: Sequence[str]) -> str:
    """`text` with every group of the given kinds cut out."""
    for kind in kinds:
        parts, pos = [], 0
        for _, _, start, end in _groups(text, kind):
            parts.append(text[pos:start])
            pos = end
        parts.append(text[pos:])
        text = "".join(parts)
    return text


def _attr(body: str, name: str) -> str | None:
    m = re.search(r"(?<![\w$])" + name + r'\s*:\s*"?([^";\n]*?)"?\s*;', body)
    return m.group(1).strip() if m else None


def _types(text: str) -> dict[str, tuple[int, int]]:
    found = {}
    for name, body, _, _ in _groups(text, "type"):
        try:
            found[name] = (int(_attr(body, "bit_from") or 0), int(_attr(body, "bit_to") or 0))
        except ValueError:
            continue
    return found


def read_liberty_cells(text: str) -> dict[str, LibertyCell]:
    """The cells of Liberty `text`, by name."""
    text = _strip(text)
    library_types = _types(_without(text, ("cell",)))
    cells = {}
    for name, body, _, _ in _groups(text, "cell"):
        body = _without(body, ("test_cell",))
        types = {**library_types, **_types(body)}
        pins: dict[str, tuple[str, int, int]] = {}
        for bus, bus_body, _, _ in _groups(body, "bus"):
            msb, lsb = types.get(_attr(bus_body, "bus_type") or "", (0, 0))
            pins[bus] = (_attr(bus_body, "direction") or "input", msb, lsb)
        for bundle, bundle_body, _, _ in _groups(body, "bundle"):
            members = re.search(r"members\s*\(([^)]*)\)", bundle_body)
            for member in (members.group(1).split(",") if members else ()):
                pins.setdefault(member.strip().strip('"'),
                                (_attr(bundle_body, "direction") or "input", -1, -1))
        scalar_body = _without(body, ("bus", "bundle"))
        for pin, pin_body, _, _ in _groups(scalar_body, "pin"):
            direction = _attr(pin_body, "direction") or "input"
            for pname in pin.split(","):
                pname = pname.strip().strip('"')
                if pname and "[" not in pname:
                    pins[pname] = (direction, -1, -1)
        pins = {p: v for p, v in pins.items() if v[0] in ("input", "output", "inout")}
        pg = {p.strip().strip('"'): _attr(pg_body, "pg_type") or ""
              for group, pg_body, _, _ in _groups(body, "pg_pin") for p in group.split(",")}
        cells[name] = LibertyCell(name, pins, pg)
    return cells


def _vname(name: str) -> str:
    return name if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_$]*", name) else f"\\{name} "


def blackbox_verilog(cells: Iterable[LibertyCell]) -> str:
    """Blackbox modules of `cells` with their signal pins and their power and ground pins."""
    out = []
    for cell in cells:
        ports = [*cell.pins, *(p for p in cell.pg_pins if p not in cell.pins)]
        out.append(f"(* blackbox *)\nmodule {_vname(cell.name)}({', '.join(map(_vname, ports))});")
        for pin, (direction, msb, lsb) in cell.pins.items():
            width = f" [{msb}:{lsb}]" if msb >= 0 else ""
            out.append(f"  {direction}{width} {_vname(pin)};")
        for pin in cell.pg_pins:
            if pin not in cell.pins:
                out.append(f"  inout {_vname(pin)};")
        out.append("endmodule")
    return "\n".join(out) + "\n"


# --- the netlist -----------------------------------------------------------------

@dataclasses.dataclass
class CleanReport:
    """What `clean_netlist` left out."""

    supply_ports: list[str] = dataclasses.field(default_factory=list)
    idle_cells: Counter = dataclasses.field(default_factory=Counter)  # cell type -> count
    tied_pins: int = 0

    def lines(self) -> list[str]:
        out = []
        if self.supply_ports:
            out.append("supply ports left out: " + ", ".join(self.supply_ports))
        if self.idle_cells:
            total = sum(self.idle_cells.values())
            kinds = ", ".join(f"{t} x{n}" for t, n in sorted(self.idle_cells.items()))
            out.append(f"{total} cells that compute nothing left out (fill, tap, decap, diode): {kinds}")
        if self.tied_pins:
            out.append(f"{self.tied_pins} signal pins tied to a supply net read as constants")
        return out


def _yosys_storage(ctype: str) -> bool:
    """Whether `ctype` is one of Yosys's own storage cells (RTL, not a netlist over
    library cells): a flip-flop, latch or memory."""
    return ctype in _kinds.state_types() and ctype in _kinds.yosys_types()


# The module attribute holding the Liberty cells left out for computing nothing,
# which power analysis still counts (leakage, pin loads): a line per cell,
# "NAME<tab>TYPE<tab>PIN=POSITION:SIGNAL ..." for its single-bit signal pins.
IDLE_CELLS_ATTRIBUTE = "korvel_idle_cells"


def clean_netlist(netlist: dict, top: str, cells: dict[str, LibertyCell]) -> CleanReport:
    """Leaves the supply ports, power and ground connections and idle cells out of module
    `top` of a flattened Yosys JSON netlist, in place; keeps only that module."""
    modules = netlist.get("modules", {})
    if top not in modules:
        raise NetlistFlowError(f"the netlist has no module `{top}`")
    module = modules[top]
    report = CleanReport()

    # Bits of supply nets, each with the value it stands for (None: unknown yet).
    supply: dict[int, str | None] = {}

    def mark(bits: list, value: str | None) -> None:
        for b in bits:
            if isinstance(b, int):
                if supply.get(b) is None:
                    supply[b] = value

    for name, port in module.get("ports", {}).items():
        if is_supply_name(name):
            mark(port["bits"], _supply_value(name))
    kept_cells = {}
    idle: list[str] = []
    # Net ids change when Yosys writes the netlist again: a net is named by a
    # signal holding it, as POSITION:NAME (the bit's place in that signal's bits).
    bit_names: dict[int, str] = {}
    for nname, entry in sorted(module.get("netnames", {}).items(), key=lambda kv: (kv[1].get("hide_name", 0), kv[0])):
        for i, b in enumerate(entry.get("bits", [])):
            if isinstance(b, int):
                bit_names.setdefault(b, f"{i}:{nname}")
    for cname, cell in module.get("cells", {}).items():
        ctype = cell["type"]
        lib = cells.get(ctype)
        conns = cell.get("connections", {})
        if lib is None:
            if ctype.startswith("$"):
                if _yosys_storage(ctype):
                    raise NetlistFlowError(
                        f"`{top}` is not a gate-level netlist over the Liberty cells: cell "
                        f"`{cname}` is a Yosys `{ctype}` (from an `always` block); synthesise the "
                        "design onto the library (flavour `liberty`) instead")
                kept_cells[cname] = cell  # the logic of an `assign` with an expression
                continue
            signal = [p for p in conns if not is_supply_name(p)]
            if signal:
                raise NetlistFlowError(
                    f"cell `{cname}` is of type `{ctype}`, which no Liberty file given defines "
                    f"(pins {', '.join(signal[:4])}): give the Liberty file of that cell, or the "
                    "netlist of that module, too")
            for pin, bits in conns.items():
                mark(bits, _supply_value(pin))
            report.idle_cells[ctype] += 1
            continue
        for pin, bits in conns.items():
            if pin in lib.pg_pins and pin not in lib.pins:
                mark(bits, _supply_value(pin, lib.pg_pins[pin]))
        if lib.computes_nothing:
            for pin, bits in conns.items():
                if pin not in lib.pins:
                    mark(bits, _supply_value(pin))
            report.idle_cells[ctype] += 1
            # Kept aside for power: their leakage, and the load of their signal pins (antenna diodes).
            pins = " ".join(f"{p}={bit_names[b[0]]}" for p, b in conns.items()
                            if p in lib.pins and len(b) == 1 and b[0] in bit_names)
            idle.append(f"{cname}\t{ctype}\t{pins}")
            continue
        kept_cells[cname] = cell

    # Power and ground pins leave every cell; signal pins on supply nets become constants.
    # A pin written unconnected (`.LO()`) is left out, as if the netlist omitted it.
    for cname, cell in kept_cells.items():
        for pin in [p for p, bits in cell.get("connections", {}).items() if not bits]:
            del cell["connections"][pin]
            cell.get("port_directions", {}).pop(pin, None)
        lib = cells.get(cell["type"])
        if lib is None:
            continue
        for pin in [p for p in cell.get("connections", {}) if p in lib.pg_pins and p not in lib.pins]:
            del cell["connections"][pin]
            cell.get("port_directions", {}).pop(pin, None)
        for pin, bits in cell.get("connections", {}).items():
            if not any(isinstance(b, int) and b in supply for b in bits):
                continue
            if lib.pins.get(pin, ("input",))[0] != "input":
                raise NetlistFlowError(f"cell `{cname}` drives supply net bits from its pin `{pin}`")
            new = []
            for b in bits:
                if isinstance(b, int) and b in supply:
                    if supply[b] is None:
                        raise NetlistFlowError(
                            f"pin `{pin}` of cell `{cname}` is tied to a supply net whose level is "
                            "unknown: name the net after its supply (VDD, VSS, vccd1, vssd1...)")
                    new.append(supply[b])
                    report.tied_pins += 1
                else:
                    new.append(b)
            cell["connections"][pin] = new
    module["cells"] = kept_cells
    if idle:
        module.setdefault("attributes", {})[IDLE_CELLS_ATTRIBUTE] = "\n".join(idle)

    ports = {}
    for name, port in module.get("ports", {}).items():
        bits = [b for b in port["bits"] if isinstance(b, int)]
        if bits and all(b in supply for b in bits):
            report.supply_ports.append(name)
        else:
            ports[name] = port
    module["ports"] = ports
    module["netnames"] = {
        name: net for name, net in module.get("netnames", {}).items()
        if not (net["bits"] and all(isinstance(b, int) and b in supply for b in net["bits"]))}
    netlist["modules"] = {top: module}
    return report
