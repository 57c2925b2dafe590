"""What counting functional changes and glitches costs, one run, side by side.

Builds the C++ program bench_counts (Release) and runs it on gen_netlist.py's
design of --cells cells (generated once into bench/data/): clock cycles of
random inputs on a design that counts functional changes and on one that does
not, then on two 64-lane batches, alternating, --rounds times.  Prints the
median time per cycle of each and the ratio; never fails.

    python bench/bench_counts.py [--cells N] [--cycles N] [--rounds N]
"""

import argparse
import subprocess

from benchutil import build_program, clocked_design


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cells", type=int, default=50000)
    ap.add_argument("--cycles", type=int, default=200)
    ap.add_argument("--rounds", type=int, default=9)
    args = ap.parse_args()
    netlist, order = clocked_design(args.cells)
    program = build_program("bench_counts")
    subprocess.run([program, str(netlist), str(order), str(args.cycles), str(args.rounds)], check=False)


if __name__ == "__main__":
    main()
