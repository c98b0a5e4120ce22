#!/usr/bin/env bash
# Installs what the build needs when it is missing: Debian packages with
# apt-get, then a virtual environment with the pinned build and test tools.
# Quick and quiet when everything is already there.
#   bootstrap.sh VENV_DIR PYTHON
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
venv=$1
python=$2

missing=()
while read -r pkg; do
  [ -z "$pkg" ] && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done < "$here/apt-packages.txt"
if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing Debian packages: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ -z "$python" ] || ! "$python" -c 'import sys' 2>/dev/null; then
  echo "bootstrap: no Python interpreter '$python' (set PYTHON=...)" >&2
  exit 1
fi
reqs="$here/../requirements-dev.txt"
# pip itself, pinned: the newest release that still supports Python 3.8.
pip_pin="pip==25.0.1"
stamp="$venv/.bootstrap-stamp"
want="$("$python" -c 'import sys; print(sys.version)') $(sha1sum "$reqs" | cut -c1-40) $pip_pin"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi
echo "bootstrap: preparing $venv with $("$python" --version 2>&1)"
rm -rf "$venv"
"$python" -m venv "$venv"
# pip warns about absent local package folders of some machines; keep the rest.
quiet_pip() {
  "$venv/bin/python" -m pip install -q --disable-pip-version-check "$@" \
    2> >(grep -v 'is ignored: it is neither a file nor a directory' >&2)
}
quiet_pip "$pip_pin"
quiet_pip -r "$reqs"
echo "$want" > "$stamp"
