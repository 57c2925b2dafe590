"""The repository stands alone: what it needs is inside it, and no file names a
folder of the machine it was written on."""

import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
# Made by builds, installs and runs, never committed.
LEFT_OUT = {".git", "build", ".venv", "__pycache__", ".hypothesis", ".pytest_cache", ".mypy_cache"}
GENERATED = ("bench", "data")
# Absolute, or relative and climbing out of the repository (Yosys writes a "src" attribute so for a
# source given by a relative path).
MACHINE_PATH = re.compile(rb"(?<![\w~-])/(?:work|home|root|tmp|opt|mnt|srv|Users)/[\w.+-]+")


def files():
    for path in ROOT.rglob("*"):
        parts = path.relative_to(ROOT).parts
        if any(p in LEFT_OUT or p.endswith(".egg-info") for p in parts[:-1]) or parts[:2] == GENERATED \
                or parts == (".git",):   # a worktree's .git file names where the repository is
            continue
        if path.is_file() and not path.is_symlink():
            yield path


def test_no_file_names_a_path_of_one_machine():
    found = [f"{path.relative_to(ROOT)}: {m.group().decode(errors='replace')}"
             for path in files() for m in MACHINE_PATH.finditer(path.read_bytes())]
    assert found == []


@pytest.mark.parametrize("folder, name, size", [
    ("sky130", "sky130_fd_sc_hd__tt_025C_1v80.lib.gz", 1_000_000),
    ("gf180mcu", "gf180mcu_fd_sc_mcu7t5v0__tt_025C_5v00.lib.gz", 100_000),
])
def test_the_cell_libraries_are_part_of_the_repository(folder, name, size):
    library = ROOT / "tests" / "data" / "liberty" / folder
    assert (library / name).stat().st_size > size
    assert (library / "LICENSE").is_file()
