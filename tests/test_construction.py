"""HardwareDesign construction: arguments, files, configuration and failures."""

import gc
import itertools
import os
import json
import pathlib
import re
import subprocess
import sys
import warnings

import numpy as np

import pytest

import korvel
from conftest import DATA, Module, build, inverter, toggler, wire
from korvel import HardwareDesign, PortConfig


@pytest.fixture
def files(tmp_path):
    return inverter().write(tmp_path)


def _alive_designs():
    gc.collect()
    return sum(1 for o in gc.get_objects() if type(o) is HardwareDesign)


def test_empty_config_gives_one_uint_element_per_port(tmp_path):
    design = build(tmp_path, wire(8))
    for name in ("a", "y"):
        arr = design.__dict__["ports"].__dict__[name]
        assert arr.dtype == np.uint and arr.shape == (1,) and arr[0] == 0
    assert list(design.__dict__) == ["ports", "modules"]
    assert type(design.ports) is korvel.Ports
    assert design.modules == [""]
    with pytest.raises(RuntimeError, match="^No clock configured$"):
        design.eval_clocked()


def test_paths_may_be_pathlike_and_all_arguments_keywords(files):
    netlist, order = files
    design = HardwareDesign(
        netlist_path=pathlib.Path(netlist), torder_path=pathlib.Path(order), config={},
        hierarchy_separator=None, top_module="top", cell_mapping=None,
    )
    assert design.is_port_input("a")


def test_shape_splits_the_port_and_sets_the_array(tmp_path):
    design = build(tmp_path, wire(32), {"a": PortConfig(shape=(1, 4), dtype=np.uint8), "nope": PortConfig()})
    arr = design.ports.a
    assert arr.dtype == np.uint8 and arr.shape == (4,)
    design.ports.a = np.array([1, 2, 3, 4], dtype=np.uint8)
    assert design.ports.y[0] == 0x04030201  # y keeps one 32-bit element


def test_modules_lists_every_scope(tmp_path):
    design = HardwareDesign(DATA / "yosys_hier" / "netlist.json", DATA / "yosys_hier" / "torder.txt", {})
    assert "" in design.modules
    assert len(design.modules) > 1
    assert all(isinstance(m, str) for m in design.modules)


def test_cell_mapping_reuses_a_kind_with_renamed_pins(tmp_path):
    m = Module().port("a", "input", [2]).port("y", "output", [3])
    m.cell("u0", "MYINV", I=2, O=3)
    m.cells["u0"]["port_directions"] = {"I": "input", "O": "output"}
    design = build(tmp_path, m, cell_mapping={"MYINV": ("$_NOT_", {"I": "A", "O": "Y"})})
    design.eval()
    assert design.ports.y[0] == 1
    assert design.netlist_graph().nodes[2]["cell_type"] == "MYINV"


def test_two_clock_ports_are_accepted(tmp_path):
    """Two ports configured as clocks: the design builds, warns about the port left out and
    drives exactly one of them as the clock, `clk`, the first in the configuration; `clk2`
    stays an ordinary input and its register moves only when `clk2` itself is driven."""
    m = (toggler().port("clk2", "input", [6]).port("q2", "output", [7])
         .cell("ff2", "$_DFF_P_", C=6, D=8, Q=7).cell("inv2", "$_NOT_", A=7, Y=8).net("nq2", [8]))
    with pytest.warns(UserWarning, match="`clk2` is left out"):
        design = build(tmp_path, m, {"clk": PortConfig(clock=True, polarity=1),
                                     "clk2": PortConfig(clock=True, polarity=1)})
    design.eval_clocked(3)
    assert (design.ports.q[0], design.ports.q2[0]) == (1, 0)
    assert design.toggle_count()[""]["clk"] == 6 and design.toggle_count()[""]["clk2"] == 0
    design.ports.clk2 = 1      # an input like any other: its rising edge clocks ff2 once
    design.eval()
    assert (design.ports.q[0], design.ports.q2[0]) == (1, 1)


# (description, how to call, exception type, exact message or None)
def _call(files, tmp_path, netlist=None, order=None, config=None, **kw):
    n, o = files
    return HardwareDesign(n if netlist is None else netlist, o if order is None else order,
                          {} if config is None else config, **kw)


ARGUMENT_ERRORS = [
    ("missing config", lambda f, t: HardwareDesign("n", "o"), TypeError,
     "HardwareDesign.__new__() missing 1 required positional argument: 'config'"),
    ("missing all", lambda f, t: HardwareDesign(), TypeError,
     "HardwareDesign.__new__() missing 3 required positional arguments: "
     "'netlist_path', 'torder_path', and 'config'"),
    ("unknown keyword", lambda f, t: _call(f, t, top=None), TypeError,
     "HardwareDesign.__new__() got an unexpected keyword argument 'top'"),
    ("given twice", lambda f, t: HardwareDesign("n", "o", {}, netlist_path="n"), TypeError,
     "HardwareDesign.__new__() got multiple values for argument 'netlist_path'"),
    ("too many", lambda f, t: HardwareDesign("n", "o", {}, None, None, None, None), TypeError,
     "HardwareDesign.__new__() takes from 3 to 6 positional arguments but 7 were given"),
    ("bytes path", lambda f, t: _call(f, t, netlist=b"netlist.json"), TypeError,
     "argument 'netlist_path': 'bytes' object cannot be cast as 'str'"),
    ("int path", lambda f, t: _call(f, t, order=3), TypeError,
     "argument 'torder_path': expected str, bytes or os.PathLike object, not int"),
    ("config list", lambda f, t: _call(f, t, config=[]), TypeError,
     "argument 'config': 'list' object cannot be cast as 'dict'"),
    ("config key", lambda f, t: _call(f, t, config={1: PortConfig()}), TypeError,
     "argument 'config': 'int' object cannot be cast as 'str'"),
    ("config value", lambda f, t: _call(f, t, config={"a": 1}), TypeError,
     "argument 'config': 'int' object cannot be cast as 'PortConfig'"),
    ("separator type", lambda f, t: _call(f, t, hierarchy_separator=1), TypeError,
     "argument 'hierarchy_separator': 'int' object cannot be cast as 'str'"),
    ("empty separator", lambda f, t: _call(f, t, hierarchy_separator=""), ValueError,
     "argument 'hierarchy_separator': the hierarchy separator must not be empty"),
    ("top type", lambda f, t: _call(f, t, top_module=b"top"), TypeError,
     "argument 'top_module': 'bytes' object cannot be cast as 'str'"),
    ("mapping list, before any file", lambda f, t: HardwareDesign("/nonexistent", "/nonexistent", {},
                                                                  cell_mapping=[]), TypeError,
     "argument 'cell_mapping': 'list' object cannot be cast as 'dict'"),
    ("mapping value", lambda f, t: _call(f, t, cell_mapping={"X": ["$_NOT_", None]}), TypeError,
     "argument 'cell_mapping': 'list' object cannot be cast as 'tuple'"),
    ("mapping length", lambda f, t: _call(f, t, cell_mapping={"X": ("$_NOT_", None, None)}), ValueError,
     "expected tuple of length 2, but got tuple of length 3"),
    ("mapping pins", lambda f, t: _call(f, t, cell_mapping={"X": ("$_NOT_", {"A": 1})}), TypeError,
     "argument 'cell_mapping': 'int' object cannot be cast as 'str'"),
]


@pytest.mark.parametrize("call, exc, message", [c[1:] for c in ARGUMENT_ERRORS], ids=[c[0] for c in ARGUMENT_ERRORS])
def test_argument_errors(files, tmp_path, call, exc, message):
    with pytest.raises(exc) as info:
        call(files, tmp_path)
    assert type(info.value) is exc
    assert str(info.value) == message


def _write(tmp_path, name, content):
    p = tmp_path / name
    p.write_bytes(content if isinstance(content, bytes) else content.encode())
    return str(p)


FILE_ERRORS = [
    ("netlist missing, checked before the order file",
     lambda f, t: _call(f, t, netlist=str(t / "nope.json"), order=str(t / "nope.txt")),
     "No such file or directory (os error 2)"),
    ("netlist is a directory", lambda f, t: _call(f, t, netlist=str(t)), "Is a directory (os error 21)"),
    ("NUL in path", lambda f, t: _call(f, t, netlist="net\0list.json"), "file name contained an unexpected NUL byte"),
    ("order missing", lambda f, t: _call(f, t, order=str(t / "nope.txt")), "No such file or directory (os error 2)"),
    ("order not UTF-8", lambda f, t: _call(f, t, order=_write(t, "bad.txt", b"module top\n\xff\n")),
     "stream did not contain valid UTF-8"),
    ("order lacks the top module", lambda f, t: _call(f, t, order=_write(t, "o.txt", "module other\n")),
     "Missing top module"),
    ("unknown top module", lambda f, t: _call(f, t, top_module="elsewhere"), "Missing top module"),
]


@pytest.mark.parametrize("call, message", [c[1:] for c in FILE_ERRORS], ids=[c[0] for c in FILE_ERRORS])
def test_file_errors(files, tmp_path, call, message):
    with pytest.raises(RuntimeError) as info:
        call(files, tmp_path)
    assert type(info.value) is RuntimeError
    assert str(info.value) == message


# Beside the fixed message, notes name the file concerned and, when the
# contents suggest it, the likely mistake.
SWAPPED = "HardwareDesign takes the JSON netlist first and the order file second: are the two swapped?"
FILE_NOTES = [
    ("netlist missing", lambda n, o, t: (str(t / "nope.json"), o), "No such file or directory (os error 2)",
     ["while reading the netlist file `{t}/nope.json`"]),
    ("order missing", lambda n, o, t: (n, str(t / "nope.txt")), "No such file or directory (os error 2)",
     ["while reading the order file `{t}/nope.txt`"]),
    ("files swapped", lambda n, o, t: (o, n), "expected value at line 1 column 1",
     ["while reading the netlist file `{o}`",
      '`{o}` looks like an order file (its first line starts with "module"): ' + SWAPPED]),
    ("netlist given for both", lambda n, o, t: (n, n), "Missing top module",
     ["the order file `{n}` looks like a JSON netlist: " + SWAPPED]),
    ("malformed netlist", lambda n, o, t: (_write(t, "bad.json", "{\n  1"), o), None,
     ["while reading the netlist file `{t}/bad.json`"]),
]


@pytest.mark.parametrize("paths, message, notes", [c[1:] for c in FILE_NOTES], ids=[c[0] for c in FILE_NOTES])
def test_file_errors_name_the_file(files, tmp_path, paths, message, notes):
    n, o = (str(p) for p in files)
    with pytest.raises(RuntimeError) as info:
        HardwareDesign(*paths(n, o, tmp_path), {})
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == [note.format(t=tmp_path, n=n, o=o) for note in notes]


def _warnings_of(call):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    return result, [str(w.message) for w in caught if issubclass(w.category, korvel.KorvelWarning)]


def test_config_keys_naming_no_port_are_ignored_with_a_warning_and_noted_later(tmp_path):
    design, messages = _warnings_of(lambda: build(tmp_path, toggler(), {"clkx": PortConfig(clock=True, polarity=1)}))
    assert messages == ["config key `clkx` names no port of the design and is ignored; did you mean `clk`? "
                        "(ports: clk, q, rst)"]
    with pytest.raises(RuntimeError) as info:
        design.eval_clocked(1)
    assert str(info.value) == "No clock configured"
    assert len(info.value.__notes__) == 1 and "`clkx` named no port" in info.value.__notes__[0]
    # A design whose keys all name ports says nothing, and its missing clock carries no note.
    design, messages = _warnings_of(lambda: build(tmp_path, toggler(), {"q": PortConfig()}))
    assert messages == []
    with pytest.raises(RuntimeError) as info:
        design.eval_clocked(1)
    assert not hasattr(info.value, "__notes__")


@pytest.mark.parametrize(
    "name, polarity, warns",
    [("rst_n", 1, True), ("resetn", 1, True), ("nrst", 1, True), ("rstb", 1, True), ("reset_l", 1, True),
     ("rst_n", 0, False), ("rst", 1, False), ("reset", 1, False), ("clear", 1, False)],
)
def test_active_low_reset_configured_active_high_warns(tmp_path, name, polarity, warns):
    m = toggler()
    m.ports[name] = m.ports.pop("rst")
    m.netnames[name] = m.netnames.pop("rst")
    _, messages = _warnings_of(lambda: build(tmp_path, m, {name: PortConfig(reset=True, polarity=polarity)}))
    assert messages == ([f"reset port `{name}` is configured active-high (polarity=1) but its name says "
                         f"active-low: the design is held in reset while `{name}` is 1; if it is active-low, "
                         f"configure it with PortConfig(reset=True, polarity=0)"] if warns else [])


@pytest.mark.parametrize(
    "undriven, expected",
    [
        ([], None),
        (["u_div.tick"], "1 signal of the design has bits that nothing drives and that read 0 forever: `u_div.tick`"),
        ([f"u.s{i:02}" for i in range(12)],
         "12 signals of the design have bits that nothing drives and that read 0 forever: "
         + ", ".join(f"`u.s{i:02}`" for i in range(10)) + " and 2 more"),
    ],
)
def test_undriven_named_signals_are_named_once(tmp_path, undriven, expected):
    m = inverter().net("u_core.inv_out", [3]).net("$auto$hidden", [90])
    for i, name in enumerate(undriven):
        m.net(name, [100 + i]).cell(f"reader{i}", "$_NOT_", A=100 + i, Y=200 + i)
    _, messages = _warnings_of(lambda: build(tmp_path, m))
    assert [msg.split(" (")[0] for msg in messages] == ([] if expected is None else [expected])


@pytest.mark.parametrize("reader, warns", [
    (None, False),                                   # leftover bits nothing reads (Yosys's `unused_bits`)
    ("cell", True),                                  # a cell reads the undriven bit
    ("output", True),                                # the user reads it from an output port
])
def test_only_undriven_bits_that_something_reads_are_warned_about(tmp_path, reader, warns):
    # t[0] is driven and read; t[1] nothing drives.
    m = inverter().cell("b", "$_BUF_", A=2, Y=10).net("t", [10, 11]).cell("use", "$_NOT_", A=10, Y=12)
    if reader == "cell":
        m.cell("use_hi", "$_NOT_", A=11, Y=13)
    elif reader == "output":
        m.port("t_hi", "output", [11])
    _, messages = _warnings_of(lambda: build(tmp_path, m))
    if warns:
        assert len(messages) == 1 and "nothing drives" in messages[0] and "`t`" in messages[0], messages
    else:
        assert messages == []


def test_help_shows_text_beside_the_signature_only_docstrings():
    import pydoc
    def text(cls):  # pydoc's page as running text
        return " ".join(pydoc.render_doc(cls, renderer=pydoc.plaintext).replace("|", " ").split())
    assert 'korvel.net_id(design, "u_core.q[3]")' in text(HardwareDesign)
    assert "eval_clocked(cycles) runs clock cycles" in text(HardwareDesign)
    assert "Active level of a clock or reset port" in text(PortConfig)
    assert "an unknown name raises AttributeError with a note listing the ports" in text(korvel.Ports)
    assert not HardwareDesign.__doc__ and not PortConfig.__doc__


def test_netlist_errors_come_before_order_file_errors(tmp_path):
    netlist = _write(tmp_path, "n.json", "{\n  \"creator\": ")
    for order in (str(tmp_path / "missing.txt"), _write(tmp_path, "bad.txt", b"\xfe")):
        with pytest.raises(RuntimeError) as info:
            HardwareDesign(netlist, order, {})
        # The message itself (pytest's `match` also sees the exception's notes).
        assert re.search(r" at line \d+ column \d+$", str(info.value))


def test_design_errors(tmp_path):
    m = inverter().cell("weird", "$_FANCY_", A=2, Y=4)
    # The message exactly (pytest's `match` also sees the exception's notes).
    with pytest.raises(RuntimeError) as info:
        build(tmp_path, m)
    assert str(info.value) == "Unsupported cell `$_FANCY_`"
    m = inverter()
    m.ports["a"]["direction"] = "inout"
    with pytest.raises(RuntimeError, match="^Direction `inout` not supported$"):
        build(tmp_path, m)


# An unsupported type keeps its exact message; a note beside it names the
# cell, the nearest supported type and the Yosys pass that converts the type.
UNSUPPORTED_NOTES = [
    ("$fsm", ["`$fsm`", "fsm_map"]),
    ("$tribuf", ["two values", "tribuf -logic"]),
    ("$assert", ["chformal -remove"]),
    ("$dffx", ["techmap", "gate-level flip-flops"]),  # every real word-level flip-flop is simulated
    ("$memrd_v3", ["Nearest supported type: `$mem_v2`", "memory_map"]),
    ("$frobnicate", ["Run `techmap`"]),
    ("$_DFF_PPX_", ["family `$_DFF_[PN][PN][01]_`"]),
    ("$_dff_p_", ["Nearest supported type: `$_DFF_P_`"]),
    ("NAND2xp6_ASAP7_75t_R", ["Nearest supported type: `NAND2xp", "cell_mapping"]),
]


@pytest.mark.parametrize("type_, hints", UNSUPPORTED_NOTES, ids=[t for t, _ in UNSUPPORTED_NOTES])
def test_unsupported_cell_note(tmp_path, type_, hints):
    import traceback

    m = inverter().cell("odd_one", type_, A=2, Y=4)
    with pytest.raises(RuntimeError) as info:
        build(tmp_path, m)
    assert str(info.value) == f"Unsupported cell `{type_}`"
    (note,) = info.value.__notes__
    assert note.startswith(f"Cell `odd_one` has type `{type_}`, which korvel does not simulate.")
    for hint in hints:
        assert hint in note
    assert note in "".join(traceback.format_exception(info.value))


@pytest.mark.parametrize("type_", ["sky130_fd_sc_hd__and3_2", "gf180mcu_fd_sc_mcu7t5v0__inv_1", "sg13g2_inv_1"])
def test_library_cell_without_liberty_asks_for_the_liberty_file(tmp_path, type_):
    """A cell of an open PDK's library is read from its Liberty file: the note says so
    instead of offering the nearest ASAP7 name."""
    m = inverter().cell("odd_one", type_, A=2, Y=4)
    with pytest.raises(RuntimeError) as info:
        build(tmp_path, m)
    assert str(info.value) == f"Unsupported cell `{type_}`"
    (note,) = info.value.__notes__
    assert "pass the file as `liberty=`" in note
    assert "Nearest" not in note


CONFIG_ERRORS = [
    ("no polarity", toggler, {"clk": PortConfig(clock=True)}, ValueError, "No polarity given"),
    ("reset polarity 2", toggler, {"rst": PortConfig(reset=True, polarity=2)}, RuntimeError,
     "Couldn't convert `2` to a Bit, must be 0 or 1"),
    ("clock and reset on one port", toggler, {"clk": PortConfig(clock=True, reset=True, polarity=1)},
     RuntimeError, "Signal cannot be configured as both a reset and clock"),
    ("wide clock", lambda: wire(2), {"a": PortConfig(clock=True, polarity=1)}, AttributeError,
     ">1 clock or reset bits"),
    ("clock without bits", lambda: Module().port("clk", "input", []), {"clk": PortConfig(clock=True, polarity=0)},
     AttributeError, ">1 clock or reset bits"),
    ("clock without a net name", lambda: _unnamed_clock(), {"clk": PortConfig(clock=True, polarity=1)},
     AttributeError, "No net `clk`"),
    ("2-D shape", lambda: wire(32), {"a": PortConfig(shape=(2, 4))}, ValueError, "Only 1D shapes supported: (2, 4)"),
    ("indivisible shape", lambda: wire(32), {"a": PortConfig(shape=(1, 5))}, RuntimeError,
     "incompatible shapes: requested=(5, 6), actual=(1, 32)"),
    ("zero columns", lambda: wire(32), {"y": PortConfig(shape=(1, 0))}, ValueError,
     "Port `y` is configured with shape (1, 0): the element count must be at least 1"),
]


@pytest.mark.parametrize("config, note", [
    ({"clk": PortConfig(clock=True)}, "port `clk` is configured as the clock without a polarity: "
                                      "PortConfig(clock=True, polarity=1) makes it active on its rising edge, "
                                      "polarity=0 on its falling edge"),
    ({"rst": PortConfig(reset=True)}, "port `rst` is configured as the reset without a polarity: "
                                      "PortConfig(reset=True, polarity=1) makes it active high, polarity=0 active low"),
])
def test_a_missing_polarity_names_the_port_and_the_fix(tmp_path, config, note):
    with pytest.raises(ValueError) as info:
        build(tmp_path, toggler(), config)
    assert str(info.value) == "No polarity given"      # the message stays; the note says more
    assert info.value.__notes__ == [note]


def _unnamed_clock():
    m = toggler()
    del m.netnames["clk"]
    return m


@pytest.mark.parametrize("module, config, exc, message", [c[1:] for c in CONFIG_ERRORS],
                         ids=[c[0] for c in CONFIG_ERRORS])
def test_configuration_errors_leave_nothing_behind(tmp_path, module, config, exc, message):
    before = _alive_designs()
    with pytest.raises(exc) as info:
        build(tmp_path, module(), config)
    assert type(info.value) is exc
    assert str(info.value) == message
    del info
    assert _alive_designs() == before


def test_numpy_errors_pass_through(tmp_path):
    with pytest.raises(TypeError, match="data type 'no-such-type' not understood"):
        build(tmp_path, wire(4), {"a": PortConfig(dtype="no-such-type")})


def test_config_in_use_by_a_writer_is_refused(tmp_path):
    netlist, order = wire(4).write(tmp_path)
    cfg = PortConfig()

    class Sneaky:
        def __index__(self):
            HardwareDesign(netlist, order, {"a": cfg})
            return 1

    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        cfg.shape = (1, Sneaky())


def test_later_config_changes_do_not_affect_a_built_design(tmp_path):
    cfg = PortConfig(shape=(1, 2), dtype=np.uint8)
    design = build(tmp_path, wire(16), {"a": cfg})
    cfg.shape = (1, 4)
    cfg.dtype = np.int64
    assert design.ports.a.shape == (2,) and design.ports.a.dtype == np.uint8


def test_netlist_json_is_read_from_the_file(tmp_path):
    # the model the constructor read is what `netlist` returns
    m = inverter()
    design = build(tmp_path, m)
    assert design.netlist()["modules"]["top"]["cells"]["inv"]["connections"] == {"A": [2], "Y": [3]}
    assert json.loads((tmp_path / "netlist.json").read_text())["creator"] == design.netlist()["creator"]


# The peak resident size of this process image (VmHWM: getrusage's maxrss would
# carry over the size of the forking test process across exec).
_PEAK_RSS = r"""
import re, sys
import korvel
d = korvel.HardwareDesign(sys.argv[1], sys.argv[2], {})
d.ports.a = 1
d.eval()
assert d.ports.y[0] == 0, d.ports.y
with open("/proc/self/status") as f:
    print(int(re.search(r"VmHWM:\s*(\d+) kB", f.read()).group(1)) * 1024)
"""


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="process size is meaningless under AddressSanitizer")
def test_memory_follows_the_nets_used_not_the_largest_id(tmp_path):
    # One inverter whose output is the largest net id accepted: the design
    # must not size anything by that id.
    m = Module().port("a", "input", [2]).port("y", "output", [2**28 - 1]).cell("inv", "$_NOT_", A=2, Y=2**28 - 1)
    netlist, order = m.write(tmp_path)
    out = subprocess.run([sys.executable, "-c", _PEAK_RSS, str(netlist), str(order)], check=True,
                         capture_output=True, text=True).stdout
    assert int(out) < 200 * 2**20


# ---------------------------------------------------------------------------
# Pins with nothing connected: an empty bit list (as Yosys writes `.LO()`) or
# no entry at all.

LIBERTY = DATA / "liberty_constructs.lib"


def _one_cell(type_, pins, unconnected=(), how="empty"):
    """One cell `u` of `type_` with every pin on a port of its name, but the
    `unconnected` ones (an empty bit list, or absent); ports `zero` and `one`
    show the constant nets through buffers."""
    module, conns, net = Module(), {}, 2
    for pin, (direction, width) in pins.items():
        if pin in unconnected:
            if how == "empty":
                conns[pin] = []
            continue
        conns[pin] = list(range(net, net + width))
        module.port(pin, direction, conns[pin])
        net += width
    module.cell("u", type_, **conns)
    module.cells["u"]["port_directions"] = {pin: pins[pin][0] for pin in conns}
    return (module.port("zero", "output", [net]).cell("k0", "$_BUF_", A="0", Y=net)
            .port("one", "output", [net + 1]).cell("k1", "$_BUF_", A="1", Y=net + 1))


def _pins(inputs, outputs, widths=None):
    widths = widths or {}
    return {**{p: ("input", widths.get(p, 1)) for p in inputs.split()},
            **{p: ("output", widths.get(p, 1)) for p in outputs.split()}}


def _build(directory, module, liberty, **kwargs):
    directory.mkdir(exist_ok=True)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", korvel.KorvelWarning)  # outputs nothing drives
        return build(directory, module, **({"liberty": str(LIBERTY)} if liberty else {}), **kwargs)


# (id, type, pins, the unconnected input, Liberty kinds, the first output with
# every connected input at 1 and the unconnected one at 0)
UNCONNECTED_INPUTS = [
    ("gate", "$_AND_", _pins("A B", "Y"), "B", False, 0),
    ("gate-flip-flop", "$_DFF_P_", _pins("C D", "Q"), "D", False, None),
    ("asap7", "NOR2xp33_ASAP7_75t_R", _pins("A B", "Y"), "B", False, 0),
    ("liberty", "OPS", _pins("A B C", "Y1 Y2"), "C", True, 1),
    ("liberty-bus", "INV2", _pins("A", "Y", {"A": 2, "Y": 2}), "A", True, 3),
]


@pytest.mark.parametrize("how", ["empty", "absent"])
@pytest.mark.parametrize("type_, pins, pin, liberty, _", [c[1:] for c in UNCONNECTED_INPUTS],
                         ids=[c[0] for c in UNCONNECTED_INPUTS])
def test_an_unconnected_input_is_a_design_error_naming_cell_and_pin(tmp_path, how, type_, pins, pin, liberty, _):
    with pytest.raises(RuntimeError) as info:
        _build(tmp_path, _one_cell(type_, pins, {pin}, how), liberty)
    e = info.value
    assert type(e) is RuntimeError and str(e) == f"Input `{pin}` of cell `u` is not connected"
    assert (e.kind, e.reason, e.name) == ("Cell", "Unconnected", "u")
    assert e.__notes__ == [f"Cell `u` (type `{type_}`) has no net on input `{pin}`: tie it to a constant in the "
                           f"netlist (\"{pin}\": [\"0\"] or [\"1\"]), or pass undefined_bits=\"zero\" to read "
                           "unconnected inputs as 0, as undefined bits are"]


@pytest.mark.parametrize("how", ["empty", "absent"])
@pytest.mark.parametrize("type_, pins, pin, liberty, expected",
                         [c[1:] for c in UNCONNECTED_INPUTS if c[-1] is not None],
                         ids=[c[0] for c in UNCONNECTED_INPUTS if c[-1] is not None])
def test_with_undefined_bits_zero_an_unconnected_input_reads_0(tmp_path, capfd, how, type_, pins, pin, liberty,
                                                               expected):
    design = _build(tmp_path, _one_cell(type_, pins, {pin}, how), liberty, undefined_bits="zero")
    inputs = [p for p, (d, _) in pins.items() if d == "input" and p != pin]
    for name in inputs:
        setattr(design.ports, name, 1)
    design.eval()
    output = next(p for p, (d, _) in pins.items() if d == "output")
    assert int(getattr(design.ports, output)[0]) == expected
    width = pins[pin][1]
    assert capfd.readouterr().err == f"korvel: mapped {width} undefined bit{'s' if width > 1 else ''} (x, z) to 0\n"


# (id, type, pins, the unconnected outputs, Liberty kinds)
UNCONNECTED_OUTPUTS = [
    ("gate", "$_NOT_", _pins("A", "Y"), {"Y"}, False),
    ("gate-flip-flop", "$_DFF_P_", _pins("C D", "Q"), {"Q"}, False),
    ("asap7-half-adder", "HAxp5_ASAP7_75t_R", _pins("A B", "CON SN"), {"CON"}, False),
    ("asap7-latch", "DHLx1_ASAP7_75t_R", _pins("CLK D", "Q"), {"Q"}, False),
    ("liberty", "OPS", _pins("A B C", "Y1 Y2 Y3 Y4"), {"Y1", "Y4"}, True),
    ("liberty-flip-flop", "DFFRS", _pins("CK D RN SN", "Q QN"), {"Q"}, True),
    ("liberty-bus", "INV2", _pins("A", "Y", {"A": 2, "Y": 2}), {"Y"}, True),
]


@pytest.mark.parametrize("how", ["empty", "absent"])
@pytest.mark.parametrize("type_, pins, unconnected, liberty", [c[1:] for c in UNCONNECTED_OUTPUTS],
                         ids=[c[0] for c in UNCONNECTED_OUTPUTS])
def test_an_unconnected_output_goes_nowhere(tmp_path, how, type_, pins, unconnected, liberty):
    # The same cell with every pin connected is the reference; the constants
    # must not take the values the unconnected outputs would have had.
    design = _build(tmp_path / "open", _one_cell(type_, pins, unconnected, how), liberty)
    reference = _build(tmp_path / "reference", _one_cell(type_, pins), liberty)
    inputs = [(p, w) for p, (d, w) in pins.items() if d == "input"]
    outputs = [p for p, (d, _) in pins.items() if d == "output" and p not in unconnected] + ["zero", "one"]
    steps = [dict(zip((p for p, _ in inputs), values))
             for values in itertools.product(*(range(1 << w) for _, w in inputs))]
    for step in steps + steps[::-1]:
        for d in (design, reference):
            for name, value in step.items():
                setattr(d.ports, name, value)
            d.eval()
        assert [int(getattr(design.ports, p)[0]) for p in outputs] == \
            [int(getattr(reference.ports, p)[0]) for p in outputs], step
        assert (int(design.ports.zero[0]), int(design.ports.one[0])) == (0, 1)
