"""Helpers shared by the benchmark scripts: timing and building the C++ programs."""

import gc
import os
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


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
