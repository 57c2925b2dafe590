"""korvel against Icarus Verilog and Verilator on the same gate netlists, in one run.

For each size, bench/peers_design.py synthesises (or takes from bench/data/peers/)
a ring of LFSR-fed multiply-accumulate tiles whose only inputs are clk and rst,
and every tool simulates that one netlist with the same protocol: rst held for
RESET clock cycles, released, then clock cycles.  Printed per size:

- cycles per second of korvel (its default evaluation, the field settle and the full sweep when
  `korvel._engine.set_evaluation` exists), Icarus Verilog (`write_verilog -noattr`
  output plus Yosys's simcells.v, a small testbench) and Verilator (single
  thread, plain and with `--coverage-toggle`, built with `-fno-const-bit-op-tree`);
  each is the median of --repeats timed runs of about --seconds each (Icarus: one
  run, its load time subtracted), per wall-clock second and per CPU second;
- the ratios between them;
- each tool's time from netlist to the result of 10,000 cycles, its build
  included: korvel construction, Icarus compile + load, Verilator build; then
  10,000 cycles (measured for Verilator, 10,000 / rate for korvel and Icarus);
  likewise to the first cycle (measured) and to 1,000,000 cycles (measured for
  Verilator when that run takes at most --max-run seconds, else estimated);
- korvel's resident memory after construction, per cell (a fresh process per size);
- a cross-check of the outputs after the same number of rising edges: MATCH or MISMATCH;
- the 1-minute load average next to each figure (the machine may be shared).

A Verilator build that takes longer than --verilator-timeout (15 minutes) is
stopped and reported as not built.  Timing never fails; a mismatch or a tool that
fails is printed and the exit status is 1.

    python bench/peers.py --sizes 10k,50k
    python bench/peers.py --sizes 200k --tools korvel,icarus

With ``--liberty FILE`` (for example sky130_fd_sc_hd__tt_025C_1v80.lib.gz) korvel
also runs the same design mapped onto that library's cells by `korvel.synth`
(``dfflibmap``/``abc -liberty``), its cells read from the file; its outputs
join the cross-check.
"""

from __future__ import annotations

import argparse
import hashlib
import os
import pathlib
import re
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import peers_design  # noqa: E402

PEERS = HERE / "peers"
TESTBENCH = PEERS / "peers_tb.v"
MAIN_CPP = PEERS / "peers_main.cpp"
SIMCELLS = pathlib.Path("/usr/share/yosys/simcells.v")
BUILDS = peers_design.DATA / "build"
RESET = 2
TO_CYCLES = 10_000
TO_1M = 1_000_000
TOOLS = ("korvel", "icarus", "verilator", "verilator-toggle")
OUTPUTS = re.compile(r"acc_x=([0-9a-fA-FxXzZ]+) prod_x=([0-9a-fA-FxXzZ]+)")

VERILATOR_FLAGS = [
    "--cc", "--exe", "--build", "--threads", "1", "-O3",
    "--x-assign", "0", "--x-initial", "0",
    # Its ConstBitOpTree pass miscompiles XOR-heavy gate netlists (5.006).
    "-fno-const-bit-op-tree",
    "-Wno-fatal", "-Wno-lint", "-Wno-style",
    "--top-module", peers_design.TOP, "--prefix", "Vpeer",
]

MEMORY_SCRIPT = r"""
import sys

def status():
    out = {}
    with open("/proc/self/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                out[key] = int(value.split()[0]) * 1024
    return out

import numpy
import korvel
before = status()
design = korvel.HardwareDesign(sys.argv[1], sys.argv[2], {
    "clk": korvel.PortConfig(clock=True, polarity=1),
    "rst": korvel.PortConfig(reset=True, polarity=1),
})
after = status()
print(before["VmRSS"], after["VmRSS"], after["VmHWM"])
"""


def load() -> float:
    return os.getloadavg()[0]


class Result:
    """One tool's figures on one design; `rate` is None when it did not run."""

    def __init__(self, tool: str):
        self.tool = tool
        self.rate: float | None = None      # cycles per wall-clock second
        self.cpu_rate: float | None = None  # cycles per CPU second of the simulating process
        self.timed_cycles = 0
        self.runs = 0
        self.build: float | None = None      # wall-clock seconds
        self.build_cpu: float | None = None  # CPU seconds, compilers included
        self.to_10k: float | None = None
        self.to_10k_measured = False
        self.first: float | None = None    # netlist to the outputs of the first cycle
        self.to_1m: float | None = None
        self.to_1m_measured = False
        self.load: float | None = None
        self.outputs: tuple[str, str] | None = None
        self.note = ""


def parse_outputs(text: str, marker: str = "outputs") -> tuple[str, str]:
    for line in text.splitlines():
        if line.startswith(marker):
            m = OUTPUTS.search(line)
            if m:
                return m.group(1).lower().zfill(8), m.group(2).lower().zfill(8)
    raise RuntimeError(f"no '{marker}' line in the output:\n{text[-2000:]}")


def children_cpu() -> float:
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed_run(cmd: list[str], **kwargs) -> tuple[float, float, str]:
    """(wall seconds, CPU seconds of the process and its children, standard output) of one run."""
    cpu = children_cpu()
    start = time.perf_counter()
    proc = subprocess.run(cmd, capture_output=True, text=True, **kwargs)
    took = time.perf_counter() - start
    cpu = children_cpu() - cpu
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, cmd))} failed ({proc.returncode}):\n{proc.stderr[-2000:]}")
    return took, cpu, proc.stdout


# --- korvel ----------------------------------------------------------------

def evaluation_selector():
    """korvel._engine.set_evaluation when this build has it, else None."""
    try:
        from korvel import _engine
    except ImportError:
        return None
    return getattr(_engine, "set_evaluation", None)


def run_korvel(design, label: str, mode: str | None, check: int, args) -> Result:
    import korvel

    result = Result(label)
    config = {"clk": korvel.PortConfig(clock=True, polarity=1), "rst": korvel.PortConfig(reset=True, polarity=1)}
    cpu, start = time.thread_time(), time.perf_counter()
    extra = {"liberty": [str(design.liberty)]} if getattr(design, "liberty", None) else {}
    sim = korvel.HardwareDesign(design.json, design.order, config, **extra)
    result.build, result.build_cpu = time.perf_counter() - start, time.thread_time() - cpu
    if mode is not None:
        evaluation_selector()(sim, mode)
    start = time.perf_counter()
    sim.eval_reset_clocked(RESET)
    reset_time = time.perf_counter() - start
    sim.eval_clocked(1)
    result.first = result.build + time.perf_counter() - start
    sim.eval_clocked(check - 1)
    result.outputs = (f"{int(sim.ports.acc_x[0]):08x}", f"{int(sim.ports.prod_x[0]):08x}")

    def clocked(n):
        c0, t0 = time.thread_time(), time.perf_counter()
        sim.eval_clocked(n)
        return time.perf_counter() - t0, time.thread_time() - c0

    n = args.cycles
    if n is None:  # calibrate: grow until a run takes 0.3 s, then aim at --seconds
        n, (took, _) = 1, clocked(1)
        while took < 0.3:
            n *= 4
            took, _ = clocked(n)
        n = max(1, round(args.seconds * n / took))
    runs = [clocked(n) for _ in range(args.repeats)]
    result.rate = statistics.median(n / wall for wall, _ in runs)
    result.cpu_rate = statistics.median(n / max(cpu, 1e-9) for _, cpu in runs)
    result.timed_cycles, result.runs = n, len(runs)
    result.to_10k = result.build + reset_time + TO_CYCLES / result.rate
    result.to_1m = result.build + reset_time + TO_1M / result.rate
    result.load = load()
    del sim
    return result


def korvel_memory(design) -> tuple[int, int, int]:
    """(RSS before, RSS after construction, peak RSS) of a fresh interpreter, in bytes."""
    out = subprocess.run([sys.executable, "-c", MEMORY_SCRIPT, str(design.json), str(design.order)],
                         capture_output=True, text=True, check=True).stdout.split()
    before, after, peak = map(int, out)
    return before, after, peak


class LibertyDesign:
    """The peers design of `tiles` tiles mapped onto the cells of a Liberty file."""

    def __init__(self, tiles: int, liberty: pathlib.Path, workdir: pathlib.Path):
        import json
        import korvel
        source = workdir / f"{peers_design.TOP}.v"
        text = peers_design.SOURCE.read_text()
        source.write_text(re.sub(r"parameter TILES = \d+", f"parameter TILES = {tiles}", text, count=1))
        start = time.perf_counter()
        result = korvel.synth(source, peers_design.TOP, flavour="liberty", liberty=liberty, yosys="yosys")
        self.synth_seconds = None if result.cached else time.perf_counter() - start
        self.json, self.order, self.liberty, self.tiles = result.netlist, result.order, liberty, tiles
        self.cells = len(json.loads(result.netlist.read_text())["modules"][peers_design.TOP]["cells"])


# --- Icarus Verilog ---------------------------------------------------------

def run_icarus(design, workdir: pathlib.Path, args) -> Result:
    result = Result("Icarus Verilog " + tool_version(["iverilog", "-V"], r"version (\S+)"))
    vvp = workdir / "sim.vvp"
    result.build, result.build_cpu, _ = timed_run(["iverilog", "-g2005", "-s", "peers_tb", "-o", str(vvp),
                                 str(TESTBENCH), str(design.verilog), str(SIMCELLS)])

    def run(cycles):
        return timed_run(["vvp", "-n", str(vvp), f"+reset={RESET}", f"+cycles={cycles}"])

    loaded, loaded_cpu, _ = run(0)  # load and elaborate, reset, no cycles
    result.first = result.build + run(1)[0]
    n = args.icarus_cycles
    if n is None:
        n = 2
        while True:
            took, _, _ = run(n)
            if took - loaded >= 0.5:
                break
            n *= 4
        n = max(n, round(args.seconds * n / max(took - loaded, 1e-3)))
    took, cpu, out = run(n)
    result.outputs = parse_outputs(out)
    result.rate = n / max(took - loaded, 1e-6)
    result.cpu_rate = n / max(cpu - loaded_cpu, 1e-6)
    result.timed_cycles, result.runs = n, 1
    result.to_10k = result.build + loaded + TO_CYCLES / result.rate
    result.to_1m = result.build + loaded + TO_1M / result.rate
    result.load = load()
    return result


# --- Verilator --------------------------------------------------------------

def build_verilator(design, toggle: bool, args) -> tuple[pathlib.Path | None, float, float | None, bool]:
    """(binary or None when the build timed out, build seconds, build CPU seconds, taken from an earlier run)."""
    flags = VERILATOR_FLAGS + (["--coverage-toggle"] if toggle else [])
    # Named by the netlist, the flags, the driver and the Verilator version, so
    # --reuse-builds never takes a build of something else.
    digest = hashlib.sha256("\0".join(flags + [tool_version(["verilator", "--version"], r"Verilator (\S+)")]).encode())
    digest.update(MAIN_CPP.read_bytes())
    name = f"{design.json.stem}-{'toggle' if toggle else 'plain'}-{digest.hexdigest()[:8]}"
    mdir = BUILDS / name
    binary = mdir / "Vpeer"
    seconds_file = mdir / "build.seconds"
    if args.reuse_builds and binary.exists() and seconds_file.exists():
        recorded = seconds_file.read_text().split()
        return binary, float(recorded[0]), float(recorded[1]) if len(recorded) > 1 else None, True
    shutil.rmtree(mdir, ignore_errors=True)
    mdir.mkdir(parents=True)
    cmd = ["verilator", *flags, "-j", str(args.jobs), "-Mdir", str(mdir), "-o", "Vpeer", str(design.verilog), str(MAIN_CPP)]
    log = mdir / "build.log"
    cpu, start = children_cpu(), time.perf_counter()
    with open(log, "w") as out:
        # Own process group, so a timeout stops make and every compiler under it.
        proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            rc = proc.wait(timeout=args.verilator_timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            return None, time.perf_counter() - start, None, False
    took, cpu = time.perf_counter() - start, children_cpu() - cpu
    if rc != 0 or not binary.exists():
        raise RuntimeError(f"verilator build failed ({rc}), see {log}:\n{log.read_text()[-2000:]}")
    seconds_file.write_text(f"{took:.3f} {cpu:.3f}\n")
    return binary, took, cpu, False


def run_verilator(design, toggle: bool, check: int, args) -> Result:
    label = "Verilator " + tool_version(["verilator", "--version"], r"Verilator (\S+)")
    result = Result(label + (" --coverage-toggle" if toggle else ""))
    binary, result.build, result.build_cpu, cached = build_verilator(design, toggle, args)
    if cached:
        result.note = "build time from an earlier run (--reuse-builds)"
    if binary is None:
        result.note = f"build stopped after {result.build:.0f} s (limit {args.verilator_timeout:.0f} s): not run"
        result.load = load()
        return result

    def run(cycles):
        _, cpu, out = timed_run([str(binary), str(RESET), str(check), str(cycles)], cwd=binary.parent)
        seconds = float(re.search(r"timed \d+ cycles ([0-9.eE+-]+) s", out).group(1))
        return seconds, cpu, out

    n = args.cycles
    if n is None:
        n, took = 1000, run(1000)[0]
        while took < 0.3:
            n *= 4
            took = run(n)[0]
        n = max(1, round(args.seconds * n / took))
    base_cpu = run(0)[1]  # the process without timed cycles: start, reset, check cycles
    rates, cpu_rates = [], []
    for _ in range(args.repeats):
        took, cpu, out = run(n)
        rates.append(n / took)
        cpu_rates.append(n / max(cpu - base_cpu, 1e-9))
        outputs = parse_outputs(out)
        if result.outputs is not None and outputs != result.outputs:
            raise RuntimeError(f"{result.tool}: outputs differ between runs: {result.outputs} {outputs}")
        result.outputs = outputs
    result.rate = statistics.median(rates)
    result.cpu_rate = statistics.median(cpu_rates)
    result.timed_cycles, result.runs = n, len(rates)
    wall, _, _ = timed_run([str(binary), str(RESET), str(TO_CYCLES), "0"], cwd=binary.parent)
    result.to_10k, result.to_10k_measured = result.build + wall, True
    wall, _, _ = timed_run([str(binary), str(RESET), "1", "0"], cwd=binary.parent)
    result.first = result.build + wall
    if TO_1M / result.rate <= args.max_run:
        wall, _, _ = timed_run([str(binary), str(RESET), str(TO_1M), "0"], cwd=binary.parent)
        result.to_1m, result.to_1m_measured = result.build + wall, True
    else:
        result.to_1m = result.to_10k + (TO_1M - TO_CYCLES) / result.rate
    result.load = load()
    return result


_versions: dict[str, str] = {}


def tool_version(cmd: list[str], pattern: str) -> str:
    key = cmd[0]
    if key not in _versions:
        proc = subprocess.run(cmd, capture_output=True, text=True)
        m = re.search(pattern, proc.stdout + proc.stderr)
        _versions[key] = m.group(1) if m else "?"
    return _versions[key]


# --- report -----------------------------------------------------------------

def fmt_rate(rate: float | None) -> str:
    return "—" if rate is None else f"{rate:,.1f}" if rate < 100 else f"{rate:,.0f}"


def print_size(size: str, design, results: list[Result], memory, check: int) -> bool:
    print(f"\n== {size}: {design.tiles} tiles, {design.cells:,} cells  ({design.json.name}) ==")
    head = (f"{'tool':38s} {'cycles/s':>10s} {'CPU c/s':>10s} {'timed':>13s} {'build s':>8s} {'build CPU s':>11s} "
            f"{'first cycle s':>13s} {'to 10k cycles s':>16s} {'to 1M cycles s':>15s} {'load':>5s}")
    print(head)
    print("-" * len(head))
    for r in results:
        timed = f"{r.runs}x{r.timed_cycles}" if r.rate is not None else ""
        build = "" if r.build is None else f"{r.build:.2f}"
        build_cpu = "" if r.build_cpu is None else f"{r.build_cpu:.2f}"
        to10k = "" if r.to_10k is None else f"{r.to_10k:.2f}{'' if r.to_10k_measured else '*'}"
        first = "" if r.first is None else f"{r.first:.2f}"
        to1m = "" if r.to_1m is None else f"{r.to_1m:,.2f}{'' if r.to_1m_measured else '*'}"
        loadavg = "" if r.load is None else f"{r.load:.2f}"
        print(f"{r.tool:38s} {fmt_rate(r.rate):>10s} {fmt_rate(r.cpu_rate):>10s} {timed:>13s} {build:>8s} {build_cpu:>11s} "
              f"{first:>13s} {to10k:>16s} {to1m:>15s} {loadavg:>5s}"
              + (f"  {r.note}" if r.note else ""))
    print("  cycles/s: per wall-clock second; CPU c/s: per CPU second of the simulating process;")
    print("  timed: runs x cycles, median rate;  first cycle, to 10k, to 1M: from the netlist file, build included;")
    print("  * = build + reset + cycles / rate (not run that far)")

    ran = [r for r in results if r.rate is not None]
    korvels = [r for r in ran if r.tool.startswith("korvel")]
    others = [r for r in ran if not r.tool.startswith("korvel")]
    for k in korvels:
        parts = [f"{k.rate / o.rate:.3g}x {o.tool}" for o in ran if o is not k]
        print(f"  {k.tool}, cycles/s: " + ", ".join(parts))
        parts = [f"{k.cpu_rate / o.cpu_rate:.3g}x {o.tool}" for o in ran if o is not k]
        print(f"  {k.tool}, CPU c/s: " + ", ".join(parts))
        parts = [f"{o.to_10k / k.to_10k:.3g}x faster than {o.tool}" for o in others]
        if parts:
            print(f"  {k.tool}, netlist to 10k cycles: " + ", ".join(parts))
        for what, label in (("first", "the first cycle"), ("to_1m", "1M cycles")):
            parts = []
            for o in others:
                mine, theirs = getattr(k, what), getattr(o, what)
                if mine and theirs:
                    parts.append(f"{theirs / mine:.3g}x faster than {o.tool}" if theirs >= mine
                                 else f"{mine / theirs:.3g}x slower than {o.tool}")
            if parts:
                print(f"  {k.tool}, netlist to {label}: " + ", ".join(parts))
    verilators = [o for o in others if o.tool.startswith("Verilator")]
    if len(verilators) == 2:
        plain, toggle = verilators
        print(f"  {toggle.tool}: {toggle.rate / plain.rate:.3g}x {plain.tool} (cycles/s), "
              f"{toggle.cpu_rate / plain.cpu_rate:.3g}x (CPU c/s)")

    if memory is not None:
        before, after, peak = memory
        cells = design.cells
        print(f"  korvel memory: resident {after / 2**20:.1f} MiB after construction "
              f"({(after - before) / cells:,.0f} B/cell above the interpreter's {before / 2**20:.1f} MiB; "
              f"{after / cells:,.0f} B/cell in all), peak {peak / 2**20:.1f} MiB "
              f"({(peak - before) / cells:,.0f} B/cell above the interpreter)")

    checked = [r for r in ran if r.outputs is not None]
    values = {r.outputs for r in checked}
    where = f"after {RESET} reset cycles + {check} cycles"
    if len(checked) < 2:
        print(f"  cross-check {where}: only {len(checked)} tool ran")
        return True
    if len(values) == 1:
        acc, prod = checked[0].outputs
        print(f"  cross-check {where}: MATCH ({len(checked)} runs: acc_x={acc} prod_x={prod})")
        return True
    print(f"  cross-check {where}: MISMATCH")
    for r in checked:
        print(f"    {r.tool:38s} acc_x={r.outputs[0]} prod_x={r.outputs[1]}")
    return False


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n".join(__doc__.splitlines()[1:]))
    parser.add_argument("--sizes", default="10k,50k", help="comma list: cell counts (10k, 50k, 200k) or tiles (t4)")
    parser.add_argument("--tools", default=",".join(TOOLS), help=f"comma list of {', '.join(TOOLS)}")
    parser.add_argument("--cycles", type=int, default=None,
                        help="timed cycles per run of korvel and Verilator (default: calibrated to --seconds)")
    parser.add_argument("--icarus-cycles", type=int, default=None,
                        help="cycles of Icarus's timed run (default: calibrated to --seconds)")
    parser.add_argument("--seconds", type=float, default=3.0, help="target length of one timed run")
    parser.add_argument("--repeats", type=int, default=3, help="timed runs per tool (Icarus: always one)")
    parser.add_argument("--check-cycles", type=int, default=None,
                        help="cycles before the cross-check (default: Icarus's timed cycles, else 100)")
    parser.add_argument("--verilator-timeout", type=float, default=900.0, help="seconds per Verilator build")
    parser.add_argument("--max-run", type=float, default=60.0,
                        help="longest Verilator run to 1M cycles measured, in seconds (longer: estimated)")
    parser.add_argument("--jobs", type=int, default=2, help="parallel compile jobs of a Verilator build")
    parser.add_argument("--liberty", type=pathlib.Path, metavar="FILE",
                        help="also run korvel on the design mapped onto this Liberty library")
    parser.add_argument("--reuse-builds", action="store_true",
                        help="reuse Verilator builds of an earlier run (and their recorded build times)")
    args = parser.parse_args(argv)
    tools = [t.strip() for t in args.tools.split(",") if t.strip()]
    unknown = set(tools) - set(TOOLS)
    if unknown:
        parser.error(f"unknown tools: {', '.join(sorted(unknown))}")

    for tool, program in (("icarus", "iverilog"), ("verilator", "verilator"), ("verilator-toggle", "verilator")):
        if tool in tools and shutil.which(program) is None:
            print(f"{tool}: no {program} on PATH, skipped")
            tools.remove(tool)

    selector = evaluation_selector() if "korvel" in tools else None
    if "korvel" in tools and selector is None:
        print("korvel: this build has no korvel._engine.set_evaluation; only its default evaluation "
              "(the full sweep) is measured")
    print(f"machine: {os.cpu_count()} CPUs, load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}")

    ok = True
    summary = []
    for size in [s.strip() for s in args.sizes.split(",") if s.strip()]:
        design = peers_design.synthesize(peers_design.tiles_for(size))
        if design.synth_seconds is not None:
            print(f"{size}: yosys took {design.synth_seconds:.1f} s")
        results: list[Result] = []
        memory = None
        check = args.check_cycles or 100
        with tempfile.TemporaryDirectory(prefix="korvel-peers-") as tmp:
            try:
                if "icarus" in tools:
                    icarus = run_icarus(design, pathlib.Path(tmp), args)
                    check = args.check_cycles or icarus.timed_cycles
                if "korvel" in tools:
                    if selector is not None:
                        results.append(run_korvel(design, "korvel, activity-driven (default)", None, check, args))
                        results.append(run_korvel(design, "korvel, full sweep", "full", check, args))
                        results.append(run_korvel(design, "korvel, field settle", "fields", check, args))
                    else:
                        results.append(run_korvel(design, "korvel (default: full sweep)", None, check, args))
                    memory = korvel_memory(design)
                    if args.liberty:
                        mapped = LibertyDesign(design.tiles, args.liberty, pathlib.Path(tmp))
                        took = "cached" if mapped.synth_seconds is None else f"{mapped.synth_seconds:.1f} s"
                        print(f"{size}: {mapped.cells} cells of {args.liberty.name} (synthesis {took})")
                        label = f"korvel on {args.liberty.name.split('.')[0]} cells (default)"
                        results.append(run_korvel(mapped, label, None, check, args))
                if "icarus" in tools:
                    results.append(icarus)
                    if icarus.timed_cycles != check:  # --check-cycles differs: outputs not comparable
                        icarus.outputs = None
                for toggle in (False, True):
                    if ("verilator-toggle" if toggle else "verilator") in tools:
                        results.append(run_verilator(design, toggle, check, args))
            except Exception as exc:  # a tool failed: report it, go on with the next size
                print(f"{size}: {type(exc).__name__}: {exc}")
                ok = False
        ok &= print_size(size, design, results, memory, check)
        summary.append((size, design, results))
        sys.stdout.flush()

    print("\nsummary (cycles/s, then CPU c/s; build or construction; load average)")
    tools_seen = []
    for _, _, results in summary:
        for r in results:
            if r.tool not in tools_seen:
                tools_seen.append(r.tool)
    print("| cells | " + " | ".join(tools_seen) + " |")
    print("|---" * (len(tools_seen) + 1) + "|")
    for _, design, results in summary:
        by_tool = {r.tool: r for r in results}
        cells = []
        for t in tools_seen:
            r = by_tool.get(t)
            if r is None:
                cells.append("not run")
            elif r.rate is None:
                cells.append(f"not built in {r.build:.0f} s")
            else:
                cells.append(f"{fmt_rate(r.rate)}, {fmt_rate(r.cpu_rate)} ({r.build:.2f} s; load {r.load:.1f})")
        print(f"| {design.cells:,} | " + " | ".join(cells) + " |")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
