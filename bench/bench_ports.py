"""Cost of one port round trip from Python on a tiny design.

Times a tight loop of `ports.a = v; eval(); ports.y` on an 8-bit inverter
bank, and in the same run the bare numpy.copyto of the same value into a
one-element array: the floor any port write pays.  Prints the figures and the
ratio; never fails.

    python bench/bench_ports.py [--iterations N]
"""

import argparse
import json
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

import korvel


def inverter_bank(directory, width=8):
    a = list(range(2, 2 + width))
    y = list(range(2 + width, 2 + 2 * width))
    cells = {
        f"inv{i}": {
            "hide_name": 0, "type": "$_NOT_", "parameters": {}, "attributes": {},
            "port_directions": {"A": "input", "Y": "output"}, "connections": {"A": [a[i]], "Y": [y[i]]},
        }
        for i in range(width)
    }
    netlist = {"creator": "bench", "modules": {"top": {
        "attributes": {"top": "00000000000000000000000000000001"}, "cells": cells,
        "ports": {"a": {"direction": "input", "bits": a}, "y": {"direction": "output", "bits": y}},
        "netnames": {"a": {"hide_name": 0, "bits": a, "attributes": {}},
                     "y": {"hide_name": 0, "bits": y, "attributes": {}}},
    }}}
    d = Path(directory)
    (d / "netlist.json").write_text(json.dumps(netlist))
    (d / "torder.txt").write_text("module top\n" + "".join(f"  cell {c}\n" for c in cells))
    return d / "netlist.json", d / "torder.txt"


def per_iteration(fn, iterations):
    best = float("inf")
    for _ in range(5):
        start = time.perf_counter()
        fn(iterations)
        best = min(best, (time.perf_counter() - start) / iterations)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iterations", type=int, default=100_000)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        netlist, order = inverter_bank(tmp)
        cfg = korvel.PortConfig(dtype=np.uint8)
        design = korvel.HardwareDesign(netlist, order, {"a": cfg, "y": korvel.PortConfig(dtype=np.uint8)})
    ports = design.ports
    value = 0x5A
    dest = np.zeros(1, dtype=np.uint8)
    copyto = np.copyto

    def floor(n):
        for _ in range(n):
            copyto(dest, value)

    def write_only(n):
        for _ in range(n):
            ports.a = value

    def read_only(n):
        for _ in range(n):
            ports.y

    def round_trip(n):
        for _ in range(n):
            ports.a = value
            design.eval()
            ports.y

    ports.a = value
    design.eval()
    assert ports.y[0] == 0xFF ^ value
    t_read = per_iteration(read_only, args.iterations)
    print(f"port read (ports.y)           {t_read * 1e9:8.0f} ns")
    # NumPy's copyto costs differ a lot between a Python int and a NumPy scalar.
    for label, v in (("Python int", 0x5A), ("numpy.uint8", np.uint8(0x5A))):
        value = v
        t_floor = per_iteration(floor, args.iterations)
        t_write = per_iteration(write_only, args.iterations)
        t_round = per_iteration(round_trip, args.iterations)
        print(f"-- value: {label}")
        print(f"numpy.copyto floor            {t_floor * 1e9:8.0f} ns")
        print(f"port write (ports.a = v)      {t_write * 1e9:8.0f} ns   {t_write / t_floor:5.2f}x floor")
        print(f"write + eval + read           {t_round * 1e9:8.0f} ns   {t_round / t_floor:5.2f}x floor")
        print(f"goal: port write within 3x of the floor -> {'met' if t_write <= 3 * t_floor else 'not met'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
