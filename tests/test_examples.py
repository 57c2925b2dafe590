"""The scripts in examples/ and the README's tutorial run as written."""

import json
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
    for language, code in tutorial_blocks():
        if language == "verilog":
            Path("tutorial.v").write_text(code)
        elif language == "python":
            exec(compile(code, "README.md", "exec"), namespace)
        elif language == "sh":
            argv = shlex.split(code.replace("\\\n", " "))
            assert argv[0] == "korvel"
            result = subprocess.run([sys.executable, "-m", *argv], capture_output=True, text=True, env=env)
            assert result.returncode == 0, result.stderr
    out = capsys.readouterr().out
    assert "[5] [0]" in out
    assert Path("activity.png").stat().st_size > 0
    assert Path("tutorial.vcd").stat().st_size > 0 and Path("tutorial.saif").stat().st_size > 0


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


# Runs every ```python block of the README in order, in one interpreter, as a
# reader would paste them: later blocks use what earlier ones defined.  The
# tutorial's Verilog is saved as tutorial.v first, as the README asks; the
# blocks may name files of the repository (examples/, tests/).
README_RUNNER = """
import json, sys
if __name__ == "__main__":  # not in Dask's worker processes, which import this module again
    for line, code in json.load(open(sys.argv[1])):
        exec(compile("\\n" * (line - 1) + code, "README.md", "exec"), globals())
"""


@pytest.mark.skipif(not shutil.which("yosys"), reason="needs yosys on PATH")
def test_every_readme_python_block_runs_as_written(tmp_path, env):
    pytest.importorskip("distributed")
    text = (ROOT / "README.md").read_text()
    blocks = [(text.count("\n", 0, m.start(2)) + 1, m.group(1), m.group(2))
              for m in re.finditer(r"```(\w+)\n(.*?)```", text, flags=re.S)]
    verilog = [code for _, language, code in blocks if language == "verilog"]
    assert len(verilog) == 1
    (tmp_path / "tutorial.v").write_text(verilog[0])
    for name in ("examples", "tests"):
        (tmp_path / name).symlink_to(ROOT / name)
    python = [(line, code) for line, language, code in blocks if language == "python"]
    (tmp_path / "blocks.json").write_text(json.dumps(python))
    (tmp_path / "runner.py").write_text(README_RUNNER)
    result = subprocess.run([sys.executable, "runner.py", "blocks.json"], cwd=tmp_path, env=env,
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr
    out = result.stdout
    assert out.startswith("[3]\n")                     # the opening example
    assert "[5] [0]" in out and "[0 5 0 5 0 5 0 5]" in out
    assert "101 jobs, 0 failed" in out                 # the campaign
    assert "korvel: mapped 35 undefined bits (x, z) to 0" in result.stderr
