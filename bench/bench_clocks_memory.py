"""Memory and time of korvel.Clocks against the length of a run, and of Clocks.at against its number of calls.

Memory against run length: each case runs in a child process of its own on
the asynchronous FIFO of the conformance tests (gate netlist, about 100 cells)
for runs of 10 us to 10 ms of a 10 ns clock (1,000 to 1,000,000 cycles), and
prints the growth of the child's peak resident memory during the run (what
the run itself held at its peak) and its time:

- eval_clocked(n): the reference, n cycles of one clock;
- Clocks.run(T): the same edges in real time, no callback;
- Clocks.run(T) with an `on` callback at every inactive edge (as `apply` and
  `korvel run --stimulus` use), and with an observer (every instant in Python);
- Clocks.run(T) with two clocks (10 ns and 14 ns);
- the same on a BatchDesign of 4 lanes.

The time ratio is Clocks' time for the same edges over eval_clocked's, in
the same run of the bench: the schedule costs what the edges cost.  Peak
memory is the kernel's high-water mark (VmHWM), restarted just before the run.

Clocks.at against its number of calls: n calls of ``at`` (each one time), then
one run through all of them; time per call and its growth, n from 3,000 to
100,000 (quadratic before: 3,000 calls 0.31 s, 40,000 calls 41 s).

    python bench/bench_clocks_memory.py [--longest 10ms] [--repeats 3] [--only at|memory] [--cases run,run+on]

Never fails; prints figures only.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
AFIFO = ROOT / "tests" / "conformance" / "clocks" / "netlists" / "afifo"

CASES = ["eval_clocked", "run", "run+on", "run+observe", "run 2 clocks", "batch run", "batch eval_clocked"]


def child(case: str, fs: int) -> None:
    import korvel
    netlist, order = str(AFIFO / "gate.json"), str(AFIFO / "gate.torder")
    batch = case.startswith("batch")
    config = {"wclk": korvel.PortConfig(clock=True, polarity=1)} if case.endswith("eval_clocked") else {}
    d = korvel.BatchDesign(netlist, order, config, lanes=4) if batch else korvel.HardwareDesign(netlist, order, config)
    d.ports.winc = 1
    d.ports.rinc = 1
    d.ports.wdata = 5
    cycles = fs // 10_000_000
    clocks = None
    if not case.endswith("eval_clocked"):
        clocks = korvel.Clocks(d, {"wclk": "10ns", "rclk": "14ns"} if "2 clocks" in case else {"wclk": "10ns"})
        if "on" in case:
            clocks.on("wclk", lambda n: None)
        if "observe" in case:
            clocks.observe(lambda t: None)
        clocks.run("100ns")
    else:
        d.eval_clocked(10)
    before = _status_kb("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:   # the peak (VmHWM) restarts at the current size
        f.write("5")
    start = time.perf_counter()
    if clocks is None:
        d.eval_clocked(cycles)
    else:
        clocks.run(fs)
    elapsed = time.perf_counter() - start
    print(json.dumps({"grew_kb": _status_kb("VmHWM") - before, "seconds": elapsed}))


def _status_kb(field: str) -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def measure(case: str, fs: int) -> dict:
    out = subprocess.run([sys.executable, __file__, "--child", case, str(fs)], capture_output=True, text=True,
                         check=True, env={**os.environ, "PYTHONWARNINGS": "ignore"})
    return json.loads(out.stdout.splitlines()[-1])


def memory(args) -> None:
    from korvel.clocks import format_time, parse_time
    longest = parse_time(args.longest)
    lengths = [t for t in (10**10, 10**11, 10**12, 10**13) if t <= longest]
    print(f"afifo gate netlist, 10 ns clock; peak memory growth during the run (MB) and time (s), "
          f"median of {args.repeats}")
    print(f"  {'case':22s}" + "".join(f"{format_time(t):>20s}" for t in lengths))
    seconds = {}
    for case in args.cases.split(",") if args.cases else CASES:
        if case == "run+observe" or case == "run+on":
            runs = [t for t in lengths if t <= 10**12]   # every instant through Python: 100k cycles at most
        else:
            runs = lengths
        cells = []
        for t in lengths:
            if t not in runs:
                cells.append(f"{'-':>20s}")
                continue
            found = [measure(case, t) for _ in range(args.repeats)]
            mb = statistics.median(f["grew_kb"] for f in found) / 1024
            s = statistics.median(f["seconds"] for f in found)
            seconds[case, t] = s
            cells.append(f"{mb:9.1f} MB {s:7.2f} s")
        print(f"  {case:22s}" + "".join(cells))
    print("  time for the same edges against eval_clocked:")
    for case, ref in (("run", "eval_clocked"), ("batch run", "batch eval_clocked")):
        if not any(c == case for c, _ in seconds) or not any(c == ref for c, _ in seconds):
            continue
        ratios = [f"{format_time(t)} {seconds[case, t] / seconds[ref, t]:.2f}x" for t in lengths
                  if (case, t) in seconds and seconds[ref, t] > 0]
        print(f"    {case:20s} " + ", ".join(ratios))


def at_calls(args) -> None:
    import korvel
    netlist, order = str(AFIFO / "gate.json"), str(AFIFO / "gate.torder")
    print("Clocks.at: n calls (one time each, 1 ns apart), then one run through them; median of "
          f"{args.repeats}")
    print(f"  {'n':>8s} {'at() total':>12s} {'per call':>10s} {'run':>10s}")
    base = None
    for n in (3_000, 12_000, 40_000, 100_000):
        adds, runs = [], []
        for _ in range(args.repeats):
            d = korvel.HardwareDesign(netlist, order, {})
            c = korvel.Clocks(d, {"wclk": "10ns"}, resolution="1ns")
            calls = []
            record = calls.append
            start = time.perf_counter()
            for k in range(n):
                c.at(k * 1_000_000, record)
            adds.append(time.perf_counter() - start)
            start = time.perf_counter()
            c.run(n * 1_000_000)
            runs.append(time.perf_counter() - start)
            assert len(calls) == n
        add = statistics.median(adds)
        base = base or add / n
        print(f"  {n:8d} {add:10.3f} s {add / n * 1e6:7.2f} us {statistics.median(runs):8.2f} s"
              f"   per call {add / n / base:.2f}x of n=3000")


def main() -> None:
    if len(sys.argv) == 4 and sys.argv[1] == "--child":
        child(sys.argv[2], int(sys.argv[3]))
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--longest", default="10ms")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--only", choices=("at", "memory"), help="one of the two measurements")
    parser.add_argument("--cases", help="memory cases, comma-separated (default: all)")
    args = parser.parse_args()
    if args.only != "memory":
        at_calls(args)
    if args.only != "at":
        memory(args)


if __name__ == "__main__":
    main()
