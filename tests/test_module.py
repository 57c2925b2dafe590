"""The module object, its classes, their introspection and the access flag."""

import gc
import importlib
import inspect
import sys
import weakref

import networkx
import pytest

import korvel
from conftest import build, inverter

ext = sys.modules["korvel.korvel"]


def test_module_holds_exactly_the_three_classes():
    public = sorted(n for n in vars(ext) if not n.startswith("__"))
    assert public == ["HardwareDesign", "PortConfig", "Ports"]
    assert list(n for n in vars(ext) if not n.startswith("__")) == ["PortConfig", "Ports", "HardwareDesign"]
    assert ext.__doc__ == ""
    assert korvel.HardwareDesign is ext.HardwareDesign


def test_reimport_yields_the_same_module_object():
    del sys.modules["korvel.korvel"]
    try:
        again = importlib.import_module("korvel.korvel")
        assert again is ext
        assert again.HardwareDesign is korvel.HardwareDesign
    finally:
        sys.modules["korvel.korvel"] = ext


@pytest.mark.parametrize("cls", [korvel.HardwareDesign, korvel.PortConfig, korvel.Ports])
def test_classes_report_their_module(cls):
    assert cls.__module__ == "korvel"
    assert repr(cls) == f"<class 'korvel.{cls.__name__}'>"


@pytest.mark.parametrize(
    "obj, signature",
    [
        (korvel.HardwareDesign,
         "(netlist_path, torder_path, config, hierarchy_separator=None, top_module=None, cell_mapping=None, *, "
         "liberty=None)"),
        (korvel.PortConfig, "(shape=Ellipsis, dtype=None, clock=False, reset=False, polarity=None)"),
        (korvel.HardwareDesign.reset, "(self, /)"),
        (korvel.HardwareDesign.eval, "(self, /)"),
        (korvel.HardwareDesign.eval_clocked, "(self, /, cycles=None)"),
        (korvel.HardwareDesign.eval_reset_clocked, "(self, /, cycles=None)"),
        (korvel.HardwareDesign.stick_signal, "(self, /, net, val)"),
        (korvel.HardwareDesign.unstick_signal, "(self, /, net)"),
        (korvel.HardwareDesign.is_port_input, "(self, /, name)"),
        (korvel.HardwareDesign.toggle_count, "(self, /, category='total', by_net=True, kind='all', group='name')"),
        (korvel.HardwareDesign.netlist, "(self, /)"),
        (korvel.HardwareDesign.netlist_graph, "(self, /)"),
    ],
)
def test_signatures_come_from_the_docstrings(obj, signature):
    assert str(inspect.signature(obj)) == signature
    assert not obj.__doc__


def test_ports_cannot_be_instantiated():
    with pytest.raises(TypeError):
        korvel.Ports()


def test_dropped_design_is_freed_despite_the_ports_cycle(tmp_path):
    design = build(tmp_path, inverter())
    assert design.ports.__dict__["a"] is not None
    ref_design = weakref.ref(design)
    ports_id = id(design.ports)
    del design
    gc.collect()
    assert ref_design() is None
    assert all(id(o) != ports_id for o in gc.get_objects() if type(o) is korvel.Ports)


def _fake_networkx(monkeypatch, on_nodes):
    class Graph(networkx.DiGraph):
        def add_nodes_from(self, nodes, **kw):
            on_nodes()
            super().add_nodes_from(nodes, **kw)

    monkeypatch.setattr(networkx, "DiGraph", Graph)


def test_mutating_call_during_a_read_is_refused(tmp_path, monkeypatch):
    design = build(tmp_path, inverter())
    _fake_networkx(monkeypatch, design.eval)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        design.netlist_graph()
    design.eval()  # the flag was released


def test_reads_may_nest(tmp_path, monkeypatch):
    design = build(tmp_path, inverter())
    seen = []
    _fake_networkx(monkeypatch, lambda: seen.append(design.toggle_count()))
    design.netlist_graph()
    assert seen == [{"": {"a": 0, "y": 0}}]


@pytest.mark.parametrize("touch", [
    pytest.param(lambda d: d.ports.y, id="read-output"),
    pytest.param(lambda d: setattr(d.ports, "a", 1), id="write-input"),
])
def test_port_hook_conflict_is_the_conflicting_access_error(tmp_path, monkeypatch, touch):
    """A port hook meeting a call that holds the design fails as every other method does."""
    design = build(tmp_path, inverter())
    _fake_networkx(monkeypatch, lambda: touch(design))
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        design.netlist_graph()
    assert design.ports.a.tolist() == [0]  # a refused write leaves the stored array as it was
    assert not hasattr(ext, "InternalError")


@pytest.mark.parametrize("touch", [
    pytest.param(lambda d: d.ports.q, id="read-output"),
    pytest.param(lambda d: setattr(d.ports, "rst", 0), id="write-input"),
])
def test_port_access_while_another_thread_evaluates(clocked, touch):
    """The evaluation runs without the interpreter lock: another thread meets the held design."""
    import threading
    running = threading.Event()
    done = threading.Event()

    def evaluate():
        running.set()
        while not done.is_set():
            clocked.eval_clocked(20_000)

    worker = threading.Thread(target=evaluate)
    worker.start()
    try:
        running.wait()
        refused = 0
        for _ in range(2000):
            try:
                touch(clocked)
            except RuntimeError as e:  # `except Exception` catches it
                assert str(e) == "Already borrowed"
                refused += 1
                break
    finally:
        done.set()
        worker.join()
    assert refused == 1, "never met the running evaluation"
    touch(clocked)  # free again


def test_portconfig_read_during_its_own_write_is_refused():
    cfg = korvel.PortConfig()

    class Sneaky:
        def __index__(self):
            cfg.shape  # shared access while the setter holds exclusive access
            return 1

    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        cfg.shape = (Sneaky(), 1)
    assert cfg.shape == (1, 1)


def test_second_interpreter_cannot_import():
    subinterpreters = pytest.importorskip("_xxsubinterpreters")
    interp = subinterpreters.create()
    try:
        with pytest.raises(subinterpreters.RunFailedError, match="ImportError.*sub-interpreters"):
            subinterpreters.run_string(interp, "import korvel")
    finally:
        subinterpreters.destroy(interp)
