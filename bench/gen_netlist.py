#!/usr/bin/env python3
"""Generates a large, simulatable, Yosys-style gate-level netlist and its order file.

The design looks like the output of `synth; flatten -scopename; write_json` on a
pipelined datapath: Yosys gate cells ($_AND_ ... $_OAI3_, $_MUX_) arranged in
logic levels between $_DFF_P_ registers clocked by the port "clk", cells spread
over a small instance hierarchy (with "scopename", "src" and a few "hdlname"
attributes and $scopeinfo cells), hidden abc wires and named registers among the
net names, a couple of small extra modules, and the Yosys JSON layout (two-space
indentation, `"bits": [ 2, 3 ]`).

Every combinational input is driven by an input port, a flip-flop output or a cell
of an earlier logic level, so the combinational cells form a DAG in generation
order; flip-flop outputs feed back.  The logic depth between registers is bounded
(--depth), as in a real pipelined design.  The order file lists the cells the way
Yosys's `torder` does, drivers before the cells they feed, each flip-flop right
after the driver of its D input.

    python3 bench/gen_netlist.py                    # >= 100 MB, bench/data/large.json
    python3 bench/gen_netlist.py --cells 50000 --out bench/data/small.json
"""

from __future__ import annotations

import argparse
import os
import random
import sys

# Default size: 200 k cells, a netlist file of about 110 MB.
DEFAULT_CELLS = 200_000

# (type, input pins); the output pin is Y.  Weights roughly follow abc's output.
GATES = [
    ("$_AND_", "AB", 14),
    ("$_OR_", "AB", 9),
    ("$_XOR_", "AB", 8),
    ("$_NAND_", "AB", 12),
    ("$_NOR_", "AB", 8),
    ("$_XNOR_", "AB", 5),
    ("$_NOT_", "A", 10),
    ("$_MUX_", "ABS", 9),
    ("$_ANDNOT_", "AB", 10),
    ("$_ORNOT_", "AB", 7),
    ("$_AOI3_", "ABC", 4),
    ("$_OAI3_", "ABC", 4),
]

SCOPES = [
    "u_core",
    "u_core u_alu",
    "u_core u_alu u_add",
    "u_core u_alu u_shift",
    "u_core u_dec",
    "u_core u_pipe",
    "u_core u_regs",
    "u_mem_ctrl",
    "u_mem_ctrl u_fifo",
    "u_mem_ctrl u_arb",
    "u_io",
    "u_io u_uart",
]

SOURCE_FILES = ["core.v", "alu.v", "adder.v", "shifter.v", "decode.v", "pipe.v", "regs.v",
                "mem_ctrl.v", "fifo.v", "arbiter.v", "io.v", "uart.v"]

ONE = '"00000000000000000000000000000001"'


def jstr(s: str) -> str:
    """A JSON string literal (names contain backslashes but nothing else to escape)."""
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def bits_text(bits) -> str:
    return "[ " + ", ".join(str(b) if isinstance(b, int) else '"' + b + '"' for b in bits) + " ]"


def flatten_prefix(scope: str) -> str:
    """The Yosys flatten prefix of an instance path, e.g. $flatten\\u_core.\\u_alu."""
    return "$flatten" + "".join("\\" + part + "." for part in scope.split(" "))


class Builder:
    def __init__(self, args):
        self.rng = random.Random(args.seed)
        self.args = args
        self.next_net = 2
        self.cells = {}  # name -> JSON text of the record (without the name)
        self.netnames = {}  # name -> JSON text
        self.order = []  # cell names in data-flow order
        self.ports = {}  # name -> (direction, bits)

    def nets(self, n):
        first = self.next_net
        self.next_net += n
        return list(range(first, first + n))

    @staticmethod
    def record(indent, fields):
        pad = " " * indent
        inner = " " * (indent + 2)
        return "{\n" + ",\n".join(inner + f for f in fields) + "\n" + pad + "}"

    @staticmethod
    def obj(indent, items):
        pad = " " * indent
        if not items:
            return "{\n" + pad + "}"
        inner = " " * (indent + 2)
        return "{\n" + ",\n".join(inner + jstr(k) + ": " + v for k, v in items) + "\n" + pad + "}"

    def add_cell(self, name, ctype, attrs, pins, parameters=()):
        """pins: list of (pin, direction, bits), written in pin order."""
        pins = sorted(pins)
        hide = 1 if name.startswith("$") else 0
        self.cells[name] = self.record(8, [
            f'"hide_name": {hide}',
            f'"type": {jstr(ctype)}',
            '"parameters": ' + self.obj(10, list(parameters)),
            '"attributes": ' + self.obj(10, sorted(attrs)),
            '"port_directions": ' + self.obj(10, [(p, jstr(d)) for p, d, _ in pins]),
            '"connections": ' + self.obj(10, [(p, bits_text(b)) for p, _, b in pins]),
        ])

    def add_netname(self, name, bits, attrs, upto=False, signed=False):
        hide = 1 if name.startswith("$") else 0
        fields = [f'"hide_name": {hide}', '"bits": ' + bits_text(bits)]
        if upto:
            fields.append('"upto": 1')
        if signed:
            fields.append('"signed": 1')
        fields.append('"attributes": ' + self.obj(10, sorted(attrs)))
        self.netnames[name] = self.record(8, fields)

    def src(self, scope_index, line=None):
        rng = self.rng
        line = line if line is not None else rng.randint(5, 900)
        col = rng.randint(3, 40)
        return jstr(f"{SOURCE_FILES[scope_index % len(SOURCE_FILES)]}:{line}.{col}-{line}.{col + rng.randint(5, 60)}")

    def build(self):
        args, rng = self.args, self.rng
        total = args.cells
        n_ff = max(8, total * args.ff_percent // 100)
        n_comb = max(1, total - n_ff)
        depth = max(1, min(args.depth, n_comb))

        # Ports and sources.
        clk = self.nets(1)[0]
        self.ports["clk"] = ("input", [clk])
        self.add_netname("clk", [clk], [("src", jstr("top.v:3.14-3.17"))])
        sources = []
        for p in range(args.inputs):
            bits = self.nets(32)
            name = f"in_data{p}"
            self.ports[name] = ("input", bits)
            self.add_netname(name, bits, [("src", jstr(f"top.v:{4 + p}.21-{4 + p}.30"))])
            sources.extend(bits)
        ff_q = self.nets(n_ff)
        # Registers: runs of 8 to 32 flip-flops in one scope, named as RTL registers.
        registers = []  # (scope index, name, first ff, width)
        i = 0
        while i < n_ff:
            width = min(n_ff - i, rng.choice((8, 16, 16, 32, 32, 24, 12)))
            scope_index = (i * len(SCOPES)) // n_ff
            registers.append((scope_index, f"r{len(registers)}_q", i, width))
            i += width
        ff_scope = [0] * n_ff
        for scope_index, reg, first, width in registers:
            scope = SCOPES[scope_index]
            path = scope.replace(" ", ".")
            self.add_netname(f"{path}.{reg}", ff_q[first:first + width],
                             [("hdlname", jstr(f"{scope} {reg}")), ("src", self.src(scope_index))])
            for k in range(first, first + width):
                ff_scope[k] = scope_index
        # Sources are interleaved so that every slice of the datapath sees ports and registers.
        sources = sources + ff_q
        rng.shuffle(sources)

        # Combinational cells in logic levels; level l reads level l-1 (near the same
        # relative position, like bit slices), earlier levels and the sources.
        levels = []  # list of lists of output nets
        per_level = [n_comb // depth + (1 if l < n_comb % depth else 0) for l in range(depth)]
        gate_table = [g for g in GATES for _ in range(g[2])]
        pass_id = 41235
        counter = 0

        def near(pool, rel, spread=48):
            if not pool:
                return rng.choice(sources)
            centre = int(rel * len(pool))
            return pool[min(len(pool) - 1, max(0, centre + rng.randint(-spread, spread)))]

        driver_of = {}  # net -> index in self.order of its driving cell
        for level, count in enumerate(per_level):
            outs = self.nets(count)
            prev = levels[-1] if levels else None
            for j in range(count):
                rel = j / count
                ctype, pins, _ = rng.choice(gate_table)
                inputs = []
                for k, pin in enumerate(pins):
                    r = rng.random()
                    if prev is None or (k > 0 and r < 0.2):
                        net = near(sources, rel, 256)
                    elif k == 0 or r < 0.75:
                        net = near(prev, rel)
                    else:
                        net = near(levels[rng.randrange(len(levels))], rel, 256)
                    if r > 0.9995:
                        net = rng.choice("01")  # a constant, as abc occasionally leaves
                    inputs.append((pin, "input", [net]))
                y = outs[j]
                scope_index = min(len(SCOPES) - 1, int(rel * len(SCOPES)))
                scope = SCOPES[scope_index]
                kind = rng.random()
                attrs = []
                if kind < 0.15:
                    # A top-level abc cell: no scope, no attributes.
                    name = f"$abc${pass_id}$blif${pass_id}${counter}"
                elif kind < 0.75:
                    name = f"{flatten_prefix(scope)}$abc${pass_id + 1}$blif${pass_id + 1}${counter}"
                    attrs = [("scopename", jstr(scope))]
                elif kind < 0.97:
                    op = ctype.strip("$_").lower()
                    line = rng.randint(5, 900)
                    name = f"{flatten_prefix(scope)}${op}${SOURCE_FILES[scope_index]}:{line}${counter}"
                    attrs = [("scopename", jstr(scope)), ("src", self.src(scope_index, line))]
                else:
                    # A public cell name, as plain `flatten` keeps it.
                    local = f"g{counter}"
                    name = scope.replace(" ", ".") + "." + local
                    attrs = [("hdlname", jstr(f"{scope} {local}")), ("src", self.src(scope_index))]
                counter += 1
                self.add_cell(name, ctype, attrs, inputs + [("Y", "output", [y])])
                driver_of[y] = len(self.order)
                self.order.append(name)
                # Net names: most abc wires are named and hidden, a few carry RTL names.
                w = rng.random()
                if w < 0.35:
                    self.add_netname(f"$abc${pass_id}$new_n{y}", [y], [])
                elif w < 0.40:
                    self.add_netname(f"{scope.replace(' ', '.')}.t{y}", [y],
                                     [("hdlname", jstr(f"{scope} t{y}")), ("src", self.src(scope_index))])
            levels.append(outs)

        # Flip-flops: D from the deeper levels; each goes right after its D driver in the order.
        deep = [net for lvl in levels[len(levels) // 2:] for net in lvl]
        after = {}  # order index -> flip-flop names placed after it
        ff_serial = 151
        for k, q in enumerate(ff_q):
            d = near(deep, k / n_ff, 512)
            scope_index = ff_scope[k]
            scope = SCOPES[scope_index]
            name = f"{flatten_prefix(scope)}$auto$ff.cc:337:slice${ff_serial + k}"
            attrs = [("scopename", jstr(scope)), ("src", self.src(scope_index))]
            self.add_cell(name, "$_DFF_P_", attrs,
                          [("C", "input", [clk]), ("D", "input", [d]), ("Q", "output", [q])])
            after.setdefault(driver_of[d], []).append(name)

        order = []
        for idx, name in enumerate(self.order):
            order.append(name)
            order.extend(after.get(idx, ()))
        self.order = order

        # Outputs: 32-bit ports from the last level and from registers.
        last = levels[-1]
        for p in range(args.outputs):
            bits = [last[(p * 32 + b) % len(last)] if b % 4 else ff_q[(p * 97 + b) % n_ff] for b in range(32)]
            name = f"out_data{p}"
            self.ports[name] = ("output", bits)
            self.add_netname(name, bits, [("src", jstr(f"top.v:{40 + p}.22-{40 + p}.32"))])

        # An optional ring of inverters (an odd one never settles), listed mid-order.
        if args.ring:
            ring = self.nets(args.ring)
            names = []
            for k, y in enumerate(ring):
                name = f"u_ring.inv{k}"
                self.add_cell(name, "$_NOT_", [("src", jstr("ring.v:1.1-1.2"))],
                              [("A", "input", [ring[k - 1]]), ("Y", "output", [y])])
                names.append(name)
            self.add_netname("u_ring.n", ring, [])
            middle = len(self.order) // 2
            self.order[middle:middle] = names

        # $scopeinfo cells for the instance hierarchy (not in the order file).
        for s, scope in enumerate(SCOPES):
            parts = scope.split(" ")
            attrs = [("cell_module_not_derived", ONE), ("cell_src", self.src(s)),
                     ("module", jstr(parts[-1][2:])), ("module_src", jstr(f"{SOURCE_FILES[s]}:1.1-999.10"))]
            if len(parts) > 1:
                attrs.append(("hdlname", jstr(scope)))
            self.add_cell(".".join(parts), "$scopeinfo", attrs, [], [("TYPE", jstr("module"))])

    def module_text(self):
        ports = self.obj(6, [(n, self.record(8, [f'"direction": "{d}"', '"bits": ' + bits_text(b)]))
                             for n, (d, b) in self.ports.items()])
        cells = self.obj(6, sorted(self.cells.items()))
        netnames = self.obj(6, sorted(self.netnames.items()))
        attrs = self.obj(6, [("hdlname", jstr("top")), ("top", ONE), ("src", jstr("top.v:1.1-120.10"))])
        return ("{\n" + f'      "attributes": {attrs},\n      "ports": {ports},\n      "cells": {cells},\n'
                f'      "netnames": {netnames}\n    }}')


EXTRA_MODULES = '''    "sram_1rw_256x32": {
      "attributes": {
        "blackbox": "00000000000000000000000000000001",
        "src": "sram.v:1.1-12.10"
      },
      "parameter_default_values": {
        "DEPTH": "00000000000000000000000100000000",
        "WIDTH": "00000000000000000000000000100000"
      },
      "ports": {
        "clk": {
          "direction": "input",
          "bits": [ 2 ]
        },
        "addr": {
          "direction": "input",
          "bits": [ 3, 4, 5, 6, 7, 8, 9, 10 ]
        },
        "rdata": {
          "direction": "output",
          "bits": [ 11, 12, 13, 14 ],
          "upto": 1
        }
      },
      "cells": {
      },
      "netnames": {
        "addr": {
          "hide_name": 0,
          "bits": [ 3, 4, 5, 6, 7, 8, 9, 10 ],
          "attributes": {
            "src": "sram.v:3.21-3.25"
          }
        }
      }
    },
    "sync2": {
      "attributes": {
        "keep_hierarchy": "00000000000000000000000000000001",
        "src": "sync.v:1.1-9.10"
      },
      "ports": {
        "clk": {
          "direction": "input",
          "bits": [ 2 ]
        },
        "d": {
          "direction": "input",
          "bits": [ 3 ]
        },
        "q": {
          "direction": "output",
          "bits": [ 4 ]
        }
      },
      "cells": {
        "$auto$ff.cc:337:slice$9": {
          "hide_name": 1,
          "type": "$_DFF_P_",
          "parameters": {
          },
          "attributes": {
            "src": "sync.v:6.3-7.20"
          },
          "port_directions": {
            "C": "input",
            "D": "input",
            "Q": "output"
          },
          "connections": {
            "C": [ 2 ],
            "D": [ 3 ],
            "Q": [ 5 ]
          }
        },
        "$auto$ff.cc:337:slice$10": {
          "hide_name": 1,
          "type": "$_DFF_P_",
          "parameters": {
          },
          "attributes": {
            "src": "sync.v:6.3-7.20"
          },
          "port_directions": {
            "C": "input",
            "D": "input",
            "Q": "output"
          },
          "connections": {
            "C": [ 2 ],
            "D": [ 5 ],
            "Q": [ 4 ]
          }
        }
      },
      "netnames": {
        "meta": {
          "hide_name": 0,
          "bits": [ 5 ],
          "attributes": {
            "src": "sync.v:4.7-4.11"
          }
        }
      }
    }'''


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cells", type=int, default=DEFAULT_CELLS, help="number of cells (default %(default)s, >= 100 MB)")
    ap.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "data", "large.json"),
                    help="netlist path (default %(default)s)")
    ap.add_argument("--order", default=None, help="order file path (default: the netlist path with .order)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--depth", type=int, default=24, help="logic levels between registers (default %(default)s)")
    ap.add_argument("--ff-percent", type=int, default=8, help="share of flip-flops among the cells, in percent")
    ap.add_argument("--inputs", type=int, default=8, help="number of 32-bit input ports besides clk")
    ap.add_argument("--outputs", type=int, default=8, help="number of 32-bit output ports")
    ap.add_argument("--ring", type=int, default=0, help="add a ring of this many inverters (odd: oscillates)")
    args = ap.parse_args(argv)
    if args.cells < 16:
        ap.error("--cells must be at least 16")
    order_path = args.order or os.path.splitext(args.out)[0] + ".order"

    b = Builder(args)
    b.build()
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w") as f:
        f.write('{\n  "creator": "Yosys 0.70 (korvel bench/gen_netlist.py, seed %d)",\n  "modules": {\n' % args.seed)
        f.write('    "top": ' + b.module_text() + ",\n")
        f.write(EXTRA_MODULES + "\n  }\n}\n")
    with open(order_path, "w") as f:
        f.write("\n6. Executing TORDER pass (print cells in topological order).\nmodule top\n")
        for name in b.order:
            f.write("  cell " + name + "\n")
    size = os.path.getsize(args.out)
    print(f"{args.out}: {len(b.cells)} cells, {len(b.netnames)} net names, {size / 1e6:.1f} MB; order file {order_path}",
          file=sys.stderr)


if __name__ == "__main__":
    main()
