#!/usr/bin/env bash
# apt-ensure.sh MINUTES PACKAGE...: installs the Debian packages that are missing,
# without upgrading any package that is already installed.
#
# Also python3-venv and python3-dev when $PYTHON (default python3) lacks venv
# support or its headers.  `apt-get update` runs only when something is missing.
#
# Why the care: a new -dev package pins its library to its own version
# (libc6-dev needs libc6 of exactly its version, libstdc++-12-dev libstdc++6),
# so installing g++ or clang-14 on a machine whose C library is one point
# release behind upgrades the C library as a side effect.  Before installing,
# the plan is simulated (`apt-get install -s`); a package it would upgrade gets
# its new siblings from the same source package pinned to the installed
# version.  When the plan still upgrades something (no older sibling left in
# the archive), the script names the upgrades and goes on, since the tests
# cannot run without the packages; KORVEL_APT_UPGRADE=0 makes it stop instead.  MINUTES is the expected
# duration, printed before the work starts.
set -euo pipefail
minutes=$1
shift
PYTHON=${PYTHON:-python3}
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }

missing=()
for p in "$@"; do installed "$p" || missing+=("$p"); done
"$PYTHON" -c 'import ensurepip' 2>/dev/null || missing+=(python3-venv)
"$PYTHON" -c 'import os, sys, sysconfig; sys.exit(not os.path.exists(os.path.join(sysconfig.get_path("include"), "Python.h")))' \
  || missing+=(python3-dev)
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing Debian packages: ${missing[*]} (about $minutes minute(s))..."
$SUDO apt-get update -qq

# "Inst NAME [INSTALLED] (NEW ...)" is an upgrade; "Inst NAME (NEW ...)" a new package.
# A plan apt cannot make (a pin to a version the archive no longer has) fails.
plan() { local out; out=$(apt-get install -s -qq --no-install-recommends "$@" 2>/dev/null) || return 1
         grep '^Inst ' <<<"$out" || true; }
upgrades() { sed -n 's/^Inst \([^ ]*\) \[\([^]]*\)\].*/\1 \2/p'; }

# The source package of every package of a plan, from one apt-cache call (a
# package without a Source field is its own source).
declare -A source=()
sources_of() { local p s
  while read -r p s; do source[$p]=${s:-$p}; done < <(
    apt-cache show --no-all-versions "$@" 2>/dev/null | awk '/^Package: /{p=$2} /^Source: /{s[p]=$2}
      END{for (p in s) print p, s[p]}')
  for p in "$@"; do [ -n "${source[$p]:-}" ] || source[$p]=$p; done; }

pins=()
first=$(plan "${missing[@]}") || first=""
new_packages=$(sed -n 's/^Inst \([^ []*\) (.*/\1/p' <<<"$first")
upgraded=$(upgrades <<<"$first")
# shellcheck disable=SC2046
[ -z "$upgraded" ] || sources_of $new_packages $(cut -d' ' -f1 <<<"$upgraded")
while read -r pkg version; do
  [ -n "$pkg" ] || continue
  for new in $new_packages; do
    if [ "${source[$new]}" = "${source[$pkg]}" ] &&
       apt-cache madison "$new" | awk -F'|' '{gsub(/ /, "", $2); print $2}' | grep -qxF "$version"; then
      pins+=("$new=$version")
    fi
  done
done <<<"$upgraded"

second=$(plan "${missing[@]}" "${pins[@]}") || { pins=(); second=$first; }
left=$(upgrades <<<"$second")
if [ -n "$left" ]; then
  # No version of the new packages fits what is installed: say what they pull
  # in.  KORVEL_APT_UPGRADE=0 stops here instead.
  echo "note: ${missing[*]} cannot be installed without upgrading:" >&2
  sed 's/^\([^ ]*\) \(.*\)/  \1 (installed: \2)/' <<<"$left" >&2
  if [ "${KORVEL_APT_UPGRADE:-}" = 0 ]; then
    echo "stopping (KORVEL_APT_UPGRADE=0): install the packages yourself" >&2
    exit 1
  fi
fi
# Say everything apt will add before it does (a -dev package can pull in a
# good deal: clang's fuzzing runtime brings the 32-bit C and C++ libraries).
added=$(sed -n 's/^Inst \([^ []*\) (.*/\1/p' <<<"$second" | grep -vxF -f <(printf '%s\n' "${missing[@]}") \
        | tr '\n' ' ' || true)
[ -z "$added" ] || echo "  apt adds what they depend on: $added"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends \
  "${missing[@]}" "${pins[@]}" </dev/null
