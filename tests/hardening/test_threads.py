"""Two threads sharing one design.

Everything runs under the interpreter lock, but a method that calls back into
Python (netlist_graph runs networkx code) can be interrupted by another
thread's call on the same design.  The access flags must turn every such
overlap into an immediate "Already borrowed" / "Already mutably borrowed"
error; nothing may crash, deadlock or miscount.  Each successful clock cycle
counts exactly one rise and one fall of the clock, so the final toggle count
proves no cycle ran twice or half.
"""

import os
import sys
import threading

import pytest

import korvel
from conftest import build, toggler

QUICK = bool(os.environ.get("KORVEL_QUICK"))
ROUNDS = 300 if QUICK else 3000
ACCESS_ERRORS = {"Already borrowed", "Already mutably borrowed"}


@pytest.fixture
def fast_switching():
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(old)


def run_threads(*bodies):
    errors = []
    barrier = threading.Barrier(len(bodies))

    def wrap(body):
        def run():
            barrier.wait()
            try:
                body()
            except BaseException as e:  # noqa: BLE001 - reported below
                errors.append(e)
        return run

    threads = [threading.Thread(target=wrap(b)) for b in bodies]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=300)
        assert not t.is_alive(), "thread did not finish"
    if errors:
        raise errors[0]


def attempt(call, tally):
    """Runs `call`; an access conflict is counted, anything else propagates."""
    try:
        call()
    except BaseException as e:  # the conflict may surface as the internal error
        if str(e) not in ACCESS_ERRORS:
            raise
        tally["conflicts"] += 1
        return False
    tally["ok"] += 1
    return True


def test_clocking_against_a_reader(tmp_path, fast_switching):
    design = build(tmp_path, toggler(), {"clk": korvel.PortConfig(clock=True, polarity=1)})
    pytest.importorskip("networkx")
    clocker = {"ok": 0, "conflicts": 0}
    reader = {"ok": 0, "conflicts": 0}

    def clock():
        for _ in range(ROUNDS):
            attempt(lambda: design.eval_clocked(1), clocker)
            attempt(lambda: design.ports.q, clocker)

    def read():
        for _ in range(ROUNDS):
            attempt(design.netlist_graph, reader)
            attempt(design.toggle_count, reader)
            attempt(lambda: design.is_port_input("clk"), reader)

    run_threads(clock, read)
    cycles = design.toggle_count("rising")[""]["clk"]
    assert design.toggle_count("falling")[""]["clk"] == cycles
    # q toggles once per cycle from 0: its value is the cycle parity.
    assert int(design.ports.q[0]) == cycles % 2
    assert design.toggle_count()[""]["q"] == cycles
    print(f"clocker {clocker}, reader {reader}, cycles {cycles}")


def test_two_writers(tmp_path, fast_switching):
    design = build(tmp_path, toggler(), {"clk": korvel.PortConfig(clock=True, polarity=1)})
    pytest.importorskip("networkx")
    tallies = [{"ok": 0, "conflicts": 0}, {"ok": 0, "conflicts": 0}]
    cycles = [0, 0]

    def writer(i):
        def body():
            for _ in range(ROUNDS):
                if attempt(lambda: design.eval_clocked(1), tallies[i]):
                    cycles[i] += 1
                attempt(design.netlist_graph, tallies[i])
                attempt(lambda: setattr(design.ports, "rst", 0), tallies[i])
        return body

    run_threads(writer(0), writer(1))
    assert design.toggle_count("rising")[""]["clk"] == sum(cycles)
    assert int(design.ports.q[0]) == sum(cycles) % 2
