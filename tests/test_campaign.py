"""Campaigns: packing jobs into lanes, inline and on a Dask cluster of worker processes.

The reference for every result is the job run alone on its own `HardwareDesign`.
The cluster tests start a `LocalCluster` of two worker processes (skipped under
KORVEL_QUICK=1, the sanitizer run, which keeps the inline tests).
"""

import hashlib
import os
import re
import signal
from pathlib import Path

import pytest

import korvel
from korvel.campaign import Campaign, CampaignError, Job
from korvel.faults import grade
from korvel.stimulus import Stimulus

from conftest import Module
from lanes_reference import ReferenceBatch

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"
DEMO = (str(EXAMPLES / "demo.json"), str(EXAMPLES / "demo.torder"))
QUICK = os.environ.get("KORVEL_QUICK") == "1"


def demo_config():
    return {"clk": korvel.PortConfig(clock=True, polarity=1), "rst": korvel.PortConfig(reset=True, polarity=1)}


def counting(design):
    """A stimulus made from the design: `a` counts up, op cycles through its four values."""
    assert design.is_port_input("a")
    return Stimulus({"en": [1] * 9, "a": [i % 16 for i in range(9)], "op": [i % 4 for i in range(9)]},
                    reset_cycles=2)


def demo_jobs(tmp_path):
    csv = tmp_path / "stim.csv"
    csv.write_text("en,a,op\n1,3,0\n1,0x5,1\n0,7,2\n1,15,3\n")
    jobs = [Job(seed=s, cycles=12 + s % 3) for s in range(9)]
    jobs += [Job(stimulus=csv), Job(stimulus=csv, reset_cycles=1, name="csv after reset"),
             Job(stimulus=counting), Job(seed=4, cycles=0),
             Job(stimulus=Stimulus({"a": [1, 2, 3]}, reset_cycles=0))]
    return jobs


def outputs_of(design):
    from korvel import _engine
    return {p: int(getattr(design.ports, p)[0])
            for p, (d, _, _) in sorted(_engine.port_table(design).items()) if d == "output"}


def alone(job, config=demo_config, paths=DEMO):
    """The job run by itself on a fresh HardwareDesign: (cycles, outputs, digest, toggles) or the error."""
    design = korvel.HardwareDesign(*paths, config())
    design.config = config()
    if job.seed is not None:
        stim = Stimulus.random(design, job.cycles, job.seed, reset_cycles=1 if job.reset_cycles is None else job.reset_cycles)
    elif callable(job.stimulus) and not isinstance(job.stimulus, Stimulus):
        stim = job.stimulus(design)
    elif isinstance(job.stimulus, Stimulus):
        stim = job.stimulus
    else:
        stim = Stimulus.from_csv(job.stimulus, reset_cycles=job.reset_cycles or 0)
    digest = hashlib.sha256()

    def record(cycle):
        for value in outputs_of(design).values():
            digest.update(value.to_bytes(8, "little"))
    try:
        stim.run(design, on_cycle=record)
    except RuntimeError as e:
        return str(e)
    return stim.cycles, outputs_of(design), digest.hexdigest(), design.toggle_count(by_net=False)


def as_alone(r):
    return r.error if r.error is not None else (r.cycles, r.outputs, r.output_digest, r.toggles)


# --- inline: results against each job run alone ----------------------------------------

@pytest.mark.parametrize("lanes", [1, 7, 64])
def test_inline_results_equal_each_job_run_alone(tmp_path, lanes):
    jobs = demo_jobs(tmp_path)
    with Campaign(*DEMO, demo_config(), workers=0, lanes=lanes, outputs="digest") as campaign:
        result = campaign.run(jobs)
    assert [r.index for r in result] == list(range(len(jobs)))
    assert result.errors == []
    for job, r in zip(jobs, result):
        assert as_alone(r) == alone(job), r.name
    assert result[10].name == "csv after reset" and result[0].name == "seed 0"


def test_signal_toggles_and_no_toggles(tmp_path):
    job = Job(seed=5, cycles=10)
    design = korvel.HardwareDesign(*DEMO, demo_config())
    design.config = demo_config()
    Stimulus.random(design, 10, 5).run(design)
    with Campaign(*DEMO, demo_config(), workers=0, lanes=3, toggles="signal") as campaign:
        assert campaign.run([job])[0].toggles == design.toggle_count()
    with Campaign(*DEMO, demo_config(), workers=0, toggles=None) as campaign:
        r = campaign.run([job])[0]
    assert r.toggles is None and r.outputs == outputs_of(design) and r.output_digest is None


def test_faults_match_grading_and_do_not_depend_on_packing():
    stims = [Job(seed=s, cycles=10) for s in (1, 2)]
    results = {}
    for lanes in (2, 7, 64):
        with Campaign(*DEMO, demo_config(), workers=0, lanes=lanes, outputs="digest") as campaign:
            faults = campaign.stuck_at_faults()
            results[lanes] = campaign.run([Job(seed=j.seed, cycles=10, faults=faults) for j in stims]
                                          + [Job(seed=3, cycles=10, faults=faults[:5])])
    assert results[2] == results[7] == results[64]
    design = korvel.HardwareDesign(*DEMO, demo_config())
    design.config = demo_config()
    for job, r in zip(stims, results[64]):
        report = grade(*DEMO, demo_config(), Stimulus.random(design, 10, job.seed), faults, batch_type=ReferenceBatch)
        assert r.faults == report.results
        assert as_alone(r) == alone(job)
    merged = results[64].fault_results()
    assert set(merged) == set(faults)
    detected = {f for f, (_, fr) in merged.items() if fr.detected}
    assert detected == {fr.fault for r in results[64] for fr in r.faults if fr.detected}
    assert results[64].coverage == len(detected) / len(faults)
    frame = results[64].faults_dataframe()
    assert len(frame) == 2 * len(faults) + 5 and frame["detected"].sum() == sum(
        fr.detected for r in results[64] for fr in r.faults)


# --- failures -----------------------------------------------------------------------------

def oscillator():
    """clk, en, d -> q (a register) and y = NAND(en, y): y oscillates while en is 1."""
    return (Module().port("clk", "input", [2]).port("en", "input", [3]).port("d", "input", [4])
            .port("q", "output", [5]).port("y", "output", [6])
            .cell("ff", "$_DFF_P_", C=2, D=4, Q=5).cell("ring", "$_NAND_", A=3, B=6, Y=6))


def osc_config():
    return {"clk": korvel.PortConfig(clock=True, polarity=1)}


def test_jobs_that_fail_carry_their_error_and_the_others_complete(tmp_path):
    paths = tuple(map(str, oscillator().write(tmp_path)))
    ok = [Job(stimulus=Stimulus({"d": [1, 0, 1], "en": [0, 0, 0]}), name="quiet"),
          Job(stimulus=Stimulus({"d": [1, 1, 0, 1]}))]
    unknown_csv = tmp_path / "unknown.csv"
    unknown_csv.write_text("d,nope\n1,1\n")
    bad = [  # (job, what its error says)
        (Job(stimulus=Stimulus({"en": [0, 1, 0], "d": [1, 1, 1]})), "cycle 1: RuntimeError: "),
        (Job(stimulus=Stimulus({"en": [1, 1], "d": [0, 1]})), "cycle 0: RuntimeError: "),
        (Job(stimulus=Stimulus({"nope": [1]})), "unknown input port `nope`"),
        (Job(stimulus=Stimulus({"clk": [1]})), "`clk` is the clock"),
        (Job(stimulus=Stimulus({"d": [2]})), "does not fit the 1 bits of `d`"),
        (Job(stimulus=unknown_csv), "nope"),
        (Job(stimulus=tmp_path / "missing.csv"), "missing.csv"),
        (Job(stimulus=lambda design: 1 / 0), "ZeroDivisionError"),
        (Job(stimulus=lambda design: {"d": [1]}), "not a Stimulus"),
    ]
    jobs = [ok[0]] + [j for j, _ in bad] + [ok[1]]
    for lanes in (1, 4, 64):
        with Campaign(*paths, osc_config(), workers=0, lanes=lanes, outputs="digest") as campaign:
            result = campaign.run(jobs)
        assert [r.index for r in result.errors] == list(range(1, len(bad) + 1))
        for r, (_, says) in zip(result.errors, bad):
            assert says in r.error, (r.error, says)
            assert r.outputs is None and r.toggles is None
        for job, r in zip(ok, (result[0], result[-1])):
            assert as_alone(r) == alone(job, osc_config, paths)
    # A lane that stops settling gives the message its own design gives.
    for (job, _), r in zip(bad[:2], result.errors):
        assert r.error.endswith(alone(job, osc_config, paths))


def test_a_design_that_cannot_be_built_fails_the_campaign(tmp_path):
    netlist, order = tmp_path / "bad.json", tmp_path / "bad.torder"
    netlist.write_text("{\"modules\": {")
    order.write_text("")
    with Campaign(netlist, order, {}, workers=0) as campaign:
        with pytest.raises(CampaignError, match="bad.json|line 1"):
            campaign.run([Job(seed=1, cycles=1)])


@pytest.mark.parametrize("make, error", [
    (lambda: Job(), "exactly one of a stimulus or a seed"),
    (lambda: Job(stimulus="a.csv", seed=1, cycles=1), "exactly one of a stimulus or a seed"),
    (lambda: Job(seed=1), "needs cycles"),
    (lambda: Job(seed=-1, cycles=1), "non-negative"),
    (lambda: Job(stimulus="a.csv", cycles=3), "only a seeded job takes cycles"),
    (lambda: Job(seed=1, cycles=1, reset_cycles=-1), "reset_cycles"),
    (lambda: Campaign(*DEMO, demo_config(), lanes=0), "lanes must be 1 to 64"),
    (lambda: Campaign(*DEMO, demo_config(), lanes=65), "lanes must be 1 to 64"),
    (lambda: Campaign(*DEMO, demo_config(), outputs="all"), "outputs must be"),
    (lambda: Campaign(*DEMO, demo_config(), workers=0, lanes=1).run(
        [Job(seed=1, cycles=1, faults=[object()])]), "lanes of at least 2"),
])
def test_invalid_jobs_and_campaigns(make, error):
    with pytest.raises(ValueError, match=error):
        make()


def test_dataframe_has_a_row_per_job(tmp_path):
    jobs = [Job(seed=1, cycles=5), Job(stimulus=tmp_path / "missing.csv")]
    with Campaign(*DEMO, demo_config(), workers=0) as campaign:
        frame = campaign.run(jobs).to_dataframe()
    assert list(frame.index) == [0, 1]
    assert frame.loc[0, "out.count"] == alone(jobs[0])[1]["count"]
    assert frame.loc[0, "toggles"] == sum(alone(jobs[0])[3].values())
    assert frame.loc[1, "error"].startswith("FileNotFoundError") and frame["error"].isna()[0]


# --- on a cluster of worker processes -------------------------------------------------------

cluster_only = pytest.mark.skipif(QUICK, reason="KORVEL_QUICK=1: no Dask cluster")


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("distributed")
    import logging
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0", silence_logs=logging.ERROR) as cluster:
        with distributed.Client(cluster) as c:
            yield c


@cluster_only
def test_cluster_results_equal_inline_whatever_the_packing(client, tmp_path):
    jobs = demo_jobs(tmp_path)
    with Campaign(*DEMO, demo_config(), workers=0, outputs="digest") as inline:
        faults = inline.stuck_at_faults("u_path")
        jobs += [Job(seed=7, cycles=8, faults=faults)]
        expected = inline.run(jobs)
    for lanes in (2, 7, 64):
        with Campaign(*DEMO, demo_config(), client=client, lanes=lanes, outputs="digest") as campaign:
            assert campaign.stuck_at_faults("u_path") == faults
            assert campaign.run(jobs) == expected
            builds = campaign.worker_builds()
            streamed = sorted(campaign.stream(jobs), key=lambda r: r.index)
            assert streamed == expected.jobs
            # The workers keep their designs: running the jobs again builds none.
            assert campaign.worker_builds() == builds and len(builds) == 2
    with Campaign(*DEMO, demo_config(), client=client, lanes=1, outputs="digest") as campaign:
        assert campaign.run(jobs[:-1]).jobs == expected.jobs[:-1]


class KillsItsWorker:
    """A stimulus callable whose first call, wherever it runs, kills that process."""

    def __init__(self, marker):
        self.marker = marker

    def __call__(self, design):
        if not self.marker.exists():
            self.marker.touch()
            os.kill(os.getpid(), signal.SIGKILL)
        return counting(design)


@cluster_only
def test_an_embedded_cluster_of_one_worker_gives_the_same_results(tmp_path):
    jobs = demo_jobs(tmp_path)[:6] + [Job(seed=2, cycles=6, faults=None)]
    with Campaign(*DEMO, demo_config(), workers=0, lanes=5, outputs="digest") as inline:
        faults = inline.stuck_at_faults("u_counter")
        jobs[-1] = Job(seed=2, cycles=6, faults=faults)
        expected = inline.run(jobs)
    with Campaign(*DEMO, demo_config(), workers=1, lanes=5, outputs="digest") as campaign:
        assert list(campaign.worker_builds().values()) == [0]
        assert campaign.run(jobs) == expected
        assert list(campaign.worker_builds().values()) == [1]
        cluster = campaign._cluster
    assert cluster.status.name == "closed" and campaign._client is None


@cluster_only
def test_a_worker_killed_mid_campaign_loses_no_job(client, tmp_path):
    import cloudpickle
    cloudpickle.register_pickle_by_value(__import__(__name__))
    marker = tmp_path / "killed"
    jobs = [Job(seed=s, cycles=60) for s in range(24)] + [Job(stimulus=KillsItsWorker(marker))]
    pids = list(client.run(os.getpid).values())
    with Campaign(*DEMO, demo_config(), client=client, lanes=2, outputs="digest") as campaign:
        stream = campaign.stream(jobs)
        got = [next(stream)]
        os.kill(pids[0], signal.SIGKILL)    # from outside, while batches run
        got += list(stream)
    assert marker.exists()                  # and one from inside a batch
    with Campaign(*DEMO, demo_config(), workers=0, lanes=2, outputs="digest") as inline:
        expected = inline.run(jobs)
    assert sorted(got, key=lambda r: r.index) == expected.jobs and expected.errors == []
    client.wait_for_workers(2, timeout=60)
    assert pids[0] not in client.run(os.getpid).values()


@cluster_only
def test_failing_jobs_on_the_cluster(client, tmp_path):
    paths = tuple(map(str, oscillator().write(tmp_path)))
    jobs = [Job(stimulus=Stimulus({"en": [0, int(c == 2), 0], "d": [1, 0, 1]})) for c in range(4)]
    with Campaign(*paths, osc_config(), client=client, lanes=3, outputs="digest") as campaign:
        result = campaign.run(jobs)
    assert [r.index for r in result.errors] == [2]
    assert result[2].error.startswith("cycle 1: RuntimeError")
    for job, r in zip(jobs, result):
        expected = alone(job, osc_config, paths)
        assert r.error.endswith(expected) if r.error else as_alone(r) == expected


# --- the command line -----------------------------------------------------------------------

def korvel_campaign(capsys, *argv):
    from korvel.cli import main
    status = main(["campaign", *DEMO, "--clock", "clk", "--reset", "rst", "--no-progress", *map(str, argv)])
    out, err = capsys.readouterr()
    return status, out, err


def test_command_line_writes_what_the_api_gives(capsys, tmp_path):
    import json
    csv = tmp_path / "stim.csv"
    csv.write_text("en,a\n1,3\n1,4\n")
    out_json = tmp_path / "results.json"
    status, out, err = korvel_campaign(capsys, "--workers", "0", "--seeds", 3, "--first-seed", 5, "--cycles", 6,
                                       "--stimulus", csv, "--faults", "--scope", "u_counter", "--lanes", 9,
                                       "--digest", "--out", out_json)
    assert status == 0, err
    jobs = [Job(seed=s, cycles=6) for s in (5, 6, 7)] + [Job(stimulus=csv, reset_cycles=1)]
    with Campaign(*DEMO, demo_config(), workers=0, outputs="digest") as campaign:
        faults = campaign.stuck_at_faults("u_counter")
        expected = campaign.run([Job(stimulus=j.stimulus, seed=j.seed, cycles=j.cycles,
                                     reset_cycles=j.reset_cycles, faults=faults) for j in jobs])
    written = json.loads(out_json.read_text())
    assert [j["output_digest"] for j in written["jobs"]] == [r.output_digest for r in expected]
    assert [j["toggles"] for j in written["jobs"]] == [r.toggles for r in expected]
    assert [[f["detected"] for f in j["faults"]] for j in written["jobs"]] == \
        [[f.detected for f in r.faults] for r in expected]
    assert "4 jobs on inline" in out and "0 failed" in out
    assert f"({expected.coverage:.1%})" in out
    out_csv = tmp_path / "results.csv"
    assert korvel_campaign(capsys, "--workers", "0", "--seeds", 2, "--cycles", 3, "--out", out_csv)[0] == 0
    assert out_csv.read_text().splitlines()[0].startswith("job,name,cycles,error,out.acc")


@pytest.mark.parametrize("seeds, status, failed", [
    (1, 0, "1 failed"),     # some jobs completed
    (0, 1, "1 failed"),     # every job failed
])
def test_command_line_reports_failed_jobs(capsys, tmp_path, seeds, status, failed):
    csv = tmp_path / "bad.csv"
    csv.write_text("nope\n1\n")
    got, out, err = korvel_campaign(capsys, "--workers", "0", "--stimulus", csv, "--seeds", seeds, "--cycles", 2)
    assert got == status and failed in out and "unknown input port `nope`" in out
    assert ("every job failed" in err) == (status == 1)


@pytest.mark.parametrize("argv, error", [
    ((), "no jobs"),
    (("--seeds", 2), "--seeds needs --cycles"),
    (("--seeds", -1, "--cycles", 1), "--seeds must not be negative"),
    (("--seeds", 1, "--cycles", 1, "--scope", "u_path"), "--scope selects faults"),
    (("--seeds", 1, "--cycles", 1, "--out", "r.txt"), "give a .csv or .json file"),
    (("--stimulus", "missing.csv"), "no such file: missing.csv"),
    (("--seeds", 1, "--cycles", 1, "--lanes", 0), "lanes must be 1 to 64"),
    (("--seeds", 1, "--cycles", 1, "--faults", "--scope", "nowhere", "--workers", 0), "nowhere"),
    (("--seeds", 1, "--cycles", 1, "--first-seed", -2), "--first-seed must not be negative"),
    (("--seeds", 1, "--cycles", 1, "--scheduler", "tcp://127.0.0.1:1", "--timeout", 0), "--timeout must be a positive"),
])
def test_command_line_errors(capsys, argv, error):
    status, out, err = korvel_campaign(capsys, *argv)
    assert status == 2 and error in err and err.count("\n") == 1, err


def test_command_line_counts_in_words_and_names_the_top_scope(capsys):
    status, out, _ = korvel_campaign(capsys, "--workers", 0, "--seeds", 1, "--cycles", 2)
    assert status == 0 and out.startswith("1 job on inline in ")
    status, _, err = korvel_campaign(capsys, "--workers", 0, "--seeds", 1, "--cycles", 2, "--faults",
                                     "--scope", "u_core")
    assert status == 2 and "(scopes: <top>, 'u_counter', 'u_path', 'u_path.u_alu')" in err and "''" not in err, err


def test_command_line_runs_a_design_without_clock(capsys, tmp_path):
    from conftest import inverter
    from korvel.cli import main
    netlist, order = inverter().write(tmp_path)
    status = main(["campaign", str(netlist), str(order), "--workers", "0", "--seeds", "2", "--cycles", "3",
                   "--faults", "--no-progress"])
    out = capsys.readouterr().out
    assert status == 0 and out.startswith("2 jobs on inline") and "4 of 4 detected" in out, out


@cluster_only
def test_command_line_shows_no_worker_traceback_for_a_failed_campaign(capfd, monkeypatch):
    """The workers find the netlist differs from the campaign's: one line, from this process only."""
    import korvel.campaign
    from korvel.cli import main
    pytest.importorskip("distributed")
    monkeypatch.setattr(korvel.campaign, "_sha256_file", lambda path: "0" * 64)
    status = main(["campaign", *DEMO, "--clock", "clk", "--seeds", "1", "--cycles", "2", "--workers", "1",
                   "--no-progress"])
    out, err = capfd.readouterr()
    assert status == 2
    assert err == f"korvel: error: {DEMO[0]} on this worker differs from the campaign's file\n", err


def kills_every_worker(design):
    os.kill(os.getpid(), signal.SIGKILL)


@cluster_only
def test_a_job_that_kills_its_worker_every_time_fails_alone(client):
    import cloudpickle
    cloudpickle.register_pickle_by_value(__import__(__name__))
    jobs = [Job(seed=s, cycles=5) for s in range(5)]
    jobs.insert(2, Job(stimulus=kills_every_worker))
    allowed = client.run_on_scheduler(lambda dask_scheduler: dask_scheduler.allowed_failures)
    client.run_on_scheduler(lambda dask_scheduler: setattr(dask_scheduler, "allowed_failures", 0))
    try:
        with Campaign(*DEMO, demo_config(), client=client, lanes=64) as campaign:
            result = campaign.run(jobs)
    finally:
        client.run_on_scheduler(lambda dask_scheduler, n=allowed: setattr(dask_scheduler, "allowed_failures", n))
    assert [r.index for r in result.errors] == [2]
    assert result[2].error.startswith("the worker process died running this job")
    assert [r.outputs for r in result if r.ok] == [alone(j)[1] for j in jobs if j.seed is not None]
    client.wait_for_workers(2, timeout=60)


@cluster_only
def test_command_line_on_a_scheduler_address(client, capsys, tmp_path):
    import json
    out = tmp_path / "results.json"
    status, text, err = korvel_campaign(capsys, "--scheduler", client.scheduler.address, "--seeds", 3,
                                        "--cycles", 4, "--faults", "--scope", "u_counter", "--out", out)
    assert status == 0, err
    assert re.search(r"3 jobs on \d workers?\b", text), text   # a killed worker may still be restarting
    with Campaign(*DEMO, demo_config(), workers=0) as campaign:
        faults = campaign.stuck_at_faults("u_counter")
        expected = campaign.run([Job(seed=s, cycles=4, faults=faults) for s in range(3)])
    assert [j["outputs"] for j in json.loads(out.read_text())["jobs"]] == [r.outputs for r in expected]
    assert json.loads(out.read_text())["coverage"] == expected.coverage


def test_a_design_without_clock_settles_once_per_cycle(tmp_path):
    from conftest import inverter
    paths = tuple(map(str, inverter().write(tmp_path)))
    jobs = [Job(stimulus=Stimulus({"a": [1, 0, 1]}, reset_cycles=2)), Job(stimulus=Stimulus({"a": [0, 1]}))]
    with Campaign(*paths, {}, workers=0, lanes=4, outputs="digest") as campaign:
        result = campaign.run(jobs)
    assert [as_alone(r) for r in result] == [alone(j, dict, paths) for j in jobs]
    assert [r.outputs for r in result] == [{"y": 0}, {"y": 0}]


def test_ports_wider_than_a_machine_word_run_whole(tmp_path):
    """Ports of 100 bits under the default configuration: every bit is driven and read."""
    import numpy as np

    from korvel.faults import stuck_at_faults
    netlists = Path(__file__).resolve().parent / "conformance" / "netlists" / "cmp100"
    paths = (str(netlists / "word.json"), str(netlists / "word.torder"))
    stim = Stimulus({"a": [1 << 99, 3 << 98], "b": [0, 1 << 99]})
    bits = {p: korvel.PortConfig(shape=(1, 100), dtype=np.bool_) for p in ("a", "b", "diff", "max")}
    design = korvel.HardwareDesign(*paths, {**demo_config(), **bits})
    faults = stuck_at_faults(design)[::37]
    with Campaign(*paths, demo_config(), workers=0, lanes=4) as campaign:
        result = campaign.run([Job(stimulus=stim, faults=faults), Job(seed=3, cycles=5)])
    assert result.errors == []
    stim.run(design)
    expected = {p: sum(int(v) << i for i, v in enumerate(np.ravel(getattr(design.ports, p))))
                for p in ("diff", "eq", "gt", "lt", "max")}
    assert result[0].outputs == expected and expected["max"] == 3 << 98
    assert result[0].faults == grade(*paths, demo_config(), stim, faults).results
    design.config = {**demo_config(), **bits}
    Stimulus.random(design, 5, 3).run(design)
    assert result[1].outputs["max"] == sum(int(v) << i for i, v in enumerate(np.ravel(design.ports.max)))


# --- memory: inputs and digests a slice of cycles at a time -------------------------------

@pytest.mark.parametrize("slice_cycles", [1, 3, 4096])
def test_results_do_not_depend_on_the_slices_of_cycles(tmp_path, monkeypatch, slice_cycles):
    import korvel.campaign as campaign_module
    monkeypatch.setattr(campaign_module, "_slice_cycles", lambda lanes, elements: slice_cycles)
    jobs = [Job(seed=s, cycles=c) for s, c in ((1, 10), (2, 10), (3, 7), (4, 0))] + demo_jobs(tmp_path)[9:12]
    with Campaign(*DEMO, demo_config(), workers=0, lanes=3, outputs="digest") as campaign:
        result = campaign.run(jobs)
    for job, r in zip(jobs, result):
        assert as_alone(r) == alone(job), r.name


def test_relative_paths_hold_after_the_folder_changes(tmp_path, monkeypatch):
    (tmp_path / "d").mkdir()
    for name in DEMO:  # a content of its own: no design this process built before stands in for it
        (tmp_path / "d" / Path(name).name).write_bytes(Path(name).read_bytes() + b"\n\n")
    monkeypatch.chdir(tmp_path)
    campaign = Campaign("d/demo.json", "d/demo.torder", demo_config(), workers=0, outputs="digest")
    monkeypatch.chdir(tmp_path / "d")   # where a worker of a cluster may run: not the caller's folder
    with campaign:
        result = campaign.run([Job(seed=1, cycles=3)])
    assert result.errors == [] and as_alone(result[0]) == alone(Job(seed=1, cycles=3))


# --- scheduler addresses that are no Dask scheduler ------------------------------------------

@pytest.fixture
def fake_server():
    """A listening socket on 127.0.0.1 that accepts and then says `greeting` (or nothing); its port."""
    import socket
    import threading
    servers = []

    def start(greeting):
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(4)
        server.settimeout(10)
        accepted = []

        def serve():
            try:
                while True:
                    conn, _ = server.accept()
                    accepted.append(conn)
                    if greeting:
                        conn.sendall(greeting)
            except OSError:
                pass
        threading.Thread(target=serve, daemon=True).start()
        servers.append((server, accepted))
        return server.getsockname()[1]
    yield start
    for server, accepted in servers:
        server.close()
        for conn in accepted:
            conn.close()


@pytest.mark.parametrize("greeting, error", [
    (b"", "did not answer within 0.5 s (connection timeout)"),
    (b"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n", "is not a Dask scheduler (it answered 'SSH-2.0-OpenSSH_9.2p1"),
    (b"220 mail.example.com ESMTP\r\n", "is not a Dask scheduler"),
])
@pytest.mark.parametrize("how", ["api", "cli"])
def test_a_scheduler_address_that_is_no_scheduler_fails_in_one_line(fake_server, capsys, greeting, error, how):
    pytest.importorskip("distributed")
    address = f"tcp://127.0.0.1:{fake_server(greeting)}"
    if how == "api":
        with pytest.raises(CampaignError, match=re.escape(error)):
            with Campaign(*DEMO, demo_config(), scheduler=address, connect_timeout=0.5) as campaign:
                campaign.run([Job(seed=1, cycles=2)])
    else:
        status, _, err = korvel_campaign(capsys, "--scheduler", address, "--timeout", 0.5, "--seeds", 1, "--cycles", 2)
        assert status == 2 and error in err and err.count("\n") == 1, err


# --- a script that starts a campaign without `if __name__ == "__main__":` --------------------

SCRIPT = """
import korvel
from korvel.campaign import Campaign, Job
config = {{"clk": korvel.PortConfig(clock=True, polarity=1), "rst": korvel.PortConfig(reset=True, polarity=1)}}
{guard}
with Campaign({netlist!r}, {order!r}, config, workers=1) as campaign:
    print(campaign.run([Job(seed=1, cycles=3)]).summary())
"""


@cluster_only
@pytest.mark.parametrize("guard, ok", [("", False), ('if __name__ == "__main__":', True)])
def test_a_script_without_main_guard_gets_one_clear_error(tmp_path, guard, ok):
    import subprocess
    import sys
    body = SCRIPT.format(guard=guard, netlist=DEMO[0], order=DEMO[1])
    if guard:
        body = body.replace("\nwith Campaign", "\n    with Campaign").replace("\n    print(", "\n        print(")
    script = tmp_path / "campaign_script.py"
    script.write_text(body)
    proc = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=240, cwd=tmp_path)
    if ok:
        assert proc.returncode == 0 and "1 jobs, 0 failed" in proc.stdout, proc.stderr
    else:
        assert proc.returncode != 0
        assert 'put that code under `if __name__ == "__main__":`' in proc.stderr
        assert proc.stderr.count("Traceback") == 1 and len(proc.stderr.splitlines()) < 30, proc.stderr
