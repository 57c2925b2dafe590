"""scripts/apt-ensure.sh: missing Debian packages installed, installed ones never upgraded.

apt-get, apt-cache, dpkg-query and id are stand-ins on PATH that play a Debian
12 machine whose C library is one point release behind the archive: a new
libc6-dev of the archive's version would upgrade libc6 with it.
"""

import os
import subprocess
import sys
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parent.parent / "scripts" / "apt-ensure.sh"

STUBS = {
    "id": 'echo 0',
    "dpkg-query": 'for p in $INSTALLED; do [ "$p" = "${@: -1}" ] && { echo -n "install ok installed"; exit 0; }; done; exit 1',
    "apt-cache": r'''
case "$1" in
  show) for p in "${@:2}"; do
          case "$p" in -*) ;; libc6|libc6-dev|libc-dev-bin) printf 'Package: %s\nSource: glibc\n\n' "$p";;
                       *) printf 'Package: %s\n\n' "$p";; esac
        done;;
  madison) echo " ${2} | 2.36-9+deb12u15 | http://deb.debian.org/debian-security bookworm-security/main amd64 Packages"
           [ -n "$ARCHIVE_HAS_OLD" ] && echo " ${2} | 2.36-9+deb12u14 | http://deb.debian.org/debian bookworm/main amd64 Packages";;
esac
exit 0''',
    "apt-get": r'''
echo "apt-get $*" >> "$LOG"
case " $* " in
  *" -s "*" libc6-dev=2.36-9+deb12u14"*)
    [ -n "$ARCHIVE_HAS_OLD" ] || { echo "E: Version '2.36-9+deb12u14' for 'libc6-dev' was not found" >&2; exit 100; }
    echo "Inst libc6-dev (2.36-9+deb12u14 Debian:12.9/stable [amd64])"
    echo "Inst clang-14 (1:14.0.6-12 Debian:12.9/stable [amd64])";;
  *" -s "*)
    echo "Inst libc6 [2.36-9+deb12u14] (2.36-9+deb12u15 Debian-Security:12/stable-security [amd64])"
    echo "Inst libc6-dev (2.36-9+deb12u15 Debian-Security:12/stable-security [amd64])"
    echo "Inst clang-14 (1:14.0.6-12 Debian:12.9/stable [amd64])";;
esac
exit 0''',
}


@pytest.fixture
def machine(tmp_path):
    stubs = tmp_path / "bin"
    stubs.mkdir()
    for name, body in STUBS.items():
        (stubs / name).write_text(f"#!/bin/bash\n{body}\n")
        (stubs / name).chmod(0o755)
    env = {"PATH": f"{stubs}:{os.environ['PATH']}", "LOG": str(tmp_path / "apt.log"), "PYTHON": sys.executable,
           "INSTALLED": "g++ yosys"}

    def run(*packages, **extra):
        result = subprocess.run(["bash", str(SCRIPT), "4", *packages], env={**env, **extra},
                                capture_output=True, text=True)
        log = Path(env["LOG"]).read_text().splitlines() if Path(env["LOG"]).exists() else []
        installs = [line for line in log if " -y " in f" {line} "]
        return result, installs
    return run


UPGRADE_NOTE = "cannot be installed without upgrading:\n  libc6 (installed: 2.36-9+deb12u14)\n"


@pytest.mark.parametrize("extra, status, install, note", [
    # the archive still has the installed libc6's version: libc6-dev comes at that version
    ({"ARCHIVE_HAS_OLD": "1"}, 0, "clang-14 libc6-dev=2.36-9+deb12u14", None),
    # it does not: the packages cannot come without the upgrade, which is named
    ({}, 0, "clang-14", UPGRADE_NOTE),
    # unless upgrades are refused: then nothing is installed
    ({"KORVEL_APT_UPGRADE": "0"}, 1, None, UPGRADE_NOTE),
])
def test_installs_never_upgrade_what_they_can_avoid(machine, extra, status, install, note):
    result, installs = machine("g++", "clang-14", **extra)
    assert result.returncode == status, result.stderr
    assert result.stdout.startswith("installing Debian packages: clang-14 (about 4 minute(s))...")
    if note is None:
        assert "upgrading" not in result.stderr
    else:
        assert note in result.stderr
    if install is None:
        assert installs == []
        assert "KORVEL_APT_UPGRADE=0" in result.stderr
    else:
        assert len(installs) == 1 and installs[0].endswith(f"--no-install-recommends {install}")
        # what apt adds beyond the packages asked for is said before it runs
        assert "  apt adds what they depend on: libc6-dev \n" in result.stdout


def test_nothing_missing_runs_no_apt(machine):
    result, installs = machine("g++", "yosys")
    assert (result.returncode, result.stdout, installs) == (0, "", [])
