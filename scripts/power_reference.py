"""OpenSTA's power reports for korvel's power tests, and the designs they are for.

Each case is a netlist on a Liberty library, run for a number of random cycles
from a fixed seed; OpenSTA reads korvel's SAIF of that run (``read_saif``) and
reports the power per group and per instance.  `tests/data/power/<case>/`
holds the netlist (JSON, order file, the ``-norename`` Verilog OpenSTA reads)
and `reference.json`, OpenSTA's figures; tests/test_power.py runs the same
cycles and compares ``korvel.power`` with them, and with a live OpenSTA where
one is found.

    python scripts/power_reference.py [--sta PATH] [CASE ...]   # regenerate

Cases:
- demo_sky130: examples/demo.v mapped onto sky130_fd_sc_hd;
- openlane_sky130: counter_en as OpenLane writes its final netlist (power pins,
  clock tree, fill/tap/decap/antenna cells, tie cells, escaped names), with a
  SPEF of made-up net capacitances (OpenSTA: read_spef);
- demo_powercells: examples/demo.v mapped onto tests/data/liberty/power_cells.lib
  (another library: ps, fF, pW, its own table orders, `power` tables, `when`s).
`--sta` defaults to $KORVEL_STA, else `sta` on PATH, else the binary
scripts/build-opensta.sh leaves in build/opensta.
"""

from __future__ import annotations

import argparse
import gzip
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DATA = ROOT / "tests" / "data" / "power"
SKY130 = ROOT / "tests" / "data" / "liberty" / "sky130" / "sky130_fd_sc_hd__tt_025C_1v80.lib.gz"
POWERCELLS = ROOT / "tests" / "data" / "liberty" / "power_cells.lib"
PERIOD_NS = 10

CASES = {
    "demo_sky130": {"source": "examples/demo.v", "top": "demo", "liberty": SKY130, "cycles": 400},
    "openlane_sky130": {"source": "tests/conformance/designs/counter_en.v", "top": "counter_en",
                        "liberty": SKY130, "cycles": 400, "openlane": True},
    "demo_powercells": {"source": "examples/demo.v", "top": "demo", "liberty": POWERCELLS, "cycles": 400},
}


def find_sta(given: str | None = None) -> str | None:
    for candidate in (given, os.environ.get("KORVEL_STA"), shutil.which("sta"),
                      str(ROOT / "build" / "opensta" / "OpenSTA" / "build" / "sta")):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


def plain_liberty(path: Path, tmp: Path) -> Path:
    """The library as plain text (OpenSTA and Yosys read it so)."""
    if path.suffix != ".gz":
        return path
    out = tmp / path.stem
    if not out.exists():
        out.write_bytes(gzip.decompress(path.read_bytes()))
    return out


def config(netlist: Path, top: str):
    import korvel

    ports = json.loads(netlist.read_text())["modules"][top]["ports"]
    cfg = {}
    for name in ports:
        if name in ("clk",):
            cfg[name] = korvel.PortConfig(clock=True, polarity=1)
        elif name in ("rst", "reset"):
            cfg[name] = korvel.PortConfig(reset=True, polarity=1)
    return cfg


def simulate(case: str, cycles: int | None = None, seed: int = 1):
    """The case's design after one reset cycle and its random cycles."""
    import korvel

    spec = CASES[case]
    d = DATA / case
    top = spec["top"]
    netlist = d / f"{top}.json"
    design = korvel.HardwareDesign(str(netlist), str(d / f"{top}.torder"), config(netlist, top),
                                   liberty=str(spec["liberty"]))
    ports = json.loads(netlist.read_text())["modules"][top]["ports"]
    inputs = [(n, len(p["bits"])) for n, p in sorted(ports.items())
              if p["direction"] == "input" and n not in ("clk", "rst", "reset")]
    rng = random.Random(seed)
    design.eval_reset_clocked(1)
    for _ in range(spec["cycles"] if cycles is None else cycles):
        for name, width in inputs:
            setattr(design.ports, name, rng.getrandbits(width))
        design.eval_clocked(1)
    return design


def run_sta(sta: str, case: str, design, tmp: Path, tc: str = "all", spef: Path | None = None) -> dict:
    """OpenSTA's report of the design's activity: {"groups": {...}, "instances": {...}, "annotated": N}."""
    import korvel

    spec = CASES[case]
    top = spec["top"]
    saif = tmp / f"{case}.saif"
    scope = korvel.write_saif(design, saif, period=f"{PERIOD_NS}ns", tc=tc)
    lib = plain_liberty(Path(spec["liberty"]), tmp)
    groups_json, insts_json = tmp / "groups.json", tmp / "insts.json"
    script = tmp / f"{case}.tcl"
    script.write_text("\n".join([
        f"read_liberty {lib}",
        f"read_verilog {DATA / case / (top + '.v')}",
        f"link_design {top}",
        "set_cmd_units -time ns",   # else -period is in the library's time unit (ps for power_cells)
        f"create_clock -name clk -period {PERIOD_NS} [get_ports clk]",
        *([f"read_spef {spef}"] if spef else []),
        f"read_saif -scope {scope} {saif}",
        f"report_power -format json -digits 8 > {groups_json}",
        f"report_power -instances [get_cells *] -format json -digits 8 > {insts_json}",
        "exit", ""]))
    run = subprocess.run([sta, "-no_init", "-no_splash", "-exit", str(script)],
                         capture_output=True, text=True, check=False)
    if run.returncode != 0 or not insts_json.exists():
        raise RuntimeError(f"OpenSTA failed on {case}:\n{run.stdout}\n{run.stderr}")
    annotated = re.search(r"Annotated (\d+) pin activities", run.stdout + run.stderr)
    groups = json.loads(groups_json.read_text())
    # OpenSTA writes escaped instance names as they are (`u0\[3\]`): not JSON escapes.
    insts = json.loads(insts_json.read_text().replace("\\", "\\\\"))
    for inst in insts:
        inst["name"] = re.sub(r"\\(.)", r"\1", inst["name"])
    return {"annotated": int(annotated.group(1)) if annotated else 0,
            "groups": groups, "instances": insts}


def _spef_name(name: str) -> str:
    return re.sub(r"([^A-Za-z0-9_])", r"\\\1", name)


def write_spef(case: str, tmp: Path) -> Path:
    """A SPEF for the case's Verilog netlist: every signal net a made-up
    capacitance (0.5 to 5 fF, from its name) at its driver, tied to each load
    by a 1 mOhm resistor, as a flow's extraction gives it in shape."""
    import hashlib

    from korvel.netlist_flow import liberty_text, read_liberty_cells

    spec = CASES[case]
    top = spec["top"]
    cells = read_liberty_cells(liberty_text(plain_liberty(Path(spec["liberty"]), tmp)))
    text = (DATA / case / f"{top}.v").read_text()
    nets: dict[str, list[tuple[str, str]]] = {}   # net -> [(node, I/O)], driver first
    ident = r"(?:\\\S+ |[A-Za-z_][A-Za-z0-9_$]*(?:\[\d+\])?)"
    for m in re.finditer(r"^\s*(\w+)\s+(" + ident + r")\s*\((.*?)\);", text, re.M | re.S):
        ctype, inst, body = m.group(1), m.group(2).strip().lstrip("\\"), m.group(3)
        lib = cells.get(ctype)
        if lib is None:
            continue
        for pm in re.finditer(r"\.(\w+)\(\s*(" + ident + r")\s*\)", body):
            pin, net = pm.group(1), pm.group(2).strip().lstrip("\\")
            if pin not in lib.pins:
                continue
            node = f"{_spef_name(inst)}:{pin}"
            entry = (node, "O" if lib.pins[pin][0] == "output" else "I")
            nets.setdefault(net, []).insert(0, entry) if entry[1] == "O" else nets.setdefault(net, []).append(entry)
    ports = {}
    for m in re.finditer(r"^\s*(input|output)\s+(?:\[(\d+):(\d+)\]\s+)?(\w+)\s*;", text, re.M):
        names = [m.group(4)] if m.group(2) is None else [f"{m.group(4)}[{i}]" for i in range(int(m.group(3)), int(m.group(2)) + 1)]
        for n in names:
            ports[n] = "I" if m.group(1) == "input" else "O"
    lines = ['*SPEF "IEEE 1481-1998"', f'*DESIGN "{top}"', '*DATE "today"', '*VENDOR "korvel"',
             '*PROGRAM "power_reference.py"', '*VERSION "1"', '*DESIGN_FLOW "PIN_CAP NONE"', "*DIVIDER /",
             "*DELIMITER :", "*BUS_DELIMITER [ ]", "*T_UNIT 1 NS", "*C_UNIT 1 PF", "*R_UNIT 1 OHM", "*L_UNIT 1 HENRY", ""]
    for net, conns in sorted(nets.items()):
        if net in ("vccd1", "vssd1") or net.startswith("tie_"):
            continue
        port = net in ports
        if port and ports[net] == "I":
            conns = [(net, "I")] + conns     # the port drives the net
        elif port:
            conns = conns + [(net, "O")]
        if len(conns) < 2:
            continue
        cap = 0.0005 + int(hashlib.sha256(net.encode()).hexdigest()[:6], 16) % 4500 * 1e-6
        name = net if port else _spef_name(net)
        lines += [f"*D_NET {name} {cap:.6f}", "*CONN"]
        for node, d in conns:
            lines.append(f"*P {node} {d}" if ":" not in node else f"*I {node} {d}")
        lines += ["*CAP", f"1 {conns[0][0]} {cap:.6f}", "*RES"]
        lines += [f"{k} {conns[0][0]} {node} 0.001" for k, (node, _) in enumerate(conns[1:], 1)]
        lines += ["*END", ""]
    out = tmp / f"{top}.spef"
    out.write_text("\n".join(lines))
    return out


def spef_of(case: str) -> Path | None:
    """The case's SPEF (the OpenLane-shaped case has one), or None."""
    path = DATA / case / f"{CASES[case]['top']}.spef"
    return path if path.exists() else None


def prepare(case: str, tmp: Path) -> None:
    """Writes the case's netlist files into tests/data/power/<case>/."""
    import korvel

    spec = CASES[case]
    d = DATA / case
    d.mkdir(parents=True, exist_ok=True)
    lib = plain_liberty(Path(spec["liberty"]), tmp)
    top = spec["top"]
    out = korvel.synth(ROOT / spec["source"], top, flavour="liberty", liberty=lib, out_dir=tmp / "synth")
    if spec.get("openlane"):
        sys.path.insert(0, str(ROOT / "tests" / "conformance"))
        import sky130

        pnl = tmp / f"{top}.pnl.v"
        pnl.write_text(sky130.openlane_netlist(out.netlist, top))
        out = korvel.synth([pnl], top, flavour="netlist", liberty=lib, out_dir=tmp / "pnl", cache_dir=tmp / "cache")
        shutil.copy(pnl, d / f"{top}.v")   # OpenSTA reads the flow's own netlist
    else:
        shutil.copy(out.verilog, d / f"{top}.v")
    shutil.copy(out.netlist, d / f"{top}.json")
    shutil.copy(out.order, d / f"{top}.torder")
    if spec.get("openlane"):
        shutil.copy(write_spef(case, tmp), d / f"{top}.spef")


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sta")
    ap.add_argument("--keep-netlists", action="store_true", help="regenerate only the reports")
    ap.add_argument("cases", nargs="*", default=list(CASES))
    args = ap.parse_args()
    sta = find_sta(args.sta)
    if sta is None:
        print("needs OpenSTA: --sta, $KORVEL_STA or sta on PATH", file=sys.stderr)
        return 1
    version = subprocess.run([sta, "-version"], capture_output=True, text=True).stdout.strip()
    for case in args.cases:
        with tempfile.TemporaryDirectory(prefix="korvel-power-") as tmp:
            tmp = Path(tmp)
            if not args.keep_netlists:
                prepare(case, tmp)
            design = simulate(case)
            reference = {"sta_version": version, "period_ns": PERIOD_NS, "cycles": CASES[case]["cycles"],
                         "tc": {tc: run_sta(sta, case, design, tmp, tc) for tc in ("all", "functional")}}
            spef = spef_of(case)
            if spef is not None:
                reference["spef"] = run_sta(sta, case, design, tmp, "all", spef=spef)
            (DATA / case / "reference.json").write_text(json.dumps(reference, indent=1, sort_keys=True) + "\n")
            g = reference["tc"]["all"]["groups"]
            print(f"{case}: {reference['tc']['all']['annotated']} pins annotated; {json.dumps(g)[:200]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
