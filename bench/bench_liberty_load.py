"""Time to read a Liberty file, per megabyte of its text, and to build one cell.

Each case is a Liberty file and two designs of one cell each: one using a
small cell (`BUF`), whose construction reads the file, and one using the
case's heaviest cell, whose construction also builds that cell (its
functions parsed and tabulated).  Every construction reads a fresh copy of
the file (the library is read once per process per file).  Printed per
case: the text's size, the median load time, seconds per megabyte, and the
median time to build the heavy cell on top of the load (processor time of
the constructing process).

Cases: sky130_fd_sc_hd (tests/data, gzip'ed and plain), and generated files
of the shapes that once made loading slow: one 16-input function of about
113 KB, a statetable of about 82 KB over 16 variables, a function of about
560 KB.  Each construction runs in a child interpreter, which times it.

With --compare DIR (a directory holding another build of the `korvel`
package, for example one installed with `pip install --target DIR`), every
measurement is taken of both builds, interleaved, and a case that takes
longer than --timeout seconds is shown as `>T`.  Timing never fails.

    python bench/bench_liberty_load.py --repeats 5 [--compare DIR]
"""

from __future__ import annotations

import argparse
import contextlib
import gzip
import io
import json
import pathlib
import random
import os
import statistics
import subprocess
import sys
import tempfile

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


CHILD = """
import contextlib, io, sys, time
import korvel
start, cpu = time.perf_counter(), time.process_time()
try:
    with contextlib.redirect_stderr(io.StringIO()):
        korvel.HardwareDesign(sys.argv[1], sys.argv[2], {}, liberty=sys.argv[3])
    outcome = "built"
except RuntimeError as e:
    outcome = " ".join(str(e).split())[-60:]
print(time.perf_counter() - start, time.process_time() - cpu)
print(outcome)
"""


def timed(netlist, order, liberty: pathlib.Path, copy: pathlib.Path, build: str | None,
          timeout: float) -> tuple[float, str]:
    """(seconds, outcome) of one construction in a child interpreter, of `build`
    (a directory put first on the path) or of the installed package: processor
    seconds, which a loaded machine disturbs less than wall-clock ones."""
    copy.write_bytes(liberty.read_bytes())
    env = dict(os.environ)
    if build:
        env["PYTHONPATH"] = build
    try:
        out = subprocess.run([sys.executable, "-c", CHILD, netlist, order, str(copy)], env=env, text=True,
                             capture_output=True, timeout=timeout, check=True).stdout.split("\n")
    except subprocess.TimeoutExpired:
        return float("inf"), f"more than {timeout:.0f} s"
    return float(out[0].split()[1]), out[1]


def show(t: float) -> str:
    return f"{t:.3f}" if t != float("inf") else ">T"


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--compare", metavar="DIR", help="another build of korvel to measure side by side")
    ap.add_argument("--timeout", type=float, default=60.0)
    args = ap.parse_args(argv)
    builds = {"this": None, **({"compared": str(pathlib.Path(args.compare).resolve())} if args.compare else {})}
    with tempfile.TemporaryDirectory(prefix="korvel-bench-liberty-load-") as tmp:
        work = pathlib.Path(tmp)
        print(f"medians of {args.repeats}; load: a design of one small cell; + heavy: the heaviest cell on top")
        print(f"{'case':<26} {'build':<9} {'text MB':>8} {'load s':>8} {'s/MB':>8} {'+ heavy s':>10}  heavy cell")
        for name, path, heavy in cases(work):
            data = path.read_bytes()
            mb = len(gzip.decompress(data) if data[:2] == b"\x1f\x8b" else data) / 1e6
            copy = work / ("copy" + "".join(path.suffixes))
            sky = heavy == "sky130_fd_sc_hd__dfxtp_1"
            small = one_cell(work, "sky130_fd_sc_hd__buf_1" if sky else "BUF", {"A": "input", "X" if sky else "Y": "output"})
            big_pins = ({"CLK": "input", "D": "input", "Q": "output"} if sky
                        else {**{f"V{i}": "input" for i in range(16)}, "Y": "output"})
            big = one_cell(work, heavy, big_pins)
            loads = {b: [] for b in builds}
            heavies = {b: [] for b in builds}
            for repeat in range(args.repeats):
                order = list(builds.items()) if repeat % 2 == 0 else list(builds.items())[::-1]
                for label, build in order:
                    loads[label].append(timed(*small, path, copy, build, args.timeout)[0])
                    heavies[label].append(timed(*big, path, copy, build, args.timeout))
            for label in builds:
                load = statistics.median(loads[label])
                heavy_t = statistics.median(t for t, _ in heavies[label])
                print(f"{name:<26} {label:<9} {mb:>8.3f} {show(load):>8} {show(load / mb):>8} "
                      f"{show(heavy_t - load):>10}  {heavies[label][0][1]}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
