"""Toggle activity per scope as a horizontal bar chart (needs matplotlib).

Example::

    design.eval_clocked(100)
    korvel.plot_activity(design, "activity.png")
"""

from __future__ import annotations

import os
from typing import Any

__all__ = ["plot_activity"]


def plot_activity(design: Any, path: str | os.PathLike[str] | None = None, *,
                  category: str = "total", limit: int = 40, title: str | None = None) -> Any:
    """Draw the toggle counts of `design` summed per scope; return the matplotlib Figure.

    One horizontal bar per hierarchical scope (the top level shows as ``<top>``),
    the busiest scope on top; at most `limit` scopes, the rest summed into one
    bar.  `category` is ``"total"``, ``"rising"`` or ``"falling"``, as for
    `HardwareDesign.toggle_count`.  With `path`, the figure is also saved there
    (the format follows the file's extension: .png, .svg, .pdf), by way of a
    temporary file renamed into place once complete; a folder, a device or a
    FIFO is refused before anything is drawn.

    Raises `ModuleNotFoundError` when matplotlib is missing (install it with
    ``pip install matplotlib``), `ValueError` for a bad category or limit.
    """
    try:
        from matplotlib.figure import Figure
    except ModuleNotFoundError as e:
        raise ModuleNotFoundError(
            "plotting needs matplotlib: pip install matplotlib",
            name=e.name) from None
    if path is not None:  # a bad path fails before the drawing, not after it
        from . import _output
        _output.target(path, inputs=_output.design_inputs(design), what="plot path")
    if limit < 1:
        raise ValueError(f"limit must be at least 1, not {limit}")
    counts = design.toggle_count(category, by_net=False)
    rows = sorted(((scope or "<top>", int(n)) for scope, n in counts.items()),
                  key=lambda r: (-r[1], r[0]))
    if len(rows) > limit:
        rest = rows[limit - 1:]
        rows = rows[:limit - 1] + [(f"({len(rest)} more scopes)", sum(n for _, n in rest))]
    rows.reverse()  # barh draws the first row at the bottom

    fig = Figure(figsize=(8, max(2.0, 0.4 * len(rows) + 1.2)), layout="constrained")
    ax = fig.add_subplot()
    names = [r[0] for r in rows]
    values = [r[1] for r in rows]
    bars = ax.barh(range(len(rows)), values, color="tab:blue")
    ax.set_yticks(range(len(rows)), names)
    ax.bar_label(bars, labels=[f"{v:,}" for v in values], padding=3, fontsize=8)
    ax.set_xlabel(f"signal changes ({category})")
    ax.set_xlim(0, max(values + [1]) * 1.15)
    ax.set_title(title or "Toggle activity per scope")
    ax.grid(axis="x", alpha=0.3)
    if path is not None:
        from . import _output
        suffix = os.path.splitext(_output.fspath(path))[1]
        # Written under a temporary name with the same extension (the format
        # follows it), renamed into place once complete.
        with _output.replacing(path, inputs=_output.design_inputs(design), what="plot path",
                               suffix=suffix) as temp:
            # The format named, not guessed from the temporary name (no extension: the default, PNG).
            from matplotlib import rcParams
            fig.savefig(temp, dpi=120, format=suffix[1:].lower() or rcParams["savefig.format"])
    return fig
