"""Synthesises the several-clock designs (designs/*.v) into netlists/<design>/
in the three flavours of ../synth.py: `python tests/conformance/clocks/regen.py [NAME ...]`.
Commit the netlists with the design."""

import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

import synth  # noqa: E402

FLAVOURS = synth.FLAVOURS


def main(argv: list[str]) -> int:
    names = argv or sorted(p.stem for p in (HERE / "designs").glob("*.v"))
    for name in names:
        for flavour in FLAVOURS:
            json_out, _ = synth.synthesize([HERE / "designs" / f"{name}.v"], name, flavour, HERE / "netlists" / name)
            counts = synth.cell_counts(json_out, name)
            print(f"{name:10s} {flavour:6s} {sum(counts.values()):5d} cells")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
