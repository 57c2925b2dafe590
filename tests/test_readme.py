"""The README runs as written, from top to bottom, and shows what it prints.

Every fenced block is taken in document order, in one fresh folder (with the
repository's examples/, bench/ and tests/ beside it, as in a clone):

- ```verilog: the tutorial's design, saved as tutorial.v as the text asks;
- ```python: run in one interpreter, later blocks using what earlier ones
  defined, as a reader pastes them.  A print whose comment ends in
  ``-> TEXT`` must print TEXT; a comment line ``# korvel: ...`` is a line the
  block must write on stderr.  The first block of a section imports the
  modules it uses;
- ```sh: run with bash as written.  Commands that set a machine up (pip, make,
  apt-get) run as dry runs (``pip install --dry-run``, ``make -n``,
  ``apt-get -s``), benchmarks as the short variant the README names;
- ```text holding ``$ `` lines: a terminal session.  Each command runs, and
  its output must show the lines below it in order: ``...`` stands for any
  lines, a line ending in ``...`` for any rest of that line, and figures may
  differ only in a duration (``in 0.057 s``).  OpenSTA's commands run when an
  ``sta`` is installed (on PATH or $KORVEL_STA);
- other blocks (a synopsis, a Tcl or power listing) are shown, not run;
- the blocks of the sections in NOT_YET_RUN are shown, not run, until they
  are complete (the test fails once such a section is gone or renamed).
"""

from __future__ import annotations

import ast
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
README = ROOT / "README.md"
FENCE = re.compile(r"^```(\w*)\n(.*?)^```", re.M | re.S)
EXPECT = re.compile(r"^(\s*)print\((.*)\)\s*#.*->\s*(.*?)\s*$")
STA = os.environ.get("KORVEL_STA") or shutil.which("sta")


# Sections whose examples need files no block makes yet (a testbench, a Liberty
# path): their blocks are skipped, by heading.
NOT_YET_RUN: set[str] = set()


def blocks() -> list[tuple[int, str, str]]:
    """(line number of the first code line, language, code) of every fenced block to run."""
    text = README.read_text()
    fences = [m.span() for m in FENCE.finditer(text)]
    headings = [(m.start(), m.group().strip()) for m in re.finditer(r"^#{1,3} .*$", text, re.M)
                if not any(a <= m.start() < b for a, b in fences)]
    found = []
    for m in FENCE.finditer(text):
        heading = max(((at, h) for at, h in headings if at < m.start()), default=(0, ""))[1]
        if heading not in NOT_YET_RUN:
            found.append((text.count("\n", 0, m.start(2)) + 1, m.group(1), m.group(2)))
    return found


def test_sections_left_out_exist():
    text = README.read_text()
    assert all(re.search(f"^{re.escape(h)}$", text, re.M) for h in NOT_YET_RUN)


def python_blocks() -> list[tuple[int, str]]:
    return [(line, code) for line, language, code in blocks() if language == "python"]


# --- Python blocks: complete, and printing what they show -------------------------

MODULES = {"korvel", "numpy", "pathlib", "json", "warnings"}


def section_openers() -> list[tuple[int, str]]:
    """The first Python block of every section: where a reader starts, so it imports what it uses
    (the blocks after it in the section go on from it)."""
    text = README.read_text()
    headings = [text.count("\n", 0, m.start()) + 1 for m in re.finditer(r"^#{2,3} ", text, re.M)]
    first = {}
    for line, code in python_blocks():
        section = max((h for h in headings if h < line), default=0)
        first.setdefault(section, (line, code))
    return list(first.values())


@pytest.mark.parametrize("line, code", section_openers(), ids=[f"line {n}" for n, _ in section_openers()])
def test_a_section_s_first_python_block_imports_what_it_uses(line, code):
    tree = ast.parse(code)
    imported = {alias.asname or alias.name.split(".")[0] for node in ast.walk(tree)
                if isinstance(node, (ast.Import, ast.ImportFrom)) for alias in node.names}
    used = {node.value.id for node in ast.walk(tree)
            if isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name) and node.value.id in MODULES}
    assert used <= imported, f"README line {line}: the block uses {sorted(used - imported)} without importing it"


def instrument(code: str) -> str:
    """`print(ARGS)  # ... -> TEXT` becomes a print that also records TEXT and what was printed."""
    out = []
    for k, source in enumerate(code.splitlines()):
        m = EXPECT.match(source)
        if m:
            source = f"{m.group(1)}__readme_print({k}, {m.group(3)!r}, {m.group(2)})"
        out.append(source)
    return "\n".join(out) + "\n"


def stderr_expectations(code: str) -> list[str]:
    return [s.strip()[2:] for s in code.splitlines() if s.strip().startswith("# korvel:")]


# --- shell blocks ---------------------------------------------------------------

def dry(command: str, python: str) -> str:
    """The command a shell block runs for `command`: set-up commands as dry runs,
    benchmarks as the short variant the README names, the rest as written."""
    words = shlex.split(command, comments=True)
    if not words:
        return ""
    if words[0] == ".venv/bin/python":
        words[0] = python
    if words[0] == "sudo":
        words = words[1:]
    if words[:2] == ["apt-get", "install"]:
        words[2:2] = ["-s", "-qq"]
    elif words[0] == "make":
        words[1:1] = ["-C", str(ROOT), "-n"]
    elif words[:2] == ["pip", "install"]:
        args = [str(ROOT) + w[1:] if w == "." or w.startswith(".[") else w for w in words[2:] if w != "-e"]
        words = [python, "-m", "pip", "install", "--dry-run", "--no-index", "--no-build-isolation", "--no-deps",
                 *args]
    elif any(w.endswith("bench/peers.py") for w in words):
        # Sampled: korvel only, on the smallest design, one short run.
        k = words.index("--sizes") if "--sizes" in words else None
        if k is not None:
            words[k + 1] = "10k"
        if "--tools" in words:
            k = words.index("--tools")
            del words[k:k + 2]
        words += ["--tools", "korvel", "--seconds", "0.05", "--repeats", "1", "--check-cycles", "10"]
    else:
        return command
    return shlex.join(words) + " >/dev/null"


def session(code: str) -> list[tuple[str, list[str]]]:
    """A ```text block as (command, expected output lines) pairs; heredocs stay with their command."""
    pairs: list[tuple[str, list[str]]] = []
    lines = code.splitlines()
    k = 0
    while k < len(lines):
        line = lines[k]
        if not line.startswith("$ "):
            pairs[-1][1].append(line)
            k += 1
            continue
        command = [line[2:]]
        while command[-1].endswith("\\"):
            k += 1
            command.append(lines[k])
        heredoc = re.search(r"<<'?(\w+)'?", command[0])
        if heredoc:
            while lines[k + 1] != heredoc.group(1):
                k += 1
                command.append(lines[k])
            k += 1
            command.append(lines[k])
        pairs.append(("\n".join(command), []))
        k += 1
    return pairs


def pattern(expected: list[str]) -> re.Pattern[str]:
    """What an output must show: the lines in order, `...` any lines, a trailing
    `...` any rest of a line, a duration any duration."""
    parts = []
    for line in expected:
        if line.strip() == "...":
            parts.append(r"(?:[^\n]*\n)*?")
            continue
        rest = line.endswith("...")
        text = re.escape((line[:-3] if rest else line).strip())
        text = re.sub(r"in\\ \d+\\.\d+\\ s", r"in\\ [0-9.]+\\ s", text)
        parts.append(r"[ \t]*" + text + (r"[^\n]*" if rest else r"[ \t]*") + r"\n")
    return re.compile("^" + "".join(parts), re.M)


# --- the run ----------------------------------------------------------------------

RUNNER = r'''
import contextlib, io, json, os, subprocess, sys, tempfile

def __readme_print(k, expected, *args, **kwargs):
    text = io.StringIO()
    print(*args, **kwargs, file=text)
    sys.stdout.write(text.getvalue())
    RECORD["prints"].append([k, expected, text.getvalue().strip()])

@contextlib.contextmanager
def captured_stderr():
    """What the block writes on stderr, Python's and the extension's (file descriptor 2)."""
    sys.stderr.flush()
    saved = os.dup(2)
    with tempfile.TemporaryFile("w+") as f:
        os.dup2(f.fileno(), 2)
        try:
            yield f
        finally:
            sys.stderr.flush()
            os.dup2(saved, 2)
            os.close(saved)
            f.seek(0)
            RECORD["stderr"] = f.read()

if __name__ == "__main__":  # not in Dask's worker processes, which import this module again
    results = []
    for step in json.load(open(sys.argv[1])):
        RECORD = {"line": step["line"], "kind": step["kind"], "prints": []}
        results.append(RECORD)
        if step["kind"] == "python":
            with captured_stderr():
                exec(compile("\n" * (step["line"] - 1) + step["code"], "README.md", "exec"), globals())
        else:
            r = subprocess.run(["bash", "-eo", "pipefail", "-c", step["code"]], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
            RECORD.update(output=r.stdout, status=r.returncode)
        json.dump(results, open(sys.argv[2], "w"))
'''


def plan(python: str) -> list[dict]:
    """The steps of the run in order; a session's command with the output it shows."""
    steps: list[dict] = []
    for line, language, code in blocks():
        if language == "python":
            steps.append({"line": line, "kind": "python", "code": instrument(code)})
        elif language == "sh":
            command = "\n".join(dry(c, python) for c in re.sub(r"\\\n", " ", code).splitlines() if c.strip())
            steps.append({"line": line, "kind": "sh", "code": command})
        elif language == "text" and code.startswith("$ "):
            for command, output in session(code):
                if command.split()[0] == "sta" or "bench/opensta_power.py" in command:   # OpenSTA's
                    if STA is None:
                        continue
                    command = re.sub(r"^sta\b", STA, command)
                steps.append({"line": line, "kind": "session", "code": command, "shows": output})
    return steps


# The sanitizer pass (KORVEL_QUICK=1) leaves the whole run to the plain pytest pass: it starts Dask
# clusters, pip and Yosys, which the sanitized build does not change.
@pytest.mark.skipif(bool(os.environ.get("KORVEL_QUICK")), reason="KORVEL_QUICK=1: the plain pytest pass runs it")
def test_readme_runs_as_written(tmp_path):
    env = dict(os.environ, KORVEL_CACHE_DIR=str(tmp_path / "cache"), PYTHONUNBUFFERED="1",
               PATH=f"{Path(sys.executable).parent}{os.pathsep}{os.environ['PATH']}")
    if shutil.which("yosys"):
        env["KORVEL_YOSYS"] = "yosys"
    work = tmp_path / "work"
    work.mkdir()
    verilog = [code for _, language, code in blocks() if language == "verilog"]
    assert len(verilog) == 1
    (work / "tutorial.v").write_text(verilog[0])
    for name in ("examples", "bench"):
        shutil.copytree(ROOT / name, work / name)
    (work / "tests").symlink_to(ROOT / "tests")
    steps = plan(sys.executable)
    (work / "steps.json").write_text(json.dumps(steps))
    (work / "runner.py").write_text(RUNNER)
    result = subprocess.run([sys.executable, "runner.py", "steps.json", "results.json"], cwd=work, env=env,
                            capture_output=True, text=True, timeout=1500)
    records = json.loads((work / "results.json").read_text()) if (work / "results.json").exists() else []
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
    assert len(records) == len(steps)

    failures = []
    for step, record in zip(steps, records):
        where = f"README line {step['line']}"
        if step["kind"] == "python":
            for k, want, got in record["prints"]:
                if want != got:
                    failures.append(f"{where}+{k}: shows {want!r}, prints {got!r}")
            for want in stderr_expectations(step["code"]):
                if want not in record["stderr"]:
                    failures.append(f"{where}: shows {want!r} on stderr, wrote {record['stderr']!r}")
            continue
        if record["status"] != 0:
            failures.append(f"{where}: `{step['code']}` failed ({record['status']}):\n{record['output'][-2000:]}")
            continue
        if step["kind"] == "session" and step["shows"] and not pattern(step["shows"]).search(record["output"] + "\n"):
            failures.append(f"{where}: `{step['code'].splitlines()[0]}` shows\n" + "\n".join(step["shows"])
                            + "\nbut printed\n" + record["output"])
    assert not failures, "\n\n".join(failures)
