"""Two designs clocked in two Python threads against one thread running both.

eval_clocked releases the interpreter lock while it runs, so two designs in two
threads can use two cores.  Builds two copies of bench/gen_netlist.py's design
(generated once into bench/data/), then times, alternating, --repeats times:
both designs' eval_clocked(n) one after the other in this thread, and each in
its own thread at once.  Prints the medians and the throughput ratio; never
fails.  The machine's other load shows in the figures.

    python bench/bench_threads.py [--cells N] [--cycles N] [--repeats N]
"""

import argparse
import os
import statistics
import sys
import threading
import time
from pathlib import Path

import korvel

from benchutil import clocked_design

HERE = Path(__file__).resolve().parent


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cells", type=int, default=10_000)
    parser.add_argument("--cycles", type=int, default=400)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()

    netlist, order = clocked_design(args.cells)
    config = {"clk": korvel.PortConfig(clock=True, polarity=1)}
    designs = [korvel.HardwareDesign(netlist, order, config) for _ in range(2)]
    for d in designs:
        d.eval_clocked(5)

    one, two, cpu_per_wall = [], [], []
    for _ in range(args.repeats):
        start = time.perf_counter()
        for d in designs:
            d.eval_clocked(args.cycles)
        one.append(time.perf_counter() - start)

        threads = [threading.Thread(target=d.eval_clocked, args=(args.cycles,)) for d in designs]
        start, cpu = time.perf_counter(), time.process_time()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        two.append(time.perf_counter() - start)
        cpu_per_wall.append((time.process_time() - cpu) / two[-1])

    t1, t2 = statistics.median(one), statistics.median(two)
    print(f"design: {netlist.name}, two copies, eval_clocked({args.cycles}) each, median of {args.repeats};"
          f" {os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.1f}")
    print(f"one thread, one design after the other {t1:8.3f} s  {2 * args.cycles / t1:10.1f} cycles/s")
    print(f"two threads, one design each           {t2:8.3f} s  {2 * args.cycles / t2:10.1f} cycles/s")
    print(f"two threads / one thread               {t1 / t2:8.2f}x")
    print(f"process CPU time / wall time with two threads {statistics.median(cpu_per_wall):.2f}"
          " (above 1: both ran at once)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
