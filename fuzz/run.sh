#!/usr/bin/env bash
# Runs every fuzz harness built in BUILD/fuzz (the executables fuzz_<harness>
# that fuzz/CMakeLists.txt makes) at the same time for SECONDS each, on a
# working corpus in the build folder seeded from fuzz/corpus/<harness>/ (which
# stays untouched), and prints the executions of each. Exits 1 when any
# harness found a crash; the input that caused it is left in BUILD/artifacts/.
#   fuzz/run.sh BUILD SECONDS
set -uo pipefail
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
harnesses=()
for program in "$build"/fuzz/fuzz_*; do
  [[ -f $program && -x $program ]] && harnesses+=("${program##*/fuzz_}")
done
if (( ${#harnesses[@]} == 0 )); then
  echo "fuzz/run.sh: no fuzz harness built in $build/fuzz" >&2
  exit 1
fi
# The harnesses that read TSPL commands get its dictionary.
dictionary=(tspl_job bitmap_command qrcode_command)

# What the libraries the printer library uses keep until the process ends
# (fontconfig's configuration) is no leak of ours.
export LSAN_OPTIONS="suppressions=$here/../tsclib/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

mkdir -p "$build/artifacts" "$build/logs"
pids=()
for h in "${harnesses[@]}"; do
  mkdir -p "$build/corpus/$h"
  extra=()
  [[ " ${dictionary[*]} " == *" $h "* ]] && extra+=("-dict=$here/tspl.dict")
  "$build/fuzz/fuzz_$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$h-" "${extra[@]}" "$build/corpus/$h" "$here/corpus/$h" \
    >"$build/logs/$h.log" 2>&1 &
  pids+=($!)
done

failed=0
printf '%-16s %12s %8s %s\n' harness executions seconds result
for i in "${!harnesses[@]}"; do
  h=${harnesses[$i]}
  if wait "${pids[$i]}"; then result="no crash"; else result="CRASH (see $build/logs/$h.log)"; failed=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$h.log")
  took=$(sed -n 's/.*Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$build/logs/$h.log")
  printf '%-16s %12s %8s %s\n' "$h" "${runs:-?}" "${took:-?}" "$result"
done
exit $failed
