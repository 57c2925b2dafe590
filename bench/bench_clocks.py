"""Cost per clock edge of korvel.Clocks against eval_clocked, on one design.

Takes gen_netlist.py's design (clock "clk", bench/data/clocked<cells>.json)
and a copy of it in which every other flip-flop is clocked by a new input port
"clk2" (same cells, same order file).  Times, alternating, --repeats times:

- eval_clocked(n) on the first design, clk configured as its clock (2n edges);
- Clocks(design, {"clk": "10ns"}).run(cycles=n): the same edges in real time;
- Clocks on the two-clock copy, clk at 10ns and clk2 at 14ns (coprime, so most
  edges fall at instants of their own) for the time of n cycles of clk;
- the same with clk2 at 10ns too (every edge of clk2 meets one of clk).

Prints the median time per clock edge (edges of all clocks counted) and its
ratio to eval_clocked's.  Then the same on a small design, the asynchronous
FIFO of the conformance tests (gate netlist, about 100 cells), where the cost
of an edge is mostly overhead: eval_clocked of wclk against Clocks with wclk
alone and with wclk and rclk.  Never fails.

    python bench/bench_clocks.py [--cells N] [--cycles N] [--repeats N]
"""

import argparse
import json
import statistics
import time

import numpy as np

import korvel

from benchutil import clocked_design


def two_clock_copy(netlist, order):
    """The design with every other $_DFF_P_ clocked by a new port clk2."""
    out = netlist.with_name(netlist.stem + "-2clk.json")
    if out.exists():
        return out, order
    data = json.loads(netlist.read_text())
    top = max(data["modules"].values(), key=lambda m: len(m["cells"]))
    used = [b for m in data["modules"].values() for n in m["netnames"].values() for b in n["bits"] if isinstance(b, int)]
    new = max(used) + 1
    top["ports"]["clk2"] = {"direction": "input", "bits": [new]}
    top["netnames"]["clk2"] = {"hide_name": 0, "bits": [new], "attributes": {}}
    flops = [c for c in top["cells"].values() if c["type"].startswith("$_DFF_")]
    for c in flops[1::2]:
        c["connections"]["C"] = [new]
    out.write_text(json.dumps(data))
    return out, order


def edges_in(clocks, fs):
    """Edges of every clock of `clocks` ({name: (period, phase)}) in [0, fs)."""
    total = 0
    for period, phase in clocks.values():
        for first in (phase, phase + period // 2):
            total += max(0, -((first - fs) // period))
    return total


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cells", type=int, default=20_000)
    parser.add_argument("--cycles", type=int, default=200)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()

    netlist, order = clocked_design(args.cells)
    two, _ = two_clock_copy(netlist, order)
    single = korvel.HardwareDesign(netlist, order, {"clk": korvel.PortConfig(clock=True, polarity=1)})
    timed = korvel.HardwareDesign(netlist, order, {})
    both = korvel.HardwareDesign(two, order, {})
    meet = korvel.HardwareDesign(two, order, {})
    designs = [single, timed, both, meet]
    inputs = [n for n in single.ports.__dict__ if n != "clk" and single.is_port_input(n)]
    for d in designs:
        rng = np.random.default_rng(1)
        for name in inputs:
            setattr(d.ports, name, rng.integers(0, 2**32, dtype=np.uint64))

    ns = 10**6
    specs = {"timed": {"clk": (10 * ns, 5 * ns)}, "both": {"clk": (10 * ns, 5 * ns), "clk2": (14 * ns, 7 * ns)},
             "meet": {"clk": (10 * ns, 5 * ns), "clk2": (10 * ns, 5 * ns)}}
    clocks = {name: korvel.Clocks(d, {c: f"{p // ns}ns" for c, (p, _) in specs[name].items()})
              for name, d in (("timed", timed), ("both", both), ("meet", meet))}
    single.eval_clocked(5)
    for c in clocks.values():
        c.run(cycles=5, of="clk")

    per_edge = {name: [] for name in ("eval_clocked", "timed", "both", "meet")}
    for _ in range(args.repeats):
        start = time.perf_counter()
        single.eval_clocked(args.cycles)
        per_edge["eval_clocked"].append((time.perf_counter() - start) / (2 * args.cycles))
        for name, c in clocks.items():
            t0 = c.now
            start = time.perf_counter()
            c.run(cycles=args.cycles, of="clk")
            elapsed = time.perf_counter() - start
            edges = edges_in(specs[name], c.now) - edges_in(specs[name], t0)
            per_edge[name].append(elapsed / edges)
    base = statistics.median(per_edge["eval_clocked"])
    print(f"{args.cells} cells, {args.cycles} cycles of clk per run, median of {args.repeats} runs")
    labels = {"eval_clocked": "eval_clocked, one clock", "timed": "Clocks, clk 10ns",
              "both": "Clocks, clk 10ns + clk2 14ns", "meet": "Clocks, clk 10ns + clk2 10ns (edges meet)"}
    for name, values in per_edge.items():
        m = statistics.median(values)
        print(f"  {labels[name]:42s} {m * 1e6:8.2f} us per edge   {m / base:5.2f}x")

    small(args)


def small(args):
    from pathlib import Path
    here = Path(__file__).resolve().parent.parent / "tests" / "conformance" / "clocks" / "netlists" / "afifo"
    netlist, order = here / "gate.json", here / "gate.torder"
    single = korvel.HardwareDesign(netlist, order, {"wclk": korvel.PortConfig(clock=True, polarity=1)})
    one = korvel.HardwareDesign(netlist, order, {})
    two = korvel.HardwareDesign(netlist, order, {})
    for d in (single, one, two):
        d.ports.winc = 1
        d.ports.rinc = 1
        d.ports.wdata = 5
    ns = 10**6
    specs = {"one": {"wclk": (10 * ns, 5 * ns)}, "two": {"wclk": (10 * ns, 5 * ns), "rclk": (14 * ns, 7 * ns)}}
    clocks = {"one": korvel.Clocks(one, {"wclk": "10ns"}), "two": korvel.Clocks(two, {"wclk": "10ns", "rclk": "14ns"})}
    cycles = args.cycles * 50
    per_edge = {name: [] for name in ("eval_clocked", "one", "two")}
    for _ in range(args.repeats):
        start = time.perf_counter()
        single.eval_clocked(cycles)
        per_edge["eval_clocked"].append((time.perf_counter() - start) / (2 * cycles))
        for name, c in clocks.items():
            t0 = c.now
            start = time.perf_counter()
            c.run(cycles=cycles, of="wclk")
            elapsed = time.perf_counter() - start
            per_edge[name].append(elapsed / (edges_in(specs[name], c.now) - edges_in(specs[name], t0)))
    base = statistics.median(per_edge["eval_clocked"])
    print(f"afifo gate netlist, {cycles} cycles of wclk per run, median of {args.repeats} runs")
    labels = {"eval_clocked": "eval_clocked, one clock", "one": "Clocks, wclk 10ns",
              "two": "Clocks, wclk 10ns + rclk 14ns"}
    for name, values in per_edge.items():
        m = statistics.median(values)
        print(f"  {labels[name]:42s} {m * 1e6:8.2f} us per edge   {m / base:5.2f}x")


if __name__ == "__main__":
    main()
