"""Writes tests/data/liberty/power_cells.lib: a small standard-cell library with
power data in other units and table shapes than sky130's, for the power tests.

Picoseconds, femtofarads, picowatts and 0.7 V from a `voltage_map`; energy
tables indexed by load first, then transition; input pins with single `power`
tables and with `when` conditions; leakage as `when` states with
`cell_leakage_power` for the rest, as `cell_leakage_power` alone, and as one
unconditional `leakage_power`.  The numbers are made up but smooth (linear in
load and transition), so any table interpolation error shows.

    python scripts/make_power_cells.py [OUT]
"""

from __future__ import annotations

import itertools
import sys
from pathlib import Path

OUT = Path(__file__).resolve().parent.parent / "tests" / "data" / "liberty" / "power_cells.lib"
LOADS = (0.5, 2.0, 8.0)       # fF
SLEWS = (5.0, 20.0, 80.0)     # ps

HEAD = """\
/* Made-up cells with power data for korvel's power tests (scripts/make_power_cells.py). */
library (power_cells) {
  delay_model : table_lookup;
  time_unit : "1ps";
  voltage_unit : "1V";
  current_unit : "1mA";
  leakage_power_unit : "1pW";
  pulling_resistance_unit : "1kohm";
  capacitive_load_unit (1, ff);
  nom_voltage : 0.7;
  nom_temperature : 25;
  nom_process : 1;
  voltage_map (VDD, 0.7);
  voltage_map (VSS, 0.0);
  input_threshold_pct_rise : 50;
  input_threshold_pct_fall : 50;
  output_threshold_pct_rise : 50;
  output_threshold_pct_fall : 50;
  slew_lower_threshold_pct_rise : 20;
  slew_upper_threshold_pct_rise : 80;
  slew_lower_threshold_pct_fall : 20;
  slew_upper_threshold_pct_fall : 80;
  power_lut_template (energy_load_slew) {
    variable_1 : total_output_net_capacitance;
    variable_2 : input_transition_time;
    index_1 ("%s");
    index_2 ("%s");
  }
  power_lut_template (energy_slew) {
    variable_1 : input_transition_time;
    index_1 ("%s");
  }
  lu_table_template (delay_slew_load) {
    variable_1 : input_net_transition;
    variable_2 : total_output_net_capacitance;
    index_1 ("%s");
    index_2 ("%s");
  }
""" % (", ".join(map(str, LOADS)), ", ".join(map(str, SLEWS)), ", ".join(map(str, SLEWS)),
       ", ".join(map(str, SLEWS)), ", ".join(map(str, LOADS)))

# name: (inputs, output function, drive (ps per fF), leakage style)
COMB = {
    "PC_INV": (["A"], "!A", 6.0, "cell"),
    "PC_BUF": (["A"], "A", 5.0, "uncond"),
    "PC_NAND2": (["A", "B"], "!(A&B)", 7.0, "states"),
    "PC_NOR2": (["A", "B"], "!(A|B)", 9.0, "states"),
    "PC_AND2": (["A", "B"], "(A&B)", 6.5, "states"),
    "PC_OR2": (["A", "B"], "(A|B)", 7.5, "cell"),
    "PC_XOR2": (["A", "B"], "(A^B)", 8.0, "states"),
    "PC_XNOR2": (["A", "B"], "!(A^B)", 8.0, "cell"),
    "PC_AOI21": (["A1", "A2", "B"], "!((A1&A2)|B)", 10.0, "states"),
    "PC_OAI21": (["A1", "A2", "B"], "!((A1|A2)&B)", 10.0, "states"),
    "PC_MUX2": (["A", "B", "S"], "((A&!S)|(B&S))", 9.0, "partial"),
}


def table(kind: str, template: str, f, rows, cols=None, indent: str = "      ") -> str:
    if cols is None:
        vals = '"' + ", ".join(f"{f(r):.5f}" for r in rows) + '"'
    else:
        vals = ", ".join('"' + ", ".join(f"{f(r, c):.5f}" for c in cols) + '"' for r in rows)
    return f"{indent}{kind} ({template}) {{\n{indent}  values ({vals});\n{indent}}}\n"


def timing(related: str, sense: str | None, drive: float, kind: str | None = None) -> str:
    s = f"      timing () {{\n        related_pin : \"{related}\";\n"
    if sense:
        s += f"        timing_sense : {sense};\n"
    if kind:
        s += f"        timing_type : {kind};\n"
    for name, k in (("cell_rise", 0.5), ("cell_fall", 0.45), ("rise_transition", 0.9), ("fall_transition", 0.7)):
        s += table(name, "delay_slew_load", lambda sl, ld, k=k: k * (4.0 + 0.2 * sl + drive * ld), SLEWS, LOADS,
                   indent="        ")
    return s + "      }\n"


def sense_of(function: str, pin: str, inputs: list[str]) -> str:
    up = down = False
    for values in itertools.product((0, 1), repeat=len(inputs)):
        env = dict(zip(inputs, values))
        if env[pin]:
            continue
        lo = evaluate(function, env)
        hi = evaluate(function, env | {pin: 1})
        up |= hi and not lo
        down |= lo and not hi
    return "non_unate" if up and down else "negative_unate" if down else "positive_unate"


def evaluate(function: str, env: dict[str, int]) -> bool:
    expr = function.replace("!", " not ").replace("&", " and ").replace("|", " or ").replace("^", " != ")
    return bool(eval(expr, {}, {k: bool(v) for k, v in env.items()}))


def leakage(inputs: list[str], function: str, style: str, base: float) -> str:
    s = ""
    if style in ("states", "partial"):
        combos = list(itertools.product((0, 1), repeat=len(inputs)))
        if style == "partial":
            combos = combos[: len(combos) // 2]
        for k, values in enumerate(combos):
            when = "&".join(p if v else f"!{p}" for p, v in zip(inputs, values))
            s += f"    leakage_power () {{\n      when : \"{when}\";\n      value : {base * (1 + 0.15 * k):.4f};\n    }}\n"
    if style == "uncond":
        s += f"    leakage_power () {{\n      value : {base:.4f};\n      related_pg_pin : VDD;\n    }}\n"
    if style != "uncond":
        s += f"    cell_leakage_power : {base * 1.1:.4f};\n"
    return s


def pg_pins() -> str:
    return ("    pg_pin (VDD) {\n      voltage_name : VDD;\n      pg_type : primary_power;\n    }\n"
            "    pg_pin (VSS) {\n      voltage_name : VSS;\n      pg_type : primary_ground;\n    }\n")


def input_pin(name: str, cap: float, power: str = "") -> str:
    return (f"    pin ({name}) {{\n      direction : input;\n      related_power_pin : VDD;\n"
            f"      related_ground_pin : VSS;\n      capacitance : {cap:.3f};\n"
            f"      rise_capacitance : {cap * 1.04:.3f};\n      fall_capacitance : {cap * 0.97:.3f};\n{power}    }}\n")


def comb_cell(name: str, inputs: list[str], function: str, drive: float, style: str, n: int) -> str:
    s = f"  cell ({name}) {{\n    area : {1.0 + 0.5 * len(inputs):.2f};\n" + pg_pins()
    s += leakage(inputs, function, style, 20.0 + 7.0 * n)
    for k, pin in enumerate(inputs):
        power = ""
        if k == 0:   # one input with its own internal power, a single table
            power = ("      internal_power () {\n"
                     + table("power", "energy_slew", lambda sl: 0.02 + 0.0004 * sl, SLEWS, indent="        ")
                     + "      }\n")
        s += input_pin(pin, 0.6 + 0.15 * k + 0.02 * n, power)
    s += (f"    pin (Y) {{\n      direction : output;\n      related_power_pin : VDD;\n"
          f"      related_ground_pin : VSS;\n      function : \"{function}\";\n")
    for k, pin in enumerate(inputs):
        e0 = 0.1 + 0.03 * k + 0.01 * n
        if name == "PC_XOR2":   # conditional groups per state of the other input
            other = inputs[1 - k]
            for when, scale in ((f"!{other}", 1.0), (other, 1.2)):
                s += (f"      internal_power () {{\n        related_pin : \"{pin}\";\n        when : \"{when}\";\n"
                      + table("rise_power", "energy_load_slew",
                              lambda ld, sl, e0=e0, sc=scale: sc * (e0 + 0.012 * ld + 0.001 * sl), LOADS, SLEWS, "        ")
                      + table("fall_power", "energy_load_slew",
                              lambda ld, sl, e0=e0, sc=scale: sc * (0.8 * e0 + 0.01 * ld + 0.0012 * sl), LOADS, SLEWS, "        ")
                      + "      }\n")
            continue
        s += (f"      internal_power () {{\n        related_pin : \"{pin}\";\n"
              + table("rise_power", "energy_load_slew", lambda ld, sl, e0=e0: e0 + 0.012 * ld + 0.001 * sl,
                      LOADS, SLEWS, "        ")
              + table("fall_power", "energy_load_slew", lambda ld, sl, e0=e0: 0.8 * e0 + 0.01 * ld + 0.0012 * sl,
                      LOADS, SLEWS, "        ")
              + "      }\n")
    for pin in inputs:
        s += timing(pin, sense_of(function, pin, inputs), drive)
    return s + "    }\n  }\n"


def dff() -> str:
    s = "  cell (PC_DFF) {\n    area : 5.0;\n" + pg_pins()
    s += "    ff (IQ, IQN) {\n      clocked_on : \"CLK\";\n      next_state : \"D\";\n    }\n"
    for k, when in enumerate(("!CLK&!D&!Q", "!CLK&D&Q")):
        s += f"    leakage_power () {{\n      when : \"{when}\";\n      value : {90 + 10 * k:.4f};\n    }}\n"
    s += "    cell_leakage_power : 95.0;\n"
    clk_power = "".join(
        f"      internal_power () {{\n        when : \"{when}\";\n"
        + table("rise_power", "energy_slew", lambda sl, b=b: b + 0.0005 * sl, SLEWS, indent="        ")
        + table("fall_power", "energy_slew", lambda sl, b=b: 0.9 * b + 0.0004 * sl, SLEWS, indent="        ")
        + "      }\n" for when, b in (("!D", 0.30), ("D", 0.34)))
    s += input_pin("CLK", 0.9, clk_power).replace("direction : input;", "direction : input;\n      clock : true;")
    d_power = ("      internal_power () {\n"
               + table("power", "energy_slew", lambda sl: 0.05 + 0.0003 * sl, SLEWS, indent="        ")
               + "      }\n")
    s += input_pin("D", 0.7, d_power)
    for out, fn in (("Q", "IQ"), ("QN", "IQN")):
        s += (f"    pin ({out}) {{\n      direction : output;\n      related_power_pin : VDD;\n"
              f"      related_ground_pin : VSS;\n      function : \"{fn}\";\n"
              "      internal_power () {\n        related_pin : \"CLK\";\n"
              + table("rise_power", "energy_load_slew", lambda ld, sl: 0.4 + 0.015 * ld + 0.002 * sl, LOADS, SLEWS, "        ")
              + table("fall_power", "energy_load_slew", lambda ld, sl: 0.35 + 0.013 * ld + 0.002 * sl, LOADS, SLEWS, "        ")
              + "      }\n" + timing("CLK", None, 8.0, "rising_edge") + "    }\n")
    return s + "  }\n"


def main() -> int:
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else OUT
    text = HEAD
    for n, (name, (inputs, function, drive, style)) in enumerate(COMB.items()):
        text += comb_cell(name, inputs, function, drive, style, n)
    text += dff() + "}\n"
    out.write_text(text)
    print(f"wrote {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
