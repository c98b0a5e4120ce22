#!/usr/bin/env bash
# Installs Python commands as programs for the interpreter PYTHON, which
# imports their packages: BIN/COMMAND for each COMMAND named, else for every
# one of pyproject.toml's [project.scripts], a script that runs the command's
# function as that table gives it (ordergate-order-client runs
# ordergate_tools.order_client's main).
#   install-tools.sh BIN PYTHON [COMMAND...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$1
python=$2
shift 2

# "COMMAND MODULE FUNCTION", a line for each entry of [project.scripts].
scripts=$(sed -n '/^\[project\.scripts\]$/,/^\[/s/^\([^ =]*\) *= *"\([^":]*\):\([^"]*\)"$/\1 \2 \3/p' \
  "$root/pyproject.toml")
commands=("$@")
[ ${#commands[@]} -gt 0 ] || mapfile -t commands < <(cut -d ' ' -f 1 <<< "$scripts")
for command in "${commands[@]}"; do
  entry=$(awk -v command="$command" '$1 == command { print $2, $3 }' <<< "$scripts")
  if [ -z "$entry" ]; then
    echo "install-tools: $command is not in [project.scripts] of $root/pyproject.toml" >&2
    exit 1
  fi
  read -r module function <<< "$entry"
  printf '#!%s\nimport sys\nfrom %s import %s\nsys.exit(%s())\n' "$python" "$module" "$function" "$function" \
    > "$bin/$command"
  chmod 755 "$bin/$command"
done
