"""Collects the fuzzers' seed inputs into one directory per target.

    python fuzz/gather_seeds.py OUT_DIR

OUT_DIR/fuzz_netlist, OUT_DIR/fuzz_order, OUT_DIR/fuzz_design and
OUT_DIR/fuzz_verilog receive the hand-made seeds of
fuzz/seeds/{netlist,order,design,verilog} plus real Yosys output
found in the repository (tests/ and examples/): every JSON netlist, every order
file (*.torder, or a name containing "order" with a .txt ending or none), and
for the design target each netlist joined by a NUL byte to the order file next
to it.  Files over 128 KiB (the fuzzers' input size limit) are left out.
"""

from __future__ import annotations

import hashlib
import shutil
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MAX_SIZE = 128 << 10  # the fuzzers' -max_len
SEARCH = ("tests", "examples")


def is_netlist(path: Path) -> bool:
    if path.suffix != ".json":
        return False
    with path.open("rb") as f:
        return b'"modules"' in f.read(4096)


def is_order(path: Path) -> bool:
    name = path.name.lower()
    return path.suffix == ".torder" or ("order" in name and path.suffix in ("", ".txt"))


def candidates() -> list[Path]:
    files = []
    for top in SEARCH:
        base = ROOT / top
        if base.is_dir():
            files += [p for p in base.rglob("*") if p.is_file() and p.stat().st_size <= MAX_SIZE]
    return sorted(files)


def put(out: Path, data: bytes) -> None:
    out.mkdir(parents=True, exist_ok=True)
    (out / hashlib.sha1(data).hexdigest()).write_bytes(data)


def main(out_dir: str) -> int:
    out = Path(out_dir)
    shutil.rmtree(out, ignore_errors=True)
    for sub, target in (("netlist", "fuzz_netlist"), ("order", "fuzz_order"), ("design", "fuzz_design"),
                        ("verilog", "fuzz_verilog")):
        for p in sorted((ROOT / "fuzz" / "seeds" / sub).glob("*")):
            put(out / target, p.read_bytes())

    files = candidates()
    netlists = [p for p in files if is_netlist(p)]
    orders = [p for p in files if is_order(p)]
    for p in netlists:
        put(out / "fuzz_netlist", p.read_bytes())
    for p in orders:
        put(out / "fuzz_order", p.read_bytes())
    pairs = 0
    for nl in netlists:
        beside = [o for o in orders if o.parent == nl.parent]
        same_stem = [o for o in beside if o.stem == nl.stem]
        for order in (same_stem or beside)[:1]:
            put(out / "fuzz_design", nl.read_bytes() + b"\0" + order.read_bytes())
            pairs += 1
    print(f"seeds: {len(netlists)} netlists, {len(orders)} order files, {pairs} design pairs from the tree")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
