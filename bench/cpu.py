"""A PicoRV32 CPU core running a program: korvel against Icarus Verilog and Verilator, in one run.

The design is bench/cpu/cpu_top.v: the PicoRV32 RISC-V core (YosysHQ, ISC
licence) with a ROM holding the checksum loop of bench/cpu/program.py and a
result register.  The core's Verilog is not kept here: this script installs
the PyPI package pythondata-cpu-picorv32 (a pinned version, with --no-deps)
into bench/data/cpu/ and checks its licence text.  `korvel.synth` synthesises
it twice, as Yosys gate cells ("gate") and as Yosys word cells ("word"); the
same netlists, written back as plain Verilog by Yosys (`read_json`,
`write_verilog -noattr`), go to Icarus Verilog and Verilator.  Every tool runs
the same protocol: resetn held low for RESET clock cycles, released, then
clock cycles.  Printed per flavour:

- cycles per second of one `HardwareDesign` (its default evaluation, and each
  mode of --evaluations: the field settle by default), Icarus
  (one run, its load time subtracted) and Verilator (single thread, plain and
  with `--coverage-toggle`, bench/peers.py's flags), per wall-clock second and
  per CPU second of the simulating thread or process; medians of --repeats
  timed runs of about --seconds each;
- lane-cycles per second of a 64-lane `BatchDesign` (--lanes): all lanes alike,
  and with a different stuck-at fault in every lane but lane 0;
- the time from the netlist file to the outputs after the first cycle, after
  10,000 cycles and after 1,000,000 cycles, builds included: korvel's
  construction, Icarus's compile and load, Verilator's build.  The first cycle
  and 10,000 cycles are measured; 1,000,000 cycles are measured for Verilator
  when its rate says the run takes at most --max-run seconds, else (and for
  korvel and Icarus) they are the time to 10,000 cycles plus 990,000 / rate,
  marked with *;
- a cross-check after 10,000 cycles (--check-cycles): every tool's `result`,
  `count` and `trap` are equal, `count` is not 0, `trap` is 0 and `result` is
  the program's checksum of iteration `count - 1`; then MATCH, else MISMATCH
  and the exit status is 1.

The 1-minute load average is printed next to every figure: the machine may be
shared, so compare only figures of one run.  Verilator builds are cached in
bench/data/cpu/build (--reuse-builds runs them again with their recorded build
time).  Verilator and Icarus come from `make bench-tools`.

    python bench/cpu.py                                 # both flavours, every tool
    python bench/cpu.py --flavours gate --tools korvel,icarus
    python bench/cpu.py --reuse-builds --seconds 1 --repeats 3
"""

from __future__ import annotations

import argparse
import dataclasses
import hashlib
import json
import os
import pathlib
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE / "cpu"))
import lanes  # noqa: E402
import peers  # noqa: E402
import program  # noqa: E402

import korvel  # noqa: E402
from korvel.faults import stuck_at_faults  # noqa: E402

CPU = HERE / "cpu"
DATA = HERE / "data" / "cpu"
BUILDS = DATA / "build"
PACKAGE, VERSION = "pythondata-cpu-picorv32", "1.0.post218"
TOP = "cpu_top"
RESET = 2
FIRST, TO_10K, TO_1M = 1, 10_000, 1_000_000
FLAVOURS = ("gate", "word")
TOOLS = ("korvel", "lanes", "icarus", "verilator", "verilator-toggle")
OUTPUTS = re.compile(r"result=([0-9a-fA-FxXzZ]+) count=([0-9a-fA-FxXzZ]+) trap=([0-9a-fA-FxXzZ]+)")
CONFIG = {"clk": korvel.PortConfig(clock=True, polarity=1), "resetn": korvel.PortConfig(reset=True, polarity=0)}
# bench/peers.py's flags, with this design's top module and class prefix.
_PEER_FLAGS = peers.VERILATOR_FLAGS[:peers.VERILATOR_FLAGS.index("--top-module")]
VERILATOR_FLAGS = _PEER_FLAGS + ["--top-module", TOP, "--prefix", "Vcpu"]

load = peers.load


@dataclasses.dataclass
class Netlist:
    flavour: str
    json: pathlib.Path
    order: pathlib.Path
    verilog: pathlib.Path  # plain Verilog of the same netlist, for Icarus and Verilator
    cells: int
    kinds: int


@dataclasses.dataclass
class Result:
    tool: str
    rate: float | None = None       # cycles (lane-cycles for a batch) per wall-clock second
    cpu_rate: float | None = None   # the same per CPU second of the simulating thread or process
    timed: str = ""
    build: float | None = None      # construction, compile or build, wall-clock seconds
    first: float | None = None      # netlist to the first cycle's outputs
    to_10k: float | None = None
    to_1m: float | None = None
    to_1m_measured: bool = False
    load: float | None = None
    outputs: tuple[str, str, str] | None = None
    note: str = ""


# --- the design ----------------------------------------------------------------

def core_source() -> pathlib.Path:
    """picorv32.v from the pinned PyPI package, installed into bench/data/cpu/ once."""
    target = DATA / f"{PACKAGE}-{VERSION}"
    source = target / "pythondata_cpu_picorv32" / "verilog" / "picorv32.v"
    if not source.exists():
        print(f"installing {PACKAGE}=={VERSION} into {target} ...", flush=True)
        shutil.rmtree(target, ignore_errors=True)
        subprocess.run([sys.executable, "-m", "pip", "install", "--quiet", "--disable-pip-version-check",
                        "--no-deps", "--target", str(target), f"{PACKAGE}=={VERSION}"], check=True)
    licence = (source.parent / "COPYING").read_text()
    if not licence.startswith("ISC License"):
        raise RuntimeError(f"{source.parent / 'COPYING'}: not the ISC licence this benchmark expects")
    return source


def write_if_changed(path: pathlib.Path, text: str) -> None:
    if not path.exists() or path.read_text() != text:
        path.write_text(text)


def netlist(flavour: str) -> Netlist:
    """The design synthesised as `flavour` (cached by korvel.synth), plus its plain Verilog."""
    DATA.mkdir(parents=True, exist_ok=True)
    rom = DATA / "cpu_rom.v"
    write_if_changed(rom, program.verilog())
    out = korvel.synth([core_source(), CPU / "cpu_top.v", rom], TOP, flavour=flavour, out_dir=DATA,
                       stem=f"cpu-{flavour}")
    plain = DATA / f"cpu-{flavour}.plain.v"
    if not plain.exists() or plain.stat().st_mtime < out.netlist.stat().st_mtime:
        part = plain.with_suffix(".part")
        subprocess.run(["yosys", "-q", "-p", f"read_json {out.netlist}; write_verilog -noattr {part}"],
                       check=True, capture_output=True)
        os.replace(part, plain)
    cells = json.loads(out.netlist.read_text())["modules"][TOP]["cells"]
    return Netlist(flavour, out.netlist, out.order, plain, len(cells), len({c["type"] for c in cells.values()}))


def parse_outputs(text: str) -> tuple[str, str, str]:
    for line in text.splitlines():
        if line.startswith("outputs"):
            m = OUTPUTS.search(line)
            if m:
                return m.group(1).lower().zfill(8), m.group(2).lower().zfill(8), m.group(3).lower()
    raise RuntimeError(f"no 'outputs' line in the output:\n{text[-2000:]}")


def port_outputs(ports, lane: int | None = None) -> tuple[str, str, str]:
    def value(name):
        v = getattr(ports, name)
        return int(v[0] if lane is None else v[lane, 0])
    return f"{value('result'):08x}", f"{value('count'):08x}", f"{value('trap'):x}"


def program_check(outputs: tuple[str, str, str], cycles: int) -> str:
    """What the outputs after `cycles` cycles say: "result = checksum(count - 1)" when they are what
    the program computes, else a text with MISMATCH."""
    result, count, trap = outputs
    if "x" in result + count or trap != "0":
        return f"MISMATCH after {cycles} cycles: result={result} count={count} trap={trap}"
    if int(count, 16) == 0:  # no store yet: the reset values
        state = "no store yet" if int(result, 16) == 0 else f"MISMATCH: result={result} before any store"
        return f"{state} after {cycles} cycles"
    k = int(count, 16) - 1
    if int(result, 16) != program.checksum(k):
        return (f"MISMATCH after {cycles} cycles: result={result}, the checksum of iteration {k} "
                f"is {program.checksum(k):08x}")
    return f"result = checksum({k}) after {cycles} cycles"


# --- korvel --------------------------------------------------------------------

def run_korvel(net: Netlist, check: int, args, mode: str | None = None) -> Result:
    """One HardwareDesign, in its default evaluation or in `mode` (korvel._engine.set_evaluation)."""
    result = Result("korvel HardwareDesign" + (f", {mode}" if mode else ""))
    start = time.perf_counter()
    sim = korvel.HardwareDesign(net.json, net.order, CONFIG)
    if mode:
        from korvel import _engine
        _engine.set_evaluation(sim, mode)
    result.build = time.perf_counter() - start
    sim.eval_reset_clocked(RESET)
    done = 0
    for cycles in sorted({FIRST, TO_10K, check}):
        sim.eval_clocked(cycles - done)
        done = cycles
        outputs = port_outputs(sim.ports)
        if cycles == FIRST:
            result.first = time.perf_counter() - start
        if cycles == TO_10K:
            result.to_10k = time.perf_counter() - start
        if cycles == check:
            result.outputs = outputs
    wall, cpu, n = lanes.rate(sim.eval_clocked, args.seconds, args.repeats)
    result.rate, result.cpu_rate, result.timed = wall, cpu, f"{args.repeats}x{n}"
    result.to_1m = result.to_10k + (TO_1M - TO_10K) / wall
    result.load = load()
    return result


def run_lanes(net: Netlist, args) -> list[Result]:
    """Lane-cycles per second of a BatchDesign: lanes alike, then a stuck-at fault in every lane but 0."""
    n_lanes = args.lanes
    alike = Result(f"korvel BatchDesign, {n_lanes} lanes alike")
    start = time.perf_counter()
    batch = korvel.BatchDesign(net.json, net.order, CONFIG, lanes=n_lanes)
    alike.build = time.perf_counter() - start
    batch.eval_reset_clocked(RESET)
    batch.eval_clocked(FIRST)
    alike.first = time.perf_counter() - start
    cycles = FIRST

    def clocked(n):
        nonlocal cycles
        batch.eval_clocked(n)
        cycles += n

    wall, cpu, n = lanes.rate(clocked, args.seconds, args.repeats)
    alike.rate, alike.cpu_rate, alike.timed = wall * n_lanes, cpu * n_lanes, f"{args.repeats}x{n}"
    same = {port_outputs(batch.ports, lane) for lane in range(n_lanes)}
    if len(same) != 1:
        alike.note = f"MISMATCH: {len(same)} distinct outputs in lanes alike"
    else:
        alike.note = "lanes equal; " + program_check(same.pop(), cycles)
    alike.load = load()

    faulty = Result(f"korvel BatchDesign, {n_lanes - 1} lanes with a fault")
    probe = korvel.HardwareDesign(net.json, net.order, CONFIG)
    faults = stuck_at_faults(probe)
    picked = random.Random(1).sample(faults, min(len(faults), n_lanes - 1))
    batch.reset()
    for i, f in enumerate(picked):
        batch.stick_signal(f.net, f.value, lanes=1 << (i + 1))
    batch.eval_reset_clocked(RESET)
    cycles = 0
    wall, cpu, n = lanes.rate(clocked, args.seconds, args.repeats)
    faulty.rate, faulty.cpu_rate, faulty.timed = wall * n_lanes, cpu * n_lanes, f"{args.repeats}x{n}"
    reference = port_outputs(batch.ports, 0)
    differ = sum(port_outputs(batch.ports, lane) != reference for lane in range(1, n_lanes))
    faulty.note = f"outputs of {differ} lanes differ from lane 0's; lane 0 (no fault): {program_check(reference, cycles)}"
    faulty.load = load()
    return [alike, faulty]


# --- Icarus Verilog ------------------------------------------------------------

def run_icarus(net: Netlist, workdir: pathlib.Path, check: int, args) -> Result:
    result = Result("Icarus Verilog " + peers.tool_version(["iverilog", "-V"], r"version (\S+)"))
    vvp = workdir / "sim.vvp"
    result.build, _, _ = peers.timed_run(["iverilog", "-g2005", "-s", "cpu_tb", "-o", str(vvp),
                                          str(CPU / "cpu_tb.v"), str(net.verilog)])

    def run(cycles):
        return peers.timed_run(["vvp", "-n", str(vvp), f"+reset={RESET}", f"+cycles={cycles}"])

    loaded, loaded_cpu, _ = run(0)  # load, elaborate and reset
    took, _, _ = run(FIRST)
    result.first = result.build + took
    took, cpu, out = run(check)
    result.outputs = parse_outputs(out)
    result.rate = check / max(took - loaded, 1e-6)
    result.cpu_rate = check / max(cpu - loaded_cpu, 1e-6)
    result.timed = f"1x{check}"
    result.to_10k = result.build + (took if check == TO_10K else loaded + TO_10K / result.rate)
    result.to_1m = result.to_10k + (TO_1M - TO_10K) / result.rate
    result.load = load()
    return result


# --- Verilator -----------------------------------------------------------------

def build_verilator(net: Netlist, toggle: bool, args) -> tuple[pathlib.Path | None, float, bool]:
    """(binary, or None when the build timed out; build seconds; taken from an earlier run)."""
    flags = VERILATOR_FLAGS + (["--coverage-toggle"] if toggle else [])
    version = peers.tool_version(["verilator", "--version"], r"Verilator (\S+)")
    digest = hashlib.sha256("\0".join(flags + [version]).encode())
    digest.update((CPU / "cpu_main.cpp").read_bytes())
    digest.update(net.verilog.read_bytes())
    mdir = BUILDS / f"{net.flavour}-{'toggle' if toggle else 'plain'}-{digest.hexdigest()[:10]}"
    binary, seconds_file = mdir / "Vcpu", mdir / "build.seconds"
    if args.reuse_builds and binary.exists() and seconds_file.exists():
        return binary, float(seconds_file.read_text().split()[0]), True
    shutil.rmtree(mdir, ignore_errors=True)
    mdir.mkdir(parents=True)
    cmd = ["verilator", *flags, "-j", str(args.jobs), "-Mdir", str(mdir), "-o", "Vcpu", str(net.verilog),
           str(CPU / "cpu_main.cpp")]
    log = mdir / "build.log"
    start = time.perf_counter()
    with open(log, "w") as out:
        proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            rc = proc.wait(timeout=args.verilator_timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            return None, time.perf_counter() - start, False
    took = time.perf_counter() - start
    if rc != 0 or not binary.exists():
        raise RuntimeError(f"verilator build failed ({rc}), see {log}:\n{log.read_text()[-2000:]}")
    seconds_file.write_text(f"{took:.3f}\n")
    return binary, took, False


def run_verilator(net: Netlist, toggle: bool, check: int, args) -> Result:
    label = "Verilator " + peers.tool_version(["verilator", "--version"], r"Verilator (\S+)")
    result = Result(label + (" --coverage-toggle" if toggle else ""))
    binary, result.build, cached = build_verilator(net, toggle, args)
    if cached:
        result.note = "build time from an earlier run (--reuse-builds)"
    if binary is None:
        result.note = f"build stopped after {result.build:.0f} s (limit {args.verilator_timeout:.0f} s): not run"
        result.load = load()
        return result

    def run(cycles, timed=0):
        wall, cpu, out = peers.timed_run([str(binary), str(RESET), str(cycles), str(timed)], cwd=binary.parent)
        seconds = float(re.search(r"timed \d+ cycles ([0-9.eE+-]+) s", out).group(1))
        return wall, cpu, seconds, out

    result.first = result.build + run(FIRST)[0]
    wall, _, _, _ = run(TO_10K)
    result.to_10k = result.build + wall
    _, _, _, out = run(check)
    result.outputs = parse_outputs(out)

    n, took = 1000, run(0, 1000)[2]
    while took < 0.3:
        n *= 4
        took = run(0, n)[2]
    n = max(1, round(args.seconds * n / took))
    base_cpu = run(0)[1]
    rates, cpu_rates = [], []
    for _ in range(args.repeats):
        _, cpu, seconds, _ = run(0, n)
        rates.append(n / seconds)
        cpu_rates.append(n / max(cpu - base_cpu, 1e-9))
    result.rate, result.cpu_rate = statistics.median(rates), statistics.median(cpu_rates)
    result.timed = f"{args.repeats}x{n}"
    if TO_1M / result.rate <= args.max_run:
        result.to_1m, result.to_1m_measured = result.build + run(TO_1M)[0], True
    else:
        result.to_1m = result.to_10k + (TO_1M - TO_10K) / result.rate
    result.load = load()
    return result


# --- report --------------------------------------------------------------------

def seconds(value: float | None, measured: bool = True) -> str:
    if value is None:
        return ""
    return f"{value:,.2f}{'' if measured else '*'}"


def print_flavour(net: Netlist, results: list[Result], check: int) -> bool:
    print(f"\n== {net.flavour}: {net.cells:,} cells of {net.kinds} kinds ({net.json.name}) ==")
    head = (f"{'tool':40s} {'cycles/s':>10s} {'CPU c/s':>10s} {'timed':>11s} {'build s':>8s} {'first s':>8s} "
            f"{'to 10k s':>9s} {'to 1M s':>10s} {'load':>5s}")
    print(head)
    print("-" * len(head))
    for r in results:
        print(f"{r.tool:40s} {peers.fmt_rate(r.rate):>10s} {peers.fmt_rate(r.cpu_rate):>10s} {r.timed:>11s} "
              f"{seconds(r.build):>8s} {seconds(r.first):>8s} {seconds(r.to_10k):>9s} "
              f"{seconds(r.to_1m, r.to_1m_measured):>10s} {'' if r.load is None else f'{r.load:.2f}':>5s}"
              + (f"  {r.note}" if r.note else ""))
    print("  cycles/s: per wall-clock second (a batch: lane-cycles); CPU c/s: per CPU second of the")
    print("  simulating thread or process; timed: runs x cycles, median rate; first, to 10k, to 1M: from the")
    print("  netlist file, build included; * = time to 10k + 990,000 / rate (not run to 1M)")

    by_tool = {r.tool: r for r in results if r.rate is not None}
    single = by_tool.get("korvel HardwareDesign")
    for k in [r for t, r in by_tool.items() if t.startswith("korvel")]:
        parts = [f"{k.rate / o.rate:.3g}x (CPU {k.cpu_rate / o.cpu_rate:.3g}x) {o.tool}"
                 for t, o in by_tool.items() if not t.startswith("korvel")]
        if k is not single and single is not None:
            parts.insert(0, f"{k.rate / single.rate:.3g}x (CPU {k.cpu_rate / single.cpu_rate:.3g}x) {single.tool}")
        if parts:
            print(f"  {k.tool}: " + ", ".join(parts))
    others = [r for t, r in by_tool.items() if not t.startswith("korvel")]
    for what, label in (("first", "the first cycle"), ("to_10k", "10k cycles"), ("to_1m", "1M cycles")):
        parts = []
        for o in others:
            mine, theirs = getattr(single, what, None), getattr(o, what)
            if mine and theirs:
                parts.append(f"{theirs / mine:.3g}x faster than {o.tool}" if theirs >= mine
                             else f"{mine / theirs:.3g}x slower than {o.tool}")
        if parts:
            print(f"  korvel HardwareDesign, netlist to {label}: " + ", ".join(parts))

    ok = not any("MISMATCH" in r.note for r in results)
    checked = [r for r in results if r.outputs is not None]
    if not checked:
        print("  cross-check: no tool gave outputs after the same cycles")
        return ok
    values = {r.outputs for r in checked}
    result, count, trap = checked[0].outputs
    expected = None
    if len(values) == 1 and "x" not in result + count and int(count, 16) > 0:
        expected = f"{program.checksum(int(count, 16) - 1):08x}"
    where = f"after {RESET} reset cycles + {check} cycles"
    if len(values) == 1 and expected == result and trap == "0":
        print(f"  cross-check {where}: MATCH ({len(checked)} tools: result={result} count={count} trap={trap};"
              f" the program's checksum of iteration {int(count, 16) - 1} is {expected})")
        return ok
    print(f"  cross-check {where}: MISMATCH (expected result {expected or '?'}, trap 0)")
    for r in checked:
        print(f"    {r.tool:40s} result={r.outputs[0]} count={r.outputs[1]} trap={r.outputs[2]}")
    return False


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n".join(__doc__.splitlines()[1:]))
    parser.add_argument("--flavours", default=",".join(FLAVOURS), help="comma list of gate, word")
    parser.add_argument("--tools", default=",".join(TOOLS), help=f"comma list of {', '.join(TOOLS)}")
    parser.add_argument("--lanes", type=int, default=64, help="lanes of the batch (default 64)")
    parser.add_argument("--evaluations", default="fields",
                        help="comma list of evaluation modes (full, fields, activity) measured beside the default")
    parser.add_argument("--seconds", type=float, default=2.0, help="target length of one timed run")
    parser.add_argument("--repeats", type=int, default=3, help="timed runs per figure (median)")
    parser.add_argument("--check-cycles", type=int, default=TO_10K, help="cycles before the cross-check")
    parser.add_argument("--max-run", type=float, default=60.0,
                        help="longest Verilator run to 1M cycles measured, in seconds (longer: estimated)")
    parser.add_argument("--verilator-timeout", type=float, default=900.0, help="seconds per Verilator build")
    parser.add_argument("--jobs", type=int, default=2, help="parallel compile jobs of a Verilator build")
    parser.add_argument("--reuse-builds", action="store_true",
                        help="reuse Verilator builds of an earlier run (and their recorded build times)")
    args = parser.parse_args(argv)
    if args.check_cycles < 1:
        parser.error("--check-cycles must be at least 1")
    tools = [t.strip() for t in args.tools.split(",") if t.strip()]
    flavours = [f.strip() for f in args.flavours.split(",") if f.strip()]
    if set(tools) - set(TOOLS) or set(flavours) - set(FLAVOURS):
        parser.error(f"unknown tools or flavours: {', '.join(sorted((set(tools) - set(TOOLS)) | (set(flavours) - set(FLAVOURS))))}")
    for tool, prog in (("icarus", "iverilog"), ("verilator", "verilator"), ("verilator-toggle", "verilator")):
        if tool in tools and shutil.which(prog) is None:
            print(f"{tool}: no {prog} on PATH (make bench-tools installs it), skipped")
            tools.remove(tool)

    print(f"machine: {os.cpu_count()} CPUs, load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    ok = True
    for flavour in flavours:
        start = time.perf_counter()
        net = netlist(flavour)
        print(f"{flavour}: netlist ready in {time.perf_counter() - start:.1f} s ({net.json})", flush=True)
        results: list[Result] = []
        with tempfile.TemporaryDirectory(prefix="korvel-cpu-") as tmp:
            try:
                if "korvel" in tools:
                    results.append(run_korvel(net, args.check_cycles, args))
                    for mode in [m.strip() for m in args.evaluations.split(",") if m.strip()]:
                        results.append(run_korvel(net, args.check_cycles, args, mode))
                if "lanes" in tools:
                    results += run_lanes(net, args)
                if "icarus" in tools:
                    results.append(run_icarus(net, pathlib.Path(tmp), args.check_cycles, args))
                for toggle in (False, True):
                    if ("verilator-toggle" if toggle else "verilator") in tools:
                        results.append(run_verilator(net, toggle, args.check_cycles, args))
            except Exception as exc:  # a tool failed: report it, go on with the next flavour
                print(f"{flavour}: {type(exc).__name__}: {exc}")
                ok = False
        ok &= print_flavour(net, results, args.check_cycles)
        sys.stdout.flush()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
