"""Switching activity of the demo design under random inputs.

Runs examples/demo.json for 2000 random cycles and writes, into the folder
given as the first argument (default: build/activity under the current folder,
made when missing):

- activity.png: toggle counts per scope (needs matplotlib: pip install matplotlib);
- toggles.json: toggle counts per signal;
- demo.vcd (waveforms) and demo.saif (switching activity, for OpenSTA).
"""

from __future__ import annotations

import json
import sys
from pathlib import Path

import numpy as np

import korvel

HERE = Path(__file__).resolve().parent


def main() -> int:
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path("build", "activity")
    out.mkdir(parents=True, exist_ok=True)
    config = {"clk": korvel.PortConfig(clock=True, polarity=1),
              "rst": korvel.PortConfig(reset=True, polarity=1)}
    design = korvel.HardwareDesign(HERE / "demo.json", HERE / "demo.torder", config)

    def run() -> None:
        rng = np.random.default_rng(1)
        design.eval_reset_clocked(1)
        for _ in range(2000):
            design.ports.en = int(rng.integers(0, 2))
            design.ports.a = int(rng.integers(0, 16))
            design.ports.op = int(rng.integers(0, 4))
            design.eval_clocked(1)

    with korvel.trace(design, out / "demo.vcd", period="10ns"):
        run()
    print(f"waveforms: {out / 'demo.vcd'}")
    top = korvel.write_saif(design, out / "demo.saif", period="10ns")
    print(f"switching activity: {out / 'demo.saif'} (top instance {top})")

    per_scope = design.toggle_count(by_net=False)
    for scope, n in sorted(per_scope.items()):
        print(f"{scope or '<top>':16s} {n:8d}")
    (out / "toggles.json").write_text(json.dumps(design.toggle_count(), indent=1, sort_keys=True))
    try:
        korvel.plot_activity(design, out / "activity.png", title="demo: 2000 random cycles")
        print(f"plot: {out / 'activity.png'}")
    except ModuleNotFoundError as e:
        print(f"no plot: {e}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
