"""A testbench's VCD as input values per cycle (``Stimulus.from_vcd``).

The vars directly inside one scope (``tb.dut``: scope names joined with ".")
are the design's ports as the testbench drove them.  At every active edge of
the clock var the value each input had just before that edge is one cycle's
value (what the flip-flops take at the edge); leading cycles with the reset
active become the stimulus's reset cycles.  x and z bits read as 0.
"""

from __future__ import annotations

import gzip
import os
import re
from typing import Any, Optional

__all__ = ["read_vcd_cycles"]


class _Var:
    __slots__ = ("name", "width", "value")

    def __init__(self, name: str, width: int) -> None:
        self.name, self.width, self.value = name, width, 0


def _tokens(path):
    raw = open(os.fspath(path), "rb").read()
    if raw[:2] == b"\x1f\x8b":
        raw = gzip.decompress(raw)
    return raw.decode("utf-8", errors="replace").split()


def _bits(text: str) -> int:
    return int(re.sub(r"[xXzZ]", "0", text) or "0", 2)


def read_vcd_cycles(path, scope: str, clock: str, *, edge: str = "posedge",
                    reset: Optional[str] = None, reset_active: int = 1) -> tuple[dict[str, list[int]], dict[str, int], int]:
    """Per var of `scope`: its value before each active edge of `clock`.

    Returns ({name: values}, {name: width}, reset cycles).  ValueError for a
    missing scope or clock, one line each."""
    if edge not in ("posedge", "negedge"):
        raise ValueError(f"edge must be 'posedge' or 'negedge', not {edge!r}")
    tokens = _tokens(path)
    stack: list[str] = []
    ids: dict[str, list[_Var]] = {}
    inside: dict[str, _Var] = {}
    scopes: set[str] = set()
    i = 0
    n = len(tokens)
    while i < n:
        t = tokens[i]
        if t == "$scope":
            stack.append(tokens[i + 2])
            scopes.add(".".join(stack))
            i = tokens.index("$end", i) + 1
        elif t == "$upscope":
            stack.pop()
            i = tokens.index("$end", i) + 1
        elif t == "$var":
            end = tokens.index("$end", i)
            width, code, name = int(tokens[i + 2]), tokens[i + 3], tokens[i + 4]
            if ".".join(stack) == scope and name not in inside:
                var = _Var(name, width)
                inside[name] = var
                ids.setdefault(code, []).append(var)
            i = end + 1
        elif t == "$enddefinitions":
            i = tokens.index("$end", i) + 1
            break
        elif t.startswith("$"):
            i = tokens.index("$end", i) + 1
        else:
            i += 1
    if scope not in scopes:
        known = ", ".join(sorted(scopes)[:8])
        raise ValueError(f"VCD `{os.fspath(path)}` has no scope `{scope}` (scopes: {known})")
    if clock not in inside:
        raise ValueError(f"VCD scope `{scope}` has no clock var `{clock}`")
    clk = inside[clock]
    if clk.width != 1:
        raise ValueError(f"the clock `{clock}` is {clk.width} bits wide in the VCD")
    values: dict[str, list[int]] = {name: [] for name in inside if name != clock}
    active = 1 if edge == "posedge" else 0
    pending: list[tuple[list[_Var], int]] = []

    def flush() -> None:
        # The changes of one timestamp: sample at an active clock edge first.
        clock_new = None
        for vars_, v in pending:
            if clk in vars_:
                clock_new = v
        if clock_new is not None and clock_new == active and clk.value != active:
            for name, col in values.items():
                col.append(inside[name].value)
        for vars_, v in pending:
            for var in vars_:
                var.value = v
        pending.clear()

    while i < n:
        t = tokens[i]
        c = t[0]
        if c == "#":
            flush()
            i += 1
        elif c in "01xXzZ" and len(t) > 1:
            vars_ = ids.get(t[1:])
            if vars_:
                pending.append((vars_, 1 if c == "1" else 0))
            i += 1
        elif c in "bB":
            vars_ = ids.get(tokens[i + 1])
            if vars_:
                pending.append((vars_, _bits(t[1:])))
            i += 2
        elif c in "rR":
            i += 2
        else:  # $dumpvars, $end, ...
            i += 1
    flush()
    widths = {name: inside[name].width for name in values}
    reset_cycles = 0
    if reset is not None and reset in values:
        column = values.pop(reset)
        widths.pop(reset)
        while reset_cycles < len(column) and column[reset_cycles] == reset_active:
            reset_cycles += 1
        again = [k for k in range(reset_cycles, len(column)) if column[k] == reset_active]
        if again:
            raise ValueError(f"the reset `{reset}` is active again at cycle {again[0]} of the VCD: "
                             "a stimulus holds the reset only in its first cycles")
        for col in values.values():
            del col[:reset_cycles]
    return values, widths, reset_cycles


def check_ports(values: dict[str, list[int]], widths: dict[str, int], design: Any, scope: str,
                clock: Optional[str], reset: Optional[str]) -> dict[str, list[int]]:
    """The VCD's columns for the design's inputs; ValueError for a missing
    input or a width that differs, one line each, before anything runs."""
    from .stimulus import port_widths

    layout = port_widths(design)
    out = {}
    for name, (direction, count, bits) in sorted(layout.items()):
        if direction != "input" or name in (clock, reset):
            continue
        if name not in values:
            raise ValueError(f"input `{name}` ({count * bits} bits) has no var in the VCD scope `{scope}`")
        if widths[name] != count * bits:
            raise ValueError(f"input `{name}` is {count * bits} bits in the design but {widths[name]} in the VCD "
                             f"scope `{scope}`")
        out[name] = values[name]
    return out
