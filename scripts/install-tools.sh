#!/usr/bin/env bash
# Installs the Python tools as programs for the interpreter PYTHON, which
# imports ordergate_tools: BIN/ordergate-order-client and
# BIN/ordergate-printer-status.
#   install-tools.sh BIN PYTHON
set -euo pipefail
bin=$1
python=$2

for tool in order_client printer_status; do
  installed="$bin/ordergate-${tool//_/-}"
  printf '#!%s\nimport sys\nfrom ordergate_tools.%s import main\nsys.exit(main())\n' "$python" "$tool" \
    > "$installed"
  chmod 755 "$installed"
done
