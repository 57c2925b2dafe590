"""Helpers shared by the benchmark scripts: generated inputs, timing and building the C++ programs."""

import gc
import os
import pathlib
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def generated_design(netlist, order=None, cells=None):
    """The paths of gen_netlist.py's design (netlist, order), generated once when missing.

    `order` defaults to the netlist path with the suffix .order; `cells` is
    gen_netlist's cell count (its default when None)."""
    netlist = str(netlist)
    order = str(order) if order else os.path.splitext(netlist)[0] + ".order"
    if not (os.path.exists(netlist) and os.path.exists(order)):
        os.makedirs(os.path.dirname(netlist) or ".", exist_ok=True)
        cmd = [sys.executable, os.path.join(HERE, "gen_netlist.py"), "--out", netlist, "--order", order]
        if cells:
            cmd += ["--cells", str(cells)]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return netlist, order


def clocked_design(cells):
    """gen_netlist.py's design of `cells` cells in bench/data/clocked<cells>.json (generated once),
    as two `pathlib.Path`s."""
    netlist, order = generated_design(os.path.join(HERE, "data", f"clocked{cells}.json"), cells=cells)
    return pathlib.Path(netlist), pathlib.Path(order)


def best_of(fn, data, repeats):
    """Best wall-clock and best thread CPU seconds of `repeats` calls."""
    best = best_cpu = float("inf")
    for _ in range(repeats):
        gc.collect()
        c0, t0 = time.thread_time(), time.perf_counter()
        obj = fn(data)
        t1, c1 = time.perf_counter(), time.thread_time()
        best, best_cpu = min(best, t1 - t0), min(best_cpu, c1 - c0)
        del obj
    return best, best_cpu


def build_program(name):
    """Builds bench/<name>.cpp (Release, into build/bench) and returns its path."""
    build = os.path.join(ROOT, "build", "bench")
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DKORVEL_PYTHON=OFF", "-DKORVEL_BENCH=ON",
                    "-DCMAKE_BUILD_TYPE=Release"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j2", "--target", name], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build, "bench", name)
