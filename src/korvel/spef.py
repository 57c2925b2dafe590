"""Net capacitances from a SPEF file (IEEE 1481), for switching power.

Only what power needs is read: the header's ``*C_UNIT`` and ``*DIVIDER``,
``*NAME_MAP`` and, per ``*D_NET``, the net's total capacitance (the number
after its name: grounded and coupling capacitance together, pins excluded).
Net names are matched against the design's named signals as the Verilog
netlist names them: ``count[3]`` is bit 3 of bus ``count``, or a net whose
escaped name is ``count[3]``; SPEF's backslash escapes are removed first.
"""

from __future__ import annotations

import gzip
import os
import re
from typing import Any

import numpy

__all__ = ["read_spef", "net_capacitances"]

_UNITS = {"F": 1.0, "PF": 1e-12, "FF": 1e-15, "NF": 1e-9, "UF": 1e-6}


def _text(path) -> str:
    path = os.fspath(path)
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    return data.decode("utf-8", errors="replace")


def _unescape(name: str) -> str:
    return re.sub(r"\\(.)", r"\1", name)


def read_spef(path) -> dict[str, float]:
    """The total capacitance (farads) of every ``*D_NET`` of the file, by net name."""
    text = _text(path)
    scale = 1e-12
    m = re.search(r"^\*C_UNIT\s+([0-9.eE+-]+)\s+(\w+)", text, re.M)
    if m:
        unit = m.group(2).upper()
        if unit not in _UNITS:
            raise ValueError(f"SPEF `{path}`: unknown capacitance unit `{m.group(2)}`")
        scale = float(m.group(1)) * _UNITS[unit]
    names: dict[str, str] = {}
    nm = re.search(r"^\*NAME_MAP\s*$(.*?)^\*(?:PORTS|POWER_NETS|GROUND_NETS|D_NET|DEFINE|PDEFINE)", text, re.M | re.S)
    if nm:
        for line in nm.group(1).splitlines():
            parts = line.split(None, 1)
            if len(parts) == 2 and parts[0].startswith("*"):
                names[parts[0]] = parts[1].strip()
    nets: dict[str, float] = {}
    for m in re.finditer(r"^\*D_NET\s+(\S+)\s+([0-9.eE+-]+)", text, re.M):
        raw = m.group(1)
        name = names.get(raw, raw)
        try:
            cap = float(m.group(2)) * scale
        except ValueError:
            raise ValueError(f"SPEF `{path}`: the capacitance of net `{name}` is not a number") from None
        nets[_unescape(name)] = nets.get(_unescape(name), 0.0) + cap
    if not nets and "*D_NET" not in text:
        raise ValueError(f"SPEF `{path}` holds no *D_NET: is it a SPEF file?")
    return nets


def net_capacitances(design: Any, spef) -> tuple[bytes, bytes]:
    """The SPEF's net capacitances as (netlist ids, farads), for ``korvel.power``.

    ValueError naming the nets the design does not have (a SPEF for another
    netlist), before anything is computed."""
    from .stimulus import top_module

    nets = spef if isinstance(spef, dict) else read_spef(spef)
    netnames = top_module(design)["netnames"]
    index: dict[str, int] = {}
    for name, entry in netnames.items():
        bits = entry["bits"]
        offset = int(entry.get("offset", 0))
        upto = bool(entry.get("upto", 0))
        if len(bits) == 1 and isinstance(bits[0], int):
            index.setdefault(name, bits[0])
        for i, b in enumerate(bits):
            if isinstance(b, int):
                bit = offset + (len(bits) - 1 - i if upto else i)
                index.setdefault(f"{name}[{bit}]", b)
    ids, caps, unknown = [], [], []
    for name, cap in nets.items():
        net = index.get(name)
        if net is None:
            net = index.get(name.replace("/", "."))
        if net is None:
            unknown.append(name)
            continue
        ids.append(net)
        caps.append(cap)
    if unknown:
        shown = ", ".join(f"`{n}`" for n in unknown[:5]) + (", ..." if len(unknown) > 5 else "")
        raise ValueError(f"SPEF names {len(unknown)} net(s) the design does not have: {shown} "
                         "(is it the SPEF of this netlist?)")
    return (numpy.array(ids, dtype=numpy.uint64).tobytes(), numpy.array(caps, dtype=numpy.float64).tobytes())
