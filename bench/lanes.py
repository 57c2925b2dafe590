"""Batch lanes against single designs and Verilator, and a full stuck-at campaign, in one run.

On bench/peers_design.py's gate netlists (a ring of LFSR-fed multiply-accumulate
tiles whose only inputs are clk and rst; "10k" and "50k" cells), per size:

- cycles per second of one `HardwareDesign` (its default evaluation);
- lane-cycles per second of a `BatchDesign` of --lanes lanes (cycles per second
  times lanes): all lanes alike (the designs have no free inputs), and with a
  different stuck-at fault in every lane but lane 0 (the lanes differ);
- Verilator's single-stimulus cycles per second (bench/peers.py's build and
  driver; the build is cached in bench/data/peers/build and reused unless
  --rebuild; --no-verilator leaves it out);
- the ratios: lane-cycles/s over HardwareDesign's and Verilator's cycles/s.

Every rate is the median of --repeats timed runs of about --seconds each, per
wall-clock second and per CPU second of the simulating thread (process, for
Verilator: user + system time); on a loaded machine the CPU figures are the
steadier ones.  The 1-minute load average is printed with each.  Then, on the first size, a full
stuck-at campaign: every stuck-at fault of every named net, graded with
`korvel.faults.grade` over --campaign-cycles cycles after the reset, with its
time, faults per second and coverage, next to the time one HardwareDesign
would need to run every fault for the same cycles (faults x cycles / its rate).
Timing never fails.

    python bench/lanes.py                        # 10k and 50k, Verilator from the cache or built
    python bench/lanes.py --sizes 10k --no-verilator --campaign-cycles 50
"""

from __future__ import annotations

import argparse
import os
import random
import statistics
import sys
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import peers  # noqa: E402
import peers_design  # noqa: E402

import korvel  # noqa: E402
from korvel.faults import grade, stuck_at_faults  # noqa: E402
from korvel.stimulus import Stimulus  # noqa: E402

RESET = peers.RESET
CONFIG = {"clk": korvel.PortConfig(clock=True, polarity=1), "rst": korvel.PortConfig(reset=True, polarity=1)}


def load() -> float:
    return os.getloadavg()[0]


def rate(run, seconds: float, repeats: int) -> tuple[float, float, int]:
    """(median cycles per wall second, per thread CPU second, cycles per timed run) of run(n),
    calibrated to about `seconds` a run."""
    n, took = 1, 0.0
    while True:
        start = time.perf_counter()
        run(n)
        took = time.perf_counter() - start
        if took >= 0.2:
            break
        n *= 4
    n = max(1, round(seconds * n / took))
    walls, cpus = [], []
    for _ in range(repeats):
        c0, t0 = time.thread_time(), time.perf_counter()
        run(n)
        walls.append(n / (time.perf_counter() - t0))
        cpus.append(n / max(time.thread_time() - c0, 1e-9))
    return statistics.median(walls), statistics.median(cpus), n


def row(label: str, value: float | None, cpu: float | None, unit: str, note: str = "") -> None:
    def text(v: float | None) -> str:
        return "—" if v is None else f"{v:,.0f}"
    print(f"  {label:40s} {text(value):>12s} {text(cpu):>12s} {unit:14s} load {load():5.2f}  {note}")


def measure(design, args) -> dict[str, tuple[float, float] | None]:
    """Rates per wall second and per CPU second: {what: (wall, cpu)}."""
    out: dict[str, tuple[float, float] | None] = {}
    print(f"  {'':40s} {'per wall s':>12s} {'per CPU s':>12s}")
    single = korvel.HardwareDesign(design.json, design.order, CONFIG)
    single.eval_reset_clocked(RESET)
    wall, cpu, n = rate(single.eval_clocked, args.seconds, args.repeats)
    out["single"] = (wall, cpu)
    row("HardwareDesign", wall, cpu, "cycles/s", f"{args.repeats}x{n} cycles")

    batch_type = getattr(korvel, "BatchDesign", None)
    out["batch"] = out["faulty"] = None
    if batch_type is None:
        print("  BatchDesign: not in this korvel")
    else:
        lanes = args.lanes
        batch = batch_type(design.json, design.order, CONFIG, lanes=lanes)
        batch.eval_reset_clocked(RESET)
        wall, cpu, n = rate(batch.eval_clocked, args.seconds, args.repeats)
        out["batch"] = (wall * lanes, cpu * lanes)
        row(f"BatchDesign, {lanes} lanes alike", *out["batch"], "lane-cycles/s", f"{args.repeats}x{n} cycles")

        faults = stuck_at_faults(single)
        picked = random.Random(1).sample(faults, min(len(faults), lanes - 1))
        batch.reset()
        for i, f in enumerate(picked):
            batch.stick_signal(f.net, f.value, lanes=1 << (i + 1))
        batch.eval_reset_clocked(RESET)
        wall, cpu, n = rate(batch.eval_clocked, args.seconds, args.repeats)
        out["faulty"] = (wall * lanes, cpu * lanes)
        acc = batch.ports.acc_x[:, 0]
        differ = int((acc[1:] != acc[0]).sum())
        row(f"BatchDesign, {len(picked)} lanes with a fault", *out["faulty"], "lane-cycles/s",
            f"{args.repeats}x{n} cycles; acc_x of {differ} lanes differs from lane 0's")
        del batch

    out["verilator"] = None
    if args.verilator:
        opts = types.SimpleNamespace(reuse_builds=not args.rebuild, verilator_timeout=args.verilator_timeout,
                                     jobs=args.jobs, cycles=None, seconds=args.seconds, repeats=args.repeats,
                                     max_run=0.0)
        try:
            result = peers.run_verilator(design, False, 100, opts)
        except Exception as exc:  # a failed build or run is reported, not fatal
            print(f"  Verilator: {type(exc).__name__}: {exc}")
        else:
            if result.rate is not None:
                out["verilator"] = (result.rate, result.cpu_rate)
            note = result.note or f"build {result.build:.0f} s"
            row(result.tool, result.rate, result.cpu_rate, "cycles/s",
                f"{result.runs}x{result.timed_cycles} cycles; {note}")

    single_rate = out["single"]
    for key, label in (("batch", "lanes alike"), ("faulty", "lanes with faults")):
        figures = out.get(key)
        if figures is None:
            continue
        parts = [f"{figures[0] / single_rate[0]:.1f}x (CPU {figures[1] / single_rate[1]:.1f}x) HardwareDesign"]
        verilator = out["verilator"]
        if verilator:
            goal = 10 if key == "batch" else 4
            parts.append(f"{figures[0] / verilator[0]:.2f}x (CPU {figures[1] / verilator[1]:.2f}x) "
                         f"Verilator single-stimulus (goal >= {goal}x)")
        print(f"  BatchDesign, {label}: " + ", ".join(parts))
    return out


def campaign(design, single_rate: float, args) -> None:
    batch_type = getattr(korvel, "BatchDesign", None)
    probe = korvel.HardwareDesign(design.json, design.order, CONFIG)
    faults = stuck_at_faults(probe)
    stimulus = Stimulus({}, cycles=args.campaign_cycles, reset_cycles=RESET)
    print(f"\n== stuck-at campaign on {design.cells:,} cells: {len(faults):,} faults, "
          f"{stimulus.cycles} cycles after {RESET} reset cycles ==")
    if batch_type is None:
        print("  BatchDesign: not in this korvel; no campaign")
        return
    start = time.perf_counter()
    report = grade(design.json, design.order, CONFIG, stimulus, faults, lanes=args.lanes)
    took = time.perf_counter() - start
    serial = len(faults) * (stimulus.cycles + RESET) / single_rate
    print(f"  grade, {args.lanes} lanes: {took:.2f} s ({len(faults) / took:,.0f} faults/s)  load {load():.2f}")
    print("  " + report.summary().replace("\n", "\n  "))
    print(f"  one HardwareDesign per fault, estimated: {serial:.1f} s "
          f"(faults x {stimulus.cycles + RESET} cycles / {single_rate:,.0f} cycles/s): {serial / took:.1f}x the campaign")


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n".join(__doc__.splitlines()[1:]))
    parser.add_argument("--sizes", default="10k,50k", help="comma list of bench/peers_design.py sizes")
    parser.add_argument("--lanes", type=int, default=64, help="lanes of the batch (default 64)")
    parser.add_argument("--seconds", type=float, default=2.0, help="target length of one timed run")
    parser.add_argument("--repeats", type=int, default=3, help="timed runs per figure (median)")
    parser.add_argument("--no-verilator", dest="verilator", action="store_false", help="leave Verilator out")
    parser.add_argument("--rebuild", action="store_true", help="build Verilator again instead of reusing a build")
    parser.add_argument("--verilator-timeout", type=float, default=2700.0, help="seconds per Verilator build")
    parser.add_argument("--jobs", type=int, default=2, help="parallel compile jobs of a Verilator build")
    parser.add_argument("--campaign-cycles", type=int, default=100, help="cycles of the stuck-at campaign")
    parser.add_argument("--no-campaign", dest="campaign", action="store_false", help="skip the campaign")
    args = parser.parse_args(argv)

    print(f"machine: {os.cpu_count()} CPUs, load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    first = None
    for size in [s.strip() for s in args.sizes.split(",") if s.strip()]:
        design = peers_design.synthesize(peers_design.tiles_for(size))
        print(f"\n== {size}: {design.tiles} tiles, {design.cells:,} cells ==")
        figures = measure(design, args)
        if first is None:
            first = (design, figures["single"][0])
        sys.stdout.flush()
    if args.campaign and first is not None:
        campaign(*first, args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
