"""Two designs clocked in two Python threads: the evaluation methods release the
interpreter lock while they run, and each design must still give exactly the
results it gives alone (outputs, toggle counts and whole state)."""

import threading

from korvel import _engine

from conformance.test_conformance import _to_port, _trace, open_design

CASES = [("cpu", "gate"), ("muldiv", "word")]


def _run(design: str, flavour: str, cycles: int, out: dict) -> None:
    trace = _trace(design)
    ports = trace["ports"]
    run = trace["runs"][0]
    d = open_design(design, flavour, ports)
    for cycle in range(cycles):
        for name, values in run["inputs"].items():
            setattr(d.ports, name, _to_port(int(values[cycle], 16), ports[name]["width"], "bits"))
        d.eval_clocked(1)
    out[(design, flavour)] = (_engine.state_digest(d), d.toggle_count())


def test_two_designs_in_two_threads_match_running_alone():
    alone, together = {}, {}
    for design, flavour in CASES:
        _run(design, flavour, 200, alone)
    threads = [threading.Thread(target=_run, args=(design, flavour, 200, together)) for design, flavour in CASES]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert together == alone
