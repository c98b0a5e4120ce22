#!/usr/bin/env bash
# Runs the Windows build under Wine: the pytest tests marked portable in the
# interpreter of the Windows zip (unpacked, so that only the zip's files are
# on the DLL path; the test tools' pure-Python wheels unpacked beside it),
# then tests/windows from the build's Linux pytest: the launcher under Wine
# with the Windows CPython 3.8 of build-windows, the zip in a fresh Wine
# prefix and the files' PE headers (imported DLLs, stack reserve).
# Everything runs in a network namespace of its own (only loopback, so port
# 12345 is free) with a Wine prefix and wineserver of its own, stopped at
# the end. Wine's standard handles must be pipes: the Windows interpreter
# cannot start with a regular file as its standard output under Wine.
#   ORDERGATE_WINDOWS_ZIP=ZIP test-windows.sh WINDOWS_BUILD_DIR LINUX_VENV
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(cd "$1" && pwd)
venv=$(cd "$2" && pwd)

if [ "${ORDERGATE_IN_NAMESPACE:-}" != 1 ]; then
  exec env ORDERGATE_IN_NAMESPACE=1 unshare -n "$0" "$@"
fi
ip link set lo up

export WINEPREFIX=$out/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
python=$out/python/python.exe
site=$out/python/Lib/site-packages
trap '"$wineserver" -k 2>/dev/null || true; "$wineserver" -w 2>/dev/null || true' EXIT

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "test-windows: creating the Wine prefix $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  # Debian's 64-bit Wine comes without its 32-bit half, which this prefix
  # never uses: the set-up's attempt to start the 32-bit rundll32 fails, and
  # its line is left out of the output.
  wine wineboot --init 2>&1 | sed '/syswow64.*rundll32\.exe": c0000135/d'
fi

# The test tools, offline from the downloaded wheels, once per requirements.
if ! cmp -s "$out/wheels/.requirements-sha256" "$site/.test-wheels-sha256"; then
  echo "test-windows: installing the test wheels into $out/python"
  wine "$python" -m pip install -q --disable-pip-version-check --no-index --no-warn-script-location \
    --find-links "$out/wheels" -r "$root/tests/windows/requirements.txt" </dev/null 2>&1 | cat
  cp "$out/wheels/.requirements-sha256" "$site/.test-wheels-sha256"
fi

# The modules installed as pip would install them, the launcher next to python.exe.
cp "$out"/ordergate.cp38-win_amd64.pyd "$out"/labelpress.cp38-win_amd64.pyd "$site/"
cp "$out/ordergate-server.exe" "$out/ordergate-server.dll" "$out/python/"

# The zip unpacked afresh, and the test tools for its interpreter.
rm -rf "$out/bundle" "$out/bundle-tools"
"$venv/bin/python" -m zipfile -e "$ORDERGATE_WINDOWS_ZIP" "$out/bundle"
bundle=$(echo "$out"/bundle/ordergate-*)
for wheel in "$out"/wheels/*.whl; do "$venv/bin/python" -m zipfile -e "$wheel" "$out/bundle-tools"; done

cd "$root"
# The tests marked portable, from the files that hold such marks: the other
# files import what only Linux has.
mapfile -t portable < <(grep -l 'pytest\.mark\.portable' tests/python/test_*.py)
echo "test-windows: pytest under Wine in the zip's interpreter (${#portable[@]} files, tests marked portable)"
ORDERGATE_TEST_TOOLS="Z:${out//\//\\}\\bundle-tools" \
  wine "$bundle/python.exe" tests/windows/pytest_in_bundle.py -q -p no:cacheprovider \
  -m portable "${portable[@]}" </dev/null 2>&1 | cat

echo "test-windows: the launcher under Wine"
ORDERGATE_WINDOWS_BUILD=$out "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/windows </dev/null
