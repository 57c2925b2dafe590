"""Stuck-at fault campaign on the generated gate design: jobs per second inline, on 1 and on 2 workers.

Generates gen_netlist.py's design (--cells, default 50k; kept in bench/data/),
takes every k-th of its stuck-at faults (--faults of them), and makes --seeds
jobs: each a random stimulus of --cycles cycles grading those faults (63 per
64-lane batch, plus the job's own fault-free lane).  It runs the same jobs with
`korvel.campaign.Campaign` inline in this process, then on an embedded
LocalCluster of 1 and of 2 worker processes, each after a warm-up that builds
the design on every worker (`Campaign.warm`), --repeats times alternating, and
prints the median seconds, jobs per second, the overhead of 1 worker against
inline (scheduling, serialisation, result transfer) and the speed-up of 2
workers over 1, and checks that all three give identical results.  It never fails.

    python bench/campaign.py                      # 50k cells
    python bench/campaign.py --cells 10k --seeds 4 --faults 126 --cycles 20
"""

import argparse
import os
import statistics
import sys
import time

import korvel
from korvel.campaign import Campaign, Job

from benchutil import clocked_design


def size(text):
    text = text.lower().strip()
    return int(float(text[:-1]) * 1000) if text.endswith("k") else int(text)


def load():
    return os.getloadavg()[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cells", type=size, default=50_000, help="design size, e.g. 50k or 10000")
    parser.add_argument("--seeds", type=int, default=4, help="jobs (one random stimulus each)")
    parser.add_argument("--cycles", type=int, default=50, help="cycles per job")
    parser.add_argument("--faults", type=int, default=252, help="stuck-at faults graded by every job")
    parser.add_argument("--lanes", type=int, default=64)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()

    netlist, order = clocked_design(args.cells)
    config = {"clk": korvel.PortConfig(clock=True, polarity=1)}
    print(f"design: {netlist.name}, batch: {'BatchDesign' if hasattr(korvel, 'BatchDesign') else 'no BatchDesign (lanes as separate designs)'}")

    setups = {"inline": 0, "1 worker": 1, "2 workers": 2}
    campaigns = {}
    for label, workers in setups.items():
        campaign = Campaign(netlist, order, config, workers=workers, lanes=args.lanes)
        start = time.perf_counter()
        campaign.warm()
        print(f"{label:10s} start-up and design build: {time.perf_counter() - start:6.2f} s")
        campaigns[label] = campaign

    all_faults = campaigns["inline"].stuck_at_faults()
    step = max(1, len(all_faults) // max(args.faults, 1))
    faults = all_faults[::step][:args.faults]
    jobs = [Job(seed=s, cycles=args.cycles, faults=faults) for s in range(args.seeds)]
    print(f"{len(jobs)} jobs of {args.cycles} cycles, each grading {len(faults)} of the design's "
          f"{len(all_faults)} stuck-at faults ({-(-len(faults) // (args.lanes - 1))} batches per job)")

    times = {label: [] for label in campaigns}
    results = {}
    try:
        for _ in range(args.repeats):
            for label, campaign in campaigns.items():
                start = time.perf_counter()
                results[label] = campaign.run(jobs)
                times[label].append(time.perf_counter() - start)
    finally:
        for campaign in campaigns.values():
            campaign.close()

    print(f"\nmedian of {args.repeats} (load average {load():.1f}):")
    print(f"{'':10s} {'seconds':>9s} {'jobs/s':>8s} {'faults x jobs/s':>16s}")
    median = {label: statistics.median(t) for label, t in times.items()}
    for label, t in median.items():
        print(f"{label:10s} {t:9.2f} {len(jobs) / t:8.2f} {len(jobs) * len(faults) / t:16.0f}")
    print(f"overhead of 1 worker against inline: {median['1 worker'] / median['inline'] - 1:+.1%}")
    print(f"2 workers against 1: {median['1 worker'] / median['2 workers']:.2f}x")
    same = results["inline"] == results["1 worker"] == results["2 workers"]
    print(f"identical results: {'yes' if same else 'NO'}; coverage {results['inline'].coverage:.1%}, "
          f"{len(results['inline'].errors)} failed jobs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
