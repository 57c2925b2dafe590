"""Cost of clock trees per cycle: a design clocked directly against the same
design behind buffer trees, one on the port clock and one on a clock a
flip-flop divides from it, as clock-tree synthesis leaves them.

Takes gen_netlist.py's design (clock "clk", bench/data/clocked<cells>.json)
and writes a copy in which every `$_DFF_P_` hangs on a leaf of a `$_BUF_` tree
of fanout --fanout: the even flip-flops on the port clock's tree, the odd ones
on the tree of a divide-by-two flip-flop.  Times eval_clocked(--cycles) on
both designs, alternating, --repeats times, and prints the median time per
cycle and the ratio of the tree design to the direct one.  Each korvel given
with --korvel (a folder holding a `korvel` package, for example an older
build's site-packages; default: the installed one) runs in its own process
in the same alternation, so builds compare side by side.  Never fails.

    python bench/bench_clock_tree.py [--cells N] [--cycles N] [--repeats N] [--korvel DIR ...]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

from benchutil import clocked_design

WORKER = r"""
import sys, time, korvel
netlist, order, cycles = sys.argv[1], sys.argv[2], int(sys.argv[3])
d = korvel.HardwareDesign(netlist, order, {"clk": korvel.PortConfig(clock=True, polarity=1)})
d.eval_clocked(5)
t = time.perf_counter()
d.eval_clocked(cycles)
print((time.perf_counter() - t) / cycles)
"""


def tree_copy(netlist, order, fanout):
    """The design with its flip-flops on buffer trees (see the module text)."""
    out = netlist.with_name(f"{netlist.stem}-tree{fanout}.json")
    out_order = out.with_suffix(".torder")
    if out.exists() and out_order.exists():
        return out, out_order
    data = json.loads(netlist.read_text())
    name, top = max(data["modules"].items(), key=lambda m: len(m[1]["cells"]))
    bits = [b for n in top["netnames"].values() for b in n["bits"] if isinstance(b, int)]
    bits += [b for c in top["cells"].values() for v in c["connections"].values() for b in v if isinstance(b, int)]
    next_net = max(bits) + 1
    clk = top["ports"]["clk"]["bits"][0]
    flops = [c for c in top["cells"].values() if c["type"] == "$_DFF_P_"]
    added = {}

    def new_net():
        nonlocal next_net
        next_net += 1
        return next_net - 1

    def cell(kind, **pins):
        outputs = {"Y", "Q"}
        added[f"ct{len(added)}"] = {
            "hide_name": 1, "type": kind, "parameters": {}, "attributes": {},
            "port_directions": {p: "output" if p in outputs else "input" for p in pins},
            "connections": {p: [n] for p, n in pins.items()}}

    def tree(root, leaves):
        """Buffers from `root` to `leaves` nets, fanout-wide, leaves first."""
        level = [new_net() for _ in range(leaves)]
        top_nets = level
        while len(level) > 1:
            parents = [new_net() for _ in range((len(level) + fanout - 1) // fanout)]
            for k, net in enumerate(level):
                cell("$_BUF_", A=parents[k // fanout], Y=net)
            level = parents
        cell("$_BUF_", A=root, Y=level[0])
        return top_nets

    div, ndiv = new_net(), new_net()
    cell("$_DFF_P_", C=clk, D=ndiv, Q=div)
    cell("$_NOT_", A=div, Y=ndiv)
    groups = [flops[0::2], flops[1::2]]
    for root, group in zip((clk, div), groups):
        leaves = tree(root, (len(group) + fanout - 1) // fanout)
        for k, flop in enumerate(group):
            flop["connections"]["C"] = [leaves[k // fanout]]
    top["cells"].update(added)
    out.write_text(json.dumps(data))
    lines = order.read_text().splitlines()
    # Added cells first in the order file: evaluated last, the worst place for a tree.
    head, rest = lines[0], lines[1:]
    out_order.write_text("\n".join([head] + [f"  cell {n}" for n in added] + rest) + "\n")
    return out, out_order


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cells", type=int, default=20000)
    ap.add_argument("--cycles", type=int, default=200)
    ap.add_argument("--repeats", type=int, default=7)
    ap.add_argument("--fanout", type=int, default=8)
    ap.add_argument("--korvel", action="append", default=[])
    args = ap.parse_args()
    netlist, order = clocked_design(args.cells)
    tree, tree_order = tree_copy(netlist, order, args.fanout)
    builds = args.korvel or [None]
    designs = {"direct": (netlist, order), "trees": (tree, tree_order)}
    times = {(b, d): [] for b in builds for d in designs}
    for _ in range(args.repeats):
        for b in builds:
            env = dict(os.environ)
            if b:
                env["PYTHONPATH"] = b
            for d, (n, o) in designs.items():
                run = subprocess.run([sys.executable, "-c", WORKER, str(n), str(o), str(args.cycles)],
                                     capture_output=True, text=True, env=env, check=True)
                times[(b, d)].append(float(run.stdout.split()[-1]))
    for b in builds:
        direct = statistics.median(times[(b, "direct")])
        trees = statistics.median(times[(b, "trees")])
        print(f"{b or 'installed'}: direct {direct * 1e6:.0f} us/cycle, trees {trees * 1e6:.0f} us/cycle "
              f"({trees / direct:.2f}x)")
    if len(builds) > 1:
        base = statistics.median(times[(builds[0], "trees")])
        for b in builds[1:]:
            print(f"trees, {b} against {builds[0]}: {statistics.median(times[(b, 'trees')]) / base:.2f}x")


if __name__ == "__main__":
    main()
