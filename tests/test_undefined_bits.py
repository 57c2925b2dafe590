"""Undefined ("x", "z") bits of a netlist: the default failure and its note, and
`undefined_bits="zero"`, which must build the design that Yosys's
`setundef -zero -params` makes of the same netlist."""

import itertools
import json
import random
import shutil
import subprocess

import pytest

import korvel
from korvel.cli import main

from conftest import Module, build

NOTE = 'pass undefined_bits="zero" to map undefined bits to 0, as Yosys\'s setundef -zero does'
CLOCK = {"clk": korvel.PortConfig(clock=True, polarity=1)}


def _param(module, cell, **params):
    module.cells[cell]["parameters"].update(params)
    return module


def and_with_x():
    return Module().port("a", "input", [2]).port("y", "output", [3]).cell("g", "$_AND_", A=2, B="x", Y=3)


def or_with_z():
    return Module().port("a", "input", [2]).port("y", "output", [3]).cell("g", "$_OR_", A=2, B="z", Y=3)


def output_port_with_x():
    # Bit 1 of the output is an undefined constant, as Yosys writes an undriven output bit.
    return Module().port("a", "input", [2]).port("y", "output", [3, "x", "x"]).cell("g", "$_NOT_", A=2, Y=3)


def cell_output_with_x():
    # The unused top bit of an adder's result, tied to x, and an x operand bit.
    m = Module().port("a", "input", [2, 3]).port("b", "input", [4, 5]).port("y", "output", [6, 7])
    m.cell("add", "$add", A=[2, 3], B=[4, "x"], Y=[6, 7, "x"])
    return _param(m, "add", A_SIGNED="0", B_SIGNED="0", A_WIDTH="10", B_WIDTH="10", Y_WIDTH="11")


def net_name_with_x():
    return and_with_x().net("half", ["x", 2])


def sdff_reset_value_with_x():
    m = Module().port("clk", "input", [2]).port("rst", "input", [3]).port("d", "input", [4, 5, 6])
    m.port("q", "output", [7, 8, 9]).cell("r", "$sdff", CLK=2, SRST=3, D=[4, 5, 6], Q=[7, 8, 9])
    return _param(m, "r", WIDTH="11", CLK_POLARITY="1", SRST_POLARITY="1", SRST_VALUE="x1x")


def adff_reset_value_with_z():
    m = Module().port("clk", "input", [2]).port("rst", "input", [3]).port("d", "input", [4, 5])
    m.port("q", "output", [6, 7]).cell("r", "$adff", CLK=2, ARST=3, D=[4, 5], Q=[6, 7])
    return _param(m, "r", WIDTH="10", CLK_POLARITY="1", ARST_POLARITY="1", ARST_VALUE="1z")


def lut_with_x():
    m = Module().port("a", "input", [2, 3]).port("y", "output", [4]).cell("l", "$lut", A=[2, 3], Y=4)
    return _param(m, "l", WIDTH="10", LUT="x1x0")


def mixed():
    # Parameter digits, connections and port bits together: 2 + 2 + 1 + 1 bits.
    m = sdff_reset_value_with_x()
    m.port("y", "output", [10, "x"]).cell("g", "$_MUX_", A="x", B="z", S=4, Y=10)
    m.ports["q"]["bits"] = m.netnames["q"]["bits"] = [7, 8, "x"]
    return _param(m, "r", SRST_VALUE="xx1")


# builder, clocked, default failure ("Direction `X` not supported" or None when the
# netlist loads today), bits mapped by undefined_bits="zero"
CASES = {
    "cell input x": (and_with_x, False, "X", 1),
    "cell input z": (or_with_z, False, "Z", 1),
    "output port bits": (output_port_with_x, False, "X", 2),
    "cell output and operand": (cell_output_with_x, False, "X", 2),
    "net name": (net_name_with_x, False, "X", 1),
    "sdff reset value": (sdff_reset_value_with_x, True, None, 2),
    "adff reset value": (adff_reset_value_with_z, True, None, 1),
    "lut table": (lut_with_x, False, None, 2),
    "mixed": (mixed, True, "X", 6),
}


@pytest.mark.parametrize("case", CASES)
def test_default_fails_with_a_note_naming_the_keyword(tmp_path, case, capsys):
    make, clocked, failure, _ = CASES[case]
    config = CLOCK if clocked else {}
    if failure is None:
        build(tmp_path, make(), config)  # undefined parameter digits load as before
        assert "mapped" not in capsys.readouterr().err
        return
    with pytest.raises(RuntimeError) as info:
        build(tmp_path, make(), config)
    assert str(info.value) == f"Direction `{failure}` not supported"
    assert info.value.__notes__ == [NOTE]
    with pytest.raises(RuntimeError) as again:
        build(tmp_path, make(), config, undefined_bits="error")
    assert str(again.value) == str(info.value) and again.value.__notes__ == [NOTE]


def test_zero_says_nothing_when_no_bit_is_undefined(tmp_path, capsys):
    capsys.readouterr()
    d = build(tmp_path, Module().port("a", "input", [2]).port("y", "output", [3]).cell("g", "$_NOT_", A=2, Y=3),
              undefined_bits="zero")
    assert capsys.readouterr().err == ""
    d.ports.a = 0
    d.eval()
    assert d.ports.y.tolist() == [1]


@pytest.mark.parametrize("case", CASES)
def test_zero_prints_the_count_and_keeps_no_undefined_bit(tmp_path, case, capsys):
    make, clocked, _, count = CASES[case]
    capsys.readouterr()
    d = build(tmp_path, make(), CLOCK if clocked else {}, undefined_bits="zero")
    err = capsys.readouterr().err
    assert err == f"korvel: mapped {count} undefined bit{'s' if count > 1 else ''} (x, z) to 0\n"
    top = d.netlist()["modules"]["top"]
    bits = [b for p in [*top["ports"].values(), *top["netnames"].values()] for b in p["bits"]]
    bits += [b for c in top["cells"].values() for conn in c["connections"].values() for b in conn]
    assert not {"x", "z"} & set(bits)
    params = [v for c in top["cells"].values() for v in c["parameters"].values()]
    assert not any(isinstance(v, str) and set(v) & {"x", "z"} for v in params)


def _yosys():
    path = shutil.which("yosys")
    if path is None:
        pytest.skip("no yosys on PATH")
    return path


def _outputs(d, names):
    return {name: int(getattr(d.ports, name)[0]) for name in names}


@pytest.mark.parametrize("case", CASES)
def test_zero_behaves_as_yosys_setundef_zero(tmp_path, case):
    """The mapped design against the netlist Yosys writes after `setundef -zero -params`
    (loaded without the keyword): the same outputs for every input (combinational) or
    along a random run (clocked)."""
    make, clocked, _, _ = CASES[case]
    module = make()
    netlist, order = module.write(tmp_path)
    fixed = tmp_path / "setundef.json"
    subprocess.run([_yosys(), "-q", "-p", f"read_json {netlist}; setundef -zero -params; write_json {fixed}"],
                   check=True, capture_output=True)
    config = CLOCK if clocked else {}
    ours = korvel.HardwareDesign(str(netlist), str(order), config, undefined_bits="zero")
    theirs = korvel.HardwareDesign(str(fixed), str(order), config)
    inputs = {n: len(p["bits"]) for n, p in module.ports.items()
              if p["direction"] == "input" and n != "clk"}
    outputs = [n for n, p in module.ports.items() if p["direction"] == "output"]
    if clocked:
        rnd = random.Random(7)
        stimulus = [{n: rnd.getrandbits(w) for n, w in inputs.items()} for _ in range(40)]
    else:
        stimulus = [dict(zip(inputs, values))
                    for values in itertools.product(*(range(1 << w) for w in inputs.values()))]
    for step, values in enumerate(stimulus):
        for d in (ours, theirs):
            for name, value in values.items():
                setattr(d.ports, name, value)
            d.eval_clocked() if clocked else d.eval()
        assert _outputs(ours, outputs) == _outputs(theirs, outputs), (step, values)
    # Cell for cell, the constants of the connections are where Yosys wrote them (Yosys
    # numbers the nets anew).
    def constants(cells):
        return {(n, pin): [b if isinstance(b, str) else "net" for b in bits]
                for n, c in cells.items() for pin, bits in c["connections"].items()}
    assert constants(ours.netlist()["modules"]["top"]["cells"]) == \
        constants(json.loads(fixed.read_text())["modules"]["top"]["cells"])


@pytest.mark.parametrize("value, exc, message", [
    ("one", ValueError, "argument 'undefined_bits': expected \"error\" or \"zero\", got 'one'"),
    ("Zero", ValueError, "argument 'undefined_bits': expected \"error\" or \"zero\", got 'Zero'"),
    (0, TypeError, "argument 'undefined_bits'"),
])
def test_bad_values_are_refused(tmp_path, value, exc, message):
    with pytest.raises(exc, match="^" + message.replace("(", r"\(").replace(")", r"\)")):
        build(tmp_path, and_with_x(), undefined_bits=value)


def test_the_keyword_is_keyword_only_and_leaves_the_others_alone(tmp_path, capsys):
    netlist, order = and_with_x().write(tmp_path)
    with pytest.raises(TypeError, match="takes from 3 to 6 positional arguments but 7 were given"):
        korvel.HardwareDesign(str(netlist), str(order), {}, None, None, None, "zero")
    kwargs = {"undefined_bits": "zero", "top_module": "top"}
    d = korvel.HardwareDesign(str(netlist), str(order), {}, **kwargs)
    assert kwargs == {"undefined_bits": "zero", "top_module": "top"}  # the caller's dict is untouched
    assert d.ports.y[0] == 0
    with pytest.raises(TypeError, match="got an unexpected keyword argument 'undefined'"):
        korvel.HardwareDesign(str(netlist), str(order), {}, undefined="zero")


def test_command_line_option(tmp_path, capsys):
    m = sdff_reset_value_with_x().port("y", "output", [10]).cell("g", "$_AND_", A=4, B="x", Y=10)
    netlist, order = m.write(tmp_path)
    stimulus = tmp_path / "reset.csv"
    stimulus.write_text("rst\n1\n")  # one cycle in reset: q takes the reset value
    argv = ["run", str(netlist), str(order), "--clock", "clk", "--stimulus", str(stimulus), "--no-progress"]
    assert main(argv) == 2
    err = capsys.readouterr().err
    assert err == (f"korvel: error: cannot load {netlist}: Direction `X` not supported "
                   "(an undefined bit; --undefined-bits zero maps undefined bits to 0)\n")
    assert main(argv + ["--undefined-bits", "zero"]) == 0
    out, err = capsys.readouterr()
    assert err == "korvel: mapped 3 undefined bits (x, z) to 0\n"
    assert "outputs: q=0x2, y=0x0" in out


def test_command_line_option_reads_an_unconnected_input_as_0(tmp_path, capsys):
    netlist, order = Module().port("a", "input", [2]).port("y", "output", [3]) \
        .cell("g", "$_OR_", A=2, B=[], Y=3).write(tmp_path)
    argv = ["run", str(netlist), str(order), "--cycles", "1", "--no-progress"]
    assert main(argv) == 2
    assert capsys.readouterr().err == (f"korvel: error: cannot load {netlist}: Input `B` of cell `g` is not "
                                       "connected (tie it to a constant; --undefined-bits zero reads unconnected "
                                       "inputs as 0)\n")
    assert main(argv + ["--undefined-bits", "zero"]) == 0
    out, err = capsys.readouterr()
    assert err == "korvel: mapped 1 undefined bit (x, z) to 0\n"
    assert "outputs: y=0x0" in out
