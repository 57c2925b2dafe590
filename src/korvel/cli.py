"""The ``korvel`` command line (also ``python -m korvel``).

Commands:

``korvel run NETLIST ORDER [--clock CLK] --cycles N [options]``
    Load a netlist and its cell order, optionally hold reset, run N clock cycles
    driving the inputs from a CSV file, from random values or not at all, and
    print the signal changes per scope.  Without ``--clock`` (a purely
    combinational design) each cycle applies the inputs and settles once.
    Instead of NETLIST ORDER, Verilog sources may be given (``korvel run design.v --top T ...``); they are
    synthesised first with `korvel.synth` (cached).
``korvel synth SOURCES... --top T [--flavour gate|word|liberty|netlist] [--out DIR]``
    Write ``<top>.json``, ``<top>.torder`` and ``<top>.v`` (see `korvel.synth`)
    into the folder ``build`` (or ``--out DIR``), which is made when missing.
``korvel campaign NETLIST ORDER [--clock CLK] (--seeds N --cycles C | --stimulus A.csv ...) [options]``
    Run many jobs of one design on a Dask cluster (`korvel.campaign`): one per
    seed of random inputs and one per CSV file, each optionally grading the
    stuck-at faults of the design (``--faults [--scope S]``); print a summary and
    write one row per job (``--out results.csv``, or ``.json`` with the faults).
    The exit status is 1 when every job failed.

``--liberty FILE`` (repeatable) names the Liberty files of a design's standard
cells: the designs read their cells from them, and Verilog sources given with
``--liberty`` but no ``--flavour`` are read as a gate-level netlist over those
cells, as OpenROAD or OpenLane write it (``--flavour netlist``: nothing is
synthesised, power pins and fill, tap and decap cells are left out).

Stimulus CSV: a header of input port names, then one row per clock cycle with
a value per port in decimal or 0x-hex; the values are applied before the
cycle's clock edge.  Ports not in the header stay 0.

Clock: ``--clock NAME[:FIELD...]``; a field ``posedge`` (the default) or
``negedge`` gives the active edge (``--clock-polarity 1`` or ``0`` says the same).

Time model for ``--vcd`` and ``--saif``: one clock cycle is two time steps, one
per clock level; ``--period`` (default 10ns) is the clock period.  Without a
clock a cycle is one settle and one time step, half the period.

Output files (``--vcd``, ``--saif``, ``--toggles``, ``--plot``, ``--out`` and
the files of ``synth``) are checked before anything runs: a missing folder, a
folder given as the file, a device, FIFO or socket, an output given twice and
an input of the same command (netlist, order file, stimulus, Verilog source,
Liberty file) are errors.  An existing regular file is replaced (a symbolic
link is written through to its target); each file is written under a
temporary name beside it and renamed into place once complete, so a command
that fails leaves the previous file as it was.  A VCD cut short by a failing
run is kept as ``FILE.partial``.  New files get the permissions of the umask.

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
import dataclasses
import io
import json
import os
import pathlib
import sys
import time
from collections.abc import Sequence
from typing import Any

import numpy as np

__all__ = ["main"]

VERILOG_SUFFIXES = (".v", ".sv", ".vh", ".svh")


def _is_time(text: str) -> bool:
    """Whether `text` reads as a time such as "2ns" or "2.5 ns" (whole or not)."""
    from .clocks import _time_fs
    return _time_fs(text) is not None


class CliError(Exception):
    """A user error: reported as one line, exit status 2."""


def _one_line(e: BaseException) -> str:
    """`e`'s message and its notes (what a traceback would show) as one line."""
    text = " ".join(str(e).split()) or type(e).__name__
    notes = [" ".join(str(n).split()) for n in getattr(e, "__notes__", ())]
    return "; ".join([text, *notes])


@dataclasses.dataclass(frozen=True)
class ClockSpec:
    """A parsed ``--clock`` value: the port and its active edge (1 rising, 0 falling;
    None when the value names no edge)."""

    name: str
    polarity: int | None = None


_EDGES = {"posedge": 1, "negedge": 0}


def _clock_spec(text: str) -> ClockSpec:
    """Parses ``NAME[:FIELD...]``: fields in any order, each at most once.

    Fields: ``posedge`` or ``negedge`` (the active edge).  Anything else is a
    `CliError` naming the field and the fields there are.
    """
    name, *fields = text.split(":")
    if not name:
        raise CliError(f"--clock `{text}`: give the clock port's name first, as in clk:negedge")
    polarity: int | None = None
    for field in fields:
        if field in _EDGES:
            if polarity is not None:
                raise CliError(f"--clock `{text}`: give one edge (posedge or negedge), not two")
            polarity = _EDGES[field]
        else:
            raise CliError(f"--clock `{text}`: unknown field `{field}` "
                           "(fields: posedge, negedge, a period such as 2ns, phase=T, duty=F)")
    return ClockSpec(name, polarity)


def _version() -> str:
    from . import __version__
    return f"korvel {__version__}"


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(prog="korvel", description="Simulate synthesised netlists.")
    p.add_argument("--version", action="version", version=_version())
    sub = p.add_subparsers(dest="command", required=True, metavar="{run,synth,campaign}")

    def synth_options(q: argparse.ArgumentParser) -> None:
        q.add_argument("--flavour", choices=("gate", "word", "liberty", "netlist"),
                       help="cells to synthesise to, or `netlist` for a gate-level netlist read as it is "
                            "(default: netlist with --liberty, else gate)")
        q.add_argument("--liberty", type=pathlib.Path, action="append", metavar="FILE",
                       help="Liberty file of the standard cells (repeat for several)")
        q.add_argument("--yosys", action="append", help="Yosys command to use (repeat to give fall-backs)")
        q.add_argument("--cache-dir", type=pathlib.Path, help="synthesis cache (default: ~/.cache/korvel)")
        q.add_argument("--no-cache", action="store_true", help="always run Yosys")

    # The design a command loads: netlist and order (or sources), clock, reset, naming.
    def design_options(q: argparse.ArgumentParser, reset_cycles_help: str) -> None:
        q.add_argument("inputs", nargs="+", metavar="NETLIST ORDER | SOURCE.v",
                       help="a JSON netlist and its order file, or Verilog sources")
        q.add_argument("--clock", action="append", metavar="NAME[:FIELD...]",
                       help="clock input port, active on its rising edge (NAME:negedge: on its "
                            "falling edge); NAME:PERIOD[:phase=T][:duty=F] for a clock in real time, "
                            "repeated for several clocks; none for a purely combinational design, "
                            "which settles once per cycle")
        q.add_argument("--clock-polarity", type=int, choices=(0, 1),
                       help="active clock edge: 1 rising (default), 0 falling")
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
    drive.add_argument("--stimulus", type=pathlib.Path, metavar="FILE.csv|TB.vcd",
                       help="input values per cycle: a CSV file, or a testbench's VCD (with --vcd-scope)")
    drive.add_argument("--random", action="store_true", help="random input values every cycle")
    r.add_argument("--seed", type=int, default=0, help="seed of --random (default 0)")
    r.add_argument("--vcd-scope", metavar="TB.DUT",
                   help="with --stimulus TB.vcd: the design's scope in the testbench (names joined with '.')")
    r.add_argument("--vcd", type=pathlib.Path, metavar="FILE", help="write waveforms (VCD)")
    r.add_argument("--saif", type=pathlib.Path, metavar="FILE", help="write switching activity (SAIF)")
    r.add_argument("--saif-tc", choices=("all", "functional"), default="all",
                   help="SAIF TC counts every change, glitches included (all, the default), or functional "
                        "changes only; glitches always go to IG")
    r.add_argument("--group", choices=("name", "driver"), default="name",
                   help="the table's scopes: of the signals' names (name, the default) or of the cells "
                        "driving the nets (driver: every net once)")
    r.add_argument("--toggles", type=pathlib.Path, metavar="FILE.json", help="write toggle counts as JSON")
    r.add_argument("--plot", type=pathlib.Path, metavar="FILE.png", help="bar chart of activity per scope")
    r.add_argument("--period", default="10ns", help="clock period for --vcd/--saif/--power (default 10ns)")
    r.add_argument("--power", action="store_true",
                   help="print the power (report_power's table) from the activity and the Liberty files")
    r.add_argument("--power-trace", type=pathlib.Path, metavar="FILE.csv",
                   help="write the power per window (--power-window cycles) per group and top scope")
    r.add_argument("--power-window", type=int, default=1, metavar="N", help="cycles per --power-trace window")
    r.add_argument("--spef", type=pathlib.Path, metavar="FILE.spef",
                   help="net capacitances for --power (the SPEF beside a flow's final netlist)")
    r.add_argument("--wire-load", metavar="NAME", help="the Liberty wire-load model for --power")
    r.add_argument("--no-progress", action="store_true", help="no progress bar")
    synth_options(r)

    s = sub.add_parser("synth", help="synthesise Verilog to a netlist korvel loads",
                       description="Write TOP.json, TOP.torder and TOP.v (write_verilog -norename).")
    s.add_argument("sources", nargs="+", type=pathlib.Path, metavar="SOURCE.v")
    s.add_argument("--top", required=True, help="top module")
    s.add_argument("--out", type=pathlib.Path, default=pathlib.Path("build"),
                   help="output folder, made when missing (default: build)")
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
    c.add_argument("--timeout", type=float, default=10.0, metavar="SECONDS",
                   help="how long to wait for --scheduler to answer (default 10)")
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
    flavour = args.flavour or ("netlist" if args.liberty else "gate")
    if flavour in ("liberty", "netlist") and not args.liberty:
        raise CliError(f"--flavour {flavour} needs --liberty FILE")
    # A gate or word netlist takes no Liberty file; the design still reads its cells from it.
    liberty = args.liberty if flavour in ("liberty", "netlist") else None
    try:
        result = synth(list(sources), args.top, flavour=flavour, liberty=liberty,
                       out_dir=out_dir, stem=stem, cache=not args.no_cache,
                       cache_dir=args.cache_dir, yosys=args.yosys)
    except (OSError, ValueError, RuntimeError) as e:
        raise CliError(_one_line(e)) from None
    for note in result.notes:
        print(note, file=sys.stderr)
    return result


def cmd_synth(args: argparse.Namespace) -> int:
    if args.out.exists() and not args.out.is_dir():
        raise CliError(f"--out {args.out}: not a folder")
    result = _synth(args, args.sources, args.out, args.stem)
    note = " (from the cache)" if result.cached else ""
    print(f"{result.flavour} netlist of `{result.top}`{note}:")
    for label, path in (("netlist", result.netlist), ("order", result.order), ("verilog", result.verilog)):
        print(f"  {label:8s}{path}")
    return 0


# --- output files --------------------------------------------------------------

def _inputs_of(args: argparse.Namespace) -> list[Any]:
    """The files a command reads: what it must never write over."""
    found = [*getattr(args, "inputs", ()), *getattr(args, "sources", ())]
    stimulus = getattr(args, "stimulus", None)
    found += stimulus if isinstance(stimulus, list) else [stimulus] if stimulus else []
    liberty = getattr(args, "liberty", None)
    found += liberty if isinstance(liberty, list) else [liberty] if liberty else []
    return found


def _check_run_outputs(args: argparse.Namespace) -> None:
    """The output files of `korvel run`, and the plotting library when --plot asks for it."""
    if args.plot:
        try:
            import matplotlib  # noqa: F401
        except ModuleNotFoundError:
            raise CliError("--plot needs matplotlib: pip install matplotlib") from None
    _check_outputs(args, [("--vcd", args.vcd), ("--saif", args.saif), ("--toggles", args.toggles),
                          ("--power-trace", getattr(args, "power_trace", None)),
                          ("--plot", args.plot)])


def _check_outputs(args: argparse.Namespace, outputs: Sequence[tuple[str, Any]]) -> None:
    """Every output path of the command, checked before it does any work."""
    from ._output import check_outputs
    try:
        check_outputs(outputs, _inputs_of(args))
    except (OSError, ValueError) as e:
        raise CliError(_one_line(e)) from None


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
        elif not eq and _is_time(field):
            what, value = "period", field
        else:
            kept.append(field)
            continue
        if what in timing:
            raise CliError(f"--clock {text}: {what} given twice")
        try:
            if what == "duty" and not _is_time(value):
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
    """`args.clock` becomes the first clock's value; `args.timed_clocks` maps
    every clock with a period to its `korvel.Clocks` spec (empty for one clock
    without a period, the single-clock methods' run, or none).  Splitting
    again (loading the design splits too) keeps what the first split found."""
    if not isinstance(args.clock, list):   # none given, or split already
        args.timed_clocks = getattr(args, "timed_clocks", {})
        return
    timed: dict[str, Any] = {}
    names, values = [], []
    for text in args.clock:
        kept, timing = _clock_period(text)
        spec = _clock_spec(kept)
        names.append(spec.name)
        values.append(kept)
        if timing:
            period = timing.pop("period")
            if spec.polarity is not None:
                timing["polarity"] = spec.polarity
            timed[spec.name] = (period, timing) if timing else period
    if len(set(names)) != len(names):
        raise CliError("a clock is given twice")
    if len(names) > 1 and len(timed) != len(names):
        untimed = [n for n in names if n not in timed]
        raise CliError(f"several clocks need a period each (--clock {untimed[0]}:10ns)")
    args.timed_clocks = timed
    if timed:
        first = timed[names[0]]
        polarity = first[1].get("polarity", 1) if isinstance(first, tuple) else 1
        if args.clock_polarity is not None and args.clock_polarity != polarity:
            raise CliError(f"--clock {args.clock[0]} and --clock-polarity {args.clock_polarity} disagree")
        args.clock, args.clock_polarity = names[0], polarity
    else:
        args.clock = values[0]


def _is_vcd(path: Any) -> bool:
    return path is not None and str(path).endswith((".vcd", ".vcd.gz"))


def _vcd_stimulus(args: argparse.Namespace, design: Any) -> Any:
    """The cycles of a testbench's VCD for the design's inputs (--stimulus TB.vcd --vcd-scope)."""
    from .stimulus import Stimulus
    if not args.vcd_scope:
        raise CliError("--stimulus with a VCD needs --vcd-scope (the design's scope in the testbench, tb.dut)")
    if not args.clock:
        raise CliError("--stimulus with a VCD needs --clock (its active edges are the cycles)")
    try:
        return Stimulus.from_vcd(args.stimulus, scope=args.vcd_scope, clock=args.clock, design=design,
                                 reset=args.reset)
    except OSError as e:
        raise CliError(f"cannot read {args.stimulus}: {e.strerror}") from None
    except ValueError as e:
        raise CliError(f"--stimulus {args.stimulus}: {_one_line(e)}") from None


def _stimulus_source(args: argparse.Namespace, header: list[str], inputs: dict[str, int]) -> Any:
    """The rows of the stimulus file, encoded for the ports, read one at a time."""
    if getattr(args, "vcd_stimulus", None) is not None:
        stim = args.vcd_stimulus
        for c in range(stim.cycles):
            yield [_encode(int(stim.values(n)[c]), inputs[n]) for n in header]
        return
    from .stimulus import iter_csv
    records = iter_csv(args.stimulus, inputs, args.clock)
    next(records)
    for row in records:
        yield [_encode(v, inputs[n]) for n, v in zip(header, row)]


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

    config = {}
    if args.clock is not None:
        config[args.clock] = korvel.PortConfig(clock=True, polarity=args.clock_polarity)
    if args.reset:
        if args.reset == args.clock:
            raise CliError(f"`{args.clock}` cannot be both the clock and the reset")
        config[args.reset] = korvel.PortConfig(reset=True, polarity=args.reset_polarity)

    def build(config: dict) -> Any:
        try:
            return korvel.HardwareDesign(str(netlist), str(order), config,
                                         hierarchy_separator=args.separator, top_module=args.top,
                                         **undefined, **_liberty_keyword(args))
        except AttributeError as e:
            port, kind = getattr(e, "port", None), getattr(e, "kind", None)
            if kind == "NoNet":
                which = "--clock" if port == args.clock else "--reset"
                raise CliError(f"{which}: the design has no port `{port}`") from None
            if kind == "Width":
                names = ", ".join(f"{flag} {name}" for flag, name in
                                  (("--clock", args.clock), ("--reset", args.reset)) if name)
                raise CliError(f"the clock and the reset must be single-bit input ports ({names})") from None
            raise CliError(f"cannot load {netlist}: {_one_line(e)}") from None
        except RuntimeError as e:
            text = " ".join(str(e).split())   # the two hints below are the command line's own notes
            if getattr(e, "reason", None) == "UndefinedBit":
                raise CliError(f"cannot load {netlist}: {text} (an undefined bit; "
                               "--undefined-bits zero maps undefined bits to 0)") from None
            if getattr(e, "reason", None) == "Unconnected":
                raise CliError(f"cannot load {netlist}: {text} (tie it to a constant; "
                               "--undefined-bits zero reads unconnected inputs as 0)") from None
            raise CliError(f"cannot load {netlist}: {_one_line(e)}") from None
        except (ValueError, TypeError, OSError) as e:
            raise CliError(f"cannot load {netlist}: {_one_line(e)}") from None

    # The keyword only when asked for: the default is the constructor's own.
    undefined = {"undefined_bits": "zero"} if args.undefined_bits == "zero" else {}
    # What the design warns about is said once the command's own checks
    # passed: a --clock that names no port is the error below, not a warning.
    import warnings
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always", korvel.KorvelWarning)
        design = build(config)
    from ._engine import port_table
    ports = port_table(design)
    for name, flag in ((args.clock, "--clock"), (args.reset, "--reset")):
        if name:
            _check_input_port(flag, name, ports)
    for w in said:
        if issubclass(w.category, korvel.KorvelWarning):
            print(f"korvel: warning: {_one_line(w.message)}", file=sys.stderr)
        else:
            warnings.warn_explicit(w.message, w.category, w.filename, w.lineno)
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
        _check_input_port("--clock", name, ports)
    inputs_ = {n: w for n, (d, _, w) in ports.items()
               if d == "input" and n != args.clock and n not in getattr(args, "timed_clocks", {})}
    return design, widths, inputs_


def _check_input_port(flag: str, name: str, ports: dict[str, Any]) -> None:
    """`name` (of `flag`) must be an input port: else an error naming the input ports and close matches."""
    if ports.get(name, ("",))[0] == "input":
        return
    from ._diagnostics import unknown_name_note
    inputs = [n for n, (direction, *_) in ports.items() if direction == "input"]
    what = "is not an input port of the design" if name in ports else "names no port of the design"
    raise CliError(f"{flag}: `{name}` {what}; {unknown_name_note('input port', name, inputs)}")


def _liberty_keyword(args: argparse.Namespace) -> dict[str, Any]:
    """``liberty=`` for the designs when --liberty was given (none otherwise: the
    constructors' own default)."""
    return {"liberty": [str(p) for p in args.liberty]} if args.liberty else {}


def _encode(value: int, width: int) -> Any:
    if width <= 64:
        return value
    return np.array([(value >> i) & 1 for i in range(width)], dtype=np.bool_)


def _decode(array: Any, width: int) -> int:
    if width <= 64:
        return int(array[0])
    return sum(1 << i for i, b in enumerate(array) if b)


def _stimulus_rows(path: pathlib.Path, inputs: dict[str, int], args: argparse.Namespace,
                   limit: int | None) -> tuple[list[str], int]:
    """The header of a stimulus file and its number of rows (at most `limit`), every row read checked.

    The file is read a row at a time, here and while the design runs: its
    size costs time, not memory, and reading stops after `limit` rows."""
    import itertools

    from .stimulus import iter_csv
    try:
        records = iter_csv(path, inputs, args.clock)
        header = next(records)
        rows = sum(1 for _ in itertools.islice(records, limit))
    except OSError as e:
        raise CliError(f"cannot read {path}: {e.strerror}") from None
    except ValueError as e:
        raise CliError(str(e)) from None
    return header, rows


def _random_values(rng: np.random.Generator, width: int) -> Any:
    from .stimulus import random_value
    return _encode(random_value(rng, width), width)


def _optional(name: str, what: str) -> Any:
    import korvel
    fn = getattr(korvel, name, None)
    if not callable(fn):
        raise CliError(f"{what} needs korvel.{name}, which this korvel does not have")
    return fn


def _clock_args(args: argparse.Namespace) -> None:
    """Resolves ``--clock NAME[:FIELD...]`` and ``--clock-polarity`` into the port name
    (args.clock) and its active edge (args.clock_polarity)."""
    if args.clock is None:
        if args.clock_polarity is not None:
            raise CliError("--clock-polarity needs --clock NAME")
        if args.reset:
            raise CliError(f"--reset {args.reset} needs --clock NAME: a reset is held for clock cycles")
        return
    spec = _clock_spec(args.clock)
    if None not in (args.clock_polarity, spec.polarity) and args.clock_polarity != spec.polarity:
        raise CliError(f"--clock {args.clock} and --clock-polarity {args.clock_polarity} disagree")
    args.clock = spec.name
    if args.clock_polarity is None:
        args.clock_polarity = 1 if spec.polarity is None else spec.polarity


def cmd_run(args: argparse.Namespace) -> int:
    _split_clocks(args)
    if args.timed_clocks:
        return _run_clocks(args)
    if args.time is not None:
        raise CliError("--time needs clocks with periods (--clock clk:10ns)")
    _clock_args(args)
    if args.cycles is not None and args.cycles < 0:
        raise CliError("--cycles must not be negative")
    if args.cycles is None and args.stimulus is None:
        raise CliError("--cycles N is required (unless --stimulus gives the cycles)")
    if args.reset_cycles < 0:
        raise CliError("--reset-cycles must not be negative")
    if args.seed < 0:
        raise CliError("--seed must not be negative")
    if (args.vcd or args.saif or args.power or args.power_trace) and not _is_time(args.period):
        raise CliError(f"--period `{args.period}` is not a time such as 10ns or 2.5ns")
    if args.power_window < 1:
        raise CliError("--power-window must be at least 1")
    if (args.spef or args.wire_load) and not (args.power or args.power_trace):
        raise CliError("--spef and --wire-load are for --power or --power-trace")
    trace = _optional("trace", "--vcd") if args.vcd else None
    write_saif = _optional("write_saif", "--saif") if args.saif else None
    _check_run_outputs(args)

    design, widths, inputs = _load(args)
    header: list[str] = []
    rows = 0
    args.vcd_stimulus = None
    if args.stimulus and _is_vcd(args.stimulus):
        args.vcd_stimulus = _vcd_stimulus(args, design)
        header = list(args.vcd_stimulus.ports)
        rows = args.vcd_stimulus.cycles
        if args.vcd_stimulus.reset_cycles and args.reset:
            args.reset_cycles = args.vcd_stimulus.reset_cycles
    elif args.stimulus:
        header, rows = _stimulus_rows(args.stimulus, inputs, args, args.cycles)
    cycles = args.cycles if args.cycles is not None else rows
    if args.stimulus and cycles > rows:
        raise CliError(f"{args.stimulus} has {rows} rows, fewer than --cycles {cycles}")
    free = [n for n in sorted(inputs) if n != args.reset]
    clocked = args.clock is not None
    power_trace = None
    if args.power_trace:
        from .power import PowerTrace
        power_trace = PowerTrace(design, tc=args.saif_tc)
    window = args.power_window

    def simulate() -> None:
        from tqdm import tqdm  # type: ignore[import-untyped]
        ports = design.ports
        if args.reset and args.reset_cycles:
            design.eval_reset_clocked(args.reset_cycles)
            if power_trace is not None:
                power_trace.sample()
        rng = np.random.default_rng(args.seed)
        source = _stimulus_source(args, header, inputs) if args.stimulus else None
        with tqdm(total=cycles, unit="cycle", delay=1.0, file=sys.stderr, leave=False,
                  disable=args.no_progress, dynamic_ncols=True) as bar:
            done = 0
            chunk = 1
            while done < cycles:
                if source is not None:
                    try:
                        row = next(source)
                    except (StopIteration, ValueError, OSError):
                        raise CliError(f"{args.stimulus} changed while it was read") from None
                    for name, value in zip(header, row):
                        setattr(ports, name, value)
                    step = 1
                elif args.random:
                    for name in free:
                        setattr(ports, name, _random_values(rng, inputs[name]))
                    step = 1
                else:  # inputs hold their values: run in chunks of about 0.1 s
                    step = min(chunk, cycles - done)
                if power_trace is not None:  # end a chunk where a window ends
                    step = min(step, window - done % window)
                start = time.perf_counter()
                if clocked:
                    design.eval_clocked(step)
                else:  # no clock: a cycle applies the inputs and settles once
                    for _ in range(step):
                        design.eval()
                if not (args.stimulus or args.random):
                    elapsed = time.perf_counter() - start
                    chunk = max(1, min(chunk * 2, int(step * 0.1 / elapsed) if elapsed else chunk * 2))
                done += step
                if power_trace is not None and (done % window == 0 or done == cycles):
                    power_trace.sample()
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
        raise CliError(f"--vcd {args.vcd}: {_one_line(e)} ({args.vcd} was left as it was)") from None
    except RuntimeError as e:
        partial = getattr(recording, "partial", None)
        kept = f"; {args.vcd} was left as it was, the waveforms up to the failure are in {partial}" \
            if partial else ""
        raise CliError(f"simulation failed: {_one_line(e)}{kept}") from None
    elapsed = time.perf_counter() - start

    reset_note = f" after {args.reset_cycles} reset cycle(s)" if args.reset and args.reset_cycles else ""
    print(f"ran {cycles} cycles{reset_note} in {elapsed:.3f} s")
    by_scope = _print_summary(design, widths, args.group)

    if args.toggles:
        data = {"cycles": cycles, "reset_cycles": args.reset_cycles if args.reset else 0,
                "category": "total", "group": args.group,
                "scopes": dict(sorted(by_scope.items())),
                "signals": {s: dict(sorted(v.items())) for s, v in sorted(design.toggle_count().items())}}
        _write(args.toggles, json.dumps(data, indent=1) + "\n", args, "--toggles")
        print(f"toggle counts written to {args.toggles}")
    _finish_files(args, design, None if write_saif is None else
                  lambda: write_saif(design, str(args.saif), period=args.period, tc=args.saif_tc))
    _finish_power(args, design, power_trace, period=args.period)
    return 0


def _finish_power(args: argparse.Namespace, design: Any, power_trace: Any, **timing: Any) -> None:
    """--power and --power-trace: the report and the trace's CSV file."""
    if not (args.power or args.power_trace):
        return
    options: dict[str, Any] = dict(timing, tc=args.saif_tc, spef=args.spef, wire_load=args.wire_load)
    if args.liberty:
        options["liberty"] = [str(p) for p in args.liberty]
    try:
        if power_trace is not None:
            report = power_trace.finish(**options).report
        else:
            from .power import power
            report = power(design, **options)
    except (OSError, ValueError, RuntimeError) as e:
        raise CliError(f"--power: {_one_line(e)}") from None
    if args.power:
        print(report.format())
    if power_trace is not None:
        try:
            power_trace.to_csv(args.power_trace)
        except OSError as e:
            raise CliError(f"--power-trace {args.power_trace}: {_one_line(e)}") from None
        print(f"power trace written to {args.power_trace}: {len(power_trace.total)} windows, "
              f"mean {power_trace.mean():.3e} W")


def _run_clocks(args: argparse.Namespace) -> int:
    """`korvel run` with clocks in real time (`korvel.Clocks`)."""
    from math import gcd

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
    _check_run_outputs(args)
    design, widths, inputs = _load(args)
    try:
        clocks = korvel.Clocks(design, args.timed_clocks)
        if args.time is not None and parse_time(args.time) % clocks.tick:
            # A finer tick that makes the end of the run whole as well.
            clocks = korvel.Clocks(design, args.timed_clocks,
                                   resolution=gcd(clocks.tick, parse_time(args.time)))
    except (ValueError, TypeError) as e:
        raise CliError(f"--clock: {_one_line(e)}") from None
    first = args.clock
    header: list[str] = []
    rows = 0
    args.vcd_stimulus = None
    if args.stimulus and _is_vcd(args.stimulus):
        raise CliError("--stimulus TB.vcd runs with one clock (--clock NAME), not with clocks given periods")
    if args.stimulus:
        header, rows = _stimulus_rows(args.stimulus, inputs, args, args.cycles)
    source = _stimulus_source(args, header, inputs) if args.stimulus else None
    power_trace = None
    if args.power_trace:   # a window per cycle of the first clock
        from .power import PowerTrace
        power_trace = PowerTrace(design, tc=args.saif_tc)
        window = args.power_window
        clocks.on(first, lambda n: power_trace.sample() if (n + 1) % window == 0 else None)
    cycles = args.cycles if args.cycles is not None else (None if args.time else rows)
    free = [n for n in sorted(inputs) if n != args.reset]
    rng = np.random.default_rng(args.seed)

    def drive(n: int) -> None:
        if source is not None:
            row = next(source, None)   # rows in order, one per cycle; after the last, inputs hold
            if row is not None:
                for name, value in zip(header, row):
                    setattr(design.ports, name, value)
        elif args.random:
            for name in free:
                setattr(design.ports, name, _random_values(rng, inputs[name]))

    if args.stimulus and rows:   # the first row before the first edge, as in a clocked run
        drive(0)
    if args.stimulus or args.random:   # otherwise the inputs hold: no edge goes back to Python
        clocks.on(first, lambda n: drive(n + 1) if args.stimulus else drive(n))
    recording: Any = contextlib.nullcontext()
    if args.vcd:
        try:
            recording = clocks.trace(str(args.vcd))
        except (OSError, ValueError) as e:
            raise CliError(f"--vcd {args.vcd}: {_one_line(e)}") from None
    start = time.perf_counter()
    reset_end = 0
    try:
        with recording:
            if args.reset and args.reset_cycles:
                clocks.reset(args.reset, cycles=args.reset_cycles, of=first, polarity=args.reset_polarity)
                reset_end = clocks.now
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
    # What ran: the reset first, then the time or the cycles asked for.
    reset_note = (f" after {args.reset_cycles} reset cycle(s) of {first} ({format_time(reset_end)})"
                  if reset_end else "")
    print(f"ran {format_time(clocks.now - reset_end)} of {spec}{reset_note} in {elapsed:.3f} s")
    by_scope = _print_summary(design, widths, args.group)
    if args.toggles:
        data = {"time_fs": clocks.now, "clocks": {n: clocks.period(n) for n in clocks.names},
                "category": "total", "group": args.group, "scopes": dict(sorted(by_scope.items())),
                "signals": {s: dict(sorted(v.items())) for s, v in sorted(design.toggle_count().items())}}
        _write(args.toggles, json.dumps(data, indent=1) + "\n", args, "--toggles")
        print(f"toggle counts written to {args.toggles}")
    _finish_files(args, design, (lambda: clocks.write_saif(str(args.saif), tc=args.saif_tc)) if args.saif else None)
    if power_trace is not None and not power_trace._deltas:
        power_trace.sample()
    _finish_power(args, design, power_trace, clocks=clocks)
    return 0


def _finish_files(args: argparse.Namespace, design: Any, saif: Any) -> None:
    """The end of a run: the SAIF file (`saif()` writes it and returns its top
    instance; None: no SAIF), what was written, then the activity plot."""
    if saif is not None:
        try:
            top = saif()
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


# --- campaign ------------------------------------------------------------------

def cmd_campaign(args: argparse.Namespace) -> int:
    _split_clocks(args)
    if args.timed_clocks:
        raise CliError("campaign runs one clock: give --clock NAME without a period")
    _clock_args(args)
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
        raise CliError(f"korvel campaign needs {e.name}: pip install 'dask[distributed]' pandas") from None
    if args.first_seed < 0:
        raise CliError("--first-seed must not be negative")
    if not args.timeout > 0:
        raise CliError("--timeout must be a positive number of seconds")
    for path in args.stimulus:
        if not path.is_file():
            raise CliError(f"--stimulus: no such file: {path}")
    _check_outputs(args, [("--out", args.out)])

    _load(args)  # checks the design, the clock and the reset here, with the errors of `korvel run`
    netlist, order = args.netlist_paths
    reset_cycles = args.reset_cycles if args.reset else 0
    try:
        campaign = Campaign(netlist, order, args.design_config, hierarchy_separator=args.separator,
                            top_module=args.top, scheduler=args.scheduler, workers=args.workers,
                            lanes=args.lanes, outputs="digest" if args.digest else "final",
                            connect_timeout=args.timeout,
                            **({"undefined_bits": "zero"} if args.undefined_bits == "zero" else {}),
                            **_liberty_keyword(args))
    except (ValueError, TypeError, OSError) as e:
        raise CliError(_one_line(e)) from None
    try:
        with campaign, _quiet_worker_logs():
            if campaign.inline:
                where = "inline"
            else:
                if args.scheduler is None:  # our own cluster: its workers print to this terminal
                    campaign.client.register_plugin(_quiet_task_failures(), name="korvel-quiet-task-failures")
                where = _plural(len(campaign.client.scheduler_info()["workers"]), "worker")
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
    print(f"{_plural(len(jobs), 'job')} on {where} in {elapsed:.2f} s ({len(jobs) / elapsed:.1f} jobs/s); "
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
            _write(args.out, result.to_dataframe().to_csv(), args, "--out")
        else:
            _write(args.out, json.dumps(_campaign_json(result), indent=1) + "\n", args, "--out")
        print(f"results written to {args.out}")
    if jobs and len(result.errors) == len(jobs):
        print("korvel: every job failed", file=sys.stderr)
        return 1
    return 0


def _plural(n: int, noun: str) -> str:
    return f"{n} {noun}" if n == 1 else f"{n} {noun}s"


def _quiet_task_failures() -> Any:
    """A worker plugin: the worker logs no "Compute Failed" traceback for a task that raised.

    The command line reports such a failure itself, in one line; a worker
    started later (after one died) gets the plugin too.
    """
    from distributed.diagnostics.plugin import WorkerPlugin

    class QuietTaskFailures(WorkerPlugin):
        def setup(self, worker: Any) -> None:
            import logging
            logging.getLogger("distributed.worker").setLevel(logging.CRITICAL)

    return QuietTaskFailures()


@contextlib.contextmanager
def _quiet_worker_logs() -> Any:
    """Silences what Dask logs in this process for a failed task (the client and the embedded
    scheduler live here): the campaign's failure is one line.  Restores the levels after."""
    import logging
    names = ("distributed", "distributed.worker", "distributed.scheduler", "distributed.client",
             "distributed.core", "distributed.nanny")
    saved = {n: logging.getLogger(n).level for n in names}
    for n in names:
        logging.getLogger(n).setLevel(logging.CRITICAL)
    try:
        yield
    finally:
        for n, level in saved.items():
            logging.getLogger(n).setLevel(level)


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


def _print_summary(design: Any, widths: dict[str, int], group: str = "name") -> dict[str, int]:
    """Prints the output ports' values and the toggle table, its scopes by signal
    name or by driving cell (`group`); returns the toggles by scope."""
    outputs = {n: _decode(getattr(design.ports, n), widths[n])
               for n in sorted(widths) if not design.is_port_input(n)}
    if outputs:
        print("outputs: " + ", ".join(f"{n}={v:#x}" for n, v in outputs.items()))
    by_scope = design.toggle_count(by_net=False, group=group)
    glitches = design.toggle_count(by_net=False, kind="glitch", group=group)
    once = (sum(design.toggle_count(by_net=False, group="driver").values()),
            sum(design.toggle_count(by_net=False, group="driver", kind="glitch").values()))
    print(_toggle_table(by_scope, glitches, once))
    return by_scope


def _toggle_table(by_scope: dict[str, int], glitches: dict[str, int], once: tuple[int, int]) -> str:
    """Toggles per scope (by signal name), their glitches and glitch share.

    "total" sums the scopes, so a net named in several scopes counts once in
    each; "<each net once>" counts every net of the design once.
    """
    rows = sorted((scope or "<top>", n, glitches.get(scope, 0)) for scope, n in by_scope.items())
    rows.append(("total", sum(by_scope.values()), sum(glitches.values())))
    rows.append(("<each net once>", *once))
    width = max(len("scope"), *(len(r[0]) for r in rows))
    count = max(len("toggles"), *(len(f"{r[1]:,}") for r in rows))
    glitch = max(len("glitches"), *(len(f"{r[2]:,}") for r in rows))
    head = f"{'scope':<{width}}  {'toggles':>{count}}  {'glitches':>{glitch}}  glitch share"
    lines = [head, f"{'-' * width}  {'-' * count}  {'-' * glitch}  {'-' * 12}"]
    for s, n, g in rows:
        share = f"{100 * g / n:.1f}%" if n else "-"
        lines.append(f"{s:<{width}}  {n:>{count},}  {g:>{glitch},}  {share:>12}")
    return "\n".join(lines)


def _write(path: pathlib.Path, text: str, args: argparse.Namespace, flag: str) -> None:
    from ._output import write_text
    try:
        write_text(path, text, inputs=_inputs_of(args), what=flag)
    except ValueError as e:
        raise CliError(_one_line(e)) from None
    except OSError as e:
        raise CliError(f"cannot write {path}: {e.strerror or _one_line(e)} ({path} was left as it was)") from None


class _Terminated(KeyboardInterrupt):
    """SIGTERM or SIGHUP, raised where Ctrl-C would raise KeyboardInterrupt, so
    that a run stops the same way: at a cycle boundary, its files finished or
    removed, no temporary file left behind."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


def _raise_terminated(signum: int, frame: Any) -> None:
    raise _Terminated(signum)


@contextlib.contextmanager
def _terminate_as_interrupt() -> Any:
    import signal
    import threading
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    saved = {sig: signal.signal(sig, _raise_terminated) for sig in (signal.SIGTERM, signal.SIGHUP)}
    try:
        yield
    finally:
        for sig, handler in saved.items():
            if handler is not None:   # None: set outside Python, cannot be restored from here
                signal.signal(sig, handler)


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line with `argv` (default: sys.argv[1:]); return the exit status."""
    args = _parser().parse_args(argv)
    try:
        with _terminate_as_interrupt():
            return {"run": cmd_run, "synth": cmd_synth, "campaign": cmd_campaign}[args.command](args)
    except CliError as e:
        print(f"korvel: error: {e}", file=sys.stderr)
        return 2
    except _Terminated as e:
        import signal
        print(f"korvel: terminated ({signal.Signals(e.signum).name})", file=sys.stderr)
        return 128 + e.signum
    except KeyboardInterrupt:
        print("korvel: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:  # the reader of our output went away (`korvel run ... | head`)
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())  # no second error when Python flushes stdout at exit
        return 1
    except Exception as e:  # never a traceback for the user; KORVEL_TRACEBACK=1 shows it
        if os.environ.get("KORVEL_TRACEBACK"):
            raise
        print(f"korvel: error: {type(e).__name__}: {_one_line(e)}", file=sys.stderr)
        return 2
