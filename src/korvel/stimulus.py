"""Input port values per clock cycle: `Stimulus`.

A stimulus is a table of values, one column per input port and one row per
cycle, plus a number of reset cycles to run first.  It applies the same way to
a `korvel.HardwareDesign` and to a `korvel.BatchDesign` (every lane gets the
same values), which makes it the unit of fault grading (`korvel.faults`).

Sources: a mapping of values, `Stimulus.random` (seeded, reproducible) or
`Stimulus.from_csv` (the format of ``korvel run --stimulus``: a header of input
port names, then one row per cycle with a value per port in decimal or 0x-hex;
ports not in the header stay 0).

Example::

    stim = korvel.Stimulus.random(design, cycles=100, seed=1)
    stim.run(design, on_cycle=lambda c: print(c, design.ports.y))
"""

from __future__ import annotations

import csv
import hashlib
import os
import re
from collections.abc import Callable, Iterable, Iterator, Mapping, Sequence
from typing import Any

import numpy as np

__all__ = ["Stimulus"]

_NUMBER = re.compile(r"[0-9]+|0[xX][0-9a-fA-F]+")
_U64 = (1 << 64) - 1


# --- shared with the command line ------------------------------------------------

def random_value(rng: np.random.Generator, width: int) -> int:
    """One random value of `width` bits; the draws of ``korvel run --random`` for one port and cycle."""
    if width < 64:
        return int(rng.integers(0, 1 << width, dtype=np.uint64))
    if width == 64:
        return int(rng.integers(0, _U64, endpoint=True, dtype=np.uint64))
    bits = rng.integers(0, 2, size=width)
    return sum(1 << i for i, b in enumerate(bits) if b)


def _clip(text: str, keep: int = 40) -> str:
    """`text`, cut to about `keep` characters with an ellipsis and its length when longer."""
    if len(text) <= keep:
        return text
    return f"{text[:keep - 8]}…{text[-4:]} ({len(text)} characters)"


def _decimal(digits: str) -> int:
    """A decimal number of any length (int() refuses more than a few thousand digits)."""
    if len(digits) <= 4000:
        return int(digits)
    value = 0
    for start in range(0, len(digits), 4000):
        chunk = digits[start:start + 4000]
        value = value * 10 ** len(chunk) + int(chunk)
    return value


def _parse(text: str, width: int | None) -> int | None:
    """The value of a decimal or 0x-hex `text`; None when it surely has more than `width` bits."""
    if text[:2] in ("0x", "0X"):
        digits = text[2:].lstrip("0")
        if width is not None and 4 * (len(digits) - 1) >= width + 4:
            return None
        return int(digits or "0", 16)
    digits = text.lstrip("0")  # decimal may be zero-padded
    # A decimal of n digits is at least 10 ** (n - 1), which has more than 3.32 (n - 1) bits.
    if width is not None and 332 * (len(digits) - 1) > 100 * (width + 1):
        return None
    return _decimal(digits or "0")


def iter_csv(path: str | os.PathLike[str], inputs: Mapping[str, int] | None = None,
             clock: str | None = None) -> Iterator[Any]:
    """The header (a list of port names), then each row of values of a stimulus CSV file, read as they are asked for.

    Checks as `read_csv` does, a row at a time: a file of millions of rows
    costs the memory of one.  A UTF-8 byte order mark before the header is
    skipped.
    """
    with open(path, newline="", encoding="utf-8-sig") as f:
        reader = csv.reader(f)
        header: list[str] | None = None
        try:
            for record in reader:
                line = reader.line_num
                if not record or all(not c.strip() for c in record):
                    continue
                cells = [c.strip() for c in record]
                if header is None:
                    for name in cells:
                        if clock is not None and name == clock:
                            raise ValueError(f"{path}:{line}: `{_clip(name)}` is the clock; korvel drives it")
                        if inputs is not None and name not in inputs:
                            known = ", ".join(sorted(inputs)) or "none"
                            raise ValueError(f"{path}:{line}: unknown input port `{_clip(name)}` (inputs: {known})")
                    if len(set(cells)) != len(cells):
                        raise ValueError(f"{path}:{line}: a port is named twice in the header")
                    header = cells
                    yield header
                    continue
                if len(cells) != len(header):
                    raise ValueError(f"{path}:{line}: {len(cells)} values for {len(header)} ports")
                row = []
                for name, text in zip(header, cells):
                    if not _NUMBER.fullmatch(text):
                        raise ValueError(f"{path}:{line}: `{_clip(text)}` for `{name}` is not a decimal or 0x-hex number")
                    width = inputs[name] if inputs is not None else None
                    value = _parse(text, width)
                    if value is None or (width is not None and value >> width):
                        raise ValueError(f"{path}:{line}: {_clip(text)} does not fit the {width} bits of `{name}`")
                    row.append(value)
                yield row
        except csv.Error as e:
            raise ValueError(f"{path}:{reader.line_num}: {e}") from None
        except UnicodeDecodeError:
            raise ValueError(f"{path}: not a text file") from None
    if header is None:
        raise ValueError(f"{path}: empty stimulus (no header)")


def read_csv(path: str | os.PathLike[str], inputs: Mapping[str, int] | None = None,
             clock: str | None = None) -> tuple[list[str], list[list[int]]]:
    """The header and the rows of values of a stimulus CSV file.

    `inputs` (port name -> width), when given, is checked: every header name
    must be one of them and every value must fit its width; `clock` may not be
    named.  Errors are `ValueError` "PATH:LINE: ..." (`OSError` when the file
    cannot be opened).
    """
    records = iter_csv(path, inputs, clock)
    header = next(records)
    return header, list(records)


# --- what a design tells about its ports ------------------------------------------

def _single_design(design: Any) -> Any:
    """The HardwareDesign itself, or the one a batch was built on (None when unknown)."""
    from .korvel import HardwareDesign
    if isinstance(design, HardwareDesign):
        return design
    for name in ("design", "_design"):
        inner = getattr(design, name, None)
        if isinstance(inner, HardwareDesign):
            return inner
    return None


def top_module(design: Any) -> dict[str, Any]:
    """The top module of ``design.netlist()`` (the only module it holds)."""
    modules: dict[str, dict[str, Any]] = design.netlist()["modules"]
    if len(modules) == 1:
        return next(iter(modules.values()))
    for module in modules.values():
        if module.get("attributes", {}).get("top"):
            return module
    raise ValueError("the netlist has no top module")


def port_widths(design: Any) -> dict[str, tuple[str, int, int]]:
    """``{port: (direction, element count, bits per element)}`` of a design or a batch."""
    single = _single_design(design)
    if single is not None:
        from ._engine import port_table
        return dict(port_table(single))
    out: dict[str, tuple[str, int, int]] = {}
    for name, port in top_module(design)["ports"].items():
        width = len(port["bits"])
        count = int(np.shape(getattr(design.ports, name))[-1])
        out[name] = (port["direction"], count, -(-width // count) if count else 0)
    return out


def bitwise_wide_ports(design: Any, config: Mapping[str, Any]) -> dict[str, Any] | None:
    """`config` with one bit per element for the ports wider than 64 bits it leaves out; None when none is.

    Such a port does not fit one element of a machine word, the default; as
    ``PortConfig(shape=(1, width), dtype=bool)`` it can be read and written
    whole.  The caller rebuilds `design` with the returned configuration.
    """
    wide = {name: count * bits for name, (_, count, bits) in port_widths(design).items()
            if name not in config and count * bits > 64}
    if not wide:
        return None
    from .korvel import PortConfig
    return {**config, **{name: PortConfig(shape=(1, width), dtype=np.bool_) for name, width in wide.items()}}


def clock_and_reset(design: Any) -> set[str]:
    """Names of the design's clock and reset ports.

    As the design (or the design a batch was built on) was configured; for
    another object with the same interface, from its ``config`` attribute (port
    name -> `PortConfig`) when it has one, else none.
    """
    clocks, resets = _roles(design)
    return clocks | resets


def _roles(design: Any) -> tuple[set[str], set[str]]:
    single = _single_design(design)
    if single is not None:  # the engine knows its configuration
        return _named(single.clock_port), _named(single.reset_port)
    if hasattr(design, "clock_port"):  # an object answering as a design does
        return _named(design.clock_port), _named(getattr(design, "reset_port", None))
    config = getattr(design, "config", None)
    if isinstance(config, Mapping):
        return ({n for n, c in config.items() if getattr(c, "clock", False)},
                {n for n, c in config.items() if getattr(c, "reset", False)})
    return set(), set()


def _named(port: str | None) -> set[str]:
    return {port} if port else set()


def _known_roles(design: Any) -> bool:
    """True when `design` says how it is configured (a design, a batch, a ``clock_port`` or ``config``)."""
    return (_single_design(design) is not None or hasattr(design, "clock_port")
            or isinstance(getattr(design, "config", None), Mapping))


def _missing(e: BaseException, kind: str) -> bool:
    """True for the design failure `kind` ("MissingClock", "MissingReset")."""
    return getattr(e, "kind", None) == kind


def _element_capacity(dtype: Any) -> int:
    """The bits one element of a port array of `dtype` holds."""
    dtype = np.dtype(dtype)
    return 1 if dtype == np.bool_ else 8 * dtype.itemsize


def _narrow_elements(name: str, bits: int, dtype: Any) -> str:
    """Why the elements of `name` cannot hold every value of its port (their type is too small)."""
    return (f"`{name}` has {bits}-bit elements, its {np.dtype(dtype).name} elements hold "
            f"{_element_capacity(dtype)} bits; give it a PortConfig of {_element_capacity(dtype)} bits "
            "or less per element")


def _elements(value: int, count: int, bits: int, dtype: Any) -> Any:
    """`value` as the `count` elements of `bits` bits a port array holds (element 0 lowest)."""
    if count == 1 and value <= _U64 and dtype != np.bool_:
        return value
    dtype = np.dtype(dtype)
    mask = (1 << min(bits, 1 if dtype == np.bool_ else 8 * dtype.itemsize)) - 1
    return np.array([(value >> (i * bits)) & mask for i in range(count)], dtype=dtype)


def random_widths(design: Any, exclude: Iterable[str] | str | None = None) -> dict[str, int]:
    """The input ports `Stimulus.random` drives, in name order, and their widths.

    Every input but the clock, the reset and the ports of `exclude`.
    `ValueError` when the design's array of a port cannot hold its random values."""
    if isinstance(exclude, str):
        exclude = [exclude]
    skip = set(exclude or ()) | clock_and_reset(design)
    layout = {name: (count, bits) for name, (direction, count, bits) in port_widths(design).items()
              if direction == "input" and name not in skip}
    for name, (_, bits) in sorted(layout.items()):
        dtype = np.asarray(getattr(design.ports, name)).dtype
        if bits > _element_capacity(dtype):  # its values would not all fit the design's port array
            raise ValueError("random values of the whole port do not fit: " + _narrow_elements(name, bits, dtype))
    return {name: count * bits for name, (count, bits) in sorted(layout.items())}


def random_rows(widths: Mapping[str, int], cycles: int, seed: int) -> Iterator[list[int]]:
    """The values of `Stimulus.random`, one list per cycle (the ports of `widths` in its order), drawn as asked for."""
    rng = np.random.default_rng(seed)
    names = list(widths)
    for _ in range(cycles):
        yield [random_value(rng, widths[n]) for n in names]


# --- the stimulus -------------------------------------------------------------------

class Stimulus:
    """Input port values per cycle (clock and reset excluded).

    ``Stimulus({"a": [1, 2, 3], "en": [1, 1, 0]}, reset_cycles=1)``: every
    port's sequence holds one value (an int >= 0, a Python int for ports wider
    than 64 bits) per cycle, all of the same length; ports not named stay 0.
    ``cycles`` gives the number of cycles when no port is named (a design
    driven only by its clock); otherwise it must match the sequences.
    `run` checks the names and widths against the design (`ValueError`).
    """

    def __init__(self, values: Mapping[str, Sequence[int] | np.ndarray], *, reset_cycles: int = 0,
                 cycles: int | None = None):
        if not isinstance(reset_cycles, int) or isinstance(reset_cycles, bool) or reset_cycles < 0:
            raise ValueError(f"reset_cycles must be an int >= 0, not {reset_cycles!r}")
        if cycles is not None and (not isinstance(cycles, int) or isinstance(cycles, bool) or cycles < 0):
            raise ValueError(f"cycles must be an int >= 0, not {cycles!r}")
        if not isinstance(values, Mapping):
            raise TypeError(f"values must be a mapping of port name to values per cycle, not {type(values).__name__}")
        columns: dict[str, np.ndarray] = {}
        for name, seq in values.items():
            if not isinstance(name, str):
                raise TypeError(f"port names are strings, not {name!r}")
            columns[name] = self._column(name, seq)
        lengths = {len(c) for c in columns.values()}
        if len(lengths) > 1:
            raise ValueError("every port needs the same number of cycles, not "
                             + ", ".join(f"{len(c)} for `{n}`" for n, c in columns.items()))
        length = lengths.pop() if lengths else None
        if cycles is None:
            cycles = length or 0
        elif length is not None and length != cycles:
            raise ValueError(f"cycles={cycles} but the values have {length}")
        self._values = dict(sorted(columns.items()))
        self.cycles: int = cycles
        self.reset_cycles: int = reset_cycles
        self.ports: list[str] = list(self._values)

    @staticmethod
    def _column(name: str, seq: Sequence[int] | np.ndarray) -> np.ndarray:
        if isinstance(seq, np.ndarray):
            if seq.ndim != 1:
                raise ValueError(f"values of `{name}` must be one-dimensional, not of shape {seq.shape}")
            if seq.dtype.kind in "ui" or seq.dtype == np.bool_:
                if seq.dtype.kind == "i" and seq.size and seq.min() < 0:
                    raise ValueError(f"negative value for `{name}`")
                return seq.astype(np.uint64)
            seq = seq.tolist()
        ints = []
        for v in seq:
            if isinstance(v, (bool, np.bool_)) or not isinstance(v, (int, np.integer)):
                raise TypeError(f"values of `{name}` must be ints, not {type(v).__name__}")
            v = int(v)
            if v < 0:
                raise ValueError(f"negative value {v} for `{name}`")
            ints.append(v)
        if all(v <= _U64 for v in ints):
            return np.array(ints, dtype=np.uint64)
        return np.array(ints, dtype=object)

    def values(self, port: str) -> np.ndarray:
        """The values of `port` per cycle (uint64, or Python ints when some do not fit 64 bits)."""
        return self._values[port].copy()

    def __len__(self) -> int:
        return self.cycles

    def __repr__(self) -> str:
        return f"Stimulus({self.cycles} cycles, ports={self.ports}, reset_cycles={self.reset_cycles})"

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Stimulus) and self.digest() == other.digest()

    __hash__ = None  # type: ignore[assignment]

    # --- sources -------------------------------------------------------------

    @classmethod
    def random(cls, design: Any, cycles: int, seed: int, *, reset_cycles: int = 1,
               exclude: Iterable[str] | None = None) -> Stimulus:
        """Random values for every input port of `design` except its clock and reset.

        ``numpy.random.default_rng(seed)`` draws, cycle after cycle, one value
        per port in name order: the same values as ``korvel run --random
        --seed SEED``.  The same ports, cycles and seed give the same stimulus.
        The clock and reset are found as `clock_and_reset` says and always
        left out; `exclude` names further ports to leave out (one name or
        several).  Every
        value spans its whole port: `ValueError` when the design's port array
        cannot hold that (an element type narrower than the port's bits per
        element; see `bitwise_wide_ports`).
        """
        if not isinstance(cycles, int) or isinstance(cycles, bool) or cycles < 0:
            raise ValueError(f"cycles must be an int >= 0, not {cycles!r}")
        widths = random_widths(design, exclude)
        names = list(widths)
        columns: dict[str, list[int]] = {n: [] for n in names}
        for row in random_rows(widths, cycles, seed):
            for n, v in zip(names, row):
                columns[n].append(v)
        return cls(columns, reset_cycles=reset_cycles, cycles=cycles)

    @classmethod
    def from_csv(cls, path: str | os.PathLike[str], *, reset_cycles: int = 0, design: Any = None) -> Stimulus:
        """The stimulus of a CSV file in the format of ``korvel run --stimulus``.

        `ValueError` "PATH:LINE: ..." for a malformed file; with `design`, also
        for a port that is not an input of it (or is its clock) and a value
        that does not fit its port.
        """
        inputs = clock = None
        if design is not None:
            ports = port_widths(design)
            clocks, _ = _roles(design)
            clock = min(clocks, default=None)
            inputs = {n: c * b for n, (d, c, b) in ports.items() if d == "input" and n not in clocks}
        header, rows = read_csv(path, inputs, clock)
        columns = {name: [row[i] for row in rows] for i, name in enumerate(header)}
        return cls(columns, reset_cycles=reset_cycles, cycles=len(rows))

    @classmethod
    def from_vcd(cls, path: str | os.PathLike[str], *, scope: str, clock: str, design: Any = None,
                 reset: str | None = None, edge: str = "posedge") -> Stimulus:
        """The inputs an RTL testbench drove, from its VCD (Icarus, Verilator).

        `scope`: the design's instance in the testbench, scope names joined
        with "." (``"tb.dut"``); `clock`: its clock var there.  A cycle's
        values are the inputs' values just before each active (`edge`) clock
        edge.  `reset`: the reset var; its leading active cycles become
        `reset_cycles` (default: the design's reset, when `design` is given).
        With `design`, every input must have a var of its width in the scope;
        `ValueError` otherwise, one line, before anything runs.
        """
        from .vcd_input import check_ports, read_vcd_cycles

        if design is not None and reset is None:
            _, resets = _roles(design)
            reset = min(resets, default=None)
        values, widths, reset_cycles = read_vcd_cycles(path, scope, clock, edge=edge, reset=reset)
        if design is not None:
            values = check_ports(values, widths, design, scope, clock, reset)
        cycles = len(next(iter(values.values()))) if values else 0
        return cls(values, reset_cycles=reset_cycles, cycles=cycles)

    # --- content ---------------------------------------------------------------

    def digest(self) -> str:
        """SHA-256 (hex) of the content: ports, values and reset cycles."""
        h = hashlib.sha256()
        h.update(f"korvel-stimulus\0{self.cycles}\0{self.reset_cycles}\0".encode())
        for name, column in self._values.items():
            h.update(name.encode() + b"\0")
            if column.dtype == object:
                h.update(b"i" + ",".join(str(int(v)) for v in column).encode())
            else:
                h.update(b"u" + column.astype("<u8").tobytes())
            h.update(b"\0")
        return h.hexdigest()

    # --- applying it -------------------------------------------------------------

    def driver(self, design: Any) -> _Driver:
        """The stimulus prepared for `design`: its port writes checked and converted once.

        `ValueError` for a port that is no input of the design, for its clock
        (the evaluation calls drive it) and for a value too wide for its port
        or for the elements of its port array.  `steps` and `run` use it; so
        does fault grading, which needs to go on after a failed evaluation
        call.
        """
        layout = port_widths(design)
        clocks, _ = _roles(design)
        for name in self.ports:
            if name in clocks:
                raise ValueError(f"`{name}` is the clock; korvel drives it")
            entry = layout.get(name)
            if entry is None or entry[0] != "input":
                known = ", ".join(sorted(n for n, e in layout.items() if e[0] == "input" and n not in clocks))
                raise ValueError(f"unknown input port `{name}` (inputs: {known or 'none'})")
            _, count, bits = entry
            column = self._values[name]
            if column.size and int(column.max()) >> (count * bits):
                raise ValueError(f"{int(column.max())} does not fit the {count * bits} bits of `{name}`")
        ports = design.ports
        for name in self.ports:
            _, count, bits = layout[name]
            dtype = np.asarray(getattr(ports, name)).dtype
            held = min(bits, _element_capacity(dtype))
            if held < bits and self._values[name].size:
                holds = sum(((1 << held) - 1) << (i * bits) for i in range(count))
                for v in self._values[name]:
                    if int(v) & ~holds:
                        raise ValueError(f"{int(v)} does not fit the elements of `{name}`: "
                                         + _narrow_elements(name, bits, dtype))
        writers = []
        for name in self.ports:
            _, count, bits = layout[name]
            dtype = np.asarray(getattr(ports, name)).dtype
            column = self._values[name]
            if count == 1 and column.dtype != object and dtype != np.bool_:
                writers.append((name, column.tolist()))
            else:
                writers.append((name, [_elements(int(v), count, bits, dtype) for v in column]))
        return _Driver(design, self, writers)

    def steps(self, design: Any) -> Iterator[int]:
        """Apply the stimulus to `design`, yielding each cycle's index after its evaluation.

        What `run` does; stop iterating to stop early.
        """
        drive = self.driver(design)
        drive.reset()
        for c in range(self.cycles):
            drive.cycle(c)
            yield c

    def run(self, design: Any, on_cycle: Callable[[int], Any] | None = None) -> None:
        """Apply the stimulus to `design` (a HardwareDesign, or a BatchDesign: every lane the same).

        With reset cycles and a reset, first ``eval_reset_clocked(reset_cycles)``;
        then for each cycle write its values to ``design.ports`` and run
        ``eval_clocked(1)`` (``eval()`` without a clock), then ``on_cycle(c)``.
        `ValueError` for a port that is no input of the design, for its clock
        and for a value too wide for its port.
        """
        for c in self.steps(design):
            if on_cycle is not None:
                on_cycle(c)


class _Driver:
    """Applies one stimulus to one design, a call at a time (see `Stimulus.driver`)."""

    def __init__(self, design: Any, stimulus: Stimulus, writers: list[tuple[str, list[Any]]]):
        self.design = design
        self.stimulus = stimulus
        self.writers = writers
        # None: an object that does not say; its first call tells.
        self.clocked: bool | None = None
        self.has_reset: bool | None = None
        if _known_roles(design):
            clocks, resets = _roles(design)
            self.clocked, self.has_reset = bool(clocks), bool(resets)

    def reset(self) -> None:
        """The reset cycles, when the stimulus has some and the design a clock and a reset."""
        if not self.stimulus.reset_cycles or self.clocked is False or self.has_reset is False:
            return
        try:
            self.design.eval_reset_clocked(self.stimulus.reset_cycles)
        except RuntimeError as e:
            if not (_missing(e, "MissingReset") or _missing(e, "MissingClock")):
                raise

    def cycle(self, c: int) -> None:
        """Write cycle `c`'s values, then ``eval_clocked(1)`` (``eval()`` without a clock)."""
        ports = self.design.ports
        for name, column in self.writers:
            setattr(ports, name, column[c])
        if self.clocked is None:
            try:
                self.design.eval_clocked(1)  # nothing runs when there is no clock
                self.clocked = True
                return
            except RuntimeError as e:
                if not _missing(e, "MissingClock"):
                    raise
                self.clocked = False
        if self.clocked:
            self.design.eval_clocked(1)
        else:
            self.design.eval()
