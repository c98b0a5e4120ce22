#!/usr/bin/env bash
# Installs the server under PREFIX for the interpreter PYTHON from the wheel
# for that interpreter in DIST (no package index is asked), usable by any
# user who can run that interpreter (nothing points into the build folder):
#   PREFIX/venv/                 virtual environment: both modules, the launcher
#   PREFIX/bin/ordergate-server  the launcher
#   PREFIX/bin/tsplrender        renders a saved TSPL job to PNG
#   PREFIX/bin/ordergate-order-client   the order client (tools/order_client.py)
#   PREFIX/bin/ordergate-printer-status a printer's status in words (tools/printer_status.py)
#   PREFIX/bin/ordergate-web     the operator's page (it needs Flask and waitress
#                                in the environment: the install says so when
#                                they are missing, and how to add them)
#   PREFIX/share/man/man1/       the commands' manual pages
#   PREFIX/lib/TSCLIB.dll        the printer library, for a working folder's libs/
#   PREFIX/share/ordergate/ordergate@.service  the systemd unit (one instance
#                                per line) for this PREFIX, ordergate-web.service
#                                (the page of every line) and example.env
#   install.sh PREFIX PYTHON NATIVE_BUILD DIST MAN_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=$1
python=$2
native=$3
dist=$4
man=$5

if [ -z "$prefix" ]; then
  echo "install: set PREFIX=DIR" >&2
  exit 2
fi
for built in "$native/libs/TSCLIB.dll" "$native/tsplrender"; do
  if [ ! -f "$built" ]; then
    echo "install: $built is not built yet (make build-native)" >&2
    exit 1
  fi
done
version=$(sed -n 's/^version = "\(.*\)"$/\1/p' "$root/pyproject.toml")
tag=$("$python" -c 'import sys; print("cp%d%d" % sys.version_info[:2])')
wheel="$dist/ordergate-$version-$tag-$tag-linux_x86_64.whl"
if [ ! -f "$wheel" ]; then
  echo "install: no wheel for $tag in $dist (make wheels builds them for CPython 3.8 and" \
       "Debian's python3.11)" >&2
  exit 1
fi
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)

# An interpreter under a folder that others cannot enter (a home folder of
# mode 700, as pyenv's) serves its owner only.
"$python" - <<'PY'
import os, sys
folder = os.path.realpath(sys.base_prefix)
while folder != os.path.dirname(folder):
    if not os.stat(folder).st_mode & 0o001:
        print("install: warning: %s is not open to other users: only its owner can run "
              "this installation (see docs/operations.md)" % folder, file=sys.stderr)
        break
    folder = os.path.dirname(folder)
PY

"$python" -m venv "$prefix/venv"
"$prefix/venv/bin/python" -m pip install -q --disable-pip-version-check --force-reinstall \
  --no-deps --no-index "$wheel"

install -d "$prefix/bin" "$prefix/lib" "$prefix/share/ordergate"
# Wrappers of the virtual environment's commands, not links: the launcher's
# interpreter finds its virtual environment from the path it runs under.
for command in ordergate-server ordergate-web ordergate-label; do
  printf '#!/bin/sh\nexec "%s/venv/bin/%s" "$@"\n' "$prefix" "$command" > "$prefix/bin/$command"
  chmod 755 "$prefix/bin/$command"
done
# The tools are scripts of the environment's interpreter in PREFIX/bin itself:
# the status tool finds PREFIX/lib's printer library beside the path it runs
# under.
"$root/scripts/install-tools.sh" "$prefix/bin" "$prefix/venv/bin/python" \
  ordergate-order-client ordergate-printer-status
install -m 755 "$native/tsplrender" "$prefix/bin/tsplrender"
install -m 644 "$native/libs/TSCLIB.dll" "$prefix/lib/TSCLIB.dll"
for unit in ordergate@.service ordergate-web.service; do
  sed -e "s|/usr/bin/ordergate-server|$prefix/bin/ordergate-server|" \
      -e "s|/usr/bin/ordergate-web|$prefix/bin/ordergate-web|" \
      -e "s|/usr/lib/ordergate/TSCLIB.dll|$prefix/lib/TSCLIB.dll|" \
    "$root/packaging/$unit" > "$prefix/share/ordergate/$unit"
  chmod 644 "$prefix/share/ordergate/$unit"
done
install -d "$prefix/share/man/man1"
install -m 644 "$man"/*.1 "$prefix/share/man/man1/"
install -m 644 "$root/packaging/example.env" "$prefix/share/ordergate/example.env"
echo "install: installed in $prefix (launcher: $prefix/bin/ordergate-server)"
# The page's packages come from a package index, which the install does not ask.
if ! "$prefix/venv/bin/python" -c 'import flask, waitress' 2>/dev/null; then
  echo "install: the operator's page ordergate-web needs Flask and waitress, which this offline" \
       "install does not fetch: $prefix/venv/bin/python -m pip install '$wheel[web]'" >&2
fi
