"""Several clocks in real time.

`Clocks` runs a `HardwareDesign` or a `BatchDesign` with any number of clock
ports, each with its own period, phase and duty cycle, in real time:

    clocks = korvel.Clocks(design, {"clk_core": "2ns", "clk_bus": ("5ns", {"phase": "1ns"})})
    clocks.run("1us")                       # every edge of both clocks in the next microsecond
    clocks.run(cycles=100, of="clk_bus")    # the next 100 cycles of clk_bus

Time model
----------
Time is counted in femtoseconds from the moment the `Clocks` was made.  A
clock starts at its inactive level; its active edges fall at ``phase + k *
period`` (k = 0, 1, ...) and it stays active for ``duty * period`` after each.
The default phase is the inactive part of a period, ``(1 - duty) * period``,
so a clock begins as Verilog's ``initial clk = 0; always #(P/2) clk = ~clk;``.

An *instant* is a time at which some clock changes or a callback is due.  At
an instant, every clock that changes there is driven first, then the design
settles once: the edges of several clocks at one instant are seen together,
so every flip-flop they clock samples before any of them updates (Verilog's
non-blocking assignments).  A clock derived inside the design (a divider
register, a clock gate) follows in the same settle, after the registers that
the edge updated, as it does in Verilog.  Then the callbacks due at that
instant run in the order they were added, and if any ran, the design settles
once more at the same instant: inputs they drive are seen by the next edges,
not by the ones of their own instant (a testbench's non-blocking write).

The instants between callbacks are made and run in C++ (`_engine.run_clocks`),
a stretch at a time; with an observer every instant goes back to Python.  A
run holds the next due time of each edge callback and the pending timed
callbacks, never the schedule of the whole run: memory does not grow with
the length of a run.  Ctrl-C stops a run between two instants; the time
reached (`now`) is then the time of the last instant that ran.

Times are counted in 64-bit words: no time of a `Clocks` (a run's end, a
callback's time) may pass `MAX_TIME`, 2**63 - 1 fs (about 2.56 hours).

Every settle is stamped with its instant on the design's time base, in ticks:
the greatest common divisor of the periods, phases and active times (or the
`resolution` you give).  Waveforms (`Clocks.trace`) and activity
(`Clocks.write_saif`) therefore carry real times.
"""

from __future__ import annotations

import heapq
import itertools
import math
import re
from collections.abc import Callable, Iterable, Mapping, Sequence
from fractions import Fraction
from typing import Any, Optional, Union

import numpy

from . import _engine

__all__ = ["Clocks", "parse_time", "format_time", "MAX_TIME"]

_UNITS_FS = {"fs": 1, "ps": 10**3, "ns": 10**6, "us": 10**9, "ms": 10**12, "s": 10**15}
_TIME = re.compile(r"\s*(\d+(?:\.\d*)?|\.\d+)\s*(fs|ps|ns|us|ms|s)\s*")

Time = Union[str, int]

# The last time, in femtoseconds, that clocks, their runs and callbacks reach:
# every time fits a signed 64-bit word, in C++ and in NumPy alike.
MAX_TIME = 2**63 - 1


def _past_the_end(what: str, fs: int) -> ValueError:
    return ValueError(f"{what} {format_time(fs)} is past the last time korvel counts to, "
                      f"{MAX_TIME} fs (2**63 - 1 fs, about 2.56 hours)")


def parse_time(text: Time, what: str = "time") -> int:
    """A time in whole femtoseconds from a text such as ``"2ns"``, ``"2.5 ns"``
    or ``"1us"`` (an int is taken as femtoseconds).  ValueError for anything
    else, naming `what`."""
    if isinstance(text, bool):
        raise TypeError(f"{what} must be a text such as '2ns', not bool")
    if isinstance(text, int):
        if text < 0:
            raise ValueError(f"{what} `{text}` is negative")
        if text > MAX_TIME:
            raise _past_the_end(what, text)
        return text
    if not isinstance(text, str):
        raise TypeError(f"{what} must be a text such as '2ns', not {type(text).__name__}")
    fs = _time_fs(text)
    if fs is None:
        raise ValueError(f"{what} `{text}` is not a number followed by fs, ps, ns, us, ms or s")
    if fs.denominator != 1:
        raise ValueError(f"{what} `{text}` is not a whole number of femtoseconds")
    if fs > MAX_TIME:
        raise _past_the_end(what, int(fs))
    return int(fs)


def _time_fs(text: str) -> Optional[Fraction]:
    """The time a text such as "2.5 ns" stands for, exactly, in femtoseconds;
    None when it is no such text.  The one reader of time texts (`parse_time`,
    the activity writers' periods, the command line's checks)."""
    m = _TIME.fullmatch(text)
    if not m:
        return None
    number, unit = m.groups()
    whole, _, frac = number.partition(".")
    frac = frac.rstrip("0")
    digits = int(whole or "0") * 10 ** len(frac) + int(frac or "0")
    return Fraction(digits * _UNITS_FS[unit], 10 ** len(frac))


def format_time(fs: int) -> str:
    """The shortest exact text of a time in femtoseconds (``2500000`` -> ``"2500ps"``)."""
    for unit in ("s", "ms", "us", "ns", "ps"):
        if fs and fs % _UNITS_FS[unit] == 0:
            return f"{fs // _UNITS_FS[unit]}{unit}"
    return f"{fs}fs"


class _Clock:
    __slots__ = ("name", "period", "high", "phase", "active")

    def __init__(self, name: str, spec: Any) -> None:
        self.name = name
        options: Mapping[str, Any] = {}
        if isinstance(spec, tuple):
            if len(spec) != 2 or not isinstance(spec[1], Mapping):
                raise TypeError(f"clock `{name}`: give a period or (period, options), not {spec!r}")
            spec, options = spec
        unknown = set(options) - {"phase", "duty", "polarity"}
        if unknown:
            raise ValueError(f"clock `{name}`: unknown option(s) {', '.join(sorted(map(str, unknown)))}; "
                             "the options are phase, duty and polarity")
        self.period = parse_time(spec, f"clock `{name}` period")
        if self.period == 0:
            raise ValueError(f"clock `{name}` period must be positive")
        duty = options.get("duty", 0.5)
        if isinstance(duty, str):
            self.high = parse_time(duty, f"clock `{name}` duty")
        else:
            if isinstance(duty, bool) or not isinstance(duty, (int, float, Fraction)):
                raise TypeError(f"clock `{name}` duty must be a fraction of the period or a time, "
                                f"not {type(duty).__name__}")
            high = Fraction(str(duty)) * self.period
            if high.denominator != 1:
                raise ValueError(f"clock `{name}` duty {duty} of {format_time(self.period)} is not a whole "
                                 "number of femtoseconds")
            self.high = int(high)
        if not 0 < self.high < self.period:
            raise ValueError(f"clock `{name}` duty must leave both levels some time (0 < duty < 1)")
        phase = options.get("phase")
        self.phase = self.period - self.high if phase is None else parse_time(phase, f"clock `{name}` phase")
        polarity = options.get("polarity", 1)
        if polarity not in (0, 1) or isinstance(polarity, float):
            raise ValueError(f"clock `{name}` polarity must be 1 (active high) or 0 (active low)")
        self.active = int(polarity)

    def edges(self, lo: int, hi: int, active: bool) -> numpy.ndarray:
        """Times of its active (or inactive) edges in [lo, hi)."""
        first = self.phase + (0 if active else self.high)
        k0 = max(0, -((first - lo) // self.period))
        k1 = max(0, -((first - hi) // self.period))
        return first + numpy.arange(k0, k1, dtype=numpy.int64) * self.period

    def level(self, t: numpy.ndarray) -> numpy.ndarray:
        """Its level at each time of `t` (after the edges at that time)."""
        on = (t >= self.phase) & ((t - self.phase) % self.period < self.high)
        return on if self.active else ~on

    def next_active(self, t: int) -> int:
        """The time of its first active edge at or after `t`."""
        return self.next_edge(t, True)

    def next_edge(self, t: int, active: bool) -> int:
        """The time of its first active (or inactive) edge at or after `t`."""
        first = self.phase + (0 if active else self.high)
        if t <= first:
            return first
        return first + -((first - t) // self.period) * self.period


class Clocks:
    """Runs `design` (a `HardwareDesign` or a `BatchDesign`) with several clocks.

    `clocks` maps each clock port to its period (``"2ns"``) or to ``(period,
    options)`` with options ``phase`` (the time of the first active edge,
    default ``(1 - duty) * period``), ``duty`` (the active share of the period
    as a fraction, or the active time as a text; default 0.5) and
    ``polarity`` (1: active high, the default; 0: active low).  Every clock
    port must be a one-bit input.  `resolution` (a time) sets the tick of the
    time base; by default it is the greatest common divisor of every period,
    phase and active time.

    See the module documentation for what happens at an instant.
    """

    def __init__(self, design: Any, clocks: Mapping[str, Any], *, resolution: Optional[Time] = None) -> None:
        if not isinstance(clocks, Mapping) or not clocks:
            raise ValueError("give at least one clock: {port: period}")
        if len(clocks) > 64:
            raise ValueError("at most 64 clocks run together")
        self.design = design
        self._batch = getattr(design, "_batch", None)
        self._clocks = [_Clock(str(name), spec) for name, spec in clocks.items()]
        names = [c.name for c in self._clocks]
        for name in names:
            self._check_input(name, "clock")
        tick = 0
        for c in self._clocks:
            tick = math.gcd(tick, c.period, c.high, c.phase)
        if resolution is not None:
            r = parse_time(resolution, "resolution")
            if r == 0 or tick % r:
                raise ValueError(f"resolution {format_time(r)} does not divide the clocks' times "
                                 f"(their common tick is {format_time(tick)})")
            tick = r
        self.tick: int = tick
        self._names = names
        self._spec = numpy.array([[c.period, c.phase, c.high, c.active] for c in self._clocks],
                                 dtype="<u8").tobytes()
        self._now = 0       # the time reached, fs
        self._from = 0      # the earliest time whose instant has not run
        self._started = False
        # Callbacks by their next due time: (time, order added, clock index or
        # None for a timed callback, the callback, edge callbacks: their call
        # count).  An edge callback is queued once, for its next edge, and
        # queued again for the one after when it is taken; a timed callback
        # once per time.
        self._queue: list[tuple[int, int, Optional[int], Callable[[int], Any], Optional[list[int]]]] = []
        self._order = itertools.count()
        self._observers: list[Callable[[int], Any]] = []

    # --- queries -------------------------------------------------------------
    @property
    def now(self) -> int:
        """The time reached, in femtoseconds since the `Clocks` was made."""
        return self._now

    @property
    def names(self) -> list[str]:
        return list(self._names)

    def period(self, of: str) -> int:
        """The period of clock `of` in femtoseconds."""
        return self._clock(of).period

    def __repr__(self) -> str:
        spec = ", ".join(f"{c.name}={format_time(c.period)}" for c in self._clocks)
        return f"<korvel.Clocks {spec} at {format_time(self._now)}, tick {format_time(self.tick)}>"

    # --- stimulus -------------------------------------------------------------
    def on(self, of: str, callback: Callable[[int], Any], *, edge: str = "inactive") -> None:
        """Calls ``callback(n)`` at every inactive (or ``edge="active"``, or
        ``"both"``) edge of clock `of` from now on, after that instant's edges
        have settled; n counts its calls from 0.  Inputs it drives are applied
        with a settle at the same instant."""
        clock = self._clock(of)
        if edge not in ("inactive", "active", "both"):
            raise ValueError(f"edge must be 'inactive', 'active' or 'both', not {edge!r}")
        if not callable(callback):
            raise TypeError(f"callback must be callable, not {type(callback).__name__}")
        index = self._clocks.index(clock)
        for which in ((True, False) if edge == "both" else (edge == "active",)):
            first = clock.next_edge(self._from, which)
            if first <= MAX_TIME:
                heapq.heappush(self._queue, (first, next(self._order), index, callback, [0]))

    def apply(self, of: str, values: Mapping[str, Sequence[Any]]) -> None:
        """Drives input ports at the inactive edges of clock `of`: at its n-th
        inactive edge from now on, every port of `values` gets ``values[port][n]``
        (a port whose sequence is used up keeps its last value)."""
        columns = {}
        for port, seq in values.items():
            self._check_input(port, "input")
            columns[port] = list(seq) if not isinstance(seq, numpy.ndarray) else seq
        ports = self.design.ports

        def drive(n: int) -> None:
            for port, seq in columns.items():
                if n < len(seq):
                    setattr(ports, port, seq[n])

        self.on(of, drive)

    def at(self, times: Union[Time, Iterable[Time]], callback: Callable[[int], Any]) -> None:
        """Calls ``callback(t)`` at each of `times` (texts such as ``"15ns"``, or
        femtoseconds, counted from the `Clocks`' start; not before now), after
        the edges of that instant have settled; t is the time in femtoseconds."""
        if not callable(callback):
            raise TypeError(f"callback must be callable, not {type(callback).__name__}")
        if isinstance(times, (str, int)):
            times = [times]
        due = []
        for t in times:
            fs = parse_time(t, "time")
            if fs < self._from:
                raise ValueError(f"time {format_time(fs)} has passed (the clocks are at {format_time(self._now)})")
            self._check_tick(fs, "time")
            due.append(fs)
        for fs in due:   # all or none
            heapq.heappush(self._queue, (fs, next(self._order), None, callback, None))

    def observe(self, callback: Callable[[int], Any]) -> None:
        """Calls ``callback(t)`` after every instant from now on, once it is
        complete (its edges, its callbacks and their settle): the place to read
        outputs at every edge of every clock.  t is the time in femtoseconds.
        With an observer every instant goes back to Python."""
        if not callable(callback):
            raise TypeError(f"callback must be callable, not {type(callback).__name__}")
        self._observers.append(callback)

    def reset(self, port: Optional[str] = None, *, time: Optional[Time] = None, cycles: Optional[int] = None,
              of: Optional[str] = None, polarity: int = 1) -> None:
        """Holds the reset port `port` (default: the port configured as the
        design's reset) at its active level (`polarity`) from now for a `time`,
        or for `cycles` active edges of clock `of` (released at the inactive
        edge after the last of them), then releases it."""
        if port is None:
            target = self._batch.design if self._batch is not None else self.design
            port = _engine.clock_and_reset(target)[1]
            if port is None:
                raise ValueError("the design has no reset port configured: give reset() the port")
        self._check_input(port, "reset")
        if polarity not in (0, 1):
            raise ValueError("polarity must be 1 (active high) or 0 (active low)")
        if (time is None) == (cycles is None):
            raise ValueError("give the reset a time or a number of cycles (with of=CLOCK)")
        if cycles is not None:
            clock = self._clock(self._default(of))
            cycles = _count(cycles, "cycles")
            start = clock.next_active(self._from)
            end = start + (cycles - 1) * clock.period + clock.high if cycles else self._now
            self._check_end(end, "end of the reset")
        else:
            assert time is not None
            end = self._now + parse_time(time, "time")
            self._check_end(end, "end of the reset")
            self._check_tick(end, "end of the reset")
        setattr(self.design.ports, port, polarity)
        self._settle(self._now)
        self._run_through(end)
        setattr(self.design.ports, port, polarity ^ 1)
        self._settle(end)

    # --- running ----------------------------------------------------------------
    def run(self, time: Optional[Time] = None, *, cycles: Optional[int] = None, of: Optional[str] = None) -> None:
        """Runs for `time` (``"1us"``), or for `cycles` cycles of clock `of`
        (from its next active edge up to, not including, the active edge
        `cycles` periods later; `of` may be left out with one clock)."""
        if (time is None) == (cycles is None):
            raise ValueError("give run a time or a number of cycles (with of=CLOCK)")
        if time is not None:
            end = self._now + parse_time(time, "time")
            self._check_end(end, "end of the run")
            self._check_tick(end, "end of the run")
        else:
            clock = self._clock(self._default(of))
            cycles = _count(cycles, "cycles")
            end = clock.next_active(self._from) + cycles * clock.period if cycles else self._now
            self._check_end(end, "end of the run")
        self._run_before(max(end, self._now))

    # --- files --------------------------------------------------------------------
    def trace(self, path: Any, **options: Any) -> Any:
        """`korvel.trace` in real time: the VCD timescale follows the tick and
        every change is written at the time of its instant."""
        from .activity import Trace

        self._need_time_base("trace")
        return Trace(self.design, path, step_fs=self.tick, **options)

    def write_saif(self, path: Any, **options: Any) -> str:
        """`korvel.write_saif` in real time: T0, T1 and DURATION in the tick's
        timescale, DURATION being the time since the design's build or reset."""
        from .activity import write_saif

        self._need_time_base("write_saif")
        return write_saif(self.design, path, step_fs=self.tick, **options)

    # --- internals ------------------------------------------------------------------
    def _clock(self, name: str) -> _Clock:
        for c in self._clocks:
            if c.name == name:
                return c
        raise ValueError(f"`{name}` is not one of the clocks ({', '.join(self._names)})")

    def _default(self, of: Optional[str]) -> str:
        if of is not None:
            return of
        if len(self._clocks) == 1:
            return self._clocks[0].name
        raise ValueError(f"say which clock's cycles: of= one of {', '.join(self._names)}")

    def _check_input(self, name: str, what: str) -> None:
        if not isinstance(name, str):
            raise TypeError(f"{what} port name must be a str, not {type(name).__name__}")
        target = self._batch.design if self._batch is not None else self.design
        try:
            is_input = target.is_port_input(name)
        except Exception as e:
            raise ValueError(f"{what} `{name}` is not a port of the design") from e
        if not is_input:
            raise ValueError(f"{what} `{name}` is an output port; it must be an input")

    @staticmethod
    def _check_end(fs: int, what: str) -> None:
        if fs > MAX_TIME:
            raise _past_the_end(what, fs)

    def _check_tick(self, fs: int, what: str) -> None:
        if fs % self.tick:
            raise ValueError(f"{what} {format_time(fs)} is not a whole number of ticks of {format_time(self.tick)}; "
                             "give the Clocks a finer resolution=")

    def _need_time_base(self, what: str) -> None:
        if self._batch is not None:
            raise TypeError(f"{what} needs a HardwareDesign: a BatchDesign keeps no time base")

    def _stamp(self, base: int, t: int) -> int:
        return base + (t - self._now) // self.tick

    def _start(self) -> None:
        """Drives every clock to its level at time 0 before anything else runs
        (an active-low clock starts high), unless an edge at 0 will."""
        if self._started:
            return
        self._started = True
        if self._from == 0 and all(c.phase for c in self._clocks):
            self._drive(*self._instants_at(numpy.zeros(1, dtype=numpy.int64)))

    def _settle(self, t: int) -> None:
        """One settle at time t (>= now), without clock changes."""
        self._start()
        if self._batch is not None:
            self._batch.eval()
        else:
            stamp = self._stamp(_engine.steps(self.design), t)
            self._now = t   # before the call: a Ctrl-C raised as it returns finds the time taken
            _engine.settle_at(self.design, stamp)
        self._now = t
        self._started = True

    def _run_before(self, end: int) -> None:
        self._run(end, inclusive=False)
        self._advance(end)

    def _run_through(self, end: int) -> None:
        self._run(end, inclusive=True)
        self._advance(end)

    def _advance(self, t: int) -> None:
        if self._batch is None:
            _engine.advance_time(self.design, self._stamp(_engine.steps(self.design), t))
        self._now = max(self._now, t)

    def _instants(self, lo: int, hi: int) -> tuple[numpy.ndarray, numpy.ndarray]:
        """The clock-change instants in [lo, hi) and the level word after each."""
        parts = [c.edges(lo, hi, a) for c in self._clocks for a in (True, False)]
        return self._instants_at(numpy.unique(numpy.concatenate(parts)))

    def _instants_at(self, times: numpy.ndarray) -> tuple[numpy.ndarray, numpy.ndarray]:
        levels = numpy.zeros(len(times), dtype=numpy.uint64)
        for j, c in enumerate(self._clocks):
            levels |= c.level(times).astype(numpy.uint64) << numpy.uint64(j)
        return times, levels

    def _run(self, end: int, inclusive: bool) -> None:
        hi = end + 1 if inclusive else end
        if hi <= self._from:
            return
        self._start()
        queue = self._queue
        if not self._observers:
            # Only the callbacks' instants go back to Python: C++ makes and
            # runs the instants between them.
            while queue and queue[0][0] < hi:
                t = queue[0][0]
                self._span(self._from, t + 1)
                self._call_due(t)
            self._span(self._from, hi)
            self._from = hi
            return
        # Every instant goes back to Python, the clocks' instants made a window
        # at a time (a few thousand at most).
        window = 1024 * min(c.period for c in self._clocks)
        while self._from < hi:
            lo = self._from
            top = min(hi, lo + window)
            times, levels = self._instants(lo, top)
            i, n = 0, len(times)
            while True:
                clock_t = int(times[i]) if i < n else top
                t = min(clock_t, queue[0][0]) if queue else clock_t
                if t >= top:
                    break
                if t == clock_t:
                    self._drive(times[i:i + 1], levels[i:i + 1])
                    i += 1
                if queue and queue[0][0] == t:
                    self._call_due(t)
                else:
                    self._from = t + 1
                for observer in self._observers:
                    observer(t)
            self._from = top

    def _call_due(self, t: int) -> None:
        """Runs the callbacks due at t (its edges have run), in the order they
        were added, then a settle at t.  Callbacks they add for later times
        are taken in the same run."""
        queue = self._queue
        due = []
        while queue and queue[0][0] == t:
            entry = queue[0]
            due.append(entry)
            index = entry[2]
            later = t + self._clocks[index].period if index is not None else MAX_TIME + 1
            if later <= MAX_TIME:   # its next edge replaces it in one step: Ctrl-C cannot lose it
                heapq.heapreplace(queue, (later, *entry[1:]))
            else:
                heapq.heappop(queue)
        self._from = t + 1
        for _, _, index, callback, calls in due:
            if calls is None:
                callback(t)
            else:
                n = calls[0]
                calls[0] += 1
                callback(n)
        self._settle(t)

    def _span(self, lo: int, hi: int) -> None:
        """Every clock instant in [lo, hi), made and run in C++; Ctrl-C stops
        it between two instants, with the time reached kept."""
        if hi <= lo:
            return
        if self._batch is not None:
            last, stop = self._batch.run_clocks(self._names, self._spec, lo, hi)
        else:
            last, stop = _engine.run_clocks(self.design, self._names, self._spec, lo, hi,
                                            _engine.steps(self.design), self._now, self.tick)
        if last is not None:
            self._now = last
            self._started = True
        if stop is not None:
            if last is not None:
                self._from = last + 1
            raise stop
        self._from = hi

    def _drive(self, times: numpy.ndarray, levels: numpy.ndarray) -> None:
        lv = numpy.ascontiguousarray(levels, dtype="<u8").tobytes()
        if self._batch is not None:
            self._batch.run_instants(self._names, lv)
        else:
            base = _engine.steps(self.design)
            stamps = base + (numpy.asarray(times, dtype=numpy.int64) - self._now) // self.tick
            _engine.run_instants(self.design, self._names,
                                 numpy.ascontiguousarray(stamps, dtype="<u8").tobytes(), lv)
        self._now = int(times[-1])
        self._started = True


def _count(value: Any, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, numpy.integer)):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if value < 0:
        raise ValueError(f"{what} must not be negative")
    return int(value)
