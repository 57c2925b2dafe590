"""Waveforms (VCD) and switching activity (SAIF) of a running design.

Time model
----------
korvel has no delays: a design moves from settled state to settled state.
For waveforms and activity files it keeps a time base in *steps*:

* every settle takes one step, except the settle that opens a clock cycle of
  ``eval_clocked`` (the one before the active clock drive), which shares the
  step of the settle before it.  A clock cycle is therefore exactly two steps:
  the clock goes to its active level at the first, back at the second;
* ``eval()`` takes one step, ``eval_reset_clocked(n)`` ``2 n + 1`` steps (the
  release of the reset takes one);
* a step is half the clock ``period`` you give (``"10ns"``: a step is 5 ns);
* nets change at step boundaries only.  Changes inside a settle (glitches)
  take no time: they do not show in a waveform or in ``T1``, but they are
  counted in the toggle counts and so in the SAIF ``TC``;
* ``reset()`` restarts the time base with the toggle counts.

Example::

    design = korvel.HardwareDesign("counter.json", "counter.torder", config)
    with korvel.trace(design, "counter.vcd", period="10ns"):
        design.eval_reset_clocked(1)
        design.eval_clocked(100)
    scope = korvel.write_saif(design, "counter.saif", period="10ns")
    # OpenSTA:  read_saif -scope <scope> counter.saif
"""

from __future__ import annotations

import datetime
import sys
import warnings
import weakref
from typing import Iterable, Optional, Union

from . import _engine, _output
from .clocks import _UNITS_FS, _time_fs

__all__ = ["Trace", "trace", "write_saif", "steps"]

def _step_fs(period: Union[str, int, float]) -> int:
    """Half of `period` in femtoseconds: a text such as "10ns" or "2.5 ns"."""
    if not isinstance(period, str):
        raise TypeError(f"period must be a text such as '10ns', not {type(period).__name__}")
    fs = _time_fs(period)
    if fs is None:
        raise ValueError(f"period `{period}` is not a number followed by fs, ps, ns, us, ms or s")
    if fs.denominator != 1 or fs % 2:
        raise ValueError(f"period `{period}` is not a whole even number of femtoseconds")
    if fs == 0:
        raise ValueError(f"period `{period}` must be positive")
    return int(fs) // 2


def _timescale(step_fs: int, units, sep: str) -> tuple[str, int]:
    """The coarsest timescale (1, 10 or 100 of one of `units`) that divides a
    step, and the number of its units per step."""
    best = None
    for unit in units:
        for mult in (1, 10, 100):
            size = mult * _UNITS_FS[unit]
            if step_fs % size == 0 and (best is None or size > best[0]):
                best = (size, f"{mult}{sep}{unit}")
    if best is None:
        raise ValueError(f"a step of {step_fs} fs is not a whole number of {' or '.join(units)}")
    return best[1], step_fs // best[0]


def _names(value, what: str) -> Optional[list[str]]:
    if value is None:
        return None
    if isinstance(value, str):
        return [value]
    try:
        return list(value)
    except TypeError:
        raise TypeError(f"{what} must be a signal name or an iterable of them, not {type(value).__name__}") from None


def _version() -> str:
    from . import __version__

    return f"korvel {__version__}"


class Trace:
    """A VCD file being recorded from a design; made by :func:`trace`.

    Recording starts when the object is made and stops at :meth:`close` (or at
    the end of the ``with`` block).  ``path`` is the file, ``timescale`` the
    VCD timescale (``"1ns"``), ``step`` the number of timescale units a step
    takes, and ``vars`` the number of vars declared.
    """

    def __init__(self, design, path, signals=None, scopes=None, period="10ns", *, step_fs: Optional[int] = None):
        self.path = _output.fspath(path, "trace path")
        step = _step_fs(period) if step_fs is None else step_fs
        self.timescale, self.step = _timescale(step, ("fs", "ps", "ns"), "")
        self.partial: Optional[str] = None
        signals, scopes = _names(signals, "signals"), _names(scopes, "scopes")
        # Recorded under a temporary name beside the file, renamed over it by close().
        pending = _output.Pending(self.path, inputs=_output.design_inputs(design))
        try:
            self._handle = _engine.trace_open(
                design, pending.temp, signals, scopes,
                self.timescale, self.step, _engine.top_module(design), _version(),
                None if step_fs is None else "real time: each change at the time of its instant (korvel.Clocks)",
            )
        except OSError as e:
            pending.discard()
            e.filename = self.path
            raise
        except BaseException:
            pending.discard()
            raise
        self._pending = pending
        self.vars = _engine.trace_vars(self._handle)
        # A trace that is never closed (dropped, or kept alive by the design it
        # records until the interpreter exits) is finished then.
        self._finalizer = weakref.finalize(self, _finish_dropped, self._handle, pending, self.path)

    def close(self) -> None:
        """Writes the last step, closes the file and renames it into place.

        Raises OSError if a write failed while recording (the file at
        ``path`` is then left as it was), RuntimeError while another thread
        runs the design (the trace goes on recording; close it again once
        that call has returned).  Closing twice does nothing."""
        self._finish(aborted=False)

    def _finish(self, aborted: bool) -> None:
        if self._handle is None:
            return
        try:
            _engine.trace_close(self._handle, self.path)
        except OSError as e:
            self._handle = None
            self._finalizer.detach()
            self._pending.discard()
            e.add_note(f"{self.path} was left as it was")
            raise
        except RuntimeError as e:  # the design is busy: still attached, close() may be called again
            e.add_note(f"the trace of {self.path} is still recording; close it again once the design is free")
            raise
        self._handle = None
        self._finalizer.detach()
        if aborted:
            self.partial = self._pending.keep_partial()
        else:
            try:
                self._pending.commit()
            finally:
                self._pending.discard()

    @property
    def closed(self) -> bool:
        return self._handle is None

    def __enter__(self) -> "Trace":
        return self

    def __exit__(self, exc_type, exc, tb) -> None:
        # A run stopped by Ctrl-C stops at a clock cycle boundary with the
        # design consistent: its waveforms up to there are whole, and written.
        if exc is None or isinstance(exc, KeyboardInterrupt):
            self.close()
            return
        # The block failed: the file stays as it was and what was recorded is
        # kept beside it for a look at what led up to the failure.
        try:
            self._finish(aborted=True)
        except Exception:
            return
        if self.partial is not None:
            exc.add_note(f"{self.path} was left as it was; the waveforms up to the failure are in {self.partial}")
        else:
            exc.add_note(f"{self.path} was left as it was")

    def __repr__(self) -> str:
        state = "closed" if self.closed else "recording"
        return f"<korvel.Trace {self.path!r} {state}, {self.vars} vars, timescale {self.timescale}>"


def _finish_dropped(handle, pending, path) -> None:
    """Finishes a trace nobody closed: when it is collected, or when the interpreter exits."""
    try:
        _engine.trace_close(handle, path)
        pending.commit()
    except Exception as e:
        pending.discard()
        print(f"korvel: the trace of {path} could not be finished: {e}", file=sys.stderr)


def trace(design, path, *, signals: Optional[Iterable[str]] = None, scopes: Optional[Iterable[str]] = None,
          period: str = "10ns") -> Trace:
    """Records named signals of `design` to the VCD file `path` while it runs.

    Use it as a context manager (``with korvel.trace(design, "out.vcd"): ...``)
    or keep the returned :class:`Trace` and call its ``close()``.

    - `signals`: full names as ``toggle_count`` groups them (``"u_core.pc"``);
      `scopes`: scope names (``"u_core"``, ``""`` for the top), each taking
      every signal in it and below it.  Neither given: every named signal.
      An unknown name raises ValueError.
    - `period`: the clock period, as a text such as ``"10ns"``; a step of the
      time model is half of it (see the module documentation).  The file's
      ``$timescale`` is the coarsest of 1, 10 or 100 fs, ps or ns that
      divides a step.

    The file holds one ``$scope module`` per scope inside one named after the
    top module, one ``wire`` var per signal at its full width with its
    declared range, ``#0 $dumpvars`` with the values at the start, and then
    the changes of each step.  Signals on the same nets share an identifier
    code.  A design is traced by one trace at a time (RuntimeError otherwise);
    the file is written from the simulation loop, so Python code runs only
    when you call the design.  After ``reset()`` the file goes on at the next
    step (VCD time never goes back) with the values ``reset`` cleared.

    The file is recorded under a temporary name beside `path` and renamed
    over it by ``close()``: until then, and if the run fails, `path` keeps
    what it held.  A ``with`` block left by an exception keeps what was
    recorded as ``PATH.partial`` (its name in ``Trace.partial``, and in a note
    on the exception).  A trace that is never closed is finished when it is
    collected or when the interpreter exits, even while the design (kept
    alive by a reference cycle) still refers to it.  `path` may not be a
    folder, a device, a FIFO or contain a NUL byte; a symbolic link is
    written through to its target.

    OpenSTA reads the file with ``read_vcd -scope <top module name>``; since
    it annotates pins, not nets, only the ports get activity from it.  For
    power, write a SAIF file with :func:`write_saif`.
    """
    return Trace(design, path, signals=signals, scopes=scopes, period=period)


def write_saif(design, path, *, period: str = "10ns", form: str = "pins",
               top_instance: Optional[str] = None, tc: str = "all", step_fs: Optional[int] = None) -> str:
    """Writes the switching activity of `design` since it was built or last
    reset to the SAIF 2.0 file `path`, and returns the top instance path.

    Pass that path to OpenSTA as the scope: ``read_saif -scope PATH file``.
    A missing or different scope annotates nothing, without a warning;
    OpenSTA's "Annotated N pin activities." is the check.

    - `period`: the clock period (``"10ns"``); a step is half of it (see the
      module documentation).  ``TIMESCALE`` is the coarsest of 1, 10 or 100
      fs, ps, ns or us that divides a step; every number is an integer.
    - `form`: ``"pins"`` (default) writes what OpenSTA annotates: the top
      instance's NET entries are the top module's ports, and every cell gets
      its own ``INSTANCE`` block with each of its pins carrying the counts of
      the net on it.  Cells are named by their key in the JSON netlist, which
      is the instance name in the Verilog netlist only when Yosys wrote it
      with ``write_verilog -norename`` (``korvel.synth`` does); otherwise
      Yosys renames internal cells and OpenSTA finds only the ports.
      ``"nets"`` writes one NET per bit of every named signal under nested
      INSTANCE blocks for its scopes, for readers that annotate nets.
    - `top_instance`: the instance path of the design in the analysis, with
      ``/`` between levels (``"tb/dut"``); default: the top module's name.

    The file is written under a temporary name beside `path` and renamed
    over it once complete; on a failure `path` keeps what it held.  `path`
    may not be a folder, a device, a FIFO or contain a NUL byte.

    T1 is the time a net spent at 1 (at step boundaries), T0 the rest of
    DURATION.  TC is its number of changes including glitches inside a
    settle (`tc` ``"all"``, the default) or its functional changes only
    (``"functional"``: the settled value differs from the previous settle's);
    IG is its number of glitches (all changes less the functional ones).  The
    changes of the first settle after build or reset give the values at
    time 0 and count in neither.
    ValueError when no time has passed (nothing ran since build or reset).

    `step_fs`, instead of `period`, gives the time of one step of the time
    base in femtoseconds: `korvel.Clocks.write_saif` passes its tick.
    """
    if form not in ("pins", "nets"):
        raise ValueError(f"form must be 'pins' or 'nets', not {form!r}")
    if tc not in ("all", "functional"):
        raise ValueError(f"tc must be 'all' or 'functional', not {tc!r}")
    text = _output.fspath(path, "SAIF path")
    if step_fs is None:
        step_fs = _step_fs(period)
    if _engine.steps(design) == 0:
        raise ValueError("no time has passed: run the design before writing its activity")
    timescale, units = _timescale(step_fs, ("fs", "ps", "ns", "us"), " ")
    if top_instance is None:
        top_instance = _engine.top_module(design)
    if not isinstance(top_instance, str):
        raise TypeError(f"top_instance must be a str, not {type(top_instance).__name__}")
    path_elements = top_instance.split("/")
    if not all(path_elements):
        raise ValueError(f"top_instance `{top_instance}` has an empty level")
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%a %b %d %H:%M:%S %Y")
    with _output.replacing(text, inputs=_output.design_inputs(design)) as temp:
        try:
            _, skipped = _engine.write_saif(
                design, temp, form == "pins", path_elements, timescale, units,
                _engine.top_module(design), _version().split()[-1], date, tc == "functional",
            )
        except OSError as e:
            e.filename = text
            e.add_note(f"{text} was left as it was")
            raise
    if skipped:
        warnings.warn(f"{skipped} port or pin bits left out of {text}: "
                      "their names are not identifiers OpenSTA reads", stacklevel=2)
    return top_instance


def steps(design) -> int:
    """Steps of `design`'s time base since it was built or last reset."""
    return _engine.steps(design)
