"""The ``korvel`` command line (also ``python -m korvel``).

Commands:

``korvel run NETLIST ORDER --clock CLK --cycles N [options]``
    Load a netlist and its cell order, optionally hold reset, run N clock cycles
    driving the inputs from a CSV file, from random values or not at all, and
    print the signal changes per scope.  Instead of NETLIST ORDER, Verilog
    sources may be given (``korvel run design.v --top T ...``); they are
    synthesised first with `korvel.synth` (cached).
``korvel synth SOURCES... --top T [--flavour gate|word|liberty] [--out DIR]``
    Write ``<top>.json``, ``<top>.torder`` and ``<top>.v`` (see `korvel.synth`).
``korvel campaign NETLIST ORDER --clock CLK (--seeds N --cycles C | --stimulus A.csv ...) [options]``
    Run many jobs of one design on a Dask cluster (`korvel.campaign`): one per
    seed of random inputs and one per CSV file, each optionally grading the
    stuck-at faults of the design (``--faults [--scope S]``); print a summary and
    write one row per job (``--out results.csv``, or ``.json`` with the faults).

Stimulus CSV: a header of input port names, then one row per clock cycle with
a value per port in decimal or 0x-hex; the values are applied before the
cycle's clock edge.  Ports not in the header stay 0.

Time model for ``--vcd`` and ``--saif``: one clock cycle is two time steps, one
per clock level; ``--period`` (default 10ns) is the clock period.

Several clocks in real time: give each clock its period, ``--clock
clk_core:2ns --clock clk_bus:5ns:phase=1ns`` (fields after the name in any
order: the period, ``phase=T``, ``duty=F``), and run ``--time 1us`` or
``--cycles N`` of the first clock (`korvel.Clocks`).  Inputs (random or CSV
rows) change at the first clock's falling edges, the reset is held for
``--reset-cycles`` of it, and the VCD and SAIF carry real times.

Every error is one line on stderr, ``korvel: error: ...``, and exit status 2.
"""

from __future__ import annotations

import argparse
import contextlib
import io
import json
import os
import pathlib
import re
import sys
import time
from collections.abc import Sequence
from typing import Any

import numpy as np

__all__ = ["main"]

VERILOG_SUFFIXES = (".v", ".sv", ".vh", ".svh")
_PERIOD = re.compile(r"\s*(\d+(\.\d*)?|\.\d+)\s*(fs|ps|ns|us|ms|s)\s*")


class CliError(Exception):
    """A user error: reported as one line, exit status 2."""


def _one_line(e: BaseException) -> str:
    return " ".join(str(e).split()) or type(e).__name__


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(prog="korvel", description="Simulate synthesised netlists.")
    sub = p.add_subparsers(dest="command", required=True, metavar="{run,synth,campaign}")

    def synth_options(q: argparse.ArgumentParser) -> None:
        q.add_argument("--flavour", choices=("gate", "word", "liberty"), default="gate",
                       help="cells to synthesise to (default: gate)")
        q.add_argument("--liberty", type=pathlib.Path, help="Liberty file (liberty flavour)")
        q.add_argument("--yosys", action="append", help="Yosys command to use (repeat to give fall-backs)")
        q.add_argument("--cache-dir", type=pathlib.Path, help="synthesis cache (default: ~/.cache/korvel)")
        q.add_argument("--no-cache", action="store_true", help="always run Yosys")

    # The design a command loads: netlist and order (or sources), clock, reset, naming.
    def design_options(q: argparse.ArgumentParser, reset_cycles_help: str) -> None:
        q.add_argument("inputs", nargs="+", metavar="NETLIST ORDER | SOURCE.v",
                       help="a JSON netlist and its order file, or Verilog sources")
        q.add_argument("--clock", required=True, action="append",
                       help="clock input port (active high); NAME:PERIOD[:phase=T][:duty=F] for a clock "
                            "in real time, repeated for several clocks")
        q.add_argument("--clock-polarity", type=int, choices=(0, 1), default=1, help=argparse.SUPPRESS)
        q.add_argument("--reset", help="reset input port, held active for --reset-cycles first")
        q.add_argument("--reset-polarity", type=int, choices=(0, 1), default=1,
                       help="active level of the reset (default 1)")
        q.add_argument("--reset-cycles", type=int, default=1, help=reset_cycles_help)
        q.add_argument("--top", help="top module (required for Verilog sources)")
        q.add_argument("--separator", help="hierarchy separator of the netlist's names")
        q.add_argument("--undefined-bits", choices=("error", "zero"), default="error",
                       help="undefined (x, z) bits of the netlist: fail (default) or map them to 0, "
                            "as Yosys's setundef -zero does")

    r = sub.add_parser("run", help="simulate a design for a number of clock cycles",
                       description="Simulate NETLIST ORDER (or Verilog sources, synthesised first).")
    design_options(r, "cycles of reset (default 1)")
    r.add_argument("--cycles", type=int, help="clock cycles to run (default: the stimulus rows)")
    r.add_argument("--time", help="with clocks given periods: the time to run (1us)")
    drive = r.add_mutually_exclusive_group()
    drive.add_argument("--stimulus", type=pathlib.Path, metavar="FILE.csv", help="input values per cycle")
    drive.add_argument("--random", action="store_true", help="random input values every cycle")
    r.add_argument("--seed", type=int, default=0, help="seed of --random (default 0)")
    r.add_argument("--vcd", type=pathlib.Path, metavar="FILE", help="write waveforms (VCD)")
    r.add_argument("--saif", type=pathlib.Path, metavar="FILE", help="write switching activity (SAIF)")
    r.add_argument("--toggles", type=pathlib.Path, metavar="FILE.json", help="write toggle counts as JSON")
    r.add_argument("--plot", type=pathlib.Path, metavar="FILE.png", help="bar chart of activity per scope")
    r.add_argument("--period", default="10ns", help="clock period for --vcd/--saif (default 10ns)")
    r.add_argument("--no-progress", action="store_true", help="no progress bar")
    synth_options(r)

    s = sub.add_parser("synth", help="synthesise Verilog to a netlist korvel loads",
                       description="Write TOP.json, TOP.torder and TOP.v (write_verilog -norename).")
    s.add_argument("sources", nargs="+", type=pathlib.Path, metavar="SOURCE.v")
    s.add_argument("--top", required=True, help="top module")
    s.add_argument("--out", type=pathlib.Path, default=pathlib.Path("."), help="output folder (default .)")
    s.add_argument("--stem", help="output file name stem (default: the top module)")
    synth_options(s)

    c = sub.add_parser("campaign", help="many runs of one design on a Dask cluster",
                       description="Run a job per seed and per stimulus file, in batch lanes on Dask workers.")
    design_options(c, "cycles of reset per job (default 1)")
    c.add_argument("--seeds", type=int, default=0, metavar="N", help="N jobs of random inputs (seeds 0..N-1)")
    c.add_argument("--first-seed", type=int, default=0, help="first seed of --seeds (default 0)")
    c.add_argument("--cycles", type=int, help="clock cycles of each --seeds job")
    c.add_argument("--stimulus", type=pathlib.Path, nargs="+", default=[], metavar="FILE.csv",
                   help="one job per stimulus file")
    c.add_argument("--faults", action="store_true", help="grade every stuck-at fault in every job")
    c.add_argument("--scope", help="only the faults of this scope and the scopes below it")
    c.add_argument("--scheduler", metavar="ADDR", help="run on the Dask cluster of this scheduler")
    c.add_argument("--workers", type=int, help="local worker processes (default: one per core; 0: inline)")
    c.add_argument("--lanes", type=int, default=64, help="jobs per batch, 1 to 64 (default 64)")
    c.add_argument("--digest", action="store_true", help="also a digest of every cycle's outputs per job")
    c.add_argument("--out", type=pathlib.Path, metavar="FILE.csv|FILE.json", help="write the results")
    c.add_argument("--no-progress", action="store_true", help="no progress bar")
    synth_options(c)
    return p


# --- synthesis -----------------------------------------------------------------

def _synth(args: argparse.Namespace, sources: Sequence[pathlib.Path], out_dir: pathlib.Path | None,
           stem: str | None = None) -> Any:
    from .synthesis import synth
    if args.flavour == "liberty" and args.liberty is None:
        raise CliError("--flavour liberty needs --liberty FILE")
    try:
        return synth(list(sources), args.top, flavour=args.flavour, liberty=args.liberty,
                     out_dir=out_dir, stem=stem, cache=not args.no_cache,
                     cache_dir=args.cache_dir, yosys=args.yosys)
    except (OSError, ValueError, RuntimeError) as e:
        raise CliError(_one_line(e)) from None


def cmd_synth(args: argparse.Namespace) -> int:
    result = _synth(args, args.sources, args.out, args.stem)
    note = " (from the cache)" if result.cached else ""
    print(f"{result.flavour} netlist of `{result.top}`{note}:")
    for label, path in (("netlist", result.netlist), ("order", result.order), ("verilog", result.verilog)):
        print(f"  {label:8s}{path}")
    return 0


# --- run -----------------------------------------------------------------------

def _clock_period(text: str) -> tuple[str, dict[str, Any]]:
    """Splits the real-time fields off a ``--clock`` value: a period (``2ns``),
    ``phase=T`` and ``duty=F`` (a fraction, or a time for the active part), in
    any order after the name.  Returns the value without them (the name and any
    other fields) and ``{"period": ..., "phase": ..., "duty": ...}`` with the
    fields given."""
    from .clocks import parse_time
    name, *fields = text.split(":")
    kept, timing = [name], {}
    for field in fields:
        key, eq, value = field.partition("=")
        key = key.strip()
        if eq and key in ("phase", "duty"):
            what = key
        elif not eq and _PERIOD.fullmatch(field):
            what, value = "period", field
        else:
            kept.append(field)
            continue
        if what in timing:
            raise CliError(f"--clock {text}: {what} given twice")
        try:
            if what == "duty" and not _PERIOD.fullmatch(value):
                timing[what] = float(value)
            else:
                parse_time(value.strip(), what)
                timing[what] = value.strip()
        except ValueError:
            raise CliError(f"--clock {text}: {what} `{value}` is not a time such as 2ns"
                           + (" or a fraction" if what == "duty" else "")) from None
    if timing and "period" not in timing:
        raise CliError(f"--clock {text}: phase and duty need a period (NAME:PERIOD)")
    return ":".join(kept), timing


def _split_clocks(args: argparse.Namespace) -> None:
    """`args.clock` becomes the first clock's name; `args.timed_clocks` maps
    every clock with a period to its `korvel.Clocks` spec (empty for one clock
    without a period, the single-clock methods' run)."""
    if not isinstance(args.clock, list):
        return
    timed: dict[str, Any] = {}
    names = []
    for text in args.clock:
        name, timing = _clock_period(text)
        names.append(name)
        if timing:
            period = timing.pop("period")
            timed[name] = (period, timing) if timing else period
    if len(set(names)) != len(names):
        raise CliError("a clock is given twice")
    if len(names) > 1 and len(timed) != len(names):
        untimed = [n for n in names if n not in timed]
        raise CliError(f"several clocks need a period each (--clock {untimed[0]}:10ns)")
    args.clock = names[0]
    args.timed_clocks = timed


def _load(args: argparse.Namespace) -> Any:
    import korvel

    _split_clocks(args)

    inputs = [pathlib.Path(i) for i in args.inputs]
    for path in inputs:
        if not path.is_file():
            raise CliError(f"no such file: {path}")
    if all(p.suffix.lower() in VERILOG_SUFFIXES for p in inputs):
        if not args.top:
            raise CliError("Verilog sources need --top MODULE")
        result = _synth(args, inputs, None)
        netlist, order = result.netlist, result.order
    elif len(inputs) == 2:
        netlist, order = inputs
    else:
        raise CliError("give a netlist and its order file (NETLIST ORDER), or Verilog sources (*.v)")
    args.netlist_paths = (netlist, order)

    config = {args.clock: korvel.PortConfig(clock=True, polarity=args.clock_polarity)}
    if args.reset:
        if args.reset == args.clock:
            raise CliError(f"`{args.clock}` cannot be both the clock and the reset")
        config[args.reset] = korvel.PortConfig(reset=True, polarity=args.reset_polarity)

    def build(config: dict) -> Any:
        try:
            return korvel.HardwareDesign(str(netlist), str(order), config,
                                         hierarchy_separator=args.separator, top_module=args.top,
                                         **undefined)
        except (RuntimeError, ValueError, AttributeError, TypeError, OSError) as e:
            text = _one_line(e)
            if text in ("Direction `X` not supported", "Direction `Z` not supported"):
                raise CliError(f"cannot load {netlist}: {text} (an undefined bit; "
                               "--undefined-bits zero maps undefined bits to 0)") from None
            m = re.fullmatch(r"No net `(.*)`", text)
            if m:
                which = "--clock" if m.group(1) == args.clock else "--reset"
                raise CliError(f"{which}: the design has no port `{m.group(1)}`") from None
            if text == ">1 clock or reset bits":
                names = f"--clock {args.clock}" + (f", --reset {args.reset}" if args.reset else "")
                raise CliError(f"the clock and the reset must be single-bit input ports ({names})") from None
            raise CliError(f"cannot load {netlist}: {text}") from None

    # The keyword only when asked for: the default is the constructor's own.
    undefined = {"undefined_bits": "zero"} if args.undefined_bits == "zero" else {}
    design = build(config)
    from ._engine import port_table
    ports = port_table(design)
    for name, flag in ((args.clock, "--clock"), (args.reset, "--reset")):
        if name and ports.get(name, ("",))[0] != "input":
            raise CliError(f"{flag}: `{name}` is not an input port of the design")
    # Ports wider than a machine word are read and written one bit per element.
    from .stimulus import bitwise_wide_ports
    bitwise = bitwise_wide_ports(design, config)
    if bitwise is not None:
        config = bitwise
        with contextlib.redirect_stderr(io.StringIO()):  # the count of mapped bits was given
            design = build(config)
    args.design_config = config
    widths = {n: w for n, (_, _, w) in ports.items()}
    for name in getattr(args, "timed_clocks", {}):
        if ports.get(name, ("",))[0] != "input":
            raise CliError(f"--clock: `{name}` is not an input port of the design")
    inputs_ = {n: w for n, (d, _, w) in ports.items()
               if d == "input" and n != args.clock and n not in getattr(args, "timed_clocks", {})}
    return design, widths, inputs_


def _encode(value: int, width: int) -> Any:
    if width <= 64:
        return value
    return np.array([(value >> i) & 1 for i in range(width)], dtype=np.bool_)


def _decode(array: Any, width: int) -> int:
    if width <= 64:
        return int(array[0])
    return sum(1 << i for i, b in enumerate(array) if b)


def _read_stimulus(path: pathlib.Path, inputs: dict[str, int], args: argparse.Namespace) -> tuple[list[str], list[list[Any]]]:
    from .stimulus import read_csv
    try:
        header, rows = read_csv(path, inputs, args.clock)
    except OSError as e:
        raise CliError(f"cannot read {path}: {e.strerror}") from None
    except ValueError as e:
        raise CliError(str(e)) from None
    return header, [[_encode(v, inputs[n]) for n, v in zip(header, row)] for row in rows]


def _random_values(rng: np.random.Generator, width: int) -> Any:
    from .stimulus import random_value
    return _encode(random_value(rng, width), width)


def _optional(name: str, what: str) -> Any:
    import korvel
    fn = getattr(korvel, name, None)
    if not callable(fn):
        raise CliError(f"{what} needs korvel.{name}, which this korvel does not have")
    return fn


def cmd_run(args: argparse.Namespace) -> int:
    _split_clocks(args)
    if args.timed_clocks:
        return _run_clocks(args)
    if args.time is not None:
        raise CliError("--time needs clocks with periods (--clock clk:10ns)")
    if args.cycles is not None and args.cycles < 0:
        raise CliError("--cycles must not be negative")
    if args.cycles is None and args.stimulus is None:
        raise CliError("--cycles N is required (unless --stimulus gives the cycles)")
    if args.reset_cycles < 0:
        raise CliError("--reset-cycles must not be negative")
    if (args.vcd or args.saif) and not _PERIOD.fullmatch(args.period):
        raise CliError(f"--period `{args.period}` is not a time such as 10ns or 2.5ns")
    trace = _optional("trace", "--vcd") if args.vcd else None
    write_saif = _optional("write_saif", "--saif") if args.saif else None
    if args.plot:
        try:
            import matplotlib  # noqa: F401
        except ModuleNotFoundError:
            raise CliError("--plot needs matplotlib: pip install 'korvel[plot]'") from None

    design, widths, inputs = _load(args)
    header: list[str] = []
    rows: list[list[Any]] = []
    if args.stimulus:
        header, rows = _read_stimulus(args.stimulus, inputs, args)
    cycles = args.cycles if args.cycles is not None else len(rows)
    if args.stimulus and cycles > len(rows):
        raise CliError(f"{args.stimulus} has {len(rows)} rows, fewer than --cycles {cycles}")
    free = [n for n in sorted(inputs) if n != args.reset]

    def simulate() -> None:
        from tqdm import tqdm  # type: ignore[import-untyped]
        ports = design.ports
        if args.reset and args.reset_cycles:
            design.eval_reset_clocked(args.reset_cycles)
        rng = np.random.default_rng(args.seed)
        with tqdm(total=cycles, unit="cycle", delay=1.0, file=sys.stderr, leave=False,
                  disable=args.no_progress, dynamic_ncols=True) as bar:
            done = 0
            chunk = 1
            while done < cycles:
                if args.stimulus:
                    for name, value in zip(header, rows[done]):
                        setattr(ports, name, value)
                    step = 1
                elif args.random:
                    for name in free:
                        setattr(ports, name, _random_values(rng, inputs[name]))
                    step = 1
                else:  # inputs hold their values: run in chunks of about 0.1 s
                    step = min(chunk, cycles - done)
                start = time.perf_counter()
                design.eval_clocked(step)
                if not (args.stimulus or args.random):
                    elapsed = time.perf_counter() - start
                    chunk = max(1, min(chunk * 2, int(step * 0.1 / elapsed) if elapsed else chunk * 2))
                done += step
                bar.update(step)

    recording: Any = contextlib.nullcontext()
    if trace is not None:
        try:
            recording = trace(design, str(args.vcd), period=args.period)
        except (OSError, ValueError) as e:
            raise CliError(f"--vcd {args.vcd}: {_one_line(e)}") from None
    start = time.perf_counter()
    try:
        with recording:
            simulate()
    except OSError as e:  # a failed write of the VCD file, reported when it closes
        raise CliError(f"--vcd {args.vcd}: {_one_line(e)}") from None
    except RuntimeError as e:
        raise CliError(f"simulation failed: {_one_line(e)}") from None
    elapsed = time.perf_counter() - start

    reset_note = f" after {args.reset_cycles} reset cycle(s)" if args.reset and args.reset_cycles else ""
    print(f"ran {cycles} cycles{reset_note} in {elapsed:.3f} s")
    outputs = {n: _decode(getattr(design.ports, n), widths[n])
               for n in sorted(widths) if not design.is_port_input(n)}
    if outputs:
        print("outputs: " + ", ".join(f"{n}={v:#x}" for n, v in outputs.items()))
    by_scope = design.toggle_count(by_net=False)
    print(_toggle_table(by_scope))

    if args.toggles:
        data = {"cycles": cycles, "reset_cycles": args.reset_cycles if args.reset else 0,
                "category": "total",
                "scopes": dict(sorted(by_scope.items())),
                "signals": {s: dict(sorted(v.items())) for s, v in sorted(design.toggle_count().items())}}
        _write(args.toggles, json.dumps(data, indent=1) + "\n")
        print(f"toggle counts written to {args.toggles}")
    if write_saif is not None:
        try:
            top = write_saif(design, str(args.saif), period=args.period)
        except (OSError, ValueError) as e:
            raise CliError(f"--saif {args.saif}: {_one_line(e)}") from None
        print(f"SAIF written to {args.saif}; top instance `{top}` (OpenSTA: read_saif -scope {top})")
    if args.vcd:
        print(f"waveforms written to {args.vcd}")
    if args.plot:
        from .plot import plot_activity
        try:
            plot_activity(design, args.plot)
        except (OSError, ValueError) as e:
            raise CliError(f"--plot {args.plot}: {_one_line(e)}") from None
        print(f"activity plot written to {args.plot}")
    return 0


def _run_clocks(args: argparse.Namespace) -> int:
    """`korvel run` with clocks in real time (`korvel.Clocks`)."""
    import korvel
    from .clocks import format_time, parse_time

    if (args.time is None) == (args.cycles is None and args.stimulus is None):
        raise CliError("give --time T or --cycles N (cycles of the first clock) with clocks that have periods")
    if args.cycles is not None and args.cycles < 0:
        raise CliError("--cycles must not be negative")
    if args.reset_cycles < 0:
        raise CliError("--reset-cycles must not be negative")
    if args.time is not None:
        try:
            parse_time(args.time, "--time")
        except ValueError as e:
            raise CliError(str(e)) from None
    if args.plot:
        try:
            import matplotlib  # noqa: F401
        except ModuleNotFoundError:
            raise CliError("--plot needs matplotlib: pip install 'korvel[plot]'") from None
    design, widths, inputs = _load(args)
    try:
        clocks = korvel.Clocks(design, args.timed_clocks)
    except (ValueError, TypeError) as e:
        raise CliError(f"--clock: {_one_line(e)}") from None
    first = args.clock
    header: list[str] = []
    rows: list[list[Any]] = []
    if args.stimulus:
        header, rows = _read_stimulus(args.stimulus, inputs, args)
    cycles = args.cycles if args.cycles is not None else (None if args.time else len(rows))
    free = [n for n in sorted(inputs) if n != args.reset]
    rng = np.random.default_rng(args.seed)

    def drive(n: int) -> None:
        if args.stimulus:
            if n < len(rows):
                for name, value in zip(header, rows[n]):
                    setattr(design.ports, name, value)
        elif args.random:
            for name in free:
                setattr(design.ports, name, _random_values(rng, inputs[name]))

    if args.stimulus and rows:   # the first row before the first edge, as in a clocked run
        drive(0)
    clocks.on(first, lambda n: drive(n + 1) if args.stimulus else drive(n))
    recording: Any = contextlib.nullcontext()
    if args.vcd:
        try:
            recording = clocks.trace(str(args.vcd))
        except (OSError, ValueError) as e:
            raise CliError(f"--vcd {args.vcd}: {_one_line(e)}") from None
    start = time.perf_counter()
    try:
        with recording:
            if args.reset and args.reset_cycles:
                clocks.reset(args.reset, cycles=args.reset_cycles, of=first, polarity=args.reset_polarity)
            if args.time is not None:
                clocks.run(args.time)
            else:
                clocks.run(cycles=cycles, of=first)
    except OSError as e:
        raise CliError(f"--vcd {args.vcd}: {_one_line(e)}") from None
    except RuntimeError as e:
        raise CliError(f"simulation failed: {_one_line(e)}") from None
    except ValueError as e:
        raise CliError(_one_line(e)) from None
    elapsed = time.perf_counter() - start
    spec = ", ".join(f"{n} {format_time(clocks.period(n))}" for n in clocks.names)
    print(f"ran {format_time(clocks.now)} of {spec} in {elapsed:.3f} s")
    outputs = {n: _decode(getattr(design.ports, n), widths[n])
               for n in sorted(widths) if not design.is_port_input(n)}
    if outputs:
        print("outputs: " + ", ".join(f"{n}={v:#x}" for n, v in outputs.items()))
    by_scope = design.toggle_count(by_net=False)
    print(_toggle_table(by_scope))
    if args.toggles:
        data = {"time_fs": clocks.now, "clocks": {n: clocks.period(n) for n in clocks.names},
                "category": "total", "scopes": dict(sorted(by_scope.items())),
                "signals": {s: dict(sorted(v.items())) for s, v in sorted(design.toggle_count().items())}}
        _write(args.toggles, json.dumps(data, indent=1) + "\n")
        print(f"toggle counts written to {args.toggles}")
    if args.saif:
        try:
            top = clocks.write_saif(str(args.saif))
        except (OSError, ValueError) as e:
            raise CliError(f"--saif {args.saif}: {_one_line(e)}") from None
        print(f"SAIF written to {args.saif}; top instance `{top}` (OpenSTA: read_saif -scope {top})")
    if args.vcd:
        print(f"waveforms written to {args.vcd}")
    if args.plot:
        from .plot import plot_activity
        try:
            plot_activity(design, args.plot)
        except (OSError, ValueError) as e:
            raise CliError(f"--plot {args.plot}: {_one_line(e)}") from None
        print(f"activity plot written to {args.plot}")
    return 0


# --- campaign ------------------------------------------------------------------

def cmd_campaign(args: argparse.Namespace) -> int:
    _split_clocks(args)
    if args.timed_clocks:
        raise CliError("campaign runs one clock: give --clock NAME without a period")
    for flag in ("seeds", "reset_cycles"):
        if getattr(args, flag) < 0:
            raise CliError(f"--{flag.replace('_', '-')} must not be negative")
    if args.seeds and args.cycles is None:
        raise CliError("--seeds needs --cycles N")
    if args.cycles is not None and args.cycles < 0:
        raise CliError("--cycles must not be negative")
    if not args.seeds and not args.stimulus:
        raise CliError("no jobs: give --seeds N --cycles C or --stimulus FILE.csv ...")
    if args.scope is not None and not args.faults:
        raise CliError("--scope selects faults: give --faults too")
    if args.out and args.out.suffix.lower() not in (".csv", ".json"):
        raise CliError(f"--out {args.out}: give a .csv or .json file")
    try:
        from .campaign import Campaign, CampaignError, Job
        if args.workers != 0:
            import distributed  # noqa: F401
        if args.out and args.out.suffix.lower() == ".csv":
            import pandas  # noqa: F401
    except ModuleNotFoundError as e:
        raise CliError(f"korvel campaign needs {e.name}: pip install 'korvel[campaign]'") from None
    for path in args.stimulus:
        if not path.is_file():
            raise CliError(f"--stimulus: no such file: {path}")

    _load(args)  # checks the design, the clock and the reset here, with the errors of `korvel run`
    netlist, order = args.netlist_paths
    reset_cycles = args.reset_cycles if args.reset else 0
    try:
        campaign = Campaign(netlist, order, args.design_config, hierarchy_separator=args.separator,
                            top_module=args.top, scheduler=args.scheduler, workers=args.workers,
                            lanes=args.lanes, outputs="digest" if args.digest else "final",
                            **({"undefined_bits": "zero"} if args.undefined_bits == "zero" else {}))
    except (ValueError, TypeError, OSError) as e:
        raise CliError(_one_line(e)) from None
    try:
        with campaign:
            where = "inline" if campaign.inline else f"{len(campaign.client.scheduler_info()['workers'])} worker(s)"
            faults = campaign.stuck_at_faults(args.scope) if args.faults else ()
            if args.faults and not faults:
                raise CliError(f"no stuck-at faults in scope `{args.scope}`" if args.scope else "no stuck-at faults")
            jobs = [Job(seed=s, cycles=args.cycles, reset_cycles=reset_cycles, faults=faults)
                    for s in range(args.first_seed, args.first_seed + args.seeds)]
            jobs += [Job(stimulus=path, reset_cycles=reset_cycles, faults=faults) for path in args.stimulus]
            start = time.perf_counter()
            result = campaign.run(jobs, progress=not args.no_progress)
            elapsed = time.perf_counter() - start
    except (CampaignError, ValueError, OSError) as e:
        raise CliError(_one_line(e)) from None
    print(f"{len(jobs)} jobs on {where} in {elapsed:.2f} s ({len(jobs) / elapsed:.1f} jobs/s); "
          f"{len(result.errors)} failed")
    for r in result.errors[:10]:
        print(f"  job {r.index} ({r.name}): {r.error}")
    if len(result.errors) > 10:
        print(f"  ... and {len(result.errors) - 10} more")
    if args.faults:
        merged = result.fault_results()
        detected = sum(r.detected for _, r in merged.values())
        print(f"stuck-at faults: {detected} of {len(merged)} detected by some job ({result.coverage:.1%})")
    if args.out:
        if args.out.suffix.lower() == ".csv":
            _write(args.out, result.to_dataframe().to_csv())
        else:
            _write(args.out, json.dumps(_campaign_json(result), indent=1) + "\n")
        print(f"results written to {args.out}")
    return 0


def _campaign_json(result: Any) -> dict[str, Any]:
    jobs = []
    for r in result:
        job: dict[str, Any] = {"job": r.index, "name": r.name, "cycles": r.cycles, "error": r.error,
                               "outputs": r.outputs, "toggles": r.toggles}
        if r.output_digest is not None:
            job["output_digest"] = r.output_digest
        if r.faults is not None:
            job["faults"] = [{"net": f.fault.net, "value": f.fault.value, "signal": f.fault.signal,
                              "detected": f.detected, "cycle": f.cycle, "output": f.output,
                              "settled": f.settled} for f in r.faults]
        jobs.append(job)
    return {"jobs": jobs, "failed": len(result.errors), "coverage": result.coverage}


def _toggle_table(by_scope: dict[str, int]) -> str:
    rows = sorted((scope or "<top>", n) for scope, n in by_scope.items())
    rows.append(("total", sum(by_scope.values())))
    width = max(len("scope"), *(len(s) for s, _ in rows))
    count = max(len("toggles"), *(len(f"{n:,}") for _, n in rows))
    lines = [f"{'scope':<{width}}  {'toggles':>{count}}", f"{'-' * width}  {'-' * count}"]
    lines += [f"{s:<{width}}  {n:>{count},}" for s, n in rows]
    return "\n".join(lines)


def _write(path: pathlib.Path, text: str) -> None:
    try:
        tmp = path.with_name(path.name + ".part")
        tmp.write_text(text)
        os.replace(tmp, path)
    except OSError as e:
        raise CliError(f"cannot write {path}: {e.strerror}") from None


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line with `argv` (default: sys.argv[1:]); return the exit status."""
    args = _parser().parse_args(argv)
    try:
        return {"run": cmd_run, "synth": cmd_synth, "campaign": cmd_campaign}[args.command](args)
    except CliError as e:
        print(f"korvel: error: {e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("korvel: interrupted", file=sys.stderr)
        return 130
    except Exception as e:  # never a traceback for the user; KORVEL_TRACEBACK=1 shows it
        if os.environ.get("KORVEL_TRACEBACK"):
            raise
        print(f"korvel: error: {type(e).__name__}: {_one_line(e)}", file=sys.stderr)
        return 2
