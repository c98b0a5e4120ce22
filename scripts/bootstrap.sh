#!/usr/bin/env bash
# Installs what the build needs when it is missing: Debian packages with
# apt-get, then a virtual environment with the pinned build and test tools.
# Quick and quiet when everything is already there.
#   bootstrap.sh [--tests] VENV_DIR [PYTHON]
# The Debian packages are the [build] section of apt-packages.txt, and with
# --tests its [tests] section too. With no PYTHON it takes pyenv's CPython
# 3.8, else python3.8, else the system's python3. The interpreter it made
# VENV_DIR with is kept in VENV_DIR/.python, which the Makefile reads back.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sections=(build)
if [ "${1:-}" = "--tests" ]; then
  sections+=(tests)
  shift
fi
venv=$1
python=${2:-}

# The packages of the sections named, one a line.
packages() {
  local section=""
  while read -r line; do
    case "$line" in
      ""|"#"*) ;;
      "["*"]") section=${line:1:-1} ;;
      *) [[ " ${sections[*]} " == *" $section "* ]] && echo "$line" ;;
    esac
  done < "$here/apt-packages.txt"
}

# One dpkg-query for them all, a line each that it knows: the name of each
# installed one. A package it does not know is missing too.
mapfile -t wanted < <(packages)
installed=" $({ dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null || true; } \
  | sed -n 's/^\([^ ]*\) .*install ok installed.*$/\1/p' | tr '\n' ' ') "
missing=()
for pkg in "${wanted[@]}"; do
  [[ "$installed" == *" $pkg "* ]] || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing Debian packages: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# After the packages: the system's python3 may have come with them.
pick_python() {
  PYENV_VERSION=3.8.18 pyenv which python3 2>/dev/null && return
  command -v python3.8 || command -v python3 || command -v python3.11 || true
}
[ -n "$python" ] || python=$(pick_python)
if [ -z "$python" ] || ! "$python" -c 'import sys' 2>/dev/null; then
  echo "bootstrap: no Python interpreter '$python': install python3 or set PYTHON=..." >&2
  exit 1
fi
reqs="$here/../requirements-dev.txt"
# pip itself, pinned: the newest release that still supports Python 3.8.
pip_pin="pip==25.0.1"
stamp="$venv/.bootstrap-stamp"
want="$("$python" -c 'import sys; print(sys.version)') $(sha1sum "$reqs" | cut -c1-40) $pip_pin"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ "$(cat "$venv/.python" 2>/dev/null)" = "$python" ]; then
  exit 0
fi
echo "bootstrap: preparing $venv with $("$python" --version 2>&1) ($python)"
rm -rf "$venv"
"$python" -m venv "$venv"
# pip warns about absent local package folders of some machines; keep the rest.
quiet_pip() {
  "$venv/bin/python" -m pip install -q --disable-pip-version-check "$@" \
    2> >(grep -v 'is ignored: it is neither a file nor a directory' >&2)
}
quiet_pip "$pip_pin"
quiet_pip -r "$reqs"
echo "$python" > "$venv/.python"
echo "$want" > "$stamp"
