"""Memory and reference lifetime.

Building and dropping many designs, and millions of port reads and writes,
must leave the process size flat; a design and its `Ports` object (which
refer to each other) must be freed by the collector; a failing call must not
keep a reference to any argument it was given.  Bounds are generous: the
point is to catch growth per design or per call, not to measure allocators.
"""

import gc
import os
import sys
import weakref

import numpy as np
import pytest

import korvel
from conftest import Module, build, inverter, toggler

QUICK = bool(os.environ.get("KORVEL_QUICK"))
PAGE = os.sysconf("SC_PAGE_SIZE")
# AddressSanitizer holds freed memory in quarantine, so the process size says
# nothing about leaks there; the reference and collector checks still apply.
rss_bound = pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                               reason="process size is meaningless under AddressSanitizer")


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE


def counter8():
    """An 8-bit register: q <= d on every rising clk; enough cells to matter."""
    m = Module().port("clk", "input", [2]).port("d", "input", range(3, 11)).port("q", "output", range(11, 19))
    for i in range(8):
        m.cell(f"ff{i}", "$_DFF_P_", C=2, D=3 + i, Q=11 + i)
    return m


def measure(step, warmup, rounds):
    for _ in range(warmup):
        step()
    gc.collect()
    before = rss_bytes()
    for _ in range(rounds):
        step()
    gc.collect()
    return rss_bytes() - before


@rss_bound
def test_building_and_dropping_designs_keeps_memory_flat(tmp_path):
    netlist, order = counter8().write(tmp_path)
    config = {"clk": korvel.PortConfig(clock=True, polarity=1)}

    def step():
        d = korvel.HardwareDesign(str(netlist), str(order), config)
        d.ports.d = 0x5A
        d.eval_clocked(2)
        assert d.ports.q[0] == 0x5A

    rounds = 300 if QUICK else 3000
    growth = measure(step, warmup=100, rounds=rounds)
    print(f"RSS growth over {rounds} designs built and dropped: {growth / 1024:.0f} KiB")
    assert growth < 16 << 20


@rss_bound
def test_port_traffic_keeps_memory_flat(tmp_path):
    design = build(tmp_path, counter8(), {"clk": korvel.PortConfig(clock=True, polarity=1)})
    ports = design.ports
    values = np.arange(256, dtype=np.uint64)

    def step():
        for v in values:
            ports.d = v
            _ = ports.q
            _ = ports.d

    rounds = 400 if QUICK else 4000  # 256 writes and 512 reads per round
    growth = measure(step, warmup=20, rounds=rounds)
    print(f"RSS growth over {rounds * 768} port accesses: {growth / 1024:.0f} KiB")
    assert growth < 8 << 20


def live_ports():
    return sum(1 for o in gc.get_objects() if type(o) is korvel.Ports)


def test_design_and_ports_are_freed_by_the_collector(tmp_path):
    gc.collect()
    ports_before = live_ports()
    design = build(tmp_path, inverter())
    ports = design.ports
    array = ports.y
    ref = weakref.ref(design)
    assert live_ports() == ports_before + 1
    del design, ports
    gc.collect()
    assert ref() is None
    assert live_ports() == ports_before
    # An array taken from a port outlives the design and stays usable.
    assert array.tolist() == [0]


def test_a_port_array_keeps_nothing_alive(tmp_path):
    design = build(tmp_path, toggler())
    arrays = [design.ports.q, design.ports.clk]
    ref = weakref.ref(design)
    del design
    gc.collect()
    assert ref() is None
    assert [a.shape for a in arrays] == [(1,), (1,)]


class Token:
    """An object whose reference count the calls below must not change."""


def failing_calls(tmp_path):
    netlist, order = inverter().write(tmp_path)
    bad_netlist = tmp_path / "bad.json"
    bad_netlist.write_text('{"modules": {"top": {"cells": [}}}')
    design = korvel.HardwareDesign(str(netlist), str(order), {})
    token = Token()
    config_bad_value = {"a": token}                       # not a PortConfig
    clock_on_bus = {"a": korvel.PortConfig(clock=True)}   # no polarity
    pc_dtype = korvel.PortConfig(dtype=token)             # numpy.zeros rejects it
    mapping = {"$_NOT_": (token,)}
    return token, [
        ("config value", lambda: korvel.HardwareDesign(str(netlist), str(order), config_bad_value)),
        ("clock without polarity", lambda: korvel.HardwareDesign(str(netlist), str(order), clock_on_bus)),
        ("dtype numpy rejects", lambda: korvel.HardwareDesign(str(netlist), str(order), {"a": pc_dtype})),
        ("cell mapping", lambda: korvel.HardwareDesign(str(netlist), str(order), {}, cell_mapping=mapping)),
        ("netlist path", lambda: korvel.HardwareDesign(token, str(order), {})),
        ("broken netlist", lambda: korvel.HardwareDesign(str(bad_netlist), str(order), {"a": pc_dtype})),
        ("missing file", lambda: korvel.HardwareDesign(str(tmp_path / "none.json"), str(order), {})),
        ("port value", lambda: setattr(design.ports, "a", token)),
        ("output assignment", lambda: setattr(design.ports, "y", token)),
        ("unknown port", lambda: getattr(design.ports, "nope")),
        ("eval_clocked argument", lambda: design.eval_clocked(token)),
        ("toggle category", lambda: design.toggle_count(token)),
        ("stick_signal", lambda: design.stick_signal(10**6, 1)),
        ("is_port_input", lambda: design.is_port_input(token)),
        ("PortConfig shape", lambda: korvel.PortConfig(shape=(token, 1))),
        ("PortConfig clock", lambda: korvel.PortConfig(clock=token)),
    ]


def test_failing_calls_leave_no_reference_behind(tmp_path):
    token, calls = failing_calls(tmp_path)
    for name, call in calls:
        for _ in range(3):  # warm caches (interned strings, imports)
            with pytest.raises(Exception):
                call()
        gc.collect()
        before = sys.getrefcount(token)
        for _ in range(200):
            with pytest.raises(Exception):
                call()
        gc.collect()
        assert sys.getrefcount(token) == before, name


@rss_bound
def test_failing_construction_keeps_memory_flat(tmp_path):
    _, calls = failing_calls(tmp_path)

    def step():
        for _, call in calls:
            try:
                call()
            except Exception:
                pass

    rounds = 200 if QUICK else 2000
    growth = measure(step, warmup=50, rounds=rounds)
    print(f"RSS growth over {rounds * 16} failing calls: {growth / 1024:.0f} KiB")
    assert growth < 8 << 20
