#!/usr/bin/env bash
# Installs the Python tools as programs for the interpreter PYTHON:
# tools/order_client.py as BIN/ordergate-order-client and
# tools/printer_status.py as BIN/ordergate-printer-status.
#   install-tools.sh BIN PYTHON
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$1
python=$2

for tool in order_client printer_status; do
  installed="$bin/ordergate-${tool//_/-}"
  { echo "#!$python"; tail -n +2 "$root/tools/$tool.py"; } > "$installed"
  chmod 755 "$installed"
done
