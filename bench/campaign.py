"""The stuck-at campaign as jobs on Dask: jobs per second inline, on 1 and on 2 local workers.

On bench/peers_design.py's gate netlist (--cells: "50k" by default, "10k" for a
quick run; synthesised once with yosys and cached in bench/data/peers/), the
stuck-at campaign of bench/lanes.py: every stuck-at fault of the design, graded
with the stimulus of its clk and rst inputs alone (2 reset cycles, then
--cycles cycles).  A job is that stimulus with --lanes - 1 faults (one batch);
--jobs of them are spread evenly over the fault list (--jobs all: every fault).
The same jobs run with `korvel.campaign.Campaign` inline in this process, then
on an embedded LocalCluster of 1 and of 2 worker processes, each after a
warm-up that builds the design on every worker (`Campaign.warm`), --repeats
times alternating.  Printed: the median seconds, jobs and faults per second
and CPU seconds (of this process, where the client and the embedded scheduler
run, plus the workers'), the overhead of 1 worker against inline (scheduling,
serialisation, result transfer) in wall-clock and in CPU time (the steadier on
a shared machine), the speed-up of 2 workers over 1, and whether all three
gave identical results.  Timing never fails.

    python bench/campaign.py                       # 50k cells
    python bench/campaign.py --cells 10k --jobs 8 --repeats 1
"""

import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import peers_design  # noqa: E402

import korvel  # noqa: E402
from korvel.campaign import Campaign, Job  # noqa: E402
from korvel.stimulus import Stimulus  # noqa: E402

RESET = 2
CONFIG = {"clk": korvel.PortConfig(clock=True, polarity=1), "rst": korvel.PortConfig(reset=True, polarity=1)}


def load():
    return os.getloadavg()[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cells", default="50k", help="bench/peers_design.py size: 10k, 50k, 200k, t<tiles>")
    parser.add_argument("--cycles", type=int, default=50, help="cycles after the reset")
    parser.add_argument("--jobs", default="32", help="jobs of lanes - 1 faults each, or 'all' (every fault)")
    parser.add_argument("--lanes", type=int, default=64)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()

    design = peers_design.synthesize(peers_design.tiles_for(args.cells))
    print(f"design: {args.cells}, {design.cells:,} cells; machine: {os.cpu_count()} CPUs, load {load():.1f}")

    setups = {"inline": 0, "1 worker": 1, "2 workers": 2}
    campaigns = {}
    for label, workers in setups.items():
        campaign = Campaign(design.json, design.order, CONFIG, workers=workers, lanes=args.lanes)
        start = time.perf_counter()
        campaign.warm()
        print(f"{label:10s} start-up and design build: {time.perf_counter() - start:6.2f} s")
        campaigns[label] = campaign

    faults = campaigns["inline"].stuck_at_faults()
    per_job = args.lanes - 1
    chunks = [faults[i:i + per_job] for i in range(0, len(faults), per_job)]
    if args.jobs != "all":
        step = max(1, len(chunks) // int(args.jobs))
        chunks = chunks[::step][:int(args.jobs)]
    stimulus = Stimulus({}, cycles=args.cycles, reset_cycles=RESET)
    jobs = [Job(stimulus=stimulus, faults=chunk) for chunk in chunks]
    graded = sum(len(c) for c in chunks)
    print(f"{len(jobs)} jobs of {per_job} faults ({graded:,} of the design's {len(faults):,} stuck-at faults), "
          f"{RESET} reset cycles + {args.cycles} cycles each")

    def cpu(campaign):
        """CPU seconds used so far by this process (client and scheduler) and the campaign's workers."""
        workers = 0.0 if campaign.inline else sum(campaign.client.run(time.process_time).values())
        return time.process_time() + workers

    times = {label: [] for label in campaigns}
    cpus = {label: [] for label in campaigns}
    results = {}
    try:
        for _ in range(args.repeats):
            for label, campaign in campaigns.items():
                c0 = cpu(campaign)
                start = time.perf_counter()
                results[label] = campaign.run(jobs)
                times[label].append(time.perf_counter() - start)
                cpus[label].append(cpu(campaign) - c0)
    finally:
        for campaign in campaigns.values():
            campaign.close()

    print(f"\nmedian of {args.repeats} (load average {load():.1f}):")
    print(f"{'':10s} {'seconds':>9s} {'jobs/s':>8s} {'faults/s':>9s} {'CPU s':>7s}")
    median = {label: statistics.median(t) for label, t in times.items()}
    median_cpu = {label: statistics.median(t) for label, t in cpus.items()}
    for label, t in median.items():
        print(f"{label:10s} {t:9.2f} {len(jobs) / t:8.2f} {graded / t:9.0f} {median_cpu[label]:7.2f}")
    print(f"overhead of 1 worker against inline: {median['1 worker'] / median['inline'] - 1:+.1%} wall-clock, "
          f"{median_cpu['1 worker'] / median_cpu['inline'] - 1:+.1%} CPU (workers and this process)")
    print(f"2 workers against 1: {median['1 worker'] / median['2 workers']:.2f}x")
    same = results["inline"] == results["1 worker"] == results["2 workers"]
    print(f"identical results: {'yes' if same else 'NO'}; coverage of the graded faults {results['inline'].coverage:.1%}, "
          f"{len(results['inline'].errors)} failed jobs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
