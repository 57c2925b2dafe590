"""Ctrl-C during one long engine call: it stops at a cycle boundary, raises
KeyboardInterrupt, and leaves the design as the completed cycles made it.

Each case runs in a child process that starts a run of about 10**10 cycles and
says so; the test sends SIGINT and reads what the child found afterwards.
"""

import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

NETLISTS = Path(__file__).resolve().parent / "conformance" / "netlists"
COUNTER = [str(NETLISTS / "counter_en" / f"gate.{ext}") for ext in ("json", "torder")]

# Builds `fresh()` designs and `run` (the long call, given the design); prints
# "started", then, after the interrupt, one JSON line of findings.
CHILD = """
import json, sys, time
import korvel
from korvel import _engine

NETLIST, ORDER = sys.argv[1], sys.argv[2]
CONFIG = {"clk": korvel.PortConfig(clock=True, polarity=1), "rst": korvel.PortConfig(reset=True, polarity=1)}
def fresh(**kw):
    d = korvel.CLS(NETLIST, ORDER, CONFIG, **kw)
    d.ports.en = 1
    return d
def rises(d):
    return int(d.toggle_count("rising")[""]["clk"])
out = {}
BODY
print(json.dumps(out), flush=True)
"""

HARDWARE = """
d = fresh()
print("started", flush=True)
try:
    d.CALL(10**10)
except KeyboardInterrupt:
    out["stopped_at"] = time.monotonic()
k = rises(d)
same = fresh()
same.CALL(k)
out["cycles"] = k
out["same_state"] = _engine.state_digest(d) == _engine.state_digest(same)
d.eval_clocked(5); same.eval_clocked(5)
out["still_usable"] = _engine.state_digest(d) == _engine.state_digest(same) and rises(d) == k + 5
out["count"] = int(d.ports.count[0]) == int(same.ports.count[0])
"""

BATCH = """
d = fresh(lanes=3)
print("started", flush=True)
try:
    d.CALL(10**10)
except KeyboardInterrupt:
    out["stopped_at"] = time.monotonic()
k = int(d.toggle_count("rising", per_lane=True)[""]["clk"][0])
same = korvel.HardwareDesign(NETLIST, ORDER, CONFIG)
same.ports.en = 1
same.CALL(k)
out["cycles"] = k
out["same_state"] = all(d._batch.state_digest(l) == _engine.state_digest(same) for l in range(3))
d.eval_clocked(5); same.eval_clocked(5)
out["still_usable"] = d._batch.state_digest(2) == _engine.state_digest(same)
out["count"] = d.ports.count.ravel().tolist() == [int(same.ports.count[0])] * 3
"""

TRACED = """
d = fresh()
print("started", flush=True)
try:
    with korvel.trace(d, sys.argv[3], period="10ns"):
        d.eval_clocked(10**10)
except KeyboardInterrupt:
    out["stopped_at"] = time.monotonic()
k = rises(d)
same = fresh()
with korvel.trace(same, sys.argv[3] + ".ref", period="10ns"):
    same.eval_clocked(k)
body = lambda p: open(p).read().split("$enddefinitions", 1)[1]
out["cycles"] = k
out["same_state"] = body(sys.argv[3]) == body(sys.argv[3] + ".ref")
out["still_usable"] = out["count"] = True
"""

# Clocks in real time: the schedule made in C++ stops between two instants;
# `now` is then the time of the last instant run, and the run goes on from there.
CLOCKS = """
d = fresh(**KW)
c = korvel.Clocks(d, {"clk": "10ns"})
print("started", flush=True)
try:
    CALL
except KeyboardInterrupt:
    out["stopped_at"] = time.monotonic()
def rising(x):
    return int(x.toggle_count("rising", per_lane=True)[""]["clk"][0]) if hasattr(x, "_batch") else rises(x)
def digest(x):
    return x._batch.state_digest(2) if hasattr(x, "_batch") else _engine.state_digest(x)
k = rising(d)
same = korvel.HardwareDesign(NETLIST, ORDER, CONFIG)
same.ports.en = 1
ref = korvel.Clocks(same, {"clk": "10ns"})
same.ports.rst = d.ports.rst.flat[0]
ref.run(c.now + ref.tick)   # every instant up to and including now
out["cycles"] = k
out["same_state"] = c.now in (10_000_000 * k - 5_000_000, 10_000_000 * k) and digest(d) == digest(same)
c.run("100ns")
ref.run(c.now - ref.now)
out["still_usable"] = rising(d) == rising(same) >= k + 9 and digest(d) == digest(same)
out["count"] = True
"""


def _interrupt(argv, *, pause=0.4, sig=signal.SIGINT):
    """Starts `argv`, sends `sig` `pause` s after it says "started"; returns (process, stdout, stderr, sent)."""
    env = {**os.environ, "PYTHONUNBUFFERED": "1"}
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    try:
        line = proc.stdout.readline()
        assert line.startswith("started"), line + proc.stderr.read()
        time.sleep(pause)
        sent = time.monotonic()
        proc.send_signal(sig)
        out, err = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    return proc, out, err, sent


@pytest.mark.parametrize("cls, body, call", [
    ("HardwareDesign", HARDWARE, "eval_clocked"),
    ("HardwareDesign", HARDWARE, "eval_reset_clocked"),
    ("HardwareDesign", TRACED, "eval_clocked"),
    ("BatchDesign", BATCH, "eval_clocked"),
    ("BatchDesign", BATCH, "eval_reset_clocked"),
], ids=["design", "design-reset", "design-traced", "batch", "batch-reset"])
def test_ctrl_c_stops_a_long_call_at_a_cycle_boundary(tmp_path, cls, body, call):
    script = CHILD.replace("CLS", cls).replace("BODY", body.replace("CALL", call))
    proc, out, err, sent = _interrupt([sys.executable, "-c", script, *COUNTER, str(tmp_path / "run.vcd")])
    assert proc.returncode == 0, err
    found = json.loads(out.splitlines()[-1])
    assert "stopped_at" in found, "the call ended without KeyboardInterrupt"
    # Generous against a loaded machine; bench/bench_interrupt.py measures the latency.
    assert found["stopped_at"] - sent < 2.0
    assert found["cycles"] > 0
    assert found["same_state"], "the state is not that of the completed cycles"
    assert found["still_usable"] and found["count"]


@pytest.mark.parametrize("cls, kw, call", [
    ("HardwareDesign", "{}", 'c.run("1s")'),
    ("HardwareDesign", "{}", 'c.reset("rst", time="1s")'),
    ("HardwareDesign", "{}", 'c.on("clk", lambda n: None, edge="both"); c.run("1s")'),
    ("BatchDesign", "{'lanes': 3}", 'c.run("1s")'),
], ids=["clocks", "clocks-reset", "clocks-callbacks", "clocks-batch"])
def test_ctrl_c_stops_clocks_between_two_instants(tmp_path, cls, kw, call):
    script = CHILD.replace("CLS", cls).replace("BODY", CLOCKS.replace("KW", kw).replace("CALL", call))
    proc, out, err, sent = _interrupt([sys.executable, "-c", script, *COUNTER])
    assert proc.returncode == 0, err
    found = json.loads(out.splitlines()[-1])
    assert "stopped_at" in found, "the run ended without KeyboardInterrupt"
    assert found["stopped_at"] - sent < 2.0
    assert found["cycles"] > 0
    assert found["same_state"], "the time or the state is not that of the instants run"
    assert found["still_usable"]


def test_ctrl_c_stops_korvel_run_with_status_130(tmp_path):
    vcd = tmp_path / "run.vcd"
    argv = [sys.executable, "-c", "import sys; print('started', flush=True); from korvel.cli import main; "
            "sys.exit(main(sys.argv[1:]))", "run", *COUNTER, "--clock", "clk", "--reset", "rst",
            "--reset-cycles", "300000000", "--cycles", "1", "--vcd", str(vcd), "--no-progress"]
    proc, out, err, sent = _interrupt(argv, pause=3.0)  # past the import and the design's construction
    assert time.monotonic() - sent < 5.0
    assert proc.returncode == 130
    assert err == "korvel: interrupted\n"
    text = vcd.read_text()
    assert "$enddefinitions" in text
    last = [line for line in text.splitlines() if line.startswith("#")][-1]
    assert int(last[1:]) > 0  # the steps run before the stop were written out


RUN_LONG = ["run", *COUNTER, "--clock", "clk", "--reset", "rst", "--reset-cycles", "300000000", "--cycles", "1",
            "--no-progress"]


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP], ids=["SIGTERM", "SIGHUP"])
def test_termination_stops_korvel_run_as_ctrl_c_does(tmp_path, sig):
    vcd = tmp_path / "run.vcd"
    argv = [sys.executable, "-c", "import sys; print('started', flush=True); from korvel.cli import main; "
            "sys.exit(main(sys.argv[1:]))", *RUN_LONG, "--vcd", str(vcd)]
    proc, out, err, sent = _interrupt(argv, pause=3.0, sig=sig)
    assert proc.returncode == 128 + sig
    assert err == f"korvel: terminated ({sig.name})\n"
    assert "$enddefinitions" in vcd.read_text()             # whole up to the stop, as after Ctrl-C
    assert sorted(p.name for p in tmp_path.iterdir()) == ["run.vcd"]   # no hidden temporary file


TERMINATED = """
import sys
import korvel
NETLIST, ORDER, VCD = sys.argv[1:4]
d = korvel.HardwareDesign(NETLIST, ORDER, {"clk": korvel.PortConfig(clock=True, polarity=1)})
with korvel.trace(d, VCD):
    print("started", flush=True)
    d.eval_clocked(10**10)
"""


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP], ids=["SIGTERM", "SIGHUP"])
def test_a_script_ended_by_a_signal_leaves_no_temporary_file(tmp_path, sig):
    proc, out, err, sent = _interrupt([sys.executable, "-c", TERMINATED, *COUNTER, str(tmp_path / "run.vcd")],
                                      sig=sig)
    assert proc.returncode == -sig, err                     # ended by the signal, as without korvel
    assert list(tmp_path.iterdir()) == []
