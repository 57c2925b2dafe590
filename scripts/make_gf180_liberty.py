"""Writes a one-corner gf180mcu_fd_sc_mcu7t5v0 Liberty file holding only the cells
some gate-level netlists instantiate.

The library repository (google/globalfoundries-pdk-libs-gf180mcu_fd_sc_mcu7t5v0,
Apache-2.0) keeps the library header in `liberty/<lib>__<corner>.lib` and each
cell in `cells/<family>/<cell>__<corner>.lib`; this joins the header with the
cells used, in name order, and gzips the result.

    python scripts/make_gf180_liberty.py CHECKOUT OUT.lib.gz NETLIST.v[.gz]... [--corner tt_025C_5v00]
"""

from __future__ import annotations

import argparse
import gzip
import re
import sys
from pathlib import Path

LIBRARY = "gf180mcu_fd_sc_mcu7t5v0"
_LICENCE = re.compile(r"\A\s*/\*.*?\*/\s*", re.S)


def used_cells(netlist: Path) -> set[str]:
    data = netlist.read_bytes()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    return set(re.findall(rf"^\s*({LIBRARY}__\w+)\s+\S+\s*\(", data.decode(), re.M))


def build(checkout: Path, corner: str, cells: set[str]) -> str:
    header = (checkout / "liberty" / f"{LIBRARY}__{corner}.lib").read_text()
    close = header.rstrip().rfind("}")
    parts = [header[:close].rstrip() + "\n"]
    for cell in sorted(cells):
        found = list((checkout / "cells").glob(f"*/{cell}__{corner}.lib"))
        if len(found) != 1:
            raise SystemExit(f"{cell}: {len(found)} Liberty files for corner {corner}")
        parts.append("\n" + _LICENCE.sub("", found[0].read_text(), count=1).rstrip() + "\n")
    parts.append("}\n")
    return "".join(parts)


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("checkout", type=Path)
    parser.add_argument("out", type=Path)
    parser.add_argument("netlists", type=Path, nargs="+")
    parser.add_argument("--corner", default="tt_025C_5v00")
    args = parser.parse_args(argv)
    cells = set().union(*(used_cells(n) for n in args.netlists))
    text = build(args.checkout, args.corner, cells)
    args.out.write_bytes(gzip.compress(text.encode(), mtime=0))
    print(f"{args.out}: {len(cells)} cells, {len(text)} characters", file=sys.stderr)


if __name__ == "__main__":
    main()
