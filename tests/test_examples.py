"""The scripts in examples/ run as written (the README's blocks: test_readme.py)."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
EXAMPLES = sorted((ROOT / "examples").glob("*.py"))


@pytest.fixture
def env(tmp_path, monkeypatch):
    """A private synthesis cache; Debian's yosys when present (the WebAssembly
    build's first run compiles for minutes)."""
    monkeypatch.setenv("KORVEL_CACHE_DIR", str(tmp_path / "cache"))
    if shutil.which("yosys"):
        monkeypatch.setenv("KORVEL_YOSYS", "yosys")
    return dict(os.environ)


@pytest.mark.parametrize("script", EXAMPLES, ids=[p.name for p in EXAMPLES])
def test_example_runs(script, tmp_path, env):
    """Run from a folder (the repository's root, say), an example writes nothing into it but build/."""
    if script.name == "flavours.py" and not shutil.which("yosys"):
        pytest.skip("needs yosys on PATH")
    work = tmp_path / "work"
    work.mkdir()
    result = subprocess.run([sys.executable, str(script)], cwd=work, env=env,
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    assert [p.name for p in work.iterdir()] in ([], ["build"])


def test_activity_example_writes_vcd_and_saif(tmp_path, env):
    subprocess.run([sys.executable, str(ROOT / "examples" / "activity.py"), str(tmp_path)], check=True, env=env,
                   capture_output=True)
    assert (tmp_path / "demo.vcd").stat().st_size > 0 and (tmp_path / "demo.saif").stat().st_size > 0
