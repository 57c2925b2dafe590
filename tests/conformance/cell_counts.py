"""Cell types across the conformance netlists: how many cells of each type, in how many netlists.

Reads every netlists/<design>/<flavour>.json and prints one row per cell type,
sorted by type name, then the totals.

Run: python tests/conformance/cell_counts.py [--flavour F ...]
"""

from __future__ import annotations

import argparse
import collections
import json
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
NETLISTS = HERE / "netlists"


def count(flavours: list[str] | None = None) -> tuple[dict[str, int], dict[str, int], int]:
    """(cells per type, netlists per type, netlists read)."""
    cells: collections.Counter[str] = collections.Counter()
    netlists: collections.Counter[str] = collections.Counter()
    read = 0
    for path in sorted(NETLISTS.glob("*/*.json")):
        if flavours and path.stem not in flavours:
            continue
        modules = json.loads(path.read_text())["modules"]
        types = collections.Counter(c["type"] for m in modules.values() for c in m["cells"].values())
        cells.update(types)
        netlists.update(types.keys())
        read += 1
    return dict(cells), dict(netlists), read


def table(cells: dict[str, int], netlists: dict[str, int], read: int) -> str:
    width = max([len("type"), *map(len, cells)])
    lines = [f"{'type':<{width}}  {'cells':>7}  {'netlists':>8}",
             f"{'-' * width}  {'-' * 7}  {'-' * 8}"]
    for kind in sorted(cells):
        lines.append(f"{kind:<{width}}  {cells[kind]:>7,}  {netlists[kind]:>8}")
    lines.append(f"{len(cells)} types, {sum(cells.values()):,} cells in {read} netlists")
    return "\n".join(lines)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--flavour", action="append", help="only these flavours (default: all)")
    args = parser.parse_args(argv)
    print(table(*count(args.flavour)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
