"""The conformance designs on the SkyWater sky130_fd_sc_hd cells, and netlists in the
shape OpenLane writes them.

- `mapped(design)`: the design synthesised onto the library by `korvel.synth`
  (``synth``, ``dfflibmap -liberty``, ``abc -liberty``), cached.
- `openlane_netlist(netlist_json, top)`: a mapped netlist rewritten as the final
  netlist of a place-and-route run (``*.pnl.v``): supply ports ``vccd1``/``vssd1``
  and VPWR/VGND/VPB/VNB on every cell, a clock tree of clkbuf/clkinv cells between
  the clock port and the flip-flops, fill, tap, decap and antenna cells, constants
  from ``conb_1`` tie cells, OpenLane's ``_NNN_`` names and escaped names
  (``\\state_reg[3]``), and output ports driven through ``assign``.
- `icarus_outputs`: a netlist over library cells simulated in Icarus Verilog, the
  cells' models being Yosys's reading of their Liberty groups (``read_liberty``
  then ``write_verilog``).

Run: python tests/conformance/sky130.py DESIGN OUT.v [LIBERTY]   (writes the OpenLane-shaped netlist;
the library defaults to $KORVEL_SKY130_LIB, else the copy under tests/data/liberty/sky130)
"""

from __future__ import annotations

import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

import reference

HERE = pathlib.Path(__file__).resolve().parent
LIBERTY = pathlib.Path(os.environ.get("KORVEL_SKY130_LIB", HERE.parent / "data" / "liberty" / "sky130"
                                      / "sky130_fd_sc_hd__tt_025C_1v80.lib.gz"))
PREFIX = "sky130_fd_sc_hd__"
POWER = ".VGND(vssd1), .VNB(vssd1), .VPB(vccd1), .VPWR(vccd1)"
# Output pins of the library's flip-flops: where the clock tree ends.
CLOCK_PINS = ("CLK", "CLK_N", "GATE", "GATE_N")


def mapped(design: str, cache_dir: pathlib.Path | None = None):
    """`korvel.synth`'s result for `design` mapped onto sky130_fd_sc_hd."""
    import korvel
    return korvel.synth(HERE / "designs" / f"{design}.v", design, flavour="liberty",
                        liberty=LIBERTY, yosys=os.environ.get("YOSYS", "yosys"), cache_dir=cache_dir)


def _v(name: str) -> str:
    return name if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name) else f"\\{name} "


def openlane_netlist(netlist_json: pathlib.Path, top: str) -> str:
    """The netlist of `top` (library cells only) in the shape of OpenLane's ``*.pnl.v``."""
    module = json.loads(pathlib.Path(netlist_json).read_text())["modules"][top]
    ports = module["ports"]
    # Verilog expression of every net: input port bits, else a wire of OpenLane's naming.
    names: dict[int, str] = {}
    wires: list[str] = []
    assigns: list[str] = []

    def bit_of(pname: str, port: dict, i: int) -> str:
        return _v(pname) if len(port["bits"]) == 1 else f"{_v(pname)}[{i}]"

    for pname, port in ports.items():
        if port["direction"] == "input":
            for i, b in enumerate(port["bits"]):
                names[b] = bit_of(pname, port, i)

    def net(b) -> str:
        if isinstance(b, str):
            return f"tie_{'hi' if b == '1' else 'lo'}"
        if b not in names:
            # Every fifth wire escaped, as OpenLane writes the nets named after registers.
            wires.append(f"_{len(wires):03d}_" if len(wires) % 5 else f"\\net.q[{len(wires)}] ")
            names[b] = wires[-1]
        return names[b]

    clock = "clk" if "clk" in ports else None
    clock_bit = ports["clk"]["bits"][0] if clock else None
    lines, leaves = [], ["clknet_1_0__leaf_clk", "clknet_1_1__leaf_clk"]
    flops = 0
    for index, (cname, cell) in enumerate(module["cells"].items()):
        ctype = cell["type"]
        if not ctype.startswith(PREFIX):
            raise ValueError(f"{cname}: `{ctype}` is no sky130_fd_sc_hd cell")
        conns = []
        storage = any(p in cell["connections"] for p in CLOCK_PINS)
        for pin, bits in sorted(cell["connections"].items()):
            (b,) = bits
            if storage and pin in CLOCK_PINS and b == clock_bit:
                conns.append(f".{pin}({leaves[flops % 2]})")
            else:
                conns.append(f".{pin}({net(b)})")
        if storage:
            name = f"\\state_reg[{flops}] "
            flops += 1
        else:
            name = f"_{index + 500}_"
        lines.append(f"  {ctype} {name} ({', '.join(conns)}, {POWER});")
        if index % 7 == 3:
            first = next(iter(cell["connections"].values()))[0]
            lines.append(f"  {PREFIX}diode_2 ANTENNA_{index} (.DIODE({net(first)}), {POWER});")
    for pname, port in ports.items():
        if port["direction"] != "output":
            continue
        for i, b in enumerate(port["bits"]):
            assigns.append(f"  assign {bit_of(pname, port, i)} = {net(b)};")

    head = [f"module {top} ({', '.join(['vccd1', 'vssd1', *ports])});",
            "  inout vccd1;", "  inout vssd1;"]
    for pname, port in ports.items():
        width = f" [{len(port['bits']) - 1}:0]" if len(port["bits"]) > 1 else ""
        head.append(f"  {port['direction']}{width} {_v(pname)};")
    head += [f"  wire {w};" for w in wires]
    head += ["  wire tie_hi;", "  wire tie_lo;", "  wire clknet_0_clk;", "  wire clknet_inv_clk;",
             *(f"  wire {leaf};" for leaf in leaves)]
    body = [f"  {PREFIX}conb_1 TIE_0 (.HI(tie_hi), .LO(tie_lo), {POWER});"]
    if clock:
        body += [
            f"  {PREFIX}clkbuf_16 clkbuf_0_clk (.A(clk), .X(clknet_0_clk), {POWER});",
            f"  {PREFIX}clkbuf_4 clkbuf_1_0__f_clk (.A(clknet_0_clk), .X({leaves[0]}), {POWER});",
            f"  {PREFIX}clkinv_2 clkinv_1_1_a (.A(clknet_0_clk), .Y(clknet_inv_clk), {POWER});",
            f"  {PREFIX}clkinv_4 clkinv_1_1_b (.A(clknet_inv_clk), .Y({leaves[1]}), {POWER});",
        ]
    physical = [
        f"  {PREFIX}tapvpwrvgnd_1 TAP_0 (.VGND(vssd1), .VPWR(vccd1));",
        f"  {PREFIX}tapvpwrvgnd_1 TAP_1 (.VGND(vssd1), .VPWR(vccd1));",
        f"  {PREFIX}fill_1 FILLER_0_3 ({POWER});",
        f"  {PREFIX}fill_2 FILLER_1_7 ({POWER});",
        f"  {PREFIX}decap_12 FILLER_0_12 ({POWER});",
        f"  {PREFIX}decap_3 PHY_0 ({POWER});",
    ]
    return "\n".join(head + body + lines + physical + assigns + ["endmodule", ""])


def library_subset(cells: set[str]) -> str:
    """Liberty text of the library header and the groups of `cells` only (Yosys's
    ``read_liberty`` refuses some of the library's other cells)."""
    from korvel.synthesis import _groups, liberty_text
    text = liberty_text(LIBERTY)
    parts, pos = [], 0
    for name, _, start, end in _groups(text, "cell"):
        parts.append(text[pos:start])
        if name in cells:
            parts.append(text[start:end])
        pos = end
    parts.append(text[pos:])
    return "".join(parts)


def icarus_outputs(netlist: pathlib.Path, top: str, design: str, run: dict) -> dict[str, list[int]]:
    """The outputs per cycle of netlist `netlist` (a Verilog file whose top is `top`, the
    design's ports) replaying a trace run in Icarus; -1 for an undefined value."""
    ports = reference.ports_of(design)
    outs = [n for n, d, _ in ports if d == "output"]
    stim = {name: [int(v, 16) for v in vals] for name, vals in run["inputs"].items()}
    used = set(re.findall(rf"\b({PREFIX}\w+)\s", pathlib.Path(netlist).read_text()))
    with tempfile.TemporaryDirectory(prefix="korvel-sky130-") as tmp:
        lib = pathlib.Path(tmp) / "cells.lib"
        lib.write_text(library_subset(used))
        models = pathlib.Path(tmp) / "cells.v"
        subprocess.run(["yosys", "-q", "-p", f"read_liberty {lib}; write_verilog -noattr {models}"],
                       check=True, env=reference.TOOL_ENV)
        # Yosys's gate models too: cells dfflibmap left unmapped stay Yosys cells.
        rows = reference.run_testbench(design, ports, stim, run["cycles"],
                                       [netlist, models, pathlib.Path("/usr/share/yosys/simcells.v")])
    return {n: [int(r[k], 16) if all(c in "0123456789abcdef" for c in r[k]) else -1 for r in rows]
            for k, n in enumerate(outs)}


if __name__ == "__main__":
    if len(sys.argv) > 3:
        LIBERTY = pathlib.Path(sys.argv[3])
    result = mapped(sys.argv[1])
    pathlib.Path(sys.argv[2]).write_text(openlane_netlist(result.netlist, sys.argv[1]))
