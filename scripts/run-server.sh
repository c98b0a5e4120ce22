#!/usr/bin/env bash
# Prepares the run folder (printer library, print log, label pictures,
# handshake keys) and starts the server in it.
#   run-server.sh RUN_DIR VENV NATIVE_BUILD
set -euo pipefail
run=$1
venv=$(cd "$2" && pwd)
native=$3

library="$native/libs/TSCLIB.dll"
if [ ! -f "$library" ]; then
  echo "run: the printer library $library is not built yet" >&2
  exit 1
fi
mkdir -p "$run/libs" "$run/printlog" "$run/labels"
cp "$library" "$run/libs/TSCLIB.dll"

keys="$run/keys.env"
if [ -z "${ORDERGATE_PRINT_KEY:-}" ] || [ -z "${ORDERGATE_FEED_KEY:-}" ]; then
  if [ ! -f "$keys" ]; then
    (umask 077 && "$venv/bin/python" "$(dirname "$0")/../tools/order_client.py" new-keys > "$keys")
  fi
  # shellcheck disable=SC1090
  . "$keys"
  export ORDERGATE_PRINT_KEY ORDERGATE_FEED_KEY
  echo "Handshake keys: $(cd "$run" && pwd)/keys.env (readable by its owner only)"
fi

cd "$run"
echo "Serving in $(pwd): print log in printlog/, label pictures in labels/. Ctrl-C stops."
exec "$venv/bin/ordergate-server"
