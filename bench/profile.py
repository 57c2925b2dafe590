"""Instructions per evaluated cell of the engine's clocked evaluation, and where they go, under callgrind.

For each design, the C++ program bench_profile (bench/bench_profile.cpp, built
with the core in Release) builds the netlist, resets it and runs
`eval_clocked(CYCLES)`; valgrind's callgrind counts the instructions executed
inside `Design::eval_clocked` (--toggle-collect), once with CYCLES cycles and
once with none (the warm-up calls alone), and the difference over the cells
evaluated in those cycles (`Design::cells_evaluated`) is the figure:
instructions per evaluated cell.  Also printed: cells evaluated per cycle,
instructions per cycle, and the functions with the most instructions of their
own (callgrind_annotate, exclusive counts) in the CYCLES run.  Most of the
work is inlined into one function (the pass); --lines N builds the program
with debug information as well (-g, same optimisation, in build/bench-g) and
lists the N source lines with the most instructions.

Each design runs in each evaluation mode of --evaluations (the activity pass,
the full sweep, the field settle; environment KORVEL_EVALUATION of the
program), and "instructions per cell per cycle" compares them.

Designs: "peers10k" (bench/peers_design.py's 10k gate netlist, clk/rst) and
"cpu" (bench/cpu.py's PicoRV32 gate netlist, clk/resetn), "cpu-word" (its word
netlist).  Instruction counts do not depend on the machine's load; callgrind
runs the program some 50 times slower than natively.

    python bench/profile.py                          # peers10k and cpu, 200 cycles each
    python bench/profile.py --designs cpu --cycles 1000 --functions 20
    python bench/profile.py --designs peers10k --lines 25  # where inside the pass
"""

from __future__ import annotations

import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import benchutil  # noqa: E402

DESIGNS = ("peers10k", "cpu", "cpu-word")
COLLECT = "*Design::eval_clocked*"


def design_files(name: str) -> tuple[pathlib.Path, pathlib.Path, str, str, int]:
    """(netlist, order, clock port, reset port, reset polarity) of a design, made when missing."""
    if name == "peers10k":
        import peers_design
        d = peers_design.synthesize(peers_design.tiles_for("10k"))
        return d.json, d.order, "clk", "rst", 1
    import cpu
    net = cpu.netlist("word" if name == "cpu-word" else "gate")
    return net.json, net.order, "clk", "resetn", 0


def debug_program(name: str) -> str:
    """Builds bench/<name>.cpp like benchutil.build_program, with -g added, into build/bench-g."""
    build = os.path.join(benchutil.ROOT, "build", "bench-g")
    subprocess.run(["cmake", "-S", benchutil.ROOT, "-B", build, "-G", "Ninja", "-DKORVEL_PYTHON=OFF",
                    "-DKORVEL_BENCH=ON", "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_FLAGS=-g"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j2", "--target", name], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build, "bench", name)


def callgrind(program: str, args: list[str], out: pathlib.Path, env=None) -> tuple[int, dict[str, int]]:
    """(instructions collected, the program's `key value` lines) of one run under callgrind."""
    proc = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                           f"--toggle-collect={COLLECT}", program, *args], capture_output=True, text=True, env=env)
    if proc.returncode != 0:
        raise RuntimeError(f"callgrind run failed ({proc.returncode}):\n{proc.stderr[-2000:]}")
    values = {}
    for line in proc.stdout.splitlines():
        key, _, value = line.partition(" ")
        if value and re.fullmatch(r"[0-9.]+", value):
            values[key] = float(value) if "." in value else int(value)
    totals = re.search(r"^(?:totals|summary): (\d+)", out.read_text(), re.M)
    return int(totals.group(1)), values


def top_functions(out: pathlib.Path, count: int) -> list[tuple[int, str]]:
    """The `count` functions with the most exclusive instructions: (instructions, name)."""
    text = subprocess.run(["callgrind_annotate", "--auto=no", "--inclusive=no", "--threshold=100", str(out)],
                          capture_output=True, text=True, check=True).stdout
    rows = []
    for line in text.splitlines():
        m = re.match(r"\s*([\d,]+)\s+(?:\([\s\d.]+%\)\s+)?(\S.*?)\s*$", line)
        if m and ":" in m.group(2) and not m.group(2).startswith(("Ir", "PROGRAM TOTALS")):
            rows.append((int(m.group(1).replace(",", "")), m.group(2)))
    rows.sort(reverse=True)
    return rows[:count]


def top_lines(out: pathlib.Path, count: int) -> list[tuple[int, str]]:
    """The `count` source lines with the most instructions: (instructions, the line's text)."""
    text = subprocess.run(["callgrind_annotate", "--auto=yes", "--inclusive=no", "--threshold=100", str(out)],
                          capture_output=True, text=True, check=True).stdout
    rows = []
    for line in text.splitlines():
        m = re.match(r"\s*([\d,]+)\s+(?:\([\s\d.]+%\))?\s{2,}(\S.*)$", line)
        if m and not m.group(2).startswith(("=>", "???", "PROGRAM TOTALS", "events annotated", "<")) \
                and not re.match(r"\S+\.(?:h|hpp|cpp|cc|c|S):", m.group(2)):  # a file:function total
            rows.append((int(m.group(1).replace(",", "")), m.group(2).strip()))
    rows.sort(reverse=True)
    return rows[:count]


def short(name: str, width: int = 90) -> str:
    # "???:function" without debug information; "path/file.h:function" with it, where the
    # file tells which inlined code of the function the count belongs to.
    located = re.match(r"(\S+?\.(?:h|hpp|cpp|cc|c|S)):(.*)", name)
    if located:
        name = f"{os.path.basename(located.group(1))}: {located.group(2)}"
    elif name.startswith("???:"):
        name = name[4:]
    name = re.sub(r"\s*\[[^\]]*\]$", "", name)
    return name if len(name) <= width else name[:width - 3] + "..."


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n".join(__doc__.splitlines()[1:]))
    parser.add_argument("--designs", default="peers10k,cpu", help=f"comma list of {', '.join(DESIGNS)}")
    parser.add_argument("--cycles", type=int, default=200, help="profiled cycles per design")
    parser.add_argument("--functions", type=int, default=12, help="functions listed per design")
    parser.add_argument("--evaluations", default="activity,fields",
                        help="comma list of evaluation modes to profile: activity, full, fields")
    parser.add_argument("--lines", type=int, default=0,
                        help="source lines listed per design (builds the program with -g)")
    args = parser.parse_args(argv)
    designs = [d.strip() for d in args.designs.split(",") if d.strip()]
    if set(designs) - set(DESIGNS):
        parser.error(f"unknown designs: {', '.join(sorted(set(designs) - set(DESIGNS)))}")
    if shutil.which("valgrind") is None:
        print("no valgrind on PATH (make bench-tools installs it)")
        return 1
    program = debug_program("bench_profile") if args.lines else benchutil.build_program("bench_profile")
    print(f"callgrind, instructions inside {COLLECT}; load average {os.getloadavg()[0]:.2f} (no effect on counts)")
    with tempfile.TemporaryDirectory(prefix="korvel-profile-") as tmp:
        for name in designs:
            netlist, order, clock, reset, polarity = design_files(name)
            base = [str(netlist), str(order), clock, reset, str(polarity)]
            for mode in [m.strip() for m in args.evaluations.split(",") if m.strip()]:
                env = dict(os.environ, KORVEL_EVALUATION=mode)
                full_out, idle_out = pathlib.Path(tmp) / f"{name}.{mode}.full", pathlib.Path(tmp) / f"{name}.{mode}.idle"
                full, values = callgrind(program, base + [str(args.cycles)], full_out, env)
                idle, _ = callgrind(program, base + ["0"], idle_out, env)
                evaluated = values["cells_evaluated"]
                instructions = full - idle
                per_cycle = evaluated / args.cycles
                cells = values["cells"]
                print(f"\n== {name}, {mode}: {cells:,} cells, {args.cycles} cycles ({netlist.name}) ==")
                print(f"  cells evaluated per cycle   {per_cycle:12,.0f}  ({per_cycle / cells:.2f} x the cells)")
                print(f"  instructions per cycle      {instructions / args.cycles:12,.0f}")
                print(f"  instructions per evaluated cell {instructions / max(evaluated, 1):8.1f}")
                print(f"  instructions per cell per cycle {instructions / args.cycles / cells:8.1f}")
                if "tape_cells" in values:
                    print(f"  tape: {values['tape_cells']:,} cells on it, {values['other_cells']:,} off it; "
                          f"{values['fallbacks']:,} of {values['settles']:,} settles ran as passes")
                print(f"  functions by own instructions (the {args.cycles}-cycle run, warm-up included):")
                for count, fn in top_functions(full_out, args.functions):
                    print(f"    {100 * count / full:5.1f}%  {short(fn)}")
                if args.lines:
                    print(f"  source lines by instructions (the {args.cycles}-cycle run):")
                    for count, text in top_lines(full_out, args.lines):
                        print(f"    {100 * count / full:5.1f}%  {short(text)}")
                sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
