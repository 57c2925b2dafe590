"""Warnings and exception notes that name the object concerned and the fix.

The compiled module calls these while it builds a design or raises a fixed
message, so that the wording lives in one place; the messages themselves stay
as they are and the hints go beside them (`warnings.warn`, `add_note`).
"""

from __future__ import annotations

import difflib
import re
import warnings
from collections.abc import Iterable, Sequence

__all__ = ["KorvelWarning", "PortValueWarning", "close_matches", "unknown_name_note"]

# How many names a warning or note lists before it gives only the count.
_SHOWN = 10


class KorvelWarning(UserWarning):
    """A design builds and runs, but probably not as meant (a configuration
    key that names no port, an active-low reset configured active-high, signals
    nothing drives)."""


class PortValueWarning(KorvelWarning):
    """A value assigned to an input port needs more bits than the port has: the
    nets take its low bits, as a narrower hardware signal would.  Make it an
    error with ``warnings.simplefilter("error", korvel.PortValueWarning)``."""


def listing(names: Iterable[str]) -> str:
    names = sorted(names)
    shown = ", ".join(names[:_SHOWN])
    if len(names) > _SHOWN:
        shown += f", ... ({len(names)} in all)"
    return shown


def close_matches(name: str, candidates: Iterable[str]) -> list[str]:
    """The candidates that look like a mistyped `name`, best first."""
    return difflib.get_close_matches(name, list(candidates), n=3, cutoff=0.6)


def unknown_name_note(kind: str, name: str, known: Sequence[str]) -> str:
    """"did you mean" and the names that exist, for a `kind` ("port", "signal") `name` that does not."""
    close = close_matches(name, known)
    hint = f"did you mean {' or '.join(f'`{c}`' for c in close)}? " if close else ""
    plural = kind + ("es" if kind.endswith("s") else "s")
    return f"{hint}{plural}: {listing(known) or '(none)'}"


def warn_unknown_config_keys(keys: Sequence[str], ports: Sequence[str]) -> None:
    """Configuration keys that name no port are ignored; say so, once per design."""
    for key in keys:
        close = close_matches(key, ports)
        hint = f"; did you mean {' or '.join(f'`{c}`' for c in close)}?" if close else ""
        warnings.warn(f"config key `{key}` names no port of the design and is ignored{hint} "
                      f"(ports: {listing(ports)})", KorvelWarning, stacklevel=2)


# rst_n, resetn, nrst, rstb, reset_l, ..._n: the usual spellings of an active-low reset.
_ACTIVE_LOW = re.compile(r"(^n_?(rst|reset|res)|(rst|reset|res)_?[nbl]|_n|_b|_l|_neg|_low)$", re.IGNORECASE)


def check_reset_polarity(name: str, polarity: int) -> None:
    """Warn when a reset port named like an active-low one is configured active-high."""
    if polarity == 1 and _ACTIVE_LOW.search(name):
        warnings.warn(f"reset port `{name}` is configured active-high (polarity=1) but its name says active-low: "
                      f"the design is held in reset while `{name}` is 1; if it is active-low, configure it with "
                      f"PortConfig(reset=True, polarity=0)", KorvelWarning, stacklevel=2)


def warn_undriven(names: Sequence[str], total: int) -> None:
    """Named signals with bits that no cell and no input port drives: they read 0 forever."""
    shown = ", ".join(f"`{n}`" for n in names)
    more = f" and {total - len(names)} more" if total > len(names) else ""
    warnings.warn(f"{total} signal{'s' if total != 1 else ''} of the design {'have' if total != 1 else 'has'} "
                  f"bits that nothing drives and that read 0 forever: {shown}{more} "
                  f"(the synthesis kept these names on nets it no longer drives, or the source leaves them undriven; "
                  f"their values in the source are not simulated)",
                  KorvelWarning, stacklevel=2)


def unmatched_keys_note(keys: Sequence[str]) -> str:
    """The note of "No clock configured" / "No reset configured" when configuration keys named no port."""
    listed = ", ".join(f"`{k}`" for k in keys)
    one = len(keys) == 1
    return (f"the configuration key{'' if one else 's'} {listed} named no port of the design and "
            f"{'was' if one else 'were'} ignored; configure the clock (reset) under its port's name")


def fit_range(width: int, signed: bool) -> tuple[int, int]:
    """The values that fit `width` bits: unsigned, and for a signed element type also two's complement."""
    return (-(1 << (width - 1)) if signed else 0), (1 << width) - 1


def unfit_port_value_message(port: str, value: object, index: int, count: int, width: int, signed: bool) -> str:
    low, high = fit_range(width, signed)
    where = f"element {index} of port `{port}`" if count > 1 else f"port `{port}`"
    bits = f"{width} bit{'s' if width != 1 else ''}"
    return (f"{value} does not fit the {bits} of {where}: the design sees only its low {bits}; "
            f"values from {low} to {high} fit")


def warn_unfit_port_value(port: str, value: object, index: int, count: int, width: int, signed: bool) -> None:
    """An assigned value wider than its port: the port keeps the low bits, the caller is told."""
    warnings.warn(unfit_port_value_message(port, value, index, count, width, signed), PortValueWarning,
                  stacklevel=2)


def port_value_note(port: str, value: object, array: object, width: int) -> str:
    """What an input port takes, beside NumPy's error for a value its array cannot hold."""
    import numpy

    assert isinstance(array, numpy.ndarray)
    return values_note(port, value, array.dtype, array.size, width)


def values_note(port: str, value: object, dtype: object, count: int, width: int, lanes: int | None = None) -> str:
    """The note of `port_value_note`, from the port's element type and count (and a batch's lanes)."""
    import numpy

    dtype = numpy.dtype(dtype)  # type: ignore[call-overload]
    shown = repr(value)
    if len(shown) > 60:
        shown = shown[:57] + "..."
    if dtype.kind == "b":
        values = "False or True"
    elif dtype.kind in "iu":
        low, high = fit_range(min(width, dtype.itemsize * 8), dtype.kind == "i")
        values = f"integers from {low} to {high}"
    else:
        values = f"values of its element type {dtype}"
    bits = f"{width} bit{'s' if width != 1 else ''}"
    held = f"{'an' if dtype.name.startswith('i') else 'a'} {dtype} array"
    if lanes is not None:
        shape = f"({lanes}, {count})"
        what = (f"{count} element{'s' if count != 1 else ''} of {bits} in each of {lanes} lanes ({held} of shape "
                f"{shape}): a value for all, one per lane{' (a sequence of ' + str(lanes) + ')' if count == 1 else ''}"
                f" or any shape that broadcasts to {shape}, {values}")
    elif count == 1:
        what = f"one element of {bits} ({held}): {values} fit"
    else:
        what = (f"{count} elements of {bits} each ({held}): one value for every element or a "
                f"sequence of {count}, {values}")
    return f"port `{port}` cannot take {shown}; it holds {what}"
