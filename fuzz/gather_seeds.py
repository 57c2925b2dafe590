"""Collects the fuzzers' seed inputs into one directory per target.

    python fuzz/gather_seeds.py OUT_DIR

OUT_DIR/fuzz_netlist, OUT_DIR/fuzz_order, OUT_DIR/fuzz_design and
OUT_DIR/fuzz_verilog receive the hand-made seeds of
fuzz/seeds/{netlist,order,design,verilog} plus real Yosys output
found in the repository (tests/ and examples/): every JSON netlist, every order
file (*.torder, or a name containing "order" with a .txt ending or none), and
for the design target each netlist joined by a NUL byte to the order file next
to it.  Files over 128 KiB (the fuzzers' input size limit) are left out.

The Liberty targets get the Liberty files under tests/ (a gzip'ed one
inflated); a library too large for one input (sky130_fd_sc_hd) is cut into
small libraries of its header and a sample of its cells, with and without
their timing and power groups.  fuzz_function gets every function those
files hold, and fuzz_liberty_design each cell of tests/data/liberty_constructs.lib
in a netlist of its own (Liberty NUL netlist NUL order file).
"""

from __future__ import annotations

import gzip
import hashlib
import json
import re
import shutil
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MAX_SIZE = 128 << 10  # the fuzzers' -max_len
SEARCH = ("tests", "examples")


def is_netlist(path: Path) -> bool:
    if path.suffix != ".json":
        return False
    with path.open("rb") as f:
        return b'"modules"' in f.read(4096)


def is_order(path: Path) -> bool:
    name = path.name.lower()
    return path.suffix == ".torder" or ("order" in name and path.suffix in ("", ".txt"))


def candidates() -> list[Path]:
    files = []
    for top in SEARCH:
        base = ROOT / top
        if base.is_dir():
            files += [p for p in base.rglob("*") if p.is_file() and p.stat().st_size <= MAX_SIZE]
    return sorted(files)


def put(out: Path, data: bytes) -> None:
    out.mkdir(parents=True, exist_ok=True)
    (out / hashlib.sha1(data).hexdigest()).write_bytes(data)


def liberty_files() -> list[Path]:
    return sorted(p for p in (ROOT / "tests").rglob("*") if p.is_file() and (p.name.endswith(".lib") or p.name.endswith(".lib.gz")))


def groups(text: str, kind: str) -> list[tuple[int, int]]:
    """(start, end) of every `kind (...) { ... }` group directly in `text`, found by brace depth."""
    out = []
    for m in re.finditer(r"\b" + kind + r"\s*\([^)]*\)\s*\{", text):
        depth, i = 0, m.end() - 1
        while i < len(text):
            depth += {"{": 1, "}": -1}.get(text[i], 0)
            if depth == 0:
                out.append((m.start(), i + 1))
                break
            i += 1
    return out


def without(text: str, kinds: tuple[str, ...]) -> str:
    for kind in kinds:
        for start, end in reversed(groups(text, kind)):
            text = text[:start] + text[end:]
    return text


def liberty_seeds(out: Path) -> int:
    count = 0
    for path in liberty_files():
        data = path.read_bytes()
        if path.name.endswith(".gz"):
            data = gzip.decompress(data)
        if len(data) <= MAX_SIZE:
            put(out / "fuzz_liberty", data)
            count += 1
            text = data.decode("latin-1")
        else:
            text = data.decode("latin-1")
            cells = groups(text, "cell")
            header = text[: cells[0][0]] if cells else ""
            header = without(header, ("lu_table_template", "power_lut_template", "operating_conditions")) + "\n"
            for start, end in cells[:: max(1, len(cells) // 40)]:
                cell = text[start:end]
                for body in (cell, without(cell, ("timing", "internal_power", "leakage_power"))):
                    seed = (header + body + "\n}\n").encode("latin-1")
                    if len(seed) <= MAX_SIZE:
                        put(out / "fuzz_liberty", seed)
                        count += 1
        for m in re.finditer(r"\b(?:function|next_state|clocked_on|clear|preset|enable|data_in|state_function)"
                             r"\s*:\s*\"([^\"]*)\"", text):
            put(out / "fuzz_function", m.group(1).encode("latin-1"))
    return count


def liberty_design_seeds(out: Path) -> int:
    lib = ROOT / "tests" / "data" / "liberty_constructs.lib"
    text = lib.read_text()
    count = 0
    for m in re.finditer(r"cell \((\w+)\) \{", text):
        body = text[m.end(): m.end() + 4000]
        pins = re.findall(r"(?:pin|bus) \((\w+)\) \{[^}]*?direction : (input|output)", body.split("cell (")[0])
        if not pins:
            continue
        ports, conns, net = {}, {}, 2
        for pin, direction in pins:
            ports[pin] = {"direction": direction, "bits": [net]}
            conns[pin] = [net]
            net += 1
        module = {"attributes": {"top": "1"}, "ports": ports,
                  "cells": {"u": {"hide_name": 0, "type": m.group(1), "parameters": {}, "attributes": {},
                                  "port_directions": {p: d for p, d in pins}, "connections": conns}},
                  "netnames": {p: {"hide_name": 0, "bits": b["bits"], "attributes": {}} for p, b in ports.items()}}
        netlist = json.dumps({"modules": {"top": module}})
        put(out / "fuzz_liberty_design", text.encode() + b"\0" + netlist.encode() + b"\0module top\n  cell u\n")
        count += 1
    return count


def main(out_dir: str) -> int:
    out = Path(out_dir)
    shutil.rmtree(out, ignore_errors=True)
    for sub, target in (("netlist", "fuzz_netlist"), ("order", "fuzz_order"), ("design", "fuzz_design"),
                        ("verilog", "fuzz_verilog")):
        for p in sorted((ROOT / "fuzz" / "seeds" / sub).glob("*")):
            put(out / target, p.read_bytes())

    files = candidates()
    netlists = [p for p in files if is_netlist(p)]
    orders = [p for p in files if is_order(p)]
    for p in netlists:
        put(out / "fuzz_netlist", p.read_bytes())
    for p in orders:
        put(out / "fuzz_order", p.read_bytes())
    pairs = 0
    for nl in netlists:
        beside = [o for o in orders if o.parent == nl.parent]
        same_stem = [o for o in beside if o.stem == nl.stem]
        for order in (same_stem or beside)[:1]:
            put(out / "fuzz_design", nl.read_bytes() + b"\0" + order.read_bytes())
            pairs += 1
    libraries = liberty_seeds(out)
    designs = liberty_design_seeds(out)
    print(f"seeds: {len(netlists)} netlists, {len(orders)} order files, {pairs} design pairs, "
          f"{libraries} Liberty libraries, {designs} Liberty designs from the tree")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
