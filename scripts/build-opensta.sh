#!/usr/bin/env bash
# build-opensta.sh [OPENSTA [CUDD]]: builds OpenSTA (with the CUDD library it
# links) into build/opensta/ of this repository, for the power benchmarks
# (bench/opensta_power.py) and the OpenSTA tests (KORVEL_STA, or `sta` on PATH).
#
#   OPENSTA, CUDD  where the sources come from: a git repository (a bare one,
#                  or a working tree) or a URL that git clones.  Defaults:
#                  https://github.com/parallaxsw/OpenSTA.git and
#                  https://github.com/ivmai/cudd.git.
#
# Environment:
#   OPENSTA_REF  commit or tag to build (default: the commit these tests were
#                run with, when the repository has it, else its HEAD)
#   CUDD_REF     default: the tag cudd-3.0.0, else HEAD
#   BUILD_ROOT   default: build/opensta in this repository
#   JOBS         default 2
#
# The Debian packages the build needs are installed by scripts/apt-ensure.sh
# (missing ones only, never an upgrade).  The last line printed on stdout is
# the path of the `sta` binary; progress goes to stderr, the build logs to
# $BUILD_ROOT/logs/.  About 10 minutes on an idle 2-core machine.
set -euo pipefail

TESTED_STA_COMMIT=737b52f33b66e4c2ccc3e3ef22c3adfe9aec8d09   # parallaxsw/OpenSTA, STA 3.1.0
REPO=$(cd "$(dirname "$0")/.." && pwd)
STA_SOURCE=${1:-https://github.com/parallaxsw/OpenSTA.git}
CUDD_SOURCE=${2:-https://github.com/ivmai/cudd.git}
BUILD_ROOT=${BUILD_ROOT:-$REPO/build/opensta}
JOBS=${JOBS:-2}

log() { echo "build-opensta: $*" >&2; }
die() { log "error: $*"; exit 1; }

PYTHON=${PYTHON:-python3} "$REPO/scripts/apt-ensure.sh" 5 \
  cmake g++ make git pkg-config tcl-dev tcl-tclreadline swig bison flex libfl-dev libeigen3-dev \
  zlib1g-dev autoconf automake libtool >&2

mkdir -p "$BUILD_ROOT/logs"
BUILD_ROOT=$(cd "$BUILD_ROOT" && pwd)

# A local bare clone of each source (fetched once; a local source is cloned
# without network access), from which the wanted commit is checked out.
mirror() {  # mirror SOURCE NAME -> the git dir
  local dir=$BUILD_ROOT/$2.git
  if [ ! -d "$dir" ]; then
    log "cloning $2 from $1"
    git clone -q --bare "$1" "$dir" >&2 || die "cannot clone $1"
  fi
  echo "$dir"
}
has() { git --git-dir="$1" rev-parse -q --verify "$2^{commit}" >/dev/null 2>&1; }

STA_GIT=$(mirror "$STA_SOURCE" OpenSTA)
CUDD_GIT=$(mirror "$CUDD_SOURCE" cudd)
if [ -z "${OPENSTA_REF:-}" ]; then
  OPENSTA_REF=HEAD
  if has "$STA_GIT" "$TESTED_STA_COMMIT"; then OPENSTA_REF=$TESTED_STA_COMMIT
  else log "commit $TESTED_STA_COMMIT is not in $STA_SOURCE; building its HEAD"; fi
fi
if [ -z "${CUDD_REF:-}" ]; then
  CUDD_REF=HEAD
  for tag in cudd-3.0.0 3.0.0; do has "$CUDD_GIT" "$tag" && { CUDD_REF=$tag; break; }; done
fi
has "$STA_GIT" "$OPENSTA_REF" || die "no commit $OPENSTA_REF in $STA_SOURCE"
has "$CUDD_GIT" "$CUDD_REF" || die "no commit $CUDD_REF in $CUDD_SOURCE"
STA_SHA=$(git --git-dir="$STA_GIT" rev-parse "$OPENSTA_REF^{commit}")
CUDD_SHA=$(git --git-dir="$CUDD_GIT" rev-parse "$CUDD_REF^{commit}")

# --- CUDD: a static library, configured as shipped ------------------------------
CUDD_SRC=$BUILD_ROOT/cudd-src
CUDD_INSTALL=$BUILD_ROOT/cudd
if [ "$(cat "$CUDD_INSTALL/.sha" 2>/dev/null)" = "$CUDD_SHA" ] && [ -f "$CUDD_INSTALL/lib/libcudd.a" ]; then
  log "CUDD $CUDD_REF already built"
else
  log "building CUDD $CUDD_REF ($CUDD_SHA)"
  rm -rf "$CUDD_SRC" "$CUDD_INSTALL"
  mkdir -p "$CUDD_SRC"
  git --git-dir="$CUDD_GIT" archive "$CUDD_SHA" | tar -x -C "$CUDD_SRC"
  (
    cd "$CUDD_SRC"
    [ -x configure ] || autoreconf -fi
    ./configure --prefix="$CUDD_INSTALL" --enable-static --disable-shared CFLAGS="-O3 -fPIC" CXXFLAGS="-O3 -fPIC"
    make -j"$JOBS"
    make install
  ) >"$BUILD_ROOT/logs/cudd.log" 2>&1 || { tail -40 "$BUILD_ROOT/logs/cudd.log" >&2; die "CUDD build failed"; }
  echo "$CUDD_SHA" >"$CUDD_INSTALL/.sha"
fi

# --- OpenSTA: a checkout (not an archive), so `sta -version` names its commit ---
STA_SRC=$BUILD_ROOT/OpenSTA
if [ "$(git -C "$STA_SRC" rev-parse HEAD 2>/dev/null)" != "$STA_SHA" ]; then
  rm -rf "$STA_SRC"
  git clone -q --no-checkout "$STA_GIT" "$STA_SRC"
  git -C "$STA_SRC" -c advice.detachedHead=false checkout -q --detach "$STA_SHA"
fi
# Debian's Tcl, found the way its own tools find it.
TCL_CONFIG=$(echo 'puts [file join [info library] .. tclConfig.sh]' | tclsh)
[ -f "$TCL_CONFIG" ] || TCL_CONFIG=$(find /usr/lib -name tclConfig.sh -print -quit)
# shellcheck source=/dev/null
. "$TCL_CONFIG"
TCL_HEADER=$(find "${TCL_INCLUDE_SPEC#-I}" -maxdepth 1 -name tcl.h -print -quit)
TCL_LIB=$(find "$(dirname "$TCL_CONFIG")" /usr/lib -name "libtcl${TCL_VERSION}.so" -print -quit)
log "building OpenSTA $OPENSTA_REF ($STA_SHA); log in $BUILD_ROOT/logs/opensta.log"
(
  cmake -S "$STA_SRC" -B "$STA_SRC/build" -DCMAKE_BUILD_TYPE=Release -DCUDD_DIR="$CUDD_INSTALL" \
    -DBUILD_TESTS=OFF -DTCL_LIBRARY="$TCL_LIB" -DTCL_HEADER="$TCL_HEADER"
  cmake --build "$STA_SRC/build" -j "$JOBS"
) >"$BUILD_ROOT/logs/opensta.log" 2>&1 || { tail -60 "$BUILD_ROOT/logs/opensta.log" >&2; die "OpenSTA build failed"; }

STA=$STA_SRC/build/sta
[ -x "$STA" ] || die "no sta binary at $STA"
log "$("$STA" -version 2>&1 | head -n1)"
echo "$STA"
