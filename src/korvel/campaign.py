"""Campaigns: thousands of independent runs of one design, on a Dask cluster.

A campaign is one design (netlist, order file, port configuration) and a list
of `Job`s.  A job is a stimulus, given as a `korvel.stimulus.Stimulus`, a CSV
file (the format of ``korvel run --stimulus``), a random seed with a cycle
count, or a callable that makes a `Stimulus` from the design, and optionally
a list of faults (`korvel.faults.Fault`) to grade under that stimulus.

`Campaign.run` packs the jobs into batches of up to 64 lanes (jobs of equal
cycle counts share a batch, one lane each; a job's faults are graded 63 to a
batch next to a fault-free lane), runs the batches on Dask's distributed
scheduler and merges what comes back into one `CampaignResult`: per job the
final output values (and, on request, a digest of the outputs of every
cycle), the toggle counts per scope and the fault results.  `Campaign.stream`
yields the `JobResult`s as their jobs complete.

Where it runs: on an embedded ``LocalCluster`` with one single-threaded worker
process per core (the default), on `workers` processes, on the cluster whose
scheduler address you give, on a ``distributed.Client`` you pass, or inline in
this process (``workers=0``).  Every worker builds a batch of the design once
per campaign key (the content hashes of netlist and order file and the
configuration) and lane count, and keeps it for later batches and campaigns
(`Campaign.warm` builds them on every worker at once).  The netlist
and order paths must be readable on the workers; a worker whose files differ
from the ones the campaign was made from refuses them.

Results do not depend on the packing, the number of workers or the order in
which batches complete: every lane runs as its own design would.  A batch lost
with its worker is run again by Dask; a batch that takes down every worker it
runs on is split, and the job that still does fails alone.  A job that fails
(a stimulus that names no input port of the design, a value too wide for its
port, a design that does not settle under it) carries its error and the other
jobs complete.  Ports wider than 64 bits that the configuration leaves out
are driven and read one bit per element (as by ``korvel run`` and fault
grading), so their values arrive whole.
"""

from __future__ import annotations

import collections
import contextlib
import dataclasses
import hashlib
import os
import pathlib
import sys
import threading
import uuid
from collections.abc import Callable, Iterable, Iterator, Mapping
from typing import Any

import numpy as np

__all__ = ["Campaign", "CampaignError", "CampaignResult", "Job", "JobResult"]

MAX_LANES = 64


class CampaignError(RuntimeError):
    """The campaign as a whole failed: the design could not be built, a worker kept dying, ..."""


# --- jobs ----------------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Job:
    """One run of the design: a stimulus and, optionally, faults to grade under it.

    `stimulus` is a `korvel.stimulus.Stimulus`, the path of a stimulus CSV file,
    or a callable taking the built design (read its ports, do not run it) and
    returning a `Stimulus`; it must return the same stimulus every time, since
    each batch the job appears in calls it.  Instead of a stimulus, `seed` and
    `cycles` make ``Stimulus.random(design, cycles, seed)``.  `reset_cycles`
    overrides the reset cycles of a CSV file (default 0) or a random stimulus
    (default 1).  `faults` are graded under the stimulus, each against the
    fault-free run.  `name` labels the job in results (default: from the stimulus).
    """

    stimulus: Any = None
    seed: int | None = None
    cycles: int | None = None
    reset_cycles: int | None = None
    faults: tuple = ()
    name: str | None = None

    def __post_init__(self) -> None:
        if (self.stimulus is None) == (self.seed is None):
            raise ValueError("a job needs exactly one of a stimulus or a seed")
        if self.seed is not None:
            if not isinstance(self.seed, int) or isinstance(self.seed, bool) or self.seed < 0:
                raise ValueError(f"seed must be a non-negative int, not {self.seed!r}")
            if not isinstance(self.cycles, int) or isinstance(self.cycles, bool) or self.cycles < 0:
                raise ValueError("a seeded job needs cycles, a non-negative int")
        elif self.cycles is not None:
            raise ValueError("cycles is given by the stimulus; only a seeded job takes cycles")
        if self.reset_cycles is not None and (not isinstance(self.reset_cycles, int) or self.reset_cycles < 0):
            raise ValueError(f"reset_cycles must be a non-negative int, not {self.reset_cycles!r}")
        object.__setattr__(self, "faults", tuple(self.faults or ()))

    def label(self, index: int) -> str:
        if self.name is not None:
            return self.name
        if self.seed is not None:
            return f"seed {self.seed}"
        if isinstance(self.stimulus, (str, os.PathLike)):
            return os.fspath(self.stimulus)
        return f"job {index}"


@dataclasses.dataclass
class JobResult:
    """What one job gave.  On error only `index`, `name` and `error` (and `cycles` when known) are set.

    - `outputs`: every output port's value after the last cycle, as an int;
    - `output_digest`: with ``Campaign(outputs="digest")``, the sha256 of every
      cycle's output values (per cycle, the output ports in name order, each
      array element as 8 little-endian bytes);
    - `toggles`: the signal changes ("total") since the start of the job, reset
      cycles included: ``{scope: count}``, or with ``toggles="signal"``
      ``{scope: {signal: count}}``;
    - `faults`: one `korvel.faults.FaultResult` per fault of the job, in its order.
    """

    index: int
    name: str
    cycles: int | None = None
    outputs: dict[str, int] | None = None
    output_digest: str | None = None
    toggles: dict[str, Any] | None = None
    faults: list | None = None
    error: str | None = None

    @property
    def ok(self) -> bool:
        return self.error is None


@dataclasses.dataclass
class CampaignResult:
    """The results of every job, in job order."""

    jobs: list[JobResult]

    def __len__(self) -> int:
        return len(self.jobs)

    def __iter__(self) -> Iterator[JobResult]:
        return iter(self.jobs)

    def __getitem__(self, index: int) -> JobResult:
        return self.jobs[index]

    @property
    def errors(self) -> list[JobResult]:
        """The jobs that failed."""
        return [j for j in self.jobs if j.error is not None]

    def fault_results(self) -> dict:
        """Every graded fault, merged over the jobs: ``{fault: (job index, FaultResult)}``.

        A fault detected by some job maps to the first such job (in job order)
        with its result there; an undetected one to the first job that graded it."""
        merged: dict = {}
        for job in self.jobs:
            for r in job.faults or ():
                seen = merged.get(r.fault)
                if seen is None or (r.detected and not seen[1].detected):
                    merged[r.fault] = (job.index, r)
        return merged

    @property
    def coverage(self) -> float:
        """Faults detected by at least one job / faults graded (1.0 when none were)."""
        merged = self.fault_results()
        return sum(r.detected for _, r in merged.values()) / len(merged) if merged else 1.0

    def to_dataframe(self) -> Any:
        """One row per job (pandas): index, name, cycles, error, digest, one column
        ``out.PORT`` per output, ``toggles`` (the sum) and ``toggles.SCOPE`` per
        scope (``toggles.<top>`` for the top level), ``faults`` and ``detected``."""
        import pandas as pd
        rows = []
        for j in self.jobs:
            row: dict[str, Any] = {"job": j.index, "name": j.name, "cycles": j.cycles, "error": j.error}
            if j.output_digest is not None:
                row["digest"] = j.output_digest
            for port, value in (j.outputs or {}).items():
                row[f"out.{port}"] = value
            if j.toggles is not None:
                per_scope = {s: (sum(v.values()) if isinstance(v, dict) else v) for s, v in j.toggles.items()}
                row["toggles"] = sum(per_scope.values())
                for scope, n in sorted(per_scope.items()):
                    row[f"toggles.{scope or '<top>'}"] = n
            if j.faults is not None:
                row["faults"] = len(j.faults)
                row["detected"] = sum(r.detected for r in j.faults)
            rows.append(row)
        frame = pd.DataFrame(rows)
        return frame.set_index("job") if rows else frame

    def faults_dataframe(self) -> Any:
        """One row per graded fault and job (pandas): job, name, net, value, signal,
        detected, cycle, output, settled."""
        import pandas as pd
        rows = [{"job": j.index, "name": j.name, "net": r.fault.net, "value": r.fault.value,
                 "signal": r.fault.signal, "detected": r.detected, "cycle": r.cycle,
                 "output": r.output, "settled": r.settled}
                for j in self.jobs for r in (j.faults or ())]
        return pd.DataFrame(rows, columns=["job", "name", "net", "value", "signal", "detected",
                                           "cycle", "output", "settled"])

    def summary(self) -> str:
        lines = [f"{len(self.jobs)} jobs, {len(self.errors)} failed"]
        merged = self.fault_results()
        if merged:
            detected = sum(r.detected for _, r in merged.values())
            lines.append(f"faults: {detected} of {len(merged)} detected ({self.coverage:.1%})")
        return "\n".join(lines)


# --- the design, as it travels to the workers ------------------------------------

def _sha256_file(path: str) -> str:
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


@dataclasses.dataclass(frozen=True)
class _Spec:
    """Everything a worker needs to build the design (`PortConfig`s as plain tuples)."""

    netlist: str
    order: str
    netlist_sha: str
    order_sha: str
    config: tuple       # ((port, shape, dtype, clock, reset, polarity), ...)
    keywords: tuple     # ((name, value), ...)
    key: str

    @classmethod
    def make(cls, netlist: Any, order: Any, config: Mapping[str, Any], keywords: Mapping[str, Any]) -> _Spec:
        # Absolute: the workers of a cluster run in folders of their own.
        netlist, order = os.path.abspath(os.fspath(netlist)), os.path.abspath(os.fspath(order))
        netlist_sha, order_sha = _sha256_file(netlist), _sha256_file(order)
        if not isinstance(config, Mapping):
            raise TypeError(f"config must be a mapping of port names to PortConfig, not {type(config).__name__}")
        items = []
        for port, c in sorted(config.items()):
            items.append((port, tuple(c.shape), c.dtype, bool(c.clock), bool(c.reset), c.polarity))
        config_t = tuple(items)
        keywords_t = tuple(sorted(keywords.items()))
        h = hashlib.sha256()
        for part in (netlist_sha, order_sha, _describe(config_t), _describe(keywords_t)):
            h.update(part.encode() + b"\0")
        return cls(netlist, order, netlist_sha, order_sha, config_t, keywords_t, h.hexdigest())

    def port_configs(self) -> dict[str, Any]:
        from .korvel import PortConfig
        return {port: PortConfig(shape=shape, dtype=dtype, clock=clock, reset=reset, polarity=polarity)
                for port, shape, dtype, clock, reset, polarity in self.config}

    @property
    def clock(self) -> str | None:
        return next((c[0] for c in self.config if c[3]), None)

    @property
    def reset(self) -> str | None:
        return next((c[0] for c in self.config if c[4]), None)


def _describe(value: Any) -> str:
    """A stable text of configuration values for the campaign key (dtypes by their type string)."""
    if isinstance(value, tuple):
        return "(" + ",".join(_describe(v) for v in value) + ")"
    if isinstance(value, Mapping):
        return "{" + ",".join(f"{_describe(k)}:{_describe(v)}" for k, v in sorted(value.items())) + "}"
    try:
        if isinstance(value, type) or isinstance(value, np.dtype):
            return "dtype:" + np.dtype(value).str
    except TypeError:
        pass
    return repr(value)


# --- worker side: built designs, kept per process ----------------------------------

class _Loaded:
    """The design on a worker: its batches (pooled per lane count) and what they share.

    The design is built once per batch (a batch builds its own); the first
    batch's `HardwareDesign` (``batch.design``, whose state is its own) answers
    questions about ports, random stimuli and faults."""

    def __init__(self, spec: _Spec, lanes: int) -> None:
        from . import _engine
        from .stimulus import bitwise_wide_ports
        self.spec = spec
        self.checked: set[tuple[str, str]] = set()
        self.free: dict[int, list[Any]] = collections.defaultdict(list)
        self.config = spec.port_configs()
        first = self.new_batch(spec, lanes)
        # Ports wider than a machine word that the configuration leaves as one
        # element are read and written one bit per element instead.
        bitwise = bitwise_wide_ports(first, self.config)
        if bitwise is not None:
            self.config = bitwise
            first = self.new_batch(spec, lanes)
        self.free[lanes].append(first)
        self.design = first.design
        self.design.config = self.config  # tells Stimulus.random the clock and reset
        self.ports = _engine.port_table(self.design)
        self.dtypes = {p: getattr(self.design.ports, p).dtype for p in self.ports}
        self.outputs = sorted(p for p, (d, _, _) in self.ports.items() if d == "output")
        self.has_reset = spec.reset is not None
        self.has_clock = spec.clock is not None

    def new_batch(self, s: _Spec, lanes: int) -> Any:
        """A new batch, built from the files `s` names (same content, maybe other paths than before)."""
        global _BUILDS
        from .batch import BatchDesign
        if (s.netlist, s.order) not in self.checked:
            for path, sha in ((s.netlist, s.netlist_sha), (s.order, s.order_sha)):
                try:
                    actual = _sha256_file(path)
                except OSError as e:
                    raise CampaignError(f"cannot read {path} on this worker: {e.strerror}") from None
                if actual != sha:
                    raise CampaignError(f"{path} on this worker differs from the campaign's file")
            self.checked.add((s.netlist, s.order))
        batch = BatchDesign(s.netlist, s.order, self.config, lanes=lanes, **dict(s.keywords))
        with _LOCK:
            _BUILDS += 1
        return batch


_LOCK = threading.RLock()
_LOADED: dict[str, _Loaded] = {}
_BUILDS = 0   # designs (batches) built by this process: what `Campaign.worker_builds` reports


def _loaded(spec: _Spec, lanes: int) -> _Loaded:
    with _LOCK:
        entry = _LOADED.get(spec.key)
        if entry is None:
            entry = _LOADED[spec.key] = _Loaded(spec, lanes)
        return entry


@contextlib.contextmanager
def _borrow(spec: _Spec, lanes: int) -> Iterator[tuple[_Loaded, Any]]:
    """A batch of `lanes` lanes of the design, taken from this process's pool and given back after."""
    entry = _loaded(spec, lanes)
    with _LOCK:
        batch = entry.free[lanes].pop() if entry.free[lanes] else None
    if batch is None:
        batch = entry.new_batch(spec, lanes)
    try:
        yield entry, batch
    finally:
        with _LOCK:
            entry.free[lanes].append(batch)


def _warm(spec: _Spec, lanes: int) -> None:
    with _borrow(spec, lanes):
        pass


def _builds() -> int:
    return _BUILDS


# --- stimuli on the worker ------------------------------------------------------------

def _error(e: BaseException) -> str:
    text = " ".join(str(e).split())
    return f"{type(e).__name__}: {text}" if text else type(e).__name__


def _resolve(source: Any, entry: _Loaded, batch: Any) -> Any:
    """The job's `Stimulus`, checked against the design's input ports."""
    from .stimulus import Stimulus
    if isinstance(source, tuple) and source[0] == "seed":
        _, seed, cycles, reset_cycles = source
        stim = Stimulus.random(entry.design, cycles, seed, reset_cycles=reset_cycles)
    elif isinstance(source, Stimulus):
        stim = source
    elif callable(source):
        stim = source(batch)
        if not isinstance(stim, Stimulus):
            raise TypeError(f"the stimulus callable returned {type(stim).__name__}, not a Stimulus")
    else:
        raise TypeError(f"not a stimulus: {type(source).__name__}")
    stim.driver(entry.design)  # checks port names (the clock is refused) and value widths
    return stim


def _columns(stim: Any, entry: _Loaded) -> dict[str, np.ndarray]:
    """Per input port of the stimulus: its values as an array (cycles, count) in the port's element type."""
    out = {}
    for port in stim.ports:
        _, count, width = entry.ports[port]
        values = stim.values(port)
        if count == 1 and values.dtype != object:
            rows = values.reshape(-1, 1)
        else:
            if width > 64:
                raise ValueError(f"`{port}` has {width}-bit elements; give it a PortConfig of 64 bits "
                                 "or less per element")
            mask = (1 << width) - 1
            rows = np.array([[(int(v) >> (i * width)) & mask for i in range(count)] for v in values],
                            dtype=np.uint64).reshape(len(values), count)
        out[port] = rows.astype(entry.dtypes[port])
    return out


def _value(row: np.ndarray, width: int) -> int:
    if len(row) == 1:
        return int(row[0])
    return sum(int(v) << (i * width) for i, v in enumerate(row))


class _Given:
    """The inputs of a job whose `Stimulus` is at hand, in slices of cycles."""

    def __init__(self, stim: Any, entry: _Loaded) -> None:
        self.cycles, self.reset_cycles, self.ports = stim.cycles, stim.reset_cycles, list(stim.ports)
        self.cols = _columns(stim, entry)

    def slices(self, size: int) -> Iterator[dict[str, np.ndarray]]:
        for start in range(0, self.cycles, size):
            yield {p: c[start:start + size] for p, c in self.cols.items()}


class _Drawn:
    """The inputs of a seeded job, drawn slice by slice as the run asks (the values of `Stimulus.random`)."""

    def __init__(self, entry: _Loaded, seed: int, cycles: int, reset_cycles: int) -> None:
        from .stimulus import random_widths
        self.entry, self.seed, self.cycles, self.reset_cycles = entry, seed, cycles, reset_cycles
        self.widths = random_widths(entry.design)
        self.ports = list(self.widths)
        for port in self.ports:
            _, count, width = entry.ports[port]
            if count > 1 and width > 64:
                raise ValueError(f"`{port}` has {width}-bit elements; give it a PortConfig of 64 bits "
                                 "or less per element")

    def slices(self, size: int) -> Iterator[dict[str, np.ndarray]]:
        from .stimulus import random_rows
        rows = random_rows(self.widths, self.cycles, self.seed)
        for start in range(0, self.cycles, size):
            block = [next(rows) for _ in range(min(size, self.cycles - start))]
            out = {}
            for k, port in enumerate(self.ports):
                _, count, width = self.entry.ports[port]
                values = [row[k] for row in block]
                if count == 1:
                    a = np.array(values, dtype=np.uint64).reshape(-1, 1)
                else:
                    mask = (1 << width) - 1
                    a = np.array([[(v >> (i * width)) & mask for i in range(count)] for v in values],
                                 dtype=np.uint64).reshape(len(values), count)
                out[port] = a.astype(self.entry.dtypes[port])
            yield out


def _inputs(source: Any, entry: _Loaded, batch: Any) -> Any:
    """The job's inputs, checked against the design: drawn as they are needed for a seed."""
    if isinstance(source, tuple) and source[0] == "seed":
        _, seed, cycles, reset_cycles = source
        return _Drawn(entry, seed, cycles, reset_cycles)
    return _Given(_resolve(source, entry, batch), entry)


# --- worker side: the tasks -------------------------------------------------------------

def _run_lanes(spec: _Spec, lanes: int, items: list[tuple[int, Any]], options: tuple[str, str | None]) -> list[tuple[int, dict]]:
    """Run each (job index, source) in a lane of its own; returns (job index, part) pairs.

    Jobs are grouped by (cycles, reset cycles); each group runs in one pass of
    the batch, the lanes past the group's jobs repeating its first job."""
    with _borrow(spec, lanes) as (entry, batch):
        results: dict[int, dict] = {}
        groups: dict[tuple[int, int], list[tuple[int, Any]]] = collections.defaultdict(list)
        for index, source in items:
            try:
                job = _inputs(source, entry, batch)
            except Exception as e:
                results[index] = {"error": _error(e), "cycles": None}
                continue
            rc = job.reset_cycles if entry.has_reset and entry.has_clock else 0
            groups[(job.cycles, rc)].append((index, job))
        for (cycles, reset_cycles), group in sorted(groups.items(), key=lambda g: g[0]):
            for part_index, part in _run_group(entry, batch, cycles, reset_cycles, group, options):
                results[part_index] = part
        return [(i, results[i]) for i, _ in items]


def _slice_cycles(lanes: int, elements: int) -> int:
    """Cycles per slice of inputs and outputs: about 2 MB of them at a time."""
    return max(16, min(4096, (1 << 21) // (8 * lanes * max(1, elements))))


def _run_group(entry: _Loaded, batch: Any, cycles: int, reset_cycles: int,
               group: list[tuple[int, Any]], options: tuple[str, str | None]) -> list[tuple[int, dict]]:
    """Runs the jobs of `group` (equal cycles and reset cycles) in the lanes of `batch`.

    Inputs are made and outputs digested a slice of cycles at a time, so the
    memory a run takes does not grow with its cycles."""
    outputs_mode, toggles_mode = options
    lanes = batch.lanes
    used = len(group)
    failed: dict[int, str | None] = {}

    def call(fn: Callable[[], Any], what: str) -> None:
        try:
            fn()
        except RuntimeError as e:
            bad = getattr(e, "lanes", None)
            if bad is None:
                raise
            # The message is the lowest failing lane's; a lane failing first under
            # another lane's message runs again alone, below, for its own.
            for lane in bad:
                if lane < used and lane not in failed:
                    failed[lane] = f"{what}: {_error(e)}" if lane == min(bad) else None

    batch.reset()
    ports = sorted({p for _, job in group for p in job.ports})
    counts = {p: entry.ports[p][1] for p in ports}
    out_elements = sum(entry.ports[o][1] for o in entry.outputs)
    size = _slice_cycles(lanes, sum(counts.values()) + out_elements)
    if reset_cycles:
        call(lambda: batch.eval_reset_clocked(reset_cycles), "reset")
    digests = [hashlib.sha256() for _ in range(used)] if outputs_mode == "digest" else None
    step = batch.eval_clocked if entry.has_clock else batch.eval
    sources = [job.slices(size) for _, job in group]
    start = 0
    while start < cycles:
        pieces = [next(src) for src in sources]
        k = min(size, cycles - start)
        drive = {}
        for p in ports:
            a = np.zeros((k, lanes, counts[p]), dtype=entry.dtypes[p])
            for lane, piece in enumerate(pieces):
                if p in piece:
                    a[:, lane, :] = piece[p]
            a[:, used:, :] = a[:, :1, :]  # the lanes past the jobs repeat the first job
            drive[p] = a[:, :, 0] if counts[p] == 1 else a
        history = np.zeros((lanes, k, out_elements), dtype="<u8") if digests is not None else None
        for c in range(k):
            for p in ports:
                setattr(batch.ports, p, drive[p][c])
            call(lambda: step(1) if entry.has_clock else step(), f"cycle {start + c}")
            if history is not None and out_elements:
                history[:, c, :] = np.concatenate(
                    [np.asarray(getattr(batch.ports, o), dtype=np.uint64).reshape(lanes, -1) for o in entry.outputs],
                    axis=1)
        if digests is not None and history is not None:
            for lane in range(used):
                digests[lane].update(history[lane].tobytes())
        start += k
    # A lane whose failure message was not the reported one runs again alone for its own message.
    retry = [lane for lane, msg in failed.items() if msg is None]
    results: list[tuple[int, dict]] = []
    finals = {o: np.asarray(getattr(batch.ports, o)) for o in entry.outputs}
    if toggles_mode is not None:
        toggle_counts = batch.toggle_count("total", by_net=(toggles_mode == "signal"), per_lane=True)
    for lane, (index, _) in enumerate(group):
        if lane in failed:
            if lane not in retry:
                results.append((index, {"error": failed[lane], "cycles": cycles}))
            continue
        part: dict[str, Any] = {"cycles": cycles, "error": None}
        part["outputs"] = {o: _value(finals[o][lane], entry.ports[o][2]) for o in entry.outputs}
        if digests is not None:
            part["output_digest"] = digests[lane].hexdigest()
        if toggles_mode == "signal":
            part["toggles"] = {s: {n: int(v[lane]) for n, v in sig.items()} for s, sig in toggle_counts.items()}
        elif toggles_mode is not None:
            part["toggles"] = {s: int(v[lane]) for s, v in toggle_counts.items()}
        results.append((index, part))
    for lane in retry:
        results += _run_group(entry, batch, cycles, reset_cycles, [group[lane]], options)
    return results


def _grade(spec: _Spec, lanes: int, source: Any, faults: list) -> tuple[list | None, str | None]:
    """Grade `faults` (at most lanes - 1) under the job's stimulus; (results, None) or (None, error)."""
    from .faults import grade_batch
    with _borrow(spec, lanes) as (entry, batch):
        try:
            stim = _resolve(source, entry, batch)
            _columns(stim, entry)
            return list(grade_batch(batch, stim, faults)), None
        except Exception as e:
            return None, _error(e)
        finally:
            batch.reset()


def _list_faults(spec: _Spec, lanes: int, scope: str | None) -> list:
    from .faults import stuck_at_faults
    return stuck_at_faults(_loaded(spec, lanes).design, scope)


# --- the client side ---------------------------------------------------------------------

def _cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


@dataclasses.dataclass
class _Pending:
    """What has come back for a job: its lane's part and its fault chunks' (results, error)."""

    faults: int
    part: dict | None = None
    chunks: dict[int, tuple[list | None, str | None]] = dataclasses.field(default_factory=dict)


_QUIET = [0, 0]  # embedded clusters alive, the level of the "distributed" logger before the first


def _quiet_distributed(change: int) -> None:
    """An embedded cluster's scheduler lives in this process: its INFO lines stay quiet while one runs."""
    import logging
    log = logging.getLogger("distributed")
    if change > 0 and _QUIET[0] == 0:
        _QUIET[1] = log.level
        log.setLevel(max(log.getEffectiveLevel(), logging.ERROR))
    _QUIET[0] += change
    if change < 0 and _QUIET[0] == 0:
        log.setLevel(_QUIET[1])


def _unguarded_main() -> bool:
    """True when the caller runs at the top level of a ``__main__`` script, outside ``if __name__ == "__main__":``.

    Worker processes are started by spawning Python afresh, which imports the
    main script again (as ``__mp_main__``): unguarded, each would start a
    campaign of its own and fail with a traceback, one per worker and retry."""
    import ast
    main = sys.modules.get("__main__")
    path = getattr(main, "__file__", None)
    if main is None or not path or not os.path.isfile(path):
        return False  # an interactive session, python -c, a notebook: nothing is imported again
    # The script's own top level: code it runs with exec() (under its guard or
    # not) shares its globals but not its file, and is judged by the line of
    # the script that ran it.
    frame: Any = sys._getframe(1)
    while frame is not None and not (frame.f_globals is vars(main) and frame.f_code.co_name == "<module>"
                                     and os.path.abspath(frame.f_code.co_filename) == os.path.abspath(path)):
        frame = frame.f_back
    if frame is None:
        return False
    line = frame.f_lineno
    try:
        with open(path, "rb") as f:
            tree = ast.parse(f.read())
    except (OSError, SyntaxError, ValueError):
        return False

    def is_main_test(test: ast.expr) -> bool:
        if not isinstance(test, ast.Compare) or len(test.ops) != 1 or not isinstance(test.ops[0], ast.Eq):
            return False
        sides = [test.left, test.comparators[0]]
        return (any(isinstance(x, ast.Name) and x.id == "__name__" for x in sides)
                and any(isinstance(x, ast.Constant) and x.value == "__main__" for x in sides))

    return not any(isinstance(node, ast.If) and is_main_test(node.test)
                   and node.lineno <= line <= (node.end_lineno or node.lineno)
                   for node in ast.walk(tree))


def _probe_scheduler(address: str, timeout: float) -> None:
    """Checks that a TCP `address` answers as a Dask scheduler does, within `timeout` seconds.

    A Dask server speaks first: the length of its handshake message as 8
    little-endian bytes, then its frame count.  A silent port would keep
    Dask's client waiting, and a service that greets with text (SSH, SMTP,
    ...) would have it read the text as a length (an allocation of exabytes).
    Both are `CampaignError` here, in one line."""
    import socket
    import struct
    scheme, _, rest = address.rpartition("://")
    if scheme not in ("", "tcp"):
        return  # TLS and other transports: the client's own checks and timeout
    host, _, port = rest.rpartition(":")
    host = host.strip("[]")
    if not host or not port.isdigit():
        raise CampaignError(f"scheduler address `{address}` is not HOST:PORT or tcp://HOST:PORT")
    try:
        with socket.create_connection((host, int(port)), timeout=timeout) as conn:
            conn.settimeout(timeout)
            head = b""
            while len(head) < 16:
                chunk = conn.recv(16 - len(head))
                if not chunk:
                    break
                head += chunk
            if len(head) == 16:
                total, frames = struct.unpack("<QQ", head)
                if 0 < total < (1 << 32) and 0 < frames < 1 << 16:
                    return
            with contextlib.suppress(OSError):  # the rest of a greeting's first line, to show it
                conn.settimeout(0.2)
                while b"\n" not in head and len(head) < 80:
                    chunk = conn.recv(80 - len(head))
                    if not chunk:
                        break
                    head += chunk
    except (socket.timeout, TimeoutError):
        raise CampaignError(f"the scheduler at {address} did not answer within {timeout:g} s "
                            "(connection timeout)") from None
    except OSError as e:
        raise CampaignError(f"cannot connect to the scheduler at {address}: {e.strerror or e}") from None
    first = head.split(b"\n")[0].decode("ascii", errors="replace").strip()
    shown = repr(first[:60] + ("…" if len(first) > 60 else "")) if first else "nothing"
    raise CampaignError(f"{address} is not a Dask scheduler (it answered {shown})")


class Campaign:
    """Runs jobs on one design, on Dask's distributed scheduler (see the module documentation).

    The design arguments are `HardwareDesign`'s (keywords pass through to it).
    Where: `client` (a ``distributed.Client``, left open), else `scheduler`
    (an address; the campaign connects and disconnects), else an embedded
    ``LocalCluster`` of `workers` single-threaded processes (default: one per
    core), started on first use and closed by `close` (or leaving a ``with``
    block); ``workers=0`` runs everything inline in this process.
    `lanes` (1 to 64, default 64) is the batch size; jobs with faults need at least 2.
    `outputs`: "final" (the outputs after the last cycle) or "digest" (also a
    digest of every cycle's outputs).  `connect_timeout`: seconds to wait for
    the `scheduler` to answer (`CampaignError` after that, and for a service
    at that address that is not a Dask scheduler).  `toggles`: "scope" (counts per scope),
    "signal" (per signal) or None.
    """

    def __init__(self, netlist_path: Any, torder_path: Any, config: Mapping[str, Any],
                 hierarchy_separator: str | None = None, top_module: str | None = None,
                 cell_mapping: Any = None, *, client: Any = None, scheduler: str | None = None,
                 workers: int | None = None, lanes: int = MAX_LANES, outputs: str = "final",
                 toggles: str | None = "scope", connect_timeout: float = 10.0, **design_keywords: Any) -> None:
        if not isinstance(lanes, int) or isinstance(lanes, bool):
            raise TypeError(f"lanes must be an int, not {type(lanes).__name__}")
        if not 1 <= lanes <= MAX_LANES:
            raise ValueError(f"lanes must be 1 to {MAX_LANES}, not {lanes}")
        if workers is not None and (not isinstance(workers, int) or workers < 0):
            raise ValueError(f"workers must be a non-negative int, not {workers!r}")
        if outputs not in ("final", "digest"):
            raise ValueError(f"outputs must be 'final' or 'digest', not {outputs!r}")
        if toggles not in ("scope", "signal", None):
            raise ValueError(f"toggles must be 'scope', 'signal' or None, not {toggles!r}")
        if isinstance(connect_timeout, bool) or not isinstance(connect_timeout, (int, float)) or not connect_timeout > 0:
            raise ValueError(f"connect_timeout must be a positive number of seconds, not {connect_timeout!r}")
        keywords = dict(design_keywords)
        for name, value in (("hierarchy_separator", hierarchy_separator), ("top_module", top_module),
                            ("cell_mapping", cell_mapping)):
            if value is not None:
                keywords[name] = value
        self.spec = _Spec.make(netlist_path, torder_path, config, keywords)
        self.lanes = lanes
        self.options = (outputs, toggles)
        self._given_client = client
        self._scheduler = scheduler
        self._timeout = connect_timeout
        self._workers = workers
        self._client: Any = client
        self._cluster: Any = None

    # -- where it runs --
    @property
    def inline(self) -> bool:
        return self._given_client is None and self._scheduler is None and self._workers == 0

    @property
    def client(self) -> Any:
        """The ``distributed.Client`` the campaign runs on (started on first use; None inline)."""
        if self.inline:
            return None
        if self._client is None:
            import logging
            from distributed import Client, LocalCluster
            if self._scheduler is not None:
                _probe_scheduler(self._scheduler, self._timeout)
                try:
                    self._client = Client(self._scheduler, timeout=self._timeout)
                except (OSError, TimeoutError, MemoryError, ValueError) as e:
                    raise CampaignError(f"cannot connect to the scheduler at {self._scheduler}: {_error(e)}") from None
            else:
                if _unguarded_main():
                    raise CampaignError(
                        "a campaign's worker processes import the main script again, and this script starts "
                        "the campaign at its top level: put that code under `if __name__ == \"__main__\":` "
                        "(or run inline with workers=0)")
                _quiet_distributed(+1)
                self._cluster = LocalCluster(n_workers=self._workers or _cores(), threads_per_worker=1,
                                             processes=True, dashboard_address=":0",
                                             silence_logs=logging.ERROR)
                self._client = Client(self._cluster)
        return self._client

    def close(self) -> None:
        """Close what the campaign started (its client connection and embedded cluster)."""
        if self._client is not None and self._client is not self._given_client:
            self._client.close()
            self._client = None
        if self._cluster is not None:
            self._cluster.close()
            self._cluster = None
            _quiet_distributed(-1)

    def __enter__(self) -> Campaign:
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def worker_builds(self) -> dict[str, int]:
        """Per worker (address; "inline" for this process): the designs (batches) it has built so far."""
        if self.inline:
            return {"inline": _builds()}
        return self.client.run(_builds)

    def warm(self) -> None:
        """Build the design and a batch on every worker now (else each worker does on its first batch)."""
        if self.inline:
            _warm(self.spec, self.lanes)
        else:
            self.client.run(_warm, self.spec, self.lanes)

    # -- work --
    def stuck_at_faults(self, scope: str | None = None) -> list:
        """`korvel.faults.stuck_at_faults` of the design (built on a worker, or inline)."""
        if self.inline:
            return _list_faults(self.spec, self.lanes, scope)
        return self._submit(_list_faults, self.spec, self.lanes, scope).result()

    def run(self, jobs: Iterable[Job], *, progress: bool = False) -> CampaignResult:
        """Run every job; their results in job order."""
        results = list(self.stream(jobs, progress=progress))
        results.sort(key=lambda r: r.index)
        return CampaignResult(results)

    def stream(self, jobs: Iterable[Job], *, progress: bool = False) -> Iterator[JobResult]:
        """Run every job and yield each `JobResult` as its job completes (in no set order)."""
        jobs = list(jobs)
        for i, job in enumerate(jobs):
            if not isinstance(job, Job):
                raise TypeError(f"job {i} is a {type(job).__name__}, not a Job")
            if job.faults and self.lanes < 2:
                raise ValueError(f"job {i} has faults: grading needs lanes of at least 2, not {self.lanes}")
        tasks, ready = self._plan(jobs)
        pending = {i: _Pending(len(jobs[i].faults)) for i in range(len(jobs)) if i not in ready}
        from tqdm import tqdm  # type: ignore[import-untyped]
        with tqdm(total=len(jobs), unit="job", disable=not progress, file=sys.stderr,
                  dynamic_ncols=True, leave=False, delay=1.0) as bar:
            for result in ready.values():
                bar.update(1)
                yield result
            for kind, payload, value in self._execute(tasks):
                if kind == "lanes":
                    for index, part in value:
                        pending[index].part = part
                        finished = self._finish(jobs, pending, index)
                        if finished is not None:
                            bar.update(1)
                            yield finished
                else:
                    index, chunk, _ = payload
                    pending[index].chunks[chunk] = value
                    finished = self._finish(jobs, pending, index)
                    if finished is not None:
                        bar.update(1)
                        yield finished

    def _finish(self, jobs: list[Job], pending: dict[int, _Pending], index: int) -> JobResult | None:
        """The job's result once its lane and all its fault chunks are in, else None."""
        entry = pending[index]
        part, chunks, nfaults = entry.part, entry.chunks, entry.faults
        needed = -(-nfaults // (self.lanes - 1)) if nfaults else 0
        if part is None or len(chunks) < needed:
            return None
        del pending[index]
        job = jobs[index]
        result = JobResult(index, job.label(index), part.get("cycles"), part.get("outputs"),
                           part.get("output_digest"), part.get("toggles"), None, part.get("error"))
        if nfaults and result.error is None:
            graded: list = []
            for chunk in sorted(chunks):
                values, error = chunks[chunk]
                if error is not None:
                    result.error = f"fault grading: {error}"
                    break
                graded += values or []
            else:
                result.faults = graded
        if result.error is not None:
            result.outputs = result.output_digest = result.toggles = result.faults = None
        return result

    def _plan(self, jobs: list[Job]) -> tuple[list[tuple], dict[int, JobResult]]:
        """The tasks: ("lanes", items) batches and ("grade", (index, chunk, start), source, faults)."""
        from .stimulus import Stimulus
        ready: dict[int, JobResult] = {}
        by_key: dict[Any, list[tuple[int, Any]]] = collections.defaultdict(list)
        grading: list[tuple] = []
        for i, job in enumerate(jobs):
            try:
                source, key = self._source(job, Stimulus)
            except Exception as e:
                ready[i] = JobResult(i, job.label(i), error=_error(e))
                continue
            by_key[key].append((i, source))
            step = max(self.lanes - 1, 1)
            for chunk, start in enumerate(range(0, len(job.faults), step)):
                grading.append(("grade", (i, chunk, start), source, list(job.faults[start:start + step])))
        tasks: list[tuple] = []
        for key in sorted(by_key, key=repr):
            items = by_key[key]
            for start in range(0, len(items), self.lanes):
                tasks.append(("lanes", items[start:start + self.lanes]))
        return tasks + grading, ready

    @staticmethod
    def _source(job: Job, stimulus_cls: Any) -> tuple[Any, Any]:
        """What a worker resolves into the job's stimulus, and the packing key (cycles, reset cycles)."""
        if job.seed is not None:
            rc = 1 if job.reset_cycles is None else job.reset_cycles
            return ("seed", job.seed, job.cycles, rc), (job.cycles, rc)
        stim = job.stimulus
        if isinstance(stim, (str, os.PathLike)):
            path = pathlib.Path(stim)
            stim = stimulus_cls.from_csv(path, reset_cycles=job.reset_cycles or 0)
        elif job.reset_cycles is not None:
            raise ValueError("reset_cycles applies to a CSV file or a seed; a Stimulus carries its own")
        if isinstance(stim, stimulus_cls):
            return stim, (stim.cycles, stim.reset_cycles)
        if callable(stim):
            return stim, None
        raise TypeError(f"not a stimulus: {type(stim).__name__} (give a Stimulus, a CSV path or a callable)")

    def _submit(self, fn: Callable[..., Any], *args: Any) -> Any:
        return self.client.submit(fn, *args, pure=False, key=f"korvel-{fn.__name__.strip('_')}-{uuid.uuid4().hex}")

    def _execute(self, tasks: list[tuple]) -> Iterator[tuple[str, Any, Any]]:
        """Run the tasks inline or on the client; yield (kind, payload, value) as they complete."""
        if self.inline:
            for task in tasks:
                yield self._call(task)
            return
        from distributed import KilledWorker, as_completed
        futures: dict[Any, tuple] = {}

        def submit(task: tuple) -> Any:
            if task[0] == "lanes":
                f = self._submit(_run_lanes, self.spec, self.lanes, task[1], self.options)
            else:
                f = self._submit(_grade, self.spec, self.lanes, task[2], task[3])
            futures[f] = task
            return f

        running = as_completed([submit(task) for task in tasks])
        try:
            for future in running:
                task = futures.pop(future)
                try:
                    value = future.result()
                except KilledWorker as e:
                    # The batch took down every worker that ran it.  Split it to find
                    # the job(s) that do; those fail with this error, the rest complete.
                    if task[0] == "lanes" and len(task[1]) > 1:
                        for item in task[1]:
                            running.add(submit(("lanes", [item])))
                        continue
                    error = f"the worker process died running this job: {_error(e)}"
                    value = ([(i, {"error": error, "cycles": None}) for i, _ in task[1]]
                             if task[0] == "lanes" else (None, error))
                except CampaignError:
                    raise
                except Exception as e:
                    raise CampaignError(_error(e)) from e
                yield task[0], (task[1] if task[0] == "grade" else None), value
        finally:
            self.client.cancel(list(futures))

    def _call(self, task: tuple) -> tuple[str, Any, Any]:
        try:
            if task[0] == "lanes":
                return "lanes", None, _run_lanes(self.spec, self.lanes, task[1], self.options)
            return "grade", task[1], _grade(self.spec, self.lanes, task[2], task[3])
        except CampaignError:
            raise
        except Exception as e:
            raise CampaignError(_error(e)) from e
