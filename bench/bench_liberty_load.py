"""Time to read a Liberty file, per megabyte of its text, and to build one cell.

Each case is a Liberty file and two designs of one cell each: one using a
small cell (`BUF`), whose construction reads the file, and one using the
case's heaviest cell, whose construction also builds that cell (its
functions parsed and tabulated).  Every construction reads a fresh copy of
the file (the library is read once per process per file).  Printed per
case: the text's size, the median load time, seconds per megabyte, and the
median time to build the heavy cell on top of the load.

Cases: sky130_fd_sc_hd (tests/data, gzip'ed and plain), and generated files
of the shapes that once made loading slow: one 16-input function of about
113 KB, a statetable of about 82 KB over 16 variables, a function of about
560 KB.  Timing never fails.

    python bench/bench_liberty_load.py --repeats 5
"""

from __future__ import annotations

import argparse
import contextlib
import gzip
import io
import json
import pathlib
import random
import statistics
import sys
import tempfile
import time

import korvel

ROOT = pathlib.Path(__file__).resolve().parents[1]
SKY130 = ROOT / "tests" / "data" / "liberty" / "sky130" / "sky130_fd_sc_hd__tt_025C_1v80.lib.gz"
BUF = 'cell (BUF) { pin (A) { direction : input; } pin (Y) { direction : output; function : "A"; } }\n'
PINS = " ".join(f"pin (V{i}) {{ direction : input; }}" for i in range(16))


def wide_function(size: int, rng: random.Random) -> str:
    """A sum of products over V0..V15 of about `size` characters."""
    terms, n = [], 0
    while n < size:
        term = " & ".join(("!" if rng.random() < 0.5 else "") + f"V{v}" for v in rng.sample(range(16), 3))
        terms.append(f"({term})")
        n += len(term) + 5
    return " + ".join(terms)


def statetable(size: int, rng: random.Random) -> str:
    inputs = [f"V{i}" for i in range(15)]
    rows, n = [], 0
    while n < size:
        row = " ".join(rng.choice("LH-") for _ in inputs) + " : " + rng.choice("LH-") + " : " + rng.choice("LHN")
        rows.append(row)
        n += len(row) + 4
    return (f'cell (TABLE) {{ {PINS} statetable ("{" ".join(inputs)}", "Q") {{ table : "'
            + ", \\\n".join(rows) + '"; } pin (Y) { direction : output; internal_node : "Q"; } }\n')


def cases(work: pathlib.Path) -> list[tuple[str, pathlib.Path, str | None]]:
    rng = random.Random(1)
    out = [("sky130 .lib.gz", SKY130, "sky130_fd_sc_hd__dfxtp_1")]
    plain = work / "sky130.lib"
    plain.write_bytes(gzip.decompress(SKY130.read_bytes()))
    out.append(("sky130 .lib", plain, "sky130_fd_sc_hd__dfxtp_1"))
    for name, size in (("16-input function 113 KB", 113_000), ("function 560 KB", 560_000)):
        path = work / f"{size}.lib"
        path.write_text(f"library (w) {{\n{BUF} cell (WIDE) {{ {PINS} pin (Y) {{ direction : output; "
                        f'function : "{wide_function(size, rng)}"; }} }}\n}}\n')
        out.append((name, path, "WIDE"))
    path = work / "table.lib"
    path.write_text(f"library (t) {{\n{BUF} {statetable(82_000, rng)}}}\n")
    out.append(("statetable 82 KB", path, "TABLE"))
    return out


def one_cell(work: pathlib.Path, cell: str, pins: dict[str, str]) -> tuple[str, str]:
    ports, conns = {}, {}
    for k, (pin, direction) in enumerate(pins.items()):
        ports[pin] = {"direction": direction, "bits": [k + 2]}
        conns[pin] = [k + 2]
    module = {"attributes": {"top": "1"}, "ports": ports,
              "cells": {"u": {"hide_name": 0, "type": cell, "parameters": {}, "attributes": {},
                              "port_directions": pins, "connections": conns}},
              "netnames": {p: {"hide_name": 0, "bits": b["bits"], "attributes": {}} for p, b in ports.items()}}
    netlist, order = work / f"{cell}.json", work / f"{cell}.torder"
    netlist.write_text(json.dumps({"modules": {"top": module}}))
    order.write_text("module top\n  cell u\n")
    return str(netlist), str(order)


def timed(netlist, order, liberty: pathlib.Path, copy: pathlib.Path) -> tuple[float, str]:
    copy.write_bytes(liberty.read_bytes())  # a file of its own: read afresh
    start = time.perf_counter()
    try:
        with contextlib.redirect_stderr(io.StringIO()):
            korvel.HardwareDesign(netlist, order, {}, liberty=str(copy))
        outcome = "built"
    except RuntimeError as e:
        outcome = " ".join(str(e).split())[-70:]
    return time.perf_counter() - start, outcome


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--repeats", type=int, default=5)
    args = ap.parse_args(argv)
    with tempfile.TemporaryDirectory(prefix="korvel-bench-liberty-load-") as tmp:
        work = pathlib.Path(tmp)
        print(f"{'case':<26} {'text MB':>8} {'load s':>8} {'s/MB':>7} {'+ heavy cell s':>15}  heavy cell")
        for name, path, heavy in cases(work):
            data = path.read_bytes()
            mb = len(gzip.decompress(data) if data[:2] == b"\x1f\x8b" else data) / 1e6
            copy = work / ("copy" + "".join(path.suffixes))
            small = one_cell(work, "BUF" if heavy != "sky130_fd_sc_hd__dfxtp_1" else "sky130_fd_sc_hd__buf_1",
                             {"A": "input", "X" if heavy == "sky130_fd_sc_hd__dfxtp_1" else "Y": "output"})
            big_pins = ({"CLK": "input", "D": "input", "Q": "output"} if heavy == "sky130_fd_sc_hd__dfxtp_1"
                        else {**{f"V{i}": "input" for i in range(16)}, "Y": "output"})
            big = one_cell(work, heavy, big_pins)
            loads = [timed(*small, path, copy)[0] for _ in range(args.repeats)]
            heavies = [timed(*big, path, copy) for _ in range(args.repeats)]
            load = statistics.median(loads)
            extra = statistics.median(t for t, _ in heavies) - load
            print(f"{name:<26} {mb:>8.3f} {load:>8.3f} {load / mb:>7.3f} {extra:>15.3f}  {heavies[0][1]}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
