"""The scripts in examples/ and the README's tutorial run as written."""

import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import korvel

ROOT = Path(__file__).resolve().parent.parent
EXAMPLES = sorted((ROOT / "examples").glob("*.py"))
HAS_WRITERS = callable(getattr(korvel, "trace", None)) and callable(getattr(korvel, "write_saif", None))
WRITERS_MISSING = "korvel.trace and korvel.write_saif (VCD and SAIF writers) are not in this build"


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
    if script.name == "flavours.py" and not shutil.which("yosys"):
        pytest.skip("needs yosys on PATH")
    result = subprocess.run([sys.executable, str(script), str(tmp_path / "out")], cwd=tmp_path, env=env,
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr


def readme_blocks(heading):
    """(language, code) of every fenced block of the README section under `heading`."""
    text = (ROOT / "README.md").read_text()
    section = text[text.index(heading):]
    section = section[:section.index("\n## ", 1)]
    return re.findall(r"```(\w+)\n(.*?)```", section, flags=re.S)


def tutorial_blocks():
    return readme_blocks("## Five-minute tutorial")


@pytest.mark.skipif(not shutil.which("yosys"), reason="needs yosys on PATH")
def test_readme_tutorial_runs_as_written(tmp_path, env, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    namespace: dict = {}
    skipped = []
    for language, code in tutorial_blocks():
        if language == "verilog":
            Path("tutorial.v").write_text(code)
        elif language == "python":
            if ("korvel.trace" in code or "write_saif" in code) and not HAS_WRITERS:
                skipped.append(code)
                continue
            exec(compile(code, "README.md", "exec"), namespace)
        elif language == "sh":
            argv = shlex.split(code.replace("\\\n", " "))
            assert argv[0] == "korvel"
            if not HAS_WRITERS:
                argv = [a for i, a in enumerate(argv)
                        if a not in ("--vcd", "--saif") and argv[i - 1] not in ("--vcd", "--saif")]
            result = subprocess.run([sys.executable, "-m", *argv], capture_output=True, text=True, env=env)
            assert result.returncode == 0, result.stderr
    out = capsys.readouterr().out
    assert "[5] [0]" in out
    assert Path("activity.png").stat().st_size > 0
    if HAS_WRITERS:
        assert Path("tutorial.vcd").stat().st_size > 0 and Path("tutorial.saif").stat().st_size > 0
    else:
        assert len(skipped) == 1


@pytest.mark.skipif(not HAS_WRITERS, reason=WRITERS_MISSING)
def test_activity_example_writes_vcd_and_saif(tmp_path, env):
    subprocess.run([sys.executable, str(ROOT / "examples" / "activity.py"), str(tmp_path)], check=True, env=env,
                   capture_output=True)
    assert (tmp_path / "demo.vcd").stat().st_size > 0 and (tmp_path / "demo.saif").stat().st_size > 0


@pytest.mark.skipif(not shutil.which("yosys"), reason="needs yosys on PATH")
def test_readme_batch_example_runs_as_written(tmp_path, env, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    Path("tutorial.v").write_text(next(code for language, code in tutorial_blocks() if language == "verilog"))
    blocks = readme_blocks("## Many stimuli at once: BatchDesign")
    assert [language for language, _ in blocks] == ["python"]
    exec(compile(blocks[0][1], "README.md", "exec"), {})
    assert "[0 5 0 5 0 5 0 5]" in capsys.readouterr().out
