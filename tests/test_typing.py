"""The type stubs match the compiled modules, and typed code using korvel checks clean."""

import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

pytest.importorskip("mypy")
pytestmark = pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                                reason="a static check; nothing to learn from it under the sanitizers")


def mypy(*args, cwd=None):
    return subprocess.run([sys.executable, "-m", *args], capture_output=True, text=True, cwd=cwd)


def test_stubtest_finds_the_stubs_complete_and_correct(tmp_path):
    # Run outside the checkout so that the installed package (with its compiled modules) is checked.
    allowlist = Path(__file__).resolve().parent / "stubtest_allowlist.txt"
    result = mypy("mypy.stubtest", "korvel.korvel", "korvel._engine", "--allowlist", str(allowlist), cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_mypy_catches_misuse_through_the_stubs(tmp_path):
    code = tmp_path / "use.py"
    code.write_text(textwrap.dedent("""
        import korvel
        d = korvel.HardwareDesign("n.json", "o.torder", {"clk": korvel.PortConfig(clock=True, polarity=1)})
        d.eval_clocked(3)
        counts: dict[str, int] = d.toggle_count(by_net=False)
        result = korvel.synth(["a.v"], "top", flavour="gate")
        d2 = korvel.HardwareDesign(result.netlist, result.order, {})
        d.stick_signal("net", 1)
    """))
    result = mypy("mypy", "--no-incremental", "--cache-dir", str(tmp_path / "cache"), str(code), cwd=tmp_path)
    assert result.returncode == 1
    errors = [ln for ln in result.stdout.splitlines() if ": error:" in ln]
    assert len(errors) == 1 and "stick_signal" in errors[0], result.stdout


def _readme_blocks():
    readme = (Path(__file__).resolve().parent.parent / "README.md").read_text()
    return re.findall(r"```python\n(.*?)```", readme, re.S)


def test_mypy_strict_accepts_the_readme_examples_and_forcing_by_name(tmp_path):
    blocks = _readme_blocks()
    first = blocks[0]  # the opening example
    undefined = next(b for b in blocks if "undefined_bits=" in b)
    code = tmp_path / "use.py"
    code.write_text(first + undefined + textwrap.dedent("""
        design.stick_signal(korvel.net_id(design, "u_core.q[3]"), 1)
        batch = korvel.BatchDesign("demo.json", "demo.torder", config, lanes=4)
        batch.stick_signal("u_core.q[3]", 0, lanes=0b10)
        batch.unstick_signal("u_core.q[3]")
        fault = korvel.faults.Fault("u_core.q[3]", 1)
        warning: type[Warning] = korvel.PortValueWarning
    """))
    result = mypy("mypy", "--strict", "--no-incremental", "--cache-dir", str(tmp_path / "cache"), str(code),
                  cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
