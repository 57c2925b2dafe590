"""Writes tests/data/asap7_functions.lib: a Liberty library describing the ASAP7
cell functions korvel simulates, with areas but no timing.

Only what the mapping passes need is there: pin directions, Boolean functions,
the flip-flop group of DFFHQN and the tie cells.  One drive strength per
function is listed; the areas roughly follow transistor counts so that ABC
prefers one complex inverting gate over a chain of simple ones.  The same
table (`CELLS`) is the reference the conformance tests evaluate every cell
kind against.

Run: python tests/conformance/make_liberty.py
"""

from __future__ import annotations

import pathlib

SUFFIX = "_ASAP7_75t_R"
LIB_PATH = pathlib.Path(__file__).resolve().parents[1] / "data" / "asap7_functions.lib"

# (kind, cell name without suffix, inputs, {output: Liberty function})
CELLS = [
    ('BUF', 'BUFx2', ['A'], {'Y': 'A'}),
    ('INV', 'INVx1', ['A'], {'Y': '!A'}),
    ('AND2', 'AND2x2', ['A', 'B'], {'Y': 'A*B'}),
    ('AND3', 'AND3x1', ['A', 'B', 'C'], {'Y': 'A*B*C'}),
    ('AND4', 'AND4x1', ['A', 'B', 'C', 'D'], {'Y': 'A*B*C*D'}),
    ('AND5', 'AND5x1', ['A', 'B', 'C', 'D', 'E'], {'Y': 'A*B*C*D*E'}),
    ('NAND2', 'NAND2x1', ['A', 'B'], {'Y': '!(A*B)'}),
    ('NAND3', 'NAND3x1', ['A', 'B', 'C'], {'Y': '!(A*B*C)'}),
    ('NAND4', 'NAND4xp25', ['A', 'B', 'C', 'D'], {'Y': '!(A*B*C*D)'}),
    ('NAND5', 'NAND5xp2', ['A', 'B', 'C', 'D', 'E'], {'Y': '!(A*B*C*D*E)'}),
    ('OR2', 'OR2x2', ['A', 'B'], {'Y': 'A+B'}),
    ('OR3', 'OR3x1', ['A', 'B', 'C'], {'Y': 'A+B+C'}),
    ('OR4', 'OR4x1', ['A', 'B', 'C', 'D'], {'Y': 'A+B+C+D'}),
    ('OR5', 'OR5x1', ['A', 'B', 'C', 'D', 'E'], {'Y': 'A+B+C+D+E'}),
    ('NOR2', 'NOR2x1', ['A', 'B'], {'Y': '!(A+B)'}),
    ('NOR3', 'NOR3x1', ['A', 'B', 'C'], {'Y': '!(A+B+C)'}),
    ('NOR4', 'NOR4xp25', ['A', 'B', 'C', 'D'], {'Y': '!(A+B+C+D)'}),
    ('NOR5', 'NOR5xp2', ['A', 'B', 'C', 'D', 'E'], {'Y': '!(A+B+C+D+E)'}),
    ('XOR2', 'XOR2x1', ['A', 'B'], {'Y': 'A^B'}),
    ('XNOR2', 'XNOR2x1', ['A', 'B'], {'Y': '!(A^B)'}),
    ('MAJ', 'MAJx2', ['A', 'B', 'C'], {'Y': '(A*B)+(A*C)+(B*C)'}),
    ('MAJI', 'MAJIxp5', ['A', 'B', 'C'], {'Y': '!((A*B)+(A*C)+(B*C))'}),
    ('FA', 'FAx1', ['A', 'B', 'CI'], {'SN': '!(A^B^CI)', 'CON': '!((A*B)+(A*CI)+(B*CI))'}),
    ('HA', 'HAxp5', ['A', 'B'], {'SN': '!(A^B)', 'CON': '!(A*B)'}),
    ('TIEHI', 'TIEHIx1', [], {'H': '1'}),
    ('TIELO', 'TIELOx1', [], {'L': '0'}),
    ('DFFHQN', 'DFFHQNx1', ['CLK', 'D'], {'QN': 'IQN'}),
    ('A2O1A1I', 'A2O1A1Ixp33', ['A1', 'A2', 'B', 'C'], {'Y': '!(((A1*A2)+B)*C)'}),
    ('A2O1A1O1I', 'A2O1A1O1Ixp25', ['A1', 'A2', 'B', 'C', 'D'], {'Y': '!((((A1*A2)+B)*C)+D)'}),
    ('O2A1O1I', 'O2A1O1Ixp33', ['A1', 'A2', 'B', 'C'], {'Y': '!(((A1+A2)*B)+C)'}),
    ('AO21', 'AO21x1', ['A1', 'A2', 'B'], {'Y': '(A1*A2)+B'}),
    ('AO22', 'AO22x1', ['A1', 'A2', 'B1', 'B2'], {'Y': '(A1*A2)+(B1*B2)'}),
    ('AO31', 'AO31x2', ['A1', 'A2', 'A3', 'B'], {'Y': '(A1*A2*A3)+B'}),
    ('AO32', 'AO32x1', ['A1', 'A2', 'A3', 'B1', 'B2'], {'Y': '(A1*A2*A3)+(B1*B2)'}),
    ('AO33', 'AO33x2', ['A1', 'A2', 'A3', 'B1', 'B2', 'B3'], {'Y': '(A1*A2*A3)+(B1*B2*B3)'}),
    ('AO211', 'AO211x2', ['A1', 'A2', 'B', 'C'], {'Y': '(A1*A2)+B+C'}),
    ('AO221', 'AO221x1', ['A1', 'A2', 'B1', 'B2', 'C'], {'Y': '(A1*A2)+(B1*B2)+C'}),
    ('AO222', 'AO222x2', ['A1', 'A2', 'B1', 'B2', 'C1', 'C2'], {'Y': '(A1*A2)+(B1*B2)+(C1*C2)'}),
    ('AO322', 'AO322x2', ['A1', 'A2', 'A3', 'B1', 'B2', 'C1', 'C2'], {'Y': '(A1*A2*A3)+(B1*B2)+(C1*C2)'}),
    ('AO331', 'AO331x1', ['A1', 'A2', 'A3', 'B1', 'B2', 'B3', 'C'], {'Y': '(A1*A2*A3)+(B1*B2*B3)+C'}),
    ('AO332', 'AO332x1', ['A1', 'A2', 'A3', 'B1', 'B2', 'B3', 'C1', 'C2'], {'Y': '(A1*A2*A3)+(B1*B2*B3)+(C1*C2)'}),
    ('AO333', 'AO333x1', ['A1', 'A2', 'A3', 'B1', 'B2', 'B3', 'C1', 'C2', 'C3'], {'Y': '(A1*A2*A3)+(B1*B2*B3)+(C1*C2*C3)'}),
    ('AOI21', 'AOI21x1', ['A1', 'A2', 'B'], {'Y': '!((A1*A2)+B)'}),
    ('AOI22', 'AOI22x1', ['A1', 'A2', 'B1', 'B2'], {'Y': '!((A1*A2)+(B1*B2))'}),
    ('AOI31', 'AOI31xp33', ['A1', 'A2', 'A3', 'B'], {'Y': '!((A1*A2*A3)+B)'}),
    ('AOI32', 'AOI32xp33', ['A1', 'A2', 'A3', 'B1', 'B2'], {'Y': '!((A1*A2*A3)+(B1*B2))'}),
    ('AOI33', 'AOI33xp33', ['A1', 'A2', 'A3', 'B1', 'B2', 'B3'], {'Y': '!((A1*A2*A3)+(B1*B2*B3))'}),
    ('AOI211', 'AOI211x1', ['A1', 'A2', 'B', 'C'], {'Y': '!((A1*A2)+B+C)'}),
    ('AOI221', 'AOI221x1', ['A1', 'A2', 'B1', 'B2', 'C'], {'Y': '!((A1*A2)+(B1*B2)+C)'}),
    ('AOI222', 'AOI222xp33', ['A1', 'A2', 'B1', 'B2', 'C1', 'C2'], {'Y': '!((A1*A2)+(B1*B2)+(C1*C2))'}),
    ('AOI311', 'AOI311xp33', ['A1', 'A2', 'A3', 'B', 'C'], {'Y': '!((A1*A2*A3)+B+C)'}),
    ('AOI321', 'AOI321xp33', ['A1', 'A2', 'A3', 'B1', 'B2', 'C'], {'Y': '!((A1*A2*A3)+(B1*B2)+C)'}),
    ('AOI322', 'AOI322xp5', ['A1', 'A2', 'A3', 'B1', 'B2', 'C1', 'C2'], {'Y': '!((A1*A2*A3)+(B1*B2)+(C1*C2))'}),
    ('AOI331', 'AOI331xp33', ['A1', 'A2', 'A3', 'B1', 'B2', 'B3', 'C1'], {'Y': '!((A1*A2*A3)+(B1*B2*B3)+C1)'}),
    ('AOI332', 'AOI332xp33', ['A1', 'A2', 'A3', 'B1', 'B2', 'B3', 'C1', 'C2'], {'Y': '!((A1*A2*A3)+(B1*B2*B3)+(C1*C2))'}),
    ('AOI333', 'AOI333xp33', ['A1', 'A2', 'A3', 'B1', 'B2', 'B3', 'C1', 'C2', 'C3'], {'Y': '!((A1*A2*A3)+(B1*B2*B3)+(C1*C2*C3))'}),
    ('OA21', 'OA21x2', ['A1', 'A2', 'B'], {'Y': '(A1+A2)*B'}),
    ('OA22', 'OA22x2', ['A1', 'A2', 'B1', 'B2'], {'Y': '(A1+A2)*(B1+B2)'}),
    ('OA31', 'OA31x2', ['A1', 'A2', 'A3', 'B1'], {'Y': '(A1+A2+A3)*B1'}),
    ('OA33', 'OA33x2', ['A1', 'A2', 'A3', 'B1', 'B2', 'B3'], {'Y': '(A1+A2+A3)*(B1+B2+B3)'}),
    ('OA211', 'OA211x2', ['A1', 'A2', 'B', 'C'], {'Y': '(A1+A2)*B*C'}),
    ('OA221', 'OA221x2', ['A1', 'A2', 'B1', 'B2', 'C'], {'Y': '(A1+A2)*(B1+B2)*C'}),
    ('OA222', 'OA222x2', ['A1', 'A2', 'B1', 'B2', 'C1', 'C2'], {'Y': '(A1+A2)*(B1+B2)*(C1+C2)'}),
    ('OA331', 'OA331x1', ['A1', 'A2', 'A3', 'B1', 'B2', 'B3', 'C1'], {'Y': '(A1+A2+A3)*(B1+B2+B3)*C1'}),
    ('OA332', 'OA332x1', ['A1', 'A2', 'A3', 'B1', 'B2', 'B3', 'C1', 'C2'], {'Y': '(A1+A2+A3)*(B1+B2+B3)*(C1+C2)'}),
    ('OA333', 'OA333x1', ['A1', 'A2', 'A3', 'B1', 'B2', 'B3', 'C1', 'C2', 'C3'], {'Y': '(A1+A2+A3)*(B1+B2+B3)*(C1+C2+C3)'}),
    ('OAI21', 'OAI21x1', ['A1', 'A2', 'B'], {'Y': '!((A1+A2)*B)'}),
    ('OAI22', 'OAI22x1', ['A1', 'A2', 'B1', 'B2'], {'Y': '!((A1+A2)*(B1+B2))'}),
    ('OAI31', 'OAI31xp33', ['A1', 'A2', 'A3', 'B'], {'Y': '!((A1+A2+A3)*B)'}),
    ('OAI32', 'OAI32xp33', ['A1', 'A2', 'A3', 'B1', 'B2'], {'Y': '!((A1+A2+A3)*(B1+B2))'}),
    ('OAI33', 'OAI33xp33', ['A1', 'A2', 'A3', 'B1', 'B2', 'B3'], {'Y': '!((A1+A2+A3)*(B1+B2+B3))'}),
    ('OAI211', 'OAI211xp5', ['A1', 'A2', 'B', 'C'], {'Y': '!((A1+A2)*B*C)'}),
    ('OAI221', 'OAI221xp5', ['A1', 'A2', 'B1', 'B2', 'C'], {'Y': '!((A1+A2)*(B1+B2)*C)'}),
    ('OAI222', 'OAI222xp33', ['A1', 'A2', 'B1', 'B2', 'C1', 'C2'], {'Y': '!((A1+A2)*(B1+B2)*(C1+C2))'}),
    ('OAI311', 'OAI311xp33', ['A1', 'A2', 'A3', 'B1', 'C1'], {'Y': '!((A1+A2+A3)*B1*C1)'}),
    ('OAI321', 'OAI321xp33', ['A1', 'A2', 'A3', 'B1', 'B2', 'C'], {'Y': '!((A1+A2+A3)*(B1+B2)*C)'}),
    ('OAI322', 'OAI322xp33', ['A1', 'A2', 'A3', 'B1', 'B2', 'C1', 'C2'], {'Y': '!((A1+A2+A3)*(B1+B2)*(C1+C2))'}),
    ('OAI331', 'OAI331xp33', ['A1', 'A2', 'A3', 'B1', 'B2', 'B3', 'C1'], {'Y': '!((A1+A2+A3)*(B1+B2+B3)*C1)'}),
    ('OAI332', 'OAI332xp33', ['A1', 'A2', 'A3', 'B1', 'B2', 'B3', 'C1', 'C2'], {'Y': '!((A1+A2+A3)*(B1+B2+B3)*(C1+C2))'}),
    ('OAI333', 'OAI333xp33', ['A1', 'A2', 'A3', 'B1', 'B2', 'B3', 'C1', 'C2', 'C3'], {'Y': '!((A1+A2+A3)*(B1+B2+B3)*(C1+C2+C3))'}),
]

_UNIT = 0.04374


def _area(kind: str, inputs: list[str]) -> float:
    if kind == "DFFHQN":
        return 0.2916
    if kind in ("TIEHI", "TIELO"):
        return 0.04374
    n = len(inputs)
    if kind in ("XOR2", "XNOR2"):
        units = 5
    elif kind in ("FA",):
        units = 8
    elif kind in ("HA",):
        units = 5
    elif kind in ("INV",):
        units = 1.5
    elif kind in ("BUF",):
        units = 2.5
    else:
        inverting = kind.startswith(("NAND", "NOR", "MAJI")) or kind.endswith("I")
        units = n + (1 if inverting else 2)
    return round(units * _UNIT, 5)


def liberty_text() -> str:
    out = [
        "/* korvel: ASAP7 cell functions for mapping tests.  Generated by",
        " * tests/conformance/make_liberty.py; edit the table there, not this file.",
        " * Functions and pin names only; areas are rough, there is no timing. */",
        "library (asap7_functions) {",
        "  delay_model : table_lookup;",
        "  time_unit : \"1ps\";",
        "  voltage_unit : \"1V\";",
        "  current_unit : \"1mA\";",
        "  capacitive_load_unit (1, ff);",
        "  pulling_resistance_unit : \"1kohm\";",
        "  leakage_power_unit : \"1nW\";",
        "",
    ]
    for kind, name, inputs, outputs in CELLS:
        out.append(f"  cell ({name}{SUFFIX}) {{")
        out.append(f"    area : {_area(kind, inputs)};")
        if kind == "DFFHQN":
            out.append("    ff (IQ, IQN) {")
            out.append("      next_state : \"D\";")
            out.append("      clocked_on : \"CLK\";")
            out.append("    }")
        for pin in inputs:
            clock = " clock : true;" if kind == "DFFHQN" and pin == "CLK" else ""
            out.append(f"    pin ({pin}) {{ direction : input;{clock} }}")
        for pin, function in outputs.items():
            out.append(f"    pin ({pin}) {{ direction : output; function : \"{function}\"; }}")
        out.append("  }")
    out.append("}")
    return "\n".join(out) + "\n"


def main() -> None:
    LIB_PATH.write_text(liberty_text())
    print(f"wrote {LIB_PATH} ({len(CELLS)} cells)")


if __name__ == "__main__":
    main()
