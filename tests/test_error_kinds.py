"""Failures carry their kind as data: attributes of the RuntimeError of a design
failure (`kind`, `reason`, `name`) and of the AttributeError of a clock or reset
port (`kind`, `port`), the type and message as they always were."""

import pickle

import pytest

import korvel
from conftest import Module, build, inverter, toggler

CLOCK = korvel.PortConfig(clock=True, polarity=1)
RESET = korvel.PortConfig(reset=True, polarity=1)


def _undefined_bit():
    return Module().port("a", "input", [2]).port("y", "output", [3]).cell("g", "$_AND_", A=2, B="x", Y=3)


def _inout():
    return inverter().port("io", "inout", [4])


# (id, what fails, exception type, kind, reason, name, message)
DESIGN_ERRORS = [
    ("missing-clock", lambda p: build(p, inverter()).eval_clocked(1), "MissingClock", None, None,
     "No clock configured"),
    ("missing-reset", lambda p: build(p, toggler(), {"clk": CLOCK}).eval_reset_clocked(1), "MissingReset", None,
     None, "No reset configured"),
    ("missing-net", lambda p: build(p, inverter()).stick_signal(99, 1), "MissingNet", None, 99,
     "Net `99` doesn't exist"),
    ("missing-port", lambda p: build(p, inverter()).is_port_input("b"), "MissingPort", None, "b",
     "Port `b` doesn't exist"),
    ("top-module", lambda p: build(p, inverter(), top_module="other"), "TopModule", None, None,
     "Missing top module"),
    ("unsupported-cell", lambda p: build(p, Module().cell("c", "$nonsense")), "Cell", "Unsupported", "$nonsense",
     "Unsupported cell `$nonsense`"),
    ("undefined-bit", lambda p: build(p, _undefined_bit()), "Port", "UndefinedBit", "X",
     "Direction `X` not supported"),
    ("inout-port", lambda p: build(p, _inout()), "Port", "Direction", "inout", "Direction `inout` not supported"),
    ("shape", lambda p: build(p, inverter(), {"a": korvel.PortConfig(shape=(1, 2))}), "Port", "Shape", None,
     "incompatible shapes: requested=(2, 0), actual=(1, 1)"),
    ("double-assign", lambda p: build(p, toggler(), {"clk": korvel.PortConfig(clock=True, reset=True, polarity=1)}),
     "DoubleAssign", None, None, "Signal cannot be configured as both a reset and clock"),
    ("batch-missing-clock", lambda p: korvel.BatchDesign(*inverter().write(p), {}, lanes=2).eval_clocked(1),
     "MissingClock", None, None, "No clock configured"),
]


@pytest.mark.parametrize("fails, kind, reason, name, message",
                         [case[1:] for case in DESIGN_ERRORS], ids=[case[0] for case in DESIGN_ERRORS])
def test_design_errors_carry_their_kind(tmp_path, fails, kind, reason, name, message):
    with pytest.raises(RuntimeError) as info:
        fails(tmp_path)
    e = info.value
    assert type(e) is RuntimeError and str(e) == message
    assert (e.kind, e.reason, e.name) == (kind, reason, name)
    again = pickle.loads(pickle.dumps(e))  # campaign workers send errors back
    assert (type(again), str(again), again.kind, again.reason, again.name) == (type(e), message, kind, reason, name)


def test_a_malformed_netlist_is_the_netlist_kind(tmp_path):
    netlist, order = inverter().write(tmp_path)
    netlist.write_text('{"modules": ')
    with pytest.raises(RuntimeError) as info:
        korvel.HardwareDesign(str(netlist), str(order), {})
    assert info.value.kind == "Netlist" and " at line 1 column " in str(info.value)


def _unnamed_clock():
    module = toggler()
    del module.netnames["clk"]  # a port without a named signal of its name
    return module


@pytest.mark.parametrize("module, config, kind, port, message", [
    (_unnamed_clock, {"clk": CLOCK}, "NoNet", "clk", "No net `clk`"),
    (lambda: toggler().port("bus", "input", [6, 7]), {"clk": CLOCK, "bus": RESET}, "Width", "bus",
     ">1 clock or reset bits"),
])
def test_clock_and_reset_port_errors_carry_their_kind(tmp_path, module, config, kind, port, message):
    with pytest.raises(AttributeError) as info:
        build(tmp_path, module(), config)
    e = info.value
    assert type(e) is AttributeError and str(e) == message
    assert (e.kind, e.port) == (kind, port)


@pytest.mark.parametrize("text, note", [
    ("", "is empty"),
    ("\n  \n", "is empty"),
    ("cell inv\n", "lists no module and no cell"),
])
def test_an_unusable_order_file_names_itself_beside_missing_top_module(tmp_path, text, note):
    netlist, order = inverter().write(tmp_path)
    order.write_text(text)
    with pytest.raises(RuntimeError, match="^Missing top module") as info:
        korvel.HardwareDesign(str(netlist), str(order), {})
    assert info.value.__notes__ == [f"the order file `{order}` {note}: write it with Yosys's `torder` pass "
                                    "(korvel.synth does)"]


def test_a_missing_top_module_with_a_usable_order_file_has_no_order_file_note(tmp_path):
    with pytest.raises(RuntimeError, match="^Missing top module$") as info:
        build(tmp_path, inverter(), top_module="other")
    assert not getattr(info.value, "__notes__", [])


@pytest.mark.parametrize("config, clock, reset", [
    ({"clk": CLOCK, "rst": RESET}, "clk", "rst"),
    ({"clk": CLOCK}, "clk", None),
    ({}, None, None),
])
def test_a_design_tells_its_clock_and_reset_ports(tmp_path, config, clock, reset):
    design = build(tmp_path, toggler(), config)
    assert (design.clock_port, design.reset_port) == (clock, reset)
    batch = korvel.BatchDesign(*toggler().write(tmp_path), config, lanes=2)
    assert (batch.clock_port, batch.reset_port) == (clock, reset)
    with pytest.raises(AttributeError):
        design.clock_port = "rst"
