"""Output files: checked before a run, never over an input or a non-regular file, written whole or not at all.

The command line (``korvel run``, ``korvel campaign``, ``korvel synth``) and
the Python writers (`korvel.trace`, `korvel.write_saif`, `korvel.plot_activity`,
`korvel.synth`) share the rules; each case below is a way a user's file was
lost or a run's results were thrown away.
"""

import os
import stat
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import korvel
from korvel.cli import main

from conftest import Module, build, toggler
from test_cli import COUNTER, VERILOG, needs_yosys

CONFIG = {"clk": korvel.PortConfig(clock=True, polarity=1), "rst": korvel.PortConfig(reset=True, polarity=1)}


def command(capsys, *argv):
    status = main([str(a) for a in argv])
    out, err = capsys.readouterr()
    return status, out, err


@pytest.fixture
def stim(tmp_path):
    path = tmp_path / "stim.csv"
    path.write_text("en,up\n1,1\n1,1\n")
    return path


def device_node(tmp_path):
    """A character device (the null device's numbers) of the test's own, never the system's /dev/null:
    a writer that replaced it would replace only this."""
    path = tmp_path / "null-device"
    try:
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    except PermissionError:
        pytest.skip("making a device node needs root")
    return str(path)


def one_line_error(status, err, *parts):
    assert status == 2 and err.startswith("korvel: error: ") and err.count("\n") == 1, err
    for part in parts:
        assert part in err, err


# --- korvel run: every output checked before the design is even loaded ------------------------

@pytest.mark.parametrize("flag, target, message", [
    ("--vcd", "NETLIST", "is an input of this run"),
    ("--saif", "ORDER", "is an input of this run"),
    ("--toggles", "STIM", "is an input of this run"),
    ("--plot", "STIM", "is an input of this run"),
    ("--saif", "missing/x.saif", "no such folder: "),
    ("--toggles", ".", "names a folder"),
    ("--plot", ".", "names a folder"),
    ("--toggles", "DIR", "is a folder"),
    ("--toggles", "DEVICE", "is not a regular file"),
    ("--vcd", "FIFO", "is not a regular file"),
    ("--saif", "BOTH", "is also the file of --vcd"),
])
def test_run_refuses_a_bad_output_before_it_runs(tmp_path, capsys, stim, flag, target, message):
    netlist, order = tmp_path / "c.json", tmp_path / "c.torder"
    netlist.write_bytes(open(COUNTER[0], "rb").read())
    order.write_bytes(open(COUNTER[1], "rb").read())
    before = {p: p.read_bytes() for p in (netlist, order, stim)}
    (tmp_path / "dir").mkdir()
    os.mkfifo(tmp_path / "fifo")
    if target == "DEVICE":
        target = device_node(tmp_path)
    path = {"NETLIST": netlist, "ORDER": order, "STIM": stim, "DIR": tmp_path / "dir", "FIFO": tmp_path / "fifo",
            "BOTH": tmp_path / "both.out"}.get(target, target)
    extra = ["--vcd", path] if target == "BOTH" else []
    if target.startswith("missing"):
        path = tmp_path / target
    status, out, err = command(capsys, "run", netlist, order, "--clock", "clk", "--reset", "rst", "--stimulus", stim,
                               *extra, flag, path)
    one_line_error(status, err, flag, message)
    assert "ran" not in out                       # nothing was run for results that could not be written
    assert {p: p.read_bytes() for p in before} == before
    assert stat.S_ISFIFO(os.stat(tmp_path / "fifo").st_mode)


def test_a_failed_run_leaves_the_previous_files_and_keeps_the_partial_trace(tmp_path, capsys):
    # y = en & ~y: settles while en is 0, oscillates once en is 1 (the fourth cycle).
    m = (Module().port("clk", "input", [2]).port("en", "input", [3]).port("y", "output", [4])
         .cell("inv", "$_NOT_", A=4, Y=5).cell("and", "$_AND_", A=3, B=5, Y=4).net("ny", [5]))
    netlist, order = m.write(tmp_path)
    csv = tmp_path / "s.csv"
    csv.write_text("en\n0\n0\n0\n1\n0\n")
    outputs = {name: tmp_path / name for name in ("w.vcd", "a.saif", "t.json")}
    for path in outputs.values():
        path.write_text("previous")
    status, _, err = command(capsys, "run", netlist, order, "--clock", "clk", "--stimulus", csv,
                             "--vcd", outputs["w.vcd"], "--saif", outputs["a.saif"], "--toggles", outputs["t.json"])
    one_line_error(status, err, "simulation failed", "w.vcd was left as it was", "w.vcd.partial")
    assert all(p.read_text() == "previous" for p in outputs.values())
    partial = (tmp_path / "w.vcd.partial").read_text()
    assert "$enddefinitions" in partial and "#0" in partial
    leftovers = sorted(p.name for p in tmp_path.iterdir() if ".part" in p.name and not p.name.endswith(".partial"))
    assert leftovers == []


def test_outputs_replace_files_through_symlinks_with_the_umask(tmp_path, capsys):
    real = tmp_path / "real.json"
    real.write_text("old")
    os.chmod(real, 0o600)
    link = tmp_path / "link.json"
    link.symlink_to(real)
    old_mask = os.umask(0o027)
    try:
        status, _, err = command(capsys, "run", *COUNTER, "--clock", "clk", "--cycles", 2, "--toggles", link,
                                 "--saif", tmp_path / "new.saif")
    finally:
        os.umask(old_mask)
    assert status == 0, err
    assert link.is_symlink() and os.readlink(link) == str(real)     # still a link; its target replaced
    assert '"cycles": 2' in real.read_text()
    assert stat.S_IMODE(os.stat(real).st_mode) == 0o600               # a replaced file keeps its mode
    assert stat.S_IMODE(os.stat(tmp_path / "new.saif").st_mode) == 0o640   # a new file: 0666 & ~umask


# --- korvel campaign -----------------------------------------------------------------------

@pytest.mark.parametrize("out, message", [
    ("missing/r.json", "no such folder"),
    ("NETLIST", "is an input of this run"),
    ("STIM", "is an input of this run"),
])
def test_campaign_checks_its_output_before_the_jobs(tmp_path, capsys, stim, out, message):
    netlist = tmp_path / "c.json"
    netlist.write_bytes(open(COUNTER[0], "rb").read())
    path = {"NETLIST": netlist, "STIM": tmp_path / "s.json"}.get(out, tmp_path / out)
    if out == "STIM":
        path.write_text("en,up\n1,1\n")
    before = path.read_bytes() if path.exists() else None
    status, out_text, err = command(capsys, "campaign", netlist, COUNTER[1], "--clock", "clk", "--workers", 0,
                                    "--no-progress", "--seeds", 1, "--cycles", 2, "--stimulus",
                                    path if out == "STIM" else stim, "--out", path)
    one_line_error(status, err, message)
    assert "jobs on" not in out_text
    assert (path.read_bytes() if path.exists() else None) == before


# --- the Python writers --------------------------------------------------------------------

@pytest.fixture
def design(tmp_path):
    return build(tmp_path, toggler(), CONFIG)


@pytest.mark.parametrize("write", [
    lambda d, p: korvel.trace(d, p),
    lambda d, p: korvel.write_saif(d, p),
    lambda d, p: korvel.plot_activity(d, p),
])
@pytest.mark.parametrize("path, error, message", [
    ("x\0y.out", ValueError, "unexpected NUL byte"),
    ("DEVICE", ValueError, "is not a regular file"),
    ("DIR", IsADirectoryError, "is a folder"),
])
def test_writers_refuse_what_they_must_not_write(design, tmp_path, write, path, error, message):
    if "plot" in repr(write.__code__.co_names):
        pytest.importorskip("matplotlib")
    design.eval_clocked(2)
    path = tmp_path if path == "DIR" else device_node(tmp_path) if path == "DEVICE" else path
    with pytest.raises(error, match=message):
        write(design, str(path))
    korvel.write_saif(design, tmp_path / "ok.saif")   # the design is not left traced or broken


def test_a_trace_ended_by_an_exception_leaves_the_previous_file(design, tmp_path):
    vcd = tmp_path / "w.vcd"
    vcd.write_text("previous")
    with pytest.raises(KeyError) as failure:
        with korvel.trace(design, vcd) as t:
            design.eval_clocked(3)
            raise KeyError("stop")
    assert vcd.read_text() == "previous"
    assert t.partial == str(vcd) + ".partial" and last_time((tmp_path / "w.vcd.partial").read_text()) == "#30"
    assert any("left as it was" in note for note in failure.value.__notes__)
    with korvel.trace(design, vcd):    # the design is free to trace again
        design.eval_clocked(1)
    assert "$dumpvars" in vcd.read_text()


SCRIPT = """
import sys
import korvel
sys.path.insert(0, {tests!r})
from conftest import build, toggler
class Bench:
    pass
config = {{"clk": korvel.PortConfig(clock=True, polarity=1), "rst": korvel.PortConfig(reset=True, polarity=1)}}
d = build({folder!r}, toggler(), config)
d.tb = Bench()
d.tb.trace = korvel.trace(d, {vcd!r})     # the design refers to its trace: never collected before exit
d.eval_clocked(5000)
"""


def last_time(text):
    return next(line for line in reversed(text.splitlines()) if line.startswith("#"))


def test_a_trace_the_design_refers_to_is_finished_at_exit(tmp_path):
    vcd = tmp_path / "w.vcd"
    script = SCRIPT.format(tests=os.path.dirname(__file__), folder=str(tmp_path), vcd=str(vcd))
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert last_time(vcd.read_text()) == f"#{2 * 5000 * 5}"     # every step, 5 ns each
    assert not [p for p in tmp_path.iterdir() if ".part" in p.name]


def test_a_close_refused_while_another_thread_runs_the_design_can_be_retried(design, tmp_path):
    vcd = tmp_path / "w.vcd"
    t = korvel.trace(design, vcd)
    started = threading.Event()

    def busy():
        started.set()
        design.eval_clocked(400_000)
    worker = threading.Thread(target=busy)
    worker.start()
    started.wait()
    time.sleep(0.02)
    refused = None
    try:
        t.close()
    except RuntimeError as e:
        refused = e
    worker.join()
    if refused is None:
        pytest.skip("the other thread was not inside the design when close was tried")
    assert not t.closed and "close it again" in " ".join(refused.__notes__)
    t.close()
    assert t.closed and last_time(vcd.read_text()) == f"#{korvel.activity.steps(design) * t.step}"
    with korvel.trace(design, tmp_path / "again.vcd"):   # detached: the design takes a new trace
        design.eval_clocked(1)


# --- synth -----------------------------------------------------------------------------------

@needs_yosys
def test_synth_never_writes_over_its_sources(tmp_path, capsys, monkeypatch):
    src = tmp_path / "blink.v"
    src.write_text(VERILOG)
    monkeypatch.chdir(tmp_path)
    common = ["--yosys", "yosys", "--cache-dir", tmp_path / "cache"]
    status, _, err = command(capsys, "synth", "blink.v", "--top", "blink", "--out", ".", *common)
    one_line_error(status, err, "blink.v", "is an input of this run")
    assert src.read_text() == VERILOG
    old_mask = os.umask(0o022)
    try:
        status, out, err = command(capsys, "synth", "blink.v", "--top", "blink", *common)   # default: build/
    finally:
        os.umask(old_mask)
    assert status == 0 and src.read_text() == VERILOG, err
    for ext in ("json", "torder", "v"):
        assert stat.S_IMODE(os.stat(tmp_path / "build" / f"blink.{ext}").st_mode) == 0o644


# --- the files a design was built from -----------------------------------------------------

@pytest.mark.parametrize("write", [
    lambda d, p: korvel.trace(d, p).close(),
    lambda d, p: korvel.write_saif(d, p),
    lambda d, p: korvel.plot_activity(d, p),
    lambda d, p: korvel.Clocks(d, {"clk": "10ns"}).trace(p).close(),
    lambda d, p: korvel.Clocks(d, {"clk": "10ns"}).write_saif(p),
], ids=["trace", "write_saif", "plot_activity", "Clocks.trace", "Clocks.write_saif"])
@pytest.mark.parametrize("which", ["netlist", "order", "liberty"])
def test_writers_never_replace_the_files_the_design_was_built_from(tmp_path, monkeypatch, write, which):
    if "plot" in repr(write.__code__.co_names):
        pytest.importorskip("matplotlib")
    lib = tmp_path / "cells.lib"
    lib.write_bytes((Path(__file__).parent / "data" / "liberty_constructs.lib").read_bytes())
    netlist, order = toggler().write(tmp_path)
    monkeypatch.chdir(tmp_path)   # built from relative names...
    design = korvel.HardwareDesign(netlist.name, order.name, CONFIG, liberty=lib.name)
    design.eval_clocked(2)
    (tmp_path / "sub").mkdir()
    monkeypatch.chdir(tmp_path / "sub")   # ...and written from another folder
    before = {p: p.read_bytes() for p in (netlist, order, lib)}
    target = {"netlist": netlist, "order": order, "liberty": lib}[which]
    with pytest.raises(ValueError, match="is an input of this run"):
        write(design, os.path.join("..", target.name))
    assert {p: p.read_bytes() for p in before} == before
    assert sorted(os.listdir(tmp_path)) == ["cells.lib", "netlist.json", "sub", "torder.txt"]  # no temporary left


# --- standard output and pipes behind a file name -------------------------------------------

def test_a_pipe_behind_a_name_is_refused_before_anything_runs(tmp_path):
    from korvel import _output
    r, w = os.pipe()
    try:
        with pytest.raises(ValueError, match="is not a regular file"):
            _output.target(f"/dev/fd/{w}", what="--toggles")
    finally:
        os.close(r)
        os.close(w)
    # `--toggles /dev/stdout | jq`: refused at once, before a single cycle, not after the run
    argv = [sys.executable, "-m", "korvel", "run", *COUNTER, "--clock", "clk", "--cycles", "100000000",
            "--toggles", "/dev/stdout", "--no-progress"]
    proc = subprocess.run(argv, capture_output=True, text=True, timeout=120)
    assert proc.returncode == 2, proc.stderr
    assert proc.stderr.startswith("korvel: error: --toggles") and "is not a regular file" in proc.stderr
    assert "ran" not in proc.stdout


@pytest.mark.parametrize("which", ["netlist", "liberty"])
@pytest.mark.parametrize("write", ["to_csv", "plot_power"])
def test_power_writers_never_replace_the_files_the_design_was_built_from(tmp_path, which, write):
    if write == "plot_power":
        pytest.importorskip("matplotlib")
    data = Path(__file__).parent / "data"
    files = {"netlist": tmp_path / "demo.json", "order": tmp_path / "demo.torder", "liberty": tmp_path / "cells.lib"}
    for source, copy in zip((data / "power" / "demo_powercells" / "demo.json",
                             data / "power" / "demo_powercells" / "demo.torder",
                             data / "liberty" / "power_cells.lib"), files.values()):
        copy.write_bytes(source.read_bytes())
    config = {"clk": korvel.PortConfig(clock=True, polarity=1)}
    design = korvel.HardwareDesign(str(files["netlist"]), str(files["order"]), config, liberty=str(files["liberty"]))
    trace = korvel.power_trace(design, 4, window=2, period="10ns")
    before = {p: p.read_bytes() for p in files.values()}
    with pytest.raises(ValueError, match="is an input of this run"):
        if write == "to_csv":
            trace.to_csv(files[which])
        else:
            korvel.plot_power(trace, files[which])
    assert {p: p.read_bytes() for p in before} == before
